#!/usr/bin/env python3
"""The replay page in real browsers, headless (Debian's chromium over its
DevTools protocol, firefox-esr over WebDriver BiDi): at a table of
moments, options and pixel ratios its picture is, pixel for pixel, the
still risuem-render makes of the same moment, opaque on a page of a colour it never paints; it
asks the network for nothing and runs under its own policy. In Chromium:
each key and each address of a table lands on its tick, the address
follows the player, reduced motion opens on the finished picture, a
parent page drives it by message and hears its events, the preview over
the scrub bar shows the moment under the pointer, and axe-core finds no
accessibility fault.

    page_test.py RISUEM_RENDER TOOLS_FOLDER

axe-core is installed from npm into TOOLS_FOLDER (in the build tree) on
first use.
"""
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bidi  # noqa: E402
import cdp  # noqa: E402

SKIP = 77
AXE = "axe-core@4.14.1"


def recording(points):
    return b"".join(b"%d\r\n%d\r\n" % p for p in points)


ROW = recording([(10 + 10 * k, 10) for k in range(10)])
DRAG = recording([(20 + (k * 7) % 280, 30 + (k * 5) % 150) for k in range(300)])
EDGES = recording([(-5 + 25 * k, 130 - 16 * k) for k in range(12)])
BAD = DRAG.replace(b"\r\n44\r\n", b"\r\n4x4\r\n", 1)
FAR = recording([(10, 10), (40, 40), (2147483640, 60), (80, 20), (120, 90), (50, 50)])
# A pass draws from the second position on, one a tick.
IDLE = recording([(10, 10), (20, 10), (5000, 5000), (40, 10), (50, 10)])  # tick 2 draws nothing
LONG_IDLE = recording([(10, 10), (20, 10)] + [(5000, 5000)] * 40 + [(30, 10), (40, 10), (50, 10)])
RIGHT_EDGE = recording([(10, 10), (20, 10), (30, 10), (40, 10), (30, 20), (20, 20), (54, 15), (40, 20)])

# Recording, options, moments (as the page's address and --at take them;
# "6,3" opens at 6 and then seeks to 3), pixel ratio.
CASES = [
    ("row", ROW, [], ["0", "1", "5", "8"], 1),
    ("row, speed 4, clear, three passes", ROW, ["--speed", "4", "--clear", "--passes", "3"], ["3", "4", "5", "9"], 1),
    ("drag, size 12, red", DRAG, ["--size", "12", "--colour", "#d02020"], ["1", "150", "50%", "1.5s", "297"], 1),
    ("drag, clear, two passes", DRAG, ["--clear", "--passes", "2"], ["298", "299", "400", "100%"], 1),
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
    ("an idle tick between dots", IDLE, ["--canvas", "80x30"], ["3"], 1),
    ("40 idle ticks between dots", LONG_IDLE, ["--canvas", "80x30"], ["42", "43"], 1),
    ("a dot one pixel past the right edge", RIGHT_EDGE, ["--canvas", "60x30"], ["6", "6,3"], 1),
    ("a late picture to start from", DRAG, ["--ticks", "70000", "--clear", "--size", "4", "--canvas", "200x100"],
     ["65540", "65536,65530"], 1),
]

# ROW with --clear --passes 3: passes end at ticks 9, 17 and 25, so the
# page shows ticks 0 to 24 (25 ticks long), a frame (20 ms) is 2 ticks and
# a tenth 3 (2.5 rounded up); pass starts at 0, 9 and 17.
# From tick, key (as DevTools names it), Shift, the tick it lands on.
KEYS = [
    (10, "ArrowRight", False, 12), (10, "ArrowLeft", False, 8), (1, "ArrowLeft", False, 0),
    (23, "ArrowRight", False, 24), (10, "ArrowRight", True, 13), (10, "ArrowLeft", True, 7),
    (10, ".", False, 11), (10, ",", False, 9), (10, "5", False, 13), (10, "9", False, 23), (10, "0", False, 0),
    (10, "Home", False, 0), (10, "End", False, 24), (10, "]", False, 17), (17, "]", False, 24), (10, "[", False, 9),
    (9, "[", False, 0), (0, "[", False, 0),
]
KEY_CODES = {"ArrowRight": ("ArrowRight", 39), "ArrowLeft": ("ArrowLeft", 37), "Home": ("Home", 36),
             "End": ("End", 35), ".": ("Period", 190), ",": ("Comma", 188), "[": ("BracketLeft", 219),
             "]": ("BracketRight", 221), " ": ("Space", 32), "k": ("KeyK", 75), "?": ("Slash", 191),
             "Escape": ("Escape", 27), "f": ("KeyF", 70), "Tab": ("Tab", 9), "ArrowDown": ("ArrowDown", 40)}

