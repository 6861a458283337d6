#!/usr/bin/env python3
"""A pump peer written from docs/networking.md alone.

Opens a session to HOST PORT PATH, sends one message of type 42 in a new
conversation with a memory attachment, expects the echo of payload and
attachment in that conversation, then a message of type 43 in it that
carries a file attachment, which it writes to OUT_FOLDER under the name of
the attachment's header (through a temporary file and a rename). Prints one
line per check and exits with 0 when every check held.
"""
import os
import socket
import struct
import sys

MAGIC = 0x464D504D
SEND_MODE = 3
MAX_PAYLOAD = 16 << 20
MAX_MEMORY = 256 << 20
MAX_HEADER = 4096
MAX_ATTACHMENTS = 64


class Peer:
    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port), timeout=120)
        self.pending = b""

    def read_exact(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(max(65536, n - len(self.pending)))
            if not chunk:
                raise EOFError("the server closed the connection")
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def read_into(self, n, sink):
        """Streams n bytes into sink(bytes) without holding them all."""
        if self.pending:
            take = self.pending[:n]
            self.pending = self.pending[len(take):]
            sink(take)
            n -= len(take)
        while n > 0:
            chunk = self.sock.recv(min(n, 1 << 20))
            if not chunk:
                raise EOFError("the server closed the connection inside a frame")
            sink(chunk)
            n -= len(chunk)

    def open(self, host, port, path, query):
        request = (f"GET {path}?{query} HTTP/1.1\r\nHost: {host}:{port}\r\n"
                   "Upgrade: morva-pump\r\nConnection: Upgrade\r\nPump-Version: 4\r\n\r\n")
        self.sock.sendall(request.encode("ascii"))
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.read_exact(1)
        status = head.split(b"\r\n", 1)[0]
        return status

    def send(self, type_id, conversation, payload, memory=(), files=()):
        """files: (attachment id, mode, name, path) each; the file is streamed."""
        frame = struct.pack("<IIIB3xQI", MAGIC, type_id, conversation, SEND_MODE, len(payload),
                            len(memory) + len(files))
        frame += payload
        for attachment_id, data in memory:
            frame += struct.pack("<IBBHI", attachment_id, 1, 0, 0, 0)
            frame += struct.pack("<QQ", len(data), 0)
            frame += data
        self.sock.sendall(frame)
        for attachment_id, mode, name, path in files:
            header = name.encode("utf-8") + b"\0"
            with open(path, "rb") as f:
                info = os.fstat(f.fileno())
                self.sock.sendall(struct.pack("<IBBHI", attachment_id, 2, mode, 0, len(header)) + header +
                                  struct.pack("<QQ", info.st_size, info.st_mtime_ns))
                sent = 0
                while sent < info.st_size:
                    chunk = f.read(min(1 << 20, info.st_size - sent))
                    if not chunk:
                        raise EOFError("the file shrank while it was sent")
                    self.sock.sendall(chunk)
                    sent += len(chunk)

    def receive(self, out_folder=None):
        magic, type_id, conversation, mode, payload_length, count = struct.unpack(
            "<IIIB3xQI", self.read_exact(28))
        if magic != MAGIC or mode != SEND_MODE:
            raise ValueError("not a pump frame")
        if payload_length > MAX_PAYLOAD or count > MAX_ATTACHMENTS:
            raise ValueError("frame above the limits")
        message = {"type": type_id, "conversation": conversation,
                   "payload": self.read_exact(payload_length), "memory": {}, "files": {}}
        for _ in range(count):
            attachment_id, kind, file_mode, reserved, header_length = struct.unpack("<IBBHI", self.read_exact(12))
            if header_length > MAX_HEADER or reserved != 0:
                raise ValueError("attachment header above the limit")
            header = self.read_exact(header_length)
            data_length, mtime_ns = struct.unpack("<QQ", self.read_exact(16))
            if kind == 1:
                if data_length > MAX_MEMORY:
                    raise ValueError("memory attachment above the limit")
                message["memory"][attachment_id] = self.read_exact(data_length)
            elif kind == 2:
                name = header.split(b"\0", 1)[0].decode("utf-8")
                if not name or name in (".", "..") or "/" in name or "\\" in name:
                    raise ValueError("unsafe file name")
                target = os.path.join(out_folder, name)
                temporary = os.path.join(out_folder, f".{name}.{os.getpid()}.tmp")
                with open(temporary, "wb") as f:
                    self.read_into(data_length, f.write)
                    f.flush()
                    os.fsync(f.fileno())
                os.replace(temporary, target)
                if file_mode == 1:
                    os.utime(target, ns=(mtime_ns, mtime_ns))
                message["files"][attachment_id] = target
            else:
                raise ValueError("unknown attachment kind")
        return message


def main():
    host, port, path, out_folder = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    peer = Peer(host, port)
    ok = True

    def check(name, condition):
        nonlocal ok
        print(("ok   " if condition else "FAIL ") + name)
        ok = ok and condition

    status = peer.open(host, port, path, "who=python")
    check("the server switches protocols", status.startswith(b"HTTP/1.1 101"))
    conversation = 1  # a client's first conversation
    memory = bytes((i * 7919) % 251 for i in range(300000))
    peer.send(42, conversation, b"from python", [(1, memory)])

    echo = peer.receive(out_folder)
    check("the echo has the test type", echo["type"] == 42)
    check("the echo travels in the conversation", echo["conversation"] == conversation)
    check("the echo's payload is the request's", echo["payload"] == b"from python")
    check("the echo's memory attachment is byte-identical", echo["memory"].get(1) == memory)

    carrier = peer.receive(out_folder)
    check("the file comes in the same conversation", carrier["conversation"] == conversation)
    check("the file attachment arrived", 7 in carrier["files"])
    peer.sock.close()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
