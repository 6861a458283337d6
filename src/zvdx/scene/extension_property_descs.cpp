// The property classes "Fur" and "MultiMatte": the descriptions of the fur
// and multimatte objects with their labels, ranges, limits, tooltips and the
// hooks that switch dependent fur properties on and off.
#include <cfloat>
#include <cstddef>
#include <initializer_list>

#include "utils/core/vector.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/object_property_blocks.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/property_owner.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

namespace {

// Stands in for "no upper limit" in the hard ranges below. Gravity, which may have either sign,
// uses it negated as the lower limit too.
constexpr float kMax = FLT_MAX;

// Adds the descriptions of one class once per manager; a manager that has
// the class keeps it as it is.
class ExtensionClassBuilder {
 public:
  // The test for existing descriptions has to come before the first add, since it is what tells a
  // fresh class from one built earlier. The class id joins the movable classes only on that first
  // build.
  ExtensionClassBuilder(PropertyDescriptionsManager& manager, const char* className) : m_manager(manager) {
    m_spec.className = manager.getClass(className);
    alreadyBuilt = manager.classDescriptions(m_spec.className) != nullptr;
    if (!alreadyBuilt) MovableObject::movablePropertyClasses().insert(m_spec.className.id());
  }
  // Callers must test this and return before adding anything, because the add methods don't look
  // at it themselves.
  bool alreadyBuilt = false;

  // A null label is made from the name.
  PropertyDesc* add(const char* name, const Variant& value, const char* label, int64_t slot) {
    // The other helpers all come through here. The slot is the byte offset of the matching member
    // in the class's property struct. The result can be null, so it is tested before each use.
    return m_manager.addPropertyDesc(m_spec, slot, name, value, label);
  }
  // The soft pair comes before the hard pair: "perFace" passes 1, 100, 1, 1000000, giving a soft
  // range of 1 to 100 inside a hard range of 1 to 1000000.
  PropertyDesc* integer(const char* name, int32_t value, const char* label, int64_t slot, int32_t softLo,
                        int32_t softHi, int32_t lo, int32_t hi) {
    PropertyDesc* d = add(name, Variant(value), label, slot);
    if (d) limit(*d, Variant(softLo), Variant(softHi), Variant(lo), Variant(hi));
    return d;
  }
  // The float parameters turn integer literals such as 0 and 30 into floats, so the limits are
  // stored as the same type as the default value.
  PropertyDesc* real(const char* name, float value, const char* label, int64_t slot, float softLo,
                     float softHi, float lo, float hi) {
    PropertyDesc* d = add(name, Variant(value), label, slot);
    if (d) limit(*d, Variant(softLo), Variant(softHi), Variant(lo), Variant(hi));
    return d;
  }
  // The flag is or-ed in so that flags already set on the description survive.
  PropertyDesc* readOnly(const char* name, const Variant& value, const char* label, int64_t slot) {
    PropertyDesc* d = add(name, value, label, slot);
    if (d) d->flags |= PropertyDesc::ReadOnly;
    return d;
  }

 private:
  // All four limits have the same type, so the compiler can't catch a swapped pair; keep the order
  // soft low, soft high, low, high.
  static void limit(PropertyDesc& d, const Variant& softLo, const Variant& softHi, const Variant& lo,
                    const Variant& hi) {
    d.softMin = softLo;
    d.softMax = softHi;
    d.min = lo;
    d.max = hi;
  }

