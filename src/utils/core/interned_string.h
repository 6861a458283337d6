#pragma once
// Handle to a name in an InternedStringTable: {table, id, flag}, packed to
// 13 bytes because it is embedded in packed keys that are hashed byte for
// byte. A handle with a table and an id other than -1 holds one reference to
// that name.
#include <cstdint>

namespace ZUtils {

class CharString;
class InternedStringTable;

#pragma pack(push, 1)
class InternedString {
 public:
  InternedString() noexcept = default;
  InternedString(const InternedString& other) noexcept;
  InternedString(InternedString&& other) noexcept
      : m_table(other.m_table), m_id(other.m_id), m_flag(other.m_flag) {
    other.m_table = nullptr;
    other.m_id = -1;
  }
  // Adds the reference to the other's name before dropping its own, so
  // assigning a handle of the same name never frees it in between.
  InternedString& operator=(const InternedString& other) noexcept;
  InternedString& operator=(InternedString&& other) noexcept;
  ~InternedString() {
    if (m_table && m_id != -1) release();
  }

  // Drops the reference; the handle then names nothing (the flag stays).
  void release() noexcept;

  InternedStringTable* table() const { return m_table; }
  int32_t id() const { return m_id; }
  uint8_t flag() const { return m_flag; }
  // The name's text (the null string for a handle without a name).
  const CharString& name() const;

 private:
  friend class InternedStringTable;
  // Adopts a reference the table has already counted.
  InternedString(InternedStringTable* table, int32_t id) noexcept : m_table(table), m_id(id), m_flag(1) {}

  InternedStringTable* m_table = nullptr;
  int32_t m_id = -1;
  uint8_t m_flag = 1;
};
#pragma pack(pop)
static_assert(sizeof(InternedString) == 13);

}  // namespace ZUtils
