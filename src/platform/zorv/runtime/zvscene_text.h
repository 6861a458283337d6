#pragma once
// Text rules the .zvscene reader and writer share.

namespace zorv {

// Length of the valid UTF-8 sequence at p (p < end, *p >= 0x80), 0 when it is
// not one: overlong forms, surrogates and code points past U+10FFFF are not.
inline int utf8Length(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  int n;
  unsigned min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (end - p < n) return 0;
  unsigned cp = c & (0xFF >> (n + 1));
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace zorv
