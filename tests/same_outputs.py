#!/usr/bin/env python3
"""Two builds of risuem-render held against each other, byte for byte.

    tests/same_outputs.py BEFORE_BUILD AFTER_BUILD [-j N] [--only TEXT] [--keep DIR]

Each build folder holds render/risuem-render (a build of main before a
reshaping, and one after). A table of recordings x option sets x formats,
--check with several option sets, and bad command lines is run with each;
every run's exit code, standard output, standard error and the files it
leaves (the output and anything else) must be the same. A video row that
differs (x264 under a bit-rate cap differs run to run on several threads)
is run again with ffmpeg on one thread, the first build twice, and held so;
a row whose first build even then differs run to run is reported as such,
not as a change. --only runs
the rows whose name holds TEXT. Exit 0 when every row is the same. A tool
for a reshaping, not a test of the suite.
"""
import argparse
import concurrent.futures
import difflib
import hashlib
import math
import os
import shutil
import subprocess
import sys
import tempfile

FORMATS = ["png", "gif", "webp", "apng", "mp4", "webm", "html"]
VIDEO = {"mp4", "webm"}


def lcg(seed):
    state = seed
    while True:
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        yield state >> 33


def lines(values):
    return b"".join(b"%d\r\n" % v for v in values)


def recordings():
    """Name -> bytes: small and large, bad lines, dots off the canvas."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "docs", "wave.txt"), "rb") as f:
        wave = f.read()
    row = lines(v for k in range(10) for v in (10 + 10 * k, 10))
    # A hand-like drag: steps of 1 to 10 pixels along a wave; odd extents.
    rnd = lcg(38)
    drag, x, y = [], 40.0, 200.0
    for k in range(3000):
        x += (next(rnd) % 10 + 1) * math.cos(k / 90.0)
        y = 200 + 150 * math.sin(k / 70.0) + next(rnd) % 5
        drag += [int(x) % 587 + 3, int(y)]
    bad = (b"Memo1\r\n" + lines([30, 30, 40, 40]) + b"abc\r\n50\r\n" + lines([60, 60]) + b"\r\n70\r\n"
           + b"\xff\xfe\x1b[31m\r\n80\r\n" + lines([90, 90, 100]))
    far = lines([10, 10, 20, 20, 100000, 30, 40, 40, -3000, 500, -50, -50, -2147483645, -2147483645, 30, 30,
                 9000, 10, 50, 50])
    return {
        "wave": wave,
        "row": row,
        "drag": lines(drag),
        "bad": bad,
        "far": far,
        "one": lines([25, 33]),
        "memo": b"Memo1\r\n",
    }


# Option sets given with every format; the formats that refuse one say so,
# and that message is compared too.
OPTION_SETS = {
    "plain": [],
    "scaled": ["--scale", "3", "--colour", "red", "--clear", "--passes", "2"],
    "transparent": ["--background", "transparent", "--size", "3"],
    "coloured": ["--background", "#203040", "--speed", "5", "--loop", "3", "--colour", "#ffffff"],
    "fit": ["--fit", "641x361"],
    "fit-odd": ["--fit", "1081x721", "--background", "#ffee00", "--colour", "#010203"],
    "budget": ["--max-size", "30k"],
    "budget-small": ["--max-size", "3k", "--scale", "2"],
    "paced": ["--frame-ms", "60", "--speedup", "0.5", "--poster", "1", "--hold-end", "0.5"],
    "trimmed": ["--from", "20%", "--to", "80%", "--duration", "4"],
    # Longer than a GIF or APNG frame (655.35 s) and a WebP frame (16,777 s) can say.
    "long-frames": ["--hold-end", "700", "--poster", "20000", "--frame-ms", "30000"],
    "canvas-odd": ["--canvas", "301x157", "--colour", "green"],
    "quality": ["--quality", "40", "--max-size", "200k", "--frame-ms", "40"],
    "ticks": ["--ticks", "123", "--speed", "1", "--size", "12"],
    "at": ["--at", "50%", "--clear"],
}

CHECKS = {
    "check": [],
    "check-mp4": ["-o", "x.mp4"],
    "check-fit-mp4": ["-o", "x.mp4", "--fit", "1081x721"],
    "check-fit": ["--fit", "700x500", "--colour", "red"],
    "check-scaled": ["--scale", "2", "--background", "transparent"],
    "check-budget": ["--max-size", "10k"],
    "check-still": ["-o", "x.png", "--at", "10"],
    "check-webm-trimmed": ["-o", "x.webm", "--from", "10%", "--to", "50%", "--canvas", "333x111"],
    "check-webp-large": ["--canvas", "20000x10"],
}

# Command lines that cannot be followed, and a few that say something
# else than a render; REC is the recording, OUT an output's name.
BAD = [
    [],
    ["--help"],
    ["-h"],
    ["--version"],
    ["REC", "-o", "out.gif", "--bogus"],
    ["REC", "REC", "-o", "out.gif"],
    ["REC"],
    ["REC", "-o", "out.gif", "--speed", "fast"],
    ["REC", "-o", "out.gif", "--size", "7 "],
    ["REC", "-o", "out.gif", "--colour", "#12"],
    ["REC", "-o", "out.gif", "--colour", "#80ff0000"],
    ["REC", "-o", "out.gif", "--colour", "transparent"],
    ["REC", "-o", "-"],
    ["REC", "-o", "drawing"],
    ["REC", "-o", "out.bmp"],
    ["REC", "-o", "-", "--format", "mp4"],
    ["REC", "-o", "out.gif", "--scale", "17"],
    ["REC", "-o", "out.gif", "--loop", "-1"],
    ["REC", "-o", "out.webp", "--frame-ms", "10"],
    ["REC", "-o", "out.webp", "--frame-ms", "25"],
    ["REC", "-o", "out.gif", "--quality", "20"],
    ["REC", "-o", "out.mp4", "--quality", "52"],
    ["REC", "-o", "out.webm", "--quality", "64"],
    ["REC", "-o", "out.gif", "--hold-end", "nan"],
    ["REC", "-o", "out.gif", "--poster", "-1"],
    ["REC", "-o", "out.png", "--canvas", "0x5"],
    ["REC", "-o", "out.webp", "--canvas", "16384x10"],
    ["REC", "-o", "out.webp", "--canvas", "8192x10", "--scale", "2"],
    ["REC", "-o", "out.mp4", "--canvas", "8193x10"],
    ["REC", "-o", "out.mp4", "--canvas", "4096x2177"],
    ["REC", "-o", "out.webm", "--canvas", "4000x4000", "--scale", "3"],
    ["REC", "-o", "out.gif", "--ticks", "1099511627777"],
    ["REC", "-o", "out.gif", "--passes", "0"],
    ["REC", "-o", "out.gif", "--from", "soon"],
    ["REC", "-o", "out.gif", "--to", "101%"],
    ["REC", "-o", "out.png", "--at", "1.5"],
    ["REC", "-o", "out.gif", "--speedup", "2", "--duration", "5"],
    ["REC", "-o", "out.gif", "--speedup", "inf"],
    ["REC", "-o", "out.gif", "--duration", "0"],
    ["REC", "-o", "out.gif", "--duration", "3"],
    ["REC", "-o", "out.png", "--background", "nothing"],
    ["REC", "-o", "out.mp4", "--background", "transparent"],
    ["REC", "-o", "out.gif", "--fit", "640x480", "--scale", "2"],
    ["REC", "-o", "out.html", "--fit", "640x480"],
    ["REC", "-o", "out.gif", "--fit", "640"],
    ["REC", "-o", "out.gif", "--canvas", "300x200", "--fit", "1000x100"],
    ["REC", "-o", "out.mp4", "--fit", "8000x8000"],
    ["REC", "-o", "out.gif", "--max-size", "10MB"],
    ["REC", "-o", "out.gif", "--max-size", "0.5"],
    ["REC", "-o", "out.gif", "--speed", "1"],
    ["REC", "-o", "out.gif", "--to", "100000"],
    ["REC", "-o", "out.gif", "--from", "100%"],
    ["REC", "-o", "REC"],
    ["missing.txt", "-o", "out.gif"],
    ["REC", "-o", "no/such/folder/out.gif"],
]

# Renders to standard output, from standard input, and --animate.
STREAMS = [
    ("stdout-gif", ["REC", "-o", "-", "--format", "gif"], False),
    ("stdout-webm", ["REC", "-o", "-", "--format", "webm", "--scale", "2"], False),
    ("stdin-png", ["-", "-o", "-", "--format", "png"], True),
    ("stdin-html", ["-", "-o", "out.html"], True),
    ("animate", ["REC", "-o", "out.png", "--animate", "--background", "#102030"], False),
    ("max-size-units", ["REC", "-o", "out.gif", "--max-size", "1.5KiB"], False),
    ("max-size-mib", ["REC", "-o", "out.apng", "--max-size", "1MiB"], False),
    ("max-size-g", ["REC", "-o", "out.webp", "--max-size", "1G"], False),
]


def rows(recs):
    """(name, args, recording or None, stdin or None, video)."""
    out = []
    for rec in recs:
        for opt, args in OPTION_SETS.items():
            for fmt in FORMATS:
                out.append((f"{rec}/{opt}/{fmt}", ["REC", "-o", f"out.{fmt}"] + args, rec, None, fmt in VIDEO))
        for name, args in CHECKS.items():
            out.append((f"{rec}/{name}", ["--check", "REC"] + args, rec, None, False))
        for name, args, stdin in STREAMS:
            out.append((f"{rec}/{name}", args, rec, recs[rec] if stdin else None, "webm" in args))
    for k, args in enumerate(BAD):
        out.append((f"bad/{k:02d} {' '.join(args)}", args, "wave", None, False))
    return out


# ffmpeg on one thread, where x264 under a bit-rate cap gives the same
# bytes every run: the two builds' videos can then be held byte for byte.
ONE_THREAD = """#!/usr/bin/env python3
import os, sys
args = sys.argv[1:]
os.execv(%r, [%r] + args[:-1] + ["-threads", "1", args[-1]])
"""


def run(program, work, row, side, attempt=0, one_thread=False):
    index, name, args, rec, stdin, _ = row
    folder = os.path.join(work, side, f"{index}-{attempt}")
    os.makedirs(folder)
    recording = os.path.join("..", "..", "rec", f"{rec}.txt")
    # The same name for both: --help shows it.
    argv = ["risuem-render"] + [recording if a == "REC" else a for a in args]
    env = dict(os.environ, TMPDIR=os.path.join(work, side, "tmp"), LC_ALL="C.UTF-8")
    if one_thread:
        env["PATH"] = os.path.join(work, "one-thread") + os.pathsep + env["PATH"]
    try:
        p = subprocess.run(argv, executable=program, cwd=folder, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           stdin=None if stdin is not None else subprocess.DEVNULL, env=env, timeout=1800)
        result = [p.returncode, p.stdout, p.stderr]
    except subprocess.TimeoutExpired:
        result = ["timeout", b"", b""]
    files = {}
    for root, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(root, n)
            with open(path, "rb") as f:
                data = f.read()
            files[os.path.relpath(path, folder)] = (len(data), hashlib.sha256(data).hexdigest())
    shutil.rmtree(folder)
    return result + [files]


def describe(a, b):
    parts = []
    for what, x, y in zip(("exit code", "standard output", "standard error", "files"), a, b):
        if x == y:
            continue
        if isinstance(x, bytes) and len(x) < 100000 and len(y) < 100000 and b"\0" not in x + y:
            lines = difflib.unified_diff(x.decode(errors="replace").splitlines(),
                                         y.decode(errors="replace").splitlines(), "before", "after", lineterm="")
            parts.append(f"  {what}:\n" + "\n".join("    " + line for line in lines))
        elif isinstance(x, bytes):
            parts.append(f"  {what}: {len(x)} and {len(y)} bytes")
        else:
            parts.append(f"  {what}: before {x}, after {y}")
    return "\n".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("-j", type=int, default=4)
    parser.add_argument("--only", default="")
    parser.add_argument("--keep")
    o = parser.parse_args()
    programs = [os.path.abspath(os.path.join(b, "render", "risuem-render")) for b in (o.before, o.after)]
    for p in programs:
        if not os.access(p, os.X_OK):
            sys.exit(f"no program at {p}")
    work = o.keep or tempfile.mkdtemp(prefix="same-outputs-")
    recs = recordings()
    os.makedirs(os.path.join(work, "rec"), exist_ok=True)
    for side in ("before", "after"):
        os.makedirs(os.path.join(work, side, "tmp"), exist_ok=True)
    ffmpeg = shutil.which("ffmpeg")
    os.makedirs(os.path.join(work, "one-thread"), exist_ok=True)
    wrapper = os.path.join(work, "one-thread", "ffmpeg")
    with open(wrapper, "w") as f:
        f.write(ONE_THREAD % (ffmpeg, ffmpeg))
    os.chmod(wrapper, 0o755)
    for name, data in recs.items():
        with open(os.path.join(work, "rec", f"{name}.txt"), "wb") as f:
            f.write(data)
    table = [(k,) + r for k, r in enumerate(rows(recs)) if o.only in r[0]]

    def both(row):
        a = run(programs[0], work, row, "before")
        b = run(programs[1], work, row, "after")
        if a == b:
            return row, "same", ""
        if row[5]:
            # Held again with the encoder on one thread, the first build twice.
            a = run(programs[0], work, row, "before", 1, True)
            again = run(programs[0], work, row, "before", 2, True)
            if again != a:
                return row, "unstable", describe(a, again)
            b = run(programs[1], work, row, "after", 1, True)
            return row, "same on one thread" if a == b else "different", describe(a, b)
        return row, "different", describe(a, b)

    counts = {"same": 0, "same on one thread": 0, "different": 0, "unstable": 0}
    with concurrent.futures.ThreadPoolExecutor(o.j) as pool:
        for row, verdict, text in pool.map(both, table):
            counts[verdict] += 1
            if verdict not in ("same", "same on one thread"):
                print(f"{verdict}: {row[1]}\n{text}", flush=True)
            elif verdict != "same":
                print(f"{verdict}: {row[1]}", flush=True)
    if not o.keep:
        shutil.rmtree(work)
    print(f"{len(table)} rows of {len(rows(recs))} ({len(recs)} recordings, {len(OPTION_SETS)} option sets x "
          f"{len(FORMATS)} formats, {len(CHECKS)} checks and {len(STREAMS)} streams each, {len(BAD)} bad command "
          f"lines): {counts['same']} the same, {counts['same on one thread']} videos the same with ffmpeg on one "
          f"thread, {counts['different']} different, {counts['unstable']} differing run to run in the first build "
          f"even so")
    sys.exit(0 if counts["different"] == 0 else 1)


if __name__ == "__main__":
    main()
