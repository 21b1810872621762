#!/usr/bin/python3
# Status icons and a watcher on a private session bus, for the pocket's tests. Each mode
# prints "ready" once it is on the bus (an item or indicator: once the watcher lists it), then
# one line per call it receives.
#
#   watcher                  a StatusNotifierWatcher that lists items as "name/path"
#   item NAME KIND [BARE]    an item; KIND: plain, silent (never answers), badpixmap, html
#                            (markup and a bidirectional override in its title), menuonly;
#                            BARE registers its well-known name alone
#   indicator                an Ayatana indicator whose only action is its menu
import os
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
PROPS = "org.freedesktop.DBus.Properties"
MENU = "com.canonical.dbusmenu"


def say(line):
    print(line, flush=True)


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        self.bus = bus
        self.items = []
        self.hosts = []
        super().__init__(bus, "/StatusNotifierWatcher")
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")

    def owner_changed(self, name, old, new):
        if new:
            return
        for entry in [e for e in self.items if e.split("/", 1)[0] == name or e == name]:
            self.items.remove(entry)
            self.StatusNotifierItemUnregistered(entry)

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        if service.startswith("/"):
            entry = sender + service
        else:
            entry = service + "/StatusNotifierItem"
        if entry not in self.items:
            self.items.append(entry)
            self.StatusNotifierItemRegistered(entry)

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierHost(self, service, sender=None):
        self.hosts.append(service)
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, entry):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, entry):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(bool(self.hosts)),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()


def square(side, argb):
    return dbus.Struct((dbus.Int32(side), dbus.Int32(side), dbus.ByteArray(bytes(argb) * side * side)), signature="iiay")


class Item(dbus.service.Object):
    def __init__(self, bus, name, kind):
        self.name = name
        self.kind = kind
        super().__init__(bus, "/StatusNotifierItem")
        if kind == "menuonly":
            self.menu = Menu(bus, name)

    def properties(self):
        title = self.name
        pixmaps = [square(16, (255, 200, 0, 0)), square(22, (255, 0, 160, 0)), square(48, (255, 0, 0, 200))]
        if self.kind == "html":
            title = "<b>" + self.name + "</b> &amp; \u202eevil"
        if self.kind == "badpixmap":
            pixmaps = [dbus.Struct((dbus.Int32(22), dbus.Int32(22), dbus.ByteArray(b"\x01\x02\x03")), signature="iiay"),
                       dbus.Struct((dbus.Int32(-4), dbus.Int32(70000), dbus.ByteArray(b"")), signature="iiay")]
        props = {
            "Category": "ApplicationStatus",
            "Id": self.name,
            "Title": title,
            "Status": "Active",
            "IconName": "",
            "IconPixmap": dbus.Array(pixmaps, signature="(iiay)"),
            "ItemIsMenu": dbus.Boolean(self.kind == "menuonly"),
            "ToolTip": dbus.Struct(("", dbus.Array([], signature="(iiay)"), "", ""), signature="sa(iiay)ss"),
        }
        props["Menu"] = dbus.ObjectPath("/Menu" if self.kind == "menuonly" else "/NO_DBUSMENU")
        return props

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v", async_callbacks=("reply", "error"))
    def Get(self, interface, name, reply, error):
        if self.kind != "silent":
            reply(self.properties()[name])

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}", async_callbacks=("reply", "error"))
    def GetAll(self, interface, reply, error):
        if self.kind != "silent":
            reply(self.properties())

    @dbus.service.method(ITEM, in_signature="ii", async_callbacks=("reply", "error"))
    def Activate(self, x, y, reply, error):
        say("activate %s" % self.name)
        if self.kind != "silent":
            reply()

    @dbus.service.method(ITEM, in_signature="ii")
    def ContextMenu(self, x, y):
        say("contextmenu %s" % self.name)

    @dbus.service.method(ITEM, in_signature="ii")
    def SecondaryActivate(self, x, y):
        say("secondary %s" % self.name)

    @dbus.service.signal(ITEM, signature="")
    def NewTitle(self):
        pass


