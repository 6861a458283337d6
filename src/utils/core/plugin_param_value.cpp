/*
 * Implements a tagged value: m_kind says which type currently lives in the raw bytes of m_payload.
 * Setters first copy their argument, then release the old content, build the new one in place and
 * set the kind last. Getters check the kind and give an empty or zero result when it does not
 * match. Copying goes through takeFrom and destruction of the content through release, so the two
 * switches must agree on the type behind each kind.
 */
#include "utils/core/plugin_param_value.h"

#include <cstring>
#include <new>
#include <utility>

namespace ZUtils {

static_assert(sizeof(PtrArray<PluginParamValue>) <= sizeof(ParamTransform));
static_assert(alignof(ParamTransform) <= 8);

// Runs the destructor matching the current kind, then zeroes the bytes and marks the value empty,
// so a second call destroys nothing. A new kind whose type has a destructor needs a case here and
// in takeFrom, otherwise it falls to the default and its content is never destroyed.
void PluginParamValue::release() noexcept {
  switch (m_kind) {
    case KindList:
      as<PtrArray<PluginParamValue>>()->~PtrArray();
      break;
    case KindFloat3Array:
    case KindFloat3ArrayB:
      as<PtrArray<ParamFloat3>>()->~PtrArray();
      break;
    case KindIntArray:
      as<PtrArray<int32_t>>()->~PtrArray();
      break;
    case KindFloatArray:
      as<PtrArray<float>>()->~PtrArray();
      break;
    case KindPlainArray:
      as<PtrArray<uint64_t>>()->~PtrArray();
      break;
    case KindTransformArray:
      as<PtrArray<ParamTransform>>()->~PtrArray();
      break;
    case KindStringPair:
      as<StringPairSlot>()->~StringPairSlot();
      break;
    case KindPlainString:
    case KindPlainStringB:
      as<PlainStringSlot>()->~PlainStringSlot();
      break;
    case KindStringList:
      as<StringListSlot>()->~StringListSlot();
      break;
    case KindString:
      as<CharString>()->~CharString();
      break;
    default:
      break;  // plain kinds and unknown numbers hold nothing
  }
  std::memset(m_payload, 0, sizeof m_payload);
  m_kind = KindEmpty;
}

void PluginParamValue::clear() noexcept { release(); }

// Assumes an empty payload.
void PluginParamValue::takeFrom(const PluginParamValue& o) {
  // Placement new overwrites the bytes without destroying what was there, which is why the payload
  // has to be empty on entry.
  switch (o.m_kind) {
    case KindList:
      new (m_payload) PtrArray<PluginParamValue>(*o.as<PtrArray<PluginParamValue>>());
      break;
    case KindFloat3Array:
    case KindFloat3ArrayB:
      new (m_payload) PtrArray<ParamFloat3>(*o.as<PtrArray<ParamFloat3>>());
      break;
    case KindIntArray:
      new (m_payload) PtrArray<int32_t>(*o.as<PtrArray<int32_t>>());
      break;
    case KindFloatArray:
      new (m_payload) PtrArray<float>(*o.as<PtrArray<float>>());
      break;
    case KindPlainArray:
      new (m_payload) PtrArray<uint64_t>(*o.as<PtrArray<uint64_t>>());
      break;
    case KindTransformArray:
      new (m_payload) PtrArray<ParamTransform>(*o.as<PtrArray<ParamTransform>>());
      break;
    case KindStringPair:
      new (m_payload) StringPairSlot(*o.as<StringPairSlot>());
      break;
    case KindPlainString:
    case KindPlainStringB:
      new (m_payload) PlainStringSlot(*o.as<PlainStringSlot>());
      break;
    case KindStringList:
      new (m_payload) StringListSlot(*o.as<StringListSlot>());
      break;
    case KindString:
      new (m_payload) CharString(*o.as<CharString>());
      break;
    default:
      // Kinds without a case are copied as raw bytes, the whole payload at once, so their sizes
      // need not be known here.
      std::memcpy(m_payload, o.m_payload, sizeof m_payload);
      break;
  }
  // Set after the construction: should a copy throw, this value keeps its previous kind and
  // release will not destroy an object that was never built.
  m_kind = o.m_kind;
}

PluginParamValue& PluginParamValue::operator=(const PluginParamValue& other) {
  if (this == &other) return *this;
  // Take the new references before dropping the old ones: `other` may be an
  // element of the list this value is about to release.
  PluginParamValue keep(other);
  release();
  takeFrom(keep);
  return *this;
}

PtrArray<PluginParamValue> PluginParamValue::getList() const { return arrayIf<PluginParamValue>(KindList); }
PtrArray<ParamFloat3> PluginParamValue::getFloat3Array() const {
  return arrayIf<ParamFloat3>(KindFloat3Array);
}
PtrArray<int32_t> PluginParamValue::getIntArray() const { return arrayIf<int32_t>(KindIntArray); }
PtrArray<ParamFloat3> PluginParamValue::getFloat3ArrayB() const {
  return arrayIf<ParamFloat3>(KindFloat3ArrayB);
}
PtrArray<float> PluginParamValue::getFloatArray() const { return arrayIf<float>(KindFloatArray); }
PtrArray<uint64_t> PluginParamValue::getPlainArray() const { return arrayIf<uint64_t>(KindPlainArray); }
PtrArray<ParamTransform> PluginParamValue::getTransformArray() const {
  return arrayIf<ParamTransform>(KindTransformArray);
}

PtrArray<CharString> PluginParamValue::getStringArray() const {
  // Only the list half of a string list; its single string is read through getSecondString.
  return m_kind == KindStringList ? as<StringListSlot>()->list : PtrArray<CharString>();
}

PluginParamValue::PlainString PluginParamValue::getPlainString() const {
  PlainString r;
  // Both kinds share one slot type, so the result does not tell which of the two was stored.
  if (m_kind == KindPlainString || m_kind == KindPlainStringB) {
    r.value = as<PlainStringSlot>()->value;
    r.string = as<PlainStringSlot>()->string;
  }
  return r;
}

// Serves two kinds: the first half of a pair, or a lone string. Other kinds give a default
// CharString.
CharString PluginParamValue::getFirstString() const {
  if (m_kind == KindStringPair) return as<StringPairSlot>()->first;
  if (m_kind == KindString) return *as<CharString>();
  return CharString();
}

CharString PluginParamValue::getSecondString() const {
  if (m_kind == KindStringPair) return as<StringPairSlot>()->second;
  // The string stored beside a list counts as the second one: after setStringList(s, list) this
  // returns s, while getFirstString returns a default CharString.
  if (m_kind == KindStringList) return as<StringListSlot>()->string;
  return CharString();
}

ParamTransform PluginParamValue::asTransform() const {
  ParamTransform t{};
  if (m_kind == KindTransform) {
    t = *as<ParamTransform>();
  } else if (m_kind == KindMatrix) {
    // A matrix fills only the m part; the remaining members keep the value-initialised state from
    // the declaration above.
    std::memcpy(t.m, as<ParamMatrix>()->m, sizeof t.m);
  }
  return t;
}

// Returns the stored 64 bits for the plain kinds and the number beside the text for the
// plain-string kinds. A 0 may be a stored zero or mean another kind, so callers that care must
// check the kind.
uint64_t PluginParamValue::plain() const {
  switch (m_kind) {
    case KindPlain:
    case KindPlainB:
      return *as<uint64_t>();
    case KindPlainString:
    case KindPlainStringB:
      return as<PlainStringSlot>()->value;
    default:
      return 0;
  }
}

// Shared by the array setters. The caller must pair the kind with the element type that release
// and takeFrom use for it, as nothing here checks the match.
template <class T>
void PluginParamValue::setArray(uint32_t kind, const PtrArray<T>& a) {
  PtrArray<T> keep(a);  // a may live in this value's own payload
  release();
  // Moves the local copy into the bytes that release has just emptied.
  new (m_payload) PtrArray<T>(std::move(keep));
  m_kind = kind;
}

// For types that can be copied as bytes and need no destructor, since release treats their kinds
// as holding nothing.
template <class T>
void PluginParamValue::setPlainData(uint32_t kind, const T& v) {
  static_assert(sizeof(T) <= sizeof(m_payload));
  // Copied first because v may refer to this value's own payload, which release zeroes.
  const T copy = v;
  release();
  // Bytes past the size of T stay zero from release: an 8-byte plain value leaves everything after
  // its first 8 bytes cleared.
  std::memcpy(m_payload, &copy, sizeof(T));
  m_kind = kind;
}

void PluginParamValue::setList(const PtrArray<PluginParamValue>& list) { setArray(KindList, list); }
void PluginParamValue::setFloat3Array(const PtrArray<ParamFloat3>& a) { setArray(KindFloat3Array, a); }
void PluginParamValue::setIntArray(const PtrArray<int32_t>& a) { setArray(KindIntArray, a); }
void PluginParamValue::setFloatArray(const PtrArray<float>& a) { setArray(KindFloatArray, a); }
void PluginParamValue::setPlainArray(const PtrArray<uint64_t>& a) { setArray(KindPlainArray, a); }
void PluginParamValue::setTransformArray(const PtrArray<ParamTransform>& a) {
  setArray(KindTransformArray, a);
}

void PluginParamValue::setPlain(uint64_t bits, bool second) {
  // Both kinds hold the same 64 bits and plain() reads them alike; the flag changes only the
  // recorded kind.
  setPlainData(second ? KindPlainB : KindPlain, bits);
}
void PluginParamValue::setPlain24(const ParamPlain24& v) { setPlainData(KindPlain24, v); }
void PluginParamValue::setMatrix(const ParamMatrix& m) { setPlainData(KindMatrix, m); }
void PluginParamValue::setFloat3(const ParamFloat3& v) { setPlainData(KindFloat3, v); }
void PluginParamValue::setFloat4(const ParamFloat4& v) { setPlainData(KindFloat4, v); }
void PluginParamValue::setTransform(const ParamTransform& t) { setPlainData(KindTransform, t); }

void PluginParamValue::setStringPair(const CharString& first, const CharString& second) {
  // Both strings are held locally before the release, so either may come from this value's current
  // content.
  StringPairSlot keep{first, second};
  release();
  new (m_payload) StringPairSlot(std::move(keep));
  m_kind = KindStringPair;
}

void PluginParamValue::setPlainString(uint64_t value, const CharString& s, bool second) {
  PlainStringSlot keep{value, s};
  release();
  new (m_payload) PlainStringSlot(std::move(keep));
  m_kind = second ? KindPlainStringB : KindPlainString;
}

void PluginParamValue::setStringList(const CharString& s, const PtrArray<CharString>& list) {
  // The copy keeps the arguments usable even if they refer to the slot being released.
  StringListSlot keep{s, list};
  release();
  new (m_payload) StringListSlot(std::move(keep));
  m_kind = KindStringList;
}

void PluginParamValue::setString(const CharString& s) {
  CharString keep(s);
  release();
  new (m_payload) CharString(std::move(keep));
  m_kind = KindString;
}

}  // namespace ZUtils
