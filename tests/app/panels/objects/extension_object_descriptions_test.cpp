// What the scatter, fur and multimatte panels bind, checked against the
// classes the objects are made from: each name exists with the kind its
// control needs, and a block field names the property it is meant to.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extension_object_fixture.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"

namespace paneltest {
namespace {

// Looks up the properties that three panels show, by name, on real objects made through the scene,
// and compares their descriptions with what the controls need. Each test makes one object and
// hands checkClass a table of names and kinds along with the address of the object's block. The
// kind picks the rules for type, range, items and write access; label, starting value and block
// field are checked after that. The tests then cover by hand what a table row can't express, such
// as item codes, exact texts and block fields that must not be null.
enum class Kind {
  Flag,     // check box or radio switch
  Number,   // slider-spinner: a writable int without items, or a float
  Choice,   // combo box: an int with items
  Reading,  // shown only: read-only, hence never saved
  HostSet,  // shown only, set by a live-link host: read-only, its label may be empty
};

// Holds the name as a bare pointer, so the text must outlive the table. Literals do; names put
// together at run time need an owner that stays alive and unmoved until checkClass returns.
struct Binding {
  const char* name;
  Kind kind;
};

// Tells checkClass which names to leave out of the comparison with the description's default. The
// whole name must match: "transforms_scale_preserve" is left out, while "transforms.scale.uniform"
// is still compared. For the names listed here no starting value is checked at all, so add one
// only if a new object really starts with something else.
bool versionDefault(const char* name) {
  for (const char* renewed : {"include_children_of_models", "transforms_rotation_preserve", "transforms_scale_preserve",
                              "targets_tangent_mode"})
    if (std::strcmp(name, renewed) == 0) return true;
  return false;
}

// Runs one table against one object. The block comes as an untyped address because the three
// classes have different block types, and the fields are reached through byte offsets from it; it
// must be the block of this same object, or the pointer comparison at the end is meaningless.
void checkClass(zvdx::MovableObject& object, const void* block, const std::vector<Binding>& bindings) {
  for (const Binding& b : bindings) {
    SCOPED_TRACE(b.name);
    // A missing name ends the run through the table, since the description is read through this
    // pointer right after. The other checks are EXPECTs, so one run reports all the mismatches of
    // a property and goes on to the next.
    zvdx::Property* p = object.properties.find(b.name);
    ASSERT_NE(p, nullptr) << "missing";
    const zvdx::PropertyDesc& d = *p->desc;
    const bool readOnly = d.flags & zvdx::PropertyDesc::ReadOnly;
    switch (b.kind) {
      case Kind::Flag:
        EXPECT_EQ(d.type, zvdx::Variant::Bool);
        EXPECT_FALSE(readOnly);
        break;
      case Kind::Number:
        // An int that has items belongs to a combo box, so it fails here and has to be listed as a
        // Choice.
        EXPECT_TRUE(d.type == zvdx::Variant::Float ||
                    (d.type == zvdx::Variant::Int && d.enumItems.count == 0))
            << "type " << d.type;
        EXPECT_FALSE(readOnly);
        // The limits must carry the property's own type: an int property with float limits fails,
        // and so does one whose limits hold no number.
        EXPECT_EQ(d.min.type, d.type) << "a range for the slider";
        EXPECT_EQ(d.max.type, d.type);
        break;
      case Kind::Choice:
        EXPECT_EQ(d.type, zvdx::Variant::Int);
        EXPECT_GE(d.enumItems.count, 2);
        // The lookup goes by the item's value, not by its position, and a negative result means
        // that no item has it. The combo box could then not show the value the object starts with.
        EXPECT_GE(d.findEnumItem(d.defaultValue.intValue()), 0) << "the default is an item";
        EXPECT_FALSE(readOnly);
        break;
      case Kind::Reading:
        // The read-only flag alone keeps it out of files.
        EXPECT_TRUE(readOnly);
        break;
      case Kind::HostSet:
        EXPECT_TRUE(readOnly);
        break;
    }
    // The pointer is tested before its first character, so a null label and an empty one both fail
    // without a null being read.
    if (b.kind != Kind::HostSet) EXPECT_TRUE(d.label.ptr() && *d.label.ptr()) << "a label";
    // A new scatter object takes the newer defaults of its version.
    if (!versionDefault(b.name)) EXPECT_TRUE(p->value == d.defaultValue) << "starts at its default";
    // A negative offset marks a property without a field in the block, and for it the name lookup
    // is all there is to check.
    if (d.bindingOffset >= 0) {
      const auto* field =
          reinterpret_cast<zvdx::Property* const*>(static_cast<const char*>(block) + d.bindingOffset);
      // Compares pointers, not names or values: a field bound to a neighbour of the same type and
      // default, say jitter.v in place of jitter.u, would pass all the checks above and fail only
      // here.
      EXPECT_EQ(*field, p) << "its block field";
    }
  }
}

using Descriptions = ExtensionObjectFixture;

TEST_F(Descriptions, TheScatterClassHoldsWhatItsPanelBinds) {
  using K = Kind;
  zvdx::MorvaScatterEx* object = scatter();
  const std::vector<Binding> bindings = {
      {"common.scatteringSelection", K::Choice},
      {"common.instanceCountLimit", K::Number},
      {"common.seed", K::Number},
      {"common.collisionDetection.avoidCollisions", K::Flag},
      {"common.collisionDetection.strictness", K::Number},
      {"include_children_of_models", K::Flag},
      {"surfaceScattering.mode", K::Choice},
      {"surfaceScattering.randomScattering.instanceCount", K::Number},
      {"surfaceScattering.randomScattering.useDensity", K::Flag},
      {"surfaceScattering.randomScattering.edgeSize", K::Number},
      {"surfaceScattering.uvScattering.pattern", K::Choice},
      {"surfaceScattering.uvScattering.planarMapping", K::Flag},
      {"surfaceScattering.uvScattering.uvLock", K::Flag},
      {"surfaceScattering.uvScattering.spacing.u", K::Number},
      {"surfaceScattering.uvScattering.spacing.v", K::Number},
      {"surfaceScattering.uvScattering.jitter.u", K::Number},
      {"surfaceScattering.uvScattering.jitter.v", K::Number},
      {"surfaceScattering.uvScattering.offset.u", K::Number},
      {"surfaceScattering.uvScattering.offset.v", K::Number},
      {"edge_trimming_enabled", K::Flag},
      {"surfaceScattering.slopeLimitation.enabled", K::Flag},
      {"surfaceScattering.slopeLimitation.upMode", K::Choice},
      {"surfaceScattering.slopeLimitation.upToNormalAngleFrom", K::Number},
      {"surfaceScattering.slopeLimitation.upToNormalAngleTo", K::Number},
      {"surfaceScattering.altitudeLimitation.enabled", K::Flag},
      {"surfaceScattering.altitudeLimitation.limitMode", K::Choice},
      {"surfaceScattering.altitudeLimitation.from", K::Number},
      {"surfaceScattering.altitudeLimitation.to", K::Number},
      {"volumeRandomScattering.instanceCount", K::Number},
      {"volumeRandomScattering.useDensity", K::Flag},
      {"volumeRandomScattering.edgeSize", K::Number},
      {"transforms.translation.from.x", K::Number},
      {"transforms.translation.to.x", K::Number},
      {"transforms.translation.from.y", K::Number},
      {"transforms.translation.to.y", K::Number},
      {"transforms.translation.from.z", K::Number},
      {"transforms.translation.to.z", K::Number},
      {"transforms.translation.stepSize", K::Number},
      {"transforms.translation.stepAxes.x", K::Flag},
      {"transforms.translation.stepAxes.y", K::Flag},
      {"transforms.translation.stepAxes.z", K::Flag},
      {"transforms.rotation.normalAlignment", K::Number},
      {"transforms.rotation.from.x", K::Number},
      {"transforms.rotation.to.x", K::Number},
      {"transforms.rotation.from.y", K::Number},
      {"transforms.rotation.to.y", K::Number},
      {"transforms.rotation.from.z", K::Number},
      {"transforms.rotation.to.z", K::Number},
      {"transforms.rotation.stepSize", K::Number},
      {"transforms.rotation.stepAxes.x", K::Flag},
      {"transforms.rotation.stepAxes.y", K::Flag},
      {"transforms.rotation.stepAxes.z", K::Flag},
      {"transforms_rotation_preserve", K::Flag},
      {"transforms.rotation.lookAt.enabled", K::Flag},
      {"msg_look_at_use_external", K::HostSet},
      {"look_at_models_orientation_axis", K::Choice},
      {"look_at_models_orientation_axis_invert", K::Flag},
      {"transforms.rotation.lookAt.horizontal", K::Flag},
      {"transforms.rotation.lookAt.falloffDistance", K::Number},
      {"look_at_use_external", K::HostSet},
      {"transforms.scale.uniform", K::Flag},
      {"transforms.scale.from.x", K::Number},
      {"transforms.scale.to.x", K::Number},
      {"transforms.scale.from.y", K::Number},
      {"transforms.scale.to.y", K::Number},
      {"transforms.scale.from.z", K::Number},
      {"transforms.scale.to.z", K::Number},
      {"transforms.scale.stepSize", K::Number},
      {"transforms.scale.stepAxes.x", K::Flag},
      {"transforms.scale.stepAxes.y", K::Flag},
      {"transforms.scale.stepAxes.z", K::Flag},
      {"transforms_scale_preserve", K::Flag},
      {"areaIncExc.near", K::Number},
      {"areaIncExc.far", K::Number},
      {"areaIncExc.scale", K::Number},
      {"areaIncExc.density", K::Number},
      {"areaIncExc.projection", K::Choice},
  };
  checkClass(*object, &object->block, bindings);

  // The object's own properties, which the panel reaches by field.
  const zvdx::MorvaScatterProperties& b = object->block;
  // The block's links back to its owner and scene are no properties, so no table row covers them.
  EXPECT_EQ(b.object, object);
  EXPECT_EQ(b.scene, &scene);
  for (zvdx::Property* p :
       {b.enabled, b.include_children_of_models, b.edge_trimming_enabled, b.transforms_rotation_preserve,
        b.transforms_scale_preserve, b.look_at_models_orientation_axis,
        b.look_at_models_orientation_axis_invert, b.look_at_use_external, b.msg_look_at_use_external,
        b.areaIncExc_near, b.areaIncExc_far, b.areaIncExc_scale, b.areaIncExc_density,
        b.areaIncExc_projection})
    EXPECT_NE(p, nullptr);

  // The scattering kinds in the scatter engine's codes.
  const zvdx::PropertyDesc& kinds = *object->properties.find("common.scatteringSelection")->desc;
  // Has to stop the test on another count, because the loop below indexes three items.
  ASSERT_EQ(kinds.enumItems.count, 3);
  // The order counts as well as the values: item 0 must be 68, item 1 66 and item 2 67. The
  // default of 66 is thus the second item, so code that mistakes an item's index for its value
  // goes wrong here.
  const int32_t codes[] = {68, 66, 67};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kinds.enumItems[i].value, codes[i]);
  EXPECT_EQ(kinds.defaultValue.intValue(), 66);
  // Counts by prefix, as the rows of this group are not listed one by one above. The 17 is the
  // length of "splineScattering." with its dot, so only names inside the group match; change both
  // together.
  int spline = 0;
  for (int32_t i = 0; i < object->properties.count(); ++i)
    spline += std::strncmp(object->properties[i]->desc->name.ptr(), "splineScattering.", 17) == 0 ? 1 : 0;
  EXPECT_GT(spline, 0) << "the spline tab has rows";
}

TEST_F(Descriptions, TheFurClassHoldsWhatItsPanelBindsAndTheStatistics) {
  using K = Kind;
  zvdx::ZorvFurEx* object = fur();
  const std::vector<Binding> bindings = {
      {"enabled", K::Flag},
      {"length_base", K::Number},
      {"thickness_base", K::Number},
      {"gravity_base", K::Number},
      {"bend", K::Number},
      {"taper", K::Number},
      {"scale", K::Number},
      {"hair_knots", K::Number},
      {"dir_var", K::Number},
      {"length_var", K::Number},
      {"thickness_var", K::Number},
      {"gravity_var", K::Number},
      {"curl_radius_var", K::Number},
      {"distribution", K::Choice},
      {"perFace", K::Number},
      {"perArea", K::Number},
      {"segmentLimit", K::Number},
      {"generate_w_coord", K::Flag},
      {"curl_enabled", K::Flag},
      {"curl_radius", K::Number},
      {"curl_angle", K::Number},
      {"stat_gen_time_sec", K::Reading},
      {"stat_num_gen_strands", K::Reading},
      {"stat_num_gen_segments", K::Reading},
      {"stat_num_blases", K::Reading},
  };
  checkClass(*object, &object->block, bindings);
  const zvdx::PropertyDesc& distribution = *object->block.distribution->desc;
  ASSERT_EQ(distribution.enumItems.count, 2);
  EXPECT_STREQ(distribution.enumItems[0].label.ptr(), "Per face");
  EXPECT_STREQ(distribution.enumItems[1].label.ptr(), "Per area");
  EXPECT_STREQ(object->block.segmentLimit->desc->label.ptr(), "Segment limit (millions)");
  // The vector is in no row of the table, since none of the kinds accepts its type; it is checked
  // by hand instead.
  ASSERT_NE(object->block.gravity_vector, nullptr);
  EXPECT_EQ(object->block.gravity_vector->desc->type, zvdx::Variant::Vector);
  EXPECT_NE(object->block.debug_isolate_shard_idx, nullptr);
  // Every field of the block is filled: none names a property the class lacks.
  const auto* fields = reinterpret_cast<zvdx::Property* const*>(&object->block.enabled);
  // Treats the block from its enabled field to its end as an array of property pointers. This
  // holds only while nothing else is declared after enabled; a number or a flag added there would
  // be read as a pointer. New property fields are covered without a change here.
  const auto* end = reinterpret_cast<zvdx::Property* const*>(&object->block + 1);
  for (const auto* f = fields; f != end; ++f) EXPECT_NE(*f, nullptr) << "field " << (f - fields);
}

TEST_F(Descriptions, TheMultiMatteClassHoldsWhatItsPanelBindsWithTextsAndTips) {
  using K = Kind;
  zvdx::MultiMatteEx* object = matte();
  std::vector<Binding> bindings = {{"enabled", K::Flag}, {"use_mtl_id", K::Flag}};
  const char* const channels[] = {"red", "green", "blue", "alpha"};
  // Owns the texts that the bindings point into, so it must live until checkClass is done.
  std::vector<std::string> names;
  for (const char* ch : channels) {
    names.push_back(std::string(ch) + "_id");
    names.push_back("exclude_list_" + std::string(ch) + "_as_inclusive_set");
    names.push_back(std::string(ch) + "_with_children");
  }
  // Taking the pointers waits until all names are in, because a growing vector moves its strings
  // and short ones keep their characters inside themselves. Each channel adds three names with the
  // ID first, so the indices 0, 3, 6 and 9 are numbers and the rest flags: 3 is "green_id", 4 is
  // "exclude_list_green_as_inclusive_set".
  for (size_t i = 0; i < names.size(); ++i)
    bindings.push_back({names[i].c_str(), i % 3 == 0 ? K::Number : K::Flag});
  checkClass(*object, &object->block, bindings);

  // Samples of the texts rather than all of them: the channels share their wording, so each sort
  // of row is tried on one or two channels.
  struct Text {
    const char* name;
    const char* label;
    const char* tip;  // null: none
  };
  const char* const idTip =
      "Setting this ID to 0 disables the ID check and leaves only the include/exclude list check.";
  const Text texts[] = {
      {"red_id", "ID", idTip},
      {"alpha_id", "ID", idTip},
      {"exclude_list_green_as_inclusive_set", "Include mode", nullptr},
      {"blue_with_children", "With children", nullptr},
      {"use_mtl_id", "Use material IDs",
       "If checked, the Red/Green/Blue/Alpha IDs are material IDs instead of object IDs."},
  };
  for (const Text& t : texts) {
    SCOPED_TRACE(t.name);
    const zvdx::PropertyDesc& d = *object->properties.find(t.name)->desc;
    EXPECT_STREQ(d.label.ptr(), t.label);
    // A row with a null tip has only its label compared.
    if (t.tip) EXPECT_STREQ(d.tooltip.ptr(), t.tip);
  }
  const auto* fields = reinterpret_cast<zvdx::Property* const*>(&object->block.enabled);
  const auto* end = reinterpret_cast<zvdx::Property* const*>(&object->block + 1);
  // The message gives the position counted from enabled, which is 0, so a failure can be traced to
  // the declaration in the block.
  for (const auto* f = fields; f != end; ++f) EXPECT_NE(*f, nullptr) << "field " << (f - fields);
}

}  // namespace
}  // namespace paneltest
