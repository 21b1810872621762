// Frames through Feishu's official Node SDK, for the codec's tests. Reads one request per
// line and answers each with one line:
//   "hex <bytes>"  -> "<the SDK's encoding of what it decoded> <the decoded fields as JSON>"
//   "json <fields>" -> "<the SDK's encoding of a frame with those fields>"
// Fields: SeqID, LogID, service, method, headers [[key, value]…], payloadEncoding,
// payloadType, LogIDNew (each only when present) and payload in hex.
"use strict";
require("@larksuiteoapi/node-sdk");
const pbbp2 = require("protobufjs/minimal").roots["default"].pbbp2;
const readline = require("readline");

function fields(frame) {
  const out = {
    SeqID: Number(frame.SeqID),
    LogID: Number(frame.LogID),
    service: frame.service,
    method: frame.method,
    headers: frame.headers.map((h) => [h.key, h.value]),
    payload: Buffer.from(frame.payload).toString("hex"),
  };
  for (const name of ["payloadEncoding", "payloadType", "LogIDNew"])
    if (Object.hasOwnProperty.call(frame, name)) out[name] = frame[name];
  return out;
}

function frameOf(object) {
  const frame = {
    SeqID: object.SeqID,
    LogID: object.LogID,
    service: object.service,
    method: object.method,
    headers: object.headers.map(([key, value]) => ({ key, value })),
    payload: Buffer.from(object.payload, "hex"),
  };
  for (const name of ["payloadEncoding", "payloadType", "LogIDNew"])
    if (name in object) frame[name] = object[name];
  return frame;
}

const hex = (bytes) => Buffer.from(bytes).toString("hex");

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  const space = line.indexOf(" ");
  const word = line.slice(0, space), rest = line.slice(space + 1);
  try {
    if (word === "hex") {
      const decoded = pbbp2.Frame.decode(Buffer.from(rest, "hex"));
      console.log(hex(pbbp2.Frame.encode(decoded).finish()) + " " + JSON.stringify(fields(decoded)));
    } else if (word === "json") {
      console.log(hex(pbbp2.Frame.encode(frameOf(JSON.parse(rest))).finish()));
    }
  } catch (error) {
    console.log("error " + error.message);
  }
});
