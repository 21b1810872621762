#!/usr/bin/python3
"""A wss peer on 127.0.0.1 built on `websockets`, with the test's certificate: it prints
"listening <port>", serves one connection in the given mode, and once the client has gone
prints what it saw as JSON.

Modes: "echo" sends every message back (and one fragmented message first); "withhold"
stops reading, says "paused", and reads again (answering pings late) only when a line
"resume" comes on standard input; "close" closes at once with code 1000; "rawclose:<hex>" writes a close frame with that body
as it is (a code no library would send among them) and waits for the client's answer."""
import asyncio
import json
import ssl
import sys

import websockets

certificate, key, mode = sys.argv[1:4]
seen = {}


async def handler(ws, *_):
    seen["path"] = ws.path
    seen["host"] = ws.request_headers.get("Host")
    try:
        if mode == "echo":
            async def pieces():
                yield "分段"
                yield "的消息"
            await ws.send(pieces())
            async for message in ws:
                await ws.send(message)
        elif mode == "withhold":
            ws.transport.pause_reading()
            await ws.send("paused")
            line = await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
            seen["told"] = line.strip()
            ws.transport.resume_reading()
            await ws.wait_closed()
        elif mode == "close":
            await ws.close(code=1000, reason="bye")
        elif mode.startswith("rawclose:"):
            body = bytes.fromhex(mode[len("rawclose:"):])
            ws.transport.write(bytes([0x88, len(body)]) + body)
        await ws.wait_closed()
    except Exception as error:  # reported, not raised: the test reads it
        seen["error"] = repr(error)
    finally:
        seen["closeCode"] = ws.close_code
        done.set_result(None)


async def main():
    global done
    done = asyncio.get_running_loop().create_future()
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(certificate, key)
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context) as server:
        print("listening", server.sockets[0].getsockname()[1], flush=True)
        await asyncio.wait_for(done, 90)
    print(json.dumps(seen), flush=True)


asyncio.run(main())
