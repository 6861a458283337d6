// Fur and multimatte objects read from the renderer's "GeomHair" and
// "RenderChannelMultiMatte" plug-ins of scene files, the material words the
// fur gives its hair instances, and what a clone and a destruction keep and
// give back.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/managed_scene_fixture.h"
#include "zvdx/core/parsed_scene_plugins.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/multimatte_data.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/zorv_fur_ex.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_node_instance.h"
#include "zvdx/translation/param_copy_context.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx::testing {
namespace {

// A unit square of two triangles. Tests use it as the mesh the hair grows on, as geometry to load,
// and as a plug-in with no hair parameters.
const char* const kQuad =
    "GeomStaticMesh \"quad\" {\n  vertices = vectors [0 0 0 1 0 0 1 1 0 0 1 0];\n  faces = ints [0 1 2 0 2 "
    "3];\n}\n";

std::vector<int> listOf(const ZUtils::PtrArray<int>& a) {
  std::vector<int> out;
  for (int k = 0; k < a.count(); ++k) out.push_back(a[k]);
  return out;
}

// Fixture for two ways of reading: parse() makes a plug-in from scene text and read() hands it to
// an object created by hand, while loadText() runs the whole scene loading. The parsed plug-ins
// are held by the fixture so they stay valid for the rest of the test.
class ExtensionObjectRead : public ManagedSceneCoreTest {
 protected:
  const char* folderPrefix() const override { return "solvane-extension-read-"; }

  void TearDown() override {
    // The objects go with the scene before the plug-ins they were read from.
    if (core) core->scene->clear(0);
    parsed.release();
    ManagedSceneCoreTest::TearDown();
  }

  // The plug-in named `name` of a scene file made of `text`.
  Plugin* parse(const std::string& text, const char* name) {
    return parsed.parse(scene(), dir, text, name, {"GeomHair", "RenderChannelMultiMatte", "GeomStaticMesh"});
  }
  // Writes the quad first, then the text in more, then the hair, so what params refers to is
  // defined ahead of it.
  Plugin* hair(const std::string& params, const std::string& more = "") {
    return parse(std::string(kQuad) + more + "GeomHair \"hair\" { mesh = ref \"quad\"; " + params + " }\n",
                 "hair");
  }
  // Warnings quote the plug-in's own name, mm, and not the name parameter Matte.
  Plugin* multimatte(const std::string& params) {
    return parse("RenderChannelMultiMatte \"mm\" { name = string \"Matte\"; " + params + " }\n", "mm");
  }

  // T is not checked against kind, so the two must match. A null from the scene stays null, and
  // callers assert on it.
  template <class T>
  T* create(int kind) {
    return static_cast<T*>(static_cast<MovableObject*>(scene().createExtensionObject(kind, "object", {})));
  }
  ZorvFurEx* fur() { return create<ZorvFurEx>(kObjectFur); }
  // The structure of the loaded node's instance.
  BLASWrapper* meshOf(const char* name) {
    // Walks the ids in order and takes the first live object of this name that has an instance. An
    // object of the same name without one is passed over and the search goes on.
    for (MovableUID id = 0; id < scene().objects.recordCount(); ++id) {
      const ZUtils::CharString n = scene().objects.getName(id);
      if (!scene().objects.isLiveObject(id) || !n.ptr() || std::string(n.ptr()) != name) continue;
      TLASWrapper::BLASRecord* record = nullptr;
      if (scene().tlas->getInstance(scene().objects.getInstanceId(id), &record) && record)
        return record->blas;
    }
    ADD_FAILURE() << "no instance of " << name;
    return nullptr;
  }
  MultiMatteEx* matte() { return create<MultiMatteEx>(kObjectMultiMatte); }
  // The fur needs the graph manager because its textures become a shading graph; the multimatte
  // overload below takes none. A fresh context for each read keeps one read from seeing another's
  // state.
  void read(ZorvFurEx& object, Plugin* plugin) {
    ParamCopyContext context;
    object.readFromPlugin(plugin, scene().shadingGraphManager, context);
  }
  void read(MultiMatteEx& object, Plugin* plugin) {
    ParamCopyContext context;
    object.readFromPlugin(plugin, context);
  }
  // Counts the warning lines so far that contain the text. The log grows during a test, so callers
  // take a count before and subtract it.
  int warningsWith(const std::string& text) const {
    int n = 0;
    for (const std::string& l : log->at(kLogWarning)) n += l.find(text) != std::string::npos;
    return n;
  }

