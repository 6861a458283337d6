#!/usr/bin/env python3
"""Writes Ogawa-form .abc archives for the reader's tests, with what no
sample archive offers: two- and four-byte field widths, inline metadata,
cyclic samplings, float16 and wide strings, ranks above 1, explicit first
and last changed samples, layering markers, and large archives for the
benchmarks. Python and its struct module only.

  abc_write.py OUTDIR            the test fixtures
  abc_write.py --bench OUTDIR    the benchmark archives (large)

Each fixture archive also gets OUTDIR/<name>.expected: the listing that
abc_list.py prints for it, made from the values written, not read back."""
import hashlib
import os
import struct
import sys
from array import array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from abc_list import fmt  # noqa: E402  the listing's number format, not its reading

ACYCLIC = 5.6177910464447366e+306
PODS = {"bool": (0, "B"), "uint8": (1, "B"), "int8": (2, "b"), "uint16": (3, "H"), "int16": (4, "h"),
        "uint32": (5, "I"), "int32": (6, "i"), "uint64": (7, "Q"), "int64": (8, "q"), "float16": (9, "e"),
        "float32": (10, "f"), "float64": (11, "d"), "string": (12, None), "wstring": (13, None)}


class Prop:
    """A scalar or array property: `samples` is a list of samples, each a
    list of values (extent values per element, element after element);
    `dims` optionally gives each sample's stored dimensions."""

    def __init__(self, name, kind, pod, samples, extent=1, ts=0, meta="", inline=False, width=None,
                 explicit=False, dims=None):
        self.name, self.kind, self.pod, self.samples, self.extent = name, kind, pod, samples, extent
        self.ts, self.meta, self.inline, self.width, self.explicit, self.dims = ts, meta, inline, width, explicit, dims


class Compound:
    def __init__(self, name, props=(), meta="", inline=False, width=None):
        self.name, self.props, self.meta, self.inline, self.width = name, list(props), meta, inline, width
        self.kind = "compound"


class Obj:
    """`digests` False leaves the 32 digest bytes out of the header block."""

    def __init__(self, name, props=(), children=(), meta="", inline=False, digests=True):
        self.name, self.props, self.children, self.meta, self.inline = name, list(props), list(children), meta, inline
        self.digests = digests


def encode_values(prop, sample):
    pod, code = PODS[prop.pod]
    if prop.pod == "string":
        return b"".join(s.encode() + b"\0" for s in sample)
    if prop.pod == "wstring":
        return b"".join(struct.pack("<%dI" % len(s), *map(ord, s)) + b"\0\0\0\0" for s in sample)
    if isinstance(sample, (bytes, bytearray)):
        return bytes(sample)
    if isinstance(sample, array):
        return sample.tobytes()
    return struct.pack("<%d%s" % (len(sample), code), *sample)