# DRAG with --ticks 8000 (one pass of 299 ticks, then passes of 298, so
# tick 8000 ends none and the end picture is the one after it) unless
# other options are given: the address, and the tick, speed, loop and
# state it opens with (None: moving on).
LONG = ["--ticks", "8000"]
FRAGMENTS = [
    (LONG, "#t=120&paused", 120, "1", True, "0"),
    (LONG, "#paused&t=1.2s", 120, "1", True, "0"),
    (LONG, "#t=1:01&paused", 6100, "1", True, "0"),
    (LONG, "#t=0:01:02.5&paused", 6250, "1", True, "0"),
    (LONG, "#t=50%25&paused", 4000, "1", True, "0"),
    (LONG, "#t=50%&paused", 4000, "1", True, "0"),
    (LONG, "#t=100%&paused", 8000, "1", True, "0"),
    (LONG, "#t=1e9&paused", 8000, "1", True, "0"),
    (LONG, "#t=99999999999999&paused", 8000, "1", True, "0"),
    (LONG, "#speed=2&paused&t=10", 10, "2", True, "0"),
    (LONG, "#t=10&speed=3&paused&bare", 10, "3", True, "0"),
    (LONG, "#t=10&speed=99&paused", 10, "16", True, "0"),
    (LONG, "#loop=0&paused", 0, "1", False, "0"),
    (LONG, "#t=nonsense&paused", 0, "1", True, "0"),
    (LONG, "#t=300&speed=0.5", None, "0.5", True, "1"),
    (LONG, "", None, "1", True, "1"),
    # Two passes of 299 ticks, the second ending in a clear: 100% is the
    # finished drawing before it.
    (["--clear", "--passes", "2"], "#t=100%&paused", 596, "1", True, "0"),
    (["--clear", "--passes", "2"], "#t=99%&paused", 591, "1", True, "0"),
    (["--loop", "3"], "#paused", 0, "1", False, "0"),
    (["--loop", "3"], "#loop=1&paused", 0, "1", True, "0"),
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


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def state(browser):
    return browser.evaluate("(d => [Number(d.tick), d.playing])(document.documentElement.dataset)")


def press(browser, key, shift=False):
    code, keycode = KEY_CODES.get(key, ("Digit" + key, 48 + int(key)) if key.isdigit() else (key, 0))
    for kind in ("keyDown", "keyUp"):
        browser.page("Input.dispatchKeyEvent", {
            "type": kind, "key": key, "code": code, "windowsVirtualKeyCode": keycode, "modifiers": 8 if shift else 0,
            "text": key if kind == "keyDown" and len(key) == 1 else ""})


def picture_on_magenta(browser, css):
    """A screenshot of the picture's corner with the page made magenta, a
    colour no replay paints, behind it: whatever of the canvas is not
    opaque shows."""
    browser.evaluate("document.body.style.background = '#f0f'")
    return Image.open(io.BytesIO(browser.screenshot(*css))).convert("RGB")


def pixels(browsers, program, d):
    for name, text, options, moments, ratio in CASES:
        rec = write(os.path.join(d, "rec.txt"), text)
        page = os.path.join(d, "replay.html")
        render(program, [rec, "-o", page] + options)
        url = "file://" + page
        for moments_ in moments:
            opening, *seeks = moments_.split(",")
            t = seeks[-1] if seeks else opening
            still = os.path.join(d, "at.png")
            render(program, [rec, "-o", still, "--at", t] + options)
            want = Image.open(still).convert("RGB")
            css = (want.width / ratio, want.height / ratio)
            for who, browser in browsers:
                address = f"{url}#t={opening}&paused&bare"
                if not check(browser.open(address, css[0], css[1], ratio), f"{who}: {name} at {t}: not ready"):
                    continue
                for seek in seeks:
                    browser.evaluate(f"risuemPlayer.seek('{seek}')")
                got = picture_on_magenta(browser, css)
                differ = got.size != want.size or ImageChops.difference(got, want).getbbox()
                check(not differ, f"{who}: {name} at {moments_}, pixel ratio {ratio}: the page shows {got.size} "
                                  f"differing from the still {want.size} within {differ}")
                if who == "chromium":
                    asked = browser.requests([url, address, "about:blank"])
                    check(not asked, f"{name}: the page asked for {asked}")
                    check(not browser.complaints(), f"{name}: the page's log says {browser.complaints()}")
        print(f"ok: {name}", flush=True)


def first_frame_opaque(browser, program, d):
    """The first frame painted, playing from the start, is opaque."""
    rec = write(os.path.join(d, "rec.txt"), DRAG)
    page = os.path.join(d, "opaque.html")
    render(program, [rec, "-o", page])  # 300x182
    browser.open("file://" + page, 400, 300)
    alpha = browser.evaluate("""(() => {
        const c = document.getElementById('picture'), d = c.getContext('2d').getImageData(0, 0, 300, 182).data;
        let least = 255;
        for (let i = 3; i < d.length; i += 4) least = Math.min(least, d[i]);
        return least; })()""")
    check(alpha == 255, f"the first frame's least alpha is {alpha}, not 255")
    print("ok: opaque from the first frame", flush=True)


def transparent_background(browser, program, d):
    """With --background transparent, the canvas is transparent exactly
    where the still's white is the surface never painted."""
    rec = write(os.path.join(d, "rec.txt"), DRAG)
    page = os.path.join(d, "transparent.html")
    render(program, [rec, "-o", page, "--background", "transparent", "--clear", "--passes", "2"])
    for moment in ("150", "350"):
        browser.open("file://" + page + "#t=" + moment + "&paused&bare", 400, 300)
        alphas = browser.evaluate("""(() => {
            const c = document.getElementById('picture'), d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            const a = [];
            for (let i = 3; i < d.length; i += 4) a.push(d[i]);
            return a; })()""")
        still = os.path.join(d, "opaque-still.png")
        render(program, [rec, "-o", still, "--clear", "--passes", "2", "--at", moment])
        white = [p == (255, 255, 255) for p in Image.open(still).convert("RGB").getdata()]
        expected = [0 if w else 255 for w in white]
        check(alphas == expected, f"#t={moment}: the canvas's alpha is not 0 exactly where the still is white")
    print("ok: a transparent background", flush=True)


def names_and_size(browser, program, d):
    # Nothing of the recording's file name becomes markup or script.
    for base in ("<b>x<b>&amp;'\"<img src=x onerror=alert(1)>.txt", "<!--<script x.txt"):
        named = write(os.path.join(d, base), ROW)
        page = os.path.join(d, "named.html")
        render(program, [named, "-o", page])
        check(browser.open("file://" + page, 400, 300), f"{base}: the page is not ready")
        check(browser.evaluate("document.title") == base, f"{base}: the title is not the name as it is")
        check(browser.evaluate("document.querySelectorAll('b, img, script').length") == 2, f"{base}: the name made markup")
        check(base in browser.evaluate("document.getElementById('caption').textContent"), f"{base}: not in the caption")
        check(not browser.complaints(), f"{base}: the page's log says {browser.complaints()}")

    # Smaller than the GIF of the same replay.
    import math
    rec = write(os.path.join(d, "long.txt"), recording(
        [(40 + (k * 3) % 1800, 500 + int(300 * math.sin(k / 40.0))) for k in range(3000)]))
    render(program, [rec, "-o", os.path.join(d, "long.html")])
    render(program, [rec, "-o", os.path.join(d, "long.gif")])
    page_size, gif_size = os.path.getsize(os.path.join(d, "long.html")), os.path.getsize(os.path.join(d, "long.gif"))
    check(page_size < gif_size, f"a 3,000-position page of {page_size} bytes against a GIF of {gif_size}")
    print(f"ok: names and size ({page_size} bytes against the GIF's {gif_size})", flush=True)


def keys(browser, program, d):
    rec = write(os.path.join(d, "keys.txt"), ROW)
    page = os.path.join(d, "keys.html")
    render(program, [rec, "-o", page, "--clear", "--passes", "3"])
    url = "file://" + page
    for start, key, shift, want in KEYS:
        browser.open(f"{url}#t={start}&paused", 800, 400)
        press(browser, key, shift)
        check(browser.wait_for(f"document.documentElement.dataset.tick == {want}", 5),
              f"{'Shift+' if shift else ''}{key} from {start}: at {state(browser)}, not {want}")
    print("ok: keys", flush=True)

    # Space and k play and pause; the address follows the state.
    browser.open(f"{url}#t=10&paused", 800, 400)
    for key in (" ", "k"):
        press(browser, key)
        check(browser.wait_for("document.documentElement.dataset.playing === '1'", 5), f"{key!r} plays")
        press(browser, key)
        check(browser.wait_for("document.documentElement.dataset.playing === '0'", 5), f"{key!r} pauses")
        tick = state(browser)[0]
        check(browser.evaluate("location.hash") == f"#t={tick}&paused", f"paused at {tick}: {browser.evaluate('location.hash')}")
    # End shows the finished picture and says the whole length.
    press(browser, "End")
    want = Image.open(io.BytesIO(render_still(program, rec, d, ["--clear", "--passes", "3"]))).convert("RGB")
    box = browser.evaluate("(r => [r.left, r.top])(document.getElementById('picture').getBoundingClientRect())")
    shown = Image.open(io.BytesIO(browser.screenshot(800, 400))).convert("RGB")
    got = shown.crop((round(box[0]), round(box[1]), round(box[0]) + want.width, round(box[1]) + want.height))
    check(not ImageChops.difference(got, want).getbbox(), "End shows the finished picture")
    check(browser.evaluate("document.getElementById('time').textContent") == "0.25 / 0.25 s",
          f"End reads {browser.evaluate('document.getElementById(`time`).textContent')}")

    # A focused control keeps its own keys: Space on a button presses it,
    # an arrow on the speed list chooses the next speed.
    browser.open(f"{url}#t=10&paused", 800, 400)
    browser.evaluate("document.getElementById('forward').focus()")
    press(browser, " ")
    check(browser.wait_for("document.documentElement.dataset.tick == 12", 5) and state(browser)[1] == "0",
          f"Space on the frame button: {state(browser)}")
    browser.evaluate("document.getElementById('speed').focus()")
    press(browser, "ArrowDown")
    check(browser.wait_for("document.getElementById('speed').value === '2'", 5) and state(browser)[0] == 12,
          f"↓ on the speed list: {browser.evaluate('document.getElementById(`speed`).value')}, {state(browser)}")
    # The focus ring shows.
    browser.evaluate("document.activeElement.blur()")
    press(browser, "Tab")
    ring = browser.evaluate("(s => [document.activeElement.id, s.outlineStyle, s.outlineWidth])"
                            "(getComputedStyle(document.activeElement))")
    check(ring[1] == "solid" and ring[2] == "3px", f"the focus ring of {ring[0]}: {ring}")

    # Every pass start is marked, named by its number.
    marks = browser.evaluate("[...document.querySelectorAll('#passes option')].map(o => [Number(o.value), o.label])")
    check(marks == [[0, "Pass 1"], [9, "Pass 2"], [17, "Pass 3"]], f"the scrub bar's marks: {marks}")
    # f fills the screen with the picture enlarged by whole pixels (97x20
    # on 800x400: 8 times), and goes back.
    press(browser, "f")
    check(browser.wait_for("document.fullscreenElement && document.getElementById('picture').style.width === '776px'", 5),
          "f: " + str(browser.evaluate("[!!document.fullscreenElement, document.getElementById('picture').style.width]")))
    press(browser, "f")
    check(browser.wait_for("!document.fullscreenElement && document.getElementById('picture').style.width === '97px'", 5),
          "f again: " + str(browser.evaluate("[!!document.fullscreenElement, document.getElementById('picture').style.width]")))

    # ? opens the list of keys, Escape and ? close it; no key acts under it.
    browser.open(f"{url}#t=10&paused", 800, 400)
    press(browser, "?")
    check(browser.wait_for("document.getElementById('help').open", 5), "? opens the help")
    check(browser.evaluate("document.getElementById('help-keys').rows.length") == 10, "the help lists every key")
    press(browser, "End")
    check(state(browser)[0] == 10, "a key acted under the help")
    press(browser, "Escape")
    check(browser.wait_for("!document.getElementById('help').open", 5), "Escape closes the help")
    press(browser, "?")
    press(browser, "?")
    check(browser.wait_for("!document.getElementById('help').open", 5), "? closes the help")
    check(not browser.complaints(), f"keys: the page's log says {browser.complaints()}")
    print("ok: play, focus and help", flush=True)


def render_still(program, rec, d, options, at=None):
    still = os.path.join(d, "still.png")
    render(program, [rec, "-o", still] + options + (["--at", at] if at else []))
    with open(still, "rb") as f:
        return f.read()


def fragments(browser, program, d):
    rec = write(os.path.join(d, "long.txt"), DRAG)
    pages = {}
    for options, fragment, tick, speed, loop, playing in FRAGMENTS:
        if " ".join(options) not in pages:
            pages[" ".join(options)] = os.path.join(d, f"long{len(pages)}.html")
            render(program, [rec, "-o", pages[" ".join(options)]] + options)
        browser.open("file://" + pages[" ".join(options)] + fragment, 800, 400)
        got = browser.evaluate("(d => [Number(d.tick), document.getElementById('speed').value, "
                               "document.getElementById('loop').checked, d.playing])(document.documentElement.dataset)")
        if tick is None:
            check(browser.wait_for(f"document.documentElement.dataset.tick > {got[0]}", 5), f"{fragment}: not moving on")
            got[0] = None
        check(got == [tick, speed, loop, playing], f"{fragment!r} opens with {got}, not {[tick, speed, loop, playing]}")

    # The address after a seek and a change of speed, and while playing.
    url = "file://" + pages[" ".join(LONG)]
    browser.open(url + "#t=120&paused", 800, 400)
    press(browser, ".")
    check(browser.wait_for("location.hash === '#t=121&paused'", 5), f"after a tick on: {browser.evaluate('location.hash')}")
    browser.evaluate("(s => { s.value = '4'; s.dispatchEvent(new Event('change')); })(document.getElementById('speed'))")
    check(browser.evaluate("location.hash") == "#t=121&speed=4&paused", f"after 4×: {browser.evaluate('location.hash')}")
    browser.evaluate("(s => { s.checked = false; s.dispatchEvent(new Event('change')); })(document.getElementById('loop'))")
    check(browser.evaluate("location.hash") == "#t=121&speed=4&loop=0&paused", f"no loop: {browser.evaluate('location.hash')}")
    browser.evaluate("risuemPlayer.seek('16')")
    browser.evaluate("document.getElementById('speed').value = '16'; "
                     "document.getElementById('speed').dispatchEvent(new Event('change')); risuemPlayer.play()")
    # While playing at 16x (1.6 ticks a millisecond) it is at most 100 ms
    # behind, and names the moment shown at once when the page loses the
    # focus.
    behind = []
    for _ in range(10):
        time.sleep(0.05)
        hash_, tick = browser.evaluate("[location.hash, Number(document.documentElement.dataset.tick)]")
        behind.append(tick - int(hash_.split("&")[0][3:]))
    check(max(behind) <= 160 + 30 and min(behind) >= 0, f"while playing at 16×, the address is behind by {behind}")
    hash_, tick = browser.evaluate("window.dispatchEvent(new Event('blur')); "
                                   "[location.hash, Number(document.documentElement.dataset.tick)]")
    check(hash_ == f"#t={tick}&speed=16&loop=0", f"after a blur at {tick}: {hash_}")
    # Reopened from that address, it is where it was and plays on.
    browser.open(url + "#t=4000&speed=16&loop=0&paused", 800, 400)
    browser.evaluate("location.hash = '#t=300&speed=2'")
    check(browser.wait_for("document.documentElement.dataset.playing === '1'", 5) and
          browser.evaluate("document.getElementById('speed').value") == "2", "a new address is followed")
    check(not browser.complaints(), f"fragments: the page's log says {browser.complaints()}")
    print("ok: addresses", flush=True)


def reduced_motion(browser, program, d):
    rec = write(os.path.join(d, "rec.txt"), DRAG)
    page = os.path.join(d, "still.html")
    render(program, [rec, "-o", page, "--size", "5"])
    browser.page("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-reduced-motion", "value": "reduce"}]})
    try:
        want = Image.open(io.BytesIO(render_still(program, rec, d, ["--size", "5"]))).convert("RGB")
        browser.open("file://" + page + "#bare", want.width, want.height)
        check(state(browser) == [298, "0"], f"with reduced motion it opens at {state(browser)}, not paused at the end")
        got = Image.open(io.BytesIO(browser.screenshot(want.width, want.height))).convert("RGB")
        check(not ImageChops.difference(got, want).getbbox(), "with reduced motion it shows the finished picture")
        browser.open("file://" + page + "#t=40", 600, 400)
        check(state(browser) == [40, "0"], f"with reduced motion #t=40 opens at {state(browser)}")
        press(browser, " ")
        check(browser.wait_for("document.documentElement.dataset.playing === '1'", 5), "asked, it plays")
    finally:
        browser.page("Emulation.setEmulatedMedia", {"features": []})
    print("ok: reduced motion", flush=True)


