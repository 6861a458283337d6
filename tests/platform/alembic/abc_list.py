#!/usr/bin/env python3
"""Lists an Ogawa-form .abc archive: its objects, properties and every
sample's values, one line each. It knows the layout apart from the C++
reader, so the tests compare the two; it checks nothing a damaged file
might break beyond failing with an exception.

  abc_list.py FILE

Lines:
  O <full name> <header metadata text>
  C <object> <compound path>
  P <object> <property path> <scalar|array> <pod> x<extent> n=<samples> ts=<sampling>
  S <object> <property path> <sample> [<dimensions>] <values>"""
import struct
import sys

ACYCLIC = 5.6177910464447366e+306
PODS = [("bool", "B"), ("uint8", "B"), ("int8", "b"), ("uint16", "H"), ("int16", "h"), ("uint32", "I"),
        ("int32", "i"), ("uint64", "Q"), ("int64", "q"), ("float16", "e"), ("float32", "f"),
        ("float64", "d"), ("string", None), ("wstring", None)]
DATA = 1 << 63


class Archive:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.b = f.read()
        assert self.b[:5] == b"Ogawa" and self.b[6:8] == b"\x00\x01", "not an Ogawa archive"
        root = self.group(self.u64(8))
        assert len(root) >= 6
        self.version = struct.unpack("<i", self.data(root[1]))[0]
        self.meta_text = self.data(root[3]).decode()
        self.samplings = self.parse_samplings(self.data(root[4]))
        self.table = [""]
        t, i = self.data(root[5]), 0
        while i < len(t):
            self.table.append(t[i + 1:i + 1 + t[i]].decode())
            i += 1 + t[i]
        self.top = root[2]

    def u64(self, pos):
        return struct.unpack_from("<Q", self.b, pos)[0]

    def group(self, word):
        assert not word & DATA
        if word == 0:
            return []
        n = self.u64(word)
        assert word + 8 + 8 * n <= len(self.b)
        return list(struct.unpack_from("<%dQ" % n, self.b, word + 8))

    def data(self, word):
        assert word & DATA
        pos = word & ~DATA
        if pos == 0:
            return b""
        n = self.u64(pos)
        assert pos + 8 + n <= len(self.b)
        return self.b[pos + 8:pos + 8 + n]

    @staticmethod
    def parse_samplings(block):
        out, i = [], 0
        while i < len(block):
            _, tpc, m = struct.unpack_from("<IdI", block, i)
            out.append((tpc, struct.unpack_from("<%dd" % m, block, i + 16)))
            i += 16 + 8 * m
        return out

    def meta(self, index, inline):
        return inline if index == 0xff else self.table[index]

    def objects(self, word, full, out):
        kids = self.group(word)
        if not kids:
            return
        block = self.data(kids[-1])
        headers, i = [], 0
        end = len(block) - 32 if len(block) >= 32 else 0
        while i < end:
            n = struct.unpack_from("<I", block, i)[0]
            name = block[i + 4:i + 4 + n].decode()
            index = block[i + 4 + n]
            i += 5 + n
            inline = ""
            if index == 0xff:
                m = struct.unpack_from("<I", block, i)[0]
                inline = block[i + 4:i + 4 + m].decode()
                i += 4 + m
            headers.append((name, self.meta(index, inline)))
        self.compound(kids[0], full, "", out)
        for k, (name, meta) in enumerate(headers):
            child = (full if full != "/" else "") + "/" + name
            out.append("O %s %s" % (child, meta))
            self.objects(kids[1 + k], child, out)

    def compound(self, word, owner, prefix, out):
        kids = self.group(word)
        if not kids:
            return
        block, i, k = self.data(kids[-1]), 0, 0
        while i < len(block):
            info = struct.unpack_from("<I", block, i)[0]
            i += 4
            kind, width = info & 3, 1 << ((info >> 2) & 3)
            code = {1: "B", 2: "H", 4: "I"}[width]

            def num():
                nonlocal i
                v = struct.unpack_from("<" + code, block, i)[0]
                i += width
                return v
            pod, extent, index = (info >> 4) & 15, (info >> 12) & 255, (info >> 20) & 255
            if kind:
                n = num()
                if info & (1 << 9):
                    first, last = num(), num()
                else:
                    first, last = (0, 0) if info & (1 << 11) else (1, n - 1)
                ts = num() if info & (1 << 8) else 0
            length = num()
            name = block[i:i + length].decode()
            i += length
            if index == 0xff:
                m = num()
                i += m
            path = prefix + name
            if kind == 0:
                out.append("C %s %s" % (owner, path))
                self.compound(kids[k], owner, path + "/", out)
            else:
                scalar = kind == 1
                out.append("P %s %s %s %s x%d n=%d ts=%d" % (owner, path, "scalar" if scalar else "array",
                                                            PODS[pod][0], extent, n, ts))
                words = self.group(kids[k])
                for s in range(n):
                    if s < first or (first == 0 and last == 0):
                        at = 0
                    elif s >= last:
                        at = last - first + 1
                    else:
                        at = s - first + 1
                    out.append("S %s %s %d %s" % (owner, path, s, self.sample(words, at, scalar, pod, extent)))
            k += 1

    def sample(self, words, at, scalar, pod, extent):
        raw = self.data(words[at] if scalar else words[2 * at])
        dims = []
        if not scalar:
            d = self.data(words[2 * at + 1])
            dims = list(struct.unpack("<%dQ" % (len(d) // 8), d))
        payload = raw[16:]
        name, code = PODS[pod]
        if name == "string":
            values = [v.decode() for v in payload.split(b"\0")[:-1]]
        elif name == "wstring":
            units = struct.unpack("<%dI" % (len(payload) // 4), payload)
            values, cur = [], ""
            for u in units:
                if u == 0:
                    values.append(cur)
                    cur = ""
                else:
                    cur += chr(u)
        else:
            values = list(struct.unpack("<%d%s" % (len(payload) // struct.calcsize(code), code), payload))
        if scalar:
            dims = [1]
        elif not dims:
            dims = [len(values) // extent]
        return "[%s] %s" % (",".join(map(str, dims)), " ".join(fmt(name, v) for v in values))


def fmt(pod, v):
    if pod in ("string", "wstring"):
        return '"' + v.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if pod in ("float16", "float32"):
        return "%.9g" % v
    if pod == "float64":
        return "%.17g" % v
    return "%d" % v


def listing(path):
    a = Archive(path)
    out = []
    a.objects(a.top, "/", out)
    return a, out


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    _, lines = listing(sys.argv[1])
    sys.stdout.write("\n".join(lines) + "\n")