  PropertyDescriptionsManager& m_manager;
  PropertyClassSpec m_spec;
};

// Does nothing when the property has no owner or the owner has no property of that name, so a
// misspelled name goes unnoticed.
void setSiblingActive(Property& p, const char* name, bool active) {
  if (Property* q = p.owner ? p.owner->properties.find(name) : nullptr) q->setActive(active);
}

// Mode 0 leaves only "perFace" active and mode 1 only "perArea"; any other value switches both
// off. The numbers must stay in step with the enum items of "distribution".
void distributionHook(Property& p) {
  const int32_t mode = p.value.intValue();
  setSiblingActive(p, "perFace", mode == 0);
  setSiblingActive(p, "perArea", mode == 1);
}

// The three curl settings follow the checkbox together. They are looked up by name when the hook
// runs, so it doesn't matter that "curl_radius_var" is added before "curl_enabled".
void curlHook(Property& p) {
  for (const char* name : {"curl_radius", "curl_angle", "curl_radius_var"})
    setSiblingActive(p, name, p.value.boolValue());
}

constexpr const char* kSegmentLimitTooltip =
    "A limit for the number of segments to generate for this fur object. The limit is evenly distributed "
    "between "
    "the source objects.\nFor example, with a limit of 50 million segments and 5 source objects, each source "
    "object will generate up to ~10 million segments.";

// Shared by the four channel IDs, whose default is 0.
constexpr const char* kIdTooltip =
    "Setting this ID to 0 disables the ID check and leaves only the include/exclude list check.";

}  // namespace

// Ties a description to its struct member: renaming the member breaks the build here, but the
// default value's type must be matched to the member by hand.
#define FUR(member) int64_t(offsetof(ZorvFurProperties, member))

// The names given here are also the keys the two hooks search for, so renaming "perFace",
// "perArea" or a curl property means changing its hook as well.
void Scene::createZorvFurPropertyDescs(PropertyDescriptionsManager& manager) {
  ExtensionClassBuilder c(manager, "Fur");
  if (c.alreadyBuilt) return;
  c.add("enabled", Variant(true), nullptr, FUR(enabled));
  c.real("length_base", 15.0f, "Length", FUR(length_base), 0, 30, 0, kMax);
  c.real("thickness_base", 0.2f, "Thickness", FUR(thickness_base), 0, 1, 0, kMax);
  c.real("gravity_base", -3.0f, "Gravity", FUR(gravity_base), -10, 10, -kMax, kMax);
  c.real("bend", 1.0f, "Bend", FUR(bend), 0, 1, 0, kMax);
  c.real("taper", 0.0f, "Taper", FUR(taper), 0, 1, 0, 1);
  // Both lower limits are 0.001 rather than 0, which keeps the scale from reaching zero.
  c.real("scale", 1.0f, "Fur scale", FUR(scale), 0.001f, 10, 0.001f, kMax);
  c.integer("hair_knots", 8, "Knots", FUR(hair_knots), 2, 32, 2, 128);
  c.real("dir_var", 0.2f, "Direction var.", FUR(dir_var), 0, 2, 0, kMax);
  c.real("length_var", 0.2f, "Length var.", FUR(length_var), 0, 1, 0, 1);
  c.real("thickness_var", 0.2f, "Thickness var.", FUR(thickness_var), 0, 1, 0, 1);
  c.real("gravity_var", 0.2f, "Gravity var.", FUR(gravity_var), 0, 1, 0, 1);
  c.real("curl_radius_var", 0.2f, "Curl radius var.", FUR(curl_radius_var), 0, 1, 0, 1);
  // The explicit int32_t makes the default an integer, which the hook reads back with intValue().
  // Default 1 selects "Per area".
  if (PropertyDesc* d = c.add("distribution", Variant(int32_t(1)), "Distribution", FUR(distribution))) {
    d->addEnumItem("Per face", 0, "face");
    d->addEnumItem("Per area", 1, "area");
    d->onChanged = distributionHook;
  }
  c.integer("perFace", 10, "Hairs per face", FUR(perFace), 1, 100, 1, 1000000);
  c.real("perArea", 20.0f, "Hairs per unit area", FUR(perArea), 0, 2, 0, 1000000);
  // The value counts millions: the default 50 means 50 million segments, and the hard limit 500
  // means 500 million.
  if (PropertyDesc* d =
          c.integer("segmentLimit", 50, "Segment limit (millions)", FUR(segmentLimit), 1, 100, 1, 500))
    d->setTooltip(kSegmentLimitTooltip);
  c.add("generate_w_coord", Variant(true), "Generate W-coordinate", FUR(generate_w_coord));
  if (PropertyDesc* d = c.add("curl_enabled", Variant(false), "Curl", FUR(curl_enabled)))
    d->onChanged = curlHook;
  c.real("curl_radius", 0.0f, "Curl radius", FUR(curl_radius), 0, 1, 0, kMax);
  c.real("curl_angle", 0.0f, "Number of curls", FUR(curl_angle), 0, 10, 0, kMax);
  c.add("gravity_vector", Variant(ZUtils::Vector(0.0f, 0.0f, 1.0f)), "Gravity vector", FUR(gravity_vector));
  if (PropertyDesc* d =
          c.readOnly("stat_gen_time_sec", Variant(0.0f), "Time to generate", FUR(stat_gen_time_sec)))
    d->setSuffix("s");
  c.readOnly("stat_num_gen_strands", Variant(int32_t(0)), "Number of strands", FUR(stat_num_gen_strands));
  c.readOnly("stat_num_gen_segments", Variant(int32_t(0)), "Number of segments", FUR(stat_num_gen_segments));
  c.readOnly("stat_num_blases", Variant(int32_t(0)), "Number of BLASes", FUR(stat_num_blases));
  // A debugging switch: never part of what is saved or reset.
  if (PropertyDesc* d = c.integer("debug_isolate_shard_idx", -1, "Isolate shard idx",
                                  FUR(debug_isolate_shard_idx), -1, 31, -1, 31))
    d->flags |= PropertyDesc::NotSerialized | PropertyDesc::NoReset;
}

