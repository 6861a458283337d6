#pragma once
// Colour look-up tables graded elsewhere: ".cube" (1D and 3D, with a domain),
// ".3dl" (3D, integer outputs, a shaper of input positions) and ".look"
// (XML, hexadecimal little-endian floats). After a successful load the table
// maps sRGB-encoded input to sRGB-encoded output, whatever colour space the
// file was authored in.
#include <cstddef>
#include <cstdint>

#include "utils/core/table.h"

class PXML;

namespace zvdx {

class ColorLut {
 public:
  struct Entry {
    float r, g, b;
  };
  static_assert(sizeof(Entry) == 12);

  // Colour spaces a file may be authored in (`lut_colorspace`).
  static constexpr int kLinear = 0;
  static constexpr int kSrgb = 1;
  static constexpr int kLog = 2;

  bool is3D = false;
  int32_t size = 0;  // entries per axis
  int32_t sizeSquared = 0;
  bool nonUniform = false;  // the input positions come from the shaper
  float domainMin[3] = {0, 0, 0};
  float domainMax[3] = {1, 1, 1};
  float domainScale[3] = {1, 1, 1};  // (size - 1) / (domainMax - domainMin)
  ZUtils::Table<float> shaper;            // normalised input position per grid index
  ZUtils::Table<float> shaperReciprocal;  // 1 / (shaper[k + 1] - shaper[k]), 0 where not positive
  ZUtils::Table<Entry> entries;           // 3D: b * size^2 + g * size + r; 1D: entry k of the three curves

  void reset();
  // The reader is chosen by the extension; false, with the table reset, when
  // the file cannot be opened or holds no valid table.
  bool load(const char* path, int colorSpace);
  // As load, for a file already in memory; `extension` without the dot.
  bool loadText(const char* extension, const char* text, size_t length, int colorSpace);
  // In place; the input is unchanged when the table is empty.
  void lookup(float rgb[3]) const;

  // The readers only collect what the text holds; finish validates.
  void readCube(const char* text, size_t length);
  void read3dl(const char* text, size_t length);
  void readLook(const PXML& xml);
  bool finish(int colorSpace);

 private:
  void rebuild(int colorSpace);
  // Grid index and fraction of value v on channel c.
  void locate(float v, int c, int32_t& index, float& fraction) const;
};

// The log curve of colour space 2 and the sRGB transfer the table is rebuilt with.
float lutLogEncode(float x);
void lutLogDecode(float rgb[3]);
float srgbEncode(float linear);
float srgbDecode(float encoded);

}  // namespace zvdx
