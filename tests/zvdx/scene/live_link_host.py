#!/usr/bin/env python3
"""A live-link host that speaks only what docs/livelink.md says.

  live_link_host.py [ADDRESS:]PORT STEP...

The host connects from and to 127.0.0.1 unless an IPv4 address is given.

Steps, in order:
  hello          send the hello of version 1 and read the answer
  hello:V        the same with protocol version V
  send:PATH      send the file's bytes as one frame (a change buffer)
  declare:N      send a frame header that declares N body bytes, and no body
  bytes:N        send the first N bytes of the hello of version 1, and no more
  wait:PATH      wait until the file exists (the test's go-ahead)
  hold           wait until the server closes the connection; tells how
                 many bytes came before
  close          close the connection
Each step prints one line ("hello 0", "sent", "closed by server", ...).
"""
import os
import socket
import struct
import sys
import time


def frame(body):
    return struct.pack("<Q", len(body)) + body


def read_exactly(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    address, _, port = sys.argv[1].rpartition(":")
    s = socket.create_connection((address or "127.0.0.1", int(port)))
    for step in sys.argv[2:]:
        kind, _, arg = step.partition(":")
        if kind == "hello":
            version = int(arg) if arg else 1
            s.sendall(frame(b"ZVLL" + struct.pack("<I", version)))
            head = read_exactly(s, 8)
            body = read_exactly(s, struct.unpack("<Q", head)[0]) if head else None
            status = struct.unpack("<I", body[4:8])[0] if body and body[:4] == b"ZVLL" else -1
            print("hello", status, flush=True)
        elif kind == "send":
            with open(arg, "rb") as f:
                s.sendall(frame(f.read()))
            print("sent", flush=True)
        elif kind == "bytes":
            s.sendall(frame(b"ZVLL" + struct.pack("<I", 1))[: int(arg)])
            print("sent", arg, flush=True)
        elif kind == "declare":
            s.sendall(struct.pack("<Q", int(arg)))
            print("declared", flush=True)
        elif kind == "wait":
            while not os.path.exists(arg):
                time.sleep(0.01)
            print("go", flush=True)
        elif kind == "hold":
            received = 0
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    received += len(chunk)
            except ConnectionError:
                pass
            print("received", received, flush=True)
            print("closed by server", flush=True)
        elif kind == "close":
            s.close()
            print("closed", flush=True)
            return 0
    s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