class Writer:
    def __init__(self, samplings=()):
        # Time samplings after the identity: (time per cycle, [times], largest sample count).
        self.samplings = [(1.0, [0.0], 1)] + list(samplings)
        self.out = bytearray(b"Ogawa\xff\x00\x01" + b"\0" * 8)
        self.table = []  # indexed metadata texts, index 1 first
        self.blocks = {}  # content -> position: equal array samples share a block

    def data(self, payload, share=False):
        if not payload:
            return 0x8000000000000000
        if share and payload in self.blocks:
            return self.blocks[payload]
        pos = len(self.out)
        self.out += struct.pack("<Q", len(payload)) + payload
        word = 0x8000000000000000 | pos
        if share:
            self.blocks[payload] = word
        return word

    def group(self, words):
        if not words:
            return 0
        pos = len(self.out)
        self.out += struct.pack("<Q", len(words)) + b"".join(struct.pack("<Q", w) for w in words)
        return pos

    def meta_index(self, meta, inline):
        if inline:
            return 0xff
        if not meta:
            return 0
        if meta not in self.table:
            self.table.append(meta)
        return self.table.index(meta) + 1

    def prop_group(self, p):
        n = len(p.samples)
        changes = [i for i in range(1, n) if p.samples[i] != p.samples[i - 1]]
        first, last = (changes[0], changes[-1]) if changes else (0, 0)
        stored = [0] + (list(range(first, last + 1)) if changes else [])
        words = []
        for i in stored:
            payload = encode_values(p, p.samples[i])
            keyed = hashlib.md5(payload).digest() + payload if (payload or p.kind == "scalar") else b""
            words.append(self.data(keyed, share=p.kind == "array"))
            if p.kind == "array":
                dims = p.dims[i] if p.dims else None
                words.append(self.data(b"".join(struct.pack("<Q", d) for d in dims) if dims else b""))
        return self.group(words), first, last

    def compound_group(self, props):
        words, headers = [], b""
        for p in props:
            if p.kind == "compound":
                words.append(self.compound_group(p.props))
                headers += self.header(p, None)
            else:
                word, first, last = self.prop_group(p)
                words.append(word)
                headers += self.header(p, (first, last))
        if not props:
            return 0
        return self.group(words + [self.data(headers)])

    def header(self, p, changes):
        index = self.meta_index(p.meta, p.inline)
        numbers = []
        info = {"compound": 0, "scalar": 1, "array": 2}[p.kind] | index << 20
        if p.kind != "compound":
            n = len(p.samples)
            first, last = changes
            info |= PODS[p.pod][0] << 4 | p.extent << 12
            numbers.append(n)
            default = (0, 0) if first == 0 and last == 0 else (1, n - 1)
            if first == 0 and last == 0:
                info |= 1 << 11
            if p.explicit or (first, last) != default:
                info |= 1 << 9
                numbers += [first, last]
            if p.ts:
                info |= 1 << 8
                numbers.append(p.ts)
        name = p.name.encode()
        numbers.append(len(name))
        width = p.width or (1 if max(numbers) < 256 else 2 if max(numbers) < 65536 else 4)
        info |= {1: 0, 2: 1, 4: 2}[width] << 2
        code = {1: "B", 2: "H", 4: "I"}[width]
        out = struct.pack("<I", info) + b"".join(struct.pack("<" + code, v) for v in numbers) + name
        if index == 0xff:
            out += struct.pack("<" + code, len(p.meta)) + p.meta.encode()
        return out

    def object_group(self, obj):
        props = self.compound_group(obj.props)
        kids = [self.object_group(c) for c in obj.children]
        headers = b""
        for c in obj.children:
            name = c.name.encode()
            index = self.meta_index(c.meta, c.inline)
            headers += struct.pack("<I", len(name)) + name + bytes([index])
            if index == 0xff:
                headers += struct.pack("<I", len(c.meta)) + c.meta.encode()
        digests = hashlib.md5(b"props" + obj.name.encode()).digest() + hashlib.md5(b"kids" + headers).digest()
        if not obj.digests:
            digests = b""
        return self.group([props] + kids + [self.data(headers + digests)])

    def write(self, path, top, archive_meta="_ai_Application=abc_write.py"):
        top_word = self.object_group(top)
        samplings = b"".join(struct.pack("<IdI", m, t, len(times)) + struct.pack("<%dd" % len(times), *times)
                             for t, times, m in self.samplings)
        table = b"".join(bytes([len(m)]) + m.encode() for m in self.table)
        root = self.group([self.data(struct.pack("<i", 0)), self.data(struct.pack("<i", 10712)), top_word,
                           self.data(archive_meta.encode()), self.data(samplings), self.data(table)])
        self.out[8:16] = struct.pack("<Q", root)
        with open(path, "wb") as f:
            f.write(self.out)


