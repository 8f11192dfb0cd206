"""What the tests that read a program through AT-SPI share: the failures
met so far, and waiting for what a busy machine is slow to show."""
import sys
import time

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def wait_for(probe, what, seconds=120):
    """Polls until probe() gives something true."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            found = probe()
        except Exception:  # the tree changes under us while it starts
            found = None
        if found:
            return found
        time.sleep(0.1)
    print("FAIL: waited", seconds, "s for", what)
    sys.exit(1)
