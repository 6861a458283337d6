#pragma once
// A table whose items begin with a CharString and hold nothing else that
// needs releasing; the items array is constructed and destroyed as a whole.
#include "utils/core/char_string.h"
#include "utils/core/table.h"

namespace ZUtils {

template <class Item = CharString, int N = 100>
class CharStringArray : public Table<Item, N> {
 public:
  CharStringArray() = default;
  CharStringArray(const CharStringArray&) = default;
  CharStringArray(CharStringArray&&) noexcept = default;
  CharStringArray& operator=(const CharStringArray&) = default;
  CharStringArray& operator=(CharStringArray&&) noexcept = default;
  ~CharStringArray() { clear(); }

  // Count and capacity 0, every item released, items null; the step stays.
  void clear() { this->freeMem(); }
};

}  // namespace ZUtils
