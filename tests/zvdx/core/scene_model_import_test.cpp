// Real model files of assimp-testmodels through the scene's load: node
// records, BLASes, direct materials, cameras, units and the failure road.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "utils/core/error_code.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// Ends in a slash because model names are appended directly. The joined string is also the key
// under which asset() looks up a loaded file.
const std::string kImportModels = "/usr/share/assimp/models/";
// Global because the progress callback is a plain function that cannot capture the fixture. SetUp
// empties it so that lines of one test do not reach the next.
std::vector<std::string> importProgressLines;

int importProgress(ToviraCore*, const char* text, int64_t, int64_t) {
  // A null text is stored as an empty string, since building a std::string from a null pointer is
  // undefined.
  importProgressLines.push_back(text ? text : "");
  return 1;
}

// Two triangles, one material whose "transparency" is 0 (opaque as the
// exporters of such files mean it, invisible as the format's default rule
// reads it) and one of 0.25.
constexpr const char* kTwoMaterialsDae = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><up_axis>Y_UP</up_axis></asset>
  <library_effects>
    <effect id="clear-fx"><profile_COMMON><technique sid="t"><phong>
      <diffuse><color>0.8 0.2 0.2 1</color></diffuse>
      <transparent><color>1 1 1 1</color></transparent><transparency><float>0</float></transparency>
    </phong></technique></profile_COMMON></effect>
    <effect id="quarter-fx"><profile_COMMON><technique sid="t"><phong>
      <diffuse><color>0.2 0.8 0.2 1</color></diffuse>
      <transparent><color>1 1 1 1</color></transparent><transparency><float>0.25</float></transparency>
    </phong></technique></profile_COMMON></effect>
  </library_effects>
  <library_materials>
    <material id="clear" name="clear"><instance_effect url="#clear-fx"/></material>
    <material id="quarter" name="quarter"><instance_effect url="#quarter-fx"/></material>
  </library_materials>
  <library_geometries>
    <geometry id="g"><mesh>
      <source id="p"><float_array id="pa" count="12">0 0 0 1 0 0 0 1 0 1 1 0</float_array>
        <technique_common><accessor source="#pa" count="4" stride="3"><param name="X" type="float"/>
          <param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
      <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
      <triangles material="m0" count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
      <triangles material="m1" count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>1 3 2</p></triangles>
    </mesh></geometry>
  </library_geometries>
  <library_visual_scenes>
    <visual_scene id="s"><node id="n" name="n"><instance_geometry url="#g"><bind_material><technique_common>
      <instance_material symbol="m0" target="#clear"/><instance_material symbol="m1" target="#quarter"/>
    </technique_common></bind_material></instance_geometry></node></visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";

