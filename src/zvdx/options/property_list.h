#pragma once
// The properties of one object, stamped out of its class's descriptions in
// registration order.
#include <memory>

#include "utils/core/table.h"
#include "zvdx/options/json_numbers.h"
#include "zvdx/options/property.h"

namespace zvdx {

class PropertyDescriptionsManager;
class PropertyOwner;

class PropertyList {
 public:
  // Restrict writing or reading JSON to some properties.
  class SaveFilter {
   public:
    virtual ~SaveFilter() = default;
    virtual bool accept(const Property& property) const = 0;
  };
  class LoadFilter {
   public:
    virtual ~LoadFilter() = default;
    virtual bool accept(const Property& property) const = 0;
  };

  PropertyDescriptionsManager* manager = nullptr;  // null while empty
  PropertyOwner* owner = nullptr;                  // handed to every property created into the list
  ZUtils::Table<std::unique_ptr<Property>, 100> properties;

  PropertyList() = default;
  PropertyList(const PropertyList&) = delete;
  PropertyList& operator=(const PropertyList&) = delete;
  ~PropertyList();

  int32_t count() const { return properties.count; }
  Property* operator[](int32_t i) const { return properties[i].get(); }

  // The first property of that name, or null.
  Property* find(const char* name) const;
  void resetToDefaults();
  // False, changing nothing, unless both lists hold the same descriptions.
  bool copyValuesFrom(const PropertyList& other);
  bool hasChangesToSave() const;
  bool valuesEqual(const PropertyList& other) const;
  void clear();

  // Writes the modified and always-saved properties into `object`, which
  // becomes an object when it is not one.
  void writeJSON(JsonValue& object, JsonAllocator& allocator, const SaveFilter* filter = nullptr) const;
  // Applies a JSON object: each member naming a property is read, assigned
  // and marked modified; then the owner's observers hear propertiesLoaded.
  void readJSON(const JsonValue& json, const LoadFilter* filter = nullptr);
};

}  // namespace zvdx
