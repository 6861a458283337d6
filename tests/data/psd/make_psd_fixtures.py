#!/usr/bin/env python3
"""Writes the layered Photoshop documents of the PSD reader tests into the folder given.

Layout, all big-endian: the 26-byte header; colour mode data; image resources (1045 alpha names,
1066 alternate duotone colours); layer and mask information (layer records with their mask,
blending ranges, padded name and "luni", "iOpa" and "lsct" blocks, then every channel's data with
its compression word); the merged image. Layers are listed bottom to top; a group is its
end-of-group record ("lsct" 3) below its content and its group record ("lsct" 1) above it.
"""
import struct
import sys
import zlib


def packbits(row):
    """PackBits: runs of three or more become repeats, the rest literals."""
    out = bytearray()
    i = 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 128 and row[i + run] == row[i]:
            run += 1
        if run >= 3:
            out += struct.pack(">bB", 1 - run, row[i])
            i += run
            continue
        start = i
        while i < len(row) and i - start < 128:
            if i + 2 < len(row) and row[i] == row[i + 1] == row[i + 2]:
                break
            i += 1
        out += struct.pack(">B", i - start - 1) + bytes(row[start:i])
    return bytes(out)


def encode(data, width, height, compression, bps=1):
    """Channel data with its compression word."""
    rb = width * bps
    rows = [bytes(data[r * rb:(r + 1) * rb]) for r in range(height)]
    if compression == 0:
        return struct.pack(">H", 0) + b"".join(rows)
    if compression == 1:
        packed = [packbits(r) for r in rows]
        return struct.pack(">H", 1) + b"".join(struct.pack(">H", len(p)) for p in packed) + b"".join(packed)
    if compression == 2:
        return struct.pack(">H", 2) + zlib.compress(b"".join(rows))
    # 3: horizontal byte deltas, then deflate
    delta = bytearray()
    for r in rows:
        prev = 0
        for v in r:
            delta.append((v - prev) & 255)
            prev = v
    return struct.pack(">H", 3) + zlib.compress(bytes(delta))


def pascal(name, align):
    raw = name.encode("latin-1")
    data = struct.pack(">B", len(raw)) + raw
    while len(data) % align:
        data += b"\0"
    return data


def block(key, data):
    return b"8BIM" + key + struct.pack(">I", len(data)) + data