// Runs model files through Scene::load with a material manager of the fixture's own, then reads
// the results from the asset's node records, the BRDF records, the cameras, the TLAS and the log.
// Most checks go by name, so the helpers below turn names into records.
class SceneModelImportTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The skip leaves SetUp at once, so the material manager is still null when TearDown runs,
    // which it does for skipped tests as well.
    if (!std::filesystem::exists(kImportModels + "OBJ/spider.obj"))
      GTEST_SKIP() << "assimp-testmodels is missing";
    materials = std::make_unique<MaterialManager>(hub.devices, nullptr, nullptr, nullptr);
    scene().materialManager = materials.get();
    importProgressLines.clear();
  }
  void TearDown() override {
    // The scene's raw pointer is cleared before the core is destroyed, and the manager itself is
    // freed last. The check on core covers a SetUp that ended before there was one.
    if (core) scene().materialManager = nullptr;
    core.reset();
    materials.reset();
    CoreTest::TearDown();
  }
  Scene& scene() { return *core->scene; }

  // Loads a model of the package; parts -1 opens it as a new scene.
  ZUtils::ErrorCode open(const std::string& model, int32_t parts = -1) {
    return openPath(kImportModels + model, parts);
  }
  ZUtils::ErrorCode openPath(const std::string& path, int32_t parts = -1) {
    ZUtils::ErrorCode error;
    Scene::LoadResult result;
    // Each call gets a fresh result and error, and passes importProgress so that the failure test
    // can read the reported lines. A true error value means the load failed.
    scene().load(error, path.c_str(), parts, importProgress, nullptr, {}, result);
    return error;
  }
  // The refraction weight of the imported material of that name, or -1.
  float refractionOf(const char* name) {
    for (int32_t p = 0; p < materials->brdfCount(); ++p) {
      // Imported materials have negative ids, the bitwise complement of their record index: record
      // 0 is id -1, record 1 is id -2. getMaterial() takes the id and brdfRecord() the plain
      // index.
      const MaterialManager::MaterialEx* m = materials->getMaterial(~p);
      if (m && m->kind == 1 && m->sceneName.ptr() && std::string(m->sceneName.ptr()) == name)
        return materials->brdfRecord(p)->blocks[13].value[0];
    }
    // A weight is never negative, so -1 for a missing material fails each comparison with an
    // expected weight and cannot pass for "opaque".
    return -1.0f;
  }
  const Scene::LoadedAsset& asset(const std::string& model) {
    // at() throws if the file is not registered, so a failed load shows up here. The reference is
    // into the scene's own asset and must not be used after that import has been deleted.
    return *scene().assetsByPath.at(kImportModels + model);
  }
  std::vector<std::string> recordNames(const std::string& model) {
    // Keeps the order of the records, so index 0 is the record named after the file and the
    // positions match the parent indices. A null name becomes an empty string to keep them
    // aligned.
    std::vector<std::string> names;
    for (const ImportNodeRecord& r : asset(model).importNodes)
      names.push_back(r.name.ptr() ? r.name.ptr() : "");
    return names;
  }
  // Whether a line begins with the text (lines may end in a line break).
  bool logged(const std::string& text) const {
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test that does not search the rest of the line.
    for (const LogLine& l : log->lines)
      if (l.text.rfind(text, 0) == 0) return true;
    return false;
  }
  const CameraParams* cameraNamed(const char* name) {
    for (const auto& c : scene().cameras)
      if (c->name.ptr() && std::string(c->name.ptr()) == name) return c.get();
    return nullptr;
  }

  std::unique_ptr<MaterialManager> materials;
};

