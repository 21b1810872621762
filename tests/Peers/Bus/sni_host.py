#!/usr/bin/python3
# A StatusNotifierHost on a private session bus, as a desktop panel is: it registers with the
# watcher, then reads a process id from its standard input, waits for an item of that process,
# reads its picture (IconPixmap, else IconName
# through the icon theme is the panel's business and not read here) and lays the largest pixmap
# over each panel colour given, the way a panel draws it. Prints "ready" once registered, then
# for each colour "contrast RRGGBB VALUE": the largest difference of luminance (0 to 1) between
# a drawn pixel and the panel. A count after the process id ("PID 2") waits for that many items
# of the process and prints "item ID" before each one's lines.
#
#   sni_host.py RRGGBB...
import sys
import time

import dbus
from dbus.mainloop.glib import DBusGMainLoop

DBusGMainLoop(set_as_default=True)
WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"


def say(line):
    print(line, flush=True)


def luminance(r, g, b):
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255


def main():
    panels = sys.argv[1:]
    bus = dbus.SessionBus()
    for _ in range(1200):
        if bus.name_has_owner(WATCHER):
            break
        time.sleep(0.05)
    watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher")
    watcher.RegisterStatusNotifierHost(bus.get_unique_name(), dbus_interface=WATCHER)
    say("ready")
    words = sys.stdin.readline().split()
    pid, count = int(words[0]), int(words[1]) if len(words) > 1 else 0
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    for _ in range(2400):
        items = watcher.Get(WATCHER, "RegisteredStatusNotifierItems", dbus_interface="org.freedesktop.DBus.Properties")
        pictures = []
        for entry in items:
            service, _, path = str(entry).partition("/")
            path = "/" + path if path else "/StatusNotifierItem"
            try:
                owner = daemon.GetConnectionUnixProcessID(service, dbus_interface="org.freedesktop.DBus")
            except dbus.DBusException:
                continue
            if owner != pid:
                continue
            try:
                item = bus.get_object(service, path)
                pixmaps = item.Get(ITEM, "IconPixmap", dbus_interface="org.freedesktop.DBus.Properties")
            except dbus.DBusException:
                continue
            if not pixmaps:
                continue
            name = str(item.Get(ITEM, "Id", dbus_interface="org.freedesktop.DBus.Properties"))
            pictures.append((name, max(pixmaps, key=lambda p: int(p[0]))))
        if len(pictures) < max(count, 1):
            time.sleep(0.05)
            continue
        for name, (width, height, data) in pictures:
            data = bytes(data)
            if count:
                say("item " + name)
            for panel in panels:
                pr, pg, pb = int(panel[0:2], 16), int(panel[2:4], 16), int(panel[4:6], 16)
                base = luminance(pr, pg, pb)
                best = 0.0
                for i in range(int(width) * int(height)):
                    a, r, g, b = data[4 * i], data[4 * i + 1], data[4 * i + 2], data[4 * i + 3]
                    # ARGB in network order, straight alpha: laid over the panel.
                    mix = [(c * a + p * (255 - a)) / 255 for c, p in ((r, pr), (g, pg), (b, pb))]
                    best = max(best, abs(luminance(*mix) - base))
                say("contrast %s %.3f" % (panel, best))
        return
    say("no item")


if __name__ == "__main__":
    main()
