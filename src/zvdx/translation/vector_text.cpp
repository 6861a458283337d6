/*
 * Turns attribute text into two or three floats. parse first checks each character, then reads
 * either one hexadecimal number or a list of decimals into a ParsedVector; the two public
 * functions expand that to their own size. Nothing is reported on bad input: it yields zeros.
 */
#include "zvdx/translation/vector_text.h"

#include <charconv>
#include <cstdint>

namespace zvdx {
namespace {

struct ParsedVector {
  bool valid = false;
  bool hex = false;
  uint32_t number = 0;
  int parts = 0;
  float v[4] = {0, 0, 0, 0};
};

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A part with no readable number, such as an empty one, leaves value at 0. Spaces must go first
// because from_chars does not skip them.
float decimalOf(std::string_view part) {
  while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
  while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
  float value = 0.0f;
  // from_chars reads '.' as the decimal point whatever the locale.
  std::from_chars(part.data(), part.data() + part.size(), value);
  return value;
}

ParsedVector parse(std::string_view text) {
  ParsedVector out;
  const size_t hash = text.find('#');
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == hash) continue;
    // The first '#' switches the allowed set. Decimal characters before it pass but are ignored,
    // so "12#ff" reads as ff; a second '#' fails.
    const bool allowed = hash != std::string_view::npos && i > hash
                             ? isHexDigit(c)
                             : (c >= '0' && c <= '9') || c == ',' || c == '-' || c == '.' || c == ' ';
    if (!allowed) return out;
  }
  if (hash != std::string_view::npos) {
    const std::string_view digits = text.substr(hash + 1);
    uint64_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number, 16);
    // The whole rest must be the number; a larger one saturates as an unsigned 32-bit conversion does.
    if (digits.empty() || end != digits.data() + digits.size()) return out;
    out.valid = out.hex = true;
    // When even 64 bits overflow, from_chars leaves number at 0, so the error code has to be
    // tested as well.
    out.number = ec == std::errc::result_out_of_range || number > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(number);
    return out;
  }
  out.valid = true;
  size_t start = 0;
  // Empty text still makes one empty part, hence a valid single 0. Parts after the fourth are
  // counted but not stored.
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view part = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    if (out.parts < 4) out.v[out.parts] = decimalOf(part);
    ++out.parts;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Byte 0 is the last pair written: "#FF8000" gives 0, 128 / 255 and 1.
float byteOf(uint32_t number, int i) { return float((number >> (8 * i)) & 0xFF) / 255.0f; }

}  // namespace

std::array<float, 3> parseVectorText(std::string_view text) {
  const ParsedVector p = parse(text);
  if (!p.valid) return {0, 0, 0};
  if (p.hex) return {byteOf(p.number, 0), byteOf(p.number, 1), byteOf(p.number, 2)};
  if (p.parts == 1) return {p.v[0], p.v[0], p.v[0]};
  if (p.parts == 2) return {p.v[0], p.v[1], 0.0f};
  return {p.v[0], p.v[1], p.v[2]};
}

std::array<float, 2> parsePairText(std::string_view text) {
  const ParsedVector p = parse(text);
  if (!p.valid) return {0, 0};
  if (p.hex) return {byteOf(p.number, 0), byteOf(p.number, 1)};
  if (p.parts == 1) return {p.v[0], p.v[0]};
  return {p.v[0], p.v[1]};
}

}  // namespace zvdx
