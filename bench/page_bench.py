#!/usr/bin/env python3
"""The replay page against the GIF of the same replay, in one headless
Chromium: the time from opening each to its first frame, and the page's
time to seek to the end of a 1,000,000-tick replay, cold (just opened)
and warm (seen once).

    bench/page_bench.py BUILD [--ticks N] [--runs N]
"""
import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import cdp  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--ticks", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    render = os.path.join(args.build, "render", "risuem-render")
    if not cdp.chromium_path():
        sys.exit("needs chromium (Debian package chromium)")
    with tempfile.TemporaryDirectory() as d:
        rec = os.path.join(d, "rec.txt")
        positions = args.ticks + 1  # one pass of this many ticks
        with open(rec, "wb") as f:
            for k in range(positions):
                f.write(b"%d\r\n%d\r\n" % (40 + (k * 3) % 1800, 500 + int(300 * math.sin(k / 40.0))))
        page, gif = os.path.join(d, "replay.html"), os.path.join(d, "replay.gif")
        for out in (page, gif):
            started = time.monotonic()
            subprocess.run([render, rec, "-o", out, "--hold-end", "0"], check=True)
            print(f"{os.path.basename(out)}: {os.path.getsize(out) / 1e6:.2f} MB, written in "
                  f"{time.monotonic() - started:.1f} s", flush=True)
        # The GIF in a page of its own that notes when its first frame is there.
        holder = os.path.join(d, "gif.html")
        with open(holder, "w") as f:
            f.write("<!DOCTYPE html><img id=g src='replay.gif'>")
        browser = cdp.Browser()
        try:
            rows = {"page, open to first frame": [], "GIF, open to first frame": [], "page, seek to the end (cold)": [],
                    "page, seek to the end (warm)": [], "page, seek to the middle (warm)": []}
            for _ in range(args.runs):
                started = time.monotonic()
                browser.open("file://" + page + "#t=0", 1900, 900)
                rows["page, open to first frame"].append(time.monotonic() - started)
                cold = browser.evaluate("(() => { const t = performance.now(); risuemPlayer.seek(1e12); "
                                        "return performance.now() - t; })()")
                rows["page, seek to the end (cold)"].append(cold / 1000)
                browser.evaluate("risuemPlayer.seek(0)")
                warm = browser.evaluate("(() => { const t = performance.now(); risuemPlayer.seek(1e12); "
                                        "return performance.now() - t; })()")
                rows["page, seek to the end (warm)"].append(warm / 1000)
                middle = browser.evaluate(f"(() => {{ const t = performance.now(); risuemPlayer.seek({args.ticks // 2}); "
                                          "return performance.now() - t; })()")
                rows["page, seek to the middle (warm)"].append(middle / 1000)

                browser.page("Page.navigate", {"url": "about:blank"})
                started = time.monotonic()
                browser.page("Page.navigate", {"url": "file://" + holder})
                browser.wait_for("document.getElementById('g') && document.getElementById('g').complete", 600)
                rows["GIF, open to first frame"].append(time.monotonic() - started)
            for name, values in rows.items():
                print(f"{name:36s} " + " ".join(f"{1000 * v:8.1f}" for v in values) +
                      f"  ms; min {1000 * min(values):.1f}, median {1000 * statistics.median(values):.1f}")
            ratio = [a / b for a, b in zip(rows["page, open to first frame"], rows["GIF, open to first frame"])]
            print(f"open to first frame, page / GIF: min {min(ratio):.3f}, median {statistics.median(ratio):.3f}")
        finally:
            browser.close()


if __name__ == "__main__":
    main()
