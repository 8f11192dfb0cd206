#!/usr/bin/env python3
"""risuem-render beside the encoders a user would otherwise pick, side by side.

    bench/render_peers.py BUILD gif [RENDER_BEFORE]   GIF size against gifsicle -O3,
                                                      time against an earlier build
    bench/render_peers.py BUILD webp [RENDER_BEFORE]  WebP time against GIF's, size
                                                      against an earlier build, time
                                                      against the canvas (GIF's too)
    bench/render_peers.py BUILD video                 MP4 and WebM against ffmpeg
                                                      alone on the same raw frames
    bench/render_peers.py BUILD formats               every format's time per
                                                      position beside the GIF's, at
                                                      3,000 to 1,000,000 positions

For formats, LENGTHS=3000,30000 picks the lengths and VIDEO_UP_TO (3000)
the longest MP4: one of 1,000,000 positions is 500,000 frames of 1845x806.

Each comparison runs its two sides in turn, several times, and prints every
ratio (ours / peer) with their min and median. Before it compares, it runs
one side against itself (an A/A run) and says whether its median lies in
0.9-1.1; when it does not, the machine is too noisy for the figures.
CPU time is the process's and its children's (ffmpeg's too).
"""
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("RUNS", "5"))


def recording(path, positions, seed=1):
    """A drag along a wave, a few pixels a step, as a hand draws."""
    with open(path, "wb") as f:
        for k in range(positions):
            x = 40 + (k * 3 + seed) % 1800
            y = 500 + int(300 * math.sin(k / 40.0))
            f.write(b"%d\r\n%d\r\n" % (x, y))