  ParsedScenePlugins parsed;
};

// One plug-in carries the whole table, so the parameters are also checked for not disturbing each
// other. The property is looked up under the parameter's own name.
TEST_F(ExtensionObjectRead, EveryCopiedHairParameterTakesThePluginsValue) {
  struct Copied {
    const char* name;
    const char* text;  // as written in the plug-in
    Variant expected;
  };
  const Copied copied[] = {
      {"length_base", "float 2.5", Variant(2.5f)},
      {"thickness_base", "float 0.03", Variant(0.03f)},
      {"gravity_base", "float -7", Variant(-7.0f)},
      {"bend", "float 0.4", Variant(0.4f)},
      {"taper", "float 0.6", Variant(0.6f)},
      {"scale", "float 3", Variant(3.0f)},
      {"hair_knots", "int 12", Variant(int32_t(12))},
      {"dir_var", "float 1.5", Variant(1.5f)},
      {"length_var", "float 0.11", Variant(0.11f)},
      {"thickness_var", "float 0.12", Variant(0.12f)},
      {"gravity_var", "float 0.13", Variant(0.13f)},
      {"curl_radius_var", "float 0.14", Variant(0.14f)},
      {"distribution", "int 0", Variant(int32_t(0))},
      {"perFace", "int 33", Variant(int32_t(33))},
      {"perArea", "float 0.75", Variant(0.75f)},
      {"generate_w_coord", "bool 0", Variant(false)},
      {"curl_enabled", "bool 1", Variant(true)},
      {"curl_radius", "float 0.25", Variant(0.25f)},
      {"curl_angle", "float 4", Variant(4.0f)},
      {"gravity_vector", "vector(1 0 0)", Variant(ZUtils::Vector(1, 0, 0))},
  };
  std::string params;
  for (const Copied& c : copied) params += std::string(c.name) + " = " + c.text + "; ";
  // Parameters of the application's own properties: never taken.
  params +=
      "enabled = bool 0; segmentLimit = int 7; stat_num_blases = int 9; debug_isolate_shard_idx = int 4;";
  ZorvFurEx* object = fur();
  ASSERT_TRUE(object && object->block.enabled);
  read(*object, hair(params));
  for (const Copied& c : copied) {
    SCOPED_TRACE(c.name);
    const Property* p = object->properties.find(c.name);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->value == c.expected);
  }
  // The plug-in gave 0, 7, 9 and 4 for these; the fur keeps true, 50, 0 and -1.
  EXPECT_TRUE(object->block.enabled->value.boolValue());
  EXPECT_EQ(object->block.segmentLimit->value.intValue(), 50);
  EXPECT_EQ(object->block.stat_num_blases->value.intValue(), 0);
  EXPECT_EQ(object->block.debug_isolate_shard_idx->value.intValue(), -1);
}