#undef FUR
#define MATTE(member) int64_t(offsetof(MultiMatteProperties, member))

void Scene::createMultiMattePropertyDescs(PropertyDescriptionsManager& manager) {
  ExtensionClassBuilder c(manager, "MultiMatte");
  if (c.alreadyBuilt) return;
  c.add("enabled", Variant(true), nullptr, MATTE(enabled));
  // Names and offsets of the three properties that each colour channel has.
  struct Channel {
    const char* id;
    const char* inclusive;
    const char* children;
    int64_t idSlot, inclusiveSlot, childrenSlot;
  };
  const Channel channels[] = {
      {"red_id", "exclude_list_red_as_inclusive_set", "red_with_children", MATTE(red_id),
       MATTE(exclude_list_red_as_inclusive_set), MATTE(red_with_children)},
      {"green_id", "exclude_list_green_as_inclusive_set", "green_with_children", MATTE(green_id),
       MATTE(exclude_list_green_as_inclusive_set), MATTE(green_with_children)},
      {"blue_id", "exclude_list_blue_as_inclusive_set", "blue_with_children", MATTE(blue_id),
       MATTE(exclude_list_blue_as_inclusive_set), MATTE(blue_with_children)},
      {"alpha_id", "exclude_list_alpha_as_inclusive_set", "alpha_with_children", MATTE(alpha_id),
       MATTE(exclude_list_alpha_as_inclusive_set), MATTE(alpha_with_children)},
  };
  // Each pass adds one channel's ID, include mode and children switch, so the order is red, green,
  // blue, alpha. The labels are the same in each pass; only the property names tell the channels
  // apart.
  for (const Channel& ch : channels) {
    // The slider range stops at 100, while the hard limit of 65535 is the largest unsigned 16-bit
    // value.
    if (PropertyDesc* d = c.integer(ch.id, 0, "ID", ch.idSlot, 0, 100, 0, 65535)) d->setTooltip(kIdTooltip);
    c.add(ch.inclusive, Variant(true), "Include mode", ch.inclusiveSlot);
    c.add(ch.children, Variant(false), "With children", ch.childrenSlot);
  }
  if (PropertyDesc* d = c.add("use_mtl_id", Variant(false), "Use material IDs", MATTE(use_mtl_id)))
    d->setTooltip("If checked, the Red/Green/Blue/Alpha IDs are material IDs instead of object IDs.");
}

#undef MATTE

}  // namespace zvdx
