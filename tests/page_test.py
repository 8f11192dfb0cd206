#!/usr/bin/env python3
"""The replay page in a real browser (Debian's chromium, headless): at a
table of moments, options and pixel ratios its picture is, pixel for
pixel, the still risuem-render makes of the same moment; it asks the
network for nothing and runs under its own policy; the keyboard plays,
steps and ends it.

    page_test.py RISUEM_RENDER
"""
import io
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402

SKIP = 77


def recording(points):
    return b"".join(b"%d\r\n%d\r\n" % p for p in points)


ROW = recording([(10 + 10 * k, 10) for k in range(10)])
DRAG = recording([(20 + (k * 7) % 280, 30 + (k * 5) % 150) for k in range(300)])
EDGES = recording([(-5 + 25 * k, 130 - 16 * k) for k in range(12)])
BAD = DRAG.replace(b"\r\n44\r\n", b"\r\n4x4\r\n", 1)
FAR = recording([(10, 10), (40, 40), (2147483640, 60), (80, 20), (120, 90), (50, 50)])

# Recording, options, moments (as the page's address and --at take them).
CASES = [
    ("row", ROW, [], ["0", "1", "5", "8"], 1),
    ("row, speed 4, clear, three passes", ROW, ["--speed", "4", "--clear", "--passes", "3"], ["3", "4", "5", "9"], 1),
    ("drag, size 12, red", DRAG, ["--size", "12", "--colour", "#d02020"], ["1", "150", "50%", "1.5s", "297"], 1),
    ("drag, clear, two passes", DRAG, ["--clear", "--passes", "2"], ["298", "299", "400"], 1),
    ("drag, a bad line", BAD, [], ["20", "200"], 1),
    ("cut by the edges, size 20", EDGES, ["--size", "20", "--canvas", "180x100"], ["4", "10"], 1),
    ("negative size", DRAG, ["--size", "-6"], ["100"], 1),
    ("huge dots", ROW, ["--size", "1500", "--canvas", "150x60"], ["2", "8"], 1),
    ("far beyond 32 bits", FAR, ["--canvas", "200x100"], ["1", "2", "3"], 1),
    ("scale 2", ROW, ["--scale", "2"], ["4", "8"], 1),
    ("scale 2, pixel ratio 2", DRAG, ["--scale", "2", "--canvas", "120x80"], ["60", "297"], 2),
    ("pixel ratio 2", ROW, [], ["8"], 2),
    ("pixel ratio 1.5, scale 3", ROW, ["--scale", "3"], ["8"], 1.5),
    ("speedup 2", ROW, ["--speedup", "2"], ["6"], 1),
]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


