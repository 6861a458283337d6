#pragma once
// Readers of colour look-up tables: ".cube" (1D and 3D, with their domain)
// and ".3dl" (3D, integer outputs). Entries are three floats each, red
// index fastest for 3D tables.
#include <cstddef>
#include <cstdint>

#include "utils/char_string.h"
#include "utils/table.h"

namespace zvdx {

struct LutData {
  int32_t is3d = 0;
  int32_t size = 0;  // entries per axis
  float domainMin[3] = {0, 0, 0};
  float domainMax[3] = {1, 1, 1};
  ZUtils::Table<float, 100> entries;  // 3 x size (1D) or 3 x size^3 (3D)
};

// The extension chooses the format. False, with `error` saying why, when
// the file cannot be read or is malformed; `out` is then left empty. The
// colour space is the one the table is applied in; it does not change the
// table.
bool readLutFile(const char* path, int32_t colorSpace, LutData& out, ZUtils::CharString* error = nullptr);
bool parseCubeLut(const char* text, size_t length, LutData& out, ZUtils::CharString* error = nullptr);
bool parse3dlLut(const char* text, size_t length, LutData& out, ZUtils::CharString* error = nullptr);

}  // namespace zvdx
