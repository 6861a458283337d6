/*
 * Implements a value that can change its type at run time. The type tag says which payload member
 * is live: small values sit inside the object, while a matrix, transform or string is a heap block
 * with one owning Variant. That is why a change of type has to release the old block before its
 * pointer is overwritten, and why copying duplicates a block while moving hands it over.
 * Interpolation and comparison both begin by requiring equal tags, so no numeric conversion takes
 * place between types.
 */
#include "zvdx/options/variant.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/zorv/zorv_alloc.h"

namespace zvdx {

namespace {

// Outlives the calls, so stringValue can return a reference to it when the value is not a string.
const ZUtils::CharString kNoString;

// The union holds the owned heap pointers, so they are made and freed here
// rather than through smart pointers. The blocks come from the runtime's
// allocator, as every block handed between modules does.
template <class T>
T* newBlock() {
  // Allocation and construction are separate steps because the memory does not come from operator
  // new. A null result becomes an exception, so callers never have to test the pointer.
  void* mem = zorv::allocate(sizeof(T));
  if (!mem) throw std::bad_alloc();
  return new (mem) T;
}

// Mirrors newBlock: the destructor runs first, then the memory goes back to the allocator it came
// from. A plain delete would hand it to the wrong one.
template <class T>
void freeBlock(T* block) noexcept {
  if (!block) return;
  block->~T();
  zorv::free(block);
}

ZUtils::Matrix* newMatrix() { return newBlock<ZUtils::Matrix>(); }
ZUtils::Transform* newTransform() { return newBlock<ZUtils::Transform>(); }
ZUtils::CharString* newString() { return newBlock<ZUtils::CharString>(); }

}  // namespace

// The constructors for inline types set the tag directly, since a new object has no block to
// release, and can therefore be noexcept.
Variant::Variant(const ZUtils::Color& c) noexcept : type(Color), payload{} {
  payload.v[0] = c.r;
  payload.v[1] = c.g;
  payload.v[2] = c.b;
}

Variant::Variant(const ZUtils::AColor& c) noexcept : type(AColor), payload{} {
  for (int k = 0; k < 4; ++k) payload.v[k] = c[k];
}

Variant::Variant(const ZUtils::Vector& v) noexcept : type(Vector), payload{} {
  payload.v[0] = v.x;
  payload.v[1] = v.y;
  payload.v[2] = v.z;
}

Variant::Variant(const ZUtils::Vector2& v) noexcept : type(Vector2), payload{} {
  payload.v[0] = v.x;
  payload.v[1] = v.y;
}

Variant::Variant(const DateValue& d) noexcept : type(Date), payload{} {
  payload.n[0] = d.day;
  payload.n[1] = d.month;
  payload.n[2] = d.year;
}

Variant::Variant(const TimeValue& t) noexcept : type(Time), payload{} {
  payload.n[0] = t.hour;
  payload.n[1] = t.minute;
  payload.n[2] = t.second;
}

// These four go through the setters because a block has to be allocated before the tag may name
// its type. That allocation can throw, so they are not noexcept.
Variant::Variant(const ZUtils::Matrix& m) : payload{} { setMatrix(m); }
Variant::Variant(const ZUtils::Transform& t) : payload{} { setTransform(t); }
Variant::Variant(const ZUtils::CharString& s) : payload{} { setString(s); }
Variant::Variant(const char* s) : payload{} { setString(ZUtils::CharString(s)); }

// Frees the block but leaves the tag alone, so the caller must set a new type straight after;
// otherwise the tag would promise a block that is gone. The pointers are nulled so that a second
// call frees nothing.
void Variant::releaseHeap() noexcept {
  switch (type) {
    case Matrix:
      freeBlock(payload.matrix);
      payload.matrix = nullptr;
      break;
    case Transform:
      freeBlock(payload.transform);
      payload.transform = nullptr;
      break;
    case String:
      freeBlock(payload.string);
      payload.string = nullptr;
      break;
    default:
      break;
  }
}

// With an unchanged type the existing block and value are kept, which lets repeated string or
// matrix assignments reuse one block. A change to an inline type does not reset the payload, so
// the caller has to write the value next.
void Variant::setType(int32_t t) {
  if (t == type) return;
  // Allocate first so that a failed allocation leaves the value as it was.
  void* block = nullptr;
  // At most one of these three matches; for an inline type the block stays null and is not used.
  if (t == Matrix) block = newMatrix();
  if (t == Transform) block = newTransform();
  if (t == String) block = newString();
  releaseHeap();
  type = t;
  if (t == Matrix) payload.matrix = static_cast<ZUtils::Matrix*>(block);
  if (t == Transform) payload.transform = static_cast<ZUtils::Transform*>(block);
  if (t == String) payload.string = static_cast<ZUtils::CharString*>(block);
}

// Only the tag marks the value as empty; the payload bytes stay behind and must not be read.
void Variant::clear() noexcept {
  if (type == Empty) return;
  releaseHeap();
  type = Empty;
}

void Variant::setBool(bool b) noexcept {
  // The pattern of all inline setters: clear runs before the payload is written, because writing
  // over a live block pointer would leak the block. When the type already matches there is no
  // block, and the call is skipped.
  if (type != Bool) clear();
  type = Bool;
  payload.b = b ? 1 : 0;
}

void Variant::setInt(int32_t i) noexcept {
  if (type != Int) clear();
  type = Int;
  payload.i = i;
}

void Variant::setFloat(float f) noexcept {
  if (type != Float) clear();
  type = Float;
  payload.f = f;
}

void Variant::setDouble(double d) noexcept {
  if (type != Double) clear();
  type = Double;
  payload.d = d;
}

void Variant::setColor(const ZUtils::Color& c) noexcept {
  if (type != Color) clear();
  type = Color;
  payload.v[0] = c.r;
  payload.v[1] = c.g;
  payload.v[2] = c.b;
}

void Variant::setAColor(const ZUtils::AColor& c) noexcept {
  if (type != AColor) clear();
  type = AColor;
  for (int k = 0; k < 4; ++k) payload.v[k] = c[k];
}

void Variant::setVector(const ZUtils::Vector& v) noexcept {
  if (type != Vector) clear();
  type = Vector;
  payload.v[0] = v.x;
  payload.v[1] = v.y;
  payload.v[2] = v.z;
}

void Variant::setVector2(const ZUtils::Vector2& v) noexcept {
  if (type != Vector2) clear();
  type = Vector2;
  payload.v[0] = v.x;
  payload.v[1] = v.y;
}

void Variant::setDate(const DateValue& d) noexcept {
  if (type != Date) clear();
  type = Date;
  payload.n[0] = d.day;
  payload.n[1] = d.month;
  payload.n[2] = d.year;
}

void Variant::setTime(const TimeValue& t) noexcept {
  if (type != Time) clear();
  type = Time;
  payload.n[0] = t.hour;
  payload.n[1] = t.minute;
  payload.n[2] = t.second;
}

// If the allocation throws, the old value is intact. When m is this object's own matrix, the type
// already matches, so setType returns early and the source still exists for the copy.
void Variant::setMatrix(const ZUtils::Matrix& m) {
  setType(Matrix);
  *payload.matrix = m;
}

void Variant::setTransform(const ZUtils::Transform& t) {
  setType(Transform);
  *payload.transform = t;
}

void Variant::setString(const ZUtils::CharString& s) {
  setType(String);
  *payload.string = s;
}

// Does not convert: an Int of 5 yields the shared fallback, not "5". The reference to a real
// string stays valid only until this Variant changes type or is destroyed.
const ZUtils::CharString& Variant::stringValue() const {
  return type == String ? *payload.string : kNoString;
}

Variant& Variant::operator=(const Variant& other) {
  if (this == &other) return *this;
  // Heap types are copied through the setters, which duplicate the contents. Copying the raw
  // pointer would give the block two owners and free it twice.
  switch (other.type) {
    case Matrix:
      setMatrix(*other.payload.matrix);
      return *this;
    case Transform:
      setTransform(*other.payload.transform);
      return *this;
    case String:
      setString(*other.payload.string);
      return *this;
    default:
      break;
  }
  setType(other.type);
  // Counts the live bytes of each inline type, for example 12 for the three floats of a Color and
  // 16 for an AColor. Empty keeps 0 and copies nothing.
  size_t bytes = 0;
  switch (other.type) {
    case Bool:
      bytes = 1;
      break;
    case Int:
    case Float:
      bytes = 4;
      break;
    case Double:
    case Vector2:
      bytes = 8;
      break;
    case Color:
    case Vector:
    case Date:
    case Time:
      bytes = 12;
      break;
    case AColor:
      bytes = 16;
      break;
    default:
      break;
  }
  if (bytes) std::memcpy(&payload, &other.payload, bytes);
  return *this;
}

// Takes over the payload, including a block pointer, without allocating. The own block is released
// first, and marking the source Empty is what stops it from freeing the block it gave away.
Variant& Variant::operator=(Variant&& other) noexcept {
  if (this == &other) return *this;
  clear();
  type = other.type;
  payload = other.payload;
  other.type = Empty;
  return *this;
}

// Starts from a copy of this value, so differing types, and types without a blend such as Int or
// String, return it unchanged: Ints 2 and 4 at t = 0.5 give 2. The factor is not clamped: Floats 2
// and 4 give 2.5 at 0.25 and 5 at 1.5.
Variant Variant::lerp(const Variant& other, float t) const {
  Variant out(*this);
  if (type != other.type) return out;
  auto blend = [&](int n) {
    for (int k = 0; k < n; ++k) out.payload.v[k] = payload.v[k] + (other.payload.v[k] - payload.v[k]) * t;
  };
  switch (type) {
    case Float:
      out.payload.f = payload.f + (other.payload.f - payload.f) * t;
      break;
    case Double:
      out.payload.d = payload.d + (other.payload.d - payload.d) * double(t);
      break;
    case Color:
    case Vector:
      blend(3);
      break;
    case AColor:
      blend(4);
      break;
    case Vector2:
      blend(2);
      break;
    default:
      break;
  }
  return out;
}

// The tags must match first, so Int 1 and Float 1 differ. Numbers are compared exactly, without
// tolerance, and a value holding a NaN is unequal even to its own copy.
bool Variant::operator==(const Variant& other) const {
  if (type != other.type) return false;
  const Payload& a = payload;
  const Payload& b = other.payload;
  auto floatsEqual = [](const float* x, const float* y, int n) {
    for (int k = 0; k < n; ++k)
      if (!(x[k] == y[k])) return false;
    return true;
  };
  auto matricesEqual = [](const ZUtils::Matrix& x, const ZUtils::Matrix& y) {
    for (int k = 0; k < 9; ++k)
      if (!(x.element(k) == y.element(k))) return false;
    return true;
  };
  switch (type) {
    case Bool:
      return a.b == b.b;
    case Int:
      return a.i == b.i;
    case Float:
      return a.f == b.f;
    case Double:
      return a.d == b.d;
    case Color:
    case Vector:
      return floatsEqual(a.v, b.v, 3);
    case AColor:
      return floatsEqual(a.v, b.v, 4);
    case Vector2:
      return floatsEqual(a.v, b.v, 2);
    case Date:
    case Time:
      return a.n[0] == b.n[0] && a.n[1] == b.n[1] && a.n[2] == b.n[2];
    case Matrix:
      return matricesEqual(*a.matrix, *b.matrix);
    case Transform:
      return matricesEqual(a.transform->m, b.transform->m) &&
             a.transform->offset.x == b.transform->offset.x &&
             a.transform->offset.y == b.transform->offset.y && a.transform->offset.z == b.transform->offset.z;
    case String: {
      const char* x = a.string->ptr();
      const char* y = b.string->ptr();
      // Covers two null pointers as well as a shared buffer. The next line then needs both to be
      // non-null, so strcmp never receives a null, and a null string differs from a non-null one.
      if (x == y) return true;
      return x && y && std::strcmp(x, y) == 0;
    }
    default:
      return false;  // Empty never equals anything
  }
}

}  // namespace zvdx
