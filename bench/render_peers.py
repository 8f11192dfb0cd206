#!/usr/bin/env python3
"""risuem-render beside the encoders a user would otherwise pick, side by side.

    bench/render_peers.py BUILD gif [RENDER_BEFORE]   GIF size against gifsicle -O3,
                                                      time against an earlier build
    bench/render_peers.py BUILD webp [RENDER_BEFORE]  WebP time against GIF's and size
                                                      against img2webp -lossless of the
                                                      same frames and the GIF, for slow,
                                                      hand and fast drags; time against
                                                      the canvas (GIF's too), and time
                                                      and size against an earlier build
    bench/render_peers.py BUILD video                 MP4 and WebM against ffmpeg
                                                      alone on the same raw frames
    bench/render_peers.py BUILD formats               every format's time per
                                                      position beside the GIF's, at
                                                      3,000 to 1,000,000 positions

For formats, LENGTHS=3000,30000 picks the lengths and VIDEO_UP_TO (3000)
the longest MP4: one of 1,000,000 positions is 500,000 frames of 1845x806.
For webp, TIME_LENGTHS (30000,300000) and SIZE_LENGTHS (3000,30000) pick the
lengths, KINDS (slow,hand,fast) the drags; img2webp is fed every frame as a
PNG, which takes some minutes at 30,000 positions.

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


def recording(path, positions, seed=1, kind="hand"):
    """A drag along a wave: a few pixels a step, as a hand draws (1-10 px),
    or slow (0.1-0.5 px: most steps stay within a pixel) or fast (10-30 px),
    each across 1,800 pixels and back to the start."""
    with open(path, "wb") as f:
        for k in range(positions):
            if kind == "slow":
                x = 40 + int(k * 0.3 + seed) % 1800
                y = 500 + int(300 * math.sin(k / 1000.0))
            elif kind == "fast":
                x = 40 + (k * 15 + seed) % 1800
                y = 500 + int(300 * math.sin(k / 20.0))
            else:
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


# Every frame of an animated image as a PNG of its own, and img2webp's
# arguments for them (each duration where it changes), by Pillow.
EXPORT = """
import os, sys
from PIL import Image
im = Image.open(sys.argv[1])
args, last = ["-lossless"], None
for i in range(im.n_frames):
    im.seek(i)
    name = "f%06d.png" % i
    im.convert("RGBA").save(os.path.join(sys.argv[2], name), compress_level=1)
    if im.info["duration"] != last:
        last = im.info["duration"]
        args += ["-d", str(last)]
    args.append(name)
with open(os.path.join(sys.argv[2], "args"), "w") as f:
    f.write("\\n".join(args) + "\\n")
"""


def img2webp_of(animation, d):
    """The bytes of img2webp -lossless's animation of the same frames."""
    img2webp = shutil.which("img2webp") or sys.exit("needs img2webp (Debian package webp)")
    frames = os.path.join(d, "frames")
    os.mkdir(frames)
    out = os.path.join(d, "img2webp.webp")
    try:
        subprocess.run(["/usr/bin/python3", "-c", EXPORT, animation, frames], check=True)
        with open(os.path.join(frames, "args")) as f:
            args = f.read().split()
        # On the command line, the names short: a file of arguments holds
        # at most 16,384, fewer than a long animation's.
        subprocess.run([img2webp] + args + ["-o", out], cwd=frames, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return os.path.getsize(out)
    finally:
        shutil.rmtree(frames)


def webp(build, before):
    """The goals: WebP's CPU at most 2 x the GIF's for every kind of drag at
    30,000 and 300,000 positions; its bytes at most img2webp -lossless's of
    the same frames at 3,000 and 30,000, and their ratio to the GIF's."""
    render = os.path.join(build, "render", "risuem-render")
    kinds = os.environ.get("KINDS", "slow,hand,fast").split(",")
    time_lengths = [int(n) for n in os.environ.get("TIME_LENGTHS", "30000,300000").split(",") if n]
    size_lengths = [int(n) for n in os.environ.get("SIZE_LENGTHS", "3000,30000").split(",") if n]
    with tempfile.TemporaryDirectory() as d:
        rec = os.path.join(d, "rec.txt")
        for positions in time_lengths:
            for kind in kinds:
                recording(rec, positions, kind=kind)
                as_gif = lambda: cost(render_cmd(render, rec, os.path.join(d, "a.gif")))
                as_webp = lambda: cost(render_cmd(render, rec, os.path.join(d, "a.webp")))
                aa("GIF, %s, %d positions" % (kind, positions), as_gif)
                side_by_side("WebP / GIF time, %s, %d positions" % (kind, positions), as_webp, as_gif)
                sys.stdout.flush()
        for positions in size_lengths:
            for kind in kinds:
                recording(rec, positions, kind=kind)
                cost(render_cmd(render, rec, os.path.join(d, "a.webp")))
                cost(render_cmd(render, rec, os.path.join(d, "a.gif")))
                ours, gif = os.path.getsize(os.path.join(d, "a.webp")), os.path.getsize(os.path.join(d, "a.gif"))
                peer = img2webp_of(os.path.join(d, "a.webp"), d)
                print("%-5s %7d positions: WebP %9d bytes, img2webp -lossless %9d (WebP / it %.3f), GIF %9d (WebP / GIF %.3f)"
                      % (kind, positions, ours, peer, ours / peer, gif, ours / gif))
                sys.stdout.flush()
        recording(rec, 3000)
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
            for kind in kinds:
                recording(rec, 30000, kind=kind)
                as_webp = lambda: cost(render_cmd(render, rec, os.path.join(d, "a.webp")))
                run_before = lambda: cost(render_cmd(before, rec, os.path.join(d, "b.webp")))
                side_by_side("WebP time, now / before, %s, 30000 positions" % kind, as_webp, run_before)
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