class Menu(dbus.service.Object):
    def __init__(self, bus, name):
        self.name = name
        super().__init__(bus, "/Menu")

    @dbus.service.method(MENU, in_signature="i", out_signature="b")
    def AboutToShow(self, entry):
        say("abouttoshow %d" % entry)
        return False

    @dbus.service.method(MENU, in_signature="iias", out_signature="u(ia{sv}av)")
    def GetLayout(self, parent, depth, names):
        def entry(i, props, children=()):
            return dbus.Struct((dbus.Int32(i), dbus.Dictionary(props, signature="sv"),
                                dbus.Array([dbus.Struct(c, signature="ia{sv}av", variant_level=1) for c in children], signature="v")),
                               signature="ia{sv}av")
        first = (dbus.Int32(1), dbus.Dictionary({"label": "_Open " + self.name}, signature="sv"), dbus.Array([], signature="v"))
        line = (dbus.Int32(2), dbus.Dictionary({"type": "separator"}, signature="sv"), dbus.Array([], signature="v"))
        gone = (dbus.Int32(3), dbus.Dictionary({"label": "Hidden", "visible": False}, signature="sv"), dbus.Array([], signature="v"))
        return (dbus.UInt32(1), entry(0, {"children-display": "submenu"}, [first, line, gone]))

    @dbus.service.method(MENU, in_signature="isvu")
    def Event(self, entry, event, data, timestamp):
        say("event %d %s" % (entry, event))


def main():
    bus = dbus.SessionBus()
    mode = sys.argv[1]
    keep = []
    if mode == "watcher":
        name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
        keep += [name, Watcher(bus)]
    elif mode == "item":
        title, kind = sys.argv[2], sys.argv[3]
        bare = len(sys.argv) > 4 and sys.argv[4] == "bare"
        keep.append(Item(bus, title, kind))
        if bare:
            well_known = "org.kde.StatusNotifierItem-%d-1" % os.getpid()
            keep.append(dbus.service.BusName(well_known, bus, do_not_queue=True))
            service = well_known
        else:
            service = "/StatusNotifierItem"
        for _ in range(1200):
            if bus.name_has_owner(WATCHER):
                break
            time.sleep(0.05)
        watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher")
        watcher.RegisterStatusNotifierItem(service, dbus_interface=WATCHER)
    elif mode == "indicator":
        import gi
        gi.require_version("Gtk", "3.0")
        gi.require_version("AyatanaAppIndicator3", "0.1")
        from gi.repository import AyatanaAppIndicator3 as Indicator, Gtk
        indicator = Indicator.Indicator.new("pocket-indicator", "dialog-information",
                                            Indicator.IndicatorCategory.APPLICATION_STATUS)
        indicator.set_title("Indicator")
        menu = Gtk.Menu()
        entry = Gtk.MenuItem(label="Pick me")
        entry.connect("activate", lambda _: say("picked"))
        menu.append(entry)
        menu.show_all()
        indicator.set_menu(menu)
        indicator.set_status(Indicator.IndicatorStatus.ACTIVE)
        keep += [indicator, menu]
        # The library registers in its own time (on whichever connection it uses): ready once
        # the watcher lists one of ours, looked at again whenever its list may have changed.
        from gi.repository import Gio
        ours = {bus.get_unique_name(), Gio.bus_get_sync(Gio.BusType.SESSION, None).get_unique_name()}

        def listed(*_):
            try:
                entries = bus.get_object(WATCHER, "/StatusNotifierWatcher").Get(
                    WATCHER, "RegisteredStatusNotifierItems", dbus_interface=PROPS)
            except dbus.DBusException:
                return
            if any(str(entry).split("/", 1)[0] in ours for entry in entries) and not keep_ready:
                keep_ready.append(True)
                say("ready")

        keep_ready = []
        bus.add_signal_receiver(listed, "StatusNotifierItemRegistered", WATCHER)
        listed()
        GLib.MainLoop().run()
        return
    say("ready")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
