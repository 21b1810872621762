#!/usr/bin/python3
"""A pointer for a headless Wayland compositor whose seat has none, speaking the Wayland wire
protocol itself (no client library): wlroots' zwlr_virtual_pointer_v1 (sway) or KWin's
org_kde_kwin_fake_input. Reads commands from standard input, one a line, and answers "ok" once
the compositor has handled them (a wl_display.sync round trip):

    move X Y          the pointer to X Y in the output's pixels
    press [BUTTON]    BUTTON (left, right, middle; default left) down
    release [BUTTON]
    click [BUTTON]    down and up
    key CODE          a Linux key code down and up
    keydown CODE      a Linux key code down (a modifier held for the next keys)
    keyup CODE        and up again

Under sway the keys come from one virtual keyboard (zwp_virtual_keyboard_v1) made at the start,
as a user's keyboard is there all along: sway gives the keyboard focus back to its focused window
whenever a keyboard joins the seat.

Usage: wayland_input.py WIDTH HEIGHT  (the output's size, for absolute motion)
"""
import os
import socket
import struct
import sys

BUTTONS = {"left": 0x110, "right": 0x111, "middle": 0x112}
# A United States keyboard with Linux key codes, as the compositor's own default.
KEYMAP = """xkb_keymap {
    xkb_keycodes { include "evdev+aliases(qwerty)" };
    xkb_types { include "complete" };
    xkb_compat { include "complete" };
    xkb_symbols { include "pc+us+inet(evdev)" };
};"""


class Connection:
    def __init__(self):
        runtime = os.environ["XDG_RUNTIME_DIR"]
        name = os.environ.get("WAYLAND_DISPLAY", "wayland-0")
        path = name if name.startswith("/") else os.path.join(runtime, name)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2
        self.buffer = b""
        self.globals = {}

    def new_id(self):
        value = self.next_id
        self.next_id += 1
        return value

    def send(self, obj, opcode, payload=b"", fd=None):
        size = 8 + len(payload)
        message = struct.pack("<II", obj, (size << 16) | opcode) + payload
        if fd is None:
            self.sock.sendall(message)
        else:
            socket.send_fds(self.sock, [message], [fd])

    def events(self):
        while True:
            while len(self.buffer) >= 8:
                obj, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) < size:
                    break
                body = self.buffer[8:size]
                self.buffer = self.buffer[size:]
                yield obj, word & 0xFFFF, body
            chunk = self.sock.recv(65536)
            if not chunk:
                raise SystemExit("the compositor closed the connection")
            self.buffer += chunk

    def roundtrip(self, on_event=None):
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        for obj, opcode, body in self.events():
            if obj == callback and opcode == 0:
                return
            if obj == 1 and opcode == 0:  # wl_display.error
                _, code = struct.unpack_from("<II", body)
                raise SystemExit("protocol error %d: %r" % (code, body[12:]))
            if on_event:
                on_event(obj, opcode, body)


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * ((4 - len(data) % 4) % 4)


def fixed(value):
    return struct.pack("<i", int(round(value * 256)))


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    c = Connection()
    registry = c.new_id()
    c.send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry

    def on_global(obj, opcode, body):
        if obj == registry and opcode == 0:
            name, length = struct.unpack_from("<II", body)
            interface = body[8:8 + length - 1].decode()
            version = struct.unpack_from("<I", body, 8 + ((length + 3) & ~3))[0]
            c.globals[interface] = (name, version)

    c.roundtrip(on_global)

    def bind(interface, version):
        name, offered = c.globals[interface]
        new = c.new_id()
        c.send(registry, 0, struct.pack("<I", name) + string(interface) + struct.pack("<II", min(version, offered), new))
        return new

    if "zwlr_virtual_pointer_manager_v1" in c.globals:
        manager = bind("zwlr_virtual_pointer_manager_v1", 1)
        pointer = c.new_id()
        c.send(manager, 0, struct.pack("<II", 0, pointer))  # create_virtual_pointer(no seat)

        def move(x, y):
            c.send(pointer, 1, struct.pack("<IIIII", 0, x, y, width, height))
            c.send(pointer, 4)

        def button(code, down):
            c.send(pointer, 2, struct.pack("<III", 0, code, 1 if down else 0))
            c.send(pointer, 4)

        key = None
        if "zwp_virtual_keyboard_manager_v1" in c.globals and "wl_seat" in c.globals:
            seat = bind("wl_seat", 1)
            keyboards = bind("zwp_virtual_keyboard_manager_v1", 1)
            keyboard = c.new_id()
            c.send(keyboards, 0, struct.pack("<II", seat, keyboard))  # create_virtual_keyboard
            keymap = (KEYMAP + "\0").encode()
            fd = os.memfd_create("keymap")
            os.write(fd, keymap)
            c.send(keyboard, 0, struct.pack("<II", 1, len(keymap)), fd)  # keymap(xkb v1, fd, size)
            os.close(fd)
            clock = [0]

            def key(code, states=(1, 0)):
                for state in states:
                    clock[0] += 10
                    # A virtual keyboard tells its modifiers itself (left Ctrl is Control, 4),
                    # held before the key goes down, as a keyboard's own state would be.
                    if code == 29 and state:
                        c.send(keyboard, 2, struct.pack("<IIII", 4, 0, 0, 0))
                    c.send(keyboard, 1, struct.pack("<III", clock[0], code, state))
                    if code == 29 and not state:
                        c.send(keyboard, 2, struct.pack("<IIII", 0, 0, 0, 0))
    elif "org_kde_kwin_fake_input" in c.globals:
        fake = bind("org_kde_kwin_fake_input", 4)
        c.send(fake, 0, string("Zadadizu tests") + string("drive the desktop"))  # authenticate

        def move(x, y):
            c.send(fake, 9, fixed(x) + fixed(y))

        def button(code, down):
            c.send(fake, 2, struct.pack("<II", code, 1 if down else 0))

        def key(code, states=(1, 0)):
            for state in states:
                c.send(fake, 10, struct.pack("<II", code, state))
    else:
        raise SystemExit("the compositor offers no virtual pointer")
    c.roundtrip()
    serve(move, button, key, c.roundtrip)


def serve(move, button, key, settle=lambda: None):
    """Answers the lines of standard input with the given hands; `settle` returns once the
    compositor has handled what was sent."""
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        verb = words[0]
        which = BUTTONS.get(words[1] if len(words) > 1 else "left", 0x110)
        if verb == "move":
            move(int(words[1]), int(words[2]))
        elif verb == "press":
            button(which, True)
        elif verb == "release":
            button(which, False)
        elif verb == "click":
            button(which, True)
            button(which, False)
        elif verb == "key" and key:
            key(int(words[1]))
        elif verb in ("keydown", "keyup") and key:
            key(int(words[1]), (1,) if verb == "keydown" else (0,))
        else:
            print("unknown: " + line.strip(), flush=True)
            continue
        settle()
        print("ok", flush=True)

if __name__ == "__main__":
    main()
