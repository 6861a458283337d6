#pragma once
// Comparisons of rapidjson documents for round-trip checks.
#include <rapidjson/document.h>

#include <cmath>
#include <cstring>

namespace testsupport {

// Equal documents, members in the same order; reals the same bit for bit
// (-0.0 is not 0.0), integers equal.
inline bool sameJsonValue(const rapidjson::Value& a, const rapidjson::Value& b) {
  if (a.IsDouble() || b.IsDouble()) {
    if (!a.IsDouble() || !b.IsDouble()) return false;
    const double x = a.GetDouble(), y = b.GetDouble();
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  if (a.GetType() != b.GetType()) return false;
  if (a.IsArray()) {
    if (a.Size() != b.Size()) return false;
    for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
      if (!sameJsonValue(a[i], b[i])) return false;
    return true;
  }
  if (a.IsObject()) {
    if (a.MemberCount() != b.MemberCount()) return false;
    for (auto i = a.MemberBegin(), j = b.MemberBegin(); i != a.MemberEnd(); ++i, ++j)
      if (i->name != j->name || !sameJsonValue(i->value, j->value)) return false;
    return true;
  }
  return a == b;
}

// False when a number is NaN or infinite (numbers beyond the double range
// read as infinities), which JSON cannot hold.
inline bool allJsonNumbersFinite(const rapidjson::Value& v) {
  if (v.IsDouble()) return std::isfinite(v.GetDouble());
  if (v.IsArray()) {
    for (const rapidjson::Value& e : v.GetArray())
      if (!allJsonNumbersFinite(e)) return false;
  }
  if (v.IsObject()) {
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it)
      if (!allJsonNumbersFinite(it->value)) return false;
  }
  return true;
}

}  // namespace testsupport
