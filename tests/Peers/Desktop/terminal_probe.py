#!/usr/bin/python3
"""What runs inside the test's terminal window: it asks the terminal for mouse reports and
writes each button press ("click X Y", cells from 1) and each key ("key TEXT") it receives as a
line of the file named by its argument, "ready" first."""
import os
import re
import sys
import termios
import tty

out = open(sys.argv[1], "a", buffering=1)
fd = sys.stdin.fileno()
tty.setraw(fd)
# Button presses and releases, reported in the SGR form.
os.write(sys.stdout.fileno(), b"\x1b[?1000h\x1b[?1006h")
out.write("ready\n")
pending = b""
report = re.compile(rb"\x1b\[<(\d+);(\d+);(\d+)([Mm])")
try:
    while True:
        data = os.read(fd, 1024)
        if not data:
            break
        pending += data
        while pending:
            match = report.match(pending)
            if match:
                if match.group(4) == b"M" and int(match.group(1)) < 64:
                    out.write("click %s %s\n" % (match.group(2).decode(), match.group(3).decode()))
                pending = pending[match.end():]
            elif pending.startswith(b"\x1b[<"):
                break  # the rest of a report comes next
            else:
                out.write("key %r\n" % pending[:1].decode("latin-1"))
                pending = pending[1:]
finally:
    termios.tcsetattr(fd, termios.TCSANOW, termios.tcgetattr(fd))
