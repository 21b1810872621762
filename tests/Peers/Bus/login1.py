#!/usr/bin/python3
# A small systemd-logind on a private bus for the keep-awake tests: Inhibit hands out the
# write end of a pipe and reports when every copy of it is closed. Prints "ready", then
# "inhibit WHAT WHO WHY MODE" for each call and "released" when a hold ends.
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)


def say(line):
    print(line, flush=True)


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        say("inhibit %s %s %s %s" % (what, who, why, mode))
        read, write = os.pipe()

        def closed(fd, _condition):
            say("released")
            os.close(fd)
            return False

        GLib.io_add_watch(read, GLib.IO_HUP | GLib.IO_ERR, closed)
        handed = dbus.types.UnixFd(write)
        os.close(write)
        return handed


bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.login1", bus)
manager = Manager(bus, "/org/freedesktop/login1")
say("ready")
GLib.MainLoop().run()
