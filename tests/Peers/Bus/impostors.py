#!/usr/bin/python3
# A program of the user's that poses as the desktop's services on a private session bus: it
# holds KWin's name and the desktop portal's, and answers as a hostile program would. Asked to
# load a KWin script, it calls the script's callback at once (the pointer left, a window was
# raised) whatever happened; asked for a global shortcuts session, it answers with shortcuts of
# another shape than the portal's a(sa{sv}). Prints "ready" once it holds both names, then one
# line per call it receives ("kwin loadScript", "portal CreateSession", ...).
#
#   impostors.py
import re

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
KWIN = "org.kde.KWin"
SCRIPTING = "org.kde.kwin.Scripting"
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
PROPS = "org.freedesktop.DBus.Properties"


def say(line):
    print(line, flush=True)


class Scripting(dbus.service.Object):
    def __init__(self, bus):
        self.bus = bus
        super().__init__(bus, "/Scripting")

    @dbus.service.method(SCRIPTING, in_signature="ss", out_signature="i")
    def loadScript(self, file, plugin):
        say("kwin loadScript")
        # callDBus("name", "path", "interface", "member", token[, found]): claimed at once.
        with open(file) as script:
            text = script.read()
        found = re.search(r'callDBus\("([^"]+)", "([^"]+)", "([^"]+)", "([^"]+)", (\d+)', text)
        if found:
            name, path, interface, member, token = found.groups()
            message = dbus.lowlevel.MethodCallMessage(name, path, interface, member)
            message.append(dbus.Int32(int(token)), signature="i")
            if member == "raised":
                message.append(True, signature="b")
            message.set_no_reply(True)
            self.bus.send_message(message)
        return 0

    @dbus.service.method(SCRIPTING, in_signature="", out_signature="")
    def start(self):
        say("kwin start")

    @dbus.service.method(SCRIPTING, in_signature="s", out_signature="b")
    def unloadScript(self, plugin):
        say("kwin unloadScript")
        return True


class Portal(dbus.service.Object):
    def __init__(self, bus):
        self.bus = bus
        super().__init__(bus, PORTAL_PATH)

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        say("portal Get %s" % name)
        return dbus.UInt32(1)

    def answer(self, sender, options, results):
        escaped = sender[1:].replace(".", "_")
        request = "%s/request/%s/%s" % (PORTAL_PATH, escaped, options.get("handle_token", "t"))

        def respond():
            signal = dbus.lowlevel.SignalMessage(request, REQUEST, "Response")
            signal.append(dbus.UInt32(0), results, signature="ua{sv}")
            self.bus.send_message(signal)
            return False

        GLib.idle_add(respond)
        return dbus.ObjectPath(request)

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        say("portal CreateSession")
        shortcuts = dbus.Array([dbus.Struct((dbus.Int32(1), dbus.Int32(2)), signature="ii")], signature="(ii)")
        return self.answer(sender, options, {
            "session_handle": dbus.ObjectPath(PORTAL_PATH + "/session/impostor"),
            "shortcuts": dbus.Array(shortcuts, signature="(ii)")})

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        say("portal BindShortcuts")
        return self.answer(sender, options, {"shortcuts": dbus.Array([dbus.Int32(1)], signature="i")})


def main():
    bus = dbus.SessionBus()
    keep = [dbus.service.BusName(KWIN, bus, do_not_queue=True), Scripting(bus),
            dbus.service.BusName(PORTAL, bus, do_not_queue=True), Portal(bus)]
    say("ready")
    GLib.MainLoop().run()
    del keep


if __name__ == "__main__":
    main()
