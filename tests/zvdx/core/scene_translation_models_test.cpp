// Real model files and the sample room through scene loading and a traced
// frame: the models are read with Assimp, written as a scene file of meshes
// and nodes, loaded, and every pixel's first hit is checked against Embree
// asked directly on the same triangles placed by the same transforms.
#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/mesh_cache_files.h"
#include "support/sample_room.h"
#include "support/temp_folder.h"
#include "test_data_dir.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/embree_reference.h"
#include "zvdx/core/scene_text.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// A column-major 3 x 4 placement: columns 0 to 2 the axes, 3 the offset.
struct ModelsPlacement {
  float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  static ModelsPlacement of(const aiMatrix4x4& a) {
    return {{a.a1, a.b1, a.c1, a.a2, a.b2, a.c2, a.a3, a.b3, a.c3, a.a4, a.b4, a.c4}};
  }
  static ModelsPlacement scaleAndMove(float s, float x, float y, float z) {
    return {{s, 0, 0, 0, s, 0, 0, 0, s, x, y, z}};
  }
  ModelsPlacement operator*(const ModelsPlacement& b) const {
    ModelsPlacement r;
    for (int c = 0; c < 4; ++c)
      for (int row = 0; row < 3; ++row)
        r.m[3 * c + row] = m[row] * b.m[3 * c] + m[3 + row] * b.m[3 * c + 1] + m[6 + row] * b.m[3 * c + 2] +
                           (c == 3 ? m[9 + row] : 0.0f);
    return r;
  }
  void apply(const aiVector3D& p, std::vector<float>& out) const {
    for (int row = 0; row < 3; ++row) out.push_back(m[row] * p.x + m[3 + row] * p.y + m[6 + row] * p.z + m[9 + row]);
  }
  std::string text() const {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "transform(%.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g ; %.9g %.9g %.9g)",
                  m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11]);
    return buffer;
  }
};

// The scene file written from Assimp's meshes and what the test expects of it.
struct ModelsFile {
  std::string meshes;  // GeomStaticMesh plug-ins
  std::vector<std::pair<std::string, std::string>> nodes;  // name and body without scene_name
  int64_t triangles = 0;     // Assimp's triangle total over the distinct meshes
  int32_t meshCount = 0;
  int32_t placements = 0;    // nodes placing a mesh
  std::vector<float> world;  // every placed triangle's corners, three floats each
};

// One GeomStaticMesh per Assimp mesh (with normals and UVs when it has them)
// and one Node per mesh of every Assimp node, each placed by `extra` times
// the node's world transform.
void modelsAppend(ModelsFile& file, const char* path, const std::string& prefix,
                  const std::vector<ModelsPlacement>& extras) {
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
  ASSERT_TRUE(scene) << path << ": " << importer.GetErrorString();
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    const aiMesh& mesh = *scene->mMeshes[i];
    std::vector<float> positions, normals, uvs, faces;
    for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
      positions.insert(positions.end(), {mesh.mVertices[v].x, mesh.mVertices[v].y, mesh.mVertices[v].z});
      if (mesh.mNormals) normals.insert(normals.end(), {mesh.mNormals[v].x, mesh.mNormals[v].y, mesh.mNormals[v].z});
      if (mesh.mTextureCoords[0])
        uvs.insert(uvs.end(), {mesh.mTextureCoords[0][v].x, mesh.mTextureCoords[0][v].y, 0.0f});
    }
    std::string indices = "ints [";
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
      if (mesh.mFaces[f].mNumIndices != 3) continue;
      for (int c = 0; c < 3; ++c) indices += " " + std::to_string(mesh.mFaces[f].mIndices[c]);
      ++file.triangles;
    }
    indices += " ]";
    file.meshes += "GeomStaticMesh \"" + prefix + std::to_string(i) + "\" {\n  vertices = " +
                   sceneNumbers("vectors", positions) + ";\n  faces = " + indices + ";\n";
    if (!normals.empty())
      file.meshes += "  normals = " + sceneNumbers("vectors", normals) + ";\n  faceNormals = " + indices + ";\n";
    if (!uvs.empty())
      file.meshes += "  map_channels = list [ list [ int 1 " + sceneNumbers("vectors", uvs) + " " + indices +
                     " ] ];\n  map_channels_names = strings [ \"map1\" ];\n";
    file.meshes += "}\n";
    ++file.meshCount;
  }
  struct Walk {
    const aiNode* node;
    aiMatrix4x4 world;
  };
  std::vector<Walk> stack{{scene->mRootNode, scene->mRootNode->mTransformation}};
  while (!stack.empty()) {
    const Walk w = stack.back();
    stack.pop_back();
    for (unsigned c = 0; c < w.node->mNumChildren; ++c)
      stack.push_back({w.node->mChildren[c], w.world * w.node->mChildren[c]->mTransformation});
    for (size_t e = 0; e < extras.size(); ++e)
      for (unsigned k = 0; k < w.node->mNumMeshes; ++k) {
        const unsigned index = w.node->mMeshes[k];
        const ModelsPlacement placement = extras[e] * ModelsPlacement::of(w.world);
        const std::string name = prefix + "node" + std::to_string(file.nodes.size());
        file.nodes.push_back({name, "  geometry = ref \"" + prefix + std::to_string(index) +
                                        "\";\n  transform = " + placement.text() + ";\n"});
        ++file.placements;
        const aiMesh& mesh = *scene->mMeshes[index];
        for (unsigned f = 0; f < mesh.mNumFaces; ++f)
          if (mesh.mFaces[f].mNumIndices == 3)
            for (int c = 0; c < 3; ++c) placement.apply(mesh.mVertices[mesh.mFaces[f].mIndices[c]], file.world);
      }
  }
}

