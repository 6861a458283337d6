/*
 * Resolves a path once, at construction, to a pointer into the caller's object tree, and answers
 * every later query through that pointer. The root must therefore outlive the accessor, and
 * changes that move or remove the member leave the pointer dangling.
 */
#include "platform/ostrel/generic_property_accessor.h"

namespace Ostrel::DataObjects {

TimeContext makeTimeContext(double time) { return TimeContext{time}; }

GenericPropertyAccessor::GenericPropertyAccessor(GenericObject& root, const PropertyPath& path) : m_path(path) {
  GenericObject* o = &root;
  for (size_t i = 0; i < path.names().size(); ++i) {
    const String& name = path.names()[i];
    // After a value that is no nested object, `o` is null, so a further name throws: "a.b" fails
    // where a is a float.
    Value* v = o ? o->find(name) : nullptr;
    if (!v) throw InvalidObjectException("no member \"" + path.toString() + "\"");
    const TypeDefinition* t = o->typeDefinition();
    m_definition = t ? t->findProperty(name) : nullptr;
    m_value = v;
    auto* box = std::get_if<ObjectBox>(v);
    o = box ? &**box : nullptr;
  }
  if (!m_value) throw InvalidObjectException("an empty path names no member");
}

const TypeDefinition* GenericPropertyAccessor::getTypeDefinition() const {
  const TypeDatabase& db = TypeDatabase::instance();
  const ValueKind k = kindOf(*m_value);
  if (k == ValueKind::Object) return db.lookup(std::get<ObjectBox>(*m_value)->typeName());
  if (k == ValueKind::Enum || k == ValueKind::List) {
    if (!m_definition) return nullptr;
    // A list's definition names its element type: "Foo" is looked up as "List<Foo>".
    return db.lookup(k == ValueKind::List ? "List<" + m_definition->typeName + ">" : m_definition->typeName);
  }
  return db.lookupNativeTypeDefinition(k);
}

bool GenericPropertyAccessor::isEnum() const { return kindOf(*m_value) == ValueKind::Enum; }

const std::vector<EnumItem>& GenericPropertyAccessor::getEnumItems() const {
  static const std::vector<EnumItem> none;
  const TypeDefinition* t = isEnum() ? getTypeDefinition() : nullptr;
  return t ? t->enumItems : none;
}

// Stores the item's value, not its index: with items valued 10 and 20, index 1 stores 20. Other
// kinds have no items, so every index stops.
void GenericPropertyAccessor::setEnumValueIndex(std::size_t index) {
  const auto& items = getEnumItems();
  if (index >= items.size()) Ostrel::Detail::throwStopException("Ostrel/GenericPropertyAccessor", __LINE__);
  *m_value = EnumValue{items[index].value};
}

}  // namespace Ostrel::DataObjects
