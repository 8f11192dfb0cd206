#!/usr/bin/env python3
"""The replay page against the GIF of the same replay, in one headless
Chromium: the time from opening each to its first painted frame (with an
A/A run of each against itself first), the page's time to seek to the
end of a 1,000,000-tick replay, cold (just opened) and warm (seen once),
and the time the preview over the scrub bar takes to show a far moment.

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

# Run in every document before its own scripts: notes, in ms from the
# start of the navigation, when the first frame after the page is ready
# (the replay page) or the image is loaded and decoded (the GIF) has been
# painted: two animation frames on.
FIRST_FRAME = """
(() => {
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => {
    window.firstFrame = performance.now(); }));
  new MutationObserver((changes, observer) => {
    if (document.documentElement.dataset.ready === '1') { observer.disconnect(); painted(); }
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-ready'] });
  document.addEventListener('DOMContentLoaded', () => {
    const img = document.getElementById('g');
    if (img) img.decode().then(painted);
  });
})();
"""


def first_frame(browser, url):
    browser.page("Page.navigate", {"url": "about:blank"})
    browser.wait_for("document.readyState === 'complete'")
    browser.page("Page.navigate", {"url": url})
    browser.wait_for("window.firstFrame !== undefined", 600)
    return browser.evaluate("window.firstFrame") / 1000


def timed(browser, expression):
    return browser.evaluate(f"(() => {{ const t = performance.now(); {expression}; return performance.now() - t; }})()") / 1000


def far_preview(browser, url):
    """Opens the page and hovers over the scrub bar's far end."""
    browser.open(url, 1900, 900)
    r = browser.evaluate("(r => [r.right, r.top + r.height / 2])(document.getElementById('scrub').getBoundingClientRect())")
    browser.page("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": r[0] - 9, "y": r[1]})
    browser.wait_for("document.documentElement.dataset.previewMs !== undefined", 60)
    return float(browser.evaluate("document.documentElement.dataset.previewMs")) / 1000, \
        int(browser.evaluate("document.documentElement.dataset.preview"))


def report(rows):
    for name, values in rows.items():
        print(f"{name:40s} " + " ".join(f"{1000 * v:8.1f}" for v in values) +
              f"  ms; min {1000 * min(values):.1f}, median {1000 * statistics.median(values):.1f}")


def ratio(rows, a, b, label):
    r = [x / y for x, y in zip(rows[a], rows[b])]
    print(f"{label}: min {min(r):.3f}, median {statistics.median(r):.3f}")
    return r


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
        holder = os.path.join(d, "gif.html")
        with open(holder, "w") as f:
            f.write("<!DOCTYPE html><img id=g src='replay.gif'>")
        page_url, gif_url = "file://" + page + "#t=0&paused", "file://" + holder
        browser = cdp.Browser()
        try:
            browser.page("Page.addScriptToEvaluateOnNewDocument", {"source": FIRST_FRAME})
            rows = {k: [] for k in ("page, first frame", "page again, first frame", "GIF, first frame",
                                    "GIF again, first frame")}
            for _ in range(args.runs):  # A/A: each against itself
                for name, url in (("page, first frame", page_url), ("GIF, first frame", gif_url),
                                  ("page again, first frame", page_url), ("GIF again, first frame", gif_url)):
                    rows[name].append(first_frame(browser, url))
            report(rows)
            ratio(rows, "page again, first frame", "page, first frame", "A/A, page / page")
            ratio(rows, "GIF again, first frame", "GIF, first frame", "A/A, GIF / GIF")
            ratio(rows, "page, first frame", "GIF, first frame", "first frame, page / GIF")

            rows = {k: [] for k in ("seek to the end (cold)", "seek to the end (warm)", "seek to the middle (warm)",
                                    "preview of the end (cold)")}
            for _ in range(args.runs):
                browser.open(page_url, 1900, 900)
                rows["seek to the end (cold)"].append(timed(browser, "risuemPlayer.seek(1e12)"))
                browser.evaluate("risuemPlayer.seek(0)")
                rows["seek to the end (warm)"].append(timed(browser, "risuemPlayer.seek(1e12)"))
                rows["seek to the middle (warm)"].append(timed(browser, f"risuemPlayer.seek({args.ticks // 2})"))
                ms, tick = far_preview(browser, page_url)
                rows["preview of the end (cold)"].append(ms)
            report(rows)
            print(f"the preview showed tick {tick} of {args.ticks}")
        finally:
            browser.close()


if __name__ == "__main__":
    main()
