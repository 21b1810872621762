#!/usr/bin/python3
"""DingTalk's open API and stream gateway for the program under test: HTTPS on
127.0.0.1:443 (the names are sent here by ZADADIZU_RESOLVE) and a `websockets` gateway on a
free port, both with the test's certificate (waiting while another test's fakes hold port
443). Prints "listening <gateway port>", then
"request <path>" for each API call (and "send <body>" for a message to a person, "group
<body>" for a message to a group, "card <body>" for a card made, "update <body>" for a card
changed, "top <body>" for a card made and pinned on top of a group), "open <path>" for each
gateway connection, "got <frame>" for each frame the program sends there and "closed <code>"
when one ends. A line "push <frame>" on standard input goes to the open gateway connection as
a text frame; "tap <track> <button id> <user>" presses a button of the card made under that
track id, as DingTalk reports it. A group made gets the conversation id "cid-group<n>"."""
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


def say(line):
    print(line, flush=True)


class Api(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        path = self.path.split("?")[0]
        say("request " + path)
        if path == "/v1.0/robot/oToMessages/batchSend":
            say("send " + json.dumps(json.loads(body or b"{}"), ensure_ascii=False))
        if path == "/v1.0/robot/groupMessages/send":
            say("group " + json.dumps(json.loads(body or b"{}"), ensure_ascii=False))
        if path == "/v1.0/card/instances" and self.command == "POST":
            say("card " + json.dumps(json.loads(body or b"{}"), ensure_ascii=False))
        if path == "/v1.0/card/instances" and self.command == "PUT":
            say("update " + json.dumps(json.loads(body or b"{}"), ensure_ascii=False))
        if path == "/v1.0/card/instances/createAndDeliver":
            say("top " + json.dumps(json.loads(body or b"{}"), ensure_ascii=False))
        if path == "/v1.0/im/group/create":
            groups.append(path)
            body = {"openConversationId": "cid-group%d" % len(groups), "chatid": "chat-group%d" % len(groups)}
        elif path == "/v1.0/gateway/connections/open":
            body = {"endpoint": "wss://wss-open-connection.dingtalk.com:%d/connect" % gateway_port, "ticket": "tk1"}
        elif path == "/v1.0/oauth2/accessToken":
            body = {"accessToken": "T1", "expireIn": 7200}
        else:
            body = {}
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST
    do_PUT = do_POST


connections = []
groups = []


def tap_frame(track, button, user):
    """A press of a card's button, as the stream gateway delivers it."""
    content = json.dumps({"cardPrivateData": {"params": {"id": button}}})
    data = {"outTrackId": track, "userId": user, "content": content}
    return json.dumps({"type": "CALLBACK", "headers": {"topic": "/v1.0/card/instances/callback",
                                                        "messageId": "tap-" + track},
                       "data": json.dumps(data)})


async def handler(ws, *_):
    # Listed before it is announced: a push written on the announcement goes to it, not to a
    # connection that closed before.
    connections.append(ws)
    say("open " + (getattr(ws, "path", None) or ws.request.path))
    try:
        async for frame in ws:
            say("got " + (frame if isinstance(frame, str) else frame.decode(errors="replace")))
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
                if line.startswith("push ") and connections:
                    asyncio.run_coroutine_threadsafe(connections[-1].send(line[5:].rstrip("\n")), loop)
                elif line.startswith("tap ") and connections:
                    track, button, user = line[4:].split()
                    asyncio.run_coroutine_threadsafe(connections[-1].send(tap_frame(track, button, user)), loop)

        threading.Thread(target=pushes, daemon=True).start()
        await asyncio.Future()


asyncio.run(main())
