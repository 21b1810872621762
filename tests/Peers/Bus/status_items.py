#!/usr/bin/python3
# Status icons and a watcher on a private session bus, for the pocket's tests. Each mode
# prints "ready" once it is on the bus (an item or indicator: once the watcher lists it), then
# one line per call it receives.
#
#   watcher [LATE|DEAF]      a StatusNotifierWatcher that lists items as "name/path"; LATE: the
#                            first read of its properties finds no object, as a watcher that
#                            has taken its name but not yet put its object on the bus; DEAF: the
#                            first call to register an item is never answered nor taken, as by a
#                            watcher on a machine too busy to answer in time
#   oddwatcher               a watcher that answers and signals in other shapes than documented
#   item NAME KIND [BARE]    an item; KIND: plain, silent (never answers), badpixmap, html
#                            (markup and a bidirectional override in its title), menuonly,
#                            oddshape (properties of another shape), oddvalues (values of other
#                            types, signals with arguments), oddmenu (a menu layout of another
#                            shape), slowmenu (a menu whose every answer comes a second late,
#                            as from a program on a busy machine); BARE registers its
#                            well-known name alone
#   crowd COUNT SIDE [TELL]  COUNT items of one program at paths of their own, each with a
#                            SIDE × SIDE pixmap; "ready" once all are registered. TELL: also
#                            "registering" before the first, and "answered N" each time one
#                            more item has answered for the first time
#   indicator                an Ayatana indicator whose only action is its menu
#   named NAME ICON FOLDER   an item whose IconName is ICON with FOLDER as its IconThemePath,
#                            and whose menu's entry "_&Both" names ICON too
#   png PATH SIDE RGBA       writes a SIDE x SIDE PNG of one colour ("ff0000ff"), then "ready"
#   ping PID                 once a line comes on its input: asks the program with that process
#                            id for its own status item's Id and prints "answered" or
#                            "unanswered" (after 20 s)
#   storm COUNT RATE SECONDS COUNT items of one program; once every one has answered a read,
#                            each sends NewIcon, NewToolTip or NewTitle RATE times a second in
#                            all for SECONDS seconds, and a program that lists no item sends as
#                            many beside them; "storming" at the start, "stormed READS SENT" at the
#                            end (the reads of the items' properties during the storm, and the
#                            signals sent)
#   watcher storm ENTRIES RATE SECONDS FILE
#                            the watcher, its list padded with ENTRIES names that no program
#                            holds; once an item registered, it announces a bare name RATE
#                            times a second for SECONDS seconds, then writes the number of
#                            reads of its list during the storm to FILE
import os
import struct
import zlib
import sys
import time

import dbus
import dbus.bus
import dbus.lowlevel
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
    def __init__(self, bus, late=False, storm=None, deaf=False):
        self.bus = bus
        self.late = late
        self.deaf = deaf
        self.items = []
        self.hosts = []
        self.storm = storm
        self.reads = 0
        self.padding = ["org.example.Gone%d" % k for k in range(storm[0])] if storm else []
        super().__init__(bus, "/StatusNotifierWatcher")
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")

    def owner_changed(self, name, old, new):
        if new:
            return
        for entry in [e for e in self.items if e.split("/", 1)[0] == name or e == name]:
            self.items.remove(entry)
            self.StatusNotifierItemUnregistered(entry)

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender", async_callbacks=("reply", "error"))
    def RegisterStatusNotifierItem(self, service, sender=None, reply=None, error=None):
        if self.deaf:
            self.deaf = False
            say("lost a registration")
            return
        reply()
        if service.startswith("/"):
            entry = sender + service
        else:
            entry = service + "/StatusNotifierItem"
        if entry not in self.items:
            self.items.append(entry)
            self.StatusNotifierItemRegistered(entry)
            if self.storm and not getattr(self, "storming", False):
                self.storming = True
                GLib.timeout_add(500, self.start_storm)

    def start_storm(self):
        _, rate, seconds, out = self.storm
        self.reads = 0
        end = time.monotonic() + seconds

        def tick():
            for _ in range(max(1, rate // 100)):
                self.StatusNotifierItemRegistered("org.example.Gone%d" % (self.reads % 97))
            if time.monotonic() < end:
                return True
            with open(out, "w") as f:
                f.write("%d\n" % self.reads)
            return False

        GLib.timeout_add(10, tick)
        return False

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
        self.reads += 1
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items + self.padding, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(bool(self.hosts)),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if self.late:
            self.late = False
            raise dbus.exceptions.DBusException("No such object", name="org.freedesktop.DBus.Error.UnknownObject")
        return self.properties()


def square(side, argb):
    return dbus.Struct((dbus.Int32(side), dbus.Int32(side), dbus.ByteArray(bytes(argb) * side * side)), signature="iiay")


class OddWatcher(dbus.service.Object):
    """Every answer and signal in a shape the protocol does not have."""

    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.StatusNotifierItemRegistered(7)
        self.StatusNotifierItemUnregistered([1, 2])

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="i")
    def StatusNotifierItemRegistered(self, entry):
        pass

    @dbus.service.signal(WATCHER, signature="ai")
    def StatusNotifierItemUnregistered(self, entry):
        pass

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return dbus.Int32(0)

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"RegisteredStatusNotifierItems": dbus.Array([1, 2, 3], signature="i"),
                "RegisteredSNIEntries": dbus.Array(["a", "b"], signature="s"),
                "IsStatusNotifierHostRegistered": dbus.String("yes")}


