/*
 * Describes each configuration class once, in declareMembers, which announces every member to a
 * handler with its name, its address and, where needed, a function that sets its default, limits,
 * unit and interface hints. The constructors call applyDefaults to give the members their starting
 * values, and readGroup then lays stored values over them. LengthRescaler is another handler run
 * over the same declarations: it finds the lengths by their unit tag and multiplies them. A member
 * left out of declareMembers is therefore missed by the rescaling, and a length without the tag
 * keeps its number.
 */
#include "scatter/config/user_config_data.h"

#include <algorithm>

namespace Ostrel::Scatter {

using DataObjects::declareProperty;
using DataObjects::GenericObject;
using DataObjects::IDeclarationHandler;
using DataObjects::PropertyDefinition;
using DataObjects::PropertyPath;

namespace {

// Used for the angle properties, which are in radians: kPi caps the slope angles and kTwoPi is the
// default end of the rotation about z.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// The tag LengthRescaler looks for, a Quantity whose alternative is 0. Every member measured in
// scene units needs it.
Quantity length() { return Quantity(1, 0); }
// Marks an angle, which must keep its value when the scene's unit of length changes.
Quantity radians() { return Quantity(2, 1); }

// Built out of line: GCC 12 inlines the string's move into the user-data
// variant and warns about a copy it cannot prove in bounds.
[[gnu::noinline]] DisplayName displayName(const char* name) { return DisplayName{name}; }

// The group at `path` below `object` into `out`, over its defaults.
void readGroup(const GenericObject& object, const PropertyPath& path, DataObjects::ValueObject& out) {
  // With an empty path the object is itself the group; the slope upgrade reads its stored object
  // this way.
  const GenericObject* group = &object;
  if (!path.names().empty()) {
    const auto* value = object.find(path);
    // A missing value and a value that is no object both end as null here, so both raise the
    // exception below.
    const auto* box = value ? std::get_if<DataObjects::ObjectBox>(value) : nullptr;
    if (!box)
      throw InvalidObjectException("\"" + path.toString() + "\" names no group of " + object.typeName());
    // Points into the caller's object without copying it, so that object must outlive the read.
    group = &**box;
  }
  // The caller must have applied the defaults to out first, because a member the group does not
  // hold keeps the value it already has.
  DataObjects::DataObjectConverter().fromGeneric(*group, out);
}

// The parent is a stored UserConfigData and must hold the group "common", otherwise readGroup
// throws. The selection is read through CommonData and its defaults, so a group without a
// scatteringSelection counts as Surface.
bool selectionIs(const GenericObject& parent, ScatteringSelection selection) {
  return CommonData(parent, PropertyPath({"common"})).scatteringSelection == selection;
}

// Reads the raw value beside the two scattering groups. Unlike selectionIs it has no default to
// fall back on: a missing mode, or one that is no enum value, throws.
bool surfaceModeIs(const GenericObject& parent, SurfaceMode mode) {
  const auto* value = parent.find("mode");
  const auto* e = value ? std::get_if<DataObjects::EnumValue>(value) : nullptr;
  if (!e) throw InvalidObjectException("\"mode\" names no surface mode of " + parent.typeName());
  return e->value == int32_t(mode);
}

// Multiplies the lengths of an object's members, nested objects and list
// elements included.
class LengthRescaler final : public IDeclarationHandler {
 public:
  // The factor is used as given: 1 changes nothing, and 0 would wipe out every length.
  explicit LengthRescaler(float factor) : m_factor(factor) {}
  // Nesting needs no work in these callbacks, because property() descends into objects and lists
  // by calling rescale() itself.
  void beginObject(const char*) override {}
  void object(DataObjects::ValueObject&) override {}
  void endObject() override {}
  // Kept because property() receives just an untyped address; the announcement made before it
  // tells what that address points to.
  void beginProperty(const DataObjects::PropertyAnnouncement& a) override { m_current = a; }
  void property(void* member) override {
    using DataObjects::ValueKind;
    // Objects and lists are entered before the options are looked at, since a group such as
    // nearFarClipping is declared without options and still holds lengths.
    if (m_current.kind == ValueKind::Object) {
      rescale(*static_cast<DataObjects::ValueObject*>(member));
      return;
    }
    if (m_current.kind == ValueKind::List) {
      auto& list = *static_cast<DataObjects::ListBase*>(member);
      // The elements are taken as value objects, each of which declares its own members to this
      // handler.
      for (size_t i = 0; i < list.size(); ++i) rescale(list.at(i));
      return;
    }
    // Without an options function there can be no unit tag, so the value is not a length.
    if (!m_current.options) return;
    // The tag exists only inside the options function, so the function is run on a scratch
    // definition to bring it out. That definition is then dropped: defaults and limits keep their
    // numbers, and the scaled value is not clamped to them.
    PropertyDefinition d;
    d.kind = m_current.kind;
    m_current.options(d);
    const Quantity* q = d.getUserData<Quantity>();
    if (!q || q->alternative != 0) return;
    // The casts rely on the announced kind matching the member's real type. A length of another
    // kind than Float or Dir is left alone.
    if (m_current.kind == ValueKind::Float) *static_cast<float*>(member) *= m_factor;
    if (m_current.kind == ValueKind::Dir) *static_cast<Dir*>(member) *= m_factor;
  }
  void endProperty() override {}

