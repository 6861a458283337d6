// The property class "Scatter": one description per leaf of a default
// scatter configuration, named by its key path, and the scatter object's own
// descriptions, with labels, units, slider ranges and the hooks that switch
// dependent properties on and off.
#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <variant>

#include "platform/ostrel/data_object_converter.h"
#include "platform/ostrel/generic_property_accessor.h"
#include "scatter/config/user_config_data.h"
#include "scatter/scatter_startup.h"
#include "utils/core/transform.h"
#include "zvdx/options/display_label.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/object_property_blocks.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/scene/scatter_config_copy.h"
#include "zvdx/scene/scatter_plugin_param_table.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

namespace {

namespace DO = Ostrel::DataObjects;

// The key for both the manager's class lookup and the built-once test.
constexpr const char* kClassName = "Scatter";
// About 57.2958, so a bound of 1.5707964 radians is shown as 90 degrees.
constexpr float kDegreesPerRadian = 180.0f / 3.1415927f;

// Byte offset of the member in MorvaScatterProperties. Only the scatter object's own properties
// have one; configuration leaves are added with the default slot of -1.
#define SLOT(member) int64_t(offsetof(MorvaScatterProperties, member))

struct LabelEntry {
  const char* path;
  const char* label;
};

// Keyed by the full path, because the last name alone is ambiguous: "from" occurs under
// translation, rotation, scale and both limitations. Three-float leaves are listed without an
// axis, which addLeaf appends to the label.
constexpr LabelEntry kLabels[] = {
    {"common.scatteringSelection", "Scattering mode"},
    {"common.instanceCountLimit", "Max. instances"},
    {"common.seed", "Random seed"},
    {"common.collisionDetection.strictness", "Spacing [%]"},
    {"surfaceScattering.mode", "Distribution mode"},
    {"surfaceScattering.randomScattering.useDensity", "Use area density"},
    {"surfaceScattering.randomScattering.edgeSize", "Square area"},
    {"surfaceScattering.slopeLimitation.enabled", "Slope limitation"},
    {"surfaceScattering.slopeLimitation.upMode", "Distr. normal alignment"},
    {"surfaceScattering.slopeLimitation.upToNormalAngleFrom", "Min slope angle"},
    {"surfaceScattering.slopeLimitation.upToNormalAngleTo", "Max slope angle"},
    {"surfaceScattering.altitudeLimitation.enabled", "Altitude limitation"},
    {"surfaceScattering.uvScattering.planarMapping", "Override with planar mapping"},
    {"surfaceScattering.uvScattering.uvLock", "Uniform spacing, jitter, offset"},
    {"surfaceScattering.uvScattering.spacing.u", "Spacing U [%]"},
    {"surfaceScattering.uvScattering.spacing.v", "Spacing V [%]"},
    {"surfaceScattering.uvScattering.jitter.u", "Jitter U [%]"},
    {"surfaceScattering.uvScattering.jitter.v", "Jitter V [%]"},
    {"surfaceScattering.uvScattering.offset.u", "Offset U [%]"},
    {"surfaceScattering.uvScattering.offset.v", "Offset V [%]"},
    {"volumeRandomScattering.useDensity", "Use volume density"},
    {"volumeRandomScattering.edgeSize", "Cube vol."},
    {"transforms.translation.from", "Min"},
    {"transforms.translation.to", "Max"},
    {"transforms.translation.stepSize", "Stepping distance"},
    {"transforms.rotation.from", "Min"},
    {"transforms.rotation.to", "Max"},
    {"transforms.rotation.stepSize", "Stepping angle"},
    {"transforms.scale.from", "Min"},
    {"transforms.scale.to", "Max"},
    {"transforms.scale.stepSize", "Stepping"},
};

ZUtils::CharString labelOf(const std::string& path, const std::string& member) {
  // The whole path must match. Paths that are not listed get a label made from their last name.
  for (const LabelEntry& e : kLabels)
    if (path == e.path) return e.label;
  return makeDisplayLabel(member.c_str());
}

// Plus and minus FLT_MAX stand for "no limit" here. The strict comparisons also turn away
// infinities and NaN.
bool isBounded(float v) { return v > -FLT_MAX && v < FLT_MAX; }

// Integers are widened to float. An empty value, or one of another kind, gives the fallback, which
// is how a missing minimum or maximum becomes an open bound.
float floatOf(const DO::Value& v, float otherwise) {
  if (const float* f = std::get_if<float>(&v)) return *f;
  if (const int32_t* i = std::get_if<int32_t>(&v)) return float(*i);
  return otherwise;
}

// An enumeration gives its item's number. A float is not converted and gives the fallback.
int32_t intOf(const DO::Value& v, int32_t otherwise) {
  if (const int32_t* i = std::get_if<int32_t>(&v)) return *i;
  if (const DO::EnumValue* e = std::get_if<DO::EnumValue>(&v)) return e->value;
  return otherwise;
}

// Multiplies every bounded bound of the hard and soft range.
void scaleRanges(PropertyDesc& d, float factor) {
  // Works through pointers, so the four bounds change in place. With factor 360 a range of 0 to
  // 0.5 becomes 0 to 180, while an open bound stays as it is, since FLT_MAX times the factor would
  // overflow to infinity.
  for (Variant* bound : {&d.min, &d.max, &d.softMin, &d.softMax}) {
    const float v = bound->floatValue();
    if (isBounded(v)) *bound = Variant(v * factor);
  }
}

// The unit in which a leaf stores its angle. None leaves the description as it was added.
enum class AngleUnit { None, Turns, Degrees, Radians };

// Brings the bounds to degrees whichever unit the value is stored in; the default value is not
// touched. Each call multiplies again, so it must run once per description, and after any
// setRange, which would put unscaled bounds back.
void applyAngleUnit(PropertyDesc& d, AngleUnit unit) {
  switch (unit) {
    case AngleUnit::Radians:
      d.setQuantity_angleInRadians();
      scaleRanges(d, kDegreesPerRadian);
      break;
    case AngleUnit::Degrees:
      d.setQuantity_angleInDegrees();
      break;
    case AngleUnit::Turns:
      d.setQuantity_angleIn01();
      scaleRanges(d, 360.0f);
      break;
    case AngleUnit::None:
      break;
  }
}

// Adds descriptions to one property class through the manager. The class and the flags sit in one
// spec that goes with every add, so a flag stays in force until it is changed.
class ScatterClassBuilder {
 public:
  explicit ScatterClassBuilder(PropertyDescriptionsManager& manager) : m_manager(manager) {
    m_spec.className = manager.getClass(kClassName);
    // Enters the class among the movable ones by its id, before the first description is added.
    MovableObject::movablePropertyClasses().insert(m_spec.className.id());
  }

