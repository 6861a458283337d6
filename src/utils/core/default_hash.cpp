/*
 * Hashes and compares strings by their text, reading a null text as "" in both places, so that
 * keys that compare equal also hash equally.
 */
#include "utils/core/default_hash.h"

#include "utils/core/char_string.h"
#include "utils/core/hash_string64.h"

namespace ZUtils {

uint32_t DefaultHash<CharString>::operator()(const CharString& s) const {
  const char* text = s.ptr();
  return uint32_t(hashString64(text ? text : "", text ? std::strlen(text) : 0));
}

bool DefaultKeyCompare<CharString>::operator()(const CharString& a, const CharString& b) const {
  const char* x = a.ptr();
  const char* y = b.ptr();
  if (x == y) return true;  // same buffer (or both null)
  return std::strcmp(x ? x : "", y ? y : "") == 0;
}

}  // namespace ZUtils
