#!/usr/bin/env python3
"""The replay page in real browsers, headless (Debian's chromium over its
DevTools protocol, firefox-esr over WebDriver BiDi). In both: at a table of
moments, options and pixel ratios its picture is, pixel for pixel, the
still risuem-render makes of the same moment (idle runs about the longest
an op holds, seeks about the pictures decoding resumes from); the moments
of tests/data/moments.tsv name the ticks risuem-render names; the page's
one clock round-trips through seek(), currentTime and the address on a
trimmed, sped-up page; link values are taken or shown as ignored; the keys
land on their ticks; a bare page pauses on a click, a tap, its control and
its keys; every member of risuemPlayer and every message works, origin=
limits who drives it and keys=0 turns the keys off; a transparent bare page
shows the page around it; the preview names the moment a click lands on;
off screen it draws nothing. In Chromium also: it asks the network for
nothing, full screen holds the controls and fades them, reduced motion,
hold and loops, and axe-core finds no accessibility fault.

    page_test.py RISUEM_RENDER TOOLS_FOLDER [TEST ...]

axe-core is installed from npm into TOOLS_FOLDER (in the build tree) on
first use. TEST names the tests to run (all by default).
"""
import functools
import http.server
import io
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from PIL import Image, ImageChops

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bidi  # noqa: E402
import cdp  # noqa: E402

SKIP = 77
AXE = "axe-core@4.14.1"
MOMENTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "moments.tsv")


def recording(points):
    return b"".join(b"%d\r\n%d\r\n" % p for p in points)


def idle_run(n):
    """A dot, n ticks that draw nothing (dots off the canvas), then three
    dots: the dot after the run is at tick n + 2."""
    return recording([(10, 10), (20, 10)] + [(5000, 5000)] * n + [(30, 10), (40, 10), (50, 10)])


ROW = recording([(10 + 10 * k, 10) for k in range(10)])
DRAG = recording([(20 + (k * 7) % 280, 30 + (k * 5) % 150) for k in range(300)])
EDGES = recording([(-5 + 25 * k, 130 - 16 * k) for k in range(12)])
BAD = DRAG.replace(b"\r\n44\r\n", b"\r\n4x4\r\n", 1)
FAR = recording([(10, 10), (40, 40), (2147483640, 60), (80, 20), (120, 90), (50, 50)])
# A pass draws from the second position on, one a tick.
IDLE = recording([(10, 10), (20, 10), (5000, 5000), (40, 10), (50, 10)])  # tick 2 draws nothing
RIGHT_EDGE = recording([(10, 10), (20, 10), (30, 10), (40, 10), (30, 20), (20, 20), (54, 15), (40, 20)])

# A wave of 70,002 positions, one pass in which nearly every tick changes
# the picture (about 290x100): the renderer writes pictures to start from
# at ticks 32768 and 65536 of 70,000; the page keeps those it passes every
# 2048 ticks (64e6 / (4 * 290 * 100) is some 550 pictures at most, fewer
# than 70,000 / 2048 asks), and goes back to one when a moment is before
# the picture shown or more than 2048 ticks after it.
WAVE = recording([(10 + (k * 3) % 280, 60 + int(40 * math.sin(k / 40))) for k in range(70002)])
LATE = ["--ticks", "70000", "--size", "4"]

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
    ("many tiles, pixel ratio 1.5", DRAG, ["--size", "3", "--canvas", "699x300", "--ticks", "900"], ["899"], 1.5),
    ("speedup 2", ROW, ["--speedup", "2"], ["6"], 1),
    ("an idle tick between dots", IDLE, ["--canvas", "80x30"], ["3"], 1),
    # An op holds a run of up to 31 idle ticks; longer ones say their length after it.
    ("31 idle ticks between dots", idle_run(31), ["--canvas", "80x30"], ["32", "33", "35"], 1),
    ("32 idle ticks between dots", idle_run(32), ["--canvas", "80x30"], ["33", "34", "36"], 1),
    ("33 idle ticks between dots", idle_run(33), ["--canvas", "80x30"], ["34", "35", "37"], 1),
    ("a dot one pixel past the right edge", RIGHT_EDGE, ["--canvas", "60x30"], ["6", "6,3"], 1),
    ("the renderer's pictures to start from", WAVE, LATE,
     ["32767", "32768", "32769", "65535", "65536", "65537", "40000,32767", "40000,32768", "40000,32769"], 1),
    ("the page's pictures to start from", WAVE, LATE,
     ["6200,2047", "6200,2048", "6200,2049", "6200,4097", "4096,6144", "4096,6145", "100,2148", "100,2149"], 1),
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


def page_of(program, d, name, text, options):
    rec = write(os.path.join(d, name + ".txt"), text)
    page = os.path.join(d, name + ".html")
    render(program, [rec, "-o", page] + options)
    return rec, page


def render_still(program, rec, d, options, at=None):
    still = os.path.join(d, "still.png")
    render(program, [rec, "-o", still] + options + (["--at", at] if at else []))
    with open(still, "rb") as f:
        return f.read()


def state(browser):
    """The tick painted and whether it plays."""
    return browser.evaluate("(d => [Number(d.tick), d.playing])(document.documentElement.dataset)")


def seconds_text(ticks):
    """A moment of a page at speed 1 from tick 0 as its address writes it:
    the shortest seconds."""
    text = f"{ticks / 100:.2f}".rstrip("0").rstrip(".")
    return text + "s"


def picture_on_magenta(browser, css):
    """A screenshot of the picture's corner with the page made magenta, a
    colour no replay paints, behind it: whatever of the canvas is not
    opaque shows."""
    browser.evaluate("document.body.style.background = '#f0f'")
    return Image.open(io.BytesIO(browser.screenshot(*css))).convert("RGB")


def same_picture(got, want):
    return got.size == want.size and not ImageChops.difference(got, want).getbbox()