  // The result can be null and callers test it. A slot of -1 means that the property has no member
  // offset.
  PropertyDesc* add(const char* name, const Variant& value, const char* label, int64_t slot = -1) {
    return m_manager.addPropertyDesc(m_spec, slot, name, value, label);
  }
  PropertyDesc* find(const char* name) { return m_manager.findPropertyDesc(m_spec.className, name); }
  // Affects later adds only, and replaces the whole flag word.
  void setReadOnly(bool on) { m_spec.flags = on ? PropertyDesc::ReadOnly : 0; }

  // The descriptions one configuration leaf gives.
  void addLeaf(const DO::PropertyPath& path, const DO::Value& value, const DO::PropertyDefinition* definition) {
    const std::string key = path.toString();
    // For "transforms.scale.from" the key is the full path and the member is "from". The path must
    // have at least one name, as back() on an empty list is undefined.
    const std::string member = path.names().back();
    AngleUnit unit = AngleUnit::None;
    // A quantity counts as an angle only when its alternative is 1. Its code then gives turns for
    // 0, degrees for 1 and radians for everything else. A leaf without a definition or quantity
    // has no unit.
    if (const Ostrel::Quantity* q = definition ? definition->getUserData<Ostrel::Quantity>() : nullptr;
        q && q->alternative == 1)
      unit = q->code == 0 ? AngleUnit::Turns : q->code == 1 ? AngleUnit::Degrees : AngleUnit::Radians;
    const ZUtils::CharString label = labelOf(key, member);
    // A named object, because lo and hi may refer to it until the end of the switch.
    const DO::Value none;
    // The declared default goes first; without one, the leaf's value in the default configuration
    // serves as the default.
    const DO::Value& def = definition && definition->hasDefault() ? definition->defaultValue : value;
    const DO::Value& lo = definition ? definition->minimum : none;
    const DO::Value& hi = definition ? definition->maximum : none;
    switch (DO::kindOf(value)) {
      case DO::ValueKind::Bool: {
        // A default of another type gives null here and counts as false.
        const bool* b = std::get_if<bool>(&def);
        add(key.c_str(), Variant(b && *b), label.ptr());
        break;
      }
      case DO::ValueKind::Int:
        if (PropertyDesc* d = add(key.c_str(), Variant(intOf(def, 0)), label.ptr()))
          d->setRange(Variant(intOf(lo, INT_MIN)), Variant(intOf(hi, INT_MAX)));
        break;
      case DO::ValueKind::Float:
        if (PropertyDesc* d = add(key.c_str(), Variant(floatOf(def, 0.0f)), label.ptr())) {
          d->setRange(Variant(floatOf(lo, -FLT_MAX)), Variant(floatOf(hi, FLT_MAX)));
          // After setRange, as the scaling works on the bounds just stored.
          applyAngleUnit(*d, unit);
        }
        break;
      case DO::ValueKind::Dir: {
        const Ostrel::Dir* dir = std::get_if<Ostrel::Dir>(&def);
        // A default that is not a three-float value gives zero for all components.
        const float components[3] = {dir ? dir->x : 0.0f, dir ? dir->y : 0.0f, dir ? dir->z : 0.0f};
        static constexpr const char* kSuffixes[3] = {".x", ".y", ".z"};
        static constexpr const char* kAxes[3] = {" X", " Y", " Z"};
        for (int i = 0; i < 3; ++i) {
          const std::string name = key + kSuffixes[i];
          // "Min" becomes "Min X", "Min Y" and "Min Z". The null test is needed because a
          // std::string must not be built from a null pointer.
          const std::string axisLabel = std::string(label.ptr() ? label.ptr() : "") + kAxes[i];
          if (PropertyDesc* d = add(name.c_str(), Variant(components[i]), axisLabel.c_str()))
            applyAngleUnit(*d, unit);
        }
        break;
      }
      case DO::ValueKind::Enum: {
        PropertyDesc* d = add(key.c_str(), Variant(intOf(def, 0)), label.ptr());
        // The items come from the type registered under the definition's type name. Without it the
        // property is still added, but with no items to choose from.
        const DO::TypeDefinition* type =
            definition ? DO::TypeDatabase::instance().lookup(definition->typeName) : nullptr;
        // Each item is added with its own number, not its position, because
        // copyPropertiesToOstrelDataObject later matches the property's value against these
        // numbers.
        if (d && type)
          for (const DO::EnumItem& item : type->enumItems)
            d->addEnumItem(makeDisplayLabel(item.name.c_str()).ptr(), item.value, item.name.c_str());
        break;
      }
      default:  // curves and texts are set by the update, not shown
        break;
    }
  }

