#!/usr/bin/env python3
"""The replay page against the GIF of the same replay, in headless
browsers.

    bench/page_bench.py BUILD cpu [--ticks N] [--runs N] [--seconds S]
    bench/page_bench.py BUILD open [--ticks N] [--runs N]

cpu: the CPU time of the whole browser (every process of it) while it
plays the page, and while it plays the GIF, for --seconds (10) at speed 1,
in Chromium and in Firefox: two browsers of one kind side by side, one on
the page and one on the GIF, swapping each run, after an A/A run of the GIF
in both. The page is measured as a viewer sees it (its controls shown) and
bare (#bare, as embedded). Lengths: --ticks, default 30,000 and 1,000,000.

open: in Chromium, the time from opening each to its first painted frame
(with an A/A run of each against itself first), the page's time to seek to
the end of a 1,000,000-tick replay, cold (just opened) and warm (seen
once), and the time the preview over the scrub bar takes to show a far
moment.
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
import bidi  # noqa: E402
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


def tree_cpu(root):
    """CPU seconds of a process and every process under it, from the
    scheduler's nanosecond counters of each thread."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (FileNotFoundError, ProcessLookupError):
                pass
    tree, grown = {root}, True
    while grown:
        more = {pid for pid, parent in parents.items() if parent in tree} - tree
        grown = bool(more)
        tree |= more
    total = 0
    for pid in tree:
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


SHOWN = "document.documentElement.dataset.playing === '1' || (document.getElementById('g') || {}).complete === true"


def show(browser, url):
    browser.open_plain(url, 1900, 900)
    if not browser.wait_for(SHOWN, 600):
        raise SystemExit(f"{url} does not play")


runs_made = 0


def fresh(url):
    """The GIF's holder under a new address, so that it loads a GIF no
    earlier run decoded; a page's address unchanged."""
    global runs_made
    runs_made += 1
    return url if "#" in url else f"{url}?run={runs_made}"


def cpu_side_by_side(browsers, urls, seconds):
    """Each browser on its own URL at once; the CPU each took in one window
    of `seconds`, once both play."""
    for browser, url in zip(browsers, urls):
        show(browser, fresh(url))
    time.sleep(1)  # past the start, into steady playing
    before = [tree_cpu(b.process.pid) for b in browsers]
    started = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - started
    after = [tree_cpu(b.process.pid) for b in browsers]
    for browser in browsers:
        browser.open_plain("about:blank", 1900, 900)
    return [(a - b) / elapsed for a, b in zip(after, before)]


def cpu(kind, make_browser, urls, runs, seconds):
    """Ratios of CPU, page / GIF, full and bare, with an A/A run first."""
    browsers = [make_browser(), make_browser()]
    try:
        for label, left, right in (("A/A, GIF / GIF", urls["gif"], urls["gif"]),
                                   ("page / GIF", urls["page"], urls["gif"]),
                                   ("bare page / GIF", urls["bare"], urls["gif"])):
            ratios, shares = [], []
            for run in range(runs):
                # Which browser plays which swaps each run.
                pair = (left, right) if run % 2 == 0 else (right, left)
                got = cpu_side_by_side(browsers, pair, seconds)
                ours, peer = (got[0], got[1]) if run % 2 == 0 else (got[1], got[0])
                ratios.append(ours / peer)
                shares.append((ours, peer))
            print(f"{kind}, {label}: " + " ".join(f"{100 * a:.0f}%/{100 * b:.0f}%" for a, b in shares) +
                  f" of a core; ratio min {min(ratios):.2f}, median {statistics.median(ratios):.2f}", flush=True)
    finally:
        for browser in browsers:
            browser.close()


def write_recording(path, positions):
    with open(path, "wb") as f:
        for k in range(positions):
            f.write(b"%d\r\n%d\r\n" % (40 + (k * 3) % 1800, 500 + int(300 * math.sin(k / 40.0))))


def write_outputs(render, d, ticks, options):
    rec = os.path.join(d, f"rec{ticks}.txt")
    write_recording(rec, ticks + 1)  # one pass of this many ticks
    page, gif = os.path.join(d, f"replay{ticks}.html"), os.path.join(d, f"replay{ticks}.gif")
    for out in (page, gif):
        started = time.monotonic()
        subprocess.run([render, rec, "-o", out] + options, check=True)
        print(f"{os.path.basename(out)}: {os.path.getsize(out) / 1e6:.2f} MB, written in "
              f"{time.monotonic() - started:.1f} s", flush=True)
    holder = os.path.join(d, f"gif{ticks}.html")
    with open(holder, "w") as f:
        # The GIF under an address of its own each time (the holder's
        # query), so that no frame decoded by an earlier run is reused.
        f.write(f"<!DOCTYPE html><body style='margin:0'><img id=g><script>document.getElementById('g').src = "
                f"'{os.path.basename(gif)}' + location.search;</script>")
    return page, holder


def cpu_part(render, d, args):
    for ticks in args.ticks or [30_000, 1_000_000]:
        page, holder = write_outputs(render, d, ticks, [])
        urls = {"page": "file://" + page + "#t=0", "bare": "file://" + page + "#t=0&bare", "gif": "file://" + holder}
        if cdp.chromium_path():
            cpu(f"Chromium, {ticks} ticks", cdp.Browser, urls, args.runs, args.seconds)
        if bidi.firefox_path():
            cpu(f"Firefox, {ticks} ticks", bidi.Browser, urls, args.runs, args.seconds)


def open_part(render, d, args):
    ticks = (args.ticks or [1_000_000])[0]
    page, holder = write_outputs(render, d, ticks, ["--hold-end", "0"])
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
            rows["seek to the end (cold)"].append(timed(browser, "risuemPlayer.seek('100%')"))
            browser.evaluate("risuemPlayer.seek(0)")
            rows["seek to the end (warm)"].append(timed(browser, "risuemPlayer.seek('100%')"))
            rows["seek to the middle (warm)"].append(timed(browser, "risuemPlayer.seek('50%')"))
            ms, tick = far_preview(browser, page_url)
            rows["preview of the end (cold)"].append(ms)
        report(rows)
        print(f"the preview showed tick {tick} of {ticks}")
    finally:
        browser.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("part", choices=("cpu", "open"))
    parser.add_argument("--ticks", type=int, action="append")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    render = os.path.join(args.build, "render", "risuem-render")
    if not cdp.chromium_path():
        sys.exit("needs chromium (Debian package chromium)")
    with tempfile.TemporaryDirectory() as d:
        (cpu_part if args.part == "cpu" else open_part)(render, d, args)


if __name__ == "__main__":
    main()