def expected_listing(top):
    """The listing abc_list.py prints, from the values as written."""
    lines = []

    def props(owner, prefix, plist):
        for p in plist:
            path = prefix + p.name
            if p.kind == "compound":
                lines.append("C %s %s" % (owner, path))
                props(owner, path + "/", p.props)
                continue
            lines.append("P %s %s %s %s x%d n=%d ts=%d" % (owner, path, p.kind, p.pod, p.extent, len(p.samples), p.ts))
            for i, s in enumerate(p.samples):
                values = list(s) if not isinstance(s, (bytes, bytearray)) else list(s)
                count = len(values) // p.extent
                dims = p.dims[i] if p.dims and p.dims[i] else [count]
                if p.kind == "scalar":
                    dims = [1]
                lines.append("S %s %s %d [%s] %s" % (owner, path, i, ",".join(map(str, dims)),
                                                     " ".join(fmt(p.pod, v) for v in values)))

    def walk(obj, full):
        if full != "/":
            lines.append("O %s %s" % (full, obj.meta))
        props(full, "", obj.props)
        for c in obj.children:
            walk(c, (full if full != "/" else "") + "/" + c.name)

    walk(top, "/")
    return "\n".join(lines) + "\n"


def fixtures(outdir):
    mesh_meta = "schema=AbcGeom_PolyMesh_v1;schemaObjTitle=AbcGeom_PolyMesh_v1:.geom"
    xform_meta = "schema=AbcGeom_Xform_v3;schemaObjTitle=AbcGeom_Xform_v3:.xform"
    made = {}

    # A mesh whose topology changes between samples: a triangle, two, a quad.
    w = Writer([(1.0 / 24, [1.0 / 24], 3)])
    geom = Compound(".geom", [
        Prop("P", "array", "float32", [[0, 0, 0, 1, 0, 0, 0, 1, 0], [0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0],
                                       [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0]], extent=3, ts=1,
             meta="interpretation=point;geoScope=vtx"),
        Prop(".faceCounts", "array", "int32", [[3], [3, 3], [4]], ts=1),
        Prop(".faceIndices", "array", "int32", [[0, 1, 2], [0, 1, 2, 1, 3, 2], [0, 1, 2, 3]], ts=1),
    ])
    made["topology"] = (w, Obj("ABC", children=[Obj("shape", [geom], meta=mesh_meta)]))

    # A cyclic sampling: three times in each cycle of 1 s.
    w = Writer([(1.0, [0.0, 0.25, 0.5], 7)])
    made["cyclic"] = (w, Obj("ABC", children=[Obj("spin", [Compound(".xform", [
        Prop(".vals", "scalar", "float64", [[float(i)] for i in range(7)], ts=1)])], meta=xform_meta)]))

    # Properties with 300 samples of which only some change, two-byte field
    # widths, inline metadata, float16, wide strings, a rank-2 array, four-byte widths.
    w = Writer([(ACYCLIC, [i / 10.0 for i in range(300)], 300)])
    steady = [[7] if i < 100 else [i] if i < 200 else [199] for i in range(300)]
    made["many"] = (w, Obj("ABC", children=[Obj("thing", [
        Prop("counter", "scalar", "int32", steady, ts=1, meta="note=inline", inline=True, width=2, explicit=True),
        Prop("always", "array", "uint16", [[1, 2, 3]] * 300, ts=1, width=2),
        Prop("colour", "array", "float16", [[0.5, 0.25, 1.0, -2.0, 0.125, 65504.0]], extent=3, inline=True,
             meta="interpretation=rgb"),
        Prop("label", "array", "wstring", [["wide", "\u00e9t\u00e9", ""]]),
        Prop("grid", "array", "int64", [[1, 2, 3, 4, 5, 6]], dims=[[3, 2]], width=4),
        Prop("names", "array", "string", [["a", "", "bc"], ["a", "", "bc"], ["d"]], dims=[[3], [3], [1]]),
        Compound("nested", [Prop("deep", "scalar", "uint8", [[4, 5]], extent=2)], meta="k=v", inline=True, width=4),
    ], meta="inline=object", inline=True)]))

    # Layer pairs: the later file's scalars replace, compounds merge, markers act.
    w = Writer()
    made["layer_base"] = (w, Obj("ABC", children=[
        Obj("a", [Prop("x", "scalar", "int32", [[1]]), Prop("y", "scalar", "int32", [[2]]),
                  Compound("c", [Prop("p", "scalar", "int32", [[1]]), Prop("q", "scalar", "int32", [[2]])])],
            children=[Obj("b")]),
        Obj("gone", children=[Obj("kid")]),
        Obj("swap", [Prop("old", "scalar", "int32", [[0]])], children=[Obj("old")], meta="tag=base"),
    ]))
    w = Writer()
    made["layer_over"] = (w, Obj("ABC", children=[
        Obj("a", [Prop("x", "scalar", "int32", [[5]]), Prop("y", "array", "float32", [[1.5, 2.5]]),
                  Compound("c", [Prop("r", "scalar", "int32", [[3]]), Prop("q", "scalar", "int32", [[0]], meta="prune=1")])],
            children=[Obj("e")]),
        Obj("gone", meta="prune=1"),
        Obj("swap", [Prop("new", "scalar", "int32", [[9]])], children=[Obj("new")], meta="replace=1"),
    ]))

    # float16 values whose bits the tests know (1.0 is 0x3C00, infinity 0x7C00),
    # and an object whose header block holds no digests.
    w = Writer()
    made["digestless"] = (w, Obj("ABC", children=[
        Obj("halves", [Prop("h", "array", "float16", [[1.0, float("inf"), -2.0, 0.5]])]),
        Obj("bare", [Prop("x", "scalar", "int32", [[3]])], digests=False),
    ]))

    os.makedirs(outdir, exist_ok=True)
    for name, (writer, top) in made.items():
        writer.write(os.path.join(outdir, name + ".abc"), top)
        with open(os.path.join(outdir, name + ".expected"), "w") as f:
            f.write(expected_listing(top))


