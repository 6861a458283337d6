// Scatter objects read from the renderer's "GeomScatter" plug-ins of scene
// files (the "instances_generator" of a GeomInstancer): every row of the
// plug-in parameter table landing in its property, the list rule, the
// per-connection tables of targets, models and area modifiers, look-at
// targets outside the scene's objects, the texture maps made again on a
// second read, and plug-ins of another parameter description.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_runtime_host.h"
#include "platform/zorv/runtime/zorv_runtime_parameter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "platform/zorv/zorv_type_table.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/core/parsed_scene_plugins.h"
#include "zvdx/core/scatter_scene_fixture.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/scene/graph.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/scatter_plugin_param_table.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/param_copy_context.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx::testing {
namespace {

// Objects to connect: "t1" and "t2" quads, models "A", "B", "C", an area
// object, a rectangle light and a camera.
const char* const kSprSources =
    "GeomStaticMesh \"quad\" {\n  vertices = vectors [0 0 0 1 0 0 1 1 0 0 1 0];\n  faces = ints [0 1 2 0 2 "
    "3];\n}\n"
    "Node \"t1\" { geometry = ref \"quad\"; }\nNode \"t2\" { geometry = ref \"quad\"; }\n"
    "Node \"A\" { geometry = ref \"quad\"; }\nNode \"B\" { geometry = ref \"quad\"; }\n"
    "Node \"C\" { geometry = ref \"quad\"; }\nNode \"area\" { geometry = ref \"quad\"; }\n"
    "MtlSingleBRDF \"mtl\" { }\n";

// A GeomInstancer node "scattered" whose generator is the GeomScatter "scatter" with `params`.
std::string sprScatter(const std::string& params) {
  // The parameters are pasted in as they are, so `params` must hold complete statements such as
  // "seed = int 11;". The node reaches the scatter through two references: "scattered" has the
  // geometry "gi", whose generator is "scatter".
  return "GeomScatter \"scatter\" { " + params +
         " }\n"
         "GeomInstancer \"gi\" { instances_generator = ref \"scatter\"; }\n"
         "Node \"scattered\" { geometry = ref \"gi\"; }\n";
}

// Copies the shared array out for comparison. A null array comes back as an empty vector, so a
// test using this cannot tell a list that was not allocated from one with no elements.
template <class T>
std::vector<T> sprValues(const MorvaScatterEx::SharedArray<T>& a) {
  return a ? *a : std::vector<T>();
}

// Tests reach a scatter object in two ways. load() sends a whole scene through the core, and
// scatter() finds the object under the node "scattered". parse() and created() give a bare plug-in
// and a new object, for tests that call readFromPlugin themselves and choose the shading graph
// manager.
class ScatterPluginRead : public ScatterSceneTest {
 protected:
  const char* folderPrefix() const override { return "solvane-scatter-read-"; }

  // The shared sources go in front of the text, so its references to "t1", "A" or "area" resolve.
  // A failed assertion here ends this helper alone, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void load(const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(loadText("scatter.zvscene", std::string(kSprSources) + text));
  }
  MorvaScatterEx* scatter() { return scatterOf("scattered"); }
  std::vector<int32_t> linked(const char* slot) { return linkedInto("scattered", slot); }
  // The scene is cleared before the parsed plug-ins are released, so the scatter objects read from
  // them go first. The base class then clears the scene again and shuts the scatter library down.
  // The test on `core` covers a SetUp that stopped early.
  void TearDown() override {
    if (core) core->scene->clear(0);
    parsed.release();
    ScatterSceneTest::TearDown();
  }
  // The GeomScatter plug-in named `name` of a scene file made of `text`.
  Plugin* parse(const std::string& text, const char* name) {
    return parsed.parse(scene(), dir, text, name, {"GeomScatter"});
  }
  // The casts check nothing at run time; they rely on kObjectScatter yielding a MorvaScatterEx. A
  // null result stays null through them, so callers assert on it.
  MorvaScatterEx* created() {
    return static_cast<MorvaScatterEx*>(
        static_cast<MovableObject*>(scene().createExtensionObject(kObjectScatter, "made", {})));
  }
  // A missing object or property is recorded as a non-fatal failure, and a shared empty Property
  // is returned so that the caller's comparison does not dereference null. The scatter is looked
  // up on each call, so this also works after the scene was cleared and loaded again.
  Property& prop(const char* name) {
    static Property none(nullptr, nullptr);
    MorvaScatterEx* s = scatter();
    Property* p = s ? s->properties.find(name) : nullptr;
    EXPECT_TRUE(p) << name;
    return p ? *p : none;
  }

