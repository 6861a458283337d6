/*
 * Parses the variable on the first call; unset or non-numeric text such as "abc" caches the
 * default.
 */
#include "utils/core/env_var_int.h"

#include <cstdio>
#include <cstdlib>

int EnvVarInt::get() {
  if (m_read) return m_value;
  int parsed = 0;
  const char* text = m_name ? std::getenv(m_name) : nullptr;
  m_value = text && std::sscanf(text, "%i", &parsed) == 1 ? parsed : m_defaultValue;
  m_read = true;
  return m_value;
}
