// libFuzzer target: UTF-8 <-> UTF-16 conversion, with the round trips as the
// oracle. Any byte sequence comes back from UTF-16 unchanged, and wide text
// without the reserved code points comes back from UTF-8; measuring gives
// what converting writes, and a short buffer gets a prefix of whole
// sequences.
// Input: byte 0 picks the direction, the rest is the text (UTF-16 as
// little-endian units), up to its first zero.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/fuzz_expect.h"
#include "utils/core/text_conversion.h"

namespace {

using ZUtils::utf8ToWide;
using ZUtils::wideToUtf8;

using fuzzsupport::expect;

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Measures, converts into measured + 2 units as callers do, and checks that
// both agree and the text is terminated.
std::u16string toWide(const std::string& text) {
  const int32_t needed = utf8ToWide(text.c_str(), nullptr, 0);
  expect(needed >= 0, "a measure is not negative");
  std::u16string out(size_t(needed) + 2, u'\xFFFF');
  const int32_t n = utf8ToWide(text.c_str(), out.data(), needed + 2);
  expect(n == needed, "utf8ToWide writes what it measured");
  expect(out[size_t(n)] == 0, "utf8ToWide terminates");
  out.resize(size_t(n));
  return out;
}

std::string toUtf8(const std::u16string& text) {
  const int32_t needed = wideToUtf8(text.c_str(), nullptr, 0);
  expect(needed >= 0, "a measure is not negative");
  std::string out(size_t(needed) + 1, '\x7F');
  const int32_t n = wideToUtf8(text.c_str(), out.data(), needed + 1);
  expect(n == needed, "wideToUtf8 writes what it measured");
  expect(out[size_t(n)] == 0, "wideToUtf8 terminates");
  out.resize(size_t(n));
  return out;
}

// The wide text in the groups the converters handle as one: a high surrogate
// with the low one after it, else one unit.
std::vector<size_t> groupSizes(const std::u16string& wide) {
  std::vector<size_t> sizes;
  for (size_t i = 0; i < wide.size();) {
    const size_t g = i + 1 < wide.size() && isHigh(wide[i]) && isLow(wide[i + 1]) ? 2 : 1;
    sizes.push_back(g);
    i += g;
  }
  return sizes;
}

void fromUtf8(const std::string& bytes, uint32_t seed) {
  const std::u16string wide = toWide(bytes);
  expect(toUtf8(wide) == bytes, "any byte sequence survives UTF-8 -> UTF-16 -> UTF-8");

  // A short buffer: whole groups while they fit, a pair only with room for
  // the terminator too; terminated when there is room.
  const int32_t capacity = int32_t(seed % (wide.size() + 2));
  size_t expected = 0;
  for (const size_t g : groupSizes(wide)) {
    if (g == 1 ? expected + 1 > size_t(capacity) : expected + 3 > size_t(capacity)) break;
    expected += g;
  }
  std::u16string out(size_t(capacity) + 1, u'\x7777');
  const int32_t n = utf8ToWide(bytes.c_str(), out.data(), capacity);
  expect(n == int32_t(expected), "a short buffer takes the groups that fit");
  expect(out.compare(0, size_t(n), wide, 0, size_t(n)) == 0, "a short buffer gets a prefix");
  if (n < capacity) expect(out[size_t(n)] == 0, "a buffer with room is terminated");
  expect(out[size_t(capacity)] == u'\x7777', "nothing is written past the buffer");
}

void fromWide(const std::u16string& wide, uint32_t seed) {
  const std::string utf8 = toUtf8(wide);
  // Pairs that form U+100000..U+1000FF stand for single bytes.
  bool reserved = false;
  for (size_t i = 0; i + 1 < wide.size(); ++i)
    if (wide[i] == 0xDBC0 && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDCFF) reserved = true;
  if (!reserved)
    expect(toWide(utf8) == wide, "wide text without reserved code points survives UTF-16 -> UTF-8 -> UTF-16");

  // A short buffer: the sequences of whole groups that fit.
  const int32_t capacity = int32_t(seed % (utf8.size() + 2));
  size_t expected = 0, at = 0;
  for (const size_t g : groupSizes(wide)) {
    const size_t bytes = toUtf8(wide.substr(at, g)).size();
    if (expected + bytes > size_t(capacity)) break;
    expected += bytes;
    at += g;
  }
  std::string out(size_t(capacity) + 1, '\x7F');
  const int32_t n = wideToUtf8(wide.c_str(), out.data(), capacity);
  expect(n == int32_t(expected), "a short buffer takes the sequences that fit");
  expect(out.compare(0, size_t(n), utf8, 0, size_t(n)) == 0, "a short buffer gets a prefix");
  if (n < capacity) expect(out[size_t(n)] == 0, "a buffer with room is terminated");
  expect(out[size_t(capacity)] == '\x7F', "nothing is written past the buffer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t seed = uint32_t(data[1]) * 2654435761u;
  const char* text = reinterpret_cast<const char*>(data + 2);
  const size_t length = size - 2;
  if ((data[0] & 1) == 0) {
    fromUtf8(std::string(text, strnlen(text, length)), seed);
  } else {
    std::u16string wide;
    for (size_t i = 0; i + 1 < length; i += 2) {
      const char16_t u = char16_t(uint8_t(text[i]) | (uint8_t(text[i + 1]) << 8));
      if (u == 0) break;
      wide += u;
    }
    fromWide(wide, seed);
  }
  return 0;
}