  // Tests hold the plug-ins of parse() by plain pointer, so this stays filled until TearDown.
  ParsedScenePlugins parsed;
};

// ---- the table's rows ----

TEST_F(ScatterPluginRead, EveryRowOfTheTableLandsInItsProperty) {
  // A value per row that no other row carries and that differs from the
  // property's default; flags are flipped, converted enumerations take a
  // value that their converter maps away from the default.
  struct Expected {
    std::string key;
    Variant value;
  };
  // Filled while the scene text is written and compared after the load, so one pass over the table
  // yields both the input and the expected result.
  std::vector<Expected> expected;
  std::ostringstream params;
  const ScatterPluginParamTable& table = scatterPluginParamTable();
  // The exact count makes a row added or removed show up here. The number ranges below also rely
  // on it: with fewer than 1000 rows, 1000 + i, 2000 + i and 3000 + i cannot meet.
  ASSERT_EQ(table.count, 86) << "the class is built before a plug-in is read";
  PropertyDescriptionsManager& descriptions = *hub.propertyDescriptions;
  const auto descOf = [&](const char* key) {
    return descriptions.findPropertyDesc(descriptions.getClass("Scatter"), key);
  };
  // Carries the base from a vector's component 0 to its components 1 and 2, so the three rows must
  // follow one another in the table with component 0 first.
  int32_t vectorBase = 0;
  for (int32_t i = 0; i < table.count; ++i) {
    const ScatterPluginParamRow& row = table[i];
    const PropertyDesc* d = descOf(row.keyPath.ptr());
    ASSERT_TRUE(d) << row.keyPath.ptr();
    const std::string key = row.keyPath.ptr();
    // With component 0 at row 10 the base is 1010 and the text gets vector(1010.5 1011.5 1012.5).
    // Rows 10, 11 and 12 then expect 1010.5, 1011.5 and 1012.5. The parameter is written once, at
    // component 0, and the next vector starts at least three rows later, so its numbers do not
    // overlap.
    if (row.component >= 0) {
      // One vector feeds three rows, component by component.
      if (row.component == 0) {
        vectorBase = 1000 + i;
        params << row.pluginParameter << " = vector(" << vectorBase << ".5 " << vectorBase + 1 << ".5 "
               << vectorBase + 2 << ".5); ";
      }
      expected.push_back({key, Variant(float(vectorBase + row.component) + 0.5f)});
      continue;
    }
    // The three converted keys are matched before the type is looked at. The general integer
    // branch would write 2000 + i and expect it back unchanged, which does not hold for a value
    // that goes through a converter.
    if (key == "common.scatteringSelection") {
      params << row.pluginParameter << " = int 2; ";
      expected.push_back({key, Variant(int32_t(67))});
    } else if (key == "surfaceScattering.mode") {
      params << row.pluginParameter << " = int 1; ";
      expected.push_back({key, Variant(int32_t(27))});
    } else if (key == "surfaceScattering.uvScattering.pattern") {
      params << row.pluginParameter << " = int 2; ";
      expected.push_back({key, Variant(int32_t(7))});
    } else if (d->type == Variant::Bool) {
      // Flags have just two values, so they cannot be unique per row. Flipping the default at
      // least shows that the row was read.
      const bool flipped = !d->defaultValue.boolValue();
      params << row.pluginParameter << " = bool " << (flipped ? 1 : 0) << "; ";
      expected.push_back({key, Variant(flipped)});
    } else if (d->type == Variant::Int) {
      params << row.pluginParameter << " = int " << 2000 + i << "; ";
      expected.push_back({key, Variant(int32_t(2000 + i))});
    } else {
      // A row of a type the branches above do not handle stops the test here, so a new kind of row
      // cannot pass without a value of its own. The .25 is exact in a float at this size.
      ASSERT_EQ(d->type, Variant::Float) << key;
      params << row.pluginParameter << " = float " << 3000 + i << ".25; ";
      expected.push_back({key, Variant(float(3000 + i) + 0.25f)});
    }
  }
  ASSERT_NO_FATAL_FAILURE(load(sprScatter(params.str())));
  ASSERT_TRUE(scatter());
  for (const Expected& e : expected) {
    const Property& p = prop(e.key.c_str());
    // The accessor follows the type of the expected value, which was chosen from the property's
    // description or from a converter.
    if (e.value.type == Variant::Float)
      EXPECT_FLOAT_EQ(p.value.floatValue(), e.value.floatValue()) << e.key;
    else if (e.value.type == Variant::Bool)
      EXPECT_EQ(p.value.boolValue(), e.value.boolValue()) << e.key;
    else
      EXPECT_EQ(p.value.intValue(), e.value.intValue()) << e.key;
  }
  EXPECT_TRUE(prop("include_children_of_models").value.boolValue());
}