def bench(outdir):
    """One polygon mesh of 1 million points and 2 million triangles over 10
    samples; 10,000 objects with a few properties each; 1,000 objects of
    240 samples each."""
    os.makedirs(outdir, exist_ok=True)
    side = 1000
    w = Writer([(1.0 / 24, [1.0 / 24], 10)])
    samples = []
    for s in range(10):
        a = array("f", [0.0]) * (side * side * 3)
        for y in range(side):
            row = y * side * 3
            a[row:row + side * 3] = array("f", [v for x in range(side) for v in (x, y, s * 0.1)])
        samples.append(a)
    quads = side - 1
    counts = array("i", [3]) * (quads * quads * 2)
    indices = array("i")
    for y in range(quads):
        for x in range(quads):
            v = y * side + x
            indices.extend((v, v + 1, v + side, v + 1, v + side + 1, v + side))
    # Add the rest of 2 million triangles as a strip of degenerate ones.
    extra = 2000000 - len(counts)
    counts.extend(array("i", [3]) * extra)
    indices.extend(array("i", [0, 1, 2]) * extra)
    geom = Compound(".geom", [Prop("P", "array", "float32", samples, extent=3, ts=1),
                              Prop(".faceCounts", "array", "int32", [counts] * 10, ts=1),
                              Prop(".faceIndices", "array", "int32", [indices] * 10, ts=1)])
    w.write(os.path.join(outdir, "big_mesh.abc"), Obj("ABC", children=[Obj("mesh", [geom])]))

    w = Writer()
    objects = [Obj("o%d" % i, [Prop("v", "scalar", "int32", [[i]]), Compound(".geom", [
        Prop("P", "array", "float32", [[float(i), 0.0, 0.0]], extent=3)])]) for i in range(10000)]
    groups = [Obj("g%d" % g, children=objects[g * 100:(g + 1) * 100]) for g in range(100)]
    w.write(os.path.join(outdir, "many_objects.abc"), Obj("ABC", children=groups))

    # 1,000 objects whose points change at each of 240 samples: 240,000
    # stored samples, the whole-archive check's share of an open.
    w = Writer([(1.0 / 24, [1.0 / 24], 240)])
    objects = [Obj("o%d" % i, [Compound(".geom", [
        Prop("P", "array", "float32", [[float(i), float(s), 0.0] for s in range(240)], extent=3, ts=1)])])
        for i in range(1000)]
    w.write(os.path.join(outdir, "many_samples.abc"), Obj("ABC", children=objects))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--bench":
        bench(sys.argv[2])
    elif len(sys.argv) == 2:
        fixtures(sys.argv[1])
    else:
        sys.exit(__doc__)