class Site:
    """A folder served on loopback under two origins (two ports)."""

    def __init__(self, folder):
        handler = functools.partial(Quiet, directory=folder)
        self.servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) for _ in range(2)]
        for server in self.servers:
            threading.Thread(target=server.serve_forever, daemon=True).start()
        self.origins = [f"http://127.0.0.1:{s.server_address[1]}" for s in self.servers]

    def close(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def pixels(who, browser, program, d):
    for name, text, options, moments, ratio in CASES:
        rec, page = page_of(program, d, "rec", text, options)
        url = "file://" + page
        for moments_ in moments:
            opening, *seeks = moments_.split(",")
            t = seeks[-1] if seeks else opening
            want = Image.open(io.BytesIO(render_still(program, rec, d, options, t))).convert("RGB")
            css = (want.width / ratio, want.height / ratio)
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
            check(not browser.complaints(), f"{who}: {name}: the page's log says {browser.complaints()}")
        print(f"ok: {who}: {name}", flush=True)


def moment_rows():
    with open(MOMENTS, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("#"):
                text, ticks = line.rstrip("\n").split("\t")
                yield text, None if ticks == "none" else int(ticks)


def moments(who, browser, program, d):
    """The table risuem-render's test reads too, on a page of 400,000 ticks
    from tick 0 at speed 1, by the address and by seek()."""
    _, page = page_of(program, d, "moments", DRAG, ["--ticks", "400000"])
    url = "file://" + page
    rows = list(moment_rows())
    browser.open(url + "#t=7t&paused", 800, 400)
    for text, ticks in rows:
        browser.evaluate("location.hash = '#t=7t&paused'")
        check(browser.wait_for("risuemPlayer.tick === 7 && document.getElementById('status').textContent === ''", 5),
              f"{who}: back at 7")
        browser.evaluate(f"location.hash = {json.dumps('#t=' + urllib.parse.quote(text, safe='') + '&paused')}")
        if ticks is None:
            said = f"ignored t={text}"
            ok = browser.wait_for(f"document.getElementById('status').textContent === {json.dumps(said)}", 5)
            check(ok and browser.evaluate("risuemPlayer.tick") == 7,
                  f"{who}: #t={text!r}: {browser.evaluate('[risuemPlayer.tick, document.getElementById(`status`).textContent]')}"
                  f", not 7 and {said!r}")
        else:
            check(browser.wait_for(f"risuemPlayer.tick === {ticks}", 5),
                  f"{who}: #t={text!r} opens at {browser.evaluate('risuemPlayer.tick')}, not {ticks}")
    # The address as a link opens it, with what it ignores said once.
    browser.open(url + "#t=2.5S&paused&t=1:75", 800, 400)
    said = browser.evaluate("document.getElementById('status').textContent")
    check(said == "ignored t=2.5S, t=1:75" and browser.evaluate("risuemPlayer.tick") == 0, f"{who}: a link says {said!r}")
    got = browser.evaluate("(rows => rows.map(([text]) => { risuemPlayer.seek('7t'); "
                           "return risuemPlayer.seek(text) ? risuemPlayer.tick : null; }))(%s)" % json.dumps(rows))
    for (text, ticks), tick in zip(rows, got):
        check(tick == ticks, f"{who}: seek({text!r}) lands on {tick}, not {ticks}")
    print(f"ok: {who}: moments", flush=True)


def clock(who, browser, program, d):
    """Ticks 1000 to 5000 of 8000 at twice the pace: the page lasts 20 s,
    and a tick is 5 ms of it; at three times, a tick is 3.33 ms."""
    _, page = page_of(program, d, "clock", DRAG, ["--ticks", "8000", "--from", "1000", "--to", "5000", "--speedup", "2"])
    url = "file://" + page
    time_of = "document.getElementById('time').textContent"
    for fragment, tick, current, shown in (
            ("#t=2.5s&paused", 1500, 2.5, "2.50 / 20.00 s"), ("#t=0:10&paused", 3000, 10, "10.00 / 20.00 s"),
            ("#t=25%&paused", 2000, 5, "5.00 / 20.00 s"), ("#t=75%&paused", 4000, 15, "15.00 / 20.00 s"),
            ("#t=100%&paused", 5000, 20, "20.00 / 20.00 s"), ("#t=1234t&paused", 1234, 1.17, "1.17 / 20.00 s"),
            ("#t=1234&paused", 1234, 1.17, "1.17 / 20.00 s"), ("#t=10&paused", 1000, 0, "0.00 / 20.00 s"),
            ("#t=99s&paused", 5000, 20, "20.00 / 20.00 s")):
        browser.open(url + fragment, 900, 400)
        got = browser.evaluate(f"[risuemPlayer.tick, risuemPlayer.currentTime, {time_of}, risuemPlayer.duration]")
        check(got == [tick, current, shown, 20], f"{who}: {fragment} opens with {got}, not {[tick, current, shown, 20]}")
    # Keys count what the bar shows: 5 is half of it.
    browser.open(url + "#t=0s&paused", 900, 400)
    browser.press("5")
    check(browser.wait_for("risuemPlayer.tick === 3000 && risuemPlayer.currentTime === 10", 5), f"{who}: 5 on the trimmed page")

    _, fast = page_of(program, d, "clock3", DRAG, ["--ticks", "8000", "--from", "1000", "--to", "5000", "--speedup", "3"])
    for address in (url, "file://" + fast):
        browser.open(address + "#t=0s&paused", 900, 400)
        browser.evaluate("window.heard = []; for (const t of ['seeked', 'pause']) document.getElementById('player')"
                         ".addEventListener(t, e => heard.push([e.detail.currentTime, e.detail.tick]))")
        for tick in (1000, 1001, 1002, 1333, 2999, 4999, 5000):
            before = browser.evaluate(f"risuemPlayer.seek('{tick}t'), [risuemPlayer.tick, risuemPlayer.currentTime]")
            trips = browser.evaluate("(() => { const t = risuemPlayer.currentTime, out = [];"
                                     "risuemPlayer.seek(t + 's'); out.push([risuemPlayer.tick, risuemPlayer.currentTime]);"
                                     "risuemPlayer.seek(t); out.push([risuemPlayer.tick, risuemPlayer.currentTime]);"
                                     "return out; })()")
            check(before[0] == tick and trips == [before, before], f"{who}: {address} at {tick}: {before}, then {trips}")
            heard = browser.evaluate("heard.splice(0)")
            check(heard and all(h == [before[1], tick] for h in heard), f"{who}: at {tick} the events said {heard}")
            # A link copied there reopens there.
            link = browser.evaluate("window.dispatchEvent(new Event('blur')), location.href")
            browser.open(link, 900, 400)
            check(browser.evaluate("[risuemPlayer.tick, risuemPlayer.currentTime]") == before,
                  f"{who}: {link} reopens at {browser.evaluate('[risuemPlayer.tick, risuemPlayer.currentTime]')}, not {before}")
            browser.evaluate("window.heard = []; for (const t of ['seeked', 'pause']) document.getElementById('player')"
                             ".addEventListener(t, e => heard.push([e.detail.currentTime, e.detail.tick]))")
        # Paused while playing, it names the moment shown, which a link reopens.
        browser.evaluate("risuemPlayer.seek('2000t'); risuemPlayer.play()")
        browser.wait_for("risuemPlayer.tick > 2100", 10)
        paused = browser.evaluate("risuemPlayer.pause(), [risuemPlayer.tick, risuemPlayer.currentTime]")
        trip = browser.evaluate("risuemPlayer.seek(risuemPlayer.currentTime + 's'), [risuemPlayer.tick, risuemPlayer.currentTime]")
        check(trip == paused and browser.evaluate("heard.at(-1)") == paused[::-1], f"{who}: paused at {paused}, then {trip}")
        link = browser.evaluate("window.dispatchEvent(new Event('blur')), location.href")
        browser.open(link, 900, 400)
        check(browser.evaluate("[risuemPlayer.tick, risuemPlayer.currentTime]") == paused, f"{who}: {link} after playing")
    check(not browser.complaints(), f"{who}: clock: the page's log says {browser.complaints()}")
    print(f"ok: {who}: one clock", flush=True)


# DRAG with --ticks 8000 (one pass of 299 ticks, then passes of 298, so
# tick 8000 ends none and the end picture is the one after it) unless
# other options are given: the address, and the tick, speed, Loop box,
# state (None: moving on) and status line it opens with.
LONG = ["--ticks", "8000"]
LINKS = [
    (LONG, "#t=120&paused", 120, "1", True, "0", ""),
    (LONG, "#paused&t=1.2s", 120, "1", True, "0", ""),
    (LONG, "#t=1:01&paused", 6100, "1", True, "0", ""),
    (LONG, "#t=0:01:02.5&paused", 6250, "1", True, "0", ""),
    (LONG, "#t=50%25&paused", 4000, "1", True, "0", ""),
    (LONG, "#t=50%&paused", 4000, "1", True, "0", ""),
    (LONG, "#t=100%&paused", 8000, "1", True, "0", ""),
    (LONG, "#t=99999999999999&paused", 8000, "1", True, "0", ""),
    (LONG, "#speed=2&paused&t=10", 10, "2", True, "0", ""),
    (LONG, "#t=10&speed=3&paused&bare", 10, "3", True, "0", ""),
    (LONG, "#t=10&speed=99&paused", 10, "16", True, "0", ""),
    (LONG, "#loop=0&paused", 0, "1", False, "0", ""),
    (LONG, "#t=nonsense&paused", 0, "1", True, "0", "ignored t=nonsense"),
    (LONG, "#t=1e9&paused", 0, "1", True, "0", "ignored t=1e9"),
    (LONG, "#t=2.5S&speed=2&paused", 0, "2", True, "0", "ignored t=2.5S"),
    (LONG, "#t=1:75&paused&speed=fast&what=1", 0, "1", True, "0", "ignored t=1:75, speed=fast, what=1"),
    (LONG, "#t=300&paused=0", None, "1", True, "1", ""),
    (LONG, "#t=300&paused=1", 300, "1", True, "0", ""),
    (LONG, "#t=300&paused=maybe", None, "1", True, "1", "ignored paused=maybe"),
    (LONG, "#t=300&speed=0.5", None, "0.5", True, "1", ""),
    (LONG, "#origin=somewhere&paused", 0, "1", True, "0", "ignored origin=somewhere"),
    (LONG, "", None, "1", True, "1", ""),
    # Two passes of 299 ticks, the second ending in a clear: 100% is the
    # finished drawing before it.
    (["--clear", "--passes", "2"], "#t=100%&paused", 596, "1", True, "0", ""),
    (["--clear", "--passes", "2"], "#t=99%&paused", 591, "1", True, "0", ""),
    (["--loop", "3"], "#paused", 0, "1", True, "0", ""),
    (["--loop", "3"], "#loop=0&paused", 0, "1", False, "0", ""),
    (["--loop", "3"], "#loop=1&paused", 0, "1", True, "0", ""),
    (LONG, "#loop=5&paused", 0, "1", True, "0", ""),
]


def links(who, browser, program, d):
    pages = {}
    for options, fragment, tick, speed, loop, playing, status in LINKS:
        if " ".join(options) not in pages:
            pages[" ".join(options)] = page_of(program, d, f"long{len(pages)}", DRAG, options)[1]
        browser.open("file://" + pages[" ".join(options)] + fragment, 900, 400)
        got = browser.evaluate("(d => [Number(d.tick), document.getElementById('speed').value, "
                               "document.getElementById('loop').checked, d.playing, "
                               "document.getElementById('status').textContent])(document.documentElement.dataset)")
        if tick is None:
            check(browser.wait_for(f"document.documentElement.dataset.tick > {got[0]}", 5), f"{who}: {fragment}: not moving on")
            got[0] = None
        check(got == [tick, speed, loop, playing, status],
              f"{who}: {fragment!r} opens with {got}, not {[tick, speed, loop, playing, status]}")
    # The Loop box and the player say the loop.
    browser.open("file://" + pages["--loop 3"] + "#paused", 900, 400)
    said = browser.evaluate("[document.getElementById('loop-label').textContent, risuemPlayer.loop]")
    check(said == ["Loop (3×)", 3], f"{who}: a --loop 3 page says {said}")
    browser.open("file://" + pages[" ".join(LONG)] + "#loop=5&paused", 900, 400)
    check(browser.evaluate("risuemPlayer.loop") == 5, f"{who}: loop=5")

    # The address after a seek and a change of speed, and while playing.
    url = "file://" + pages[" ".join(LONG)]
    browser.open(url + "#t=120&paused", 900, 400)
    browser.press(".")
    check(browser.wait_for("location.hash === '#t=1.21s&paused'", 5), f"{who}: after a tick on: {browser.evaluate('location.hash')}")
    browser.evaluate("(s => { s.value = '4'; s.dispatchEvent(new Event('change')); })(document.getElementById('speed'))")
    check(browser.wait_for("location.hash === '#t=1.21s&speed=4&paused'", 5), f"{who}: after 4×: {browser.evaluate('location.hash')}")
    browser.evaluate("(s => { s.checked = false; s.dispatchEvent(new Event('change')); })(document.getElementById('loop'))")
    check(browser.wait_for("location.hash === '#t=1.21s&speed=4&loop=0&paused'", 5),
          f"{who}: no loop: {browser.evaluate('location.hash')}")
    browser.evaluate("risuemPlayer.seek('16'); risuemPlayer.speed = 16; risuemPlayer.play()")
    # While playing at 16x (1.6 ticks a millisecond) it is at most a
    # second behind, and names the moment shown at once when the page
    # loses the focus.
    behind = []
    for _ in range(6):
        time.sleep(0.25)
        hash_, tick = browser.evaluate("[location.hash, risuemPlayer.tick]")
        behind.append(tick - round(float(hash_.split("&")[0][3:-1]) * 100))
    check(max(behind) <= 1600 + 300 and min(behind) >= 0, f"{who}: while playing at 16×, the address is behind by {behind}")
    hash_, tick = browser.evaluate("window.dispatchEvent(new Event('blur')); [location.hash, risuemPlayer.tick]")
    check(hash_ == f"#t={seconds_text(tick)}&speed=16&loop=0", f"{who}: after a blur at {tick}: {hash_}")
    # Reopened from that address, it is where it was and plays on.
    browser.open(url + "#t=4000&speed=16&loop=0&paused", 900, 400)
    browser.evaluate("location.hash = '#t=300&speed=2'")
    check(browser.wait_for("document.documentElement.dataset.playing === '1'", 5) and
          browser.evaluate("document.getElementById('speed').value") == "2", f"{who}: a new address is followed")
    check(not browser.complaints(), f"{who}: links: the page's log says {browser.complaints()}")
    print(f"ok: {who}: links and the address", flush=True)


# ROW with --clear --passes 3: passes end at ticks 9, 17 and 25, so the
# page shows ticks 0 to 24 (25 ticks long), a frame (20 ms) is 2 ticks and
# a tenth 3 (2.5 rounded up); pass starts at 0, 9 and 17.
# From tick, key, Shift, the tick it lands on.
KEYS = [
    (10, "ArrowRight", False, 12), (10, "ArrowLeft", False, 8), (1, "ArrowLeft", False, 0),
    (23, "ArrowRight", False, 24), (10, "ArrowRight", True, 13), (10, "ArrowLeft", True, 7),
    (10, ".", False, 11), (10, ",", False, 9), (10, "5", False, 13), (10, "9", False, 23), (10, "0", False, 0),
    (10, "Home", False, 0), (10, "End", False, 24), (10, "]", False, 17), (17, "]", False, 24), (10, "[", False, 9),
    (9, "[", False, 0), (0, "[", False, 0),
]


def keys(who, browser, program, d):
    rec, page = page_of(program, d, "keys", ROW, ["--clear", "--passes", "3"])
    url = "file://" + page
    for start, key, shift, want in KEYS:
        browser.open(f"{url}#t={start}&paused", 800, 400)
        browser.press(key, shift)
        check(browser.wait_for(f"document.documentElement.dataset.tick == {want}", 5),
              f"{who}: {'Shift+' if shift else ''}{key} from {start}: at {state(browser)}, not {want}")
    print(f"ok: {who}: keys", flush=True)

    # Space and k play and pause; the address follows the state.
    browser.open(f"{url}#t=10&paused", 800, 400)
    for key in (" ", "k"):
        browser.press(key)
        check(browser.wait_for("document.documentElement.dataset.playing === '1'", 5), f"{who}: {key!r} plays")
        browser.press(key)
        check(browser.wait_for("document.documentElement.dataset.playing === '0'", 5), f"{who}: {key!r} pauses")
        tick = state(browser)[0]
        check(browser.wait_for(f"location.hash === '#t={seconds_text(tick)}&paused'", 5),
              f"{who}: paused at {tick}: {browser.evaluate('location.hash')}")
    # End shows the finished picture and says the whole length.
    browser.press("End")
    want = Image.open(io.BytesIO(render_still(program, rec, d, ["--clear", "--passes", "3"]))).convert("RGB")
    box = browser.evaluate("(r => [r.left, r.top])(document.getElementById('picture').getBoundingClientRect())")
    shown = Image.open(io.BytesIO(browser.screenshot(800, 400))).convert("RGB")
    got = shown.crop((round(box[0]), round(box[1]), round(box[0]) + want.width, round(box[1]) + want.height))
    check(same_picture(got, want), f"{who}: End shows the finished picture")
    check(browser.evaluate("document.getElementById('time').textContent") == "0.25 / 0.25 s",
          f"{who}: End reads {browser.evaluate('document.getElementById(`time`).textContent')}")

    # A focused control keeps its own keys: Space on a button presses it,
    # an arrow on the speed list chooses the next speed, an arrow on the
    # scrub bar moves it a tick; Shift with an arrow there is the page's.
    # (Firefox's keys from WebDriver press no button: there, Space on one
    # only does nothing of the page's own.)
    pressed = 12 if who == "chromium" else 10
    browser.open(f"{url}#t=10&paused", 800, 400)
    browser.evaluate("document.getElementById('forward').focus()")
    browser.press(" ")
    check(browser.wait_for(f"document.documentElement.dataset.tick == {pressed}", 5) and state(browser)[1] == "0",
          f"{who}: Space on the frame button: {state(browser)}")
    browser.evaluate("document.getElementById('speed').focus()")
    browser.press("ArrowDown")
    check(browser.wait_for("document.getElementById('speed').value === '2'", 5) and state(browser)[0] == pressed,
          f"{who}: ↓ on the speed list: {browser.evaluate('document.getElementById(`speed`).value')}, {state(browser)}")
    browser.evaluate("document.getElementById('scrub').focus()")
    browser.press("ArrowRight")
    check(browser.wait_for(f"document.documentElement.dataset.tick == {pressed + 1}", 5),
          f"{who}: → on the scrub bar: {state(browser)}")
    browser.press("ArrowRight", True)
    check(browser.wait_for(f"document.documentElement.dataset.tick == {pressed + 4}", 5),
          f"{who}: Shift+→ on the scrub bar: {state(browser)}")
    # The focus ring shows (Firefox's keys from WebDriver do not count as
    # the keyboard's for it).
    browser.evaluate("document.activeElement.blur()")
    browser.press("Tab")
    ring = browser.evaluate("(s => [document.activeElement.id, s.outlineStyle, s.outlineWidth])"
                            "(getComputedStyle(document.activeElement))")
    check(who != "chromium" or (ring[1] == "solid" and ring[2] == "3px"), f"{who}: the focus ring of {ring[0]}: {ring}")
    # Every pass start is marked where the thumb's centre is at it.
    marks = browser.evaluate("(r => [...document.querySelectorAll('#marks i')].map(i => [Number(i.dataset.tick), "
                             "Math.round(i.getBoundingClientRect().left + 1 - r.left)]))"
                             "(document.getElementById('scrub').getBoundingClientRect())")
    width = browser.evaluate("document.getElementById('scrub').getBoundingClientRect().width")
    check([m[0] for m in marks] == [0, 9, 17] and all(abs(x - (8 + (width - 16) * t / 24)) <= 1 for t, x in marks),
          f"{who}: the scrub bar's marks: {marks} on {width}")

    # ? opens the list of keys, Escape and ? close it; no key acts under it.
    browser.open(f"{url}#t=10&paused", 800, 400)
    browser.press("?")
    check(browser.wait_for("document.getElementById('help').open", 5), f"{who}: ? opens the help")
    check(browser.evaluate("document.getElementById('help-keys').rows.length") == 10, f"{who}: the help lists every key")
    browser.press("End")
    check(state(browser)[0] == 10, f"{who}: a key acted under the help")
    browser.press("Escape")
    check(browser.wait_for("!document.getElementById('help').open", 5), f"{who}: Escape closes the help")
    browser.press("?")
    browser.press("?")
    check(browser.wait_for("!document.getElementById('help').open", 5), f"{who}: ? closes the help")

    # keys=0: no key of the page's own acts; the buttons keep theirs.
    browser.open(f"{url}#t=10&paused&keys=0", 800, 400)
    for key in ("End", "k", " ", "?", "5"):
        browser.press(key)
    browser.evaluate("document.getElementById('forward').focus()")
    browser.press(" ")
    check(browser.wait_for(f"document.documentElement.dataset.tick == {pressed}", 5) and state(browser)[1] == "0"
          and not browser.evaluate("document.getElementById('help').open"), f"{who}: keys=0: {state(browser)}")
    check(browser.wait_for(f"location.hash === '#t={seconds_text(pressed)}&paused&keys=0'", 5),
          f"{who}: keys=0 kept: {browser.evaluate('location.hash')}")
    check(not browser.complaints(), f"{who}: keys: the page's log says {browser.complaints()}")
    print(f"ok: {who}: play, focus, help and keys=0", flush=True)


def bare(who, browser, program, d):
    """A bare page: a click or a tap on the picture pauses and plays, its
    control shows on hover and on focus, and Space and k work."""
    _, page = page_of(program, d, "bare", DRAG, ["--ticks", "80000"])
    browser.open("file://" + page + "#bare", 400, 300)
    playing = "document.documentElement.dataset.playing === '%s'"
    shown = "getComputedStyle(document.getElementById('toggle')).opacity === '%s'"
    check(browser.wait_for(playing % 1, 5), f"{who}: a bare page plays")
    browser.pointer(390, 290)  # off the picture (300x182)
    check(browser.wait_for(shown % 0, 5), f"{who}: the control shows with no pointer over the picture")
    browser.pointer(150, 90, "click")
    check(browser.wait_for(playing % 0, 5), f"{who}: a click on the picture pauses")
    check(browser.wait_for(shown % 1, 5), f"{who}: the control shows on hover")
    browser.pointer(150, 90, "click")
    check(browser.wait_for(playing % 1, 5), f"{who}: a second click plays")
    browser.pointer(150, 90, "click", "touch")
    check(browser.wait_for(playing % 0, 5), f"{who}: a tap pauses")
    browser.pointer(390, 290)
    browser.press(" ")
    check(browser.wait_for(playing % 1, 5), f"{who}: Space plays, once the page has the focus")
    browser.press("k")
    check(browser.wait_for(playing % 0, 5), f"{who}: k pauses")
    browser.open("file://" + page + "#bare", 400, 300)
    browser.press("Tab")
    # (Headless Firefox's window never has the system's focus, which :focus needs.)
    check(browser.wait_for("document.activeElement.id === 'toggle'", 5) and (who != "chromium" or browser.wait_for(shown % 1, 5)),
          f"{who}: the control takes the focus and shows: {browser.evaluate('document.activeElement.id')}")
    name = browser.evaluate("document.getElementById('toggle').getAttribute('aria-label')")
    browser.press(" " if who == "chromium" else "k")  # Firefox's keys from WebDriver press no button
    check(browser.wait_for(playing % 0, 5) and name == "Pause" and
          browser.evaluate("document.getElementById('toggle').getAttribute('aria-label')") == "Play",
          f"{who}: Space on the control pauses (named {name})")
    browser.pointer(10, 10, "click", "touch")
    check(browser.wait_for(playing % 1, 5), f"{who}: a tap plays")
    check(not browser.complaints(), f"{who}: bare: the page's log says {browser.complaints()}")
    print(f"ok: {who}: bare", flush=True)


def fullscreen(browser, program, d):
    """f puts the whole player in full screen (97x20 on 800x400 enlarged 8
    times); while it plays, the controls fade and come back on a move."""
    _, page = page_of(program, d, "full", ROW, ["--clear", "--passes", "3", "--ticks", "80000"])
    browser.open("file://" + page + "#t=10&paused", 800, 400)
    controls = "getComputedStyle(document.getElementById('controls')).opacity"
    browser.press("f")
    check(browser.wait_for("document.fullscreenElement === document.getElementById('player') && "
                           "document.getElementById('picture').style.width === '776px'", 5),
          "f: " + str(browser.evaluate("[document.fullscreenElement?.id, document.getElementById('picture').style.width]")))
    visible = browser.evaluate("(r => [r.top, r.bottom])(document.getElementById('controls').getBoundingClientRect())")
    check(browser.evaluate(controls) == "1" and visible[0] >= 0 and visible[1] <= 400, f"full screen, paused: the controls {visible}")
    browser.press("k")
    check(browser.wait_for(f"{controls} === '0'", 10), "full screen, playing: the controls do not fade")
    browser.pointer(400, 200)
    check(browser.wait_for(f"{controls} === '1'", 5), "a move does not bring the controls back")
    check(browser.wait_for(f"{controls} === '0'", 10), "the controls do not fade again")
    browser.press("ArrowRight", True)
    check(browser.wait_for(f"{controls} === '1'", 5), "a key does not bring the controls back")
    box = browser.evaluate("(r => [r.left + r.width / 2, r.top + r.height / 2])(document.getElementById('fullscreen').getBoundingClientRect())")
    browser.pointer(box[0], box[1], "click")
    check(browser.wait_for("!document.fullscreenElement && document.getElementById('picture').style.width === '97px'", 5),
          "the full screen button: " + str(browser.evaluate("[!!document.fullscreenElement, document.getElementById('picture').style.width]")))
    print("ok: full screen", flush=True)


FACTS = ["currentTime", "duration", "paused", "speed", "loop", "tick"]


def api(who, browser, program, d, site):
    """Every member of risuemPlayer and its DOM events, in the page."""
    _, page = page_of(program, d, "api", DRAG, [])
    browser.open("file://" + page + "#t=0&loop=0&paused", 900, 400)
    browser.evaluate("window.heard = []; for (const t of ['play', 'pause', 'seeked', 'ended', 'timeupdate', 'ratechange', "
                     "'loopchange']) document.getElementById('player').addEventListener(t, e => heard.push([t, e.detail]))")
    facts = "[risuemPlayer.currentTime, risuemPlayer.duration, risuemPlayer.paused, risuemPlayer.speed, risuemPlayer.loop, risuemPlayer.tick]"
    check(browser.evaluate(facts) == [0, 2.99, True, 1, 1, 0], f"{who}: at the start {browser.evaluate(facts)}")
    said = browser.evaluate("[risuemPlayer.seek(1.5), risuemPlayer.seek('bad'), risuemPlayer.seek(-1), risuemPlayer.seek('2.5s'), "
                            "risuemPlayer.seek('50%'), risuemPlayer.seek('12t'), risuemPlayer.tick]")
    check(said == [True, False, False, True, True, True, 12], f"{who}: seek() says {said}")
    browser.evaluate("risuemPlayer.speed = 4; risuemPlayer.speed = 'fast'; risuemPlayer.speed = 99; risuemPlayer.loop = 3; "
                     "risuemPlayer.loop = -1; risuemPlayer.loop = 1.5; risuemPlayer.seek(2.9)")
    check(browser.evaluate("[risuemPlayer.speed, risuemPlayer.loop]") == [16, 3], f"{who}: speed and loop set")
    browser.evaluate("risuemPlayer.speed = 1; risuemPlayer.loop = 1; risuemPlayer.paused = false")
    check(browser.wait_for("heard.some(h => h[0] === 'ended')", 10), f"{who}: no end heard: {browser.evaluate('heard')}")
    heard = [h for h in browser.evaluate("heard") if h[0] != "timeupdate"]
    kinds = [h[0] for h in heard]
    check(kinds == ["seeked"] * 4 + ["ratechange", "ratechange", "loopchange", "seeked", "ratechange", "loopchange",
                                     "play", "pause", "ended"], f"{who}: events heard: {kinds}")
    check(all(sorted(h[1]) == sorted(FACTS) for h in heard), f"{who}: the events' details: {heard}")
    details = {k: h[1] for k, h in zip(kinds, heard)}
    check([details["ended"][k] for k in FACTS] == [2.99, 2.99, True, 1, 1, 298], f"{who}: at the end {details['ended']}")
    check(heard[4][1]["speed"] == 4 and heard[6][1]["loop"] == 3, f"{who}: ratechange and loopchange say {heard[4:7]}")
    browser.evaluate("risuemPlayer.paused = false")
    check(browser.wait_for("!risuemPlayer.paused", 5), f"{who}: paused = false plays")
    browser.evaluate("risuemPlayer.paused = true")
    check(browser.wait_for("risuemPlayer.paused", 5), f"{who}: paused = true pauses")
    frozen = browser.evaluate("Object.isFrozen(risuemPlayer)")
    check(frozen, f"{who}: risuemPlayer can be changed")

    # A parent page drives a #bare frame by message and hears it back:
    # ready first, then every event, each with every fact.
    write(os.path.join(d, "parent.html"), b"""<!DOCTYPE html><title>parent</title>
<iframe id="f" src="api.html#bare&t=0" width="320" height="200"></iframe>
<script>window.heard = []; addEventListener('message', e => {
  if (e.source === document.getElementById('f').contentWindow) heard.push(e.data); });
window.send = m => document.getElementById('f').contentWindow.postMessage(m, '*');</script>""")
    browser.open_plain(site.origins[0] + "/parent.html", 900, 400)
    check(browser.wait_for("heard.some(m => m.risuem === 'play')", 10), f"{who}: the frame's play is heard")
    for message, wait in (("{risuem: 'pause'}", "m.risuem === 'pause'"),
                          ("{risuem: 'seek', t: '2s'}", "m.risuem === 'seeked' && m.currentTime === 2"),
                          ("{risuem: 'seek', t: 1}", "m.risuem === 'seeked' && m.tick === 100"),
                          ("{risuem: 'set', speed: 2, loop: 4}", "m.risuem === 'loopchange' && m.loop === 4"),
                          ("{risuem: 'get'}", "m.risuem === 'state' && m.speed === 2 && m.loop === 4 && m.paused"),
                          ("{risuem: 'set', paused: false}", "m.risuem === 'play'"),
                          ("{risuem: 'set', paused: true}", "m.risuem === 'pause' && heard.filter(m => m.risuem === 'pause').length === 2"),
                          ("{risuem: 'play'}", "m.risuem === 'timeupdate' && m.currentTime > 1")):
        browser.evaluate(f"send({message})")
        check(browser.wait_for(f"heard.some(m => {wait})", 10), f"{who}: {message} is not answered: {browser.evaluate('heard')}")
    heard = browser.evaluate("heard")
    kinds = [m["risuem"] for m in heard if m["risuem"] != "timeupdate"]
    check(kinds == ["ready", "play", "pause", "seeked", "seeked", "ratechange", "loopchange", "state", "play", "pause", "play"],
          f"{who}: messages heard: {kinds}")
    check(all(m["duration"] == 2.99 and 0 <= m["currentTime"] <= 2.99 and sorted(m) == sorted(FACTS + ["risuem"])
              for m in heard), f"{who}: messages: {heard}")
    updates = [m["currentTime"] for m in heard if m["risuem"] == "timeupdate"]
    check(updates == sorted(updates), f"{who}: time updates out of order: {updates}")

    # origin=: only that origin drives it and hears from it. The parent
    # is on the site's second origin; the frame on its first.
    here, there = site.origins[1], site.origins[0]
    for allowed, obeyed in ((here, True), ("http://127.0.0.1:1", False)):
        src = f"{there}/api.html#bare&paused&t=0&origin={urllib.parse.quote(allowed, safe='')}"
        parent = f"stranger{int(obeyed)}.html"  # a name each, which no cache has seen
        write(os.path.join(d, parent), ("""<!DOCTYPE html><title>parent</title>
<iframe id="f" src="%s" width="320" height="200"></iframe>
<script>window.heard = []; addEventListener('message', e => {
  if (e.source === document.getElementById('f').contentWindow) heard.push(e.data); });</script>""" % src).encode())
        browser.open_plain(f"{here}/{parent}", 900, 400)
        frame = None
        for _ in range(200):
            frames = browser.frames()
            if frames and browser.evaluate("document.documentElement.dataset.ready === '1'", frame=frames[0]):
                frame = frames[0]
                break
            time.sleep(0.05)
        if not check(frame is not None, f"{who}: origin={allowed}: the frame is not ready"):
            continue
        # The frame counts the messages it has handled.
        browser.evaluate("addEventListener('message', () => setTimeout(() => { const d = document.documentElement.dataset; "
                         "d.handled = Number(d.handled || 0) + 1; }))", frame=frame)
        browser.evaluate("document.getElementById('f').contentWindow.postMessage({risuem: 'play'}, '*')")
        check(browser.wait_for("document.documentElement.dataset.handled === '1'", 5, frame=frame), f"{who}: no message")
        playing = browser.evaluate("document.documentElement.dataset.playing", frame=frame)
        check(playing == ("1" if obeyed else "0"), f"{who}: origin={allowed}: a message from {here} plays it: {playing}")
        # What the frame tells before this comes before it.
        browser.evaluate("document.getElementById('toggle').click(); parent.postMessage('after', '*')", frame=frame)
        check(browser.wait_for("heard.includes('after')", 5), f"{who}: nothing heard")
        told = [m for m in browser.evaluate("heard") if m != "after"]
        check(bool(told) == obeyed, f"{who}: origin={allowed}: {here} heard {told}")
    print(f"ok: {who}: the API and its messages", flush=True)


def transparent(who, browser, program, d, site):
    """A bare page on a transparent background, in a frame on a dark
    page: the picture's white is the page around."""
    options = ["--background", "transparent", "--clear", "--passes", "2"]
    rec, page = page_of(program, d, "clear", DRAG, options)
    for moment in ("150", "350"):
        write(os.path.join(d, f"dark{moment}.html"), ("""<!DOCTYPE html><title>dark</title>
<style>:root { color-scheme: dark; background: #0d1117; } body { margin: 0; } iframe { border: 0; display: block; }</style>
<iframe id="f" src="clear.html#bare&paused&t=%s" width="300" height="182"></iframe>""" % moment).encode())
        browser.open_plain(f"{site.origins[0]}/dark{moment}.html", 400, 300)
        check(browser.wait_for("document.getElementById('f').contentDocument?.documentElement.dataset.ready === '1'", 10),
              f"{who}: the frame is not ready")
        browser.pointer(390, 290)
        still = Image.open(io.BytesIO(render_still(program, rec, d, options, moment))).convert("RGBA")
        want = Image.alpha_composite(Image.new("RGBA", still.size, (0x0d, 0x11, 0x17, 255)), still).convert("RGB")
        got = Image.open(io.BytesIO(browser.screenshot(300, 182))).convert("RGB")
        check(same_picture(got, want), f"{who}: #t={moment} in a frame on #0d1117 differs within "
                                      f"{ImageChops.difference(got, want).getbbox() if got.size == want.size else got.size}")
    print(f"ok: {who}: a transparent bare page in a frame", flush=True)


def preview(who, browser, program, d):
    """The preview over the scrub bar shows the moment a click at the same
    place lands on, and it is the still of that moment."""
    rec, page = page_of(program, d, "preview", ROW, ["--clear", "--passes", "3"])
    browser.open("file://" + page + "#t=0&paused", 800, 400)
    r = browser.evaluate("(r => [r.left, r.top, r.width, r.height])(document.getElementById('scrub').getBoundingClientRect())")
    # At the thumb's centre for tick 12 of 0 to 24 (its thumb 16 px wide).
    x, y = r[0] + 8 + (r[2] - 16) * 12 / 24, r[1] + r[3] / 2
    browser.pointer(x, y)
    check(browser.wait_for("document.documentElement.dataset.preview == 12", 5),
          f"{who}: the preview shows {browser.evaluate('document.documentElement.dataset.preview')}, not 12")
    check(state(browser)[0] == 0, f"{who}: the preview moved the player")
    box = browser.evaluate("(r => [r.left, r.top])(document.getElementById('preview-picture').getBoundingClientRect())")
    want = Image.open(io.BytesIO(render_still(program, rec, d, ["--clear", "--passes", "3"], "12"))).convert("RGB")
    shown = Image.open(io.BytesIO(browser.screenshot(800, 400))).convert("RGB")
    got = shown.crop((round(box[0]), round(box[1]), round(box[0]) + want.width, round(box[1]) + want.height))
    check(same_picture(got, want), f"{who}: the preview is the still of its moment")
    browser.pointer(x, y + 200)
    check(browser.wait_for("document.getElementById('preview').hidden", 5), f"{who}: the preview goes with the pointer")
    # On a long bar, where a pixel is many ticks, and near pass starts.
    _, long_page = page_of(program, d, "preview-long", DRAG, ["--ticks", "8000"])
    browser.open("file://" + long_page + "#t=40%&paused", 1200, 400)
    r = browser.evaluate("(r => [r.left, r.top, r.width, r.height])(document.getElementById('scrub').getBoundingClientRect())")
    # Each away from the thumb, which a click on does not move.
    for share in (0.004, 0.26, 0.037, 0.77, 0.5, 0.996):
        x, y = round(r[0] + 8 + (r[2] - 16) * share), r[1] + r[3] / 2
        browser.evaluate("delete document.documentElement.dataset.preview")
        browser.pointer(x, y)
        browser.wait_for("document.documentElement.dataset.preview !== undefined", 5)
        shown_tick = browser.evaluate("Number(document.documentElement.dataset.preview)")
        browser.pointer(x, y, "click")
        check(browser.wait_for(f"risuemPlayer.tick === {shown_tick}", 5),
              f"{who}: at x {x} the preview shows {shown_tick}, a click lands on {browser.evaluate('risuemPlayer.tick')}")
    print(f"ok: {who}: preview", flush=True)


def off_screen(who, browser, program, d):
    """Scrolled out of sight it draws nothing, its clock going on; back in
    sight, it draws again."""
    _, page = page_of(program, d, "away", DRAG, ["--ticks", "80000"])
    browser.open("file://" + page + "#t=0", 800, 400)
    browser.evaluate("document.body.style.paddingBottom = '3000px'; scrollTo(0, 2000)")
    check(browser.wait_for("document.documentElement.dataset.visible === '0'", 5), f"{who}: out of sight, it is not told")
    painted, tick = browser.evaluate("[Number(document.documentElement.dataset.tick), risuemPlayer.tick]")
    check(browser.wait_for(f"risuemPlayer.tick > {tick} + 100", 10), f"{who}: out of sight, the clock stops")
    check(browser.evaluate("Number(document.documentElement.dataset.tick)") == painted, f"{who}: out of sight, it draws")
    browser.evaluate("scrollTo(0, 0)")
    check(browser.wait_for(f"Number(document.documentElement.dataset.tick) > {tick} + 100", 5), f"{who}: back, it does not draw")
    print(f"ok: {who}: off screen", flush=True)


def picture_alphas(browser, width, height):
    """The picture's alpha, a digit a pixel (0 transparent, 9 opaque, 5
    between), put together from its tiles."""
    return browser.evaluate("""((w, h) => {
        const all = new OffscreenCanvas(w, h), c = all.getContext('2d');
        for (const t of document.querySelectorAll('#picture canvas')) c.drawImage(t, t.offsetLeft, t.offsetTop);
        const d = c.getImageData(0, 0, w, h).data;
        let s = '';
        for (let i = 3; i < d.length; i += 4) s += d[i] === 0 ? '0' : d[i] === 255 ? '9' : '5';
        return s; })(%d, %d)""" % (width, height))


def first_frame_opaque(who, browser, program, d):
    """The first frame painted, playing from the start, is opaque."""
    _, page = page_of(program, d, "opaque", DRAG, [])  # 300x182
    browser.open("file://" + page, 400, 300)
    alphas = picture_alphas(browser, 300, 182)
    check(alphas == "9" * (300 * 182), f"{who}: the first frame is not opaque: {sorted(set(alphas))}")
    print(f"ok: {who}: opaque from the first frame", flush=True)


def transparent_background(who, browser, program, d):
    """With --background transparent, the canvas is transparent exactly
    where the still's white is the surface never painted."""
    options = ["--background", "transparent", "--clear", "--passes", "2"]
    rec, page = page_of(program, d, "transparent", DRAG, options)
    for moment in ("150", "350"):
        browser.open("file://" + page + "#t=" + moment + "&paused&bare", 400, 300)
        alphas = picture_alphas(browser, 300, 182)
        still = Image.open(io.BytesIO(render_still(program, rec, d, ["--clear", "--passes", "2"], moment))).convert("RGB")
        expected = "".join("0" if p == (255, 255, 255) else "9" for p in still.getdata())
        check(alphas == expected, f"{who}: #t={moment}: the canvas's alpha is not 0 exactly where the still is white")
        check(browser.evaluate("getComputedStyle(document.body).backgroundColor") == "rgba(0, 0, 0, 0)",
              f"{who}: the bare page's own background is not transparent")
    print(f"ok: {who}: a transparent background", flush=True)


def reduced_motion(browser, program, d):
    rec, page = page_of(program, d, "still", DRAG, ["--size", "5"])
    browser.page("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-reduced-motion", "value": "reduce"}]})
    try:
        want = Image.open(io.BytesIO(render_still(program, rec, d, ["--size", "5"]))).convert("RGB")
        browser.open("file://" + page + "#bare", want.width, want.height)
        check(state(browser) == [298, "0"], f"with reduced motion it opens at {state(browser)}, not paused at the end")
        got = Image.open(io.BytesIO(browser.screenshot(want.width, want.height))).convert("RGB")
        check(same_picture(got, want), "with reduced motion it shows the finished picture")
        browser.open("file://" + page + "#t=40&paused=0", 600, 400)
        check(state(browser) == [40, "0"], f"with reduced motion #t=40&paused=0 opens at {state(browser)}")
        browser.press(" ")
        check(browser.wait_for("document.documentElement.dataset.playing === '1'", 5), "asked, it plays")
    finally:
        browser.page("Emulation.setEmulatedMedia", {"features": []})
    # Asked for while it plays, it stops.
    browser.open("file://" + page + "#t=0", 600, 400)
    check(browser.wait_for("document.documentElement.dataset.playing === '1'", 5), "it does not play")
    browser.page("Emulation.setEmulatedMedia", {"features": [{"name": "prefers-reduced-motion", "value": "reduce"}]})
    try:
        check(browser.wait_for("document.documentElement.dataset.playing === '0'", 5), "less motion asked for, it plays on")
    finally:
        browser.page("Emulation.setEmulatedMedia", {"features": []})
    print("ok: reduced motion", flush=True)


