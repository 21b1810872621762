#!/usr/bin/python3
"""Other programs of the desktop, for the program under test. Each mode prints "ready" once
it is there, then one line per thing it sees.

  file-manager        a file manager's common D-Bus interface (org.freedesktop.FileManager1)
                      on the session bus the environment names; prints
                      "ShowItems <uri> ..." for each call
  drag-source URI...  a small window, kept above the others, from which a press and a drag
                      carries the URIs as a text/uri-list; prints "ready <x> <y>" (the middle
                      of the window on the screen), then "begin", "accepted" once the
                      target under the pointer takes a drop, "sent" once the drop asked for
                      the data, and "end"
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

FILE_MANAGER = "org.freedesktop.FileManager1"


def say(line):
    print(line, flush=True)


def file_manager():
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop

    class FileManager(dbus.service.Object):
        @dbus.service.method(FILE_MANAGER, in_signature="ass")
        def ShowItems(self, uris, startup_id):
            say("ShowItems " + " ".join(str(uri) for uri in uris))

        @dbus.service.method(FILE_MANAGER, in_signature="ass")
        def ShowFolders(self, uris, startup_id):
            say("ShowFolders " + " ".join(str(uri) for uri in uris))

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = [FileManager(bus, "/org/freedesktop/FileManager1"), dbus.service.BusName(FILE_MANAGER, bus, do_not_queue=True)]
    say("ready")
    GLib.MainLoop().run()
    del keep


def drag_source(uris):
    window = Gtk.Window(title="drag-source")
    window.set_default_size(120, 80)
    window.set_keep_above(True)
    window.move(20, 20)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="apps"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                        Gdk.DragAction.COPY)

    def data_get(widget, context, selection, info, time):
        selection.set_uris(uris)
        say("sent")

    def begin(widget, context):
        say("begin")
        # The target's answer: a drop is taken once it chose an action.
        context.connect("action-changed", lambda _, action: say("accepted") if action else None)

    box.connect("drag-begin", begin)
    box.connect("drag-data-get", data_get)
    box.connect("drag-end", lambda *_: say("end"))

    def mapped(widget, event):
        x, y = widget.get_window().get_origin()[1:]
        allocation = box.get_allocation()
        say("ready %d %d" % (x + allocation.x + allocation.width // 2, y + allocation.y + allocation.height // 2))
        return False

    window.connect("map-event", mapped)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


def main():
    mode = sys.argv[1]
    if mode == "file-manager":
        file_manager()
    elif mode == "drag-source":
        drag_source(sys.argv[2:])


if __name__ == "__main__":
    main()