  // The entry point for the outermost object and the step into nested ones. Declaring the members
  // of o overwrites m_current, so the outer announcement is saved and put back for the property
  // still being handled.
  void rescale(DataObjects::ValueObject& o) {
    const DataObjects::PropertyAnnouncement outer = m_current;
    o.declareMembers(*this);
    m_current = outer;
  }

 private:
  float m_factor;
  DataObjects::PropertyAnnouncement m_current;
};

}  // namespace

CollisionDetectionData::CollisionDetectionData() { applyDefaults(); }
void CollisionDetectionData::declareMembers(IDeclarationHandler& h) {
  declareProperty(h, "avoidCollisions", avoidCollisions, [](PropertyDefinition& d) { d.setDefault(false); });
  // The property is stored as strictness and shown as Spacing; changing the display name does not
  // touch stored data.
  declareProperty(h, "strictness", strictness, [](PropertyDefinition& d) {
    d.setDefault(1.0f);
    d.setMinimum(0.01f);
    d.setMaximum(100.0f);
    d.addUserData(displayName("Spacing"));
  });
}

NearFarClippingData::NearFarClippingData() { applyDefaults(); }
void NearFarClippingData::declareMembers(IDeclarationHandler& h) {
  declareProperty(h, "enabled", enabled, [](PropertyDefinition& d) { d.setDefault(false); });
  // Each distance is limited by itself, to 0 or more; the declarations do not tie near to far.
  declareProperty(h, "nearDistance", nearDistance, [](PropertyDefinition& d) {
    d.setDefault(0.0f);
    d.setMinimum(0.0f);
    d.addUserData(length());
  });
  declareProperty(h, "farDistance", farDistance, [](PropertyDefinition& d) {
    d.setDefault(10000.0f);
    d.setMinimum(0.0f);
    d.addUserData(length());
  });
}

CameraClippingData::CameraClippingData() { applyDefaults(); }
void CameraClippingData::declareMembers(IDeclarationHandler& h) {
  declareProperty(h, "enabled", enabled, [](PropertyDefinition& d) { d.setDefault(false); });
  declareProperty(h, "mode", mode,
                  [](PropertyDefinition& d) { d.setDefault(CameraClippingMode::RenderCamera); });
  declareProperty(h, "extendView", extendView, [](PropertyDefinition& d) {
    d.setDefault(10.0f);
    d.setMinimum(0.0f);
    d.addUserData(length());
  });
  // Needs no options: the group's own constructor has already applied its defaults.
  declareProperty(h, "nearFarClipping", nearFarClipping);
}

CommonData::CommonData() { applyDefaults(); }
// Delegating to the default constructor sets every default before readGroup runs, so members
// absent from the stored group end with valid values. An exception from readGroup leaves the
// constructor.
CommonData::CommonData(const GenericObject& object, const PropertyPath& path) : CommonData() {
  readGroup(object, path, *this);
}
void CommonData::declareMembers(IDeclarationHandler& h) {
  declareProperty(h, "instanceCountLimit", instanceCountLimit, [](PropertyDefinition& d) {
    d.setDefault(1000000);
    d.setMinimum(0);
    d.setMaximum(150000000);
  });
  // The smallest seed is 1, so 0 is outside the range.
  declareProperty(h, "seed", seed, [](PropertyDefinition& d) {
    d.setDefault(1);
    d.setMinimum(1);
    d.setMaximum(31337);
  });
  // With SurfaceMode::Random as the default surface mode, a new configuration resolves to
  // ScatteringMode::SurfaceRandom.
  declareProperty(h, "scatteringSelection", scatteringSelection,
                  [](PropertyDefinition& d) { d.setDefault(ScatteringSelection::Surface); });
  declareProperty(h, "collisionDetection", collisionDetection);
  declareProperty(h, "cameraClipping", cameraClipping);
  declareProperty(h, "displayMode", displayMode, [](PropertyDefinition& d) {
    d.setDefault(ScatterPreviz::WireBox);
    d.addUserData(UiVisibleIf{});
  });
  declareProperty(h, "iconSize", iconSize, [](PropertyDefinition& d) {
    d.setDefault(1.0f);
    d.setMinimum(0.0001f);
    d.addUserData(length());
    d.addUserData(UiVisibleIf{});
  });
}

SplineScatteringData::SplineScatteringData() { applyDefaults(); }
void SplineScatteringData::declareMembers(IDeclarationHandler& h) {
  // The minimum lies just above zero, which rules out a spacing of 0. Spacing is a length and is
  // rescaled; jitter, offset and followAmount carry no unit and are not.
  declareProperty(h, "spacing", spacing, [](PropertyDefinition& d) {
    d.setDefault(0.5f);
    d.setMinimum(0.000001f);
    d.addUserData(length());
  });
  declareProperty(h, "jitter", jitter, [](PropertyDefinition& d) {
    d.setDefault(0.0f);
    d.setMinimum(0.0f);
    d.setMaximum(2.0f);
  });
  declareProperty(h, "offset", offset, [](PropertyDefinition& d) { d.setDefault(0.0f); });
  declareProperty(h, "followAmount", followAmount, [](PropertyDefinition& d) {
    d.setDefault(1.0f);
    d.setMinimum(0.0f);
    d.setMaximum(1.0f);
  });
}

RandomScatteringData::RandomScatteringData() { applyDefaults(); }
void RandomScatteringData::declareMembers(IDeclarationHandler& h) {
  declareProperty(h, "useDensity", useDensity, [](PropertyDefinition& d) {
    d.setDefault(false);
    d.addUserData(UiVisibleIf{});
  });
  declareProperty(h, "instanceCount", instanceCount, [](PropertyDefinition& d) {
    d.setDefault(1000);
    d.setMinimum(0);
  });
  // An edge length, so it follows the scene's unit while instanceCount does not: a factor of 0.01
  // turns the default 10 into 0.1.
  declareProperty(h, "edgeSize", edgeSize, [](PropertyDefinition& d) {
    d.setDefault(10.0f);
    d.setMinimum(0.000001f);
    d.addUserData(length());
  });
}

// The base constructor has applied defaults while virtual calls still reached the base class. A
// derived class therefore calls applyDefaults again, once its own declareMembers is in effect.
SurfaceRandomScatteringData::SurfaceRandomScatteringData() { applyDefaults(); }
void SurfaceRandomScatteringData::declareMembers(IDeclarationHandler& h) {
  // Adds no member of its own; the class exists as a separate type with its own registration, as
  // does VolumeRandomScatteringData.
  RandomScatteringData::declareMembers(h);
}

VolumeRandomScatteringData::VolumeRandomScatteringData() { applyDefaults(); }
void VolumeRandomScatteringData::declareMembers(IDeclarationHandler& h) {
  RandomScatteringData::declareMembers(h);
}

UvSpacingData::UvSpacingData() { applyDefaults(); }
void UvSpacingData::declareMembers(IDeclarationHandler& h) {
  // One options function serves both directions, so u and v cannot drift apart in default or
  // limit. UV distances have no length tag and stay as they are when lengths are rescaled.
  const DataObjects::OptionsFunction options = [](PropertyDefinition& d) {
    d.setDefault(0.1f);
    d.setMinimum(0.0001f);
  };
  declareProperty(h, "u", u, options);
  declareProperty(h, "v", v, options);
}

UvJitterData::UvJitterData() { applyDefaults(); }
void UvJitterData::declareMembers(IDeclarationHandler& h) {
  const DataObjects::OptionsFunction options = [](PropertyDefinition& d) {
    d.setDefault(0.0f);
    d.setMinimum(0.0f);
    d.setMaximum(2.0f);
  };
  declareProperty(h, "u", u, options);
  declareProperty(h, "v", v, options);
}

UvOffsetData::UvOffsetData() { applyDefaults(); }
void UvOffsetData::declareMembers(IDeclarationHandler& h) {
  // Has a default but no limits, so offsets below 0 or above 1 are allowed.
  const DataObjects::OptionsFunction options = [](PropertyDefinition& d) { d.setDefault(0.5f); };
  declareProperty(h, "u", u, options);
  declareProperty(h, "v", v, options);
}

SurfaceUvScatteringData::SurfaceUvScatteringData() { applyDefaults(); }
void SurfaceUvScatteringData::declareMembers(IDeclarationHandler& h) {
  declareProperty(h, "pattern", pattern, [](PropertyDefinition& d) { d.setDefault(UvPattern::Grid); });
  declareProperty(h, "mapChannel", mapChannel, [](PropertyDefinition& d) {
    d.setDefault(0);
    d.setMinimum(0);
    d.setMaximum(100);
  });
  declareProperty(h, "planarMapping", planarMapping, [](PropertyDefinition& d) { d.setDefault(false); });
  // The three groups hold a u and a v each and bring their defaults from their own constructors.
  declareProperty(h, "spacing", spacing);
  declareProperty(h, "jitter", jitter);
  declareProperty(h, "offset", offset);
  declareProperty(h, "uvLock", uvLock, [](PropertyDefinition& d) { d.setDefault(true); });
}

SlopeLimitationData::SlopeLimitationData() { applyDefaults(); }
SlopeLimitationData::SlopeLimitationData(const GenericObject& object, const PropertyPath& path)
    : SlopeLimitationData() {
  readGroup(object, path, *this);
}
void SlopeLimitationData::declareMembers(IDeclarationHandler& h) {
  declareProperty(h, "upMode", upMode, [](PropertyDefinition& d) { d.setDefault(CoordSpace::Local); });
  // The defaults, 0 and kPi, span the whole permitted range of angles, so neither end is narrowed
  // until someone sets it.
  declareProperty(h, "upToNormalAngleFrom", upToNormalAngleFrom, [](PropertyDefinition& d) {
    d.setDefault(0.0f);
    d.setMinimum(0.0f);
    d.setMaximum(kPi);
    d.addUserData(radians());
  });
  declareProperty(h, "upToNormalAngleTo", upToNormalAngleTo, [](PropertyDefinition& d) {
    d.setDefault(kPi);
    d.setMinimum(0.0f);
    d.setMaximum(kPi);
    d.addUserData(radians());
  });
  // Off for new data. Stored data without this property must go through upgradeSlopeLimitation, or
  // it would be read as switched off.
  declareProperty(h, "enabled", enabled, [](PropertyDefinition& d) { d.setDefault(false); });
}

// Needs the stored object beside the filled data, because after reading, an absent flag and a
// stored false look alike. An object holding just the two angles becomes enabled; one that stores
// enabled as false stays disabled.
void upgradeSlopeLimitation(SlopeLimitationData& data, const GenericObject& stored) {
  if (!stored.has("enabled")) data.enabled = true;
}

AltitudeLimitationData::AltitudeLimitationData() { applyDefaults(); }
void AltitudeLimitationData::declareMembers(IDeclarationHandler& h) {
  declareProperty(h, "enabled", enabled, [](PropertyDefinition& d) { d.setDefault(false); });
  declareProperty(h, "limitMode", limitMode, [](PropertyDefinition& d) {
    d.setDefault(AltitudeLimitMode::World);
    // Gives coordSpace as a second name for this property. CoordSpace and AltitudeLimitMode both
    // use 1 for World.
    d.addUserData(Alias{"coordSpace"});
  });
  // Altitudes have no minimum, so values below zero are valid for both ends.
  declareProperty(h, "from", from, [](PropertyDefinition& d) {
    d.setDefault(0.0f);
    d.addUserData(length());
  });
  declareProperty(h, "to", to, [](PropertyDefinition& d) {
    d.setDefault(0.0f);
    d.addUserData(length());
  });
  declareProperty(h, "falloffCurve", falloffCurve);
}

SurfaceScatteringData::SurfaceScatteringData() { applyDefaults(); }
void SurfaceScatteringData::declareMembers(IDeclarationHandler& h) {
  declareProperty(h, "mode", mode, [](PropertyDefinition& d) { d.setDefault(SurfaceMode::Random); });
  // The condition receives the object that holds this property, so it can look at the neighbouring
  // mode. It concerns the interface; the group is declared and rescaled whatever the mode is.
  declareProperty(h, "randomScattering", randomScattering, [](PropertyDefinition& d) {
    d.addUserData(
        UiEnabledIf{[](const GenericObject& parent) { return surfaceModeIs(parent, SurfaceMode::Random); }});
  });
  declareProperty(h, "uvScattering", uvScattering, [](PropertyDefinition& d) {
    d.addUserData(
        UiEnabledIf{[](const GenericObject& parent) { return surfaceModeIs(parent, SurfaceMode::Uv); }});
  });
  declareProperty(h, "slopeLimitation", slopeLimitation);
  declareProperty(h, "altitudeLimitation", altitudeLimitation);
}

TransformAxesData::TransformAxesData() { applyDefaults(); }
void TransformAxesData::declareMembers(IDeclarationHandler& h) {
  const DataObjects::OptionsFunction options = [](PropertyDefinition& d) { d.setDefault(true); };
  declareProperty(h, "x", x, options);
  declareProperty(h, "y", y, options);
  declareProperty(h, "z", z, options);
}

TransformTypeData::TransformTypeData() { applyDefaults(); }
void TransformTypeData::declareMembers(IDeclarationHandler& h) {
  // Two separate sets of axis switches, each with x, y and z on by default.
  declareProperty(h, "stepAxes", stepAxes);
  declareProperty(h, "mapAxes", mapAxes);
  declareProperty(h, "mapMode", mapMode,
                  [](PropertyDefinition& d) { d.setDefault(TransformMapMode::MapFixed); });
}

TranslationData::TranslationData() { applyDefaults(); }
void TranslationData::declareMembers(IDeclarationHandler& h) {
  // The shared members are announced first, so they precede the translation's own. Leaving this
  // call out would drop them from defaults, reading and rescaling alike.
  TransformTypeData::declareMembers(h);
  const DataObjects::OptionsFunction zeroLength = [](PropertyDefinition& d) {
    d.setDefault(Dir(0, 0, 0));
    d.addUserData(length());
  };
  declareProperty(h, "from", from, zeroLength);
  declareProperty(h, "to", to, zeroLength);
  declareProperty(h, "stepSize", stepSize, [](PropertyDefinition& d) {
    d.setDefault(0.0f);
    d.addUserData(length());
  });
}

LookAtRotationData::LookAtRotationData() { applyDefaults(); }
void LookAtRotationData::declareMembers(IDeclarationHandler& h) {
  declareProperty(h, "enabled", enabled, [](PropertyDefinition& d) { d.setDefault(false); });
  declareProperty(h, "falloffDistance", falloffDistance, [](PropertyDefinition& d) {
    d.setDefault(0.0f);
    d.setMinimum(0.0f);
    d.addUserData(length());
  });
  declareProperty(h, "falloffCurve", falloffCurve);
  // Both vectors carry the length tag, so rescaling multiplies them too; a positive factor changes
  // their size and not their direction.
  declareProperty(h, "orientation", orientation, [](PropertyDefinition& d) {
    d.setDefault(Dir(1, 0, 0));
    d.addUserData(length());
  });
  declareProperty(h, "focusDirection", focusDirection, [](PropertyDefinition& d) {
    d.setDefault(Dir(0, 0, 0));
    d.addUserData(length());
  });
  declareProperty(h, "directionType", directionType,
                  [](PropertyDefinition& d) { d.setDefault(LookAtDirectionType::BoundVector); });
  declareProperty(h, "horizontal", horizontal, [](PropertyDefinition& d) { d.setDefault(false); });
}

RotationData::RotationData() { applyDefaults(); }
void RotationData::declareMembers(IDeclarationHandler& h) {
  TransformTypeData::declareMembers(h);
  declareProperty(h, "from", from, [](PropertyDefinition& d) {
    d.setDefault(Dir(0, 0, 0));
    d.addUserData(radians());
  });
  // Together with from, the default range is a full turn about z and nothing about x and y.
  declareProperty(h, "to", to, [](PropertyDefinition& d) {
    d.setDefault(Dir(0, 0, kTwoPi));
    d.addUserData(radians());
  });
  // The three stepSize properties differ in unit: a length for translation, radians here, a plain
  // number for scale.
  declareProperty(h, "stepSize", stepSize, [](PropertyDefinition& d) {
    d.setDefault(0.0f);
    d.addUserData(radians());
  });
  // Signed, from -1 to 1, with 0 as the default in the middle.
  declareProperty(h, "normalAlignment", normalAlignment, [](PropertyDefinition& d) {
    d.setDefault(0.0f);
    d.setMinimum(-1.0f);
    d.setMaximum(1.0f);
  });
  declareProperty(h, "lookAt", lookAt);
}

ScaleData::ScaleData() { applyDefaults(); }
void ScaleData::declareMembers(IDeclarationHandler& h) {
  TransformTypeData::declareMembers(h);
  // Both ends start at (1, 1, 1), so the default range has no spread. Scales are ratios and carry
  // no unit, which keeps them out of the rescaling.
  const DataObjects::OptionsFunction one = [](PropertyDefinition& d) { d.setDefault(Dir(1, 1, 1)); };
  declareProperty(h, "from", from, one);
  declareProperty(h, "to", to, one);
  declareProperty(h, "stepSize", stepSize, [](PropertyDefinition& d) { d.setDefault(0.0f); });
  declareProperty(h, "uniform", uniform, [](PropertyDefinition& d) { d.setDefault(true); });
}

TransformsData::TransformsData() { applyDefaults(); }
void TransformsData::declareMembers(IDeclarationHandler& h) {
  declareProperty(h, "translation", translation);
  declareProperty(h, "rotation", rotation);
  declareProperty(h, "scale", scale);
}

UserConfigData::UserConfigData() { applyDefaults(); }
void UserConfigData::declareMembers(IDeclarationHandler& h) {
  declareProperty(h, "common", common);
  // The condition is given the whole stored configuration, since it must reach the selection
  // inside the neighbouring group "common".
  declareProperty(h, "splineScattering", splineScattering, [](PropertyDefinition& d) {
    d.addUserData(
        UiEnabledIf{[](const GenericObject& p) { return selectionIs(p, ScatteringSelection::Spline); }});
  });
  declareProperty(h, "surfaceScattering", surfaceScattering, [](PropertyDefinition& d) {
    d.addUserData(
        UiEnabledIf{[](const GenericObject& p) { return selectionIs(p, ScatteringSelection::Surface); }});
  });
  declareProperty(h, "volumeRandomScattering", volumeRandomScattering, [](PropertyDefinition& d) {
    d.addUserData(
        UiEnabledIf{[](const GenericObject& p) { return selectionIs(p, ScatteringSelection::Volume); }});
    // A property can carry several items of user data, here a condition and a display name.
    d.addUserData(displayName("Volume Scattering"));
  });
  declareProperty(h, "transforms", transforms,
                  [](PropertyDefinition& d) { d.addUserData(displayName("Transformations")); });
}

// Both settings are always passed on, though the surface mode counts just for a Surface selection:
// Spline with Uv still gives ScatteringMode::Spline.
ScatteringMode UserConfigData::getScatteringMode() const {
  return Scatter::getScatteringMode(common.scatteringSelection, surfaceScattering.mode);
}

void UserConfigData::rescaleLengthProperties(float factor) { LengthRescaler(factor).rescale(*this); }

QuaselModelData::QuaselModelData() { applyDefaults(); }
void QuaselModelData::declareMembers(IDeclarationHandler& h) {
  declareProperty(h, "assetId", assetId, [](PropertyDefinition& d) { d.setDefault(String()); });
  // Scaled for every model in the list, while frequency, which has no unit, is not.
  declareProperty(h, "positionOffset", positionOffset, [](PropertyDefinition& d) {
    d.setDefault(Dir(0, 0, 0));
    d.addUserData(length());
  });
  declareProperty(h, "frequency", frequency, [](PropertyDefinition& d) { d.setDefault(1.0f); });
}

QuaselConfigData::QuaselConfigData() { applyDefaults(); }
void QuaselConfigData::declareMembers(IDeclarationHandler& h) { declareProperty(h, "models", models); }

// Reaches each model through the rescaler's list branch.
void QuaselConfigData::rescaleLengthProperties(float factor) { LengthRescaler(factor).rescale(*this); }

ScatteringMode getScatteringMode(ScatteringSelection selection, SurfaceMode surfaceMode) {
  switch (selection) {
    case ScatteringSelection::Spline:
      return ScatteringMode::Spline;
    case ScatteringSelection::Volume:
      return ScatteringMode::VolumeRandom;
    case ScatteringSelection::Surface:
      if (surfaceMode == SurfaceMode::Random) return ScatteringMode::SurfaceRandom;
      if (surfaceMode == SurfaceMode::Uv) return ScatteringMode::SurfaceUv;
      // A surface mode other than Random or Uv, such as 0, leaves the switch here and ends at the
      // stop below. So does a selection outside the three enumerators, as no case matches it.
      break;
  }
  Ostrel::Detail::throwStopException("ScatterCore/ScatterCore", 1152);
}

// Appends to the features already listed, so calling it twice on one container lists the feature
// twice.
void addUserConfigContainerFeatures(ModelBinaryContainer& container) {
  container.features.push_back(ModelContainerFeature::TypeConversion);
}

}  // namespace Ostrel::Scatter