def hold_and_loops(browser, program, d):
    """--hold-end and --loop N as the animation has them: the 299 ticks at
    ten times the pace last 299 ms, then the finished picture stays 500 ms,
    twice, and the page ends there."""
    _, page = page_of(program, d, "held", DRAG, ["--speedup", "10", "--hold-end", "0.5", "--loop", "2"])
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
    rec = write(os.path.join(d, "long.txt"), recording(
        [(40 + (k * 3) % 1800, 500 + int(300 * math.sin(k / 40.0))) for k in range(3000)]))
    render(program, [rec, "-o", os.path.join(d, "long.html")])
    render(program, [rec, "-o", os.path.join(d, "long.gif")])
    page_size, gif_size = os.path.getsize(os.path.join(d, "long.html")), os.path.getsize(os.path.join(d, "long.gif"))
    check(page_size < gif_size, f"a 3,000-position page of {page_size} bytes against a GIF of {gif_size}")
    print(f"ok: names and size ({page_size} bytes against the GIF's {gif_size})", flush=True)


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
    for fragment, setup in (("#t=100&paused", ""), ("#t=100", ""), ("#t=100&paused", "help"), ("#t=100&paused", "ru"),
                            ("#t=100&paused&t=what", ""), ("#t=100&bare", ""), ("#t=100&bare", "focus")):
        if setup == "ru":
            browser.page("Emulation.setUserAgentOverride", {"userAgent": agent, "acceptLanguage": "ru-RU,ru"})
        browser.open("file://" + page + fragment, 1000, 500)
        if setup == "ru":
            browser.page("Emulation.setUserAgentOverride", {"userAgent": agent})
            said = browser.evaluate("[document.documentElement.lang, document.getElementById('play').textContent, "
                                    "document.getElementById('back').getAttribute('aria-label')]")
            check(said == ["ru", "Воспроизвести", "Кадр назад"], f"in Russian: {said}")
        if setup == "help":
            browser.press("?")
        if setup == "focus":
            browser.press("Tab")
        browser.evaluate(axe)
        result = browser.evaluate("axe.run(document).then(r => r.violations.map(v => "
                                  "v.id + ': ' + v.nodes.map(n => n.target.join(' ')).join(', ')))", promise=True)
        check(result == [], f"axe-core on {fragment} {setup}: {result}")
    print("ok: accessibility", flush=True)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    program, tools, chosen = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    if not cdp.chromium_path() or not bidi.firefox_path():
        print("SKIP: needs chromium and firefox-esr (Debian packages)")
        return SKIP
    run = lambda name: not chosen or name in chosen  # noqa: E731
    with tempfile.TemporaryDirectory() as d:
        site = Site(d)
        browsers = []
        try:
            browsers = [("chromium", cdp.Browser()), ("firefox", bidi.Browser())]
            for who, browser in browsers:
                for test in (pixels, moments, clock, links, keys, bare, preview, off_screen, first_frame_opaque,
                             transparent_background):
                    if run(test.__name__):
                        test(who, browser, program, d)
                for test in (api, transparent):
                    if run(test.__name__):
                        test(who, browser, program, d, site)
            chromium = browsers[0][1]
            for test in (fullscreen, reduced_motion, hold_and_loops, names_and_size):
                if run(test.__name__):
                    test(chromium, program, d)
            if run("accessibility"):
                accessibility(chromium, program, d, tools)
        finally:
            for _, browser in browsers:
                browser.close()
            site.close()
    if failures:
        print(f"{len(failures)} failed")
        return 1
    print("page: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