// The nodes at the scene root, or under a group node moved by `groupOffset`.
std::string modelsSceneText(const ModelsFile& file, const float* groupOffset) {
  std::string text = file.meshes;
  const std::string parent = groupOffset ? "scene/Group/" : "scene/";
  if (groupOffset) {
    char t[256];
    std::snprintf(t, sizeof t, "transform(1 0 0 0 1 0 0 0 1 ; %g %g %g)", groupOffset[0], groupOffset[1],
                  groupOffset[2]);
    text += "Node \"group\" {\n  scene_name = strings [\"Group\" \"scene/Group\"];\n  transform = " +
            std::string(t) + ";\n}\n";
  }
  for (const auto& [name, body] : file.nodes)
    text += "Node \"" + name + "\" {\n  scene_name = strings [\"" + name + "\" \"" + parent + name + "\"];\n" +
            body + "}\n";
  return text;
}

// Embree over a triangle soup, committed once.
class ModelsEmbree {
 public:
  explicit ModelsEmbree(const std::vector<float>& corners) {
    device = rtcNewDevice(nullptr);
    scene = rtcNewScene(device);
    RTCGeometry g = newTriangleSoup(device, corners.data(), corners.size() / 3, [](const float* in, float* out) {
      out[0] = in[0], out[1] = in[1], out[2] = in[2];
    });
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(scene);
  }
  ~ModelsEmbree() {
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
  ModelsEmbree(const ModelsEmbree&) = delete;
  ModelsEmbree& operator=(const ModelsEmbree&) = delete;

  // Infinity on a miss.
  float distance(const kernels::PathRay& ray) const {
    const RTCRayHit rh = firstHit(scene, ray);
    return rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? std::numeric_limits<float>::infinity() : rh.ray.tfar;
  }

 private:
  RTCDevice device;
  RTCScene scene;
};

class SceneFileFrameTest : public PipelineSlotCoreTest {
 protected:
  void SetUp() override {
    PipelineSlotCoreTest::SetUp();
    materials = std::make_unique<MaterialManager>(hub.devices, nullptr, nullptr, nullptr);
    core->scene->materialManager = materials.get();
    dir = testsupport::makeTempFolder("solvane-frames-");
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    core->scene->materialManager = nullptr;
    core.reset();
    materials.reset();
    std::filesystem::remove_all(dir);
    PipelineSlotCoreTest::TearDown();
  }

