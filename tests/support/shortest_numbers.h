#pragma once
// Python that tells whether a number's text in a JSON file is the shortest
// decimal of a float, worked out exactly with fractions. A test appends its
// own lines that call is_shortest_float(text).
namespace testsupport {

inline const char* kShortestFloatPython = R"PY(
import struct
from fractions import Fraction
def digits(t):
    return len(t.lower().split("e")[0].lstrip("-").replace(".", "").strip("0")) or 1
def f32(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]
def rounds_to_float(text, x):
    b = struct.unpack("<I", struct.pack("<f", x))[0] & 0x7FFFFFFF
    v, t = Fraction(abs(x)), abs(Fraction(text))
    up = Fraction(f32(b + 1)) if b + 1 < 0x7F800000 else Fraction(2) ** 128
    down = Fraction(f32(b - 1)) if b > 0 else -Fraction(f32(1))
    lo, hi = (v + down) / 2, (v + up) / 2
    return lo < t < hi or (t in (lo, hi) and b % 2 == 0)
def is_shortest_float(t):
    x = struct.unpack("<f", struct.pack("<f", float(t)))[0]
    fewest = next(p for p in range(1, 10) if rounds_to_float("%.*e" % (p - 1, abs(x)), x))
    return digits(t) == fewest and rounds_to_float(t, x)
)PY";

}  // namespace testsupport