TEST_F(ExtensionObjectRead, APluginWithoutTheParametersLeavesTheFurAsItWas) {
  ZorvFurEx* object = fur();
  ASSERT_TRUE(object && object->block.length_base);
  object->block.length_base->setValue(Variant(4.0f));
  object->block.hair_knots->setValue(Variant(int32_t(20)));
  object->block.gravity_vector->setValue(Variant(ZUtils::Vector(0, 1, 0)));
  // Unlike the properties, this plain member does not keep its value when the parameter is
  // missing. It starts at 3 so that the change to 0 shows.
  object->fixedAreas = 3;
  // A mesh plug-in has none of the hair parameters.
  read(*object, parse(kQuad, "quad"));
  EXPECT_FLOAT_EQ(object->block.length_base->value.floatValue(), 4.0f);
  EXPECT_EQ(object->block.hair_knots->value.intValue(), 20);
  EXPECT_TRUE(object->block.gravity_vector->value == Variant(ZUtils::Vector(0, 1, 0)));
  EXPECT_EQ(object->fixedAreas, 0);  // no such parameter: 0
  EXPECT_EQ(object->faceList.count(), 0);
}

// mtlIDList comes out sorted, 3 1 2 as 1 2 3, while faceList keeps the order 4 0 2 it was written
// in. A single int where a list is expected becomes a list of one.
TEST_F(ExtensionObjectRead, HairListsPlacementAndMaterialIds) {
  struct Case {
    const char* label;
    const char* params;
    std::vector<int> faces;
    std::vector<int> materialIds;
    int fixedAreas, placement, materialId, areas;
  };
  const Case cases[] = {
      {"lists",
       "faceList = ints [4 0 2]; mtlIDList = ints [3 1 2]; fixed_areas = int 1; areaList = floats [0.5 2];"
       " placement = int 2; mtlID = int 6;",
       {4, 0, 2},
       {1, 2, 3},
       1,
       2,
       6,
       2},
      {"single values", "faceList = int 5; mtlIDList = int 9; placement = int 1;", {5}, {9}, 0, 1, 0, 0},
      {"nothing given: the definition's defaults", "", {}, {}, 0, 0, 0, 0},
  };
  // One fur is read three times, so the last row also shows that lists and ids from earlier reads
  // are emptied when the plug-in gives none.
  ZorvFurEx* object = fur();
  ASSERT_TRUE(object);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    read(*object, hair(c.params));
    EXPECT_EQ(listOf(object->faceList), c.faces);
    EXPECT_EQ(listOf(object->materialIdList), c.materialIds);
    EXPECT_EQ(object->fixedAreas, c.fixedAreas);
    EXPECT_EQ(object->placement, c.placement);
    EXPECT_EQ(object->materialId, c.materialId);
    EXPECT_EQ(object->areaList.count(), c.areas);
  }
}

TEST_F(ExtensionObjectRead, HairTexturesMakeOneGraphOrNone) {
  ZorvFurEx* object = fur();
  ASSERT_TRUE(object);
  // length_tex is index 2 of the texture parameters, so that slot alone gets a node.
  read(*object, hair("length_tex = ref \"checker\";", "TexChecker \"checker\" { }\n"));
  ASSERT_NE(object->textureGraph, nullptr);
  EXPECT_STREQ(object->textureGraph->name.ptr(), "hair textures");
  for (int t = 0; t < ZorvFurEx::kTextureCount; ++t)
    EXPECT_EQ(object->textureNodes[t] != nullptr, t == 2) << ZorvFurEx::kTextureParams[t];
  // The graph's node flag reaches its nodes.
  EXPECT_TRUE(object->textureGraph->noMipMaps);
  ASSERT_NE(object->textureNodes[2], nullptr);
  EXPECT_TRUE(object->textureNodes[2]->noMipMaps);
  // Taken while the fur's graph exists; the later checks expect one fewer.
  const int32_t graphs = scene().shadingGraphManager->graphCount();

  // Reading again replaces the graph; a texture the graph cannot hold drops
  // it with every node.
  read(*object, hair("length_tex = ref \"checker\"; density_tex = ref \"mesh\";",
                     "TexChecker \"checker\" { }\nGeomStaticMesh \"mesh\" { }\n"));
  // density_tex names a mesh, which cannot be a texture node. The usable checker goes with it, and
  // the graph from the first read is gone too.
  EXPECT_EQ(object->textureGraph, nullptr);
  for (ShadingNodeInstance* node : object->textureNodes) EXPECT_EQ(node, nullptr);
  EXPECT_EQ(scene().shadingGraphManager->graphCount(), graphs - 1);

  // Without textures there is no graph either.
  read(*object, hair(""));
  EXPECT_EQ(object->textureGraph, nullptr);
  // Still one fewer, not two: there was no graph left to release.
  EXPECT_EQ(scene().shadingGraphManager->graphCount(), graphs - 1);
}

