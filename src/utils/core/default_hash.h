#pragma once
// Hash and key comparison used by the hash containers by default: lookup3 of
// the key's bytes for fixed-size keys, of the text for C strings.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "utils/core/lookup3.h"

namespace ZUtils {

class CharString;

template <class K>
struct DefaultHash {
  static_assert(std::is_trivially_copyable_v<K>, "keys that are not plain bytes need their own DefaultHash");
  uint32_t operator()(const K& key) const { return hashlittleFixed<sizeof(K)>(&key, 0); }
};

// The text without its terminator; a null string hashes as "".
template <>
struct DefaultHash<const char*> {
  uint32_t operator()(const char* s) const {
    return s ? hashlittle(s, std::strlen(s), 0) : hashlittle("", 0, 0);
  }
};

// Low 32 bits of the library's 64-bit string hash of the text.
template <>
struct DefaultHash<CharString> {
  uint32_t operator()(const CharString& s) const;
};

template <class K>
struct DefaultKeyCompare {
  bool operator()(const K& a, const K& b) const { return a == b; }
};

// Null compares equal to "", as it hashes.
template <>
struct DefaultKeyCompare<const char*> {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a ? a : "", b ? b : "") == 0; }
};

// Same buffer, or equal text (the null string equals an empty text).
template <>
struct DefaultKeyCompare<CharString> {
  bool operator()(const CharString& a, const CharString& b) const;
};

}  // namespace ZUtils