def render(program, args):
    done = subprocess.run([program] + args, capture_output=True)
    if done.returncode not in (0, 1):
        raise SystemExit(f"risuem-render {' '.join(args)}: {done.stderr.decode(errors='replace')}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    program = sys.argv[1]
    if not cdp.chromium_path():
        print("SKIP: needs chromium (Debian package chromium)")
        return SKIP
    browser = cdp.Browser()
    try:
        with tempfile.TemporaryDirectory() as d:
            for name, text, options, moments, ratio in CASES:
                rec = os.path.join(d, "rec.txt")
                with open(rec, "wb") as f:
                    f.write(text)
                page = os.path.join(d, "replay.html")
                render(program, [rec, "-o", page] + options)
                url = "file://" + page
                for t in moments:
                    still = os.path.join(d, "at.png")
                    render(program, [rec, "-o", still, "--at", t] + options)
                    want = Image.open(still).convert("RGB")
                    css = (want.width / ratio, want.height / ratio)
                    if not check(browser.open(f"{url}#t={t}&bare", css[0], css[1], ratio), f"{name} at {t}: not ready"):
                        continue
                    got = Image.open(io.BytesIO(browser.screenshot(*css))).convert("RGB")
                    differ = got.size != want.size or ImageChops.difference(got, want).getbbox()
                    check(not differ, f"{name} at {t}, pixel ratio {ratio}: the page shows {got.size} "
                                      f"differing from the still {want.size} within {differ}")
                    asked = browser.requests([url, url + f"#t={t}&bare", "about:blank"])
                    check(not asked, f"{name}: the page asked for {asked}")
                    check(not browser.complaints(), f"{name}: the page's log says {browser.complaints()}")
                print(f"ok: {name}", flush=True)

            # Nothing of the recording's file name becomes markup or script.
            named = os.path.join(d, "<b>x<b>&amp;'\"<img src=x onerror=alert(1)>.txt")
            with open(named, "wb") as f:
                f.write(ROW)
            page = os.path.join(d, "named.html")
            render(program, [named, "-o", page])
            browser.open("file://" + page, 400, 300)
            check(browser.evaluate("document.title") == os.path.basename(named), "the title is the name as it is")
            check(browser.evaluate("document.querySelectorAll('b, img').length") == 0, "the name made markup")
            check(os.path.basename(named) in browser.evaluate("document.getElementById('caption').textContent"),
                  "the caption holds the name")
            check(not browser.complaints(), f"named: the page's log says {browser.complaints()}")

            # Smaller than the GIF of the same replay.
            rec = os.path.join(d, "long.txt")
            with open(rec, "wb") as f:
                f.write(recording([(40 + (k * 3) % 1800, 500 + int(300 * __import__("math").sin(k / 40.0)))
                                   for k in range(3000)]))
            render(program, [rec, "-o", os.path.join(d, "long.html")])
            render(program, [rec, "-o", os.path.join(d, "long.gif")])
            page_size, gif_size = os.path.getsize(os.path.join(d, "long.html")), os.path.getsize(os.path.join(d, "long.gif"))
            check(page_size < gif_size, f"a 3,000-position page of {page_size} bytes against a GIF of {gif_size}")
            print(f"ok: names and size ({page_size} bytes against the GIF's {gif_size})", flush=True)

            # The keyboard, and the address that follows the moment.
            rec = os.path.join(d, "keys.txt")
            with open(rec, "wb") as f:
                f.write(DRAG)
            page = os.path.join(d, "keys.html")
            render(program, [rec, "-o", page, "--size", "5"])
            browser.open("file://" + page + "#t=10", 800, 400)
            check(browser.evaluate("document.documentElement.dataset.playing") == "0", "#t opens paused")
            browser.key(" ", "Space", 32)
            check(browser.wait_for("document.documentElement.dataset.playing === '1'"), "Space plays")
            check(browser.wait_for("document.documentElement.dataset.tick > 10"), "playing moves on")
            browser.key(" ", "Space", 32)
            check(browser.wait_for("document.documentElement.dataset.playing === '0'"), "Space pauses")
            tick = int(browser.evaluate("document.documentElement.dataset.tick"))
            check(browser.evaluate("location.hash") == f"#t={tick}", "the address says where it paused")
            browser.key("ArrowRight", "ArrowRight", 39)
            check(browser.wait_for(f"document.documentElement.dataset.tick == {tick + 1}"), "→ steps one frame")
            browser.key("End", "End", 35)
            check(browser.wait_for("document.documentElement.dataset.tick == 298"), "End goes to the end")
            still = os.path.join(d, "end.png")
            render(program, [rec, "-o", still, "--size", "5"])
            want = Image.open(still).convert("RGB")
            shown = Image.open(io.BytesIO(browser.screenshot(800, 400))).convert("RGB")
            box = browser.evaluate("(r => [r.left, r.top])(document.getElementById('picture').getBoundingClientRect())")
            got = shown.crop((round(box[0]), round(box[1]), round(box[0]) + want.width, round(box[1]) + want.height))
            check(not ImageChops.difference(got, want).getbbox(), "End shows the finished picture")
            check(browser.evaluate("location.hash") == "#t=298", "the address says the end")
            print("ok: keyboard", flush=True)
    finally:
        browser.close()
    if failures:
        print(f"{len(failures)} failed")
        return 1
    print("page: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
