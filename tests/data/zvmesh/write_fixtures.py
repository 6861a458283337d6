#!/usr/bin/env python3
"""Mesh-cache (.zvmesh) files written independently of the C++ code, with
Python's struct and zlib only.

  write_fixtures.py write DIR   writes every fixture into DIR
  write_fixtures.py check FILE  inflates every compressed block of FILE and
                                prints "ok <blocks>" when each one inflates
                                to the size its header gives
"""
import struct
import sys
import zlib

COMPRESSED = 0x10


def channel(element_size, count, cid, dep, flags, data):
    assert len(data) == element_size * count
    return (element_size, count, cid, dep, flags, data)


def checksum(ch):
    element_size, count, cid, dep, flags, data = ch
    if not data:
        return 0
    total = element_size + count + cid + dep + flags
    words = len(data) // 4
    total += sum(struct.unpack_from("<%di" % words, data)) if words else 0
    total += sum(data[words * 4:])
    return total & 0xFFFFFFFF


def record(channels, packed=None):
    """A voxel record; blocks above 16 bytes are compressed. `packed` maps a
    channel id to a compressed block to write instead of the real one."""
    packed = packed or {}
    out = struct.pack("<I", len(channels))
    final = []
    for element_size, count, cid, dep, flags, data in channels:
        if len(data) > 16 or cid in packed:
            flags |= COMPRESSED
        final.append((element_size, count, cid, dep, flags, data))
        out += struct.pack("<IIHHI", element_size, count, cid, dep, flags)
    for element_size, count, cid, dep, flags, data in final:
        if flags & COMPRESSED:
            block = packed.get(cid, zlib.compress(data))
            out += struct.pack("<I", len(block)) + block
        else:
            out += data
    for ch in final:
        out += struct.pack("<I", checksum(ch))
    return out


def cache(frames, form="new", terminated=True, version=4096, table_offset=None):
    """frames: lists of (record bytes, box of six floats, flags)."""
    head = b"zorv" if form == "zorv" else b"zvmesh\0" + struct.pack("<I", version)
    body = b""
    tables = []
    start = len(head) + 8
    for frame in frames:
        entries = []
        for rec, box, flags in frame:
            entries.append((start + len(body), box, flags))
            body += rec
        tables.append(entries)
    offset = start + len(body)
    table = b""
    for entries in tables:
        table += struct.pack("<I", len(entries))
        for at, box, flags in entries:
            table += struct.pack("<Q6fI", at, *box, flags)
    if terminated:
        table += struct.pack("<I", 0)
    field = offset if table_offset is None else table_offset
    return head + struct.pack("<Q", field) + body + table


def floats(*v):
    return struct.pack("<%df" % len(v), *v)


def ints(*v):
    return struct.pack("<%di" % len(v), *v)


def sets_form(uv_names):
    out = struct.pack("<I", len(uv_names))
    for n in uv_names:
        out += struct.pack("<I", len(n)) + n
    return out + struct.pack("<III", 0, 1, 0)


# The voxels of the fixtures, in channel-id order as a reader keeps them.
MESH = record([
    channel(12, 4, 0, 1, 0x1, floats(0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0)),
    channel(12, 2, 1, 0, 0x2, ints(0, 1, 2, 0, 2, 3)),
    channel(4, 1, 9, 0, 0x4, ints(7)),
    channel(17, 1, 12, 0, 0x4, b"seventeen bytes!!"),
    channel(4, 4, 48, 0, 0x4, ints(1, 2, 3, 4)),
    channel(1, 3, 54, 0, 0x4, b"abc"),
])
MESH_BOX = (0, 0, 0, 1, 1, 0)
PREVIEW = record([
    channel(27, 1, 8, 0, 0x20, sets_form([b"A", b"BB"])),
    channel(4, 1, 45, 0, 0x4, ints(42)),
    channel(4, 1, 59, 0, 0x4, ints(0)),
])
PREVIEW_BOX = (-1, -1, -1, 2, 2, 2)
MOVING = record([
    channel(12, 3, 0, 1, 0x1, floats(1, 2, 3, 4, 5, 6, 7, 8, 9)),
    channel(12, 1, 1, 0, 0x2, ints(0, 1, 2)),
    channel(12, 3, 7, 1, 0x1, floats(2, 0, -2, 0, 0, 0, 1, 1, 1)),
])
MOVING_BOX = (1, 2, 3, 7, 8, 9)

