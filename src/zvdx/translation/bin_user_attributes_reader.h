#pragma once
// Binary user attributes of a node ("user_attributes_bin"): a sequence of
// entries {NUL-terminated name, type byte, value} packed into the bytes of an
// int list, decoded into values by the interned id of their names.
#include <cstdint>

#include "platform/zorv/string_manager.h"
#include "utils/core/error_code.h"
#include "utils/core/hash_map.h"
#include "utils/core/table.h"

namespace ZUtils {

class BinUserAttributesReader {
 public:
  struct Value {
    enum Kind : int32_t { kNone = 0, kScalar = 1, kFloats = 2, kString = 3, kInternedString = 4 };
    int32_t kind = kNone;
    float v[4] = {0, 0, 0, 0};  // a scalar s as (s, s, s, 1)
    const char* text = nullptr;  // kinds 3 and 4: the interned text,
    int32_t textId = 0;          // its id
    int32_t hash = 0;            // and the low 32 bits of its 64-bit hash
  };

  BinUserAttributesReader() = default;
  ~BinUserAttributesReader();
  BinUserAttributesReader(const BinUserAttributesReader&) = delete;
  BinUserAttributesReader& operator=(const BinUserAttributesReader&) = delete;

  // Decodes 4 x `count` bytes in memory order. Decoding ends at the end of
  // the bytes, at an empty name or string, at a name the manager refuses,
  // at an entry that would run past the end, or at an unknown type code
  // (the only case that sets `error`). Entries decoded before stay.
  void read(ErrorCode& error, StringManager& strings, const int32_t* words, int64_t count);
  void read(ErrorCode& error, StringManager& strings, const PtrArray<int>& words) {
    read(error, strings, reinterpret_cast<const int32_t*>(words.data()), words.count());
  }
  // Stores `value` under a name id, replacing an earlier one; takes over one
  // reference to the id (and to the value's text).
  void setAttribute(int32_t nameId, const Value& value);
  const Value* find(int32_t nameId) const;
  int32_t count() const { return m_values.count(); }

 private:
  void releaseValue(const Value& value);
  StringManager* m_strings = nullptr;
  HashMap<int32_t, Value> m_values{8, 0.8f, 0.25f};
};

}  // namespace ZUtils