  // Leaves the hard range alone and does nothing for an unknown name. The bounds are stored as
  // floats, so integer properties are handled by the caller.
  void setSoftRange(const char* name, float lo, float hi) {
    if (PropertyDesc* d = find(name)) {
      d->softMin = Variant(lo);
      d->softMax = Variant(hi);
    }
  }

 private:
  PropertyDescriptionsManager& m_manager;
  PropertyClassSpec m_spec;
};

// Accepts null so that the result of add can be passed straight in.
void addAxisItems(PropertyDesc* d) {
  if (!d) return;
  d->addEnumItem("X", 0, "x");
  d->addEnumItem("Y", 1, "y");
  d->addEnumItem("Z", 2, "z");
}

// ---- the switching rules ----

Property* sibling(Property& p, const char* name) {
  // Null when the property has no owner or the owner has no property of that name. The three
  // helpers below turn that into no action, false and 0.
  return p.owner ? p.owner->properties.find(name) : nullptr;
}

// A name that the owner lacks is skipped without a message, so a misspelt path in a hook shows up
// only as a property that never switches.
void setActive(Property& p, const char* name, bool active) {
  if (Property* q = sibling(p, name)) q->setActive(active);
}

bool boolOf(Property& p, const char* name) {
  const Property* q = sibling(p, name);
  return q && q->value.boolValue();
}

int32_t intValueOf(Property& p, const char* name) {
  const Property* q = sibling(p, name);
  return q ? q->value.intValue() : 0;
}

// Reads the changed property itself, so it belongs only on the switch whose value it uses. The
// same holds for the slope, altitude, volume density and uniform scale hooks.
void collisionHook(Property& p) { setActive(p, "common.collisionDetection.strictness", p.value.boolValue()); }

// Hangs on three properties: the mode, the density switch and the UV lock. It therefore reads all
// three by name and never uses p.value, and it sets every dependent state again whichever of them
// changed.
void surfaceModeHook(Property& p) {
  // The same numbers that surfaceModeFromPlugin gives.
  constexpr int32_t kRandom = 26, kUv = 27;
  const int32_t mode = intValueOf(p, "surfaceScattering.mode");
  const bool density = boolOf(p, "surfaceScattering.randomScattering.useDensity");
  const bool lock = boolOf(p, "surfaceScattering.uvScattering.uvLock");
  setActive(p, "surfaceScattering.randomScattering.instanceCount", mode == kRandom);
  setActive(p, "surfaceScattering.randomScattering.useDensity", mode == kRandom);
  // Needs both conditions: mode 26 without density leaves the instance count active and the edge
  // size off, and mode 27 switches off both.
  setActive(p, "surfaceScattering.randomScattering.edgeSize", mode == kRandom && density);
  for (const char* name :
       {"surfaceScattering.uvScattering.pattern", "surfaceScattering.uvScattering.mapChannel",
        "surfaceScattering.uvScattering.planarMapping", "surfaceScattering.uvScattering.spacing.u",
        "surfaceScattering.uvScattering.jitter.u", "surfaceScattering.uvScattering.offset.u",
        "surfaceScattering.uvScattering.uvLock"})
    setActive(p, name, mode == kUv);
  // The V entries need the UV mode and an open lock. In mode 27 with the lock set, "spacing.u"
  // stays active while "spacing.v" goes off.
  for (const char* name : {"surfaceScattering.uvScattering.spacing.v", "surfaceScattering.uvScattering.jitter.v",
                           "surfaceScattering.uvScattering.offset.v"})
    setActive(p, name, mode == kUv && !lock);
}

void slopeHook(Property& p) {
  for (const char* name : {"surfaceScattering.slopeLimitation.upMode", "surfaceScattering.slopeLimitation.upToNormalAngleFrom",
                           "surfaceScattering.slopeLimitation.upToNormalAngleTo"})
    setActive(p, name, p.value.boolValue());
}

void altitudeHook(Property& p) {
  for (const char* name : {"surfaceScattering.altitudeLimitation.limitMode", "surfaceScattering.altitudeLimitation.from",
                           "surfaceScattering.altitudeLimitation.to"})
    setActive(p, name, p.value.boolValue());
}

void volumeDensityHook(Property& p) { setActive(p, "volumeRandomScattering.edgeSize", p.value.boolValue()); }

// Shared by the look-at switch and "look_at_use_external", so both are read by name. Changing
// either one brings all dependent properties up to date.
void lookAtHook(Property& p) {
  const bool on = boolOf(p, "transforms.rotation.lookAt.enabled");
  for (const char* name : {"transforms.rotation.lookAt.falloffDistance", "transforms.rotation.lookAt.horizontal",
                           "look_at_models_orientation_axis", "look_at_models_orientation_axis_invert"})
    setActive(p, name, on);
  // The external targets depend on both values: with "look_at_use_external" at 1 but look-at
  // disabled, they and the message stay off.
  const bool external = on && intValueOf(p, "look_at_use_external") != 0;
  setActive(p, "look_at_external_p1", external);
  setActive(p, "look_at_external_p2", external);
  setActive(p, "msg_look_at_use_external", external);
}

// Works the other way round from the hooks above: switching it on disables the Y and Z entries.
// The X entries are not touched and stay usable.
void uniformScaleHook(Property& p) {
  for (const char* name : {"transforms.scale.from.y", "transforms.scale.to.y", "transforms.scale.from.z",
                           "transforms.scale.to.z", "transforms.scale.stepAxes.y", "transforms.scale.stepAxes.z"})
    setActive(p, name, !p.value.boolValue());
}

// The scatter engine's types must be registered while the leaves are read;
// the start-up is counted, so a started engine is left as it was.
struct EngineTypes {
  // Paired with the destructor, so the start-up count drops again even when reading a leaf throws.
  EngineTypes() { Ostrel::Scatter::startup(); }
  ~EngineTypes() { Ostrel::Scatter::shutdown(); }
};

}  // namespace

