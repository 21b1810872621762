#!/usr/bin/python3
"""A push connection's server for tests (DingTalk's stream gateway, Feishu's long
connection): a `websockets` server on 127.0.0.1 with the test's certificate. It prints
"listening <port>", then for each connection "open <path>", every message it receives
("text <payload>", or "hex <bytes in hex>" for a binary one) and "closed <code>" when the
connection ends. Lines on standard input act on the newest connection: "text <payload>",
"bytes <payload>" (UTF-8), "hex <bytes in hex>", "withhold" (stop reading, so pings go
unanswered; says "withheld"), "drop" (close the TCP connection without a close frame) and
"quit"."""
import asyncio
import ssl
import sys

import websockets

certificate, key = sys.argv[1:3]
# "withhold": the first connection is not read at all, so its first ping goes unanswered.
mode = sys.argv[3] if len(sys.argv) > 3 else ""
connections = []


def say(line):
    print(line, flush=True)


async def handler(ws, *_):
    connections.append(ws)
    if mode == "withhold" and len(connections) == 1:
        ws.transport.pause_reading()
    say("open " + ws.path)
    try:
        async for message in ws:
            if isinstance(message, bytes):
                say("hex " + message.hex())
            else:
                say("text " + message)
    except Exception:
        # A connection dropped mid-frame ends here; the "closed" line below still tells it.
        pass
    finally:
        await ws.wait_closed()
        say("closed %s" % ws.close_code)


async def commands():
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line or line.strip() == "quit":
            return
        word, _, rest = line.rstrip("\n").partition(" ")
        if not connections:
            continue
        ws = connections[-1]
        try:
            if word == "text":
                await ws.send(rest)
            elif word == "bytes":
                await ws.send(rest.encode("utf-8"))
            elif word == "hex":
                await ws.send(bytes.fromhex(rest))
            elif word == "withhold":
                ws.transport.pause_reading()
                say("withheld")
            elif word == "drop":
                ws.transport.abort()
        except Exception as error:
            say("error " + repr(error))


async def main():
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(certificate, key)
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context, ping_interval=None) as server:
        say("listening %d" % server.sockets[0].getsockname()[1])
        await asyncio.wait_for(commands(), 240)


asyncio.run(main())
