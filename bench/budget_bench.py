#!/usr/bin/env python3
"""--max-size against one plain encode of the same replay, side by side.

    bench/budget_bench.py BUILD [FORMAT...]

For each format, budgets that need no change (the plain size itself), a
longer frame or a higher CRF, the longest frame (or a much higher CRF),
and one nothing fits, whose refusal and checked advice are counted too.
Each is timed against one plain render of the same command line: CPU
time of the render and its ffmpeg, several runs in turn, every ratio
(budget / plain) with its min and median, after an A/A run of plain
against plain. The goals: 3 at most for an animation, 2.5 for a video.

The animations are a hand-like drag of 30,000 positions (five minutes at
speed 2), the videos one of 3,000 (30 s). RUNS sets the runs (default 5).
"""
import math
import os
import statistics
import subprocess
import sys
import tempfile

RUNS = int(os.environ.get("RUNS", "5"))
ANIMATIONS = ["gif", "webp", "apng"]
VIDEOS = ["mp4", "webm"]


def lcg(seed):
    state = seed
    while True:
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        yield state >> 33


def recording(path, positions):
    """A drag in steps of 1 to 10 pixels along a wave, as tests/same_outputs.py makes it."""
    rnd = lcg(38)
    x = 40.0
    with open(path, "wb") as f:
        for k in range(positions):
            x += (next(rnd) % 10 + 1) * math.cos(k / 90.0)
            y = 200 + 150 * math.sin(k / 70.0) + next(rnd) % 5
            f.write(b"%d\r\n%d\r\n" % (int(x) % 587 + 3, int(y)))


def cpu(args, allowed=(0,)):
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if os.waitstatus_to_exitcode(status) not in allowed:
        sys.exit("%s failed: %s" % (args, err))
    return usage.ru_utime + usage.ru_stime


def size_of(render, args, out):
    cpu([render] + args + ["-o", out])
    return os.path.getsize(out)


def side_by_side(name, ours, peer):
    ratios = []
    for _ in range(RUNS):
        a, b = ours(), peer()
        ratios.append(a / b)
    median = statistics.median(ratios)
    print("%-46s %s  min %.3f  median %.3f" % (name, " ".join("%.2f" % r for r in ratios), min(ratios), median))
    return median


def budgets(render, fmt, rec, out):
    """(name, bytes, exit status) of each budget for `fmt`."""
    if fmt in ANIMATIONS:
        sizes = {ms: size_of(render, [rec, "--frame-ms", str(ms)], out) for ms in range(20, 101, 10)}
        return [
            ("no change (its size)", sizes[20], 0),
            ("a longer frame (between 40 and 50 ms)", (sizes[40] + sizes[50]) // 2, 0),
            ("the longest (between 90 and 100 ms)", (sizes[90] + sizes[100]) // 2, 0),
            ("nothing fits, advice", int(min(sizes.values()) * 0.9), 2),
        ]
    plain = size_of(render, [rec], out)
    floor = size_of(render, [rec, "--quality", "51" if fmt == "mp4" else "63"], out)
    return [
        ("no change (its size)", plain, 0),
        ("a higher CRF (0.8 of its size)", int(plain * 0.8), 0),
        ("a much higher CRF (0.4 of its size)", max(int(plain * 0.4), floor + 1), 0),
        ("nothing fits, advice", int(floor * 0.5), 2),
    ]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    render = os.path.join(sys.argv[1], "render", "risuem-render")
    chosen = sys.argv[2:] or ANIMATIONS + VIDEOS
    with tempfile.TemporaryDirectory() as d:
        long_rec, short_rec = os.path.join(d, "long.txt"), os.path.join(d, "short.txt")
        recording(long_rec, 30000)
        recording(short_rec, 3000)
        for fmt in chosen:
            rec = short_rec if fmt in VIDEOS else long_rec
            goal = 2.5 if fmt in VIDEOS else 3
            out = os.path.join(d, "out." + fmt)
            plain = lambda: cpu([render, rec, "-o", out])
            aa = side_by_side("A/A %s" % fmt, plain, plain)
            print("  A/A median %.3f: %s" % (aa, "can be trusted" if 0.9 <= aa <= 1.1 else "CANNOT be trusted"))
            for name, limit, status in budgets(render, fmt, rec, out):
                within = lambda: cpu([render, rec, "-o", out, "--max-size", str(limit)], allowed=(status,))
                ratio = side_by_side("%s %s" % (fmt, name), within, plain)
                print("  %s (goal: %g at most)" % ("met" if ratio <= goal else "NOT met", goal))


if __name__ == "__main__":
    main()