# The items of a crowd that answered once; counted aloud when the crowd tells.
answered = set()
telling = []
MENU_KINDS = ("menuonly", "oddmenu", "named", "slowmenu")


class Item(dbus.service.Object):
    def __init__(self, bus, name, kind, path="/StatusNotifierItem", pixmaps=None, icon="", folder=""):
        self.name = name
        self.kind = kind
        self.pixmaps = pixmaps
        self.icon = icon
        self.folder = folder
        self.reads = 0
        super().__init__(bus, path)
        if kind in MENU_KINDS:
            self.menu = Menu(bus, name, kind == "oddmenu", icon if kind == "named" else "", kind == "slowmenu")

    def properties(self):
        title = self.name
        pixmaps = [square(16, (255, 200, 0, 0)), square(22, (255, 0, 160, 0)), square(48, (255, 0, 0, 200))]
        if self.kind == "html":
            title = "<b>" + self.name + "</b> &amp; \u202eevil"
        if self.pixmaps is not None:
            pixmaps = self.pixmaps
        if self.kind == "badpixmap":
            pixmaps = [dbus.Struct((dbus.Int32(22), dbus.Int32(22), dbus.ByteArray(b"\x01\x02\x03")), signature="iiay"),
                       dbus.Struct((dbus.Int32(-4), dbus.Int32(70000), dbus.ByteArray(b"")), signature="iiay")]
        props = {
            "Category": "ApplicationStatus",
            "Id": self.name,
            "Title": title,
            "Status": "Active",
            "IconName": self.icon,
            "IconThemePath": self.folder,
            "IconPixmap": dbus.Array(pixmaps, signature="(iiay)"),
            "ItemIsMenu": dbus.Boolean(self.kind in MENU_KINDS),
            "ToolTip": dbus.Struct(("", dbus.Array([], signature="(iiay)"), "", ""), signature="sa(iiay)ss"),
        }
        props["Menu"] = dbus.ObjectPath("/Menu" if self.kind in MENU_KINDS else "/NO_DBUSMENU")
        return props

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v", async_callbacks=("reply", "error"))
    def Get(self, interface, name, reply, error):
        if self.kind != "silent":
            reply(self.properties()[name])

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}", async_callbacks=("reply", "error"))
    def GetAll(self, interface, reply, error):
        if self.kind == "oddvalues":
            # Every field of another type, and change signals that carry what they should not.
            odd_signal(self, "NewTitle", "s", "x")
            odd_signal(self, "NewStatus", "i", 3)
            reply({"Title": dbus.Int32(5), "Id": dbus.Array(["a"], signature="s"), "IconName": dbus.Int32(1),
                   "IconPixmap": dbus.Array([1, 2], signature="i"), "ToolTip": dbus.String("tip"),
                   "ItemIsMenu": dbus.String("true"), "Menu": dbus.String("/Menu"),
                   "AttentionIconPixmap": dbus.Struct((1, 2), signature="ii"), "IconThemePath": dbus.Boolean(True)})
        elif self.kind != "silent":
            self.reads += 1
            reply(self.properties())
            if telling and self.name not in answered:
                answered.add(self.name)
                say("answered %d" % len(answered))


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

    @dbus.service.signal(ITEM, signature="")
    def NewIcon(self):
        pass

    @dbus.service.signal(ITEM, signature="")
    def NewToolTip(self):
        pass


