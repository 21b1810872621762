#!/usr/bin/python3
"""The output of a headless mutter as a PNG: mutter shows its screen only through a screen-cast
stream (org.gnome.Mutter.ScreenCast on the session bus), which PipeWire carries; one frame of
it is written to the file.

Usage: mutter_screenshot.py OUT.png  (DBUS_SESSION_BUS_ADDRESS names mutter's bus,
XDG_RUNTIME_DIR holds PipeWire's socket)
"""
import os
import subprocess
import sys

from gi.repository import Gio, GLib

SERVICE = "org.gnome.Mutter.ScreenCast"
SESSION = "org.gnome.Mutter.ScreenCast.Session"
STREAM = "org.gnome.Mutter.ScreenCast.Stream"


def frame(bus, out, limit):
    """One frame of a new screen-cast session into `out`; whether it came within `limit` seconds."""

    def call(path, interface, method, args=None):
        return bus.call_sync(SERVICE, path, interface, method, args, None, Gio.DBusCallFlags.NONE, 30000, None)

    session = call("/org/gnome/Mutter/ScreenCast", SERVICE, "CreateSession", GLib.Variant("(a{sv})", ({},))).unpack()[0]
    monitor = GLib.Variant("(sa{sv})", ("Meta-0", {"cursor-mode": GLib.Variant("u", 1)}))
    stream = call(session, SESSION, "RecordMonitor", monitor).unpack()[0]
    loop = GLib.MainLoop()
    node = []

    def added(_connection, _sender, _path, _interface, _signal, parameters):
        node.append(parameters.unpack()[0])
        loop.quit()

    subscription = bus.signal_subscribe(SERVICE, STREAM, "PipeWireStreamAdded", stream, None, Gio.DBusSignalFlags.NONE, added)
    call(session, SESSION, "Start")
    late = []

    def too_late():
        late.append(True)
        loop.quit()
        return False

    timer = GLib.timeout_add_seconds(limit, too_late)
    loop.run()
    if not late:
        GLib.source_remove(timer)
    bus.signal_unsubscribe(subscription)
    try:
        if not node:
            return False
        # mutter sends a frame when the stream starts and then only when the screen changes: one
        # that went before the reader was ready never comes again.
        result = subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", "path=%d" % node[0], "num-buffers=1", "!",
                                 "videoconvert", "!", "pngenc", "!", "filesink", "location=" + out],
                                timeout=limit, check=False)
        return result.returncode == 0 and os.path.getsize(out) > 0
    except subprocess.TimeoutExpired:
        return False
    finally:
        call(session, SESSION, "Stop")


def main():
    out = sys.argv[1]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    # A shot is only a picture for the reader of a failure: one try, which a loaded machine may
    # lose, rather than a case waiting a minute for it.
    if not frame(bus, out, 12):
        if os.path.exists(out):
            os.remove(out)
        sys.exit("no frame from mutter")


if __name__ == "__main__":
    main()
