// A scatter object's boxes on a plane in a traced frame: the first-hit depth
// the frame writes matches Embree asked directly on the same boxes and
// plane, placed by the transforms the scatter update published.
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
#include <string>
#include <vector>

#include "scatter/scatter_startup.h"
#include "support/temp_folder.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/mesh_data_lock.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/embree_reference.h"
#include "zvdx/core/scene_text.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// The faces go out as one flat list of vertex numbers, three to a triangle, so {0, 1, 2} becomes
// "ints [ 0 1 2 ]". The numbers count from zero within this mesh's own positions.
std::string meshText(const char* name, const std::vector<float>& positions, const std::vector<int>& faces) {
  std::string indices = "ints [";
  for (int i : faces) indices += " " + std::to_string(i);
  indices += " ]";
  return "GeomStaticMesh \"" + std::string(name) + "\" {\n  vertices = " + sceneNumbers("vectors", positions) +
         ";\n  faces = " + indices + ";\n}\n";
}

// The material reference is fixed to "grey", so the scene text must define a material of that
// name, as scatterOver() does. The transform is pasted in unquoted and has to be a complete
// expression of the scene format.
std::string nodeText(const char* name, const char* mesh, const char* transform) {
  return "Node \"" + std::string(name) + "\" {\n  scene_name = strings [\"" + name + "\" \"scene/" + name +
         "\"];\n  geometry = ref \"" + mesh + "\";\n  material = ref \"grey\";\n  transform = " + transform +
         ";\n}\n";
}

// One Embree geometry per TLAS instance: its BLAS's triangles placed by the
// instance's transform.
class InstancesEmbree {
 public:
  // Collects each BLAS's triangles once in object space, then adds them again for each of its
  // instances through that instance's transform. The instances come from the TLAS as it stands
  // now; ones added later are not in this copy.
  explicit InstancesEmbree(TLASWrapper& tlas) {
    device = rtcNewDevice(nullptr);
    scene = rtcNewScene(device);
    for (auto it = tlas.blasRegistry().begin(); it != tlas.blasRegistry().end(); ++it) {
      const TLASWrapper::BLASRecord& record = *it.value();
      if (!record.blas) continue;
      std::vector<float> corners;
      MeshDataLock lock(*record.blas);
      MeshDataLock::Geometry g;
      while (lock.next(g))
        for (int64_t t = 0; t < g.triangleCount; ++t)
          for (int c = 0; c < 3; ++c) {
            // The stride is counted in floats, not bytes: with a stride of 8, vertex 5 starts at
            // float 40. Only the first three floats are taken, as the position.
            const float* v = g.vertices + size_t(g.triangles[3 * t + c]) * g.strideFloats;
            corners.insert(corners.end(), v, v + 3);
          }
      if (corners.empty()) continue;
      for (auto inst = record.instances.begin(); inst != record.instances.end(); ++inst) {
        const TLASWrapper::InstanceRecord& instance = inst.value();
        RTCGeometry geometry =
            newTriangleSoup(device, corners.data(), corners.size() / 3, [&](const float* in, float* out) {
              const ZUtils::Vector w = instance.transform * ZUtils::Vector{in[0], in[1], in[2]};
              out[0] = w.x, out[1] = w.y, out[2] = w.z;
            });
        // The flag is pushed before the geometry is attached, so the last index of the vector is
        // the new geometry's ID. trace() relies on this pairing when it looks a hit's geomID up in
        // the vector. An instance counts as scattered when bit 0x20000000 of its material word is
        // set.
        scattered.push_back((instance.materialWord & 0x20000000u) != 0);
        rtcAttachGeometryByID(scene, geometry, unsigned(scattered.size() - 1));
        // Attaching gave the scene its own reference, so dropping this one leaves the scene as the
        // geometry's owner.
        rtcReleaseGeometry(geometry);
      }
    }
    // Embree needs the scene committed after the last geometry is attached and before the first
    // ray is traced.
    rtcCommitScene(scene);
  }
  ~InstancesEmbree() {
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
  // A copy would hold the same Embree handles, and its destructor would release them a second
  // time.
  InstancesEmbree(const InstancesEmbree&) = delete;
  InstancesEmbree& operator=(const InstancesEmbree&) = delete;

  // The defaults stand for a miss: the distance stays infinite, which callers test with
  // std::isfinite, and a miss never counts as a scattered box.
  struct Hit {
    float distance = std::numeric_limits<float>::infinity();
    bool onScattered = false;
  };
  Hit trace(const kernels::PathRay& ray) const {
    const RTCRayHit rh = firstHit(scene, ray);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return {};
    return {rh.ray.tfar, scattered[rh.hit.geomID]};
  }

  std::vector<bool> scattered;

 private:
  RTCDevice device;
  RTCScene scene;
};

class ScatterFrame : public PipelineSlotCoreTest {
 protected:
  int coreWidth() override { return 96; }
  int coreHeight() override { return 64; }
  // The base class's SetUp comes first because the hub and the core used below are its work. The
  // scene gets only a raw pointer to the material manager, which this fixture owns.
  void SetUp() override {
    PipelineSlotCoreTest::SetUp();
    Scene::createMorvaScatterPropertyDescs(descriptions);
    Ostrel::Scatter::startup();
    materials = std::make_unique<MaterialManager>(hub.devices, nullptr, nullptr, nullptr);
    core->scene->materialManager = materials.get();
    dir = testsupport::makeTempFolder("solvane-scatter-frame-");
    std::filesystem::create_directories(dir);
  }
  // Takes things down in the reverse sense: the scene lets go of the manager, then the core is
  // destroyed while the manager and the scatter library still exist, and only then do those two
  // go. The base class's part comes last.
  void TearDown() override {
    core->scene->materialManager = nullptr;
    core.reset();
    materials.reset();
    Ostrel::Scatter::shutdown();
    std::filesystem::remove_all(dir);
    PipelineSlotCoreTest::TearDown();
  }
  // Walks all records in ID order, skips those that are not live and treats a null name as empty.
  // The first match wins; without one the answer is kInvalidMovableUID, which scatterOver()
  // reports as a failure.
  MovableUID objectNamed(const char* name) {
    for (MovableUID id = 0; id < core->scene->objects.recordCount(); ++id)
      if (core->scene->objects.isLiveObject(id) && std::string(core->scene->objects.getName(id).ptr() ? core->scene->objects.getName(id).ptr() : "") == name) return id;
    return kInvalidMovableUID;
  }
  // The ASSERT leaves only this function. A misspelt property name therefore marks the test as
  // failed, but the caller runs on with the property unset unless it checks for a fatal failure
  // itself.
  static void set(MovableObject& o, const char* name, const Variant& v) {
    Property* p = o.properties.find(name);
    ASSERT_TRUE(p) << name;
    p->setValue(v);
  }