class OddShapeItem(dbus.service.Object):
    """Properties answered in another shape than a{sv}."""

    def __init__(self, bus, name):
        self.name = name
        super().__init__(bus, "/StatusNotifierItem")

    @dbus.service.method(PROPS, in_signature="s", out_signature="ii")
    def GetAll(self, interface):
        return (1, 2)

    @dbus.service.method(ITEM, in_signature="ii")
    def ContextMenu(self, x, y):
        say("contextmenu %s" % self.name)

    @dbus.service.method(ITEM, in_signature="ii")
    def Activate(self, x, y):
        say("activate %s" % self.name)


class Menu(dbus.service.Object):
    def __init__(self, bus, name, odd=False, icon="", slow=False):
        self.name = name
        self.odd = odd
        self.icon = icon
        self.slow = slow
        super().__init__(bus, "/Menu")

    def answer(self, reply, *values):
        if self.slow:
            GLib.timeout_add(1000, lambda: reply(*values) and False)
        else:
            reply(*values)

    @dbus.service.method(MENU, in_signature="i", out_signature="b", async_callbacks=("reply", "error"))
    def AboutToShow(self, entry, reply, error):
        say("abouttoshow %d" % entry)
        self.answer(reply, False)

    @dbus.service.method(MENU, in_signature="iias", async_callbacks=("reply", "error"))
    def GetLayout(self, parent, depth, names, reply, error):
        if self.odd:
            # Children as strings, not variants.
            reply(dbus.UInt32(1), dbus.Struct((dbus.Int32(0), dbus.Dictionary({}, signature="sv"),
                                               dbus.Array(["Open"], signature="s")), signature="ia{sv}as"))
            return
        self.answer(reply, *self.layout())

    def layout(self):
        def entry(i, props, children=()):
            return dbus.Struct((dbus.Int32(i), dbus.Dictionary(props, signature="sv"),
                                dbus.Array([dbus.Struct(c, signature="ia{sv}av", variant_level=1) for c in children], signature="v")),
                               signature="ia{sv}av")
        first = (dbus.Int32(1), dbus.Dictionary({"label": "_Open " + self.name}, signature="sv"), dbus.Array([], signature="v"))
        if self.icon:
            first = (dbus.Int32(1), dbus.Dictionary({"label": "_&Both", "icon-name": self.icon}, signature="sv"),
                     dbus.Array([], signature="v"))
        line = (dbus.Int32(2), dbus.Dictionary({"type": "separator"}, signature="sv"), dbus.Array([], signature="v"))
        gone = (dbus.Int32(3), dbus.Dictionary({"label": "Hidden", "visible": False}, signature="sv"), dbus.Array([], signature="v"))
        return (dbus.UInt32(1), entry(0, {"children-display": "submenu"}, [first, line, gone]))

    @dbus.service.method(MENU, in_signature="isvu")
    def Event(self, entry, event, data, timestamp):
        say("event %d %s" % (entry, event))


def odd_signal(item, member, signature, value):
    """A change signal of the item that carries what it should not."""
    message = dbus.lowlevel.SignalMessage(item.__dbus_object_path__, ITEM, member)
    message.append(value, signature=signature)
    item.connection.send_message(message)


def write_png(path, side, rgba):
    """One colour, written a row at a time: a large picture costs little here."""
    pixel = bytes.fromhex(rgba)
    row = b"\x00" + pixel * side
    packer = zlib.compressobj(9)
    data = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def program_item(bus, pid):
    """The program's own status item: a name of its process that answers for one."""
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    for name in daemon.ListNames(dbus_interface="org.freedesktop.DBus"):
        if not name.startswith(":"):
            continue
        try:
            if daemon.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus") != pid:
                continue
            item = bus.get_object(name, "/StatusNotifierItem", introspect=False)
            item.Get(ITEM, "Id", dbus_interface=PROPS, timeout=20)
            return item
        except dbus.DBusException:
            continue
    return None


