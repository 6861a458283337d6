/*
 * Copies property values into a generic data object by walking the object's leaves, not the
 * property list. An index over the list is built once, then each leaf's path text is looked up in
 * it and the leaf's type picks the conversion. The index borrows names and properties, so the list
 * must stay unchanged until the walk is over.
 */
#include "zvdx/scene/scatter_config_copy.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/ostrel/generic_property_accessor.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_list.h"

namespace zvdx {

namespace {

using Ostrel::DataObjects::GenericObject;
using Ostrel::DataObjects::GenericPropertyAccessor;
using Ostrel::DataObjects::PropertyPath;
using Ostrel::DataObjects::TypeDatabase;
using Ostrel::DataObjects::TypeDefinition;

template <class T>
void load(GenericObject& object, GenericPropertyAccessor& accessor, const T& value) {
  object.throwIfInvalid();
  accessor.loadValue(value);
}

// The first property of each name, as PropertyList::find answers, looked up
// without walking the list for every leaf.
class PropertyIndex {
 public:
  explicit PropertyIndex(const PropertyList& properties) {
    m_byName.reserve(size_t(properties.count()));
    // emplace leaves an existing key alone, which is why the first of two equal names wins.
    // Properties without a name are left out.
    for (int32_t i = 0; i < properties.count(); ++i)
      if (const char* name = properties[i]->desc->name.ptr()) m_byName.emplace(name, properties[i]);
  }
  const Property* find(const std::string& name) const {
    const auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
  }

 private:
  // The keys view the text held by the property descriptions, so the index must not outlive them.
  std::unordered_map<std::string_view, const Property*> m_byName;
};

// The type is tested before the property because a three-float leaf has no property under its own
// path, only under the three suffixed ones.
void copyLeaf(GenericObject& object, const PropertyPath& path, const PropertyIndex& properties) {
  GenericPropertyAccessor accessor(object, path);
  const std::string name = path.toString();
  const Property* property = properties.find(name);
  const TypeDefinition* type = accessor.getTypeDefinition();
  const TypeDatabase& types = TypeDatabase::instance();
  // The null test matters: a leaf without a type would otherwise match a lookup that also gave
  // null.
  if (type && type == types.lookupNativeTypeDefinition<bool>()) {
    if (property) load(object, accessor, property->value.boolValue());
  } else if (type && type == types.lookupNativeTypeDefinition<int32_t>()) {
    if (property) load(object, accessor, property->value.intValue());
  } else if (type && type == types.lookupNativeTypeDefinition<float>()) {
    if (property) load(object, accessor, property->value.floatValue());
  } else if (type && type == types.lookupNativeTypeDefinition<Ostrel::Dir>()) {
    const Property* x = properties.find(name + ".x");
    const Property* y = properties.find(name + ".y");
    const Property* z = properties.find(name + ".z");
    if (x && y && z)
      load(object, accessor, Ostrel::Dir(x->value.floatValue(), y->value.floatValue(), z->value.floatValue()));
  } else if (accessor.isEnum() && property) {
    // By the item's value, never by its position: the values are not
    // consecutive (66 to 68, 5 to 7).
    const auto& items = accessor.getEnumItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
      // With items 66, 67 and 68 in that order, a property value of 67 selects index 1.
      if (items[i].value == property->value.intValue()) {
        accessor.setEnumValueIndex(i);
        return;
      }
    }
  }
}

}  // namespace

void recurseOstrelDataObject(GenericObject& object, const OstrelLeafFunction& function) {
  object.forEachLeaf([&](const PropertyPath& path, const Ostrel::DataObjects::Value&,
                         const Ostrel::DataObjects::PropertyDefinition*) {
    function(object, path);
    return true;
  });
}

void copyPropertiesToOstrelDataObject(GenericObject& object, PropertyList& properties) {
  const PropertyIndex index(properties);
  recurseOstrelDataObject(object, [&index](GenericObject& o, const PropertyPath& path) { copyLeaf(o, path, index); });
}

}  // namespace zvdx
