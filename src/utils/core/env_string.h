#pragma once
// Environment variables: `${NAME}` expansion, reads, and `EnvString`, a
// variable read once and kept.
#include <cstdint>

#include "utils/core/char_string.h"

namespace ZUtils {

// Replaces `${NAME}` groups by the value of the environment variable NAME
// (empty when unset), innermost group first, repeatedly, in place; returns
// `text`. A text that keeps producing groups (a variable whose value holds
// its own group) stops after a bounded number of passes or once it passes
// 1 MiB, as it was then.
CharString& expandEnvVars(CharString& text);

// The variable's value; false, with `value` untouched, when it is unset or
// empty.
bool getEnvString(const char* name, CharString& value);

// An environment variable read on the first `get` and kept for the life of
// the object (later changes of the environment are not seen). Not safe for
// concurrent first calls on one object.
class EnvString {
 public:
  explicit EnvString(const char* name, const CharString& defaultValue = CharString())
      : m_name(name), m_default(defaultValue) {}

  // The value, or the default when the variable is unset or empty.
  CharString get();

  const char* name() const { return m_name; }

 private:
  const char* m_name;
  int32_t m_read = 0;
  CharString m_value;
  CharString m_default;
};

}  // namespace ZUtils