  // The core's own load (parse, translation, batch finalisation), then the GPU side of the frame.
  void loadAndPlace(const std::string& path, int parts) {
    Scene::LoadParams params;
    Scene::LoadResult result;
    ASSERT_TRUE(core->loadScene(path.c_str(), parts, params, result)) << path;
    ASSERT_NO_FATAL_FAILURE(placeSceneOnGpu());
  }

  // BLASes made from the file at `path`, and their instances.
  void countFileStructures(const std::string& path, int32_t& blases, int32_t& instances) const {
    blases = instances = 0;
    for (auto it = core->scene->tlas->blasRegistry().begin(); it != core->scene->tlas->blasRegistry().end(); ++it) {
      const TLASWrapper::BLASRecord* record = it.value();
      if (!record->blas || !record->blas->label.ptr() || path != record->blas->label.ptr()) continue;
      ++blases;
      instances += record->instances.count();
    }
  }

  std::unique_ptr<MaterialManager> materials;
  std::filesystem::path dir;
};

class SceneModelFilesTest : public SceneFileFrameTest {
 protected:
  int coreWidth() override { return 64; }
  int coreHeight() override { return 48; }

  // One frame from a camera framing the placed triangles; per pixel the
  // first-hit depth the frame wrote and Embree's answer for the same ray.
  struct Comparison {
    int pixels = 0, hits = 0, agreeing = 0;
    float maxDifference = 0;  // over pixels both call hits
    std::vector<float> depths;
  };
  template <class Oracle>
  Comparison traceAndCompare(const Oracle& embree, const std::vector<float>& corners) {
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (size_t i = 0; i < corners.size(); ++i) {
      lo[i % 3] = std::min(lo[i % 3], corners[i]);
      hi[i % 3] = std::max(hi[i % 3], corners[i]);
    }
    const ZUtils::Vector centre((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
    const float extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    Scene& scene = *core->scene;
    CameraParams& camera = *scene.currentCameraParams();
    camera.upAxis = 0;
    camera.transform = ZUtils::Transform();
    camera.transform.offset = centre + ZUtils::Vector(0.15f * extent, 0.12f * extent, 0.75f * extent);
    camera.lookAt(centre);
    camera.changed = 1;
    Comparison out;
    EXPECT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
    const int W = core->renderWidth, H = core->renderHeight;
    const kernels::PathCamera traced = kernels::PathCamera::fromRecord(scene.perFrameData.camera);
    const std::vector<uint8_t> bytes = readBytes(scene.deviceData[0].buffers.floatBuffer.resource.get());
    out.depths.resize(bytes.size() / 4);
    std::memcpy(out.depths.data(), bytes.data(), 4 * out.depths.size());
    EXPECT_GE(out.depths.size(), size_t(W) * size_t(H));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W && size_t(y * W + x) < out.depths.size(); ++x) {
        const float expected = embree.distance(traced.ray(float(x) + 0.5f, float(y) + 0.5f));
        const float depth = out.depths[size_t(y * W + x)];  // 0 on the background
        ++out.pixels;
        out.hits += std::isfinite(expected);
        if (std::isfinite(expected) && depth != 0.0f)
          out.maxDifference = std::max(out.maxDifference, std::fabs(depth - expected));
        const bool same = std::isfinite(expected) ? std::fabs(depth - expected) <= 1e-4f * expected : depth == 0.0f;
        out.agreeing += same;
        EXPECT_TRUE(same) << "pixel " << x << " " << y << ": " << depth << " against " << expected;
      }
    return out;
  }
};

TEST_F(SceneModelFilesTest, AssimpModels_OneStructurePerMeshAndEveryPixelHitsAsEmbree) {
  ModelsFile models;
  // Wuson is about a unit across and the spider about 150: two scaled copies of Wuson beside the spider.
  ASSERT_NO_FATAL_FAILURE(modelsAppend(models, "/usr/share/assimp/models/PLY/Wuson.ply", "wuson",
                                       {ModelsPlacement::scaleAndMove(40, 110, 0, 0),
                                        ModelsPlacement::scaleAndMove(30, -140, 20, 10)}));
  const int64_t wusonTriangles = models.triangles;
  ASSERT_NO_FATAL_FAILURE(modelsAppend(models, "/usr/share/assimp/models/OBJ/spider.obj", "spider", {{}}));
  ASSERT_GT(wusonTriangles, 0);
  ASSERT_GT(models.triangles, wusonTriangles);
  ASSERT_GT(models.meshCount, 2);
  const ModelsEmbree embree(models.world);
  RecordProperty("meshes", models.meshCount);
  RecordProperty("triangles", std::to_string(models.triangles));
  RecordProperty("placements", models.placements);

  const float offset[3] = {-50, 30, 200};
  struct Case {
    const char* name;
    const float* group;
  };
  std::vector<float> firstDepths;
  for (const Case c : {Case{"flat", nullptr}, Case{"grouped", offset}}) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / (std::string(c.name) + ".zvscene")).string();
    std::ofstream(path, std::ios::binary) << modelsSceneText(models, c.group);
    ASSERT_NO_FATAL_FAILURE(loadAndPlace(path, -1));
    int32_t blases = 0, instances = 0;
    countFileStructures(path, blases, instances);
    EXPECT_EQ(blases, models.meshCount);
    EXPECT_EQ(instances, models.placements);
    EXPECT_EQ(core->scene->loadStatistics.uniqueFaces.load(), models.triangles);
    const Comparison result = traceAndCompare(embree, models.world);
    EXPECT_EQ(result.agreeing, result.pixels);
    // The view holds both models and background.
    EXPECT_GT(result.hits, result.pixels / 10);
    EXPECT_LT(result.hits, result.pixels);
    RecordProperty(std::string(c.name) + "Hits", result.hits);
    if (firstDepths.empty())
      firstDepths = result.depths;
    else
      EXPECT_EQ(result.depths, firstDepths) << "the group's translation moved its children again";
  }
}

