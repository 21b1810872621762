#!/usr/bin/python3
"""Feishu's open API and long connection for the program under test: HTTPS on
127.0.0.1:443 (the names are sent here by ZADADIZU_RESOLVE) and a `websockets` long
connection on a free port, both with the test's certificate (waiting while another test's
fakes hold port 443). Prints "listening <gateway port>", then "request <method> <path>" for
each API call ("send <id> <body>" for a message, "card <id> <body>" for a request card,
"update <message id> <body>" for a card changed), "open <path>" for each long connection,
"got <hex>" for each binary frame the program sends there and "closed <code>" when one
ends. A line "hex <bytes in hex>" on standard input goes to the open long connection as a
binary frame. Messages get the ids "om_<n>", groups "oc_group<n>"."""
import asyncio
import http.server
import json
import ssl
import sys
import threading

import websockets

certificate, key = sys.argv[1:3]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
gateway_port = 0
connections = []
counts = {"message": 0, "group": 0}
lock = threading.Lock()


def say(line):
    print(line, flush=True)


def numbered(kind):
    with lock:
        counts[kind] += 1
        return counts[kind]


class Api(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length)
        path = self.path.split("?")[0]
        say("request %s %s" % (self.command, path))
        try:
            body = json.loads(raw or b"{}")
        except ValueError:
            body = {}
        reply = {"code": 0, "data": {}}
        if path == "/callback/ws/endpoint":
            reply["data"] = {"URL": "wss://msg-frontier.feishu.cn:%d/ws/v2?device_id=1&service_id=42&ticket=tk" % gateway_port,
                             "ClientConfig": {}}
        elif path == "/open-apis/auth/v3/tenant_access_token/internal":
            reply = {"code": 0, "tenant_access_token": "T1", "expire": 7200}
        elif path == "/open-apis/im/v1/messages" and self.command == "POST":
            # Every message is a card here; request cards are those whose buttons name a track.
            kind = "card" if "zv-req-" in str(body.get("content", "")) else "send"
            number = numbered("message")
            say("%s om_%d %s" % (kind, number, json.dumps(body, ensure_ascii=False)))
            reply["data"] = {"message_id": "om_%d" % number}
        elif path.startswith("/open-apis/im/v1/messages/") and self.command == "PATCH":
            say("update %s %s" % (path.rsplit("/", 1)[1], json.dumps(body, ensure_ascii=False)))
        elif path == "/open-apis/im/v1/chats" and self.command == "POST":
            reply["data"] = {"chat_id": "oc_group%d" % numbered("group")}
        elif path.endswith("/reactions") and self.command == "POST":
            reply["data"] = {"reaction_id": "re_1"}
        data = json.dumps(reply).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_POST = answer
    do_GET = answer
    do_PUT = answer
    do_PATCH = answer
    do_DELETE = answer


async def handler(ws, *_):
    # Listed before it is announced: a push written on the announcement goes to it, not to a
    # connection that closed before.
    connections.append(ws)
    say("open " + (getattr(ws, "path", None) or ws.request.path))
    try:
        async for frame in ws:
            say("got " + (frame.hex() if isinstance(frame, bytes) else frame))
    except Exception:
        # A connection dropped mid-frame ends here; the "closed" line below still tells it.
        pass
    finally:
        await ws.wait_closed()
        say("closed %s" % ws.close_code)


async def main():
    global gateway_port
    # Another test's fakes may hold port 443 for a while: wait for it rather than fail.
    for _ in range(1500):
        try:
            api = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Api)
            break
        except OSError:
            await asyncio.sleep(0.2)
    else:
        raise SystemExit("port 443 stayed taken")
    api.socket = context.wrap_socket(api.socket, server_side=True)
    threading.Thread(target=api.serve_forever, daemon=True).start()
    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context) as server:
        gateway_port = list(server.sockets)[0].getsockname()[1]
        say("listening %d" % gateway_port)
        loop = asyncio.get_running_loop()

        def pushes():
            for line in sys.stdin:
                if line.startswith("hex ") and connections:
                    frame = bytes.fromhex(line[4:].strip())
                    asyncio.run_coroutine_threadsafe(connections[-1].send(frame), loop)

        threading.Thread(target=pushes, daemon=True).start()
        await asyncio.Future()


asyncio.run(main())
