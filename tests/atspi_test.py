"""Reads the program's accessible tree as a screen reader does, and
presses Play through the action interface."""
import sys

import pyatspi

from a11y import check, failures, wait_for

PID = int(sys.argv[1])
CONTROLS = [
    ("Записать", pyatspi.ROLE_PUSH_BUTTON),
    ("Дописать", pyatspi.ROLE_PUSH_BUTTON),
    ("Воспроизвести", pyatspi.ROLE_PUSH_BUTTON),
    ("Очищать", pyatspi.ROLE_CHECK_BOX),
    ("Сохранить", pyatspi.ROLE_PUSH_BUTTON),
    ("Загрузить", pyatspi.ROLE_PUSH_BUTTON),
    ("Цвет", pyatspi.ROLE_PUSH_BUTTON),
    ("Скорость", pyatspi.ROLE_PUSH_BUTTON),
    ("Размер", pyatspi.ROLE_PUSH_BUTTON),
    ("Выход", pyatspi.ROLE_PUSH_BUTTON),
]




def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.get_process_id() == PID and app.childCount > 0:
            return app
    return None


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


app = wait_for(application, "the program on the accessibility bus")
window = app[0]
print("window:", window.getRoleName(), repr(window.name))
check(window.getRole() == pyatspi.ROLE_FRAME, "the window is a frame, not %s" % window.getRoleName())
check(window.name == "Рисуем", "the window is named Рисуем, not %r" % window.name)

nodes = list(descendants(window))
by_name = {}
for node in nodes:
    by_name.setdefault(node.name, node)

toolbar = next((n for n in nodes if n.getRole() == pyatspi.ROLE_TOOL_BAR), None)
check(toolbar is not None, "there is a tool bar")
if toolbar is not None:
    print("toolbar:", repr(toolbar.name), repr(toolbar.description))
    check(toolbar.name == "Панель команд", "the tool bar's name is %r" % toolbar.name)
    check(toolbar.description != "", "the tool bar has a description")
    names = [c.name for c in toolbar]
    for name, role in CONTROLS:
        check(name in names, "%s is on the tool bar" % name)

for name, role in CONTROLS:
    node = by_name.get(name)
    check(node is not None, "a control named %s" % name)
    if node is not None:
        check(node.getRole() == role, "%s is a %s, not %s" % (name, pyatspi.Role(role), node.getRoleName()))

surface = next((n for n in nodes if n.getRole() == pyatspi.ROLE_IMAGE), None)
check(surface is not None, "there is a picture")
if surface is not None:
    print("surface:", repr(surface.name), repr(surface.description))
    check(surface.name == "Рисунок", "the surface's name is %r" % surface.name)
    check(surface.description == "Рисунок мышью", "the surface's description is %r" % surface.description)

play = by_name.get("Воспроизвести")
if play is not None and toolbar is not None:
    action = play.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    check("Press" in names, "Play can be pressed, its actions: %s" % names)
    if "Press" in names:
        action.doAction(names.index("Press"))
        wait_for(lambda: not showing(toolbar), "the tool bar to hide after Play")
        if surface is not None:
            wait_for(lambda: surface.description == "Воспроизведение рисунка",
                     "the surface to say it shows the replay")

if failures:
    sys.exit(1)
print("accessibility: all checks passed")