def embedding(browser, program, d):
    rec = write(os.path.join(d, "rec.txt"), DRAG)
    page = os.path.join(d, "embedded.html")
    render(program, [rec, "-o", page])
    # The API and the DOM events, in the page itself.
    browser.open("file://" + page + "#t=0&loop=0&paused", 800, 400)
    browser.evaluate("window.heard = []; for (const t of ['play', 'pause', 'seeked', 'ended', 'timeupdate']) "
                     "document.querySelector('#player').addEventListener(t, e => heard.push([t, e.detail.currentTime]))")
    check(browser.evaluate("risuemPlayer.duration") == 2.99, f"duration {browser.evaluate('risuemPlayer.duration')}")
    browser.evaluate("risuemPlayer.seek('1.5s')")
    check(browser.evaluate("[risuemPlayer.currentTime, risuemPlayer.paused]") == [1.5, True], "seek('1.5s')")
    browser.evaluate("risuemPlayer.seek(290); risuemPlayer.play()")
    check(browser.wait_for("heard.some(h => h[0] === 'ended')", 10), f"no end heard: {browser.evaluate('heard')}")
    kinds = [h[0] for h in browser.evaluate("heard") if h[0] != "timeupdate"]
    check(kinds == ["seeked", "seeked", "play", "pause", "ended"], f"events heard: {kinds}")
    check(browser.evaluate("risuemPlayer.currentTime") == 2.99, "ended at the end")

    # A parent page drives a #bare iframe by message and hears it back.
    parent = write(os.path.join(d, "parent.html"), b"""<!DOCTYPE html><title>parent</title>
<iframe id="f" src="embedded.html#bare" width="320" height="200"></iframe>
<script>window.heard = []; addEventListener('message', e => {
  if (e.source === document.getElementById('f').contentWindow) heard.push(e.data); });</script>""")
    browser.open_plain("file://" + parent, 800, 400)
    check(browser.wait_for("heard.some(m => m.risuem === 'play')", 10), "the iframe's play is heard")
    send = "document.getElementById('f').contentWindow.postMessage(%s, '*')"
    browser.evaluate(send % "{risuem: 'pause'}")
    check(browser.wait_for("heard.some(m => m.risuem === 'pause')", 5), "pause by message")
    browser.evaluate(send % "{risuem: 'seek', t: '2s'}")
    check(browser.wait_for("heard.some(m => m.risuem === 'seeked' && m.currentTime === 2)", 5), "seek by message")
    browser.evaluate(send % "{risuem: 'play'}")
    check(browser.wait_for("heard.filter(m => m.risuem === 'play').length === 2", 5), "play by message")
    check(browser.wait_for("heard.some(m => m.risuem === 'timeupdate' && m.currentTime > 2)", 5), "time heard")
    heard = browser.evaluate("heard")
    kinds = [m["risuem"] for m in heard if m["risuem"] != "timeupdate"]
    check(kinds == ["seeked", "play", "pause", "seeked", "play"], f"messages heard: {kinds}")
    check(all(m["duration"] == 2.99 and 0 <= m["currentTime"] <= 2.99 for m in heard), f"messages: {heard}")
    updates = [m["currentTime"] for m in heard if m["risuem"] == "timeupdate"]
    check(updates == sorted(updates), f"time updates out of order: {updates}")
    asked = browser.requests(["file://" + parent, "file://" + page, "about:blank"])
    check(not asked, f"the pages asked for {asked}")
    print("ok: embedding", flush=True)


