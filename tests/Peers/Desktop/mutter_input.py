#!/usr/bin/python3
"""The pointer and keyboard of a headless mutter, through its remote desktop interface on the
session bus (org.gnome.Mutter.RemoteDesktop), as a remote desktop client drives them. Speaks the
same lines as wayland_input.py and answers "ok" once mutter has taken each event:

    move X Y          the pointer to X Y in the output's pixels
    press [BUTTON]    BUTTON (left, right, middle; default left) down
    release [BUTTON]
    click [BUTTON]    down and up
    key CODE          a Linux key code down and up
    keydown CODE      a Linux key code down (a modifier held for the next keys)
    keyup CODE        and up again

Absolute motion needs a screen-cast stream, which needs a running PipeWire; relative motion does
not, is not accelerated and stops at the output's edges. So the pointer first goes far up and
left, into the corner (0, 0), and every move after is the difference from where it is.

Usage: mutter_input.py  (DBUS_SESSION_BUS_ADDRESS names mutter's bus)
"""
import os
import sys

from gi.repository import Gio, GLib

# The shared loop beside this file, without leaving compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wayland_input import serve  # noqa: E402

SERVICE = "org.gnome.Mutter.RemoteDesktop"
SESSION = "org.gnome.Mutter.RemoteDesktop.Session"


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(path, interface, method, args=None):
        return bus.call_sync(SERVICE, path, interface, method, args, None, Gio.DBusCallFlags.NONE, 60000, None)

    # The session lasts as long as this connection does.
    session = call("/org/gnome/Mutter/RemoteDesktop", SERVICE, "CreateSession").unpack()[0]
    call(session, SESSION, "Start")

    def notify(method, signature, *values):
        call(session, SESSION, method, GLib.Variant(signature, values))

    here = [0.0, 0.0]
    notify("NotifyPointerMotionRelative", "(dd)", -100000.0, -100000.0)

    def move(x, y):
        notify("NotifyPointerMotionRelative", "(dd)", x - here[0], y - here[1])
        here[0], here[1] = float(x), float(y)

    def button(code, down):
        notify("NotifyPointerButton", "(ib)", code, down)

    def key(code, states=(1, 0)):
        for state in states:
            notify("NotifyKeyboardKeycode", "(ub)", code, bool(state))

    serve(move, button, key)


if __name__ == "__main__":
    main()
