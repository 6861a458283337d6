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


def record(channels, packed=None, raw=()):
    """A voxel record; blocks above 16 bytes are compressed, except those of
    the ids in `raw`. `packed` maps a channel id to a compressed block to
    write instead of the real one."""
    packed = packed or {}
    out = struct.pack("<I", len(channels))
    final = []
    for element_size, count, cid, dep, flags, data in channels:
        if (len(data) > 16 and cid not in raw) or cid in packed:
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


# Detail levels: nested meshes of a two-triangle quad. Level u + 1 splits
# every triangle i of level u into children 4i to 4i + 3 (the centre child
# first, then the children of corners a, b and c), keeps the vertices of
# level u under their indices (moved up a little) and appends the edge
# midpoints (raised off the mean of their ends).
DETAIL_CAMERA = (1.0, 1.0, 10.0)
# Every level-0 vertex seen from DETAIL_CAMERA with a pixel factor of 1 has
# this corner value: 75 hundredths.
DETAIL_VALUE = 0.755


def detail_levels(count):
    levels = [([(0.0, 0.0, 0.0), (2.0, 0.0, 0.0), (2.0, 2.0, 0.0), (0.0, 2.0, 0.0)], [(0, 1, 2), (0, 2, 3)])]
    for u in range(1, count):
        pv, pt = levels[-1]
        v = [(x, y, z + 0.125 * (1 + i % 3)) for i, (x, y, z) in enumerate(pv)]
        mids = {}

        def mid(a, b):
            key = (min(a, b), max(a, b))
            if key not in mids:
                mids[key] = len(v)
                pa, pb = pv[a], pv[b]
                v.append(((pa[0] + pb[0]) / 2, (pa[1] + pb[1]) / 2, (pa[2] + pb[2]) / 2 + 0.5))
            return mids[key]

        t = []
        for a, b, c in pt:
            ab, bc, ca = mid(a, b), mid(b, c), mid(c, a)
            t += [(ab, bc, ca), (a, ab, ca), (ab, b, bc), (ca, bc, c)]
        levels.append((v, t))
    return levels


def flat(rows, fmt):
    return b"".join(struct.pack(fmt, *r) for r in rows)


def detail_level_rows(u, levels):
    """Vertices, triangles, normals and triangle information of level u; the
    normal and map triangles are the triangles."""
    v, t = levels[u]
    normals = [(0.01 * u, 0.1 * (i % 5), 1.0) for i in range(len(v))]
    info = [(0, 7, 100 * u + i) for i in range(len(t))]
    return v, t, normals, info


def detail_map_values(levels):
    # As many as the vertices of three levels, whatever the voxel's count, so
    # that every fixture shares detail_plain.zvmesh's values.
    n = len(detail_levels(3)[-1][0])
    return [(0.5 * m, 1.0, 0.0) for m in range(n)], [(0.25 * m, 0.5, 0.0, 1.0) for m in range(n)]


def detail_voxel(count, flags_levels=None, drop=(), change=None, raw=()):
    """A voxel with `count` detail levels (flags_levels in channel 0's flags,
    count by default). `drop` leaves channel ids out; `change` maps an id to
    a function rewriting its rows."""
    levels = detail_levels(count)
    change = change or {}
    flags_levels = count if flags_levels is None else flags_levels
    uv, colour = detail_map_values(levels)
    chans = []

    def add(cid, dep, flags, rows, fmt, size):
        if cid in drop:
            return
        rows = change.get(cid, lambda r: r)(list(rows))
        chans.append(channel(size, len(rows), cid, dep, flags, flat(rows, fmt)))

    v0, t0, n0, i0 = detail_level_rows(0, levels)
    add(0, 1, 0x1 | (flags_levels << 26), v0, "<3f", 12)
    add(1, 0, 0x2, t0, "<3i", 12)
    add(4, 5, 0x1, n0, "<3f", 12)
    add(5, 0, 0x2, t0, "<3i", 12)
    add(6, 0, 0x8, i0, "<3i", 12)
    add(7, 1, 0x1, [(1.0, 0.0, 0.0)] * len(v0), "<3f", 12)
    chans.append(channel(27, 1, 8, 0, 0x20, sets_form([b"A", b"BB"])))
    chans.append(channel(4, 1, 9, 0, 0x4, ints(7)))
    chans.append(channel(28, 1, 10, 0, 0x4, floats(10, 0, 0, 0, 0, 0, 0)))
    add(1000, 2000, 0x1, uv, "<3f", 12)
    add(1001, 2001, 0x1, colour, "<4f", 16)
    add(2000, 0, 0x2, t0, "<3i", 12)
    add(2001, 0, 0x2, t0, "<3i", 12)
    errors = [(DETAIL_VALUE * sum((p - c) ** 2 for p, c in zip(x, DETAIL_CAMERA)) ** 0.5,) for x in v0]
    add(30000, 0, 0x1, errors, "<f", 4)
    for u in range(1, count):
        v, t, n, i = detail_level_rows(u, levels)
        add(30000 + u, 30064 + u, 0x1, v, "<3f", 12)
        add(30064 + u, 0, 0x2, t, "<3i", 12)
        add(30128 + u, 30192 + u, 0x1, n, "<3f", 12)
        add(30192 + u, 0, 0x2, t, "<3i", 12)
        add(30256 + u, 0, 0x8, i, "<3i", 12)
        add(30640 + u, 0, 0x2, t, "<3i", 12)
    return record(chans, raw=raw)