// Model files opened directly, through the Assimp import: every pixel's first
// hit is Embree's on Assimp's own triangles placed by the products of their
// node transforms (a new scene keeps the file's units and axes).
TEST_F(SceneModelFilesTest, AssimpImport_EveryPixelHitsAsEmbreeOnTheNodeTransforms) {
  for (const char* model :
       {"OBJ/spider.obj", "OBJ/cube_usemtl.obj", "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb"}) {
    SCOPED_TRACE(model);
    const std::string path = std::string("/usr/share/assimp/models/") + model;
    ModelsFile models;
    ASSERT_NO_FATAL_FAILURE(modelsAppend(models, path.c_str(), "m", {{}}));
    const ModelsEmbree embree(models.world);
    ASSERT_NO_FATAL_FAILURE(loadAndPlace(path, -1));
    const Comparison result = traceAndCompare(embree, models.world);
    EXPECT_EQ(result.agreeing, result.pixels);
    EXPECT_GT(result.hits, result.pixels / 20);
  }
}

// The Wuson model as a mesh cache of eight voxels opened as a scene of its
// own: the proxy's BLAS, built from the voxels, traces as Embree on
// Assimp's triangles.
TEST_F(SceneModelFilesTest, WusonMeshCacheAsAScene_EveryPixelHitsAsEmbree) {
  Assimp::Importer importer;
  const aiScene* model = importer.ReadFile("/usr/share/assimp/models/PLY/Wuson.ply", aiProcess_Triangulate);
  ASSERT_TRUE(model && model->mNumMeshes) << importer.GetErrorString();
  const aiMesh& mesh = *model->mMeshes[0];
  std::vector<float> corners;
  for (unsigned f = 0; f < mesh.mNumFaces; ++f)
    if (mesh.mFaces[f].mNumIndices == 3)
      for (int c = 0; c < 3; ++c) {
        const aiVector3D& p = mesh.mVertices[mesh.mFaces[f].mIndices[c]];
        corners.insert(corners.end(), {p.x, p.y, p.z});
      }
  const size_t triangles = corners.size() / 9;
  ASSERT_GT(triangles, 1000u);

  // Consecutive runs of triangles per voxel, so voxel boxes overlap.
  const int kVoxels = 8;
  testsupport::CacheFileWriter writer;
  for (int k = 0; k < kVoxels; ++k) {
    const size_t begin = triangles * size_t(k) / kVoxels, end = triangles * size_t(k + 1) / kVoxels;
    testsupport::CacheVoxel voxel;
    std::vector<float> points(corners.begin() + long(9 * begin), corners.begin() + long(9 * end));
    std::vector<int32_t> indices(points.size() / 3);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = int32_t(i);
    for (int a = 0; a < 3; ++a) {
      voxel.box.min[a] = 1e20f;
      voxel.box.max[a] = -1e20f;
    }
    for (size_t i = 0; i < points.size(); ++i) {
      voxel.box.min[i % 3] = std::min(voxel.box.min[i % 3], points[i]);
      voxel.box.max[i % 3] = std::max(voxel.box.max[i % 3], points[i]);
    }
    voxel.channels.push_back(testsupport::cacheChannel<float>(0, points));
    voxel.channels.push_back(testsupport::cacheChannel<int32_t>(1, indices));
    writer.frames.front().push_back(voxel);
  }
  const std::string path = (dir / "wuson.zvmesh").string();
  ASSERT_TRUE(writer.write(path));

  ASSERT_NO_FATAL_FAILURE(loadAndPlace(path, -1));
  int32_t blases = 0, instances = 0;
  countFileStructures(path, blases, instances);
  EXPECT_EQ(blases, 1);
  EXPECT_EQ(instances, 1);
  EXPECT_EQ(core->scene->loadStatistics.uniqueFaces.load(), int64_t(triangles));

  const ModelsEmbree embree(corners);
  const Comparison result = traceAndCompare(embree, corners);
  EXPECT_EQ(result.agreeing, result.pixels);
  EXPECT_GT(result.hits, result.pixels / 10);
  EXPECT_LT(result.hits, result.pixels);
  RecordProperty("pixels", result.pixels);
  RecordProperty("hits", result.hits);
  char difference[32];
  std::snprintf(difference, sizeof difference, "%g", double(result.maxDifference));
  RecordProperty("maxDifference", difference);
}