TEST_F(ScatterPluginRead, TheConvertedEnumerationsTakeTheConfigurationsNumbers) {
  struct Case {
    const char* parameter;
    const char* key;
    int value, expected;
  };
  // Numbers outside an enumeration are covered too: scatter_type 5 gives 66, the same as 1, and
  // surface_map_pattern 3 gives 5, the same as 0.
  const Case cases[] = {
      {"scatter_type", "common.scatteringSelection", 0, 68},
      {"scatter_type", "common.scatteringSelection", 1, 66},
      {"scatter_type", "common.scatteringSelection", 2, 67},
      {"scatter_type", "common.scatteringSelection", 5, 66},
      {"surface_scatter_mode", "surfaceScattering.mode", 0, 26},
      {"surface_scatter_mode", "surfaceScattering.mode", 1, 27},
      {"surface_map_pattern", "surfaceScattering.uvScattering.pattern", 0, 5},
      {"surface_map_pattern", "surfaceScattering.uvScattering.pattern", 1, 6},
      {"surface_map_pattern", "surfaceScattering.uvScattering.pattern", 2, 7},
      {"surface_map_pattern", "surfaceScattering.uvScattering.pattern", 3, 5},
  };
  for (const Case& c : cases) {
    // Objects are found by name and the first live match wins, so a "scattered" left from the
    // previous case could be read in place of the new one.
    scene().clear(0);
    ASSERT_NO_FATAL_FAILURE(
        load(sprScatter(std::string(c.parameter) + " = int " + std::to_string(c.value) + ";")));
    EXPECT_EQ(prop(c.key).value.intValue(), c.expected) << c.parameter << " " << c.value;
  }
}

// ---- lists ----

TEST_F(ScatterPluginRead, ASingleValueIsAListOfOneAndAMissingListIsEmpty) {
  // The count 4 is written as a plain int, not as a list. Six numbers make two vectors, and twelve
  // make one transform: nine for the matrix, then the offset 7 8 9.
  ASSERT_NO_FATAL_FAILURE(
      load(sprScatter("spline_vertex_counts = int 4; spline_vertices = vectors [1 2 3 4 5 6]; "
                      "spline_transforms = transforms [1 0 0 0 1 0 0 0 1 7 8 9]; "
                      "surface_altitude_limit_falloff_curve_interp = int 3; "
                      "flip_axis = int 3;")));
  MorvaScatterEx* s = scatter();
  ASSERT_TRUE(s);
  EXPECT_EQ(sprValues(s->splineVertexCounts), std::vector<int32_t>{4});
  EXPECT_EQ(sprValues(s->splineVertices), (std::vector<ZUtils::Vector>{{1, 2, 3}, {4, 5, 6}}));
  ASSERT_EQ(sprValues(s->splineTransforms).size(), 1u);
  // The last of the twelve numbers is the z offset, and the middle of the matrix part is the 1 of
  // the identity. Together they show that matrix and offset were not mixed up.
  EXPECT_EQ((*s->splineTransforms)[0].translation[2], 9.0);
  EXPECT_EQ((*s->splineTransforms)[0].columns[1][1], 1.0f);
  // None of these lists is in the scene text. The helper accepts both a null and an empty array
  // for them.
  EXPECT_TRUE(sprValues(s->overrideIds).empty());
  EXPECT_TRUE(sprValues(s->overrideTransforms).empty());
  EXPECT_TRUE(sprValues(s->lookAtFalloffCurve).empty());
  EXPECT_TRUE(sprValues(s->areaSplineVertexCountsA).empty());
  EXPECT_EQ(s->altitudeFalloffInterpolation, 3);
  EXPECT_EQ(s->flipAxis, 3);
}

