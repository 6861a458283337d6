/*
 * Moves data between typed objects, their generic form and the shape their registered type asks
 * for. For typed objects the work is done by two declaration handlers: declareMembers announces a
 * member, the handler keeps the announcement, and the following call with the member's address
 * copies the value out or in. Conforming needs no typed object: conformTo walks the properties of
 * the type definition in the database and builds a new generic object from them. Both directions
 * recurse through objects and lists, and failures are reported with the path to the member.
 */
#include "platform/ostrel/data_object_converter.h"

#include <algorithm>

#include "platform/ostrel/member_values.h"

namespace Ostrel {

bool ModelBinaryContainer::has(ModelContainerFeature f) const {
  return std::find(features.begin(), features.end(), f) != features.end();
}

namespace DataObjects {

namespace {

using Detail::kMaxDepth;

String quoted(const PropertyPath& p) { return "\"" + p.toString() + "\""; }

// Copies a typed object into a generic one. The address given to property has no type of its own,
// so the kind from the latest beginProperty decides the cast; the two calls must come in pairs, in
// that order.
class ToGeneric final : public IDeclarationHandler {
 public:
  explicit ToGeneric(GenericObject& out) : m_out(out) {}
  void beginObject(const char*) override {}
  void object(ValueObject&) override {}
  void endObject() override {}
  void beginProperty(const PropertyAnnouncement& a) override { m_current = a; }
  void property(void* m) override {
    const String name = m_current.name ? m_current.name : "";
    if (m_current.kind == ValueKind::Object) {
      m_out.set(name, ObjectBox(convert(*static_cast<ValueObject*>(m))));
    } else if (m_current.kind == ValueKind::List) {
      auto* list = static_cast<ListBase*>(m);
      GenericList items;
      for (size_t i = 0; i < list->size(); ++i) items.push_back(convert(list->at(i)));
      m_out.set(name, std::move(items));
    } else {
      m_out.set(name, Detail::readMember(m_current.kind, m));
    }
  }
  void endProperty() override {}

  // Starts a fresh handler for the object, so the announcement that a nested object leaves behind
  // does not overwrite the one its parent is working on.
  static GenericObject convert(ValueObject& o) {
    GenericObject g(o.typeName());
    ToGeneric h(g);
    o.declareMembers(h);
    return g;
  }

 private:
  GenericObject& m_out;
  PropertyAnnouncement m_current;
};

// Copies a generic object into a typed one, driven by the members the typed object declares.
// Stored members that match no declared name or alias are therefore passed over without an error.
class FromGeneric final : public IDeclarationHandler {
 public:
  FromGeneric(const GenericObject& in, const PropertyPath& path, bool convert, int depth)
      : m_in(in), m_path(path), m_convert(convert), m_depth(depth) {}
  void beginObject(const char*) override {}
  void object(ValueObject&) override {}
  void endObject() override {}
  void beginProperty(const PropertyAnnouncement& a) override { m_current = a; }
  void property(void* m) override {
    PropertyDefinition d;
    d.name = m_current.name ? m_current.name : "";
    d.kind = m_current.kind;
    // Aliases exist only in what the options write into a definition, so a temporary one is filled
    // here before the stored value is looked up.
    if (m_current.options) m_current.options(d);
    const Value* v = m_in.find(d.name);
    // The current name has been tried first; an alias counts only when that is absent. The scan
    // ends at the first stored member that matches.
    for (size_t i = 0; !v && i < m_in.members().size(); ++i)
      if (d.isNamed(m_in.members()[i].name)) v = &m_in.members()[i].value;
    if (!v) return;
    const PropertyPath path = m_path.child(d.name);
    if (d.kind == ValueKind::Object) {
      const auto* box = std::get_if<ObjectBox>(v);
      if (!box) throw InvalidObjectException(quoted(path) + " is a " + valueKindName(kindOf(*v)) + ", not an object");
      // The type name of the stored object is not compared here; its members are matched by name
      // whatever it is called.
      fill(**box, *static_cast<ValueObject*>(m), path, m_convert, m_depth + 1);
    } else if (d.kind == ValueKind::List) {
      const auto* items = std::get_if<GenericList>(v);
      if (!items) throw InvalidObjectException(quoted(path) + " is a " + valueKindName(kindOf(*v)) + ", not a list");
      auto* list = static_cast<ListBase*>(m);
      // A stored list replaces the old elements instead of being merged with them. Members missing
      // from a stored element keep what append gave the new one.
      list->clear();
      for (size_t i = 0; i < items->size(); ++i)
        fill((*items)[i], list->append(), path.child(std::to_string(i)), m_convert, m_depth + 1);
    } else {
      // A failed conversion gives an empty value, which writeMember refuses because its kind
      // differs, so one test covers both cases. The message names the kind that was stored: a
      // String for a float member reads "is a String, not a float".
      const Value c = Detail::convertValue(*v, d.kind, m_convert);
      if (!Detail::writeMember(d.kind, m, c))
        throw InvalidObjectException(quoted(path) + " is a " + valueKindName(kindOf(*v)) + ", not a " +
                                     valueKindName(d.kind));
    }
  }
  void endProperty() override {}