def cost(args, env=None, stdin=None):
    """(CPU seconds of the process and its children, wall seconds)."""
    start = time.perf_counter()
    p = subprocess.Popen(args, env=env, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    err = p.stderr.read()
    p.stderr.close()
    if p.returncode != 0:
        sys.exit("%s failed (%d): %s" % (args[0], p.returncode, err.decode(errors="replace")))
    return usage.ru_utime + usage.ru_stime, wall


def side_by_side(name, ours, peer, runs=RUNS):
    """Runs both in turn; prints CPU ratios per run, min and median."""
    ratios = []
    for _ in range(runs):
        a, _ = ours()
        b, _ = peer()
        ratios.append(a / b if b > 0 else float("inf"))
    print("%-44s %s  min %.3f  median %.3f" % (name, " ".join("%.3f" % r for r in ratios), min(ratios),
                                               statistics.median(ratios)))
    return statistics.median(ratios)


def aa(name, run):
    median = side_by_side("A/A " + name, run, run)
    trusted = 0.9 <= median <= 1.1
    print("  A/A median %.3f: %s" % (median, "can be trusted" if trusted else "CANNOT be trusted, machine too noisy"))
    return trusted


def render_cmd(render, rec, out, *options):
    return [render, rec, "-o", out, "--hold-end", "0"] + list(options)


def gif(build, before):
    render = os.path.join(build, "render", "risuem-render")
    gifsicle = shutil.which("gifsicle") or sys.exit("needs gifsicle (Debian package gifsicle)")
    with tempfile.TemporaryDirectory() as d:
        for positions in (300, 3000, 30000):
            rec = os.path.join(d, "rec%d.txt" % positions)
            recording(rec, positions)
            ours = os.path.join(d, "ours.gif")
            cost(render_cmd(render, rec, ours))
            optimised = os.path.join(d, "gifsicle.gif")
            cost([gifsicle, "-O3", ours, "-o", optimised])
            a, b = os.path.getsize(ours), os.path.getsize(optimised)
            print("%6d positions: ours %d bytes, gifsicle -O3 of it %d bytes: %.4f" % (positions, a, b, a / b))
        if before:
            # Longer drawings cross their own lines: more pixels a frame
            # that stay as they were.
            for positions in (3000, 30000):
                rec = os.path.join(d, "rec%d.txt" % positions)
                run_ours = lambda: cost(render_cmd(render, rec, os.path.join(d, "a.gif")))
                run_before = lambda: cost(render_cmd(before, rec, os.path.join(d, "b.gif")))
                aa("GIF, %d positions" % positions, run_ours)
                side_by_side("GIF time, now / before, %d positions" % positions, run_ours, run_before)
                print("size now %d, before %d" % (os.path.getsize(os.path.join(d, "a.gif")),
                                                  os.path.getsize(os.path.join(d, "b.gif"))))


def webp(build, before):
    render = os.path.join(build, "render", "risuem-render")
    with tempfile.TemporaryDirectory() as d:
        rec = os.path.join(d, "rec.txt")
        recording(rec, 3000)
        as_gif = lambda: cost(render_cmd(render, rec, os.path.join(d, "a.gif")))
        as_webp = lambda: cost(render_cmd(render, rec, os.path.join(d, "a.webp")))
        aa("GIF, 3000 positions", as_gif)
        side_by_side("WebP / GIF, 3000 positions", as_webp, as_gif)
        small = lambda: cost(render_cmd(render, rec, os.path.join(d, "s.webp"), "--canvas", "1900x900"))
        large = lambda: cost(render_cmd(render, rec, os.path.join(d, "l.webp"), "--canvas", "3840x2160"))
        side_by_side("WebP 3840x2160 / 1900x900, same drawing", large, small)
        # What any format pays for a larger canvas: the canvas itself and
        # one whole first frame.
        small_gif = lambda: cost(render_cmd(render, rec, os.path.join(d, "s.gif"), "--canvas", "1900x900"))
        large_gif = lambda: cost(render_cmd(render, rec, os.path.join(d, "l.gif"), "--canvas", "3840x2160"))
        side_by_side("GIF 3840x2160 / 1900x900, same drawing", large_gif, small_gif)
        side_by_side("WebP / GIF, 3840x2160", large, large_gif)
        if before:
            run_before = lambda: cost(render_cmd(before, rec, os.path.join(d, "b.webp")))
            side_by_side("WebP time, now / before", as_webp, run_before, runs=3)
            print("size now %d, before %d: %.4f" % (os.path.getsize(os.path.join(d, "a.webp")),
                                                   os.path.getsize(os.path.join(d, "b.webp")),
                                                   os.path.getsize(os.path.join(d, "a.webp"))
                                                   / os.path.getsize(os.path.join(d, "b.webp"))))


def video(build):
    render = os.path.join(build, "render", "risuem-render")
    ffmpeg = shutil.which("ffmpeg") or sys.exit("needs ffmpeg (Debian package ffmpeg)")
    with tempfile.TemporaryDirectory() as d:
        rec = os.path.join(d, "rec.txt")
        recording(rec, 30000)
        # An ffmpeg that keeps what it is given and how it was asked.
        bin_dir = os.path.join(d, "bin")
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "ffmpeg"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" > %s/args\nexec tee %s/frames.raw | %s "$@"\n' % (d, d, ffmpeg))
        os.chmod(os.path.join(bin_dir, "ffmpeg"), 0o755)
        options = ["--canvas", "480x270", "--duration", "20"]
        for container in ("mp4", "webm"):
            out = os.path.join(d, "clip." + container)
            env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"])
            cost(render_cmd(render, rec, out, *options), env=env)
            with open(os.path.join(d, "args")) as f:
                args = f.read().splitlines()
            args[args.index("pipe:0")] = os.path.join(d, "frames.raw")
            args[-1] = os.path.join(d, "peer." + container)
            raw = os.path.getsize(os.path.join(d, "frames.raw"))
            print("%s: %d raw frames of 480x270" % (container, raw // (480 * 270 * 4)))
            ours = lambda: cost(render_cmd(render, rec, out, *options))
            alone = lambda: cost([ffmpeg] + args)
            aa("ffmpeg alone, " + container, alone)
            side_by_side("%s: risuem-render / ffmpeg alone" % container, ours, alone)


def formats(build):
    """Each length's formats in turn, RUNS times; GIF twice, the second an
    A/A run beside the first. Each ratio is of one run's pair. The goals:
    WebP at most 3 x GIF's time, and its time a position at 1,000,000
    within 1.5 x of that at 30,000."""
    render = os.path.join(build, "render", "risuem-render")
    lengths = [int(n) for n in os.environ.get("LENGTHS", "3000,30000,300000,1000000").split(",")]
    video_up_to = int(os.environ.get("VIDEO_UP_TO", "3000"))
    per_position = {}
    with tempfile.TemporaryDirectory() as d:
        for positions in lengths:
            rec = os.path.join(d, "rec.txt")
            recording(rec, positions)
            outputs = {"GIF": "a.gif", "GIF again": "b.gif", "WebP": "a.webp", "APNG": "a.apng", "page": "a.html"}
            if positions <= video_up_to and shutil.which("ffmpeg"):
                outputs["MP4"] = "a.mp4"
            times = {name: [] for name in outputs}
            names = list(outputs)
            for run in range(RUNS):
                # Each run starts one format later: none always follows the same one.
                for name in names[run % len(names):] + names[:run % len(names)]:
                    times[name].append(cost(render_cmd(render, rec, os.path.join(d, outputs[name])))[0])
            gif_size = os.path.getsize(os.path.join(d, "a.gif"))
            gif = statistics.median(times["GIF"]) / positions * 1e6
            print("%d positions (GIF %.2f us a position, %d bytes)" % (positions, gif, gif_size))
            for name, out in outputs.items():
                ratios = [a / b for a, b in zip(times[name], times["GIF"])]
                mine = statistics.median(times[name]) / positions * 1e6
                per_position[name, positions] = mine
                size = os.path.getsize(os.path.join(d, out))
                print("  %-9s %8.2f us a position (min %.2f), / GIF: %s  min %.3f  median %.3f;  %d bytes, %.3f x GIF"
                      % (name, mine, min(times[name]) / positions * 1e6, " ".join("%.3f" % r for r in ratios),
                         min(ratios), statistics.median(ratios), size, size / gif_size))
                if name == "GIF again":
                    trusted = 0.9 <= statistics.median(ratios) <= 1.1
                    print("  A/A median %.3f: %s" % (statistics.median(ratios), "can be trusted" if trusted
                                                      else "CANNOT be trusted, machine too noisy"))
            sys.stdout.flush()
    if 30000 in lengths:
        for positions in lengths:
            if positions != 30000:
                print("time a position at %d / at 30000: %s" % (positions, "  ".join(
                    "%s %.3f" % (name, per_position[name, positions] / per_position[name, 30000])
                    for name in ("GIF", "WebP", "APNG", "page") if (name, positions) in per_position)))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build, mode = sys.argv[1], sys.argv[2]
    before = sys.argv[3] if len(sys.argv) > 3 else None
    if mode == "gif":
        gif(build, before)
    elif mode == "webp":
        webp(build, before)
    elif mode == "video":
        video(build)
    elif mode == "formats":
        formats(build)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
