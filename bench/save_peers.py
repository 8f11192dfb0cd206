#!/usr/bin/env python3
"""Saves and renders now beside an earlier build, side by side.

    bench/save_peers.py BUILD BEFORE_BUILD

The window's Save of a 100 MB recording (core_bench's BM_Save), on the
disk and on a tmpfs (where the code's own cost shows without the disk's), and
risuem-render writing a GIF, each against the earlier build: a file
replaced whole, and a file written in place (one with a second hard link,
whose old content is now copied aside first). Wall time, since the cost
is the disk's: several runs in turn, every ratio (now / before) with its
min and median, after an A/A run of now against itself.
"""
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("RUNS", "5"))


def recording(path, positions):
    with open(path, "wb") as f:
        for k in range(positions):
            f.write(b"%d\r\n%d\r\n" % (40 + (k * 3) % 1800, 500 + int(300 * math.sin(k / 40.0))))


def bench_ms(core_bench, name, folder=None):
    """The real time of one core_bench benchmark, in ms; its files in
    `folder` (a tmpfs leaves the disk out: the code's own cost)."""
    env = dict(os.environ, TMPDIR=folder) if folder else None
    out = subprocess.run([core_bench, "--benchmark_filter=^%s$" % name, "--benchmark_format=json"],
                         check=True, capture_output=True, env=env).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b["name"] == name]
    if not runs or runs[0].get("error_occurred"):
        sys.exit("%s: %s did not run" % (core_bench, name))
    return runs[0]["real_time"]


def wall(args):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def side_by_side(name, ours, peer, runs=RUNS):
    ratios = []
    for _ in range(runs):
        a = ours()
        b = peer()
        ratios.append(a / b)
    median = statistics.median(ratios)
    print("%-52s %s  min %.3f  median %.3f" % (name, " ".join("%.3f" % r for r in ratios), min(ratios), median))
    return median


def aa(name, run):
    median = side_by_side("A/A " + name, run, run)
    print("  A/A median %.3f: %s" % (median, "can be trusted" if 0.9 <= median <= 1.1
                                     else "CANNOT be trusted, machine too noisy"))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build, before = sys.argv[1], sys.argv[2]
    now_bench = os.path.join(build, "bench", "core_bench")
    before_bench = os.path.join(before, "bench", "core_bench")
    for where, folder in (("disk", None), ("memory", "/dev/shm" if os.path.isdir("/dev/shm") else None)):
        if where == "memory" and not folder:
            continue
        save_now = lambda: bench_ms(now_bench, "BM_Save", folder)
        aa("Save, 100 MB, %s" % where, save_now)
        side_by_side("Save, 100 MB, %s, replaced: now / before" % where, save_now,
                     lambda: bench_ms(before_bench, "BM_Save", folder))
        side_by_side("Save, 100 MB, %s, in place / replaced (now)" % where,
                     lambda: bench_ms(now_bench, "BM_SaveInPlace", folder), save_now)

    now_render = os.path.join(build, "render", "risuem-render")
    before_render = os.path.join(before, "render", "risuem-render")
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(build))) as d:
        rec = os.path.join(d, "rec.txt")
        recording(rec, 30000)
        out, linked = os.path.join(d, "out.gif"), os.path.join(d, "kept.gif")
        render_now = lambda target: lambda: wall([now_render, rec, "-o", target])
        render_before = lambda target: lambda: wall([before_render, rec, "-o", target])
        render_now(linked)()
        os.link(linked, os.path.join(d, "second-name.gif"))
        aa("GIF, 30000 positions", render_now(out))
        side_by_side("GIF, 30000 positions, replaced: now / before", render_now(out), render_before(out))
        side_by_side("GIF, 30000 positions, in place: now / before", render_now(linked), render_before(linked))
        side_by_side("GIF, 30000 positions, in place / replaced (now)", render_now(linked), render_now(out))


if __name__ == "__main__":
    main()
