#!/usr/bin/python3
"""An independent control-socket peer built on the `websockets` package: it takes one
connection, sends a request of its own before answering, then answers with a large
result split into fragments with a ping between them, and prints what it saw as JSON."""
import asyncio
import json
import os
import sys

import websockets

socket_path = sys.argv[1]
seen = {}


async def handler(ws, *_):
    try:
        request = json.loads(await ws.recv())
        seen["request"] = request
        await ws.send(json.dumps({"id": 99, "method": "item/tool/requestUserInput", "params": {}}))
        seen["refusal"] = json.loads(await ws.recv())
        body = json.dumps({"id": request["id"], "result": {"echo": request["params"], "pad": "x" * 70000}})

        async def fragments():
            yield body[:1000]
            await asyncio.wait_for(await ws.ping(b"between"), 20)
            seen["pong"] = True
            yield body[1000:]

        await ws.send(fragments())
        initialize = json.loads(await ws.recv())
        await ws.send(json.dumps({"id": initialize["id"], "result": {"codexHome": sys.argv[2]}}))
        seen["notification"] = json.loads(await ws.recv())
        await ws.wait_closed()
    except Exception as error:  # reported, not raised: the test reads it
        seen["error"] = repr(error)
    finally:
        done.set_result(None)


async def main():
    global done
    done = asyncio.get_running_loop().create_future()
    os.umask(0o077)
    # Served under another name first: the socket appears at its path only once it listens.
    async with websockets.unix_serve(handler, socket_path + ".new"):
        os.rename(socket_path + ".new", socket_path)
        print("listening", flush=True)
        await asyncio.wait_for(done, 60)
    print(json.dumps(seen), flush=True)


asyncio.run(main())
