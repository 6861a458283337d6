#!/usr/bin/env python3
"""A shared-session server written from docs/networking.md,
brena_proto.proto and livelink.proto alone, for the client's tests.

  brena_server.py CERT KEY CLASSES_FOLDER OUT_FOLDER SCRIPT PORT_FILE

Listens with TLS (CERT, KEY) on 127.0.0.1 at a port of the system's
choosing, which it writes to PORT_FILE, and takes one connection. It logs
the opening request and every message it receives, one JSON object a line,
to OUT_FOLDER/log.jsonl (files that arrive are written to OUT_FOLDER and
logged with their SHA-256; memory attachments are kept there too), and
follows SCRIPT, a JSON list of steps:

  {"expect": TYPE}                      receive a message of that type
  {"expect": TYPE, "skip": [TYPES]}     the same after any of those types
  {"send": TYPE, "message": NAME, "text": TEXT}
                                        send the payload NAME (a class of
                                        brena_proto.proto or livelink.proto)
                                        in protobuf text format, in the
                                        client's conversation; optional:
                                        "conversation": "new" opens the
                                        server's next one (a live-link job's),
                                        "job" sends in the last one opened;
                                        "memory": [[ID, PATH]] attaches the
                                        file's bytes, "files": [[ID, MODE,
                                        NAME, PATH]] the file itself
  {"wait_file": NAME}                   wait for OUT_FOLDER/NAME to appear
  {"expect_eof": true}                  the client closes the connection
  {"receive_all": true}                 receive and log whatever comes until
                                        the client closes the connection
  {"ack_assets": true}                  ask for each asset the last
                                        UploadScene counts, receive it, then
                                        acknowledge the last one
  {"switch": true}                      answer the opening request here
                                        (without this step, at once)

CLASSES_FOLDER holds brena_proto_pb2.py and livelink_pb2.py (protoc
--python_out). Exits with 0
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
         11009: "MsgRenderStarted", 11010: "MsgNewViewPoint",
         # What a viewer answers and sends as a live-link job's peer.
         10001: "MsgJobAcceptedByLiveLinkServer", 10004: "MsgGetSceneAssetFile",
         10009: "MsgSolvanePropertyChanged", 10011: "MsgUserLightChanged", 10012: "MsgUserNodeChanged"}
# A server opens its conversations with the top bit set.
FIRST_SERVER_CONVERSATION = 0x80000001


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def main():
    cert, key, classes, out, script_path, port_file = sys.argv[1:7]
    sys.path.insert(0, classes)
    import brena_proto_pb2
    import livelink_pb2
    from google.protobuf import json_format, text_format

    def payload_class(name):
        return getattr(brena_proto_pb2, name, None) or getattr(livelink_pb2, name)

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
    job_conversation = 0
    opened = 0
    asset_count = 0
    received = []

    def expect(wanted, skip=()):
        while True:
            message = receive(wanted)
            if message is None:
                return False
            if message["type"] == wanted or message["type"] not in skip:
                return message["type"] == wanted

    def receive(wanted):
        nonlocal conversation, asset_count
        try:
            message = peer.receive(out)
        except (EOFError, ConnectionError, ssl.SSLError) as e:
            note({"eof_instead_of": wanted, "why": str(e)})
            return None
        conversation = conversation or message["conversation"]
        record = {"type": message["type"], "conversation": message["conversation"]}
        name = NAMES.get(message["type"])
        if name:
            payload = payload_class(name)()
            payload.ParseFromString(message["payload"])
            record["fields"] = json_format.MessageToDict(payload, preserving_proto_field_name=True)
            if message["type"] == 11004:
                asset_count = payload.asset_count
        record["payload_size"] = len(message["payload"])
        record["files"] = {str(i): {"name": os.path.basename(p), "sha256": sha256(p)}
                           for i, p in message["files"].items()}
        record["memory"] = {str(i): hashlib.sha256(d).hexdigest() for i, d in message["memory"].items()}
        # Memory attachments are kept too, for the test to read back.
        record["memory_files"] = {}
        for i, data in message["memory"].items():
            kept = os.path.join(out, "memory-%d-%d-%d.bin" % (message["type"], i, len(received)))
            with open(kept, "wb") as f:
                f.write(data)
            record["memory_files"][str(i)] = kept
        received.append(message["type"])
        note(record)
        return message

    def acknowledge(next_index):
        ack = brena_proto_pb2.MsgUploadAck()
        ack.success = True
        ack.next_index = next_index
        peer.send(11006, conversation, ack.SerializeToString())

    for step in script:
        if "expect" in step:
            if not expect(step["expect"], step.get("skip", ())):
                return 1
        elif "ack_assets" in step:
            for index in range(asset_count):
                acknowledge(index)
                if not expect(11005):
                    return 1
            acknowledge(asset_count)
        elif "send" in step:
            payload = text_format.Parse(step.get("text", ""), payload_class(step["message"])())
            target = conversation
            if step.get("conversation") == "new":
                job_conversation = FIRST_SERVER_CONVERSATION + opened
                opened += 1
            if step.get("conversation") in ("new", "job"):
                target = job_conversation
            memory = []
            for attachment_id, path in step.get("memory", ()):
                with open(path, "rb") as f:
                    memory.append((attachment_id, f.read()))
            files = [tuple(f) for f in step.get("files", ())]
            peer.send(step["send"], target, payload.SerializeToString(), memory, files)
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
        elif "receive_all" in step:
            while receive("anything") is not None:
                pass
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
