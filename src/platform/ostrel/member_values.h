#pragma once
// Reading and writing a declared member's storage as a generic value.
#include "platform/ostrel/generic_object.h"

namespace Ostrel::DataObjects::Detail {

// The deepest nesting of objects that conversions and the stored form accept.
inline constexpr int kMaxDepth = 256;

// The value of a member of `kind` (not an object or list).
Value readMember(ValueKind kind, const void* member);
// Stores `v` into a member of `kind`; false when the kinds differ.
bool writeMember(ValueKind kind, void* member, const Value& v);
// `v` as a value of `target`: the same kind, or, with `convert`, between
// bool, int, float and enumeration values. None when it cannot convert.
Value convertValue(const Value& v, ValueKind target, bool convert);

}  // namespace Ostrel::DataObjects::Detail