FRAME_A = [(MESH, MESH_BOX, 0x1), (PREVIEW, PREVIEW_BOX, 0x2)]
FRAME_B = [(MOVING, MOVING_BOX, 0x1)]
FRAME_C = [(MESH, MESH_BOX, 0x1), (MOVING, MOVING_BOX, 0x1), (PREVIEW, PREVIEW_BOX, 0x2)]


def damaged():
    """Files a reader has to refuse."""
    raw36 = floats(*range(9))
    short = zlib.compress(raw36[:35])
    out = {}
    out["version4097.zvmesh"] = cache([FRAME_A], terminated=False, version=4097)
    out["zero_offset.zvmesh"] = cache([FRAME_A], terminated=False, table_offset=0)
    out["no_frames.zvmesh"] = b"zvmesh\0" + struct.pack("<IQ", 4096, 19)
    out["short_inflate.zvmesh"] = cache(
        [[(record([channel(12, 3, 0, 1, 0x1, raw36)], packed={0: short}), MOVING_BOX, 0x1)]], terminated=False)
    huge = bytearray(cache([FRAME_A], terminated=False))
    table = struct.unpack_from("<Q", huge, 11)[0]
    struct.pack_into("<I", huge, table, 0x7FFFFFFF)
    out["huge_voxel_count.zvmesh"] = bytes(huge)

    def one_voxel(rec):
        return cache([[(rec, MESH_BOX, 0x1)]], terminated=False)

    out["huge_channel_count.zvmesh"] = one_voxel(struct.pack("<I", 0x40000000) + bytes(64))
    out["huge_channel_size.zvmesh"] = one_voxel(
        struct.pack("<IIIHHI", 1, 1, 0x7FFFFF00, 9, 0, 0x4) + bytes(16))
    out["wrapping_channel_size.zvmesh"] = one_voxel(
        struct.pack("<IIIHHI", 1, 0x10000, 0x10000, 9, 0, 0x4) + bytes(16))
    out["huge_inflate.zvmesh"] = one_voxel(
        struct.pack("<IIIHHI", 1, 1, 0x7FFFFFF0, 9, 0, 0x14) + struct.pack("<I", 10) + zlib.compress(b"x")[:10]
        + bytes(4))
    return out


def write(directory):
    files = {
        "single.zvmesh": cache([FRAME_A], terminated=False),
        "zorv.zvmesh": cache([FRAME_A], form="zorv", terminated=False),
        "multi.zvmesh": cache([FRAME_A, FRAME_B, FRAME_C]),
        "two_frames.zvmesh": cache([FRAME_A, FRAME_B]),
        "empty.zvmesh": cache([[]]),
    }
    # A first count of 0 is the whole table.
    files["empty.zvmesh"] = b"zvmesh\0" + struct.pack("<IQI", 4096, 19, 0)
    files.update(damaged())
    for name, data in files.items():
        with open("%s/%s" % (directory, name), "wb") as f:
            f.write(data)


def check(path):
    data = open(path, "rb").read()
    if data[:4] == b"zorv":
        table = struct.unpack_from("<Q", data, 4)[0]
    else:
        assert data[:7] == b"zvmesh\0", "identifier"
        table = struct.unpack_from("<Q", data, 11)[0]
    records = set()
    at = table
    while at + 4 <= len(data):
        n = struct.unpack_from("<I", data, at)[0]
        at += 4
        if n == 0:
            break
        for i in range(n):
            records.add(struct.unpack_from("<Q", data, at + 36 * i)[0])
        at += 36 * n
    blocks = 0
    for offset in sorted(records):
        count = struct.unpack_from("<I", data, offset)[0]
        headers = [struct.unpack_from("<IIHHI", data, offset + 4 + 16 * i) for i in range(count)]
        at = offset + 4 + 16 * count
        for element_size, n, cid, dep, flags in headers:
            size = element_size * n
            if flags & COMPRESSED:
                length = struct.unpack_from("<I", data, at)[0]
                inflated = zlib.decompress(data[at + 4:at + 4 + length])
                if len(inflated) != size:
                    print("FAIL channel %d: %d bytes, %d inflated" % (cid, size, len(inflated)))
                    return 1
                blocks += 1
                at += 4 + length
            else:
                at += size
    print("ok %d" % blocks)
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        write(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2]))
    else:
        sys.exit(__doc__)
