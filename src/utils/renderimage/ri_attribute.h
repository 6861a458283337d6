#pragma once
// Typed extra attributes of a render image: a name and a string, a scalar, a short vector, a box,
// a 3x3 or 4x4 matrix (row by row), or an array of floats or strings; and the owning list of them.
#include <cstdint>
#include <memory>
#include <new>

#include "utils/core/char_string.h"
#include "utils/core/table.h"

namespace ZUtils {

// getType codes.
enum RIAttributeType : int32_t { kRIString = 0, kRIScalar = 1, kRIArray = 2, kRIVector = 3, kRIMatrix = 4 };

// getDataType codes.
template <class T>
constexpr int32_t riDataType();
template <>
constexpr int32_t riDataType<CharString>() {
  return 0;
}
template <>
constexpr int32_t riDataType<int32_t>() {
  return 1;
}
template <>
constexpr int32_t riDataType<float>() {
  return 2;
}
template <>
constexpr int32_t riDataType<double>() {
  return 3;
}

class RIAttribute {
 public:
  explicit RIAttribute(const CharString& n) : name(n) {}
  virtual ~RIAttribute() = default;
  virtual int32_t getType() const = 0;
  virtual int32_t getDataType() const = 0;
  virtual int32_t getSize() const { return 1; }
  // Same class, shared name and a copy of the value; null only without memory.
  virtual std::unique_ptr<RIAttribute> clone() const = 0;

  CharString name;

 protected:
  RIAttribute(const RIAttribute&) = default;
  RIAttribute& operator=(const RIAttribute&) = delete;
};

template <class Self>
std::unique_ptr<RIAttribute> cloneOf(const Self& self) {
  return std::unique_ptr<RIAttribute>(new (std::nothrow) Self(self));
}

class RIStringAttribute : public RIAttribute {
 public:
  RIStringAttribute(const CharString& n, const CharString& v) : RIAttribute(n), value(v) {}
  int32_t getType() const override { return kRIString; }
  int32_t getDataType() const override { return 0; }
  std::unique_ptr<RIAttribute> clone() const override { return cloneOf(*this); }
  CharString value;
};

template <class T>
class RIScalarAttribute : public RIAttribute {
 public:
  RIScalarAttribute(const CharString& n, T v) : RIAttribute(n), value(v) {}
  int32_t getType() const override { return kRIScalar; }
  int32_t getDataType() const override { return riDataType<T>(); }
  std::unique_ptr<RIAttribute> clone() const override { return cloneOf(*this); }
  T value;
};

// N = 4 is a box: min x, min y, max x, max y, the maximum inclusive.
template <class T, int N>
class RIVectorAttribute : public RIAttribute {
 public:
  RIVectorAttribute(const CharString& n, const T* v) : RIAttribute(n) {
    for (int i = 0; i < N; ++i) values[i] = v[i];
  }
  int32_t getType() const override { return kRIVector; }
  int32_t getDataType() const override { return riDataType<T>(); }
  int32_t getSize() const override { return N; }
  std::unique_ptr<RIAttribute> clone() const override { return cloneOf(*this); }
  T values[N];
};

// Element (r, c) at r x N + c.
template <class T, int N>
class RIMatrixAttribute : public RIAttribute {
 public:
  RIMatrixAttribute(const CharString& n, const T* v) : RIAttribute(n) {
    for (int i = 0; i < N * N; ++i) values[i] = v[i];
  }
  int32_t getType() const override { return kRIMatrix; }
  int32_t getDataType() const override { return riDataType<T>(); }
  int32_t getSize() const override { return N * N; }
  std::unique_ptr<RIAttribute> clone() const override { return cloneOf(*this); }
  T values[N * N];
};

template <class T>
class RIArrayAttribute : public RIAttribute {
 public:
  // Float arrays are made from their values; string arrays empty, filled by index afterwards.
  RIArrayAttribute(const CharString& n, const T* v, int32_t count) : RIAttribute(n) {
    if (count <= 0) return;
    values.setCount(count, true);
    for (int32_t i = 0; i < count; ++i) values[i] = v[i];
  }
  explicit RIArrayAttribute(const CharString& n) : RIAttribute(n) {}
  RIArrayAttribute(const RIArrayAttribute& other) : RIAttribute(other) {
    if (other.values.count <= 0) return;
    values.setCount(other.values.count, true);
    for (int32_t i = 0; i < other.values.count; ++i) values[i] = other.values[i];
  }
  int32_t getType() const override { return kRIArray; }
  int32_t getDataType() const override { return riDataType<T>(); }
  int32_t getSize() const override { return values.count; }
  std::unique_ptr<RIAttribute> clone() const override { return cloneOf(*this); }
  Table<T, -1> values;
};

// Owns its attributes; written in the order of appending.
class RIAttributeList {
 public:
  RIAttributeList() = default;
  RIAttributeList(const RIAttributeList& other) { *this = other; }
  // Every attribute of the source, cloned in order.
  RIAttributeList& operator=(const RIAttributeList& other);
  virtual ~RIAttributeList() {
    clear();
    attributes.freeMem();
  }

  void append(std::unique_ptr<RIAttribute> attribute) { attributes.append(attribute.release()); }
  // Deletes every attribute; the table keeps its storage.
  void clear();

  Table<RIAttribute*, -1> attributes;
};

}  // namespace ZUtils