// Embree over one mesh placed by many instance transforms, committed once.
class InstancedEmbree {
 public:
  InstancedEmbree(const std::vector<float>& corners, const std::vector<ZUtils::Transform>& placements) {
    device = rtcNewDevice(nullptr);
    mesh = rtcNewScene(device);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    const size_t n = corners.size() / 3;
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, n));
    std::copy(corners.begin(), corners.end(), v);
    auto* i = static_cast<unsigned*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, n / 3));
    for (size_t k = 0; k < n; ++k) i[k] = unsigned(k);
    rtcCommitGeometry(g);
    rtcAttachGeometry(mesh, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(mesh);
    scene = rtcNewScene(device);
    for (const ZUtils::Transform& t : placements) {
      RTCGeometry instance = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
      rtcSetGeometryInstancedScene(instance, mesh);
      // Column-major 3x4: the three axes, then the offset.
      const float m[12] = {t.m.c[0].x, t.m.c[0].y, t.m.c[0].z, t.m.c[1].x, t.m.c[1].y, t.m.c[1].z,
                           t.m.c[2].x, t.m.c[2].y, t.m.c[2].z, t.offset.x,  t.offset.y,  t.offset.z};
      rtcSetGeometryTransform(instance, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, m);
      rtcCommitGeometry(instance);
      rtcAttachGeometry(scene, instance);
      rtcReleaseGeometry(instance);
    }
    rtcCommitScene(scene);
  }
  ~InstancedEmbree() {
    rtcReleaseScene(scene);
    rtcReleaseScene(mesh);
    rtcReleaseDevice(device);
  }
  InstancedEmbree(const InstancedEmbree&) = delete;
  InstancedEmbree& operator=(const InstancedEmbree&) = delete;

  float distance(const kernels::PathRay& ray) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh{};
    rh.ray.org_x = ray.origin.x;
    rh.ray.org_y = ray.origin.y;
    rh.ray.org_z = ray.origin.z;
    rh.ray.dir_x = ray.direction.x;
    rh.ray.dir_y = ray.direction.y;
    rh.ray.dir_z = ray.direction.z;
    rh.ray.tnear = 0.0f;
    rh.ray.tfar = std::numeric_limits<float>::infinity();
    rh.ray.mask = ~0u;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &context, &rh);
    return rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? std::numeric_limits<float>::infinity() : rh.ray.tfar;
  }

 private:
  RTCDevice device;
  RTCScene mesh;
  RTCScene scene;
};

