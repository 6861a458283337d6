#!/usr/bin/env python3
"""A shared-session server written from docs/networking.md and
brena_proto.proto alone, for the client's tests.

  brena_server.py CERT KEY CLASSES_FOLDER OUT_FOLDER SCRIPT PORT_FILE

Listens with TLS (CERT, KEY) on 127.0.0.1 at a port of the system's
choosing, which it writes to PORT_FILE, and takes one connection. It logs
the opening request and every message it receives, one JSON object a line,
to OUT_FOLDER/log.jsonl (files that arrive are written to OUT_FOLDER and
logged with their SHA-256), and follows SCRIPT, a JSON list of steps:

  {"expect": TYPE}                      receive a message of that type
  {"send": TYPE, "message": NAME, "text": TEXT}
                                        send the payload NAME (a class of
                                        brena_proto.proto) in protobuf text
                                        format, in the client's conversation
  {"wait_file": NAME}                   wait for OUT_FOLDER/NAME to appear
  {"expect_eof": true}                  the client closes the connection
  {"switch": true}                      answer the opening request here
                                        (without this step, at once)

CLASSES_FOLDER holds brena_proto_pb2.py (protoc --python_out). Exits with 0
when every step held.
"""
import hashlib
import json
import os
import socket
import ssl
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform", "networking"))
from python_peer import Peer  # noqa: E402  the pump framing of docs/networking.md

SWITCHING = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: morva-pump\r\nConnection: Upgrade\r\n"
             b"Pump-Version: 4\r\n\r\n")
NAMES = {11000: "MsgCreateSession", 11001: "MsgJoinSession", 11002: "MsgDestroySession",
         11004: "MsgUploadScene", 11005: "MsgUploadAsset", 11007: "MsgUserMainCameraRepositioned",
         11009: "MsgRenderStarted", 11010: "MsgNewViewPoint"}


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def main():
    cert, key, classes, out, script_path, port_file = sys.argv[1:7]
    sys.path.insert(0, classes)
    import brena_proto_pb2 as proto
    from google.protobuf import json_format, text_format

    log = open(os.path.join(out, "log.jsonl"), "a", buffering=1)

    def note(record):
        log.write(json.dumps(record) + "\n")

    with open(script_path) as f:
        script = json.load(f)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    temporary = port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.replace(temporary, port_file)
    listener.settimeout(300)
    plain, _ = listener.accept()
    plain.settimeout(120)
    try:
        connection = context.wrap_socket(plain, server_side=True)
    except (ssl.SSLError, OSError) as e:
        note({"handshake_failed": str(e)})
        return 3
    peer = Peer.__new__(Peer)
    peer.sock = connection
    peer.pending = b""
    head = b""
    while b"\r\n\r\n" not in head:
        head += peer.read_exact(1)
    note({"request": head.split(b"\r\n", 1)[0].decode("ascii", "replace")})
    if not any("switch" in step for step in script):
        connection.sendall(SWITCHING)

    conversation = 0
    for step in script:
        if "expect" in step:
            try:
                message = peer.receive(out)
            except (EOFError, ConnectionError, ssl.SSLError) as e:
                note({"eof_instead_of": step["expect"], "why": str(e)})
                return 1
            conversation = conversation or message["conversation"]
            record = {"type": message["type"], "conversation": message["conversation"]}
            name = NAMES.get(message["type"])
            if name:
                payload = getattr(proto, name)()
                payload.ParseFromString(message["payload"])
                record["fields"] = json_format.MessageToDict(payload, preserving_proto_field_name=True)
            record["payload_size"] = len(message["payload"])
            record["files"] = {str(i): {"name": os.path.basename(p), "sha256": sha256(p)}
                               for i, p in message["files"].items()}
            record["memory"] = {str(i): hashlib.sha256(d).hexdigest() for i, d in message["memory"].items()}
            note(record)
            if message["type"] != step["expect"]:
                return 1
        elif "send" in step:
            payload = text_format.Parse(step.get("text", ""), getattr(proto, step["message"])())
            peer.send(step["send"], conversation, payload.SerializeToString())
        elif "wait_file" in step:
            end = time.monotonic() + 300
            while not os.path.exists(os.path.join(out, step["wait_file"])):
                if time.monotonic() > end:
                    note({"no_file": step["wait_file"]})
                    return 1
                time.sleep(0.01)
        elif "switch" in step:
            try:
                connection.sendall(SWITCHING)
            except (OSError, ssl.SSLError) as e:
                note({"switch_failed": str(e)})
        elif "expect_eof" in step:
            try:
                message = peer.receive(out)
                note({"type": message["type"], "instead_of_eof": True})
                return 1
            except (EOFError, ConnectionError, ssl.SSLError, ValueError):
                note({"eof": True})
    connection.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