TEST_F(SceneModelImportTest, Gltf_BinaryBoxWithEmbeddedTexture) {
  // The local texture manager is in the scene only for the load. The old pointer is put back
  // before the first assertion that could leave the test, so the scene does not keep a pointer to
  // a destroyed local.
  TextureManager* const saved = scene().textureManager;
  TextureManager textures(hub.devices, pool.get());
  // The imported materials hold handles of this manager, so they go before it does.
  struct ReleaseImportedMaterials {
    MaterialManager* manager;
    // Locals are destroyed in reverse order, so this runs before the destructor of textures, also
    // when an ASSERT returns early. It releases each record by its complemented id.
    ~ReleaseImportedMaterials() {
      for (int32_t p = 0; p < manager->brdfCount(); ++p) manager->releaseMaterialSlot(~p);
    }
  } releaseFirst{materials.get()};
  scene().textureManager = &textures;
  const ZUtils::ErrorCode error = open("glTF2/BoxTextured-glTF-Binary/BoxTextured.glb");
  scene().textureManager = saved;
  ASSERT_FALSE(error);
  EXPECT_TRUE(
      logged("Scene 'BoxTextured.glb' has 2 node(s), 1 mesh(es), 2 material(s), 1 embedded texture(s), "
             "0 camera(s) and 0 light(s)."));
  EXPECT_TRUE(logged("Scene 'BoxTextured.glb' has 1 mesh(es) after merge."));
  const auto& records = asset("glTF2/BoxTextured-glTF-Binary/BoxTextured.glb").importNodes;
  // Three records for two nodes: the import adds a root named after the file in front of them.
  // Parents are indices into this same list, so nodes[0] hangs under record 0 and nodes[1] under
  // record 1.
  ASSERT_EQ(records.count, 3);
  EXPECT_EQ(recordNames("glTF2/BoxTextured-glTF-Binary/BoxTextured.glb"),
            (std::vector<std::string>{"BoxTextured.glb", "nodes[0]", "nodes[1]"}));
  EXPECT_EQ(records[1].parent, 0);
  EXPECT_EQ(records[2].parent, 1);
  EXPECT_NE(records[2].blas, nullptr);
  // The embedded PNG is one in-memory request: one slot of the manager.
  EXPECT_EQ(textures.slotCount(), 1);

  // Starts as the invalid index so that a missing "Texture" material stops the test below, before
  // the id is used to fetch anything.
  int32_t texture = kInvalidMaterialIndex;
  for (int32_t p = 0; p < materials->brdfCount(); ++p) {
    const MaterialManager::MaterialEx* m = materials->getMaterial(~p);
    if (m && m->kind == 1 && m->sceneName.ptr() && std::string(m->sceneName.ptr()) == "Texture") texture = ~p;
  }
  ASSERT_NE(texture, kInvalidMaterialIndex);
  EXPECT_EQ(materials->getMaterial(texture)->staticTextures.count, 1);
  EXPECT_EQ(records[2].material, texture);
  // The complement undoes itself: an id of ~p gives back record index p.
  const HLSLBRDFData& brdf = *materials->brdfRecord(~texture);
  EXPECT_FLOAT_EQ(brdf.blocks[15].value[0], 1.0f);  // the physically based model
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(brdf.blocks[4].value[i], 1.0f);
  // The whole flag word is compared, so a change to any single bit the importer sets fails here.
  EXPECT_EQ(brdf.brdfFlags, 0x82F09u);
  EXPECT_EQ(brdf.brdfType, 4);
  EXPECT_EQ(brdf.blocks[0].flags & 3u, 2u);  // base colour in sRGB
  // The scene's instance of the box carries the direct material.
  EXPECT_EQ(scene().tlas->instanceCount(), 1);
}

TEST_F(SceneModelImportTest, Gltf_RootNamedFileAndCameras) {
  ASSERT_FALSE(open("glTF2/cameras/Cameras.gltf"));
  const auto names = recordNames("glTF2/cameras/Cameras.gltf");
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "Cameras.gltf");
  EXPECT_EQ(asset("glTF2/cameras/Cameras.gltf").importNodes[0].parent, -1);
  // Only the root may carry the file's name; the file's own nodes keep theirs or get counted ones.
  for (size_t i = 1; i < names.size(); ++i) EXPECT_NE(names[i], "Cameras.gltf");
  const CameraParams* first = cameraNamed("nodes[1]");
  const CameraParams* second = cameraNamed("nodes[2]");
  ASSERT_TRUE(first && second);
  // The angle is in degrees, while glTF stores angles in radians: 0.7 rad times 57.2958 is 40.107.
  EXPECT_NEAR(first->fov, 40.107f, 1e-3f);
  EXPECT_NEAR(second->fov, 75.0f, 1e-3f);
  EXPECT_EQ(first->upAxis, 0);
}

