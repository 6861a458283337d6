/*
 * Registers property classes with their descriptions and builds live property lists from them. A
 * handle from getClass goes into a PropertyClassSpec, addPropertyDesc files descriptions under it,
 * and createProperties later walks them in registration order. Handles are checked against this
 * manager's own name table, because an equal id from another table would mean a different name.
 * The class records own the descriptions; the maps and the created properties only point at them,
 * so the manager must outlive those properties.
 */
#include "zvdx/options/property_descriptions_manager.h"

#include <cfloat>
#include <climits>

#include "zvdx/options/display_label.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_list.h"

namespace zvdx {

PropertyDescriptionsManager* processPropertyDescriptions() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static PropertyDescriptionsManager* manager = new PropertyDescriptionsManager;
  return manager;
}

PropertyDescriptionsManager::PropertyDescriptionsManager()
    : classes(10, 0.8f, 0.25f), descsByKey(10, 0.8f, 0.25f), descsByClass(10, 0.8f, 0.25f) {}

PropertyDescriptionsManager::~PropertyDescriptionsManager() = default;

ZUtils::InternedString PropertyDescriptionsManager::getClass(const char* name) {
  ZUtils::InternedString handle = names.intern(name);
  if (!classes.contains(handle.id())) {
    classes.insert(handle.id());
    // The set keeps only the number; holding the handle keeps that id alive.
    classHandles.push_back(handle);
  }
  return handle;
}

PropertyDesc* PropertyDescriptionsManager::addPropertyDesc(const PropertyClassSpec& classSpec,
                                                           int64_t bindingOffset, const char* name,
                                                           const Variant& defaultValue, const char* label) {
  if (!name || !isOwnHandle(classSpec.className)) return nullptr;
  ZUtils::InternedString nameHandle = names.intern(name);
  // The class id fills the upper 32 bits, so two classes can use the same property name: class 2
  // with name 5 gives 0x0000000200000005.
  const uint64_t k = key(classSpec.className.id(), nameHandle.id());
  if (descsByKey.contains(k)) return nullptr;

  auto desc = std::make_unique<PropertyDesc>();
  desc->type = defaultValue.type;
  desc->name = nameHandle.name();
  desc->bindingOffset = bindingOffset;
  if (label)
    desc->label = label;
  else
    desc->label = makeDisplayLabel(name);
  desc->defaultValue = defaultValue;
  desc->flags = classSpec.flags;
  desc->categoryFlags = classSpec.categoryFlags;
  // Numeric kinds start with the widest finite range, so an infinity from the user interface is
  // clamped to the largest finite value. Other kinds get no bounds here.
  switch (desc->type) {
    case Variant::Int:
      desc->setRange(Variant(int32_t(INT_MIN)), Variant(int32_t(INT_MAX)));
      desc->step = Variant(int32_t(1));
      break;
    case Variant::Float:
      desc->setRange(Variant(-FLT_MAX), Variant(FLT_MAX));
      desc->step = Variant(0.1f);
      break;
    case Variant::Double:
      desc->setRange(Variant(-DBL_MAX), Variant(DBL_MAX));
      desc->step = Variant(0.1);
      break;
    default:
      break;
  }
  desc->decimals = 3;

  ClassRecord* record;
  auto found = descsByClass.find(classSpec.className.id());
  if (found != descsByClass.end()) {
    record = found.value();
  } else {
    // Each record is allocated separately, so growth of the vector does not move it; descsByClass
    // and callers of classDescriptions hold pointers into it. A class gets its record with its
    // first description, not in getClass.
    classRecords.push_back(std::make_unique<ClassRecord>());
    record = classRecords.back().get();
    record->handle = classSpec.className;
    descsByClass.findOrInsert(classSpec.className.id(), record);
  }
  // Taken now because the move into `owned` below empties desc.
  PropertyDesc* result = desc.get();
  descsByKey.findOrInsert(k, result);
  record->descs.append(result);
  record->owned.push_back(std::move(desc));
  record->nameHandles.push_back(std::move(nameHandle));
  return result;
}

PropertyDesc* PropertyDescriptionsManager::findPropertyDesc(const ZUtils::InternedString& className,
                                                            const char* name) {
  if (!name || !isOwnHandle(className)) return nullptr;
  const ZUtils::InternedString nameHandle = names.intern(name);
  auto found = descsByKey.find(key(className.id(), nameHandle.id()));
  return found != descsByKey.end() ? found.value() : nullptr;
}

const ZUtils::Table<PropertyDesc*, 100>* PropertyDescriptionsManager::classDescriptions(
    const ZUtils::InternedString& className) const {
  if (!isOwnHandle(className)) return nullptr;
  auto found = descsByClass.find(className.id());
  return found != descsByClass.end() ? &found.value()->descs : nullptr;
}

bool PropertyDescriptionsManager::createProperties(const ZUtils::InternedString& className,
                                                   PropertyList& list, void* bindingRecord) {
  const ZUtils::Table<PropertyDesc*, 100>* descs = classDescriptions(className);
  if (!descs) return false;
  list.clear();
  for (const PropertyDesc* d : *descs) {
    auto p = std::make_unique<Property>(d, list.owner);
    // Assigned directly rather than through setValue, so the description's onChanged hook does not
    // run either.
    p->baseValue = d->defaultValue;
    p->value = d->defaultValue;
    // The offset counts bytes from bindingRecord, which must therefore point at the very struct
    // the offsets were measured in. With 8-byte pointers, offset 8 in PostProcessOptionsMembers is
    // auto_exposure. The member only borrows the property; the list owns it.
    if (bindingRecord && d->bindingOffset != -1)
      *reinterpret_cast<Property**>(static_cast<char*>(bindingRecord) + d->bindingOffset) = p.get();
    list.properties.append(std::move(p));
  }
  list.manager = this;
  return true;
}

}  // namespace zvdx