std::vector<std::string> oracleProgress;

int recordOracleProgress(void*, const char* text, int64_t, int64_t) {
  if (text && std::string(text).rfind("Loaded instance ", 0) == 0) oracleProgress.emplace_back(text);
  return 0;
}

// An instancer of 100,000 copies of the Wuson mesh with random transforms
// and velocities: every pixel's first hit is Embree's on the same instances,
// each placed at its sample moved back to time 0. The values are multiples
// of powers of two, so the text, the instancer's arithmetic and the test's
// agree to the bit.
TEST_F(SceneModelFilesTest, InstancerOfWusonCopies_EveryPixelHitsAsEmbree) {
  Assimp::Importer importer;
  const aiScene* model = importer.ReadFile("/usr/share/assimp/models/PLY/Wuson.ply", aiProcess_Triangulate);
  ASSERT_TRUE(model && model->mNumMeshes) << importer.GetErrorString();
  const aiMesh& mesh = *model->mMeshes[0];
  std::vector<float> corners;
  std::string text = "GeomStaticMesh \"wuson\" {\n  vertices = vectors [";
  char number[64];
  for (unsigned v = 0; v < mesh.mNumVertices; ++v)
    for (int c = 0; c < 3; ++c) {
      std::snprintf(number, sizeof number, " %.9g", double(mesh.mVertices[v][c]));
      text += number;
    }
  text += "];\n  faces = ints [";
  for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
    if (mesh.mFaces[f].mNumIndices != 3) continue;
    for (int c = 0; c < 3; ++c) {
      const unsigned index = mesh.mFaces[f].mIndices[c];
      text += " " + std::to_string(index);
      // The corners as the scene's float parse of the written text reads them.
      for (int a = 0; a < 3; ++a) {
        std::snprintf(number, sizeof number, "%.9g", double(mesh.mVertices[index][a]));
        corners.push_back(std::strtof(number, nullptr));
      }
    }
  }
  text += "];\n}\nNode \"src\" { geometry = ref \"wuson\"; }\n";

  constexpr int kCopies = 100000;
  constexpr double kTime = 2.0;
  std::mt19937 random(34);
  // Multiples of 1/64 in [-range, range].
  const auto dyadic = [&](int range) { return float(int(random() % uint32_t(128 * range + 1)) - 64 * range) / 64.0f; };
  std::vector<ZUtils::Transform> placements;
  placements.reserve(kCopies);
  std::string records;
  records.reserve(size_t(kCopies) * 160);
  for (int k = 0; k < kCopies; ++k) {
    float m[9], dm[9], o[3], dv[3];
    for (int i = 0; i < 9; ++i) {
      m[i] = dyadic(1) / 4.0f + (i % 4 == 0 ? 1.0f : 0.0f);  // near the identity, so no copy is flat
      dm[i] = dyadic(1) / 8.0f;
    }
    for (int i = 0; i < 3; ++i) {
      o[i] = dyadic(60);
      dv[i] = dyadic(4);
    }
    ZUtils::Transform placed;
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) placed.m.c[c][r] = m[3 * c + r] + float(-kTime) * dm[3 * c + r];
    placed.offset = ZUtils::Vector(float(double(o[0]) - kTime * dv[0]), float(double(o[1]) - kTime * dv[1]),
                                   float(double(o[2]) - kTime * dv[2]));
    placements.push_back(placed);
    const auto transform = [&](const float* a, const float* b) {
      std::string t = "transform (";
      for (int i = 0; i < 9; ++i) {
        std::snprintf(number, sizeof number, i ? " %.9g" : "%.9g", double(a[i]));
        t += number;
      }
      t += " ;";
      for (int i = 0; i < 3; ++i) {
        std::snprintf(number, sizeof number, " %.9g", double(b[i]));
        t += number;
      }
      return t + ")";
    };
    records += "list [int " + std::to_string(k) + " " + transform(m, o) + " " + transform(dm, dv) + " ref \"src\"]\n";
  }
  text += "Instancer \"inst\" { instances = list [double 2 " + records + "]; }\n";
  const std::string path = (dir / "wuson_copies.zvscene").string();
  std::ofstream(path, std::ios::binary) << text;

  oracleProgress.clear();
  core->progressCallback = &recordOracleProgress;
  ASSERT_NO_FATAL_FAILURE(loadAndPlace(path, -1));
  core->progressCallback = nullptr;
  EXPECT_EQ(core->scene->tlas->instanceCount(), kCopies + 1);
  ASSERT_EQ(oracleProgress.size(), 10u);
  EXPECT_EQ(oracleProgress.back().rfind("Loaded instance 100000 of 100000 from instancer 1 of 1 | ", 0), 0u);

  // The node itself is a placement at the identity as well.
  placements.push_back(ZUtils::Transform());
  const InstancedEmbree embree(corners, placements);
  std::vector<float> frame;
  for (float a : {-70.0f, 70.0f})
    for (float b : {-70.0f, 70.0f})
      for (float c : {-70.0f, 70.0f}) frame.insert(frame.end(), {a, b, c});
  const Comparison result = traceAndCompare(embree, frame);
  EXPECT_EQ(result.agreeing, result.pixels);
  EXPECT_GT(result.hits, result.pixels / 2);
}