// The steps run in order on one fur and build on each other: the source must be connected before
// it can be removed.
TEST_F(ExtensionObjectRead, ReadingOrChangingAFurAsksForItsRegeneration) {
  ZorvFurEx* object = fur();
  ASSERT_TRUE(object && object->block.bend);
  struct Step {
    const char* label;
    std::function<void()> act;
  };
  const MovableUID source = scene().objects.addObject({}, {}, "src", "src", -1, false, -1, 1);
  const Step steps[] = {
      {"construction", [] {}},
      {"plug-in read", [&] { read(*object, hair("bend = float 0.5;")); }},
      {"property change", [&] { object->block.bend->setValue(Variant(0.3f)); }},
      {"source connected",
       [&] {
         scene().graph.connect({Graph::kObjectNode, source}, {Graph::kObjectNode, object->id, "src_objs"}, 0);
       }},
      {"source removed",
       [&] {
         scene().graph.disconnect({Graph::kObjectNode, source}, {Graph::kObjectNode, object->id, "src_objs"},
                                  0);
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    // Construction happened in fur() above, so its request must be kept for the first step. The
    // others start from an empty set, otherwise that first request would satisfy them.
    if (std::string(s.label) != "construction") scene().pendingProceduralObjects.clear();
    s.act();
    EXPECT_TRUE(scene().pendingProceduralObjects.contains(object->id));
  }
  // The multimatte never asks.
  MultiMatteEx* m = matte();
  ASSERT_TRUE(m && m->block.red_id);
  scene().pendingProceduralObjects.clear();
  m->block.red_id->setValue(Variant(int32_t(4)));
  read(*m, multimatte("red_id = int 2;"));
  EXPECT_FALSE(scene().pendingProceduralObjects.contains(m->id));
}

// Goes through the scene loader instead of a direct read: the node that uses the hair geometry
// makes the fur, and the plug-in's values must arrive that way too.
TEST_F(ExtensionObjectRead, TheFurLoadedFromASceneFileTakesItsPluginsValues) {
  loadText("fur.zvscene",
           std::string(kQuad) +
               "GeomHair \"hair\" { mesh = ref \"quad\"; length_base = float 3.5; faceList = int 1; }\n"
               "Node \"base\" { geometry = ref \"quad\"; }\nNode \"fur\" { geometry = ref \"hair\"; }\n");
  ZorvFurEx* object = nullptr;
  for (MovableUID id = 0; id < scene().objects.recordCount(); ++id)
    if (MovableObject* o = scene().objects.getMovableObject(id); o && o->kind == kObjectFur)
      object = static_cast<ZorvFurEx*>(o);
  ASSERT_TRUE(object && object->block.length_base);
  EXPECT_FLOAT_EQ(object->block.length_base->value.floatValue(), 3.5f);
  EXPECT_EQ(listOf(object->faceList), std::vector<int>{1});
}

// setMaterial rewrites the words of the hair instances listed in generatedGeometry. The test
// builds that list by hand, without generating hair.
TEST_F(ExtensionObjectRead, MaterialWordsReachTheHairInstances) {
  loadText("words.zvscene", std::string(kQuad) + "Node \"base\" { geometry = ref \"quad\"; }\n");
  ZorvFurEx* object = fur();
  ASSERT_TRUE(object);
  TLASWrapper& tlas = *scene().tlas;
  BLASWrapper* blas = meshOf("base");
  ASSERT_TRUE(blas);
  // Two hair instances created with words of their own, one light copy.
  const ZUtils::Transform identity;
  std::vector<int32_t> instances;
  // The three start with the same word, different from the creation words below, so a restored
  // word can be told from an untouched one.
  for (int k = 0; k < 3; ++k) instances.push_back(tlas.addInstance(blas, &identity, 0x4000009u, nullptr, -1));
  const int32_t createdWith[2] = {0x4000011, 0x2000003};
  // Records are pushed at the head, so counting down leaves the list in slot order 0, 1, 2.
  for (int k = 2; k >= 0; --k) {
    // The third record gets 0 where the hair ones get -1, which marks it as the light copy that
    // setMaterial passes over.
    GeneratedGeometryRecord* r = scene().newRemovalRequest(instances[size_t(k)], k == 2 ? 0 : -1, object->id);
    r->materialSlot = k;
    r->next = object->generatedGeometry;
    object->generatedGeometry = r;
    if (k < 2) object->instanceWordAt(k) = createdWith[k];
  }
  const auto wordOf = [&](int k) { return tlas.getInstance(instances[size_t(k)])->materialWord; };
  struct Case {
    int32_t material;
    uint32_t first, second;  // the words of the two hair instances
  };
  // A material of 0 or more is combined with 0x24000000: 5 gives 0x24000005. A negative one is
  // inverted and combined with 0x22000000: ~7 gives 0x22000007. 0x7FFFFFFF is treated apart from
  // these and brings back the creation words.
  const Case cases[] = {
      {5, 0x24000005u, 0x24000005u},
      {0xFFFFFF, 0x24FFFFFFu, 0x24FFFFFFu},
      {0x1000000, 0x25000000u, 0x25000000u},
      {~7, 0x22000007u, 0x22000007u},
      {~0x1000000, 0x23000000u, 0x23000000u},
      {0x7FFFFFFF, 0x4000011u, 0x2000003u},  // the words they were created with
  };
  // The last row runs on words changed five times, so the creation words can only come from the
  // fur's own table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.material);
    object->setMaterial(c.material);
    EXPECT_EQ(object->material, c.material);
    EXPECT_EQ(wordOf(0), c.first);
    EXPECT_EQ(wordOf(1), c.second);
    EXPECT_EQ(wordOf(2), 0x4000009u) << "the light copy keeps its word";
  }
  // A slot the table never held reads as unset.
  EXPECT_EQ(object->instanceWordAt(5), ZorvFurEx::kUnsetInstanceWord);

  // Without a record the fur only stores the material.
  ZorvFurEx loose(&scene(), kInvalidMovableUID);
  // Borrows the other fur's list, so a write to the instances would be seen. They must stay at the
  // words restored above.
  loose.generatedGeometry = object->generatedGeometry;
  loose.setMaterial(12);
  EXPECT_EQ(loose.material, 12);
  EXPECT_EQ(wordOf(0), 0x4000011u);
  // Let go before loose is destroyed, since the records still belong to object.
  loose.generatedGeometry = nullptr;
}

TEST_F(ExtensionObjectRead, ACloneKeepsTheLookAndTheListsButNotTheRest) {
  ZorvFurEx* object = fur();
  ASSERT_TRUE(object && object->block.taper);
  // Gives a value to what is compared after the cloning, so a part left out shows as 0 or empty
  // next to a filled original.
  read(*object,
       hair("taper = float 0.7; faceList = ints [1 2]; areaList = floats [0.5]; fixed_areas = int 1;"
            " mtlIDList = ints [4 5]; mtlID = int 3; placement = int 1; length_tex = ref \"checker\";",
            "TexChecker \"checker\" { }\n"));
  object->setMaterial(6);
  ASSERT_NE(object->textureGraph, nullptr);
  const MovableUID cloneId = scene().objects.addObject({}, {}, "clone", "clone", -1, false, -1, 1);
  auto* copy = static_cast<ZorvFurEx*>(object->clone(cloneId, -1, 1));
  ASSERT_TRUE(copy && copy->block.taper);
  EXPECT_FLOAT_EQ(copy->block.taper->value.floatValue(), 0.7f);
  EXPECT_EQ(copy->material, 6);
  EXPECT_EQ(copy->placement, 1);
  // Equal addresses of the first element mean that an element changed in place through one fur
  // would change in the other as well.
  EXPECT_EQ(&copy->faceList[0], &object->faceList[0]) << "shared storage";
  EXPECT_EQ(&copy->areaList[0], &object->areaList[0]);
  // From here on come the parts a clone starts without: material ids, fixed areas, the texture
  // graph and the source structure.
  EXPECT_EQ(copy->materialIdList.count(), 0);
  EXPECT_EQ(copy->fixedAreas, 0);
  EXPECT_EQ(copy->materialId, 0);
  EXPECT_EQ(copy->textureGraph, nullptr);
  EXPECT_EQ(copy->sourceBLAS, nullptr);
  EXPECT_TRUE(scene().pendingProceduralObjects.contains(cloneId));
  // The test owns the clone. Its destruction must withdraw the request, or the scene would be left
  // with an id that has no object behind it.
  delete copy;
  EXPECT_FALSE(scene().pendingProceduralObjects.contains(cloneId));
}

TEST_F(ExtensionObjectRead, DestroyingAFurGivesBackWhatItHeld) {
  loadText("own.zvscene", std::string(kQuad) + "Node \"base\" { geometry = ref \"quad\"; }\n");
  BLASWrapper* mesh = meshOf("base");
  ASSERT_TRUE(mesh);
  // Counts taken before the fur exists, since the destructor is judged by returning to them.
  const int32_t usesBefore = scene().tlas->getBLASUseCount(mesh);
  const int32_t graphsBefore = scene().shadingGraphManager->graphCount();

  const int32_t observersBefore = scene().graph.observerCount();
  const MovableUID id = scene().objects.addObject({}, {}, "f", "f", -1, false, -1, 1);
  // Made with new, not through the scene, so the test decides when it is destroyed.
  auto* object = new ZorvFurEx(&scene(), id);
  EXPECT_EQ(scene().graph.observerCount(), observersBefore + 1);
  object->setOwnMesh(mesh);
  object->setOwnMesh(mesh);  // the same mesh again holds one use
  EXPECT_EQ(scene().tlas->getBLASUseCount(mesh), usesBefore + 1);
  read(*object, hair("length_tex = ref \"checker\";", "TexChecker \"checker\" { }\n"));
  EXPECT_EQ(scene().shadingGraphManager->graphCount(), graphsBefore + 1);
  delete object;
  EXPECT_EQ(scene().graph.observerCount(), observersBefore);
  EXPECT_EQ(scene().tlas->getBLASUseCount(mesh), usesBefore);
  EXPECT_EQ(scene().shadingGraphManager->graphCount(), graphsBefore);
  // Construction and the read both asked for regeneration; nothing may be left of that.
  EXPECT_FALSE(scene().pendingProceduralObjects.contains(id));
  // No observer is left: a change of the slot reaches nobody.
  const MovableUID source = scene().objects.addObject({}, {}, "s", "s", -1, false, -1, 1);
  scene().graph.connect({Graph::kObjectNode, source}, {Graph::kObjectNode, id, "src_objs"}, 0);
  EXPECT_FALSE(scene().pendingProceduralObjects.contains(id));
}

// The id arrays run red, green, blue, alpha. The first row turns -3 and -1 into 0 and keeps
// green's 4, with one warning for the two negatives. The second shows alpha_id and
// red_with_children ignored, while use_mtl_id and red's inclusive flag are taken.
TEST_F(ExtensionObjectRead, TheMultiMatteReadsRedGreenAndBlueAndClampsNegativeIds) {
  struct Case {
    const char* label;
    const char* params;
    int32_t ids[4];
    bool inclusive[4];
    bool materialIds;
    int warnings;
  };
  const Case cases[] = {
      {"negative ids",
       "red_id = int -3; blue_id = int -1; green_id = int 4;",
       {0, 4, 0, 0},
       {true, true, true, true},
       false,
       1},
      {"alpha and children are the application's",
       "alpha_id = int 8; exclude_list_red_as_inclusive_set = bool 0; use_mtl_id = bool 1; red_with_children "
       "= bool 1;",
       {0, 0, 0, 0},
       {false, true, true, true},
       true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MultiMatteEx* m = matte();
    ASSERT_TRUE(m && m->block.red_id);
    const int before = warningsWith("Negative material ID number in 'mm' ignored !");
    read(*m, multimatte(c.params));
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(m->channelId(ch), c.ids[ch]) << ch;
      EXPECT_EQ(m->inclusive(ch), c.inclusive[ch]) << ch;
      EXPECT_FALSE(m->withChildren(ch)) << ch;
    }
    EXPECT_EQ(m->usesMaterialIds(), c.materialIds);
    EXPECT_EQ(warningsWith("Negative material ID number in 'mm' ignored !") - before, c.warnings);
  }
}

TEST_F(ExtensionObjectRead, AMultiMatteCloneAndTheSceneDataFollowTheProperties) {
  MultiMatteEx* m = matte();
  ASSERT_TRUE(m && m->block.red_id);
  // Set as a property, a negative id is kept; the clamp to 0 belongs to reading a plug-in.
  m->block.red_id->setValue(Variant(int32_t(-12)));
  m->block.green_id->setValue(Variant(int32_t(7)));
  m->block.use_mtl_id->setValue(Variant(true));
  m->block.exclude_list_blue_as_inclusive_set->setValue(Variant(false));
  const MovableUID a = scene().objects.addObject({}, {}, "a", "a", -1, false, -1, 1);
  scene().graph.connect({Graph::kObjectNode, a}, {Graph::kObjectNode, m->id, "redExcl"}, 0);

  const MovableUID cloneId = scene().objects.addObject({}, {}, "clone", "clone", -1, false, -1, 1);
  auto* copy = static_cast<MultiMatteEx*>(m->clone(cloneId, -1, 1));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->channelId(MultiMatteEx::kRed), -12);
  EXPECT_EQ(copy->channelId(MultiMatteEx::kGreen), 7);
  EXPECT_TRUE(copy->usesMaterialIds());
  EXPECT_FALSE(copy->inclusive(MultiMatteEx::kBlue));
  for (const IncludeExcludeHelper& set : copy->channelSets) EXPECT_EQ(set.instances.count(), 0u);
  EXPECT_FALSE(scene().graph.isConnected({Graph::kObjectNode, a}, {Graph::kObjectNode, cloneId, "redExcl"}));
  EXPECT_FALSE(scene().pendingProceduralObjects.contains(cloneId));
  // Removed before the scene data is built, so the four records below come from the original, one
  // for each channel.
  delete copy;

  ZUtils::Table<ZUtils::CharString, 100> names;
  scene().updateMultiMattes(true, names);
  ASSERT_EQ(scene().multimatteRecords().size(), 4u);
  // -12 becomes 12, or 0xC, and use_mtl_id adds the top bit 0x80000000. With it switched off, the
  // last check finds the plain 12.
  EXPECT_EQ(scene().multimatteRecords()[0].idWord, 0x8000000Cu);  // |id| with the material bit
  EXPECT_EQ(scene().multimatteRecords()[1].idWord, 0x80000007u);
  m->block.use_mtl_id->setValue(Variant(false));
  m->block.enabled->setValue(Variant(false));
  scene().updateMultiMattes(true, names);
  EXPECT_EQ(names.count, 0) << "a multimatte switched off by its property";
  m->block.enabled->setValue(Variant(true));
  scene().updateMultiMattes(true, names);
  EXPECT_EQ(scene().multimatteRecords()[0].idWord, 12u);
}

}  // namespace
}  // namespace zvdx::testing
