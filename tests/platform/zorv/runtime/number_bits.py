#!/usr/bin/env python3
"""Reads every finite number of a written .zvscene file the way Python reads
numbers (float(), struct for float32) and prints one line per number:
"<f32|f64|i32> <token> <bits in hex>". The width comes from the value kind
that precedes the number (docs/zvscene.md); key times are doubles.

  number_bits.py FILE"""
import re
import struct
import sys

F32 = {"float", "floats", "vector", "vectors", "color", "colors", "acolor", "acolors", "matrix", "matrices"}
F64 = {"double", "doubles"}
INTS = {"int", "ints", "bool", "bools"}

text = open(sys.argv[1], "rb").read().decode("utf-8")
# Strings and comments carry no numbers.
text = re.sub(r'"(?:[^"\\]|\\.)*"', " S ", text)
text = re.sub(r"(#|//)[^\n]*", " ", text)
tokens = re.findall(r"nan\(0x[0-9A-Fa-f]+\)|-?inf|nan|[-+]?[0-9][0-9.eE+-]*|[A-Za-z_][A-Za-z0-9_]*|[^\sA-Za-z0-9_]", text)

mode, count = None, 0
for i, tok in enumerate(tokens):
    if re.match(r"[A-Za-z_]", tok) and tok not in ("inf", "nan"):
        if tok in F32:
            mode = "f32"
        elif tok in F64:
            mode = "f64"
        elif tok in INTS:
            mode = "i32"
        elif tok == "transform":
            mode, count = "t", 0
        elif tok == "transforms":
            mode, count = "ts", 0
        continue
    if not re.match(r"[-+]?[0-9]|-?inf|nan", tok):
        continue
    nxt = tokens[i + 1] if i + 1 < len(tokens) else ""
    if nxt == ":":
        width = "f64"  # a key time
    elif mode == "t":
        width = "f32" if count < 9 else "f64"
        count += 1
    elif mode == "ts":
        width = "f32" if count % 12 < 9 else "f64"
        count += 1
    else:
        width = mode
    if width == "i32":
        print("i32", tok, "%08x" % (int(tok) & 0xFFFFFFFF))
        continue
    if tok.startswith("nan") or tok.endswith("inf"):
        continue  # only finite numbers
    value = float(tok)
    if width == "f32":
        bits = struct.unpack("<I", struct.pack("<f", value))[0]
        print("f32", tok, "%08x" % bits)
    else:
        bits = struct.unpack("<Q", struct.pack("<d", value))[0]
        print("f64", tok, "%016x" % bits)
