"""Drives risuem-share in a private X server as a person does (xdotool
keys into the real window) and reads it as a screen reader does (AT-SPI):
a recording opened from the command line, a place chosen, the size shown
against the file then saved, Copy's clipboard, Show in folder's call to
the file manager, the preview against risuem-render --at at three moments,
another recording opened by Open… and Cancel mid-render leaving the folder
as it was. In a Russian session,
the names and the size in Russian.

    share_e2e.py SHARE RENDER en|ru SCRATCH
"""
import math
import os
import re
import subprocess
import sys
import time

import pyatspi
from PIL import Image, ImageGrab

from a11y import check, failures, wait_for

SHARE, RENDER, SESSION, SCRATCH = sys.argv[1:5]
RU = SESSION == "ru"
WORK = os.path.join(SCRATCH, "work")
os.makedirs(WORK)


def said(english, russian):
    return russian if RU else english




def recording(name, positions):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        for k in range(positions):
            f.write(b"%d\r\n%d\r\n" % (40 + (k * 3) % 360, 200 + int(90 * math.sin(k / 30.0))))
    return path


def run(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)


def name_owned(name):
    out = run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
              "org.freedesktop.DBus.NameHasOwner", "string:" + name).stdout
    return b"boolean true" in out


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid and app.childCount > 0:
            return app
    return None


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def control(app, name, role):
    for node in descendants(app[0]):
        if node.name == name and node.getRole() == role:
            return node
    return None


def text_of(node):
    """A label's text, as a screen reader reads it beside the name."""
    return node.description


def window_of(pid):
    out = run("xdotool", "search", "--onlyvisible", "--pid", str(pid)).stdout.split()
    return out[0].decode() if out else None


def keys(window, *names):
    run("xdotool", "windowfocus", "--sync", window)
    run("xdotool", "key", "--clearmodifiers", *names)


def typed(window, text):
    run("xdotool", "windowfocus", "--sync", window)
    run("xdotool", "type", "--delay", "50", text)


def screen():
    """The root window, as the X server holds it."""
    return ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).convert("RGB")


def size_of(text):
    """The bytes a Size label gives and what follows them."""
    m = re.match(r"^([0-9][0-9,\u00a0 ]*) (?:bytes|байт)(?:, (.+))?$", text)
    return (int(re.sub(r"[^0-9]", "", m.group(1))), m.group(2)) if m else (None, None)


def start(path):
    p = subprocess.Popen([SHARE, path])
    app = wait_for(lambda: application(p.pid), "risuem-share on the accessibility bus")
    window = wait_for(lambda: window_of(p.pid), "risuem-share's window")
    return p, app, window


calls = os.path.join(SCRATCH, "calls")
open(calls, "w").close()
manager = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "file_manager.py"),
                            calls])