  // Loads the meshes with a grey "ground" of mesh `plane` and a grey
  // "model" of mesh `modelMesh` (standing far outside the view: instances
  // without a material are not scattered), and makes a scatter object;
  // null, with the failure added, when any of it fails.
  MorvaScatterEx* scatterOver(const std::string& meshes, const char* plane, const char* modelMesh) {
    const std::string text = std::string("BRDFZorvMtl \"grey brdf\" {\n  diffuse = acolor(0.6 0.6 0.6 1);\n}\n"
                                         "MtlSingleBRDF \"grey\" {\n  brdf = ref \"grey brdf\";\n}\n") +
                             meshes + nodeText("ground", plane, "transform(1 0 0 0 1 0 0 0 1 ; 0 0 0)") +
                             nodeText("model", modelMesh, "transform(1 0 0 0 1 0 0 0 1 ; 0 0 -500)");
    const std::string path = (dir / "scatter.zvscene").string();
    // The stream is a temporary, closed at the end of this statement, so the file is completely
    // written before loadScene() opens it.
    std::ofstream(path, std::ios::binary) << text;
    Scene::LoadParams params;
    Scene::LoadResult result;
    if (!core->loadScene(path.c_str(), -1, params, result)) {
      ADD_FAILURE() << "the scene does not load";
      return nullptr;
    }
    placeSceneOnGpu();
    ground = objectNamed("ground");
    model = objectNamed("model");
    // This function returns a pointer and so cannot use ASSERT itself. Asking for a fatal failure
    // here picks up any that the calls above recorded.
    if (::testing::Test::HasFatalFailure() || ground == kInvalidMovableUID || model == kInvalidMovableUID) {
      ADD_FAILURE() << "no ground or model";
      return nullptr;
    }
    auto* s = static_cast<MorvaScatterEx*>(
        static_cast<MovableObject*>(core->scene->createExtensionObject(kObjectScatter, "S", {})));
    if (!s) ADD_FAILURE() << "no scatter object";
    return s;
  }
  // The first-hit depth of every pixel of the last frame, 0 on the background.
  std::vector<float> frameDepths() {
    // The buffer is read as one float per pixel, row after row. It may hold more than the image,
    // so callers check for at least W * H values and do not expect exactly that many.
    const std::vector<uint8_t> bytes = readBytes(core->scene->deviceData[0].buffers.floatBuffer.resource.get());
    std::vector<float> depths(bytes.size() / 4);
    std::memcpy(depths.data(), bytes.data(), 4 * depths.size());
    return depths;
  }
  // Scatters the model over the ground.
  void connect(MorvaScatterEx& s) {
    // Needs the IDs that scatterOver() stored in `ground` and `model`. The first becomes the
    // surface scattered over, the second the thing scattered.
    Graph& graph = core->scene->graph;
    ASSERT_TRUE(graph.connect({Graph::kObjectNode, ground}, {Graph::kObjectNode, s.id, "targets"}, 0));
    ASSERT_TRUE(graph.connect({Graph::kObjectNode, model}, {Graph::kObjectNode, s.id, "models"}, 0));
  }

