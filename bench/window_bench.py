#!/usr/bin/env python3
"""Measures the window against plain Qt peers, side by side.

Each program runs in an X server of its own, all in the same window of
time, so that the machine's other load falls on every one alike. Prints
each run's CPU shares and the ratios, then the min and median of the
ratios over the runs.

  window_bench.py BUILD playback [--recording drag|big|grid] [--seconds S] [--runs N]
      the program playing a recording against the dot widget peer
  window_bench.py BUILD clear [--seconds S] [--runs N]
      Clear ticked over a 4-line recording against the idle timer
  window_bench.py BUILD flat [--minutes M]
      the program on a grid: each minute's CPU against the first
  window_bench.py BUILD startup [--runs N]
      time to the window's map and to its first painted frame against a
      plain window with ten controls, after an A/A run of that window
  window_bench.py BUILD recording [--runs N]
      5,000 pointer moves through XTest, at 1,000 a second and in one
      burst: how many the saved recording holds
"""
import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

RECORD, PLAY, CLEAR_BOX, SAVE, LOAD = (52, 13), (247, 13), (324, 13), (458, 13), (557, 13)


def cpu_seconds(pid):
    """CPU time of every thread of the process, from the scheduler's
    nanosecond counters."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass
    return total / 1e9


class Server:
    """A private Xvfb."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-br"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            c = os.read(read, 1)
            if not c:
                break
            number += c
        os.close(read)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8")
        self.env.pop("WAYLAND_DISPLAY", None)
        for _ in range(100):
            if self.run("xdpyinfo").returncode == 0:
                return
            time.sleep(0.1)
        raise SystemExit("Xvfb did not start")

    def run(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True)

    def start(self, *args):
        return subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait_window(self, name, present=True, seconds=60, by="--name"):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = self.run("xdotool", "search", "--onlyvisible", by, f"^{name}$").stdout.strip()
            if bool(found) == present:
                return found
            time.sleep(0.05)
        raise SystemExit(f"{name}: {'never shown' if present else 'never closed'} on {self.display}")

    def pixels(self, top, bottom):
        """The screen's rows from top to bottom, as the X server dumps them."""
        dump = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True).stdout
        header_size, ncolours = int.from_bytes(dump[0:4], "big"), int.from_bytes(dump[76:80], "big")
        bytes_per_line = int.from_bytes(dump[48:52], "big")
        start = header_size + 12 * ncolours
        return dump[start + top * bytes_per_line:start + bottom * bytes_per_line]

    def click(self, point):
        self.run("xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1")

    def stop(self):
        self.process.terminate()
        self.process.wait()


def stop(process):
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def write_recording(path, points):
    with open(path, "w", newline="") as f:
        for x, y in points:
            f.write(f"{x}\r\n{y}\r\n")


def drag_points(count):
    """A wandering stroke, 2 to 3 pixels a step, as a hand draws."""
    points, x, y, angle = [], 640.0, 400.0, 0.0
    for k in range(count):
        angle += 0.05 * math.sin(k / 97.0) + 0.02
        step = 2.5 + 0.5 * math.sin(k / 13.0)
        x = min(max(x + step * math.cos(angle), 20), 1260)
        y = min(max(y + step * math.sin(angle), 20), 740)
        if x in (20, 1260) or y in (20, 740):
            angle += math.pi / 2
        points.append((int(x), int(y)))
    return points


def grid_points():
    """Dots 16 pixels apart: none touches another."""
    return [(8 + 16 * i, 8 + 16 * j) for j in range(47) for i in range(79)]


OURS_ENV = {}


def start_window(server, build):
    """The program, once its window is shown and has the keyboard."""
    program = subprocess.Popen([os.path.join(build, "Project1")], env=dict(server.env, **OURS_ENV),
                               stdout=subprocess.DEVNULL)
    server.run("xdotool", "windowfocus", server.wait_window("Рисуем"))
    return program