TEST_F(SceneModelImportTest, Fbx_UnitsUpAxisAndFoldedChains) {
  // One model and what its import must yield. An empty nodesLine or names list means that this
  // check is left out for the model.
  struct Case {
    const char* model;
    float metersPerUnit;
    std::string nodesLine;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"FBX/box.fbx", 1.0f, "Scene 'box.fbx' has 5 node(s), ", {"box.fbx", "root"}},
      {"FBX/cubes_nonames.fbx", 0.01f, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // Without this, a line logged for the model before could satisfy the search below.
    log->lines.clear();
    ASSERT_FALSE(open(c.model));
    // Camera 0 is the scene's view, and it carries the unit of the file just opened as a new
    // scene.
    EXPECT_FLOAT_EQ(scene().cameras[0]->metersPerUnit, c.metersPerUnit);
    if (!c.nodesLine.empty()) {
      bool found = false;
      for (const LogLine& l : log->lines) found |= l.text.rfind(c.nodesLine, 0) == 0;
      EXPECT_TRUE(found);
    }
    if (!c.names.empty()) EXPECT_EQ(recordNames(c.model), c.names);
  }
  EXPECT_EQ(scene().cameras[0]->upAxis, 0);  // box.fbx and cubes_nonames.fbx say Y up
  // Unnamed nodes and meshes get counted names; the n-gon encoded triangles are taken.
  const auto names = recordNames("FBX/cubes_nonames.fbx");
  // Searches by name and not by position, so the test does not depend on where the counted names
  // land among the records.
  for (const char* n : {"node1", "node2", "node3", "node4"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  std::vector<std::string> blasNames;
  for (const ImportNodeRecord& r : asset("FBX/cubes_nonames.fbx").importNodes)
    if (r.blas) blasNames.push_back(r.blas->name.ptr());
  for (const char* n : {"mesh1", "mesh2", "mesh3", "mesh4"})
    EXPECT_NE(std::find(blasNames.begin(), blasNames.end(), n), blasNames.end()) << n;
}

TEST_F(SceneModelImportTest, Obj_MergesMeshesOfOneNode) {
  ASSERT_FALSE(open("OBJ/cube_usemtl.obj"));
  EXPECT_TRUE(logged("Scene 'cube_usemtl.obj' has 3 mesh(es) after merge."));
  int64_t triangles = 0;
  int blases = 0;
  for (const ImportNodeRecord& r : asset("OBJ/cube_usemtl.obj").importNodes) {
    // Only structures named "mtl" are counted. Had its meshes stayed apart under that name, blases
    // would exceed 1; had some been lost in the merge, the triangle sum would fall below 6.
    if (!r.blas || std::string(r.blas->name.ptr()) != "mtl") continue;
    ++blases;
    triangles += r.blas->getMemoryStats().triangles;
  }
  EXPECT_EQ(blases, 1);
  EXPECT_EQ(triangles, 6);
}

TEST_F(SceneModelImportTest, Obj_NewSceneInCentimetresAppendedNotRescaled) {
  ASSERT_FALSE(open("OBJ/WusonOBJ.obj"));
  EXPECT_FLOAT_EQ(scene().cameras[0]->metersPerUnit, 0.01f);
  // A file without cameras opened as a new scene gets one framing the model
  // (Y up, and the body longer along Z than across: seen from the side, +X,
  // from above, looking at the centre of the vertices' box), and the view opens where
  // that camera stands.
  const CameraParams* camera = cameraNamed("camera1");
  ASSERT_NE(camera, nullptr);
  EXPECT_FLOAT_EQ(camera->fov, 75.0f);
  const Scene::LoadedAsset& wuson = asset("OBJ/WusonOBJ.obj");
  ZUtils::Vector centre;
  for (int a = 0; a < 3; ++a) {
    // A strict less-than on each axis proves that the bounds were filled in and the box has a real
    // extent, before its centre is used.
    ASSERT_LT(wuson.importBoundsMin[a], wuson.importBoundsMax[a]);
    centre[a] = 0.5f * (wuson.importBoundsMin[a] + wuson.importBoundsMax[a]);
  }
  // Points from the centre of the box to the camera. The checks below compare its parts with its
  // length, so they hold for any size of model.
  const ZUtils::Vector toCamera = camera->transform.offset - centre;
  // From above its side, turned a little from square on.
  EXPECT_GT(toCamera.x, 0.7f * toCamera.length());
  EXPECT_GT(toCamera.y, 0.3f * toCamera.length());
  const ZUtils::Vector look = camera->viewDirection();
  // A unit view direction aimed at the centre is exactly opposite to toCamera, so their dot
  // product is minus its length. The tolerance is a thousandth of that length.
  EXPECT_NEAR(ZUtils::dot(look, toCamera), -toCamera.length(), 1e-3f * toCamera.length());
  bool outside = false;
  for (int a = 0; a < 3; ++a)
    outside |= camera->transform.offset[a] < wuson.importBoundsMin[a] ||
               camera->transform.offset[a] > wuson.importBoundsMax[a];
  EXPECT_TRUE(outside) << "the camera stands outside the model's box";
  EXPECT_TRUE(scene().cameras[0]->transform == camera->transform);
  EXPECT_FLOAT_EQ(scene().cameras[0]->fov, 75.0f);
  const size_t cameras = scene().cameras.size();

  // A part mask in place of -1 adds the file to the open scene, which must leave the unit and the
  // cameras as they are.
  ASSERT_FALSE(open("OBJ/spider.obj", 30));
  // The root record's transform is where a change of unit would show, as a factor other than 1.
  const ZUtils::Transform& base = asset("OBJ/spider.obj").importNodes[0].transform;
  EXPECT_FLOAT_EQ(base.m[0].x, 1.0f);          // the scene's own unit: no scale
  EXPECT_EQ(scene().cameras.size(), cameras);  // appending adds no default camera
}

TEST_F(SceneModelImportTest, SecondImportReadsNothingAndNamesTheCopy) {
  ASSERT_FALSE(open("OBJ/spider.obj"));
  const int32_t instances = scene().tlas->instanceCount();
  ASSERT_GT(instances, 0);
  // Clears the lines of the first import, so that any line starting with the scene's name below
  // must come from the second one.
  log->lines.clear();
  ASSERT_FALSE(open("OBJ/spider.obj", 30));
  for (const LogLine& l : log->lines)
    EXPECT_EQ(l.text.rfind("Scene 'spider.obj'", 0), std::string::npos) << l.text;
  // Although the file is not read again, the second import places a full set of instances of its
  // own.
  EXPECT_EQ(scene().tlas->instanceCount(), 2 * instances);
  bool copy = false;
  // Looks among live objects only, since a deleted record may still have a name.
  for (MovableUID id = 0; id < scene().objects.recordCount(); ++id) {
    const ZUtils::CharString name = scene().objects.getName(id);
    copy |= scene().objects.isLiveObject(id) && name.ptr() && std::string(name.ptr()) == "spider.obj (2)";
  }
  EXPECT_TRUE(copy);
}

TEST_F(SceneModelImportTest, AnImportDeletedWholeIsReadAgainAndOneDeletedInPartKeepsItsStructures) {
  const std::string path = kImportModels + "OBJ/spider.obj";
  ASSERT_FALSE(open("OBJ/spider.obj"));
  const int32_t instances = scene().tlas->instanceCount(), structures = scene().tlas->blasCount();
  const Scene::LoadedAsset& first = asset("OBJ/spider.obj");
  // Every node record that holds a structure is still the registry's.
  auto structuresRegistered = [&](const Scene::LoadedAsset& a) {
    // More than one structure is required so that the check still says something after one part is
    // deleted: with a single one, nothing would be left to look up.
    int held = 0;
    for (const ImportNodeRecord& r : a.importNodes)
      if (r.blas) {
        ++held;
        if (!scene().tlas->getBLASRecord(r.blas)) return false;
      }
    return held > 1;
  };
  ASSERT_TRUE(structuresRegistered(first));
  // Finds the first record with geometry. The same index then selects the object made from it, as
  // createdObjects runs parallel to importNodes.
  int32_t part = 0;
  while (part < first.importNodes.count && !first.importNodes[part].blas) ++part;
  ASSERT_LT(part, first.importNodes.count);
  ZUtils::Table<MovableUID, 100> ids;
  scene().deleteObjects(first.createdObjects[size_t(part)], false, ids);
  EXPECT_TRUE(structuresRegistered(first)) << "the rest of the import still uses the cached records";

  ids.setCount(0);
  // Deleting from the root's object takes the whole import away, asset entry included. The
  // reference named first must not be read from here on, so the last check fetches the asset anew.
  scene().deleteObjects(first.createdObjects[0], true, ids);
  EXPECT_EQ(scene().assetsByPath.count(path), 0u) << "the import is forgotten";
  // The count is taken to prove that structures really left the registry, not just the list of
  // assets.
  const int32_t left = scene().tlas->blasCount();
  EXPECT_LT(left, structures) << "its structures go with it";
  log->lines.clear();
  ASSERT_FALSE(open("OBJ/spider.obj", 30));
  EXPECT_TRUE(logged("Scene 'spider.obj'")) << "the file is read again";
  EXPECT_TRUE(structuresRegistered(asset("OBJ/spider.obj")));
  // Both counts are back at their first values and not above them, so nothing of the deleted
  // import was left behind beside the new one.
  EXPECT_EQ(scene().tlas->instanceCount(), instances);
  EXPECT_EQ(scene().tlas->blasCount(), structures);
}

TEST_F(SceneModelImportTest, Collada_AMaterialReadAsInvisibleIsOpaqueAndPartialTransparencyStays) {
  // The package's teapots say "transparency 0" and are meant opaque: none may render as glass.
  ASSERT_FALSE(open("Collada/teapots.DAE"));
  for (const char* name : {"_01___Default", "_07___Default", "_08___Default"})
    EXPECT_FLOAT_EQ(refractionOf(name), 0.0f) << name;
  EXPECT_TRUE(logged("Material '_01___Default' reads as fully transparent; it is rendered opaque."));

  // The process id in the name keeps test runs that go on at the same time out of each other's
  // folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("solvane_dae_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "two.dae").string();
  {
    // The inner scope closes the stream, so the file is complete on disk before it is loaded.
    std::ofstream out(file, std::ios::binary);
    out << kTwoMaterialsDae;
    ASSERT_TRUE(out.good());
  }
  const ZUtils::ErrorCode error = openPath(file);
  // Removed before the error is checked, because a failing ASSERT would leave the test and the
  // folder would stay.
  std::filesystem::remove_all(folder);
  ASSERT_FALSE(error);
  // Refraction is read as 1 minus the transparency value. For "clear" that gives 1 - 0 = 1, fully
  // invisible, and is turned into 0; for "quarter" it gives 1 - 0.25 = 0.75, which is kept.
  EXPECT_FLOAT_EQ(refractionOf("clear"), 0.0f);
  EXPECT_FLOAT_EQ(refractionOf("quarter"), 0.75f);
}

TEST_F(SceneModelImportTest, Failures_EmptyFileAndColladaLights) {
  const ZUtils::ErrorCode error = open("invalid/empty.obj");
  ASSERT_TRUE(error);
  // The failure is reported in three places, each checked here: the error record with its origin,
  // code and short message, the progress callback with a longer text, and the log with the import
  // library's own reason.
  EXPECT_STREQ(error.record()->where, "zvdx::AssImpHelper::importScene");
  EXPECT_EQ(error.code(), -1);
  const std::string path = kImportModels + "invalid/empty.obj";
  EXPECT_EQ(std::string(error.record()->message), "Failed to load " + path + " !");
  EXPECT_NE(std::find(importProgressLines.begin(), importProgressLines.end(),
                      "Failed to load " + path + " ! Check Debug Log for more info."),
            importProgressLines.end());
  EXPECT_TRUE(logged("Asset Import: OBJ-file is too small."));

  // Opened in the same scene right after the failure, which shows that a failed import does not
  // block the next one.
  ASSERT_FALSE(open("Collada/duck.zae"));
  bool counted = false;
  // Searches the whole line, because the camera and light counts stand at its end and logged()
  // compares only beginnings.
  for (const LogLine& l : log->lines)
    counted |= l.text.find("1 camera(s) and 1 light(s).") != std::string::npos;
  EXPECT_TRUE(counted);
}

}  // namespace
}  // namespace zvdx::testing
