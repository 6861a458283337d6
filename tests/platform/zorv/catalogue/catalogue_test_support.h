/*
 * Scans the catalogue's rows in order for an exact, case-sensitive name, or a row's interface list
 * for an id; the finders give the first match, or null when there is none, which callers check
 * before reading the row.
 */
#pragma once
// Look-ups over the catalogue rows shared by its tests.
#include <cstring>

#include "platform/zorv/catalogue/types/catalogue_types.h"

namespace zorv::catalogue::test {

inline const TypeRow* findType(const char* name) {
  for (const TypeRow& row : types())
    if (std::strcmp(row.name, name) == 0) return &row;
  return nullptr;
}

inline const ParamRow* findParam(const TypeRow& row, const char* name) {
  for (const ParamRow& param : row.params)
    if (std::strcmp(param.name, name) == 0) return &param;
  return nullptr;
}

inline bool answers(const TypeRow& row, uint64_t id) {
  for (uint64_t i : row.interfaces)
    if (i == id) return true;
  return false;
}

// Code 12 lies between the two ranges and is refused.
inline bool isTextureCode(int code) { return code == 11 || (code >= 13 && code <= 17); }

}  // namespace zorv::catalogue::test