def answer(server, button, dialog_name, text):
    """Presses the button, types the text into the dialog it opens and
    confirms it. A click that comes while the window is still busy is
    dropped, as it would be for a person: it is pressed again."""
    for _ in range(10):
        server.click(button)
        try:
            dialog = server.wait_window(dialog_name, seconds=5)
            break
        except SystemExit:
            continue
    else:
        raise SystemExit(f"{dialog_name} never shown on {server.display}")
    server.run("xdotool", "windowfocus", dialog)
    server.run("xdotool", "type", "--delay", "5", text)
    server.run("xdotool", "key", "Return")
    server.wait_window(dialog_name, present=False, seconds=120)


def start_ours(server, build, recording, clear=False):
    program = start_window(server, build)
    answer(server, LOAD, "Open", recording)
    if clear:
        server.click(CLEAR_BOX)
    # A click that comes while the dialog is still closing is dropped, as
    # it would be for a person: press Play until the toolbar has gone.
    toolbar = server.pixels(0, 30)
    for _ in range(10):
        server.click(PLAY)
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and server.pixels(0, 30) == toolbar:
            time.sleep(0.05)
        if server.pixels(0, 30) != toolbar:
            return program
    raise SystemExit("Play never started")


def measure(pairs, seconds):
    """CPU share of a core for each (program, server) pair over one window."""
    before = [(cpu_seconds(p.pid), cpu_seconds(s.process.pid)) for p, s in pairs]
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    after = [(cpu_seconds(p.pid), cpu_seconds(s.process.pid)) for p, s in pairs]
    return [((a[0] - b[0]) / elapsed, (a[1] - b[1]) / elapsed) for a, b in zip(after, before)]


def summary(label, ratios):
    print(f"{label}: min {min(ratios):.2f}, median {statistics.median(ratios):.2f} over {len(ratios)} runs")


def side_by_side(build, recording, peer, clear, seconds, runs, peer_args):
    program_ratios, server_ratios = [], []
    for run in range(runs):
        ours_server, peer_server = Server(), Server()
        try:
            ours = start_ours(ours_server, build, recording, clear)
            other = peer_server.start(os.path.join(build, "bench", peer), *peer_args)
            peer_server.wait_window(peer, by="--class")  # an untitled window
            time.sleep(2)  # past the start, into steady playback
            (ours_cpu, ours_x), (peer_cpu, peer_x) = measure([(ours, ours_server), (other, peer_server)], seconds)
            if ours.poll() is not None or other.poll() is not None:
                raise SystemExit(f"run {run + 1}: the program ended ({ours.poll()}), the peer ({other.poll()})")
            program_ratios.append(ours_cpu / peer_cpu)
            # An idle peer's server may do nothing at all in the window.
            server_ratio = ours_x / peer_x if peer_x > 0 else math.inf
            server_ratios.append(server_ratio)
            print(f"run {run + 1}: program {100 * ours_cpu:.2f}% / {peer} {100 * peer_cpu:.2f}% = "
                  f"{ours_cpu / peer_cpu:.2f}; X server {100 * ours_x:.3f}% / {100 * peer_x:.3f}% = "
                  f"{server_ratio:.2f}", flush=True)
            stop(ours)
            stop(other)
        finally:
            ours_server.stop()
            peer_server.stop()
    summary("program CPU, ours / peer", program_ratios)
    summary("X server CPU, ours / peer", server_ratios)