// The shipped sample room through the core's load: its nodes, meshes and
// the crate placed twice; one frame of it is written for a look.
class SampleRoomFrameTest : public SceneFileFrameTest {
 protected:
  int coreWidth() override { return 160; }
  int coreHeight() override { return 90; }
};

// Every live object of a loaded scene as (full path, world transform, world
// pivot), one line each in id order. The fixtures were written by the
// object table the scene had before the transform tree; the tree must place
// every object where the table did.
std::vector<std::string> objectDump(const Scene& scene) {
  std::vector<std::string> lines;
  const TransformTree& objects = scene.objects;
  for (MovableUID id = 0; id < objects.recordCount(); ++id) {
    if (!objects.isLiveObject(id)) continue;
    const ZUtils::Transform world = objects.getTransform(id);
    const ZUtils::Vector pivot = world * objects.getPivot(id);
    const ZUtils::CharString path = objects.getFullPath(id);
    std::string line = std::string(path.ptr() ? path.ptr() : "") + "\t";
    char b[32];
    for (int k = 0; k < 9; ++k) line += (std::snprintf(b, sizeof b, " %.9g", world.m.element(k)), b);
    for (int r = 0; r < 3; ++r) line += (std::snprintf(b, sizeof b, " %.9g", world.offset[r]), b);
    for (int r = 0; r < 3; ++r) line += (std::snprintf(b, sizeof b, " %.9g", pivot[r]), b);
    lines.push_back(line);
  }
  return lines;
}

// The path exactly, the 15 numbers within 1e-5 of the larger magnitude.
void expectSameDump(const std::vector<std::string>& got, const std::string& fixture) {
  const std::string file = std::string(SOLVANE_TEST_DATA_DIR) + "/objects/" + fixture;
  if (std::getenv("SOLVANE_WRITE_OBJECT_DUMPS")) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream out(file);
    for (const std::string& line : got) out << line << "\n";
  }
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);) expected.push_back(line);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const size_t a = got[i].find('\t'), b = expected[i].find('\t');
    ASSERT_EQ(got[i].substr(0, a), expected[i].substr(0, b)) << i;
    std::istringstream gs(got[i].substr(a + 1)), es(expected[i].substr(b + 1));
    for (int k = 0; k < 15; ++k) {
      double x = 0, y = 0;
      ASSERT_TRUE(gs >> x && es >> y) << i;
      EXPECT_NEAR(x, y, 1e-5 * std::max({1.0, std::fabs(x), std::fabs(y)})) << got[i] << " number " << k;
    }
  }
}