// ---- connections and their tables ----

TEST_F(ScatterPluginRead, ModelParentsFollowTheModelsThatWereConnected) {
  struct Case {
    const char* models;
    std::vector<const char*> connected;
    // Indexes into the connected models, whereas model_parents in the scene counts positions in
    // the plug-in's own list; -1 means no parent.
    std::vector<int32_t> parents;
    std::vector<float> frequencies;
  };
  // In the second case "mtl" is a material without an object, so C moves from position 2 to 1. Its
  // parent index 1 meant the dropped entry and must become -1; left as it was, it would name C
  // itself. The frequency 2 goes with the dropped entry, leaving 1 and 3.
  const Case cases[] = {
      {"\"A\" \"B\" \"C\"", {"A", "B", "C"}, {-1, 0, 1}, {1, 2, 3}},
      // B has no object: A and C are connected, C's parent B is not.
      {"\"A\" \"mtl\" \"C\"", {"A", "C"}, {-1, -1}, {1, 3}},
  };
  for (const Case& c : cases) {
    scene().clear(0);
    ASSERT_NO_FATAL_FAILURE(load(sprScatter(std::string("models = refs [") + c.models +
                                            "]; model_parents = ints [-1 0 1]; "
                                            "model_frequencies = floats [1 2 3];")));
    ASSERT_TRUE(scatter());
    std::vector<int32_t> ids;
    // Ids are looked up after the load, since every case builds its objects anew.
    for (const char* n : c.connected) ids.push_back(named(n));
    EXPECT_EQ(linked("models"), ids) << c.models;
    EXPECT_EQ(sprValues(scatter()->modelParents), c.parents) << c.models;
    EXPECT_EQ(sprValues(scatter()->modelFrequencies), c.frequencies) << c.models;
  }
}

TEST_F(ScatterPluginRead, TargetFactorsAreKeptForTheConnectedTargetsThatHaveOne) {
  ASSERT_NO_FATAL_FAILURE(
      load(sprScatter("targets = refs [\"t1\" \"mtl\" \"t2\"]; target_factors = floats [0.5 2.0];")));
  ASSERT_TRUE(scatter());
  EXPECT_EQ(linked("targets"), (std::vector<int32_t>{named("t1"), named("t2")}));
  // Factors go by position in the plug-in's list. "t1" at 0 gets 0.5, the 2.0 at 1 belongs to
  // "mtl" and is dropped with it, and "t2" at 2 is past the end. Counting connected targets
  // instead would wrongly give "t2" the 2.0. The result may thus be shorter than the list of
  // targets.
  EXPECT_EQ(sprValues(scatter()->targetFactors), std::vector<float>{0.5f});
}