def flat(build, recording, minutes):
    """Each minute's CPU of the program against the first, and against
    the idle timer beside it, whose cost does not grow: what the machine's
    own ups and downs do to both."""
    server, floor_server = Server(), Server()
    try:
        ours = start_ours(server, build, recording)
        floor = floor_server.start(os.path.join(build, "bench", "peer_idle_timer"))
        floor_server.wait_window("peer_idle_timer", by="--class")
        time.sleep(2)
        shares, against_floor = [], []
        for minute in range(minutes):
            (cpu, x), (floor_cpu, _) = measure([(ours, server), (floor, floor_server)], 60)
            shares.append(cpu)
            against_floor.append(cpu / floor_cpu)
            print(f"minute {minute + 1}: program {100 * cpu:.2f}%, X server {100 * x:.2f}%, idle timer "
                  f"{100 * floor_cpu:.2f}%; against the first minute {cpu / shares[0]:.2f}, "
                  f"over the idle timer against the first minute {against_floor[-1] / against_floor[0]:.2f}",
                  flush=True)
        stop(ours)
        stop(floor)
    finally:
        server.stop()
        floor_server.stop()
    print(f"last minute / first = {shares[-1] / shares[0]:.2f}; "
          f"over the idle timer {against_floor[-1] / against_floor[0]:.2f}")


