"""A headless Chromium driven over its DevTools protocol, with the Python
standard library only: a websocket client, one page target at a time."""
import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.parse


# DevTools' codes of the keys the tests press.
KEY_CODES = {"ArrowRight": ("ArrowRight", 39), "ArrowLeft": ("ArrowLeft", 37), "Home": ("Home", 36),
             "End": ("End", 35), ".": ("Period", 190), ",": ("Comma", 188), "[": ("BracketLeft", 219),
             "]": ("BracketRight", 221), " ": ("Space", 32), "k": ("KeyK", 75), "?": ("Slash", 191),
             "Escape": ("Escape", 27), "f": ("KeyF", 70), "Tab": ("Tab", 9), "ArrowDown": ("ArrowDown", 40),
             "Enter": ("Enter", 13)}


def chromium_path():
    return os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")


def listening_url(process, said, name):
    """The address a browser says it listens on, on its standard error."""
    for line in process.stderr:
        if line.startswith(said):
            return line[len(said):].strip()
    raise RuntimeError(name + " did not start")


class WebSocket:
    def __init__(self, url):
        parts = urllib.parse.urlparse(url)
        self.sock = socket.create_connection((parts.hostname, parts.port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {parts.path} HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\n"
                           f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        response = b""
        while b"\r\n\r\n" not in response:
            response += self.sock.recv(1)
        if b" 101 " not in response.split(b"\r\n")[0]:
            raise RuntimeError("no websocket: " + response.decode(errors="replace"))

    def _read(self, n):
        data = b""
        while len(data) < n:
            piece = self.sock.recv(n - len(data))
            if not piece:
                raise RuntimeError("the browser closed the connection")
            data += piece
        return data

    def send(self, text):
        payload = text.encode()
        header = bytes([0x81])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + n.to_bytes(2, "big")
        else:
            header += bytes([0x80 | 127]) + n.to_bytes(8, "big")
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def receive(self):
        message = b""
        while True:
            first, second = self._read(2)
            n = second & 0x7F
            if n == 126:
                n = int.from_bytes(self._read(2), "big")
            elif n == 127:
                n = int.from_bytes(self._read(8), "big")
            payload = self._read(n)
            opcode = first & 0x0F
            if opcode == 9:  # ping
                continue
            message += payload
            if first & 0x80:
                return message.decode()


class Browser:
    """Chromium with no network to reach: every request would go to a
    proxy that is not there, and each one made is counted."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="risuem-chromium-")
        args = [chromium_path(), "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-extensions", "--hide-scrollbars",
                "--proxy-server=http://127.0.0.1:9", "--remote-debugging-port=0", f"--user-data-dir={self.profile}",
                "about:blank"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium starts as root only so
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.ws = WebSocket(listening_url(self.process, "DevTools listening on ", "Chromium"))
        self.next_id = 0
        self.events = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Network", "Log", "Runtime"):
            self.call(domain + ".enable", session=True)

    def call(self, method, params=None, session=False):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        self.ws.send(json.dumps(message))
        while True:
            reply = json.loads(self.ws.receive())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)

    def page(self, method, params=None):
        return self.call(method, params, session=True)

    def frames(self):
        """A world of its own in each of the page's frames, in order: it
        sees their document, not their script's globals."""
        tree = self.page("Page.getFrameTree")["frameTree"]
        return [self.page("Page.createIsolatedWorld", {"frameId": f["frame"]["id"]})["executionContextId"]
                for f in tree.get("childFrames", [])]

    def evaluate(self, expression, promise=False, frame=None):
        """The value of the expression in the page, or in one of its frames
        (as frames() names them)."""
        params = {"expression": expression, "returnByValue": True, "awaitPromise": promise}
        if frame is not None:
            params["contextId"] = frame
        return self.page("Runtime.evaluate", params).get("result", {}).get("value")

    def wait_for(self, expression, seconds=60, frame=None):
        """Waits until the page (or a frame of it) says the expression is true."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.evaluate(expression, frame=frame):
                return True
            time.sleep(0.02)
        return False

    def open_plain(self, url, width, height, scale=1):
        """Opens the page, and returns once its document is there."""
        self.page("Emulation.setDeviceMetricsOverride",
                  {"width": max(1, int(-(-width // 1))), "height": max(1, int(-(-height // 1))),
                   "deviceScaleFactor": scale, "mobile": False})
        self.page("Page.navigate", {"url": "about:blank"})
        self.events.clear()
        self.page("Page.navigate", {"url": url})
        return self.wait_for("document.readyState === 'complete'")

    def open(self, url, width, height, scale=1):
        """Opens a replay page, and returns once it is ready."""
        self.open_plain(url, width, height, scale)
        return self.wait_for("document.documentElement.dataset.ready === '1'")

    def press(self, key, shift=False):
        code, keycode = KEY_CODES.get(key, ("Digit" + key, 48 + int(key)) if key.isdigit() else (key, 0))
        for kind in ("keyDown", "keyUp"):
            self.page("Input.dispatchKeyEvent", {
                "type": kind, "key": key, "code": code, "windowsVirtualKeyCode": keycode, "modifiers": 8 if shift else 0,
                "text": key if kind == "keyDown" and len(key) == 1 else ""})

    def pointer(self, x, y, action="move", kind="mouse"):
        """Moves a mouse (or a finger) to x, y in CSS pixels, and clicks
        (taps) there if asked to."""
        if kind == "touch":
            point = [{"x": x, "y": y}]
            self.page("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": point})
            self.page("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})
            return
        self.page("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})
        if action == "click":
            for kind in ("mousePressed", "mouseReleased"):
                self.page("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})

    def screenshot(self, width, height):
        """The top-left corner, width x height CSS pixels, as PNG bytes in device pixels."""
        result = self.page("Page.captureScreenshot", {"format": "png", "clip": {
            "x": 0, "y": 0, "width": width, "height": height, "scale": 1}})
        return base64.b64decode(result["data"])

    def requests(self, allowed):
        """The URLs asked for, besides `allowed`."""
        return [e["params"]["request"]["url"] for e in self.events
                if e.get("method") == "Network.requestWillBeSent"
                and e["params"]["request"]["url"] not in allowed]

    def complaints(self):
        """What the page's log and its exceptions say went wrong."""
        said = []
        for e in self.events:
            if e.get("method") == "Log.entryAdded" and e["params"]["entry"]["level"] in ("error", "warning"):
                said.append(e["params"]["entry"]["text"])
            if e.get("method") == "Runtime.exceptionThrown":
                said.append(e["params"]["exceptionDetails"].get("text", "exception"))
            if e.get("method") == "Runtime.consoleAPICalled" and e["params"]["type"] in ("error", "warning"):
                said.append(str(e["params"]["args"]))
        return said

    def close(self):
        if self.process.poll() is not None:
            return
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        shutil.rmtree(self.profile, ignore_errors=True)
