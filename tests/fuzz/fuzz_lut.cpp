// libFuzzer target: the ".cube", ".3dl" and ".look" look-up table readers.
// Whatever they answer keeps their promises: a refusal leaves the reset
// table; a table has at least two entries per axis and the entries its size
// asks for, a domain that is not a single point and lookups that stay in the
// table; and a finite ".cube" table used as read, written out again with every
// float exact, reads back the same.
// Input: byte 0 picks the format (value mod 3) and the colour space (value / 3
// mod 3), the rest is the file's text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fuzz_expect.h"
#include "zvdx/post/color_lut.h"

namespace {

using fuzzsupport::expect;

bool resetTable(const zvdx::ColorLut& lut) {
  bool defaults = true;
  for (int c = 0; c < 3; ++c)
    defaults = defaults && lut.domainMin[c] == 0 && lut.domainMax[c] == 1 && lut.domainScale[c] == 1;
  return defaults && !lut.is3D && lut.size == 0 && lut.sizeSquared == 0 && !lut.nonUniform &&
         lut.entries.count == 0 && lut.shaper.count == 0 && lut.shaperReciprocal.count == 0;
}

std::string floatText(float f) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", double(f));  // nine digits give every float back
  return buffer;
}

// The table as a ".cube" file.
std::string cubeText(const zvdx::ColorLut& lut) {
  std::string out = std::string(lut.is3D ? "LUT_3D_SIZE " : "LUT_1D_SIZE ") + std::to_string(lut.size) + "\n";
  out += "DOMAIN_MIN";
  for (float v : lut.domainMin) out += " " + floatText(v);
  out += "\nDOMAIN_MAX";
  for (float v : lut.domainMax) out += " " + floatText(v);
  out += "\n";
  for (const zvdx::ColorLut::Entry& e : lut.entries)
    out += floatText(e.r) + " " + floatText(e.g) + " " + floatText(e.b) + "\n";
  return out;
}

bool sameBits(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExtensions[3] = {"cube", "3dl", "look"};
  const char* extension = kExtensions[data[0] % 3];
  const int colorSpace = (data[0] / 3) % 3;
  const char* text = reinterpret_cast<const char*>(data + 1);
  zvdx::ColorLut lut;
  if (!lut.loadText(extension, text, size - 1, colorSpace)) {
    expect(resetTable(lut), "a refusal leaves the reset table");
    return 0;
  }
  expect(lut.size >= 2, "a table has at least two entries per axis");
  const int64_t side = lut.size;
  expect(lut.entries.count == (lut.is3D ? side * side * side : side), "as many entries as the size asks for");
  expect(lut.sizeSquared == side * side, "the square of the size is kept");
  bool domain = false;
  for (int c = 0; c < 3; ++c) domain = domain || lut.domainMin[c] != lut.domainMax[c];
  expect(domain, "the domain is not a single point");
  if (lut.nonUniform) expect(lut.shaper.count == lut.size, "a non-uniform table has a position per index");

  // Lookups read inside the table (ASan) whatever the value.
  const float probes[] = {-1e30f, -1.0f, 0.0f, 0.25f, 0.5f, 1.0f, 7.0f, INFINITY, -INFINITY, NAN};
  for (float v : probes) {
    float rgb[3] = {v, 0.5f, -v};
    lut.lookup(rgb);
  }

  if (data[0] % 3 != 0 || colorSpace != zvdx::ColorLut::kSrgb) return 0;
  // Data lines hold plain numbers only: an entry that overflowed to infinity cannot be written back.
  for (const zvdx::ColorLut::Entry& e : lut.entries)
    if (!std::isfinite(e.r) || !std::isfinite(e.g) || !std::isfinite(e.b)) return 0;
  const std::string written = cubeText(lut);
  zvdx::ColorLut back;
  expect(back.loadText("cube", written.data(), written.size(), zvdx::ColorLut::kSrgb), "a written table reads back");
  expect(back.is3D == lut.is3D && back.size == lut.size && back.entries.count == lut.entries.count,
         "a written table keeps its size");
  for (int c = 0; c < 3; ++c)
    expect(sameBits(back.domainMin[c], lut.domainMin[c]) && sameBits(back.domainMax[c], lut.domainMax[c]),
           "a written table keeps its domain");
  for (int32_t i = 0; i < lut.entries.count; ++i)
    expect(sameBits(back.entries[i].r, lut.entries[i].r) && sameBits(back.entries[i].g, lut.entries[i].g) &&
               sameBits(back.entries[i].b, lut.entries[i].b),
           "a written table keeps its entries");
  return 0;
}