// Builds the class in an order that matters. The configuration leaves come first, then the
// object's own properties, and only then the steps that find descriptions by name to adjust units,
// slider ranges, defaults and hooks. A find that runs before its add would return null and the
// adjustment would be skipped silently.
void Scene::createMorvaScatterPropertyDescs(PropertyDescriptionsManager& manager) {
  // Built once per manager: tests and the hub share one process.
  if (manager.classDescriptions(manager.getClass(kClassName))) return;
  ScatterClassBuilder c(manager);
  c.add("enabled", Variant(true), nullptr, SLOT(enabled));

  {
    // Declared before the configuration object, so it is destroyed after it and the types stay
    // registered for the object's whole life. addLeaf needs them as well, for the items of
    // enumerations.
    const EngineTypes engine;
    DO::GenericObject config = DO::DataObjectConverter().toGeneric(Ostrel::Scatter::UserConfigData());
    // The walk is complete when this call returns, so the lambda may hold the builder by
    // reference.
    recurseOstrelDataObject(config, [&c](DO::GenericObject& object, const DO::PropertyPath& path) {
      const DO::GenericPropertyAccessor leaf(object, path);
      c.addLeaf(path, leaf.value(), leaf.getPropertyDefinition());
    });
  }

  c.add("version", Variant(int32_t(0)), "Version", SLOT(version));
  const float kFar = FLT_MAX;
  if (PropertyDesc* d = c.add("areaIncExc.near", Variant(0.0f), "Near", SLOT(areaIncExc_near))) {
    // The hard maximum is open while the slider ends at 100, so larger values can still be held.
    d->min = Variant(0.0f), d->max = Variant(kFar), d->softMin = Variant(0.0f), d->softMax = Variant(100.0f);
  }
  if (PropertyDesc* d = c.add("areaIncExc.far", Variant(0.0f), "Far", SLOT(areaIncExc_far))) {
    d->min = Variant(0.0f), d->max = Variant(kFar), d->softMin = Variant(0.0f), d->softMax = Variant(100.0f);
  }
  if (PropertyDesc* d = c.add("areaIncExc.scale", Variant(1.0f), "Scale", SLOT(areaIncExc_scale)))
    d->setRange(Variant(0.0f), Variant(1.0f));
  if (PropertyDesc* d = c.add("areaIncExc.density", Variant(1.0f), "Density", SLOT(areaIncExc_density)))
    d->setRange(Variant(0.0f), Variant(1.0f));
  // The default of 2 is the Z item.
  addAxisItems(c.add("areaIncExc.projection", Variant(int32_t(2)), "Projection", SLOT(areaIncExc_projection)));

  for (const char* name :
       {"common.collisionDetection.strictness", "surfaceScattering.uvScattering.spacing.u",
        "surfaceScattering.uvScattering.spacing.v", "surfaceScattering.uvScattering.jitter.u",
        "surfaceScattering.uvScattering.jitter.v", "surfaceScattering.uvScattering.offset.u",
        "surfaceScattering.uvScattering.offset.v"}) {
    if (PropertyDesc* d = c.find(name)) {
      d->setQuantity_fractionShownAsPercent();
      // Turns a hard range of 0 to 1 into 0 to 100. It must run before the slider ranges below are
      // set, because those are already in percent: scaling afterwards would turn 200 into 20000.
      scaleRanges(*d, 100.0f);
    }
  }

  c.add("include_children_of_models", Variant(false), "Include models' children", SLOT(include_children_of_models));
  // The default of 1000 is the number of the last of the three items added below, not a position.
  PropertyDesc* tangents = c.add("targets_tangent_mode", Variant(int32_t(1000)), "Tangents mode", SLOT(targets_tangent_mode));
  c.add("edge_trimming_enabled", Variant(false), "Edge trimming", SLOT(edge_trimming_enabled));
  c.add("transforms_rotation_preserve", Variant(true), "Preserve model rotation", SLOT(transforms_rotation_preserve));
  c.add("transforms_scale_preserve", Variant(true), "Preserve model scale", SLOT(transforms_scale_preserve));
  PropertyDesc* axis = c.add("look_at_models_orientation_axis", Variant(int32_t(0)), "Orientation axis",
                             SLOT(look_at_models_orientation_axis));
  c.add("look_at_models_orientation_axis_invert", Variant(false), "Reverse", SLOT(look_at_models_orientation_axis_invert));
  if (tangents) {
    tangents->addEnumItem("UV independent", 0, "uv_independent");
    tangents->addEnumItem("UV aligned", 1, "uv_aligned");
    tangents->addEnumItem("Solvane legacy", 1000, "solvane");
  }
  addAxisItems(axis);
  // What a live-link host sets: shown, never edited.
  c.setReadOnly(true);
  c.add("look_at_use_external", Variant(int32_t(0)), "", SLOT(look_at_use_external));
  c.add("look_at_external_p1", Variant(ZUtils::Transform()), "Target", SLOT(look_at_external_p1));
  c.add("look_at_external_p2", Variant(ZUtils::Transform()), "Target to", SLOT(look_at_external_p2));
  c.add("msg_look_at_use_external", Variant("Using fixed (from zvscene) target !"), "", SLOT(msg_look_at_use_external));
  // The flag stays in the builder's spec, so it is cleared once the four external entries are
  // added.
  c.setReadOnly(false);

  struct SoftRange {
    const char* name;
    float lo, hi;
  };
  // Written in the units shown: percent for the collision spacing and the UV entries, degrees for
  // the rotation angles. Three-float leaves are listed by component, since their descriptions
  // carry the axis suffix.
  static constexpr SoftRange kSoftRanges[] = {
      {"common.collisionDetection.strictness", 1, 200},
      {"volumeRandomScattering.instanceCount", 0, 1000},
      {"surfaceScattering.randomScattering.instanceCount", 0, 1000},
      {"volumeRandomScattering.edgeSize", 5, 100},
      {"surfaceScattering.randomScattering.edgeSize", 5, 100},
      {"surfaceScattering.uvScattering.spacing.u", 1, 100},
      {"surfaceScattering.uvScattering.spacing.v", 1, 100},
      {"surfaceScattering.uvScattering.offset.u", -100, 100},
      {"surfaceScattering.uvScattering.offset.v", -100, 100},
      {"surfaceScattering.altitudeLimitation.from", -500, 500},
      {"surfaceScattering.altitudeLimitation.to", -500, 500},
      {"transforms.translation.from.x", -500, 500},
      {"transforms.translation.from.y", -500, 500},
      {"transforms.translation.from.z", -500, 500},
      {"transforms.translation.to.x", -500, 500},
      {"transforms.translation.to.y", -500, 500},
      {"transforms.translation.to.z", -500, 500},
      {"transforms.translation.stepSize", 0, 500},
      {"transforms.rotation.from.x", 0, 360},
      {"transforms.rotation.from.y", 0, 360},
      {"transforms.rotation.from.z", 0, 360},
      {"transforms.rotation.to.x", 0, 360},
      {"transforms.rotation.to.y", 0, 360},
      {"transforms.rotation.to.z", 0, 360},
      {"transforms.rotation.stepSize", 0, 360},
      {"transforms.rotation.lookAt.falloffDistance", 0, 100},
      {"transforms.scale.from.x", 0, 5},
      {"transforms.scale.from.y", 0, 5},
      {"transforms.scale.from.z", 0, 5},
      {"transforms.scale.to.x", 0, 5},
      {"transforms.scale.to.y", 0, 5},
      {"transforms.scale.to.z", 0, 5},
      {"transforms.scale.stepSize", 0, 5},
  };
  for (const SoftRange& r : kSoftRanges) {
    // Integer keys keep integer bounds.
    PropertyDesc* d = c.find(r.name);
    // The instance counts are the likely integer entries here. Storing float bounds would give
    // them a type other than that of the value. An unknown name takes the other branch, where
    // setSoftRange finds nothing and returns.
    if (d && d->type == Variant::Int) {
      d->softMin = Variant(int32_t(r.lo));
      d->softMax = Variant(int32_t(r.hi));
    } else {
      c.setSoftRange(r.name, r.lo, r.hi);
    }
  }

  // On for a new object, although the configuration's own default is off.
  if (PropertyDesc* d = c.find("surfaceScattering.slopeLimitation.enabled")) d->defaultValue = Variant(true);

  struct Hook {
    const char* name;
    PropertyDesc::ChangeHook hook;
  };
  // surfaceModeHook and lookAtHook appear more than once because several properties decide their
  // result. A new switch that feeds one of them needs its own line here, or changing it will not
  // refresh the dependent properties.
  const Hook hooks[] = {
      {"common.collisionDetection.avoidCollisions", collisionHook},
      {"surfaceScattering.uvScattering.uvLock", surfaceModeHook},
      {"surfaceScattering.mode", surfaceModeHook},
      {"surfaceScattering.randomScattering.useDensity", surfaceModeHook},
      {"surfaceScattering.slopeLimitation.enabled", slopeHook},
      {"surfaceScattering.altitudeLimitation.enabled", altitudeHook},
      {"volumeRandomScattering.useDensity", volumeDensityHook},
      {"transforms.rotation.lookAt.enabled", lookAtHook},
      {"look_at_use_external", lookAtHook},
      {"transforms.scale.uniform", uniformScaleHook},
  };
  // Each description holds one hook, so a second line for the same name would replace the first.
  for (const Hook& h : hooks)
    if (PropertyDesc* d = c.find(h.name)) d->onChanged = h.hook;
  // Reached once per manager, while the table is shared by the whole process. The once flag inside
  // keeps a second manager from adding the rows again.
  addScatterPluginParamRows();
}

#undef SLOT

}  // namespace zvdx
