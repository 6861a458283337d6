#pragma once
// Data objects in generic form: a type name and its members in order, each a
// value of one kind. Nested objects and lists of objects are held by value.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/ostrel/curve.h"
#include "platform/ostrel/math_types.h"

namespace Ostrel {

using String = std::string;

namespace DataObjects {

class GenericObject;
class PropertyDefinition;
class TypeDefinition;

// The index of each kind in Value.
enum class ValueKind : int { None, Bool, Int, Float, Dir, Curve, String, Enum, Object, List };
const char* valueKindName(ValueKind kind);

struct EnumValue {
  int32_t value = 0;
  bool operator==(const EnumValue&) const = default;
};

// A nested object held by value (deep copies).
class ObjectBox {
 public:
  ObjectBox();
  explicit ObjectBox(GenericObject object);
  ObjectBox(const ObjectBox& o);
  ObjectBox(ObjectBox&&) noexcept;
  ObjectBox& operator=(const ObjectBox& o);
  ObjectBox& operator=(ObjectBox&&) noexcept;
  ~ObjectBox();
  GenericObject& operator*() { return *m_object; }
  const GenericObject& operator*() const { return *m_object; }
  GenericObject* operator->() { return m_object.get(); }
  const GenericObject* operator->() const { return m_object.get(); }
  bool operator==(const ObjectBox& o) const;

 private:
  std::unique_ptr<GenericObject> m_object;
};

using GenericList = std::vector<GenericObject>;
using Value = std::variant<std::monostate, bool, int32_t, float, Dir, Curve, String, EnumValue, ObjectBox, GenericList>;

inline ValueKind kindOf(const Value& v) { return ValueKind(v.index()); }

// A member's place below a root object: member names from the root.
class PropertyPath {
 public:
  PropertyPath() = default;
  explicit PropertyPath(std::vector<String> names) : m_names(std::move(names)) {}
  // From dot-joined names ("a.b.c").
  static PropertyPath fromString(std::string_view text);
  const std::vector<String>& names() const { return m_names; }
  PropertyPath child(const String& name) const;
  // The names joined with ".".
  String toString() const;
  bool operator==(const PropertyPath&) const = default;

 private:
  std::vector<String> m_names;
};

class GenericObject {
 public:
  struct Member {
    String name;
    Value value;
    bool operator==(const Member&) const = default;
  };

  GenericObject() = default;
  explicit GenericObject(String typeName) : m_typeName(std::move(typeName)) {}

  const String& typeName() const { return m_typeName; }
  void setTypeName(String name) { m_typeName = std::move(name); }
  // The registered definition of the type, or null.
  const TypeDefinition* typeDefinition() const;

  std::vector<Member>& members() { return m_members; }
  const std::vector<Member>& members() const { return m_members; }
  bool has(std::string_view name) const { return find(name) != nullptr; }
  Value* find(std::string_view name);
  const Value* find(std::string_view name) const;
  // The value at a path through nested objects, or null.
  Value* find(const PropertyPath& path);
  const Value* find(const PropertyPath& path) const;
  // Replaces the member's value, or appends the member.
  void set(const String& name, Value value);

  // Visits every leaf (a member that is no nested object; a list is a leaf)
  // depth first in member order, with its path and its definition (null
  // where the type is not registered), while the visitor answers true.
  // Returns false when the visitor stopped the walk.
  using LeafVisitor = Function<bool(const PropertyPath&, const Value&, const PropertyDefinition*)>;
  bool forEachLeaf(const LeafVisitor& visitor) const;

  // Throws InvalidObjectException, naming the path, where the object does
  // not match its registered type: an unknown type, a missing or extra
  // member, or a member of another kind.
  void throwIfInvalid() const;

  bool operator==(const GenericObject& o) const = default;

 private:
  bool walk(const PropertyPath& prefix, const LeafVisitor& visitor) const;
  void check(const PropertyPath& prefix, int depth) const;

  String m_typeName;
  std::vector<Member> m_members;
};

}  // namespace DataObjects
}  // namespace Ostrel
