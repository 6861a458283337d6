#pragma once
// The process-wide registry of property classes and their descriptions, in
// registration order per class. Class and property names are interned, so
// lookups hash two handles rather than texts.
#include <cstdint>
#include <memory>
#include <vector>

#include "utils/core/hash_map.h"
#include "utils/core/hash_set.h"
#include "utils/core/interned_string.h"
#include "utils/core/interned_string_table.h"
#include "utils/core/table.h"
#include "zvdx/options/property_desc.h"

namespace zvdx {

class PropertyList;

class PropertyDescriptionsManager {
 public:
  PropertyDescriptionsManager();
  ~PropertyDescriptionsManager();
  PropertyDescriptionsManager(const PropertyDescriptionsManager&) = delete;
  PropertyDescriptionsManager& operator=(const PropertyDescriptionsManager&) = delete;

  // The class's handle, adding the class when it is new.
  ZUtils::InternedString getClass(const char* name);

  // Registers one description; null for a null name, a class record without a class
  // of this manager, or a name the class already has (the earlier
  // description stays as it was).
  PropertyDesc* addPropertyDesc(const PropertyClassSpec& classSpec, int64_t bindingOffset, const char* name,
                                const Variant& defaultValue, const char* label);
  PropertyDesc* findPropertyDesc(const ZUtils::InternedString& className, const char* name);

  // The class's descriptions in registration order, or null when it has none.
  const ZUtils::Table<PropertyDesc*, 100>* classDescriptions(const ZUtils::InternedString& className) const;

  // Stamps `list` out of the class: one property per description, stored
  // into the Property* member at the description's binding offset of
  // `bindingRecord` when both are given. False, leaving the list as it was,
  // when the class has no descriptions. No observer is told.
  bool createProperties(const ZUtils::InternedString& className, PropertyList& list, void* bindingRecord);

  ZUtils::InternedStringTable& nameTable() { return names; }

 private:
  struct ClassRecord {
    ZUtils::InternedString handle;
    ZUtils::Table<PropertyDesc*, 100> descs;
    std::vector<std::unique_ptr<PropertyDesc>> owned;
    std::vector<ZUtils::InternedString> nameHandles;  // keep the names' ids alive
  };

  bool isOwnHandle(const ZUtils::InternedString& h) const { return h.table() == &names && h.id() != -1; }
  static uint64_t key(int32_t classId, int32_t nameId) {
    return (uint64_t(uint32_t(classId)) << 32) | uint32_t(nameId);
  }

  ZUtils::InternedStringTable names;  // declared first: destroyed after every handle into it
  ZUtils::HashSet<int32_t> classes;
  ZUtils::HashMap<uint64_t, PropertyDesc*> descsByKey;
  ZUtils::HashMap<int32_t, ClassRecord*> descsByClass;
  std::vector<std::unique_ptr<ClassRecord>> classRecords;
  std::vector<ZUtils::InternedString> classHandles;
};

// The registry of hubs made without a manager of their own, and of the
// application's option classes that exist before any hub: created on first
// use and never deleted, as cores of later hubs may still hold its
// descriptions.
PropertyDescriptionsManager* processPropertyDescriptions();

}  // namespace zvdx
