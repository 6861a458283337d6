/*
 * Keeps a name's reference count in step with its handles: copying adds a reference through the
 * table, moving hands over the existing one, and releasing gives it back, while a handle with no
 * table or with id -1 touches no count.
 */
#include "utils/core/interned_string.h"

#include "utils/core/char_string.h"
#include "utils/core/interned_string_table.h"

namespace ZUtils {

InternedString::InternedString(const InternedString& other) noexcept
    : m_table(other.m_table), m_id(other.m_id), m_flag(other.m_flag) {
  if (m_table && m_id != -1) m_table->addReference(m_id);
}

InternedString& InternedString::operator=(const InternedString& other) noexcept {
  if (other.m_table && other.m_id != -1) other.m_table->addReference(other.m_id);
  if (m_table && m_id != -1) m_table->release(m_id);
  m_table = other.m_table;
  m_id = other.m_id;
  m_flag = other.m_flag;
  return *this;
}

InternedString& InternedString::operator=(InternedString&& other) noexcept {
  // Without this exit a self-move would drop the handle's own reference and then clear its table
  // and id.
  if (this == &other) return *this;
  if (m_table && m_id != -1) m_table->release(m_id);
  m_table = other.m_table;
  m_id = other.m_id;
  m_flag = other.m_flag;
  other.m_table = nullptr;
  other.m_id = -1;
  return *this;
}

void InternedString::release() noexcept {
  if (m_table && m_id != -1) m_table->release(m_id);
  m_table = nullptr;
  m_id = -1;
}

const CharString& InternedString::name() const {
  static const CharString none;
  return m_table && m_id != -1 ? m_table->name(m_id) : none;
}

}  // namespace ZUtils