TEST_F(ScatterPluginRead, AreaModifiersAreScenePolygonsOrConnectedObjects) {
  // The value lists run over the polygons of area_modifiers_vertex_counts first and then over the
  // references: index 0 is the square, 1 "dot", 2 "tri" and 3 "area". The dropped "dot" still uses
  // up its index.
  ASSERT_NO_FATAL_FAILURE(load(
      "GeomScatterSpline \"dot\" { vertices = vectors [1 1 0]; triangulate = int 1; }\n"
      "GeomScatterSpline \"tri\" { vertices = vectors [0 0 0 1 0 0 0 1 0]; triangulate = int 1; }\n" +
      sprScatter(
          "area_modifiers_vertex_counts = ints [4]; area_modifiers_vertices = vectors [0 0 0 2 0 0 2 2 0 0 2 "
          "0]; "
          "area_modifiers = refs [\"dot\" \"tri\" \"area\"]; "
          "area_modifiers_operation = ints [0 0 1 3]; area_modifiers_falloff_near = floats [0 0.1 0.2 0.3]; "
          "area_modifiers_scale = floats [1 1 0.5];")));
  MorvaScatterEx* s = scatter();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->areaParams[MorvaScatterEx::kAreaSplinesA].size(), 1u);
  // A polygon given directly by its vertices has no "triangulate" of its own and gets mode 2, as
  // the connected object below does.
  EXPECT_EQ(s->areaParams[MorvaScatterEx::kAreaSplinesA][0].mode, 2);
  // The single-vertex spline contributes nothing; the triangle keeps its
  // values at index 1 + 1 and its "triangulate" as its mode.
  EXPECT_EQ(sprValues(s->areaSplineVertexCountsB), std::vector<int32_t>{3});
  EXPECT_EQ(sprValues(s->areaSplineVerticesB).size(), 3u);
  ASSERT_EQ(s->areaParams[MorvaScatterEx::kAreaSplinesB].size(), 1u);
  const MorvaScatterEx::AreaModifierParams& tri = s->areaParams[MorvaScatterEx::kAreaSplinesB][0];
  // Index 2 of the lists: operation 1, near falloff 0.2 and scale 0.5. Had "dot" not been counted,
  // the operation would be 0 and the near falloff 0.1.
  EXPECT_EQ(tri.operation, 1);
  EXPECT_FLOAT_EQ(tri.falloffNear, 0.2f);
  EXPECT_FLOAT_EQ(tri.scale, 0.5f);
  EXPECT_EQ(tri.mode, 1);
  // The object with operation 3 excludes, its values beyond the lists' ends default.
  EXPECT_TRUE(linked("area_inc").empty());
  EXPECT_EQ(linked("area_exc"), std::vector<int32_t>{named("area")});
  ASSERT_EQ(s->areaParams[MorvaScatterEx::kAreaExcludeObjects].size(), 1u);
  const MorvaScatterEx::AreaModifierParams& area = s->areaParams[MorvaScatterEx::kAreaExcludeObjects][0];
  // Index 3 is inside the lists of operations and near falloffs but past the three scales, so the
  // scale is the default 1. No density list is given at all, which also yields 1.
  EXPECT_EQ(area.operation, 3);
  EXPECT_FLOAT_EQ(area.falloffNear, 0.3f);
  EXPECT_FLOAT_EQ(area.scale, 1.0f);
  EXPECT_FLOAT_EQ(area.density, 1.0f);
  EXPECT_EQ(area.mode, 2);
  EXPECT_TRUE(s->areaParams[MorvaScatterEx::kAreaIncludeObjects].empty());
}

TEST_F(ScatterPluginRead, AreaModifiersWithoutAnAxisTakeTheScenesUpAxis) {
  struct Case {
    const char* up;
    int32_t axis;
  };
  // The axis list has one entry, and the polygon at index 0 takes it. The object "area" at index 1
  // is past its end and falls back to the up direction: 0 1 0 gives axis 1, and 0 0 1 gives axis
  // 2.
  for (const Case& c : {Case{"0 1 0", 1}, Case{"0 0 1", 2}}) {
    scene().clear(0);
    ASSERT_NO_FATAL_FAILURE(
        load(std::string("SettingsUnitsInfo { scene_upDir = vector(") + c.up + "); }\n" +
             sprScatter("area_modifiers = refs [\"area\"]; area_modifiers_vertex_counts = ints [3]; "
                        "area_modifiers_axis = ints [0];")));
    MorvaScatterEx* s = scatter();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->areaParams[MorvaScatterEx::kAreaSplinesA].size(), 1u);
    EXPECT_EQ(s->areaParams[MorvaScatterEx::kAreaSplinesA][0].axis, 0) << "given";
    // No operations are given either, and the object lands among the included ones.
    ASSERT_EQ(s->areaParams[MorvaScatterEx::kAreaIncludeObjects].size(), 1u);
    EXPECT_EQ(s->areaParams[MorvaScatterEx::kAreaIncludeObjects][0].axis, c.axis) << c.up;
  }
}

