#!/usr/bin/python3
"""Prints the pid of the window KWin calls active (0 when none), as KWin itself reports it: a
KWin script, loaded over the session bus, calls back with `workspace.activeClient` (KWin 5) or
`workspace.activeWindow` (KWin 6). Ends with status 1 when KWin gives no answer within 20 s.

Usage: kwin_active_window.py  (with the session's DBUS_SESSION_BUS_ADDRESS)
"""
import os
import sys
import tempfile

from gi.repository import Gio, GLib

PATH = "/ActiveWindow"
INTERFACE = "org.zadadizu.test.ActiveWindow"
NODE = Gio.DBusNodeInfo.new_for_xml(
    "<node><interface name='%s'><method name='active'><arg type='i' direction='in'/></method>"
    "</interface></node>" % INTERFACE)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    loop = GLib.MainLoop()
    answer = []

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        answer.append(parameters.unpack()[0])
        invocation.return_value(None)
        loop.quit()

    bus.register_object(PATH, NODE.interfaces[0], on_call, None, None)
    script = (
        "var w = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;\n"
        "callDBus('%s', '%s', '%s', 'active', w ? w.pid : 0);\n" % (bus.get_unique_name(), PATH, INTERFACE))
    folder = tempfile.mkdtemp()
    file = os.path.join(folder, "active.js")
    with open(file, "w") as out:
        out.write(script)
    plugin = "zadadizu-test-active-%d" % os.getpid()

    def scripting(method, args=None):
        return bus.call_sync("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method, args, None,
                             Gio.DBusCallFlags.NONE, 10000, None)

    try:
        scripting("loadScript", GLib.Variant("(ss)", (file, plugin)))
        scripting("start")
        GLib.timeout_add_seconds(20, loop.quit)
        loop.run()
        scripting("unloadScript", GLib.Variant("(s)", (plugin,)))
    finally:
        os.remove(file)
        os.rmdir(folder)
    if not answer:
        sys.exit("KWin did not answer")
    print(answer[0])


if __name__ == "__main__":
    main()