class Screen:
    """Reads single pixels of an X server's screen through libX11."""

    def __init__(self, display):
        import ctypes
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetPixel.restype = ctypes.c_ulong
        self.x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display.encode())
        self.root = self.x.XDefaultRootWindow(self.display)

    def pixel(self, x, y):
        image = self.x.XGetImage(self.display, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        value = self.x.XGetPixel(image, 0, 0) & 0xFFFFFF
        self.x.XFree(image)  # the 1x1 image's pixels are leaked: a few bytes a poll
        return value


class StartWatch:
    """A program started in an X server of its own. Two threads take, as
    they happen, the moment its window is mapped and the moment a pixel of
    the toolbar's right end shows the button face, its first painted
    frame, with the program's CPU time then."""

    FACE, AT = 0xEFEFEF, (1000, 13)

    def __init__(self, program):
        import threading
        self.program = program
        self.server = Server()
        self.watcher = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                                        env=self.server.env, stdout=subprocess.PIPE, text=True)
        self.screen = Screen(self.server.display)
        if self.screen.pixel(*self.AT) == self.FACE:
            raise SystemExit("the screen shows the button face before any window")
        self.mapped = self.painted = self.cpu = None
        self.map_thread = threading.Thread(target=self._watch_map)
        self.paint_thread = threading.Thread(target=self._watch_paint)

    def start(self):
        self.started = time.monotonic()
        env = dict(self.server.env, **OURS_ENV) if self.program.endswith("Project1") else self.server.env
        self.process = subprocess.Popen([self.program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.map_thread.start()
        self.paint_thread.start()

    def _watch_map(self):
        for line in self.watcher.stdout:
            if line.startswith("MapNotify"):
                self.mapped = time.monotonic() - self.started
                return

    def _watch_paint(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.screen.pixel(*self.AT) == self.FACE:
                self.painted = time.monotonic() - self.started
                self.cpu = cpu_seconds(self.process.pid)
                return

    def result(self):
        """(seconds to the map, to the first painted frame, CPU until it)."""
        self.map_thread.join()
        self.paint_thread.join()
        return self.mapped, self.painted, self.cpu

    def stop(self):
        stop(self.process)
        stop(self.watcher)
        self.server.stop()


def startup_pairs(left, right, runs, label):
    """Runs the two programs side by side; returns the median ratio of the
    time to the first painted frame."""
    mapped, painted, cpu = [], [], []
    for run in range(runs):
        a, b = StartWatch(left), StartWatch(right)
        time.sleep(0.3)  # both xev are listening
        # Started together, so that the machine's load falls on both alike,
        # each first in every other run; nothing stops before both are read.
        for watch in (a, b) if run % 2 == 0 else (b, a):
            watch.start()
        (a_map, a_paint, a_cpu), (b_map, b_paint, b_cpu) = a.result(), b.result()
        a.stop()
        b.stop()
        if None in (a_map, a_paint, b_map, b_paint):
            raise SystemExit("a window was never mapped or painted")
        mapped.append(a_map / b_map)
        painted.append(a_paint / b_paint)
        cpu.append(a_cpu / b_cpu)
        print(f"  run {run + 1}: map {1000 * a_map:.1f} / {1000 * b_map:.1f} ms = {a_map / b_map:.2f}; "
              f"first frame {1000 * a_paint:.1f} / {1000 * b_paint:.1f} ms = {a_paint / b_paint:.2f}; "
              f"CPU until then {1000 * a_cpu:.1f} / {1000 * b_cpu:.1f} ms = {a_cpu / b_cpu:.2f}", flush=True)
    summary(f"{label}, to the map", mapped)
    summary(f"{label}, to the first painted frame", painted)
    summary(f"{label}, CPU to the first painted frame", cpu)
    return statistics.median(painted)


def startup(build, runs):
    peer = os.path.join(build, "bench", "peer_ten_controls")
    print("A/A: the plain window beside itself")
    median = startup_pairs(peer, peer, runs, "A/A")
    if not 0.9 <= median <= 1.1:
        print(f"A/A median {median:.2f} lies outside 0.9-1.1: the figures below cannot be trusted")
    else:
        print(f"A/A median {median:.2f}: the figures below can be trusted")
    print("ours / the plain window with ten controls")
    startup_pairs(os.path.join(build, "Project1"), peer, runs, "ours / ten controls")


def recorded_moves(build, scratch, pace):
    """Drags through 5,000 distinct positions, `pace` seconds apart (0 for
    one burst), saves, and counts the positions in the file."""
    server = Server()
    try:
        program = start_window(server, build)
        server.click(RECORD)
        moves = [(100 + k % 1000, 100 + 2 * (k // 1000) + (k % 2)) for k in range(5000)]
        args = ["xdotool", "mousemove", "50", "80", "mousedown", "1"]
        for x, y in moves:
            args += ["mousemove", str(x), str(y)]
            if pace:
                args += ["sleep", str(pace)]
        args += ["mouseup", "1"]
        subprocess.run(args, env=server.env, check=True)
        server.click(RECORD)  # Stop
        path = os.path.join(scratch, f"moves-{pace}.txt")
        answer(server, SAVE, "Save As", path)
        deadline = time.monotonic() + 30
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(path, newline="") as f:
            lines = f.read().split("\r\n")
        stop(program)
        return (len(lines) - 1) // 2
    finally:
        server.stop()


def recording(build, scratch, runs):
    for run in range(runs):
        for pace, label in ((0.001, "1,000 a second"), (0, "one burst")):
            got = recorded_moves(build, scratch, pace)
            print(f"run {run + 1}, {label}: {got} of 5000 moves recorded", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("what", choices=["playback", "clear", "flat", "startup", "recording"])
    parser.add_argument("--recording", choices=["drag", "big", "grid"], default="drag")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--minutes", type=int, default=10)
    parser.add_argument("--ours-env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the program only, to try a setting")
    args = parser.parse_args()
    OURS_ENV.update(item.split("=", 1) for item in args.ours_env)
    build = os.path.abspath(args.build)
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "recording.txt")
        if args.what == "playback":
            if args.recording == "grid":
                points = grid_points()
            elif args.recording == "big":
                points = drag_points(20000) * 256  # about 50 MB
            else:
                points = drag_points(20000)
            write_recording(path, points)
            print(f"{len(points)} positions, {os.path.getsize(path) / 1e6:.1f} MB", flush=True)
            side_by_side(build, path, "peer_dot_widget", False, args.seconds, args.runs, [path])
        elif args.what == "clear":
            write_recording(path, [(100, 100), (200, 200)])
            side_by_side(build, path, "peer_idle_timer", True, args.seconds, args.runs, [])
        elif args.what == "flat":
            write_recording(path, grid_points())
            flat(build, path, args.minutes)
        elif args.what == "recording":
            recording(build, scratch, args.runs)
        else:
            startup(build, args.runs)


if __name__ == "__main__":
    sys.exit(main())