try:
    wait_for(lambda: name_owned("org.freedesktop.FileManager1"), "the stand-in file manager")

    small = recording("rec.txt", 3000)
    share, app, window = start(small)
    frame = app[0]
    check(frame.name == said("Share rec.txt", "Поделиться rec.txt"), "the window's name is %r" % frame.name)
    names = {
        "open": (said("Open…", "Открыть…"), pyatspi.ROLE_PUSH_BUTTON),
        "save": (said("Save…", "Сохранить…"), pyatspi.ROLE_PUSH_BUTTON),
        "cancel": (said("Cancel", "Отмена"), pyatspi.ROLE_PUSH_BUTTON),
        "show": (said("Show in folder", "Показать в папке"), pyatspi.ROLE_PUSH_BUTTON),
        "copy": (said("Copy", "Копировать"), pyatspi.ROLE_PUSH_BUTTON),
        "place": (said("Place", "Место"), pyatspi.ROLE_LIST),
        "size": (said("Size", "Размер"), pyatspi.ROLE_LABEL),
        "moment": (said("Moment", "Момент"), pyatspi.ROLE_SLIDER),
        "preview": (said("Preview", "Просмотр"), pyatspi.ROLE_IMAGE),
        "progress": (said("Progress", "Ход записи"), pyatspi.ROLE_PROGRESS_BAR),
        "saved": (said("Saved", "Сохранено"), pyatspi.ROLE_LABEL),
    }
    found = {}
    for key, (name, role) in names.items():
        node = next((n for n in descendants(frame) if n.name == name and (role is None or n.getRole() == role)), None)
        check(node is not None, "a control named %s (%s)" % (name, pyatspi.Role(role) if role else "any role"))
        found[key] = node
    if failures:
        for n in descendants(frame):
            print(" ", n.getRoleName(), repr(n.name))
        sys.exit(1)
    places = [c.name for c in found["place"]]
    check("Discord" in places and said("File…", "Файл…") in places, "the places listed: %s" % places)

    # A place chosen from the keyboard: to the list by its label's key,
    # then its search by the first letter.
    keys(window, said("alt+l", "alt+Cyrillic_em"))
    wait_for(lambda: found["place"].getState().contains(pyatspi.STATE_FOCUSED), "the place list to have the focus")
    typed(window, "X")
    size = found["size"]
    wait_for(lambda: size_of(text_of(size))[1] == said("fits 15 MB", "помещается в 15 MB"),
             "the size for X (it says %r)" % text_of(size))
    shown = size_of(text_of(size))[0]
    print("size shown:", text_of(size))

    if not RU:
        # Save… by its key; the dialog offers the suggested name.
        keys(window, "alt+s")
        dialog = wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--name", "^Save the share$").stdout.split(),
                          "the save dialog")[0].decode()
        run("xdotool", "windowfocus", "--sync", dialog)
        run("xdotool", "key", "Return")
        saved = os.path.join(WORK, "rec-x.gif")
        wait_for(lambda: text_of(found["saved"]), "the saved file's line")
        check(os.path.getsize(saved) == shown, "the file is %d bytes, as shown: %d" % (os.path.getsize(saved), shown))
        uri = "file://" + saved

        keys(window, "alt+y")
        targets = wait_for(lambda: run("xclip", "-selection", "clipboard", "-t", "TARGETS", "-o").stdout.split(),
                           "the clipboard's targets")
        check(b"text/uri-list" in targets and b"image/gif" in targets, "the clipboard offers %s" % targets)
        got = run("xclip", "-selection", "clipboard", "-t", "text/uri-list", "-o").stdout.decode().split()
        check(got == [uri], "the clipboard's uri-list is %r" % got)
        with open(saved, "rb") as f:
            check(run("xclip", "-selection", "clipboard", "-t", "image/gif", "-o").stdout == f.read(),
                  "the clipboard's image/gif is the file")

        keys(window, "alt+i")
        wait_for(lambda: open(calls).read(), "ShowItems at the file manager")
        check(open(calls).read().split() == [uri], "ShowItems was given %r" % open(calls).read())

        # The preview, paused, at three moments, against risuem-render --at
        # with the same options: a frame of 20 ms covers ticks 2k + 1 and
        # 2k + 2 of the pass and shows the picture after the first of them
        # (the second is drawn by the frame after), the last frame the
        # finished picture.
        if control(app, "Pause", pyatspi.ROLE_PUSH_BUTTON):
            keys(window, "alt+p")
        wait_for(lambda: control(app, "Play", pyatspi.ROLE_PUSH_BUTTON), "the preview to pause")
        slider = found["moment"].queryValue()
        last = int(slider.maximumValue)
        box = found["preview"].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        for index, moment in ((0, "1"), (400, "801"), (last, "100%")):
            still = os.path.join(SCRATCH, "at-%s.png" % index)
            result = run(RENDER, small, "-o", still, "--at", moment, "--colour", "#0000ff")
            check(result.returncode == 0, "risuem-render --at %s: %s" % (moment, result.stderr))
            want = Image.open(still).convert("RGB")
            left = box.x + (box.width - want.width) // 2
            top = box.y + (box.height - want.height) // 2
            slider.currentValue = float(index)
            match = lambda: list(screen().crop((left, top, left + want.width, top + want.height)).getdata()) == \
                list(want.getdata())
            deadline = time.monotonic() + 30
            while not match() and time.monotonic() < deadline:
                time.sleep(0.1)
            if not match():
                seen = screen()
                print("preview at", box.x, box.y, box.width, box.height, "picture", want.size, "slider",
                      slider.currentValue, [n.name for n in descendants(frame) if n.name.endswith(" s")])
                if os.environ.get("SHARE_E2E_KEEP"):
                    seen.save(os.path.join(os.environ["SHARE_E2E_KEEP"], "screen-%d.png" % index))
                    want.save(os.path.join(os.environ["SHARE_E2E_KEEP"], "want-%d.png" % index))
            check(match(), "the preview at frame %d is risuem-render --at %s" % (index, moment))

        # Open… by its key; the path given to the dialog's file name as a
        # screen reader sets it (typed, the name's completion would take
        # the first Return whenever its list came up in time), then Return.
        other = recording("other.txt", 2000)
        keys(window, "alt+o")
        opener = wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--name", "^Open a recording$").stdout.split(),
                          "the open dialog")[0].decode()
        asked = wait_for(lambda: next((n for n in app if n is not None and n.name == "Open a recording"), None),
                         "the open dialog on the accessibility bus")
        entry = wait_for(lambda: next((n for n in descendants(asked) if n.getRole() == pyatspi.ROLE_TEXT
                                       and n.getState().contains(pyatspi.STATE_FOCUSED)), None),
                         "the dialog's file name, focused")
        entry.queryEditableText().setTextContents(other)
        wait_for(lambda: entry.queryText().getText(0, -1) == other, "the path in the file name")
        run("xdotool", "windowfocus", "--sync", opener)
        run("xdotool", "key", "Return")
        wait_for(lambda: frame.name == "Share other.txt", "the window to name other.txt (it is %r)" % frame.name)
        wait_for(lambda: size_of(text_of(size))[0] not in (None, shown), "the size of other.txt")
        check(size_of(text_of(size))[1] == "fits 15 MB", "the size of other.txt is %r" % text_of(size))

        share.terminate()
        share.wait()

        # Cancel mid-render: a long drawing opened from the command line.
        large = recording("large.txt", 300000)
        before = sorted(os.listdir(WORK))
        share, app, window = start(large)
        found = {k: control(app, name, role) if role else None for k, (name, role) in names.items()}
        keys(window, "alt+s")
        dialog = wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--name", "^Save the share$").stdout.split(),
                          "the save dialog")[0].decode()
        run("xdotool", "windowfocus", "--sync", dialog)
        run("xdotool", "key", "Return")
        progress = found["progress"].queryValue()
        wait_for(lambda: progress.currentValue > 0, "the progress bar to move")
        check(progress.currentValue < progress.maximumValue, "the render still going when cancelled")
        keys(window, "alt+c")
        wait_for(lambda: text_of(found["saved"]) == "Cancelled: nothing was written.", "the render to stop")
        check(sorted(os.listdir(WORK)) == before, "the folder holds %s, not %s" % (sorted(os.listdir(WORK)), before))
    share.terminate()
    share.wait()
finally:
    manager.terminate()
    manager.wait()

if failures:
    sys.exit(1)
print("share end to end (%s): all checks passed" % SESSION)
