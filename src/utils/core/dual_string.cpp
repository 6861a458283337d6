/*
 * Each accessor returns its own form if present, else measures the other one, converts it into an
 * owned buffer and stores pointer and size together. The size getters run that conversion first,
 * because a size stays 0 until its form exists.
 */
#include "utils/core/dual_string.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "utils/core/text_conversion.h"

namespace ZUtils {

DualString::DualString(const char* utf8) : m_utf8(utf8), m_utf8Size(utf8 ? int(std::strlen(utf8)) + 1 : 0) {}

DualString::DualString(const char16_t* wide)
    : m_wide(wide), m_wideSize(wide ? int(std::char_traits<char16_t>::length(wide)) + 1 : 0) {}

DualString::~DualString() {
  delete[] m_ownedUtf8;
  delete[] m_ownedWide;
}

const char16_t* DualString::wide() const {
  if (m_wide || !m_utf8) return m_wide;
  const int32_t needed = utf8ToWide(m_utf8, nullptr, 0);
  m_ownedWide = new char16_t[size_t(needed) + 1];
  // Clamping to `needed` keeps the terminator's index inside the needed + 1 units allocated, even
  // if the second call reports more.
  const int32_t written = std::min(utf8ToWide(m_utf8, m_ownedWide, needed + 1), needed);
  m_ownedWide[written] = 0;
  m_wide = m_ownedWide;
  m_wideSize = written + 1;
  return m_wide;
}

const char* DualString::utf8() const {
  if (m_utf8 || !m_wide) return m_utf8;
  const int32_t needed = wideToUtf8(m_wide, nullptr, 0);
  m_ownedUtf8 = new char[size_t(needed) + 1];
  const int32_t written = std::min(wideToUtf8(m_wide, m_ownedUtf8, needed + 1), needed);
  m_ownedUtf8[written] = 0;
  m_utf8 = m_ownedUtf8;
  m_utf8Size = written + 1;
  return m_utf8;
}

int DualString::utf8Size() const {
  utf8();
  return m_utf8Size;
}

int DualString::wideSize() const {
  wide();
  return m_wideSize;
}

}  // namespace ZUtils
