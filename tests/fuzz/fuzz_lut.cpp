// libFuzzer target: the ".cube" and ".3dl" look-up table readers. Whatever
// they answer keeps their promises: a refusal says why and leaves the table
// empty; a table has the entries its size asks for, all finite, a domain
// that is not empty (".cube") and outputs in [0, 1] (".3dl"); and a ".cube"
// table written out again, with every float exact, reads back the same.
// Input: byte 0 picks the format, the rest is the file's text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zvdx/core/lut_reader.h"

namespace {

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

bool emptyTable(const zvdx::LutData& lut) {
  return lut.is3d == 0 && lut.size == 0 && lut.entries.count == 0 && lut.domainMin[0] == 0 &&
         lut.domainMax[0] == 1;
}

std::string floatText(float f) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", double(f));  // nine digits give every float back
  return buffer;
}

// The table as a ".cube" file.
std::string cubeText(const zvdx::LutData& lut) {
  std::string out = std::string(lut.is3d ? "LUT_3D_SIZE " : "LUT_1D_SIZE ") + std::to_string(lut.size) + "\n";
  out += "DOMAIN_MIN";
  for (float v : lut.domainMin) out += " " + floatText(v);
  out += "\nDOMAIN_MAX";
  for (float v : lut.domainMax) out += " " + floatText(v);
  out += "\n";
  for (int32_t i = 0; i < lut.entries.count; i += 3)
    out += floatText(lut.entries[i]) + " " + floatText(lut.entries[i + 1]) + " " +
           floatText(lut.entries[i + 2]) + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool cube = (data[0] & 1) == 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  zvdx::LutData lut;
  lut.size = 3;
  ZUtils::CharString error;
  const bool ok =
      cube ? zvdx::parseCubeLut(text, length, lut, &error) : zvdx::parse3dlLut(text, length, lut, &error);
  if (!ok) {
    expect(error.ptr() && *error.ptr(), "a refusal says why");
    expect(emptyTable(lut), "a refusal leaves the table empty");
    return 0;
  }
  expect(lut.size >= 2, "a table has at least two entries per axis");
  const int64_t entries = lut.is3d ? int64_t(lut.size) * lut.size * lut.size : lut.size;
  expect(lut.entries.count == entries * 3, "three floats per entry, as many entries as the size asks for");
  for (int32_t i = 0; i < lut.entries.count; ++i) {
    const float v = lut.entries[i];
    expect(std::isfinite(v), "entries are finite");
    if (!cube) expect(v >= 0.0f && v <= 1.0f, "integer outputs scale into [0, 1]");
  }
  for (int c = 0; c < 3; ++c) expect(lut.domainMax[c] > lut.domainMin[c], "the domain is not empty");
  if (!cube) {
    expect(lut.is3d == 1, "a .3dl table is 3D");
    return 0;
  }
  const std::string written = cubeText(lut);
  zvdx::LutData back;
  expect(zvdx::parseCubeLut(written.data(), written.size(), back, &error), "a written table reads back");
  expect(back.is3d == lut.is3d && back.size == lut.size && back.entries.count == lut.entries.count,
         "a written table keeps its size");
  for (int c = 0; c < 3; ++c)
    expect(back.domainMin[c] == lut.domainMin[c] && back.domainMax[c] == lut.domainMax[c],
           "a written table keeps its domain");
  for (int32_t i = 0; i < lut.entries.count; ++i)
    expect(back.entries[i] == lut.entries[i], "a written table keeps its entries");
  return 0;
}
