#include "zvdx/options/object_property_descs.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>

#include "utils/core/vector.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/object_property_blocks.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/variant.h"

namespace zvdx {

namespace {

constexpr const char* kFurClass = "Fur";
constexpr const char* kMultiMatteClass = "MultiMatte";

constexpr int64_t kNoField = -1;
constexpr float kFar = 1.0e6f;

// Adds the descriptions of one class; `field` is the offset of the block
// field that receives the property, or kNoField for one found by name.
class ClassBuilder {
 public:
  ClassBuilder(PropertyDescriptionsManager& manager, const char* className) : m_manager(manager) {
    m_spec.className = manager.getClass(className);
    MovableObject::movablePropertyClasses().insert(m_spec.className.id());
  }

  PropertyDesc* add(const char* name, const Variant& value, const char* label, int64_t field = kNoField) {
    return m_manager.addPropertyDesc(m_spec, field, name, value, label);
  }
  PropertyDesc* flag(const char* name, bool value, const char* label, int64_t field = kNoField) {
    return add(name, Variant(value), label, field);
  }
  PropertyDesc* integer(const char* name, int32_t value, const char* label, int32_t lo, int32_t hi,
                        int64_t field = kNoField) {
    PropertyDesc* d = add(name, Variant(value), label, field);
    if (d) d->setRange(Variant(lo), Variant(hi));
    return d;
  }
  PropertyDesc* real(const char* name, float value, const char* label, float lo, float hi,
                     int64_t field = kNoField) {
    PropertyDesc* d = add(name, Variant(value), label, field);
    if (d) d->setRange(Variant(lo), Variant(hi));
    return d;
  }
  PropertyDesc* angle(const char* name, float value, const char* label, float lo, float hi,
                      int64_t field = kNoField) {
    PropertyDesc* d = real(name, value, label, lo, hi, field);
    if (d) d->setQuantity_angleInDegrees();
    return d;
  }
  PropertyDesc* choice(const char* name, int32_t value, const char* label,
                       std::initializer_list<std::pair<const char*, int32_t>> items,
                       int64_t field = kNoField) {
    PropertyDesc* d = add(name, Variant(value), label, field);
    if (d)
      for (const auto& [itemLabel, itemValue] : items) d->addEnumItem(itemLabel, itemValue, nullptr);
    return d;
  }
  // What the object reports: shown, never edited, saved or reset.
  PropertyDesc* reading(const char* name, const Variant& value, const char* label, int64_t field) {
    PropertyDesc* d = add(name, value, label, field);
    if (d) d->flags |= PropertyDesc::ReadOnly | PropertyDesc::NotSerialized;
    return d;
  }

