"""A headless Firefox driven over WebDriver BiDi, with the Python standard
library only (the websocket client of cdp.py): one browsing context."""
import base64
import json
import math
import os
import shutil
import subprocess
import tempfile
import time

from cdp import WebSocket, listening_url

# No update, telemetry, safe-browsing or other request of Firefox's own:
# every one would go to a proxy that is not there. Loopback is reached
# directly, for the servers a test starts itself.
PREFERENCES = {
    "network.proxy.type": 1, "network.proxy.http": "127.0.0.1", "network.proxy.http_port": 9,
    "network.proxy.ssl": "127.0.0.1", "network.proxy.ssl_port": 9,
    "app.update.enabled": False, "app.update.auto": False, "browser.shell.checkDefaultBrowser": False,
    "datareporting.policy.dataSubmissionEnabled": False, "toolkit.telemetry.enabled": False,
    "browser.safebrowsing.malware.enabled": False, "browser.safebrowsing.phishing.enabled": False,
    "extensions.update.enabled": False, "browser.startup.page": 0, "browser.startup.homepage_override.mstone": "ignore",
    "network.captive-portal-service.enabled": False, "network.connectivity-service.enabled": False,
    "browser.aboutwelcome.enabled": False, "privacy.resistFingerprinting": False,
    "layout.css.devPixelsPerPx": "1.0",
}


# WebDriver's names of the keys that are not characters.
KEYS = {"ArrowRight": "\ue014", "ArrowLeft": "\ue012", "ArrowDown": "\ue015", "ArrowUp": "\ue013",
        "Home": "\ue011", "End": "\ue010", "Escape": "\ue00c", "Tab": "\ue004", "Enter": "\ue007",
        "Shift": "\ue008"}


def plain(remote):
    """A BiDi remote value as Python's own."""
    kind, value = remote.get("type"), remote.get("value")
    if kind in ("undefined", "null"):
        return None
    if kind == "number" and isinstance(value, str):
        return {"NaN": math.nan, "-0": -0.0, "Infinity": math.inf, "-Infinity": -math.inf}[value]
    if kind == "array":
        return [plain(v) for v in value]
    if kind == "object":
        return {k if isinstance(k, str) else plain(k): plain(v) for k, v in value}
    return value


def firefox_path():
    return os.environ.get("FIREFOX") or shutil.which("firefox-esr") or shutil.which("firefox")


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="risuem-firefox-")
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for name, value in PREFERENCES.items():
                f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        environment = dict(os.environ, MOZ_HEADLESS="1")
        self.process = subprocess.Popen([firefox_path(), "--headless", "--no-remote", "-profile", self.profile,
                                         "--remote-debugging-port", "0", "about:blank"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=environment)
        self.ws = WebSocket(listening_url(self.process, "WebDriver BiDi listening on ", "Firefox") + "/session")
        self.next_id = 0
        self.events = []
        self.call("session.new", {"capabilities": {}})
        self.call("session.subscribe", {"events": ["log.entryAdded"]})
        self.context = self.call("browsingContext.getTree", {})["contexts"][0]["context"]

    def call(self, method, params=None):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params or {}}))
        while True:
            reply = json.loads(self.ws.receive())
            if reply.get("id") == self.next_id:
                if reply.get("type") == "error":
                    raise RuntimeError(f"{method}: {reply.get('error')}: {reply.get('message')}")
                return reply.get("result", {})
            self.events.append(reply)

    def frames(self):
        """The browsing contexts of the page's frames, in order."""
        tree = self.call("browsingContext.getTree", {"root": self.context})["contexts"][0]
        return [c["context"] for c in tree.get("children") or []]

    def evaluate(self, expression, promise=True, frame=None):
        """The value of the expression in the page, or in one of its frames
        (as frames() names them)."""
        result = self.call("script.evaluate", {"expression": expression, "target": {"context": frame or self.context},
                                               "awaitPromise": promise})
        return plain(result.get("result", {}))  # None where it threw

    def wait_for(self, expression, seconds=60, frame=None):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.evaluate(f"!!({expression})", frame=frame):
                return True
            time.sleep(0.02)
        return False

    def open_plain(self, url, width, height, scale=1):
        """Opens the page, and returns once its document is there."""
        self.call("browsingContext.setViewport", {"context": self.context, "devicePixelRatio": scale,
                                                  "viewport": {"width": int(-(-width // 1)), "height": int(-(-height // 1))}})
        self.call("browsingContext.navigate", {"context": self.context, "url": "about:blank", "wait": "complete"})
        self.events.clear()
        self.call("browsingContext.navigate", {"context": self.context, "url": url, "wait": "complete"})
        return True

    def open(self, url, width, height, scale=1):
        """Opens a replay page, and returns once it is ready."""
        self.open_plain(url, width, height, scale)
        return self.wait_for("document.documentElement.dataset.ready === '1'")

    def press(self, key, shift=False):
        value = KEYS.get(key, key)
        actions = [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
        if shift:
            actions = [{"type": "keyDown", "value": KEYS["Shift"]}] + actions + [{"type": "keyUp", "value": KEYS["Shift"]}]
        self.call("input.performActions", {"context": self.context, "actions": [
            {"type": "key", "id": "keyboard", "actions": actions}]})

    def pointer(self, x, y, action="move", kind="mouse"):
        """Moves a mouse (or a finger) to x, y in CSS pixels, and clicks
        (taps) there if asked to."""
        actions = [{"type": "pointerMove", "x": int(round(x)), "y": int(round(y))}]
        if action == "click":
            actions += [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
        self.call("input.performActions", {"context": self.context, "actions": [
            {"type": "pointer", "id": kind, "parameters": {"pointerType": kind}, "actions": actions}]})
        if kind == "touch":
            self.call("input.releaseActions", {"context": self.context})

    def complaints(self):
        """What the page's log says went wrong: errors, warnings and
        uncaught exceptions."""
        return [e["params"].get("text") for e in self.events
                if e.get("method") == "log.entryAdded" and e["params"].get("level") in ("error", "warn")]

    def screenshot(self, width, height):
        result = self.call("browsingContext.captureScreenshot", {
            "context": self.context, "origin": "viewport",
            "clip": {"type": "box", "x": 0, "y": 0, "width": width, "height": height}})
        return base64.b64decode(result["data"])

    def close(self):
        if self.process.poll() is not None:
            return
        try:
            self.call("session.end")
        except Exception:  # noqa: BLE001 - it is going anyway
            pass
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        shutil.rmtree(self.profile, ignore_errors=True)