class Layer:
    def __init__(self, name, rect=(0, 0, 0, 0), rgba=None, key=b"norm", opacity=255, clipping=0, hidden=False,
                 section=0, section_key=None, fill=None, mask=None, compression=1, order=(0, 1, 2, -1),
                 raw_channels=None):
        self.name, self.rect, self.rgba, self.key = name, rect, rgba, key
        self.opacity, self.clipping, self.hidden = opacity, clipping, hidden
        self.section, self.section_key, self.fill, self.mask = section, section_key, fill, mask
        self.compression, self.order, self.raw_channels = compression, order, raw_channels

    def channel_data(self):
        """(id, encoded bytes) in stored order."""
        if self.raw_channels is not None:
            return self.raw_channels
        t, l, b, r = self.rect
        w, h = r - l, b - t
        out = []
        for cid in self.order:
            plane = self.rgba[3 if cid == -1 else cid] if self.rgba else [0] * (w * h)
            out.append((cid, encode(plane, w, h, self.compression)))
        if self.mask:
            (mt, ml, mb, mr), _, _, data = self.mask
            out.append((-2, encode(data, mr - ml, mb - mt, 0)))
        return out

    def record(self, channels):
        rec = struct.pack(">4i", *self.rect) + struct.pack(">H", len(channels))
        for cid, data in channels:
            rec += struct.pack(">hI", cid, len(data))
        flags = 2 if self.hidden else 0
        rec += b"8BIM" + self.key + struct.pack(">BBBB", self.opacity, self.clipping, flags, 0)
        extra = b""
        if self.mask:
            rect, default, mflags, _ = self.mask
            extra += struct.pack(">I4iBB2x", 20, *rect, default, mflags)
        else:
            extra += struct.pack(">I", 0)
        extra += struct.pack(">I", 0)  # blending ranges
        extra += pascal(self.name[:31], 4)
        units = self.name.encode("utf-16-be")
        extra += block(b"luni", struct.pack(">I", len(units) // 2) + units)
        if self.fill is not None:
            extra += block(b"iOpa", struct.pack(">B3x", self.fill))
        if self.section:
            data = struct.pack(">I", self.section)
            if self.section_key:
                data += b"8BIM" + self.section_key
            extra += block(b"lsct", data)
        return rec + struct.pack(">I", len(extra)) + extra


def group(name, content, key=b"norm", **kw):
    """The records of a group: its end below the content, the group record above it."""
    return [Layer("</Layer group>", section=3)] + content + [Layer(name, section=1, section_key=key, **kw)]


def document(path, width, height, mode, merged, depth=8, layers=None, resources=b"", mode_data=b"",
             merged_compression=0, merged_rows=None):
    channels = len(merged)
    out = b"8BPS" + struct.pack(">H6xHIIHH", 1, channels, height, width, depth, mode)
    out += struct.pack(">I", len(mode_data)) + mode_data
    out += struct.pack(">I", len(resources)) + resources
    if layers:
        data = [l.channel_data() for l in layers]
        info = struct.pack(">h", len(layers)) + b"".join(l.record(d) for l, d in zip(layers, data))
        info += b"".join(c for d in data for _, c in d)
        while len(info) % 4:
            info += b"\0"
        section = struct.pack(">I", len(info)) + info + struct.pack(">I", 0)
    else:
        section = b""
    out += struct.pack(">I", len(section)) + section
    bps = max(depth // 8, 1)
    if merged_rows is not None:
        out += merged_rows
    elif merged_compression == 0:
        out += struct.pack(">H", 0) + b"".join(bytes(c) for c in merged)
    else:
        rb = width * bps
        rows = [packbits(bytes(c[r * rb:(r + 1) * rb])) for c in merged for r in range(height)]
        out += struct.pack(">H", 1) + b"".join(struct.pack(">H", len(p)) for p in rows) + b"".join(rows)
    with open(path, "wb") as f:
        f.write(out)


def resource(rid, data):
    if len(data) % 2:
        data += b"\0"
    return b"8BIM" + struct.pack(">HHI", rid, 0, len(data)) + data


def alpha_names(*names):
    data = b""
    for n in names:
        units = (n + "\0").encode("utf-16-be")
        data += struct.pack(">I", len(units) // 2) + units
    return resource(1045, data)


def planes(w, h, r, g, b, a):
    """Four planes; each argument is one value or a list of w x h values."""
    return [v if isinstance(v, list) else [v] * (w * h) for v in (r, g, b, a)]


def main(out):
    # 4 x 2 RGB with the alpha channel "Matte"; a top-level group holding a nested group.
    matte = [0, 64, 128, 255, 255, 255, 255, 255]
    red_alpha = [255, 255, 0, 0, 255, 255, 0, 0]
    layers = group("Group A", [
        *group("Inner", [Layer("Deep", (1, 0, 2, 4), planes(4, 1, 0, 255, 0, 255))]),
        Layer("Red", (0, 0, 2, 4), planes(4, 2, 200, 0, 0, red_alpha)),
        Layer("Half", (0, 0, 1, 2), planes(2, 1, 0, 0, 255, 255), fill=128, compression=3, order=(-1, 0, 1, 2)),
    ]) + [Layer("Offset", (10, 10, 12, 12), planes(2, 2, 1, 2, 3, 255), compression=2)]
    document(f"{out}/layers.psd", 4, 2, 3, [[10] * 8, [20] * 8, [30] * 8, matte], layers=layers,
             resources=alpha_names("Matte"), merged_compression=1)

    # Dissolve at half opacity over 16 x 16.
    document(f"{out}/dissolve.psd", 16, 16, 3, [[0] * 256] * 3,
             layers=group("G", [Layer("D", (0, 0, 16, 16), planes(16, 16, 255, 255, 255, 255), key=b"diss",
                                      opacity=128)]))

    # A pass-through group (opacity 128, mask over the left pixel) multiplying onto the layer below it.
    mask = ((0, 0, 1, 1), 0, 0, [255])
    inner = group("P", [Layer("L", (0, 0, 1, 2), planes(2, 1, 255, 0, 0, 255), key=b"mul ")], key=b"pass",
                  opacity=128, mask=mask)
    document(f"{out}/pass.psd", 2, 1, 3, [[0] * 2] * 3,
             layers=group("Top", [Layer("B", (0, 0, 1, 2), planes(2, 1, 128, 128, 128, 255))] + inner))

    # A clipping group whose first clipped layer is hidden.
    document(f"{out}/clip.psd", 2, 1, 3, [[0] * 2] * 3, layers=group("C", [
        Layer("Base", (0, 0, 1, 2), planes(2, 1, 100, 100, 100, [255, 0])),
        Layer("Clip1", (0, 0, 1, 2), planes(2, 1, 255, 0, 0, 255), clipping=1, hidden=True),
        Layer("Clip2", (0, 0, 1, 2), planes(2, 1, 0, 0, 255, 255), clipping=1, opacity=128),
    ]))

    # Groups that contribute nothing: opacity 0, hidden, empty.
    white = planes(1, 1, 255, 255, 255, 255)
    document(f"{out}/empty_groups.psd", 1, 1, 3, [[0]] * 3, layers=group("T", [
        Layer("Base", (0, 0, 1, 1), planes(1, 1, 10, 20, 30, 255)),
        *group("Zero", [Layer("W1", (0, 0, 1, 1), white)], opacity=0),
        *group("Hidden", [Layer("W2", (0, 0, 1, 1), white)], hidden=True),
        *group("Empty", []),
    ]))

    # A group record with its clipping byte set, right above the layer it holds.
    document(f"{out}/clip_group.psd", 1, 1, 3, [[0]] * 3,
             layers=group("K", [Layer("L", (0, 0, 1, 1), planes(1, 1, 10, 20, 30, 255))], clipping=1))

    # 32-bit floats, raw.
    floats = [(0.5, 0.2), (1.5, 0.0), (-0.25, 1.0)]
    document(f"{out}/float32.psd", 2, 1, 3, [struct.pack(">2f", *c) for c in floats], depth=32)

    # Duotone with alternate colours: entry 0 from Lab bytes (0, 128, 128), entry 255 from (255, 128, 128).
    labs = [(0, 128, 128)] * 255 + [(255, 128, 128)]
    alt = struct.pack(">HHH", 1, 0, len(labs)) + b"".join(struct.pack(">3B", *e) for e in labs)
    document(f"{out}/duotone.psd", 2, 1, 8, [[0, 255]], resources=resource(1066, alt), mode_data=b"\0" * 10)

    # Indexed: a good palette, and colour mode data of the wrong length.
    palette = bytes(range(256)) + bytes(255 - i for i in range(256)) + bytes([7] * 256)
    document(f"{out}/indexed.psd", 2, 1, 2, [[3, 250]], mode_data=palette)
    document(f"{out}/indexed_bad.psd", 2, 1, 2, [[3, 250]], mode_data=b"\0" * 10)

    # Lab bytes for white and black.
    document(f"{out}/lab.psd", 2, 1, 9, [[255, 0], [128, 128], [128, 128]])

    # PackBits rows that decode past their row: the merged image, and a layer row inside a group.
    long_row = struct.pack(">H", 1) + struct.pack(">3H", 4, 3, 3) + bytes([2, 1, 2, 3]) + bytes([1, 5, 6]) * 2
    document(f"{out}/packbits_long.psd", 2, 1, 3, [[0] * 2] * 3, merged_rows=long_row)
    bad = struct.pack(">HH", 1, 3) + bytes([0xFE, 9, 0])  # a run of 3 in a row of 2
    good = encode([9, 9], 2, 1, 1)
    document(f"{out}/packbits_layer.psd", 2, 1, 3, [[0] * 2] * 3, layers=group("G", [
        Layer("L", (0, 0, 1, 2), raw_channels=[(-1, good), (0, bad), (1, good), (2, good)])]))


if __name__ == "__main__":
    main(sys.argv[1])