def storm(bus, count, rate, seconds):
    items = []
    pixmaps = [square(22, (255, 30, 120, 200))]
    wait_for_watcher(bus)
    watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher")
    for k in range(count):
        path = "/Storm/i%d" % k
        items.append(Item(bus, "Storm%d" % k, "plain", path, pixmaps))
        watcher.RegisterStatusNotifierItem(path, dbus_interface=WATCHER)
    say("ready")
    # A program that lists no item, saying the same on the interface of items.
    stranger = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])

    def stranger_says(member):
        message = dbus.lowlevel.SignalMessage("/StatusNotifierItem", ITEM, member)
        stranger.send_message(message)

    def start():
        if any(item.reads == 0 for item in items):
            return True
        before = sum(item.reads for item in items)
        say("storming")
        end = time.monotonic() + seconds
        per_tick = max(1, rate // 100)
        sent = [0]
        members = ("NewIcon", "NewToolTip", "NewTitle")

        def tick():
            for _ in range(per_tick):
                member = members[sent[0] // (2 * count) % 3]
                for item in items:
                    getattr(item, member)()
                    stranger_says(member)
                sent[0] += 2 * count
            if time.monotonic() < end:
                return True
            say("stormed %d %d" % (sum(item.reads for item in items) - before, sent[0]))
            return False

        GLib.timeout_add(10, tick)
        return False

    GLib.timeout_add(100, start)
    return items + [stranger]


def wait_for_watcher(bus):
    for _ in range(1200):
        if bus.name_has_owner(WATCHER):
            return
        time.sleep(0.05)


def main():
    bus = dbus.SessionBus()
    mode = sys.argv[1]
    keep = []
    if mode == "watcher":
        name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
        stormy = None
        if len(sys.argv) > 2 and sys.argv[2] == "storm":
            stormy = (int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), sys.argv[6])
        keep += [name, Watcher(bus, len(sys.argv) > 2 and sys.argv[2] == "late", stormy,
                               len(sys.argv) > 2 and sys.argv[2] == "deaf")]
    elif mode == "png":
        write_png(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        say("ready")
        return
    elif mode == "ping":
        pid = int(sys.argv[2])
        item = None
        while sys.stdin.readline():
            try:
                item = item or program_item(bus, pid)
                item.Get(ITEM, "Id", dbus_interface=PROPS, timeout=20)
                say("answered")
            except (dbus.DBusException, AttributeError):
                say("unanswered")
        return
    elif mode == "storm":
        keep += storm(bus, int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]))
        GLib.MainLoop().run()
        return
    elif mode == "named":
        name, icon, folder = sys.argv[2], sys.argv[3], sys.argv[4]
        keep.append(Item(bus, name, "named", icon=icon, folder=folder))
        wait_for_watcher(bus)
        watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher")
        watcher.RegisterStatusNotifierItem("/StatusNotifierItem", dbus_interface=WATCHER)
    elif mode == "oddwatcher":
        name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
        keep += [name, OddWatcher(bus)]
    elif mode == "crowd":
        count, side = int(sys.argv[2]), int(sys.argv[3])
        if len(sys.argv) > 4 and sys.argv[4] == "tell":
            telling.append(True)
        pixmaps = [square(side, (255, 30, 120, 200))]
        wait_for_watcher(bus)
        watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher")
        if telling:
            say("registering")
        for k in range(count):
            path = "/Crowd/i%d" % k
            keep.append(Item(bus, "Crowd%d" % k, "plain", path, pixmaps))
            watcher.RegisterStatusNotifierItem(path, dbus_interface=WATCHER)
    elif mode == "item":
        title, kind = sys.argv[2], sys.argv[3]
        bare = len(sys.argv) > 4 and sys.argv[4] == "bare"
        keep.append(OddShapeItem(bus, title) if kind == "oddshape" else Item(bus, title, kind))
        if bare:
            well_known = "org.kde.StatusNotifierItem-%d-1" % os.getpid()
            keep.append(dbus.service.BusName(well_known, bus, do_not_queue=True))
            service = well_known
        else:
            service = "/StatusNotifierItem"
        wait_for_watcher(bus)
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
