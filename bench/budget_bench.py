#!/usr/bin/env python3
"""--max-size against one plain encode of the same replay, side by side.

    bench/budget_bench.py BUILD

For GIF, WebP and APNG, a budget between the outputs at 20 and 100 ms
frames (so that the render tries the shortest, the longest and one in
between: three encodes, its most) is timed against one plain render at
20 ms. CPU time of each, several runs in turn, every ratio (budget /
plain) with its min and median, after an A/A run; the goal is 3 at most.
"""
import math
import os
import statistics
import subprocess
import sys
import tempfile

RUNS = int(os.environ.get("RUNS", "5"))


def recording(path, positions):
    with open(path, "wb") as f:
        for k in range(positions):
            f.write(b"%d\r\n%d\r\n" % (40 + (k * 3) % 1800, 500 + int(300 * math.sin(k / 40.0))))


def cpu(args):
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed: %s" % (args, p.stderr.read().decode(errors="replace")))
    p.stderr.close()
    return usage.ru_utime + usage.ru_stime


def side_by_side(name, ours, peer):
    ratios = []
    for _ in range(RUNS):
        a, b = ours(), peer()
        ratios.append(a / b)
    median = statistics.median(ratios)
    print("%-40s %s  min %.3f  median %.3f" % (name, " ".join("%.3f" % r for r in ratios), min(ratios), median))
    return median


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    render = os.path.join(sys.argv[1], "render", "risuem-render")
    with tempfile.TemporaryDirectory() as d:
        rec = os.path.join(d, "rec.txt")
        recording(rec, 30000)
        for fmt in ("gif", "webp", "apng"):
            out = os.path.join(d, "out." + fmt)
            sizes = []
            for ms in ("20", "100"):
                cpu([render, rec, "-o", out, "--frame-ms", ms])
                sizes.append(os.path.getsize(out))
            budget = (sizes[0] + sizes[1]) // 2
            plain = lambda: cpu([render, rec, "-o", out])
            within = lambda: cpu([render, rec, "-o", out, "--max-size", str(budget)])
            aa = side_by_side("A/A %s, 30000 positions" % fmt, plain, plain)
            print("  A/A median %.3f: %s" % (aa, "can be trusted" if 0.9 <= aa <= 1.1 else "CANNOT be trusted"))
            ratio = side_by_side("%s --max-size %d / plain" % (fmt, budget), within, plain)
            print("  %s: %s (goal: 3 at most)" % (fmt, "met" if ratio <= 3 else "NOT met"))


if __name__ == "__main__":
    main()
