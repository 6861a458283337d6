#pragma once
// Reader of Radiance RGBE images (".hdr", ".pic"): flat, old run-length and
// adaptive run-length scanlines, rows from the top, RGBA floats (alpha 1).
#include <cstdint>
#include <vector>

#include "utils/char_string.h"

namespace zvdx {

struct HdrImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> rgba;  // width x height x 4
};

// False, with `error` saying why, when the file is missing or malformed;
// `out` is then left empty. Sizes that the data could not fill are refused
// before anything is allocated for them, and the image grows with the
// scanlines read, so a truncated file costs memory only for what it holds.
bool readRadianceHdr(const char* path, HdrImage& out, ZUtils::CharString* error = nullptr);
bool decodeRadianceHdr(const uint8_t* data, size_t size, HdrImage& out, ZUtils::CharString* error = nullptr);

}  // namespace zvdx