TEST_F(ScatterPluginRead, ALookAtTargetOutsideTheObjectsGivesFixedPoints) {
  struct Case {
    const char* target;  // the plug-in "look" of the scene
    // The number of fixed points in use: 0 for none, 1 for the target's position, 2 for a position
    // and a second point.
    int32_t external;
    float p1z, p2z;  // the z offsets of the two external points
    bool connected;
  };
  // The four targets cover the combinations: an object alone, one fixed point alone, two fixed
  // points with an object, and neither. The distinct z offsets 5, 6, 7 and -7 show which transform
  // a point came from.
  const Case cases[] = {
      {"LightRectangle \"look\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 5); }\n", 0, 0, 0, true},
      {"RenderView \"look\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 6); }\n", 1, 6, 0, false},
      {"SunLight \"look\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 7); "
       "target_transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 -7); }\n",
       2, 7, -7, true},  // a light of the scene as well: its fixed points go first
      {"TexChecker \"look\" { }\n", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    scene().clear(0);
    ASSERT_NO_FATAL_FAILURE(load(std::string(c.target) + sprScatter("look_at_target = ref \"look\";")));
    ASSERT_TRUE(scatter()) << c.target;
    EXPECT_EQ(prop("look_at_use_external").value.intValue(), c.external) << c.target;
    const ZUtils::Transform* p1 = prop("look_at_external_p1").value.transformValue();
    const ZUtils::Transform* p2 = prop("look_at_external_p2").value.transformValue();
    // Both pointers are checked before use, as the points are read even in the cases that expect
    // no fixed point and an offset of 0.
    ASSERT_TRUE(p1 && p2);
    EXPECT_EQ(p1->offset.z, c.p1z) << c.target;
    EXPECT_EQ(p2->offset.z, c.p2z) << c.target;
    EXPECT_EQ(linked("look_at").size(), c.connected ? 1u : 0u) << c.target;
  }
}

// ---- texture maps ----

TEST_F(ScatterPluginRead, ASecondReadMakesTheTextureMapsAgain) {
  Plugin* generator = parse(
      "TexChecker \"checker\" { }\n"
      "GeomScatter \"scatter\" { surface_random_density_map = ref \"checker\"; "
      "transforms_scale_map = ref \"checker\"; }\n",
      "scatter");
  ASSERT_TRUE(generator);
  MorvaScatterEx* s = created();
  ASSERT_TRUE(s);
  ParamCopyContext context;
  s->readFromPlugin(generator, scene().shadingGraphManager, context);
  // A reference to the element, not a copy, so the checks after the second read see the map's new
  // state.
  const MorvaScatterEx::TextureData& density = s->textureMaps[MorvaScatterEx::kDensityMap];
  ASSERT_TRUE(density.graph && density.texture);
  ASSERT_TRUE(s->textureMaps[MorvaScatterEx::kScaleMap].texture);
  EXPECT_FALSE(s->textureMaps[MorvaScatterEx::kTranslationMap].graph) << "nothing connected";
  EXPECT_FALSE(s->textureMaps[MorvaScatterEx::kRotationMap].texture);
  // The graph is named after the plug-in and the parameter that the texture was connected to.
  EXPECT_EQ(std::string(density.graph->name.ptr()), "scatter - surface_random_density_map");
  // As if baked: the next read drops the texels and the graphs it made.
  s->textureMaps[MorvaScatterEx::kDensityMap].texels.assign(16, 0.5f);
  // Any value other than 0 will do here: it makes the reset of the rectangle visible after the
  // next read.
  s->textureMaps[MorvaScatterEx::kDensityMap].minU = 0.25f;
  // Taken while the graphs of the density and scale maps exist. The second read must remove those
  // two and make two, so the count stays equal; graphs left behind would raise it.
  const int32_t graphs = scene().shadingGraphManager->graphCount();
  s->readFromPlugin(generator, scene().shadingGraphManager, context);
  EXPECT_EQ(scene().shadingGraphManager->graphCount(), graphs);
  EXPECT_TRUE(density.texels.empty());
  EXPECT_EQ(density.minU, 0.0f);
  EXPECT_TRUE(density.graph && density.texture);
  EXPECT_TRUE(s->textureMaps[MorvaScatterEx::kScaleMap].texture);
  // Read without a manager: the graphs go through the one that made them.
  s->readFromPlugin(generator, nullptr, context);
  // The two old graphs are removed although no manager is passed, and no new ones can be made,
  // hence two fewer than before.
  EXPECT_EQ(scene().shadingGraphManager->graphCount(), graphs - 2);
  for (const MorvaScatterEx::TextureData& m : s->textureMaps) EXPECT_FALSE(m.graph || m.texture);
}

// Plug-ins of another type description (a renderer of another version) find
// their own parameter indexes, read before and after the catalogue's.
TEST_F(ScatterPluginRead, PluginsOfTwoDescriptionsBothReadTheirOwnValues) {
  // The first of the two plug-ins has the catalogue's description; its values 11 and 0.75 differ
  // from those of the second, so a mix-up shows.
  Plugin* catalogued =
      parse("GeomScatter \"scatter\" { seed = int 11; spline_spacing = float 0.75; }\n", "scatter");
  ASSERT_TRUE(catalogued);
  // The same names in another order, behind a parameter the catalogue lacks.
  const zorv::TypeRow row = {
      "GeomScatter", {}, {{"renderer_only", 1, "0"}, {"spline_spacing", 1, "0.5"}, {"seed", 0, "1"}}};
  std::shared_ptr<const ZUtils::ZorvPluginTypeDesc> type = zorv::makeTypeDesc(row);
  // This plug-in is built by hand on the type above, where "spline_spacing" has index 1 and "seed"
  // index 2. Reading it with indexes found for another description would pick the wrong
  // parameters.
  ZUtils::ZorvPlugin other(nullptr, type);
  other.setName("other");
  // The index comes from this type's own parameter names, as the reader's must. A name that is not
  // found ends this call alone, with the failure recorded.
  const auto set = [&](const char* name, int code, zorv::Value value) {
    const int index = type->params.findParamDefIndex(name);
    ASSERT_GE(index, 0);
    other.setOwnedParameter(index,
                            new zorv::RuntimeParameter(type->params.getParamDef(index)->name, code, value));
  };
  // The kind must agree with the data put in and with the code passed to `set`: 0 goes with an
  // int32_t and 1 with a float.
  zorv::Value seed, spacing;
  seed.kind = 0;
  seed.data = int32_t(22);
  spacing.kind = 1;
  spacing.data = 0.25f;
  set("seed", 0, seed);
  set("spline_spacing", 1, spacing);

  struct Read {
    Plugin* plugin;
    int32_t seed;
    float spacing;
  };
  // The catalogued plug-in is read again after the other one, so indexes remembered from either
  // description and reused for the other would give a wrong value in the second or third read.
  for (const Read& r : {Read{catalogued, 11, 0.75f}, Read{static_cast<Plugin*>(&other), 22, 0.25f},
                        Read{catalogued, 11, 0.75f}}) {
    // A new object for each read, so a value left by an earlier read cannot pass for a fresh one.
    MorvaScatterEx* s = created();
    ASSERT_TRUE(s);
    ParamCopyContext context;
    // No texture is connected in either plug-in, so the read needs no shading graph manager.
    s->readFromPlugin(r.plugin, nullptr, context);
    EXPECT_EQ(s->properties.find("common.seed")->value.intValue(), r.seed);
    EXPECT_FLOAT_EQ(s->properties.find("splineScattering.spacing")->value.floatValue(), r.spacing);
  }
}

}  // namespace
}  // namespace zvdx::testing
