/*
 * Both functions build their text in the caller's buffer, give an empty text for null input and do
 * nothing for a null buffer.
 */
#include "utils/core/name_helpers.h"

#include <clocale>
#include <cstring>

namespace ZUtils {

void makeIdentifier(const char* name, char* out) {
  if (!out) return;
  if (!name) {
    *out = '\0';
    return;
  }
  for (; *name; ++name, ++out) {
    const char c = *name;
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    *out = keep ? c : '_';
  }
  *out = '\0';
}

void localizeDecimalPoint(const char* number, char* out) {
  if (!out) return;
  if (!number) {
    *out = '\0';
    return;
  }
  // localeconv answers for the calling thread's locale (uselocale) when one is set.
  const char* point = std::localeconv()->decimal_point;
  if (!point) point = ".";
  const char* sep = std::strpbrk(number, ".,");
  if (!sep) {
    std::strcpy(out, number);
    return;
  }
  // With "," as the decimal point, "3.14" has a head of 1 byte and becomes "3,14". Only the first
  // separator is replaced; the rest is copied as it stands.
  const size_t head = size_t(sep - number);
  const size_t pointLen = std::strlen(point);
  std::memcpy(out, number, head);
  std::memcpy(out + head, point, pointLen);
  std::strcpy(out + head + pointLen, sep + 1);
}

}  // namespace ZUtils