TEST_F(SampleRoomFrameTest, SampleRoomAndSpiderPlaceTheirObjectsAsTheFixtures) {
  const std::string room = std::filesystem::canonical(testsupport::sampleRoomPath()).string();
  ASSERT_NO_FATAL_FAILURE(loadAndPlace(room, -1));
  expectSameDump(objectDump(*core->scene), "sample_room.txt");
  const std::string spider = "/usr/share/assimp/models/OBJ/spider.obj";
  if (!std::filesystem::exists(spider)) GTEST_SKIP() << "assimp-testmodels is missing";
  ASSERT_NO_FATAL_FAILURE(loadAndPlace(spider, -1));
  expectSameDump(objectDump(*core->scene), "spider_obj.txt");
}

TEST_F(SampleRoomFrameTest, SampleRoomLoadsItsNodesAndTracesAFrame) {
  const std::string path = std::filesystem::canonical(testsupport::sampleRoomPath()).string();
  ASSERT_NO_FATAL_FAILURE(loadAndPlace(path, -1));
  Scene& scene = *core->scene;
  EXPECT_EQ(scene.loadStatistics.nodes, 5);
  int32_t blases = 0, instances = 0;
  countFileStructures(path, blases, instances);
  EXPECT_EQ(blases, 4);
  EXPECT_EQ(instances, 5);
  int32_t crateInstances = 0;
  for (auto it = scene.tlas->blasRegistry().begin(); it != scene.tlas->blasRegistry().end(); ++it)
    if (it.value()->blas && it.value()->blas->name.ptr() && std::string(it.value()->blas->name.ptr()) == "mesh_crate")
      crateInstances = it.value()->instances.count();
  EXPECT_EQ(crateInstances, 2);

  // The file's camera is not translated yet: a view from the room's front corner.
  CameraParams& camera = *scene.currentCameraParams();
  camera.upAxis = 1;
  camera.transform = ZUtils::Transform();
  camera.transform.offset = ZUtils::Vector(2.5f, -3.6f, 2.2f);
  camera.lookAt(ZUtils::Vector(0, 0.5f, 0.6f));
  camera.changed = 1;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
  const int W = core->renderWidth, H = core->renderHeight;
  const std::vector<float> beauty = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
  ASSERT_GE(beauty.size(), 4 * size_t(W) * size_t(H));
  int covered = 0;
  for (size_t p = 0; p < size_t(W) * size_t(H); ++p) {
    for (int c = 0; c < 4; ++c) ASSERT_TRUE(std::isfinite(beauty[4 * p + c])) << "pixel " << p;
    covered += beauty[4 * p + 3] > 0.5f;
  }
  EXPECT_GT(covered, W * H / 2) << "the camera stands inside the room";
  // For a look: SOLVANE_ROOM_FRAME names a prefix for binary PPMs of the beauty
  // output and of the first-hit depth (the materials are all the default one yet).
  if (const char* prefix = std::getenv("SOLVANE_ROOM_FRAME")) {
    const std::vector<uint8_t> bytes = readBytes(scene.deviceData[0].buffers.floatBuffer.resource.get());
    std::vector<float> depth(bytes.size() / 4);
    std::memcpy(depth.data(), bytes.data(), 4 * depth.size());
    const float far = std::max(1e-6f, *std::max_element(depth.begin(), depth.end()));
    std::ofstream beautyFile(std::string(prefix) + "_beauty.ppm", std::ios::binary);
    std::ofstream depthFile(std::string(prefix) + "_depth.ppm", std::ios::binary);
    beautyFile << "P6\n" << W << " " << H << "\n255\n";
    depthFile << "P6\n" << W << " " << H << "\n255\n";
    for (size_t p = 0; p < size_t(W) * size_t(H); ++p) {
      for (size_t c = 0; c < 3; ++c) {
        const float v = beauty[4 * p + c];
        beautyFile.put(char(uint8_t(std::pow(std::clamp(v / (1.0f + v), 0.0f, 1.0f), 1.0f / 2.2f) * 255.0f + 0.5f)));
      }
      const uint8_t d = p < depth.size() ? uint8_t(255.0f * (1.0f - depth[p] / far) + 0.5f) : 0;
      for (int c = 0; c < 3; ++c) depthFile.put(char(d));
    }
  }
}

}  // namespace
}  // namespace zvdx::testing
