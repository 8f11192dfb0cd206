"""A stand-in for the desktop's file manager on the session bus: it owns
org.freedesktop.FileManager1 and writes each ShowItems call's URIs, one
call a line, to CALLS.

    file_manager.py CALLS
"""
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.FileManager1">
<method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""
calls = sys.argv[1]


def called(connection, sender, path, interface, method, args, invocation):
    with open(calls, "a") as f:
        f.write(" ".join(args.unpack()[0]) + "\n")
    invocation.return_value(None)


def bus_acquired(connection, name):
    connection.register_object("/org/freedesktop/FileManager1",
                               Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], called, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 bus_acquired, None, None)
GLib.MainLoop().run()