def detail_plain(count):
    """Level u of detail_voxel(count) as the ordinary geometry of voxel u."""
    levels = detail_levels(count)
    uv, colour = detail_map_values(levels)
    frame = []
    for u in range(count):
        v, t, n, i = detail_level_rows(u, levels)
        rec = record([
            channel(12, len(v), 0, 1, 0x1, flat(v, "<3f")),
            channel(12, len(t), 1, 0, 0x2, flat(t, "<3i")),
            channel(12, len(n), 4, 5, 0x1, flat(n, "<3f")),
            channel(12, len(t), 5, 0, 0x2, flat(t, "<3i")),
            channel(12, len(t), 6, 0, 0x8, flat(i, "<3i")),
            channel(12, len(uv), 1000, 2000, 0x1, flat(uv, "<3f")),
            channel(16, len(colour), 1001, 2001, 0x1, flat(colour, "<4f")),
            channel(12, len(t), 2000, 0, 0x2, flat(t, "<3i")),
            channel(12, len(t), 2001, 0, 0x2, flat(t, "<3i")),
        ])
        frame.append((rec, MESH_BOX, 0x1))
    return cache([frame], terminated=False)


def detail_fixtures():
    def one(rec):
        return cache([[(rec, (0, 0, 0, 2, 2, 2), 0x1)]], terminated=False)

    def poke(row, column, value):
        def f(rows):
            r = list(rows[row])
            r[column] = value
            rows[row] = tuple(r)
            return rows
        return f

    out = {
        "detail_l2.zvmesh": one(detail_voxel(2)),
        # Level 2's vertices are stored raw, channel 0's compressed.
        "detail_l3.zvmesh": one(detail_voxel(3, raw=(30002,))),
        "detail_plain.zvmesh": detail_plain(3),
        # Level 2 without triangle information.
        "detail_partial.zvmesh": one(detail_voxel(3, drop=(30258,))),
        # Two levels of nothing: no block to read into.
        "detail_empty.zvmesh": one(record([channel(12, 0, 0, 1, 0x1 | (2 << 26), b"")])),
        "detail_few_levels.zvmesh": cache([[(detail_voxel(2, flags_levels=0), (0, 0, 0, 2, 2, 2), 0x1),
                                            (detail_voxel(2, flags_levels=1), (0, 0, 0, 2, 2, 2), 0x1)]],
                                          terminated=False),
    }
    # One damaged voxel of two levels per entry, in this order.
    damaged = [
        detail_voxel(2, change={30065: lambda rows: rows[:4]}),  # children 4 to 7 of triangle 1 missing
        detail_voxel(2, change={30065: poke(5, 1, 12)}),  # level 1 has 9 vertices
        detail_voxel(2, change={30193: poke(2, 2, 40)}),  # a normal past level 1's normals
        detail_voxel(2, change={30641: poke(3, 0, 25)}),  # a map value past the 25 of each map channel
        detail_voxel(2, change={1: poke(1, 2, 4)}),  # a level-0 vertex past the 4 of level 0
        detail_voxel(2, change={30000: lambda rows: rows[:3]}),  # an error for 3 of 4 vertices
        detail_voxel(2, drop=(30001,)),  # level 1's vertices missing
        detail_voxel(2, drop=(2001,)),  # the map triangles missing: no map channels
    ]
    out["detail_damaged.zvmesh"] = cache([[(rec, (0, 0, 0, 2, 2, 2), 0x1) for rec in damaged]],
                                         terminated=False)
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
    files.update(detail_fixtures())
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