def hold_and_loops(browser, program, d):
    """--hold-end and --loop N as the animation has them: the 299 ticks at
    ten times the pace last 299 ms, then the finished picture stays 500 ms,
    twice, and the page ends there."""
    rec = write(os.path.join(d, "rec.txt"), DRAG)
    page = os.path.join(d, "held.html")
    render(program, [rec, "-o", page, "--speedup", "10", "--hold-end", "0.5", "--loop", "2"])
    browser.open("file://" + page + "#t=0&paused", 800, 400)
    browser.evaluate("""window.seen = []; new MutationObserver(() => seen.push([performance.now(),
        Number(document.documentElement.dataset.tick)])).observe(document.documentElement, {attributeFilter: ['data-tick']});
        document.querySelector('#player').addEventListener('ended', () => seen.push([performance.now(), 'ended']));
        risuemPlayer.play()""")
    check(browser.wait_for("seen.some(s => s[1] === 'ended')", 20), "two plays with their holds do not end")
    seen = browser.evaluate("seen")
    ticks = [(t, tick) for t, tick in seen if tick != "ended"]
    ends = [t for (t, tick), (_, before) in zip(ticks[1:], ticks) if tick == 298 and before != 298]
    restarts = [t for (t, tick), (_, before) in zip(ticks[1:], ticks) if tick < before]
    ended = [t for t, tick in seen if tick == "ended"]
    check(len(ends) == 2 and len(restarts) == 1 and len(ended) == 1, f"ends at {ends}, restarts at {restarts}, ended {ended}")
    if len(ends) == 2 and len(restarts) == 1 and len(ended) == 1:
        check(restarts[0] - ends[0] >= 450, f"the first hold lasted {restarts[0] - ends[0]:.0f} ms")
        check(ended[0] - ends[1] >= 450, f"the last hold lasted {ended[0] - ends[1]:.0f} ms")
    check(state(browser) == [298, "0"], f"it ends at {state(browser)}")
    print("ok: hold and loops", flush=True)