  // Members are written as they are declared, so after an exception those already handled hold
  // their new values and the rest their old ones.
  static void fill(const GenericObject& in, ValueObject& out, const PropertyPath& path, bool convert, int depth) {
    // The outermost object has depth 0, so depth 256 is still accepted and 257 throws.
    if (depth > kMaxDepth) throw InvalidObjectException(quoted(path) + " is nested deeper than 256 levels");
    FromGeneric h(in, path, convert, depth);
    out.declareMembers(h);
  }

 private:
  const GenericObject& m_in;
  PropertyPath m_path;
  bool m_convert;
  int m_depth;
  PropertyAnnouncement m_current;
};

// The value for a missing member whose definition has no default. Objects and lists do not get
// here from conformTo, which builds them itself.
Value zeroValue(const PropertyDefinition& d) {
  switch (d.kind) {
    case ValueKind::Bool: return false;
    case ValueKind::Int: return int32_t(0);
    case ValueKind::Float: return 0.f;
    case ValueKind::Dir: return Dir();
    case ValueKind::Curve: return Curve();
    case ValueKind::String: return String();
    case ValueKind::Enum: {
      // The first item: a member without a default still holds an item.
      const TypeDefinition* t = TypeDatabase::instance().lookup(d.typeName);
      return EnumValue{t && !t->enumItems.empty() ? t->enumItems.front().value : 0};
    }
    case ValueKind::List: return GenericList();
    default: return {};
  }
}

// The result refers into the type database and stays valid until that type is unregistered.
const TypeDefinition& objectType(const String& name, const PropertyPath& path) {
  const TypeDefinition* t = TypeDatabase::instance().lookup(name);
  if (!t || t->kind != ValueKind::Object)
    throw InvalidObjectException((path.names().empty() ? String("the object") : quoted(path)) +
                                 " has the unknown object type \"" + name + "\"");
  return *t;
}

// `upgrade`: whether the object was stored, and so may be of an older shape;
// a member that is not stored takes its defaults without the upgrade.
GenericObject conformTo(const GenericObject& stored0, const TypeDefinition& type, const PropertyPath& path,
                        bool convert, int depth, bool upgrade = true) {
  // An object without a type name is taken to be of the expected type; a different name is an
  // error, even for a registered type.
  if (!stored0.typeName().empty() && stored0.typeName() != type.name)
    throw InvalidObjectException((path.names().empty() ? String("the object") : quoted(path)) + " is a " +
                                 stored0.typeName() + ", not a " + type.name);
  if (depth > kMaxDepth) throw InvalidObjectException(quoted(path) + " is nested deeper than 256 levels");
  // The upgrade comes before any member is matched, so the handler can still see members the
  // current type no longer declares. Nested stored objects get their own type's upgrade when the
  // recursion reaches them.
  const GenericObject stored = upgrade && type.upgradeHandler ? type.upgradeHandler->upgrade(stored0) : stored0;
  GenericObject out(type.name);
  for (const PropertyDefinition& d : type.properties) {
    const PropertyPath p = path.child(d.name);
    const Value* v = stored.find(d.name);
    for (size_t i = 0; !v && i < stored.members().size(); ++i)
      if (d.isNamed(stored.members()[i].name)) v = &stored.members()[i].value;
    if (d.kind == ValueKind::Object) {
      const TypeDefinition& nested = objectType(d.typeName, p);
      if (!v) {
        // An empty object is conformed in place of the missing one, so every member below it is
        // missing too and takes its default in turn.
        out.set(d.name, ObjectBox(conformTo(GenericObject(d.typeName), nested, p, convert, depth + 1, false)));
        continue;
      }
      const auto* box = std::get_if<ObjectBox>(v);
      if (!box) throw InvalidObjectException(quoted(p) + " is a " + valueKindName(kindOf(*v)) + ", not an object");
      out.set(d.name, ObjectBox(conformTo(**box, nested, p, convert, depth + 1)));
    } else if (d.kind == ValueKind::List) {
      GenericList items;
      if (v) {
        const auto* list = std::get_if<GenericList>(v);
        if (!list) throw InvalidObjectException(quoted(p) + " is a " + valueKindName(kindOf(*v)) + ", not a list");
        // The element type is looked up only when a list is stored; a missing list becomes an
        // empty one without needing it.
        const TypeDefinition& element = objectType(d.typeName, p);
        for (size_t i = 0; i < list->size(); ++i)
          items.push_back(conformTo((*list)[i], element, p.child(std::to_string(i)), convert, depth + 1));
      }
      out.set(d.name, std::move(items));
    } else if (!v) {
      out.set(d.name, d.hasDefault() ? d.defaultValue : zeroValue(d));
    } else {
      // Under the strict policy an int stored for a float member comes back empty and fails the
      // kind test; with conversion 1 becomes 1.0 and passes.
      Value c = Detail::convertValue(*v, d.kind, convert);
      if (kindOf(c) != d.kind)
        throw InvalidObjectException(quoted(p) + " is a " + valueKindName(kindOf(*v)) + ", not a " +
                                     valueKindName(d.kind));
      // Having the right kind is not enough for an enumeration: the number, stored as such or
      // converted from an int, must belong to a registered item.
      if (const auto* e = std::get_if<EnumValue>(&c)) {
        const TypeDefinition* et = TypeDatabase::instance().lookup(d.typeName);
        if (!et || std::none_of(et->enumItems.begin(), et->enumItems.end(),
                                [&](const EnumItem& it) { return it.value == e->value; }))
          throw InvalidObjectException(quoted(p) + " has " + std::to_string(e->value) + ", which is no item of " +
                                       d.typeName);
      }
      out.set(d.name, std::move(c));
    }
  }
  return out;
}

}  // namespace

DataObjectConverter DataObjectConverter::forContainer(const ModelBinaryContainer& container) {
  return DataObjectConverter(container.has(ModelContainerFeature::TypeConversion) ? Policy::ConvertTypes
                                                                                  : Policy::Strict);
}

GenericObject DataObjectConverter::toGeneric(const ValueObject& object) const {
  // declareMembers takes a non-const object because other handlers write through it; ToGeneric
  // reads the members and assigns none.
  return ToGeneric::convert(const_cast<ValueObject&>(object));
}

void DataObjectConverter::fromGeneric(const GenericObject& generic, ValueObject& object) const {
  FromGeneric::fill(generic, object, PropertyPath(), m_policy == Policy::ConvertTypes, 0);
}

GenericObject DataObjectConverter::conform(const GenericObject& stored) const {
  // The type comes from the stored object's own name, so the name comparison in conformTo matters
  // for the nested objects, not for this outermost one.
  return conformTo(stored, objectType(stored.typeName(), PropertyPath()), PropertyPath(),
                   m_policy == Policy::ConvertTypes, 0);
}

GenericObject DataObjectConverter::defaultObject(const TypeDefinition& type) {
  // With nothing stored there is nothing to convert or upgrade, so the result depends on the
  // definition and those of its nested types alone.
  return conformTo(GenericObject(type.name), type, PropertyPath(), true, 0, false);
}

}  // namespace DataObjects
}  // namespace Ostrel