 private:
  PropertyDescriptionsManager& m_manager;
  PropertyClassSpec m_spec;
};

#define FIELD(Block, member) int64_t(offsetof(Block, member))

void addFurDescs(PropertyDescriptionsManager& manager) {
  using B = ZorvFurProperties;
  ClassBuilder c(manager, kFurClass);
  c.flag("enabled", true, "Enabled", FIELD(B, enabled));
  c.real("length_base", 0.05f, "Length", 0.0f, kFar, FIELD(B, length_base));
  c.real("thickness_base", 0.001f, "Thickness", 0.0f, kFar, FIELD(B, thickness_base));
  c.real("gravity_base", 0.0f, "Gravity", -kFar, kFar, FIELD(B, gravity_base));
  c.real("bend", 1.0f, "Bend", 0.0f, 1.0f, FIELD(B, bend));
  c.real("taper", 0.0f, "Taper", 0.0f, 1.0f, FIELD(B, taper));
  c.real("scale", 1.0f, "Scale", 0.001f, 1000.0f, FIELD(B, scale));
  c.integer("hair_knots", 8, "Knots per strand", 3, 100, FIELD(B, hair_knots));
  c.real("dir_var", 0.0f, "Direction variation", 0.0f, 1.0f, FIELD(B, dir_var));
  c.real("length_var", 0.0f, "Length variation", 0.0f, 1.0f, FIELD(B, length_var));
  c.real("thickness_var", 0.0f, "Thickness variation", 0.0f, 1.0f, FIELD(B, thickness_var));
  c.real("gravity_var", 0.0f, "Gravity variation", 0.0f, 1.0f, FIELD(B, gravity_var));
  c.real("curl_radius_var", 0.0f, "Curl radius variation", 0.0f, 1.0f, FIELD(B, curl_radius_var));
  c.choice("distribution", 1, "Distribution", {{"Per face", 0}, {"Per area", 1}}, FIELD(B, distribution));
  c.integer("perFace", 10, "Strands per face", 1, 1000000, FIELD(B, perFace));
  c.real("perArea", 10000.0f, "Strands per square unit", 0.0f, 1.0e9f, FIELD(B, perArea));
  c.real("segmentLimit", 10.0f, "Segment limit (millions)", 0.1f, 1000.0f, FIELD(B, segmentLimit));
  c.flag("generate_w_coord", false, "Generate W coordinate", FIELD(B, generate_w_coord));
  c.flag("curl_enabled", false, "Curl", FIELD(B, curl_enabled));
  c.real("curl_radius", 0.01f, "Curl radius", 0.0f, kFar, FIELD(B, curl_radius));
  c.angle("curl_angle", 45.0f, "Curl angle", 0.0f, 360.0f, FIELD(B, curl_angle));
  c.add("gravity_vector", Variant(ZUtils::Vector(0.0f, 0.0f, -1.0f)), "Gravity direction",
        FIELD(B, gravity_vector));
  if (PropertyDesc* d = c.integer("debug_isolate_shard_idx", -1, "Isolated shard", -1, 1 << 30,
                                  FIELD(B, debug_isolate_shard_idx)))
    d->flags |= PropertyDesc::NotSerialized;
  c.reading("stat_gen_time_sec", Variant(0.0f), "Generation time (s)", FIELD(B, stat_gen_time_sec));
  c.reading("stat_num_gen_strands", Variant(int32_t(0)), "Strands", FIELD(B, stat_num_gen_strands));
  c.reading("stat_num_gen_segments", Variant(int32_t(0)), "Segments", FIELD(B, stat_num_gen_segments));
  c.reading("stat_num_blases", Variant(int32_t(0)), "Geometry blocks", FIELD(B, stat_num_blases));
}

void addMultiMatteDescs(PropertyDescriptionsManager& manager) {
  using B = MultiMatteProperties;
  ClassBuilder c(manager, kMultiMatteClass);
  c.flag("enabled", true, "Enabled", FIELD(B, enabled));
  struct Channel {
    const char* id;
    const char* inclusive;
    const char* children;
    int64_t idField, inclusiveField, childrenField;
  };
  const Channel channels[] = {
      {"red_id", "exclude_list_red_as_inclusive_set", "red_with_children", FIELD(B, red_id),
       FIELD(B, exclude_list_red_as_inclusive_set), FIELD(B, red_with_children)},
      {"green_id", "exclude_list_green_as_inclusive_set", "green_with_children", FIELD(B, green_id),
       FIELD(B, exclude_list_green_as_inclusive_set), FIELD(B, green_with_children)},
      {"blue_id", "exclude_list_blue_as_inclusive_set", "blue_with_children", FIELD(B, blue_id),
       FIELD(B, exclude_list_blue_as_inclusive_set), FIELD(B, blue_with_children)},
      {"alpha_id", "exclude_list_alpha_as_inclusive_set", "alpha_with_children", FIELD(B, alpha_id),
       FIELD(B, exclude_list_alpha_as_inclusive_set), FIELD(B, alpha_with_children)},
  };
  for (const Channel& ch : channels) {
    if (PropertyDesc* id = c.integer(ch.id, 0, "ID", 0, 65535, ch.idField))
      id->setTooltip(
          "Setting this ID to 0 disables the ID check and leaves only the include/exclude list check.");
    c.flag(ch.inclusive, false, "Include mode", ch.inclusiveField);
    c.flag(ch.children, false, "With children", ch.childrenField);
  }
  if (PropertyDesc* materials = c.flag("use_mtl_id", false, "Use material IDs", FIELD(B, use_mtl_id)))
    materials->setTooltip("If checked, the Red/Green/Blue/Alpha IDs are material IDs instead of object IDs.");
}

#undef FIELD

// A manager that has the class already keeps it as it is.
void registerOnce(PropertyDescriptionsManager& manager, const char* className,
                  void (*add)(PropertyDescriptionsManager&)) {
  if (manager.classDescriptions(manager.getClass(className))) return;
  add(manager);
}

}  // namespace

const char* objectTypeName(int type) {
  switch (type) {
    case kObjectLight:
      return "Light";
    case kObjectScatter:
      return "Scatter";
    case kObjectFur:
      return "Fur";
    case kObjectMultiMatte:
      return "MultiMatte";
    default:
      return "Unknown";
  }
}

ZUtils::HashSet<int32_t>& MovableObject::movablePropertyClasses() {
  static ZUtils::HashSet<int32_t> classes;
  return classes;
}

MovableObject* MovableObject::findMovableOwner(const Property& property) {
  PropertyOwner* owner = property.owner;
  if (!owner || !movablePropertyClasses().contains(owner->className.id())) return nullptr;
  return static_cast<MovableObject*>(owner);
}

void createZorvFurPropertyDescs(PropertyDescriptionsManager& manager) {
  registerOnce(manager, kFurClass, addFurDescs);
}
void createMultiMattePropertyDescs(PropertyDescriptionsManager& manager) {
  registerOnce(manager, kMultiMatteClass, addMultiMatteDescs);
}

bool createObjectProperties(PropertyDescriptionsManager* manager, MovableObject& object, void* block) {
  if (!manager) return false;
  object.className = manager->getClass(objectTypeName(object.kind));
  return manager->createProperties(object.className, object.properties, block);
}

}  // namespace zvdx