def preview(browser, program, d):
    rec = write(os.path.join(d, "rec.txt"), ROW)
    page = os.path.join(d, "preview.html")
    render(program, [rec, "-o", page, "--clear", "--passes", "3"])
    browser.open("file://" + page + "#t=0&paused", 800, 400)
    r = browser.evaluate("(r => [r.left, r.top, r.width, r.height])(document.getElementById('scrub').getBoundingClientRect())")
    # At the thumb's centre for tick 12 of 0 to 24 (its thumb 16 px wide).
    x, y = r[0] + 8 + (r[2] - 16) * 12 / 24, r[1] + r[3] / 2
    browser.page("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})
    check(browser.wait_for("document.documentElement.dataset.preview == 12", 5),
          f"the preview shows {browser.evaluate('document.documentElement.dataset.preview')}, not 12")
    check(state(browser)[0] == 0, "the preview moved the player")
    box = browser.evaluate("(r => [r.left, r.top])(document.getElementById('preview-picture').getBoundingClientRect())")
    want = Image.open(io.BytesIO(render_still(program, rec, d, ["--clear", "--passes", "3"], "12"))).convert("RGB")
    shown = Image.open(io.BytesIO(browser.screenshot(800, 400))).convert("RGB")
    got = shown.crop((round(box[0]), round(box[1]), round(box[0]) + want.width, round(box[1]) + want.height))
    check(not ImageChops.difference(got, want).getbbox(), "the preview is the still of its moment")
    browser.page("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y + 200})
    check(browser.wait_for("document.getElementById('preview').hidden", 5), "the preview goes with the pointer")
    print("ok: preview", flush=True)


def axe_path(tools):
    path = os.path.join(tools, "node_modules", "axe-core", "axe.min.js")
    if not os.path.exists(path):
        npm = shutil.which("npm")
        if not npm:
            raise SystemExit("needs npm to install axe-core")
        subprocess.run([npm, "install", "--prefix", tools, "--no-save", "--no-audit", "--no-fund", "--silent", AXE],
                       check=True)
    return path


def accessibility(browser, program, d, tools):
    with open(axe_path(tools)) as f:
        axe = f.read()
    rec = write(os.path.join(d, "rec.txt"), DRAG)
    page = os.path.join(d, "axe.html")
    render(program, [rec, "-o", page, "--clear", "--passes", "2"])
    agent = browser.evaluate("navigator.userAgent")
    for fragment, setup in (("#t=100&paused", ""), ("#t=100", ""), ("#t=100&paused", "help"), ("#t=100&paused", "ru")):
        if setup == "ru":
            browser.page("Emulation.setUserAgentOverride", {"userAgent": agent, "acceptLanguage": "ru-RU,ru"})
        browser.open("file://" + page + fragment, 1000, 500)
        if setup == "ru":
            browser.page("Emulation.setUserAgentOverride", {"userAgent": agent})
            said = browser.evaluate("[document.documentElement.lang, document.getElementById('play').textContent, "
                                    "document.getElementById('back').getAttribute('aria-label')]")
            check(said == ["ru", "Воспроизвести", "Кадр назад"], f"in Russian: {said}")
        if setup == "help":
            press(browser, "?")
        browser.evaluate(axe)
        result = browser.evaluate("axe.run(document).then(r => r.violations.map(v => "
                                  "v.id + ': ' + v.nodes.map(n => n.target.join(' ')).join(', ')))", promise=True)
        check(result == [], f"axe-core on {fragment} {setup}: {result}")
    print("ok: accessibility", flush=True)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    program, tools = sys.argv[1], sys.argv[2]
    if not cdp.chromium_path() or not bidi.firefox_path():
        print("SKIP: needs chromium and firefox-esr (Debian packages)")
        return SKIP
    chromium, firefox = cdp.Browser(), bidi.Browser()
    try:
        with tempfile.TemporaryDirectory() as d:
            pixels([("chromium", chromium), ("firefox", firefox)], program, d)
            firefox.close()
            first_frame_opaque(chromium, program, d)
            transparent_background(chromium, program, d)
            names_and_size(chromium, program, d)
            keys(chromium, program, d)
            fragments(chromium, program, d)
            reduced_motion(chromium, program, d)
            embedding(chromium, program, d)
            hold_and_loops(chromium, program, d)
            preview(chromium, program, d)
            accessibility(chromium, program, d, tools)
    finally:
        chromium.close()
        firefox.close()
    if failures:
        print(f"{len(failures)} failed")
        return 1
    print("page: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