  // Scatters tiles whose BLAS holds `geometries` (1 or 2) geometries.
  void trimTilesOverThePlanesEdge(int geometries);

  std::unique_ptr<MaterialManager> materials;
  std::filesystem::path dir;
  MovableUID ground = kInvalidMovableUID, model = kInvalidMovableUID;
};

// Both sides of the comparison come from one rendered frame: its depth buffer, and the instance
// transforms left in the TLAS, which are handed to Embree. The random placement may therefore fall
// anywhere without changing what is expected.
TEST_F(ScatterFrame, TheTracedDepthOfScatteredBoxesIsEmbreesOnThePublishedTransforms) {
  std::vector<float> box;
  std::vector<int> boxFaces;
  {
    // The importer owns the scene it returns, so the positions and faces are copied out before
    // this block ends.
    Assimp::Importer importer;
    const aiScene* model = importer.ReadFile("/usr/share/assimp/models/OBJ/box.obj",
                                             aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
    ASSERT_TRUE(model && model->mNumMeshes) << importer.GetErrorString();
    const aiMesh& mesh = *model->mMeshes[0];
    for (unsigned v = 0; v < mesh.mNumVertices; ++v)
      box.insert(box.end(), {mesh.mVertices[v].x, mesh.mVertices[v].y, mesh.mVertices[v].z});
    // Triangulation leaves points and lines as they are; the test for three indices drops them,
    // since meshText() expects nothing but triangles.
    for (unsigned f = 0; f < mesh.mNumFaces; ++f)
      for (unsigned c = 0; c < mesh.mFaces[f].mNumIndices && mesh.mFaces[f].mNumIndices == 3; ++c)
        boxFaces.push_back(int(mesh.mFaces[f].mIndices[c]));
  }
  // The plane is 10 x 10 at z = 0. Its triangles 0 1 2 and 2 1 3 share a diagonal and both wind
  // counter-clockwise seen from above.
  MorvaScatterEx* s = scatterOver(meshText("plane", {-5, -5, 0, 5, -5, 0, -5, 5, 0, 5, 5, 0}, {0, 1, 2, 2, 1, 3}) +
                                       meshText("box", box, boxFaces),
                                   "plane", "box");
  ASSERT_TRUE(s);
  Scene& scene = *core->scene;
  set(*s, "surfaceScattering.randomScattering.instanceCount", Variant(int32_t(200)));
  // Setting both ends of the range to 0.3 leaves no spread, so the boxes share one size.
  for (const char* scale : {"transforms.scale.from.x", "transforms.scale.from.y", "transforms.scale.from.z",
                            "transforms.scale.to.x", "transforms.scale.to.y", "transforms.scale.to.z"})
    set(*s, scale, Variant(0.3f));
  ASSERT_NO_FATAL_FAILURE(connect(*s));

  CameraParams& camera = *scene.currentCameraParams();
  camera.upAxis = 0;
  camera.transform = ZUtils::Transform();
  camera.transform.offset = {2, -8, 6};
  camera.lookAt({0, 0, 0});
  camera.changed = 1;
  // The frame runs the pending scatter update first.
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  int published = 0;
  // A record with a negative instance ID has no instance in the TLAS. Nothing is trimmed in this
  // test, so all 200 must have one.
  for (const GeneratedGeometryRecord* r = s->generatedGeometry; r; r = r->next) published += r->instanceId >= 0;
  EXPECT_EQ(published, 200);

  // Built after the frame, once the scattered instances are in the TLAS; earlier it would hold
  // none of them.
  const InstancesEmbree embree(*scene.tlas);
  const int W = core->renderWidth, H = core->renderHeight;
  const kernels::PathCamera traced = kernels::PathCamera::fromRecord(scene.perFrameData.camera);
  const std::vector<float> depths = frameDepths();
  ASSERT_GE(depths.size(), size_t(W) * size_t(H));

  // 100 pixels: 70 whose first hit is a scattered box, 30 anywhere.
  std::vector<int> onBoxes, all;
  // Pixels are numbered row by row and traced through their centres: at a width of 96, pixel 100
  // is x = 4, y = 1, and its ray goes through (4.5, 1.5).
  for (int p = 0; p < W * H; ++p) {
    all.push_back(p);
    const InstancesEmbree::Hit hit = embree.trace(traced.ray(float(p % W) + 0.5f, float(p / W) + 0.5f));
    if (hit.onScattered) onBoxes.push_back(p);
  }
  // This must stop the test rather than merely fail it, because the selection below takes 70
  // elements without checking again.
  ASSERT_GE(onBoxes.size(), 70u) << "the boxes fill part of the view";
  // The fixed seed lets a failing pixel be found again by running the test once more.
  std::mt19937 rng(204);
  std::shuffle(onBoxes.begin(), onBoxes.end(), rng);
  std::shuffle(all.begin(), all.end(), rng);
  std::vector<int> chosen(onBoxes.begin(), onBoxes.begin() + 70);
  // The 30 are drawn from the whole image, box pixels included, so a pixel may be chosen twice.
  // The count of 100 is of choices, not of different pixels.
  chosen.insert(chosen.end(), all.begin(), all.begin() + 30);
  int agreeing = 0;
  for (int p : chosen) {
    const int x = p % W, y = p / W;
    const InstancesEmbree::Hit hit = embree.trace(traced.ray(float(x) + 0.5f, float(y) + 0.5f));
    const float depth = depths[size_t(p)];  // 0 on the background
    // The tolerance is relative, 0.01 at a distance of 10. Where Embree misses, the depth must be
    // exactly 0.
    const bool same = std::isfinite(hit.distance) ? std::fabs(depth - hit.distance) <= 1e-3f * hit.distance
                                                  : depth == 0.0f;
    agreeing += same;
    EXPECT_TRUE(same) << "pixel " << x << " " << y << ": " << depth << " against " << hit.distance;
  }
  EXPECT_EQ(agreeing, 100);
  RecordProperty("boxPixels", int(onBoxes.size()));

  // A picture to look at, when asked for.
  if (const char* shot = std::getenv("SOLVANE_SCATTER_FRAME_PGM")) {
    std::ofstream out(shot, std::ios::binary);
    out << "P5 " << W << " " << H << " 255\n";
    // The farthest hit sets the scale: it becomes grey 55, a hit at half that depth 155, and the
    // background stays 0. If nothing was hit `far` remains 0, but then no pixel reaches the
    // division.
    float far = 0;
    for (int p = 0; p < W * H; ++p) far = std::max(far, depths[size_t(p)]);
    for (int p = 0; p < W * H; ++p)
      out.put(char(depths[size_t(p)] == 0 ? 0 : int(255 - 200 * depths[size_t(p)] / far)));
  }
}


// Tiles of 20 x 20 separate quads (one element each) scattered with edge
// trimming over a plane's edge, seen from straight above: the published
// masks hide exactly the quads off the plane, a wholly trimmed tile is not
// published, and nothing shows beyond the plane's edge. With two geometries
// the tile's BLAS holds the rows of quads below j = 10 in its first and the
// rest in its second, so the mask's bits of the second start at triangle 400.
void ScatterFrame::trimTilesOverThePlanesEdge(int geometries) {
  constexpr int kQuads = 20;
  // Twenty quads at a pitch of 0.05 make a tile 1 unit wide, from -0.5 to 0.5 about its origin.
  // Each quad is 0.04 wide, leaving gaps of 0.01 between neighbours.
  constexpr float kPitch = 0.05f, kQuad = 0.04f, kHeight = 0.02f;
  // Bit 0 of `c` picks the right side and bit 1 the upper one: corner 3 of quad (0, 0) is at
  // (-0.455, -0.455). The same function builds the mesh and later checks the masks, so the two
  // agree on where a quad is.
  const auto corner = [&](int i, int j, int c) {
    const float x = -0.5f + kPitch * float(i) + 0.005f + (c & 1 ? kQuad : 0.0f);
    const float y = -0.5f + kPitch * float(j) + 0.005f + (c & 2 ? kQuad : 0.0f);
    return ZUtils::Vector{x, y, 0};
  };
  std::vector<float> tile;
  std::vector<int> tileFaces;
  for (int j = 0; j < kQuads; ++j)
    for (int i = 0; i < kQuads; ++i) {
      // Quads share no vertices, which keeps each one a separate element. Quad q = j * kQuads + i
      // owns triangles 2q and 2q + 1, and the mask check below depends on that order.
      const int first = int(tile.size() / 3);
      for (int c = 0; c < 4; ++c) {
        const ZUtils::Vector v = corner(i, j, c);
        tile.insert(tile.end(), {v.x, v.y, v.z});
      }
      tileFaces.insert(tileFaces.end(), {first, first + 1, first + 2, first + 2, first + 1, first + 3});
    }
  // Counted in face indices, not triangles: the 800 triangles have 2400 indices, so two geometries
  // split at 1200, which is triangle 400 and the start of row j = 10. The mesh text keeps all the
  // vertices, so the second half can use its indices unchanged.
  const size_t split = geometries == 2 ? tileFaces.size() / 2 : tileFaces.size();
  MorvaScatterEx* s = scatterOver(meshText("plane", {0, -3, 0, 2, -3, 0, 0, 3, 0, 2, 3, 0}, {0, 1, 2, 2, 1, 3}) +
                                      meshText("tile", tile, std::vector<int>(tileFaces.begin(),
                                                                              tileFaces.begin() + ptrdiff_t(split))),
                                  "plane", "tile");
  ASSERT_TRUE(s);
  Scene& scene = *core->scene;
  // The loaded file gives the tile's BLAS only the first half; the rest is added here as a second
  // geometry. The BLAS is recognised by its single geometry of 400 triangles, which the plane with
  // its 2 cannot match.
  if (split < tileFaces.size()) {
    BLASWrapper* tileBLAS = nullptr;
    for (auto it = scene.tlas->blasRegistry().begin(); it != scene.tlas->blasRegistry().end(); ++it) {
      BLASWrapper* b = it.value()->blas;
      if (b && b->buildOrder.count == 1 && b->buildOrder[0]->triangleCount == int64_t(split / 3)) tileBLAS = b;
    }
    ASSERT_TRUE(tileBLAS);
    // The channel arrays are made from pointers into `points` and `rest`, so both vectors are
    // filled before their pointers are taken and stay untouched to the end of this block.
    std::vector<ZUtils::Vector> points;
    for (size_t i = 0; i < tile.size(); i += 3) points.push_back({tile[i], tile[i + 1], tile[i + 2]});
    std::vector<int> rest(tileFaces.begin() + ptrdiff_t(split), tileFaces.end());
    MeshGeometryData second;
    second.triangleCount = int32_t(rest.size() / 3);
    GeometryChannel positions;
    positions.kind = GeometryChannel::kPositions;
    positions.vertices = ZUtils::PtrArray<ZUtils::Vector>::borrow(points.data(), int32_t(points.size()));
    positions.faces = ZUtils::PtrArray<int>::borrow(rest.data(), int32_t(rest.size()));
    second.channels.append(std::move(positions));
    ASSERT_GE(tileBLAS->addGeometry(second, true), 0);
    ZUtils::Table<BLASWrapper*> changed;
    changed.append(tileBLAS);
    // The enlarged geometry is uploaded before its BLAS is built again, and the descriptor heap is
    // filled after both, when the second geometry exists.
    scene.uploadGeometry(changed);
    ZUtils::ErrorCode error;
    scene.tlas->buildAndCompactBLASes(error, changed);
    ASSERT_FALSE(error);
    ASSERT_EQ(tileBLAS->buildOrder.count, 2);
  }
  // The hit programs read each geometry's tables, so the heap holds them.
  ASSERT_TRUE(scene.createAndFillDescriptorHeap(scene.descriptorHeapLayout(0), {1, 1, 1}));
  core->refreshShaderTables();
  constexpr int kCount = 100;
  set(*s, "surfaceScattering.randomScattering.instanceCount", Variant(int32_t(kCount)));
  set(*s, "edge_trimming_enabled", Variant(true));
  set(*s, "transforms.rotation.to.z", Variant(0.0f));
  // Each tile stands 1.2 beside its base point and just above the plane: a
  // tile based beyond x = 1.3 lies wholly off the plane [0, 2] x [-3, 3].
  for (const char* end : {"from", "to"}) {
    set(*s, (std::string("transforms.translation.") + end + ".x").c_str(), Variant(1.2f));
    set(*s, (std::string("transforms.translation.") + end + ".z").c_str(), Variant(kHeight));
  }
  ASSERT_NO_FATAL_FAILURE(connect(*s));

  CameraParams& camera = *scene.currentCameraParams();
  camera.upAxis = 0;
  camera.transform = ZUtils::Transform();
  camera.transform.offset = {1, 0, 9};
  camera.lookAt({1, 0, 0});
  camera.changed = 1;
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);

  // Strictly over the plane, or clearly off it.
  const auto onPlane = [](const ZUtils::Vector& p) { return p.x > 0 && p.x < 2 && p.y > -3 && p.y < 3; };
  ZUtils::Table<uint32_t> words;
  scene.tlas->assembleFaceVisibilityLists(words);
  // One bit per triangle, rounded up to whole words: 800 triangles take 25 words.
  constexpr int kTriangles = 2 * kQuads * kQuads, kWords = (kTriangles + 31) / 32;
  int published = 0, masked = 0, checkedQuads = 0;
  for (const GeneratedGeometryRecord* r = s->generatedGeometry; r; r = r->next) {
    if (r->instanceId < 0) continue;
    ++published;
    const TLASWrapper::InstanceRecord* instance = scene.tlas->getInstance(r->instanceId);
    ASSERT_TRUE(instance);
    // The offset counts words from the start of the assembled list. A negative one means that the
    // instance has no mask and shows all its triangles.
    const int32_t offset = scene.tlas->faceVisibilityOffset(instance->faceVisibilityHandle);
    if (offset >= 0) {
      ++masked;
      ASSERT_LE(size_t(offset + kWords), size_t(words.count));
    }
    int on = 0, off = 0;
    for (int j = 0; j < kQuads; ++j)
      for (int i = 0; i < kQuads; ++i) {
        // Counts the corners over the plane. Only 4 or 0 gives a clear expectation; quads with 1
        // to 3 are left out of the check.
        int inside = 0;
        for (int c = 0; c < 4; ++c) inside += onPlane(instance->transform * corner(i, j, c));
        on += inside == 4;
        off += inside == 0;
        // A quad across the edge goes by its element's point: either way.
        if (inside != 0 && inside != 4) continue;
        ++checkedQuads;
        const int q = j * kQuads + i;
        for (int t = 2 * q; t < 2 * q + 2; ++t) {
          // The highest bit of a word is its first triangle. Quad i = 3, j = 2 is number 43 with
          // triangles 86 and 87: word 2, bits 0x200 and 0x100.
          const bool shown = offset < 0 || (words[offset + t / 32] & (0x80000000u >> (t % 32))) != 0;
          EXPECT_EQ(shown, inside == 4) << "instance " << r->instanceId << " triangle " << t;
        }
      }
    EXPECT_LT(off, kQuads * kQuads) << "a published tile has quads over the plane";
    if (off > 0) EXPECT_GE(offset, 0) << "instance " << r->instanceId;
    // When no quad crosses the edge, a mask must exist exactly if some quad is off the plane. With
    // crossing quads this is not asked, since trimming one of those alone can call for a mask.
    if (off + on == kQuads * kQuads) EXPECT_EQ(offset >= 0, off > 0) << "instance " << r->instanceId;
  }
  EXPECT_LT(published, kCount) << "tiles wholly off the plane are not published";
  // Base points spread evenly over x from 0 to 2 would leave about 65 of 100 tiles published,
  // those based below 1.3. These lower bounds keep the loop above from passing with little or
  // nothing checked.
  EXPECT_GT(published, kCount / 2);
  EXPECT_GT(masked, 10);
  EXPECT_GT(checkedQuads, 10000);

  // Depth 0 is the background: beyond the plane's edge by more than a quad
  // nothing shows, and over the plane the tiles do.
  const int W = core->renderWidth, H = core->renderHeight;
  const kernels::PathCamera traced = kernels::PathCamera::fromRecord(scene.perFrameData.camera);
  const std::vector<float> depths = frameDepths();
  ASSERT_GE(depths.size(), size_t(W) * size_t(H));
  int beyond = 0, overPlane = 0, tiles = 0;
  // Per pixel 0 background, 1 plane, 2 tile: the picture to look at.
  std::vector<uint8_t> seen(size_t(W) * size_t(H), 0);
  for (int p = 0; p < W * H; ++p) {
    const kernels::PathRay ray = traced.ray(float(p % W) + 0.5f, float(p / W) + 0.5f);
    if (!(ray.direction.z < 0)) continue;
    // The distance along the ray to z = 0, where a ray that runs level or upwards never arrives,
    // hence the test before it.
    const float toPlane = -ray.origin.z / ray.direction.z;
    const float x = ray.origin.x + toPlane * ray.direction.x, y = ray.origin.y + toPlane * ray.direction.y;
    const float depth = depths[size_t(p)];
    // Straight down from z = 9 the plane is at 9 and a tile, 0.02 above it, at 8.98. The limit of
    // 9 * 0.999 = 8.991 lies between them, and on a slanted ray all three grow by the same factor.
    seen[size_t(p)] = depth == 0 ? 0 : depth < toPlane * (1 - 1e-3f) ? 2 : 1;
    // A quad crossing the edge may be kept and reach past it by its own size, so a band of one
    // quad's width on either side of the edge is counted in neither group.
    if (x < -kQuad || x > 2 + kQuad || y < -3 - kQuad || y > 3 + kQuad) {
      ++beyond;
      EXPECT_EQ(depth, 0.0f) << "pixel " << p % W << " " << p / W << " over " << x << " " << y;
    } else if (x > kQuad && x < 2 - kQuad && y > -3 + kQuad && y < 3 - kQuad) {
      ++overPlane;
      tiles += depth > 0 && depth < toPlane * (1 - 1e-3f);
    }
  }
  EXPECT_GT(beyond, W * H / 4);
  EXPECT_GT(tiles, overPlane / 10) << "of " << overPlane;
  RecordProperty("tilePixels", tiles);

  if (const char* shot = std::getenv("SOLVANE_SCATTER_TRIM_PGM")) {
    std::ofstream out(shot, std::ios::binary);
    out << "P5 " << W << " " << H << " 255\n";
    // Gives grey 0 for background, 110 for the plane and 220 for tiles.
    for (const uint8_t k : seen) out.put(char(k * 110));
  }
}

// All 800 triangles of the tile sit in one geometry, so a triangle's number in the mask is its
// number in the mesh.
TEST_F(ScatterFrame, TrimmedQuadsOfTilesOverThePlanesEdgeAreNeitherPublishedNorSeen) {
  trimTilesOverThePlanesEdge(1);
}

// The second geometry's own numbering starts again at 0 while its mask bits go on from 400, so a
// mask read without that shift would hide the wrong quads.
TEST_F(ScatterFrame, TrimmedQuadsOfEveryGeometryOfTheTilesAreNeitherPublishedNorSeen) {
  trimTilesOverThePlanesEdge(2);
}

}  // namespace
}  // namespace zvdx::testing
