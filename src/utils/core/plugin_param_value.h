#pragma once
// PluginParamValue: a tagged value of twenty kinds holding one plug-in
// parameter value. Numbers and small fixed records are copied; strings and
// arrays are shared (CharString, PtrArray), so copying a value never copies
// its data. Reference counts are atomic: values sharing a payload may be
// assigned and destroyed on different threads.
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/table.h"

namespace ZUtils {

struct ParamFloat3 {
  float v[3];
};
static_assert(sizeof(ParamFloat3) == 12);

struct ParamFloat4 {
  float v[4];
};

struct ParamMatrix {
  float m[9];
};

// A matrix and a double-precision offset.
struct ParamTransform {
  float m[9];
  double offset[3];
};
static_assert(sizeof(ParamTransform) == 64);

struct ParamPlain24 {
  uint8_t bytes[24];
};

class PluginParamValue {
 public:
  enum Kind : uint32_t {
    KindEmpty = 0,
    KindPlain = 1,          // one 8-byte plain value
    KindList = 2,           // PtrArray of PluginParamValue
    KindPlain24 = 3,        // 24 bytes of plain data
    KindMatrix = 4,         // nine floats
    KindFloat3 = 5,         // three floats
    KindFloat4 = 6,         // four floats
    KindTransform = 7,      // nine floats and three doubles
    KindFloat3Array = 8,    // PtrArray of 12-byte elements
    KindIntArray = 9,       // PtrArray of 4-byte elements
    KindFloat3ArrayB = 10,  // PtrArray of 12-byte elements
    KindFloatArray = 11,    // PtrArray of 4-byte elements
    KindStringPair = 12,    // two strings
    KindPlainB = 13,        // one 8-byte plain value
    KindPlainString = 14,   // 8-byte plain value and a string
    KindPlainStringB = 15,  // 8-byte plain value and a string
    KindStringList = 16,    // a string and a PtrArray of strings
    KindString = 17,        // one string
    KindPlainArray = 18,    // PtrArray of 8-byte elements
    KindTransformArray = 19,
  };

  struct PlainString {
    uint64_t value = 0;
    CharString string;
  };

  PluginParamValue() noexcept = default;
  PluginParamValue(const PluginParamValue& other) { takeFrom(other); }
  ~PluginParamValue() { release(); }
  // Shares the other's strings and arrays; safe when `other` lives inside
  // this value's own list.
  PluginParamValue& operator=(const PluginParamValue& other);

  uint32_t kind() const { return m_kind; }
  void clear() noexcept;

  // Shared payloads: a new reference when the kind matches, else empty.
  PtrArray<PluginParamValue> getList() const;          // kind 2
  PtrArray<ParamFloat3> getFloat3Array() const;        // kind 8
  PtrArray<int32_t> getIntArray() const;               // kind 9
  PtrArray<ParamFloat3> getFloat3ArrayB() const;       // kind 10
  PtrArray<float> getFloatArray() const;               // kind 11
  PtrArray<uint64_t> getPlainArray() const;            // kind 18
  PtrArray<ParamTransform> getTransformArray() const;  // kind 19
  PtrArray<CharString> getStringArray() const;         // kind 16
  PlainString getPlainString() const;                  // kinds 14, 15
  CharString getFirstString() const;                   // kinds 12, 17
  CharString getSecondString() const;                  // kinds 12, 16

  // Kind 7 as stored, kind 4 with a zero offset, anything else all zero.
  ParamTransform asTransform() const;

  // Plain payloads, copied as they are.
  uint64_t plain() const;  // kinds 1, 13, 14, 15; else 0
  const ParamPlain24* plain24() const { return m_kind == KindPlain24 ? as<ParamPlain24>() : nullptr; }
  const ParamMatrix* matrix() const { return m_kind == KindMatrix ? as<ParamMatrix>() : nullptr; }
  const ParamFloat3* float3() const { return m_kind == KindFloat3 ? as<ParamFloat3>() : nullptr; }
  const ParamFloat4* float4() const { return m_kind == KindFloat4 ? as<ParamFloat4>() : nullptr; }
  const ParamTransform* transform() const { return m_kind == KindTransform ? as<ParamTransform>() : nullptr; }

  // Setters release the old payload first; array setters take one more
  // reference to the given array.
  void setList(const PtrArray<PluginParamValue>& list);
  void setFloat3Array(const PtrArray<ParamFloat3>& a);
  void setIntArray(const PtrArray<int32_t>& a);
  void setFloatArray(const PtrArray<float>& a);
  void setPlainArray(const PtrArray<uint64_t>& a);
  void setTransformArray(const PtrArray<ParamTransform>& a);

  void setPlain(uint64_t bits, bool second = false);  // kind 1, or 13
  void setPlain24(const ParamPlain24& v);
  void setMatrix(const ParamMatrix& m);
  void setFloat3(const ParamFloat3& v);
  void setFloat4(const ParamFloat4& v);
  void setTransform(const ParamTransform& t);
  void setStringPair(const CharString& first, const CharString& second);
  void setPlainString(uint64_t value, const CharString& s, bool second = false);  // kind 14, or 15
  void setStringList(const CharString& s, const PtrArray<CharString>& list);
  void setString(const CharString& s);

 private:
  // Payload slots of the shared kinds.
  struct StringPairSlot {
    CharString first;
    CharString second;
  };
  struct PlainStringSlot {
    uint64_t value;
    CharString string;
  };
  struct StringListSlot {
    CharString string;
    PtrArray<CharString> list;
  };

  template <class T>
  T* as() {
    return reinterpret_cast<T*>(m_payload);
  }
  template <class T>
  const T* as() const {
    return reinterpret_cast<const T*>(m_payload);
  }
  template <class T>
  PtrArray<T> arrayIf(uint32_t kind) const {
    return m_kind == kind ? *as<PtrArray<T>>() : PtrArray<T>();
  }
  template <class T>
  void setArray(uint32_t kind, const PtrArray<T>& a);
  template <class T>
  void setPlainData(uint32_t kind, const T& v);

  void takeFrom(const PluginParamValue& other);
  void release() noexcept;

  alignas(8) unsigned char m_payload[sizeof(ParamTransform)] = {};
  uint32_t m_kind = KindEmpty;
};

}  // namespace ZUtils
