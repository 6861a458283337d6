// Fur grown on real meshes through the scene's update on the software
// device: its statistics and structures, its strands against the mesh, and
// a traced frame whose depth meets the strands' tubes where the test itself
// finds them from the chunk buffers.
#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_object.h"
#include "support/temp_folder.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/embree_reference.h"
#include "zvdx/core/scene_text.h"
#include "zvdx/core/hub_pipelines_setup.h"
#include "zvdx/core/managed_scene_fixture.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/device/save_image_files.h"
#include "zvdx/kernels/hair_generation_kernels.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/zorv_fur_ex.h"

namespace zvdx::testing {
namespace {

// A triangle mesh held as three floats per vertex and three vertex indices per face. Tests use it
// both to write the scene text and as the reference geometry they measure the strands against.
struct Mesh {
  std::vector<float> positions;
  std::vector<int> faces;
  // The bounds start inverted, so the first vertex added sets both corners. While the mesh is
  // empty they stay that way and size() overflows to infinity, so a mesh read from disk has to be
  // checked for triangles before its size is used.
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  int triangles() const { return int(faces.size() / 3); }
  // The diagonal of the bounding box, used to scale hair, camera and lamp to a model of unknown
  // size.
  float size() const {
    return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                     (hi[2] - lo[2]) * (hi[2] - lo[2]));
  }
  // Vertices have to enter through here: a position pushed straight into the vector would leave lo
  // and hi, and so size() and the camera's target, out of date.
  void add(float x, float y, float z) {
    const float p[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
    positions.insert(positions.end(), {x, y, z});
  }
  // The block ends with its closing brace and a newline. The texture test relies on that when it
  // puts more properties in front of the last brace.
  std::string text(const char* name) const {
    std::string indices = "ints [";
    for (int i : faces) indices += " " + std::to_string(i);
    return "GeomStaticMesh \"" + std::string(name) + "\" {\n  vertices = " + sceneNumbers("vectors", positions) +
           ";\n  faces = " + indices + " ];\n}\n";
  }
};

// Every triangle of every mesh of the model, as one mesh.
Mesh modelMesh(const char* path) {
  // A model that cannot be read gives an empty mesh instead of a failure here, so the caller has
  // to check the triangle count.
  Mesh m;
  Assimp::Importer importer;
  // Triangulation splits polygons but leaves points and lines as faces of one or two indices,
  // hence the test for three indices below.
  const aiScene* model = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
  if (!model) return m;
  for (unsigned k = 0; k < model->mNumMeshes; ++k) {
    const aiMesh& mesh = *model->mMeshes[k];
    // Assimp's indices start from 0 in each mesh, so the vertices already gathered are counted
    // before this mesh adds its own. After a first mesh of 100 vertices, index 5 of the second
    // becomes 105. Node transforms are not applied: the vertices stay in their meshes' own
    // coordinates.
    const int base = int(m.positions.size() / 3);
    for (unsigned v = 0; v < mesh.mNumVertices; ++v) m.add(mesh.mVertices[v].x, mesh.mVertices[v].y, mesh.mVertices[v].z);
    for (unsigned f = 0; f < mesh.mNumFaces; ++f)
      if (mesh.mFaces[f].mNumIndices == 3)
        for (int c = 0; c < 3; ++c) m.faces.push_back(base + int(mesh.mFaces[f].mIndices[c]));
  }
  return m;
}

// n x m unit quads in the plane z = 0, two triangles each.
Mesh gridMesh(int n, int m) {
  // Vertices go row by row, n + 1 to a row, and the face indices below depend on that order.
  Mesh g;
  for (int y = 0; y <= m; ++y)
    for (int x = 0; x <= n; ++x) g.add(float(x), float(y), 0.0f);
  for (int y = 0; y < m; ++y)
    for (int x = 0; x < n; ++x) {
      // For n = 4, the quad at x = 1, y = 2 has a = 2 * 5 + 1 = 11, b = 12, c = 16 and d = 17. The
      // two triangles share the edge b-c and wind the same way.
      const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
      g.faces.insert(g.faces.end(), {a, b, c, c, b, d});
    }
  return g;
}

// A latitude and longitude sphere around the origin, with its poles on the z axis. Each ring has
// segments + 1 vertices, so the seam's vertices are stored twice and a face never has to wrap its
// indices.
Mesh sphereMesh(float radius, int rings, int segments) {
  Mesh m;
  for (int r = 0; r <= rings; ++r)
    for (int s = 0; s <= segments; ++s) {
      const float theta = 3.14159265f * float(r) / float(rings), phi = 6.2831853f * float(s) / float(segments);
      m.add(radius * std::sin(theta) * std::cos(phi), radius * std::sin(theta) * std::sin(phi),
            radius * std::cos(theta));
    }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const int a = r * (segments + 1) + s, b = a + 1, c = a + segments + 1, d = c + 1;
      // In the first and last ring one triangle of each quad would collapse at the pole, so it is
      // left out. That leaves 2 * segments * (rings - 1) triangles: 2 * 16 * 9 = 288 for 10 rings
      // and 16 segments. Strand counts are checked against this number, so a collapsed face would
      // count as well.
      if (r > 0) m.faces.insert(m.faces.end(), {a, c, b});
      if (r + 1 < rings) m.faces.insert(m.faces.end(), {b, c, d});
    }
  return m;
}

// A chunk's buffers on device 0, read back.
struct ChunkData {
  std::vector<float> points;  // position, then tangent x radius, per slot
  // For each strand, the slot of its root. Slots count in groups of six floats, so strand s starts
  // at points[6 * firsts[s]].
  std::vector<uint32_t> firsts;
  std::vector<float> lengths;
  int32_t strands = 0, knots = 0;
};

// Grows a fur on a mesh written to a temporary scene file. A test calls loadFurredMesh, then look,
// then renders at least one frame, and after that reads the fur's statistics, its chunk buffers
// through furBLAS and chunk, or the frame's own buffers.
class FurFrame : public PipelineSlotCoreTest {
 protected:
  int coreWidth() override { return 96; }
  int coreHeight() override { return 72; }
  // Called once the scene is loaded and before the fur exists. The fixture with two devices
  // replaces it with its own way of placing the scene.
  virtual void placeOnGpu() { placeSceneOnGpu(); }
  void SetUp() override {
    PipelineSlotCoreTest::SetUp();
    if (HasFatalFailure()) return;
    // The base leaves the core unmade when createCoreInSetUp says so, as the fixture with two
    // devices does.
    if (!core) {
      // Every device's pipeline comes before the core, which traces as soon
      // as its resolution is set.
      buildHubPipelines(hub, pipelines);
      makeCore();
    }
    materials = std::make_unique<MaterialManager>(hub.devices, nullptr, nullptr, nullptr);
    core->scene->materialManager = materials.get();
    dir = testsupport::makeTempFolder("solvane-fur-frame-");
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The scene was handed a bare pointer to the manager this fixture owns, so the pointer is
    // cleared first, then the core goes, and the manager after it. In another order the core could
    // reach a manager that is already destroyed.
    core->scene->materialManager = nullptr;
    core.reset();
    materials.reset();
    std::filesystem::remove_all(dir);
    PipelineSlotCoreTest::TearDown();
  }
  // The id of the first live object with this name, or kInvalidMovableUID. Ids of dead records
  // stay in the range, so each one is tested before its name is read, and a name may be null.
  MovableUID objectNamed(const char* name) {
    Scene& s = *core->scene;
    for (MovableUID id = 0; id < s.objects.recordCount(); ++id)
      if (s.objects.isLiveObject(id) && s.objects.getName(id).ptr() && std::string(s.objects.getName(id).ptr()) == name)
        return id;
    return kInvalidMovableUID;
  }
  // Sets one of the fur's properties by name. An unknown name is a fatal failure, but a fatal
  // assertion leaves just this function: the caller runs on unless it checks for the failure
  // itself.
  void set(const char* name, const Variant& v) {
    Property* p = fur->properties.find(name);
    ASSERT_TRUE(p) << name;
    p->setValue(v);
  }
  // The mesh as node "body", a fur on it with `perFace` hairs per face.
  // `brdf` is the text of the material's BRDF, named "grey brdf".
  static constexpr const char* kGreyBrdf = "BRDFZorvMtl \"grey brdf\" {\n  diffuse = acolor(0.7 0.6 0.5 1);\n}\n";
  // Writes the scene file, loads it, places it on the device and grows the fur from code on top of
  // it. Its assertions return early with `body` or `fur` unset, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void loadFurredMesh(const Mesh& mesh, int32_t perFace, float length, const std::string& light = "",
                      const char* brdf = kGreyBrdf) {
    const std::string text = std::string(brdf) +
                             "MtlSingleBRDF \"grey\" {\n  brdf = ref \"grey brdf\";\n}\n" +
                             mesh.text("mesh") + light +
                             "Node \"body\" {\n  scene_name = strings [\"body\" \"scene/body\"];\n  geometry = ref "
                             "\"mesh\";\n  material = ref \"grey\";\n  transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0);\n}\n";
    const std::string path = (dir / "fur.zvscene").string();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // when loadScene opens it.
    std::ofstream(path, std::ios::binary) << text;
    Scene::LoadParams params;
    Scene::LoadResult result;
    ASSERT_TRUE(core->loadScene(path.c_str(), -1, params, result));
    ASSERT_NO_FATAL_FAILURE(placeOnGpu());
    Scene& scene = *core->scene;
    body = objectNamed("body");
    ASSERT_NE(body, kInvalidMovableUID);
    fur = static_cast<ZorvFurEx*>(static_cast<MovableObject*>(scene.createExtensionObject(kObjectFur, "Fur", {})));
    ASSERT_TRUE(fur);
    set("distribution", Variant(int32_t(0)));
    set("perFace", Variant(perFace));
    set("length_base", Variant(length));
    set("thickness_base", Variant(length * 0.08f));
    set("gravity_base", Variant(-0.3f));
    // This link tells the fur which object to grow on. It comes after the properties, and the
    // strands are looked at after the next rendered frame.
    ASSERT_TRUE(scene.graph.connect({Graph::kObjectNode, body}, {Graph::kObjectNode, fur->id, "src_objs"}, 0));
  }
  // Aims the camera at the middle of the mesh's bounds from the -y side, a little to +x and above.
  // The offset (0.3, -1, 0.4) is about 1.118 long, so a distance of 4 puts the eye about 4.47 from
  // the centre.
  void look(const Mesh& mesh, float distance) {
    CameraParams& camera = *core->scene->currentCameraParams();
    const float c[3] = {(mesh.lo[0] + mesh.hi[0]) / 2, (mesh.lo[1] + mesh.hi[1]) / 2, (mesh.lo[2] + mesh.hi[2]) / 2};
    camera.upAxis = 0;
    camera.transform = ZUtils::Transform();
    camera.transform.offset = {c[0] + 0.3f * distance, c[1] - distance, c[2] + 0.4f * distance};
    camera.lookAt({c[0], c[1], c[2]});
    camera.changed = 1;
  }
  // The acceleration structure of the fur's strands, or null while the fur has no generated
  // geometry. Tests ask for it after a frame and assert on the result.
  BLASWrapper* furBLAS() {
    if (!fur || !fur->generatedGeometry) return nullptr;
    return core->scene->tlas->getInstanceBLAS(fur->generatedGeometry->instanceId);
  }
  // The beauty as a PNG file to look at (the test's "png" property).
  void savePicture(const std::vector<float>& image, const char* name) {
    const int W = core->renderWidth, H = core->renderHeight;
    std::vector<uint8_t> png(4 * size_t(W) * size_t(H));
    // An image shorter than the frame leaves the remaining pixels zero instead of reading past its
    // end.
    for (size_t p = 0; p < size_t(W) * size_t(H) && 4 * p + 3 < image.size(); ++p) {
      // Clamping comes before the power, since a negative value would give NaN. A linear 0.5
      // becomes 0.5^(1/2.2) = 0.73 and is stored as 186.
      for (int k = 0; k < 3; ++k)
        png[4 * p + k] = uint8_t(std::lround(255.0f * std::pow(std::clamp(image[4 * p + k], 0.0f, 1.0f), 1 / 2.2f)));
      png[4 * p + 3] = 255;
    }
    // The picture goes to the general temporary folder because TearDown removes `dir` with all its
    // contents.
    const std::string picture = ::testing::TempDir() + name;
    ImageDescriptor descriptor;
    descriptor.width = uint32_t(W);
    descriptor.height = uint32_t(H);
    // SavePNGFile returns true on failure, hence the inverted check.
    EXPECT_FALSE(::SavePNGFile(picture.c_str(), toImageDescription(descriptor), png.data())) << picture;
    RecordProperty("png", picture);
  }
  // Copies a chunk's points, first slots and lengths back from device 0 for checks on the CPU. The
  // knots per strand follow from the slot count, with 0 for a chunk without strands to avoid
  // dividing by zero.
  ChunkData chunk(const BLASGeometry& g) {
    ChunkData d;
    d.strands = g.strandCount;
    d.knots = d.strands ? g.segmentSlots / d.strands : 0;
    // The element type comes from the vector passed in, so the same code reads floats and indices.
    // Bytes that do not fill a whole element are dropped.
    auto read = [&](int kind, auto& out) {
      const std::vector<uint8_t> bytes = readBytes(g.deviceBuffers[kind][0].get());
      out.resize(bytes.size() / sizeof(out[0]));
      std::memcpy(out.data(), bytes.data(), out.size() * sizeof(out[0]));
    };
    read(BLASGeometry::kHairSegmentBoxes + kHairChunkPositionsAndDirs, d.points);
    read(BLASGeometry::kHairSegmentBoxes + kHairChunkFirstSegment, d.firsts);
    read(BLASGeometry::kHairSegmentBoxes + kHairChunkLength, d.lengths);
    return d;
  }

  std::unique_ptr<MaterialManager> materials;
  std::filesystem::path dir;
  MovableUID body = kInvalidMovableUID;
  ZorvFurEx* fur = nullptr;
};

// Distance from p to the nearest point of triangle abc. The tests run through corners, edges and
// then the inside, and each relies on the earlier ones having failed.
float pointTriangleDistance(const float* p, const float* a, const float* b, const float* c) {
  // Closest point by the regions of the triangle (Ericson).
  auto sub = [](const float* x, const float* y, float* o) { o[0] = x[0] - y[0], o[1] = x[1] - y[1], o[2] = x[2] - y[2]; };
  auto dot = [](const float* x, const float* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  float ab[3], ac[3], ap[3], bp[3], cp[3], q[3];
  sub(b, a, ab), sub(c, a, ac), sub(p, a, ap);
  // Distance from p to the point a + v * ab + w * ac. Each region below reduces to a choice of v
  // and w.
  auto at = [&](float v, float w) {
    for (int i = 0; i < 3; ++i) q[i] = a[i] + ab[i] * v + ac[i] * w;
    float d[3];
    sub(p, q, d);
    return std::sqrt(dot(d, d));
  };
  const float d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return at(0, 0);
  sub(p, b, bp);
  const float d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return at(1, 0);
  const float vc = d1 * d4 - d3 * d2;
  // Beside edge ab. With a = (0,0,0), b = (1,0,0), c = (0,1,0) and p = (0.5,-1,0): d1 = 0.5, d3 =
  // -0.5 and vc = -1, so v = 0.5 / 1 and the distance is 1.
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return at(d1 / (d1 - d3), 0);
  sub(p, c, cp);
  const float d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return at(0, 1);
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return at(0, d2 / (d2 - d6));
  const float va = d3 * d6 - d5 * d4;
  // Beside edge bc, where v + w = 1, so one parameter is enough.
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return at(1 - w, w);
  }
  // What is left projects inside the triangle, and the three areas become weights once divided by
  // their sum. For the same triangle and p = (0.25,0.25,2), va = 0.5 and vb = vc = 0.25, which
  // gives v = w = 0.25 and a distance of 2.
  const float denom = 1 / (va + vb + vc);
  return at(vb * denom, vc * denom);
}

TEST_F(FurFrame, TheSpiderGrowsTenHairsOnEveryFaceOfItsMesh) {
  const Mesh spider = modelMesh("/usr/share/assimp/models/OBJ/spider.obj");
  ASSERT_GT(spider.triangles(), 100) << "Debian's assimp-testmodels";
  // Hair, camera and lamp are all sized from the model, so the test does not depend on the units
  // of the file.
  const float length = 0.04f * spider.size();
  // The lamp's distance grows with the model's size and its intensity with the square of it, which
  // cancel under inverse square falloff.
  char lamp[256];
  std::snprintf(lamp, sizeof lamp,
                "LightOmni \"lamp\" { intensity = float %g; transform = transform(1 0 0 0 1 0 0 0 1 ; %g %g %g); }\n",
                4.0 * spider.size() * spider.size(), 0.5 * (spider.lo[0] + spider.hi[0]),
                spider.lo[1] - spider.size(), spider.hi[2] + spider.size());
  ASSERT_NO_FATAL_FAILURE(loadFurredMesh(spider, 10, length, lamp));
  set("length_var", Variant(0.25f));
  look(spider, 1.2f * spider.size());
  for (int frame = 0; frame < 4; ++frame) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  savePicture(readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty)), "solvane_furred_spider.png");

  const int32_t strands = fur->properties.find("stat_num_gen_strands")->value.intValue();
  EXPECT_EQ(strands, 10 * spider.triangles());
  // Eight knots make seven segments, while the buffers below keep eight slots per strand.
  EXPECT_EQ(fur->properties.find("stat_num_gen_segments")->value.intValue(), strands * 7);
  EXPECT_EQ(fur->properties.find("stat_num_blases")->value.intValue(), 1);
  BLASWrapper* blas = furBLAS();
  ASSERT_TRUE(blas);
  EXPECT_STREQ(blas->name.ptr(), "Fur on body");
  ASSERT_EQ(blas->buildOrder.count, 1);
  const BLASGeometry& g = *blas->buildOrder[0];
  EXPECT_EQ(g.strandCount, strands);
  EXPECT_EQ(g.segmentSlots, strands * 8);

  // The six buffers: names and sizes.
  struct Buffer {
    int kind;
    const char* suffix;
    int64_t elements;
    uint32_t size;
  };
  // Boxes and points take two vectors of 12 bytes per slot: the two corners of a box, or a
  // position and a direction. The index of first segments has one entry more than there are
  // strands.
  const Buffer buffers[] = {{21, " - Hair Segments - AABB", 2 * int64_t(strands) * 8, 12},
                            {22, " - Hair Segments - World Space Position and Dir", 2 * int64_t(strands) * 8, 12},
                            {23, " - Hair Segments - Strand Index", int64_t(strands) * 8, 4},
                            {24, " - Hair Strands - First Segment Index", strands + 1, 4},
                            {25, " - Hair Strands - Length", strands, 4},
                            {26, " - Hair Strands - UVW", strands, 12}};
  for (const Buffer& b : buffers) {
    SCOPED_TRACE(b.suffix);
    ASSERT_EQ(g.deviceBuffers[b.kind].count, 1);
    const std::u16string name = d3d12::objectName(g.deviceBuffers[b.kind][0].get());
    const std::string expected = std::string("Fur on body") + b.suffix;
    // The names are plain ASCII, so widening them byte by byte gives the right UTF-16 text.
    EXPECT_EQ(name, std::u16string(expected.begin(), expected.end()));
    EXPECT_EQ(g.channels[b.kind].elementCount, uint32_t(b.elements));
    EXPECT_EQ(g.channels[b.kind].elementSize, b.size);
  }

  // Every root on the mesh; every length within what the properties allow.
  const ChunkData d = chunk(g);
  ASSERT_EQ(d.knots, 8);
  const float* v = spider.positions.data();
  int onSurface = 0;
  for (int32_t s = 0; s < d.strands; ++s) {
    // The first slot of a strand is its root, and its first three floats are the position.
    const float* root = &d.points[6 * size_t(d.firsts[size_t(s)])];
    float nearest = 1e30f;
    // Every triangle is tried until one lies within 1e-5, which ends the search early for a root
    // that is on the mesh.
    for (int t = 0; t < spider.triangles() && nearest > 1e-5f; ++t)
      nearest = std::min(nearest, pointTriangleDistance(root, v + 3 * spider.faces[3 * t], v + 3 * spider.faces[3 * t + 1],
                                                        v + 3 * spider.faces[3 * t + 2]));
    // The tolerance grows with models larger than one unit, as float rounding does: a size of 100
    // allows 1e-3.
    onSurface += nearest <= 1e-5f * std::max(1.0f, spider.size());
    // A length_var of 0.25 may shorten a strand by up to a quarter and never lengthens it, so
    // lengths run from 0.75 to 1 times the base. The last factors leave room for rounding.
    EXPECT_GE(d.lengths[size_t(s)], length * 0.75f * 0.9999f);
    EXPECT_LE(d.lengths[size_t(s)], length * 1.0001f);
  }
  EXPECT_EQ(onSurface, d.strands);
}

// Lit from behind, the strands of a hair material pass the lamp's light on
// through the fibre, which a surface facing the camera cannot: the hair
// around the ball's outline is brighter with the hair material than with
// a diffuse one, beyond the noise of both.
TEST_F(FurFrame, AHairMaterialLightsTheOutlineHairFromBehind) {
  const Mesh ball = sphereMesh(1.0f, 10, 16);
  struct Case {
    const char* name;
    const char* brdf;
  };
  const Case cases[] = {
      {"diffuse", kGreyBrdf},
      {"hair", "BRDFHair \"grey brdf\" {\n  specular_power = float 20;\n}\n"},
  };
  double mean[2] = {}, se[2] = {};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(cases[k].name);
    // The second material needs a fresh scene, so the fixture is taken down and set up again by
    // hand. The test framework's own TearDown then cleans up after the last case.
    if (k > 0) {
      TearDown();
      SetUp();
    }
    ASSERT_NO_FATAL_FAILURE(loadFurredMesh(
        ball, 6, 0.5f, "LightOmni \"lamp\" { intensity = float 200; transform = transform(1 0 0 0 1 0 0 0 1 ; -1 6 -1); }\n",
        cases[k].brdf));
    // The camera ends up near (1.2, -4, 1.6) and the lamp is at (-1, 6, -1), so the ball stands
    // between them and the hair is lit from behind.
    look(ball, 4.0f);
    for (int frame = 0; frame < 8; ++frame) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
    Scene& scene = *core->scene;
    const int W = core->renderWidth, H = core->renderHeight;
    const kernels::PathCamera traced = kernels::PathCamera::fromRecord(scene.perFrameData.camera);
    const std::vector<uint8_t> bytes = readBytes(scene.deviceData[0].buffers.floatBuffer.resource.get());
    ASSERT_GE(bytes.size(), 4 * size_t(W) * size_t(H));
    const std::vector<float> image = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
    ASSERT_GE(image.size(), 4 * size_t(W) * size_t(H));
    // Hair against the background: a depth where the ray misses the ball.
    double sum = 0, sumSq = 0;
    int n = 0;
    for (int p = 0; p < W * H; ++p) {
      float depth;
      std::memcpy(&depth, bytes.data() + 4 * size_t(p), 4);
      const kernels::PathRay ray = traced.ray(float(p % W) + 0.5f, float(p / W) + 0.5f);
      // With a unit direction, a ray meets the unit sphere where t * t + 2 * b * t + c = 0, so b *
      // b - c below zero means a miss. From the eye, c is about 20 - 1 = 19, and the ray through
      // the centre gives 20 - 19 = 1, a hit. The faceted mesh lies inside the sphere, so a ray
      // that misses the sphere misses the mesh too.
      const float b = kernels::dot(ray.origin, ray.direction), c = kernels::dot(ray.origin, ray.origin) - 1.0f;
      if (!(depth > 0.0f) || b * b - c >= 0.0f) continue;
      const double y = 0.2126 * image[4 * size_t(p)] + 0.7152 * image[4 * size_t(p) + 1] + 0.0722 * image[4 * size_t(p) + 2];
      sum += y, sumSq += y * y, ++n;
    }
    ASSERT_GE(n, 30) << "hair around the outline";
    mean[k] = sum / n;
    // The standard error of the mean, from the spread over the pixels. Rounding can push the
    // variance slightly below zero, which the max stops from reaching the square root.
    se[k] = std::sqrt(std::max(sumSq / n - mean[k] * mean[k], 0.0) / n);
    RecordProperty(std::string(cases[k].name) + "OutlineLuminance", std::to_string(mean[k]));
    savePicture(image, k == 0 ? "solvane_fur_backlit_diffuse.png" : "solvane_fur_backlit_hair.png");
  }
  // The gap has to exceed four standard errors of the difference. Errors of 0.003 and 0.004
  // combine to 0.005 and would ask for a gap above 0.02.
  EXPECT_GT(mean[1] - mean[0], 4.0 * std::sqrt(se[0] * se[0] + se[1] * se[1]))
      << "hair " << mean[1] << ", diffuse " << mean[0];
}

TEST_F(FurFrame, AFurredSphereShowsItsHairAtTheDepthOfTheTubes) {
  const Mesh ball = sphereMesh(1.0f, 10, 16);
  ASSERT_NO_FATAL_FAILURE(loadFurredMesh(
      ball, 6, 0.5f, "LightOmni \"lamp\" { intensity = float 60; transform = transform(1 0 0 0 1 0 0 0 1 ; 2 -5 4); }\n"));
  look(ball, 4.0f);
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  Scene& scene = *core->scene;
  BLASWrapper* blas = furBLAS();
  ASSERT_TRUE(blas);
  ASSERT_EQ(blas->buildOrder.count, 1);
  const ChunkData d = chunk(*blas->buildOrder[0]);
  // All strands are expected in the one chunk, so the reference below misses none of them.
  ASSERT_EQ(d.strands, 6 * ball.triangles());

  // The reference: the mesh by Embree, the tubes one by one.
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene mesh = rtcNewScene(device);
  std::vector<float> corners;
  // Each face gets its own three corners, so the soup needs no indices: 288 triangles become 864
  // corners.
  for (int i : ball.faces) corners.insert(corners.end(), ball.positions.begin() + 3 * i, ball.positions.begin() + 3 * i + 3);
  RTCGeometry geometry = newTriangleSoup(device, corners.data(), corners.size() / 3, [](const float* in, float* out) {
    out[0] = in[0], out[1] = in[1], out[2] = in[2];
  });
  rtcAttachGeometry(mesh, geometry);
  // The scene keeps its own reference once the geometry is attached, so this one can go. The
  // commit has to come before the first ray.
  rtcReleaseGeometry(geometry);
  rtcCommitScene(mesh);
  struct Hit {
    float distance;
    bool onHair;
  };
  // The nearest hit along a ray, from the mesh and then every tube in turn. The search starts at
  // the mesh's distance, or infinity for a miss, and each tube is tested up to the nearest hit so
  // far, so hair behind the ball does not count.
  auto reference = [&](const kernels::PathRay& ray) {
    const RTCRayHit rh = firstHit(mesh, ray);
    Hit h{rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? std::numeric_limits<float>::infinity() : rh.ray.tfar, false};
    const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z}, dir[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    for (int32_t s = 0; s < d.strands; ++s)
      for (int32_t j = 0; j + 1 < d.knots; ++j) {
        const float* p = &d.points[6 * (size_t(d.firsts[size_t(s)]) + size_t(j))];
        // The direction stored with a knot is its tangent times the radius, so its length is the
        // radius: (0, 0.02, 0) means 0.02. The next knot starts six floats on, and the last knot
        // of a strand has none after it, which is why the loop stops one short.
        const float r0 = std::sqrt(p[3] * p[3] + p[4] * p[4] + p[5] * p[5]);
        const float r1 = std::sqrt(p[9] * p[9] + p[10] * p[10] + p[11] * p[11]);
        float t, along;
        if (kernels::hairTubeHit(o, dir, 0.0f, h.distance, p, r0, p + 6, r1, t, along)) h = {t, true};
      }
    return h;
  };

  const int W = core->renderWidth, H = core->renderHeight;
  // The rays come from the camera record the frame itself used, so both sides look through the
  // same pixels.
  const kernels::PathCamera traced = kernels::PathCamera::fromRecord(scene.perFrameData.camera);
  const std::vector<uint8_t> bytes = readBytes(scene.deviceData[0].buffers.floatBuffer.resource.get());
  std::vector<float> depths(bytes.size() / 4);
  std::memcpy(depths.data(), bytes.data(), 4 * depths.size());
  ASSERT_GE(depths.size(), size_t(W) * size_t(H));

  std::vector<int> onHair, all;
  std::vector<Hit> hits(size_t(W) * size_t(H));
  for (int p = 0; p < W * H; ++p) {
    // Rays go through pixel centres. In a row of 96 pixels, p = 100 is column 4 of row 1, at (4.5,
    // 1.5).
    hits[size_t(p)] = reference(traced.ray(float(p % W) + 0.5f, float(p / W) + 0.5f));
    all.push_back(p);
    if (hits[size_t(p)].onHair) onHair.push_back(p);
  }
  // The selection below takes 70 of these pixels, so fewer would read past the end of the list.
  ASSERT_GE(onHair.size(), 70u) << "hair covers part of the view";
  // A fixed seed picks the same pixels on every run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 rng(212);
  std::shuffle(onHair.begin(), onHair.end(), rng);
  std::shuffle(all.begin(), all.end(), rng);
  std::vector<int> chosen(onHair.begin(), onHair.begin() + 70);
  // Thirty pixels from the whole frame bring the ball and the background into the comparison. A
  // pixel may be in both groups and is then compared twice, so the total stays 100.
  chosen.insert(chosen.end(), all.begin(), all.begin() + 30);
  int agreeing = 0;
  for (int p : chosen) {
    const Hit& hit = hits[size_t(p)];
    const float depth = depths[size_t(p)];
    // A hit may differ by a thousandth of its distance, 0.004 at a distance of 4. A ray that meets
    // nothing must have left a depth of exactly 0.
    const bool same = std::isfinite(hit.distance) ? std::fabs(depth - hit.distance) <= 1e-3f * hit.distance : depth == 0.0f;
    agreeing += same;
    EXPECT_TRUE(same) << "pixel " << p % W << " " << p / W << ": " << depth << " against " << hit.distance;
  }
  EXPECT_EQ(agreeing, 100);
  RecordProperty("hairPixels", int(onHair.size()));

  // The hair is lit: its pixels are brighter than the background.
  const std::vector<float> image = readHalf4(core->outputBuffer(0, core->frameSlot, kOutputBeauty));
  ASSERT_GE(image.size(), 4 * size_t(W) * size_t(H));
  double hairLight = 0, background = 0;
  int backgroundPixels = 0;
  for (int p = 0; p < W * H; ++p) {
    const double y = 0.2126 * image[4 * size_t(p)] + 0.7152 * image[4 * size_t(p) + 1] + 0.0722 * image[4 * size_t(p) + 2];
    if (hits[size_t(p)].onHair) hairLight += y;
    if (!std::isfinite(hits[size_t(p)].distance)) background += y, ++backgroundPixels;
  }
  hairLight /= double(onHair.size());
  background /= double(std::max(1, backgroundPixels));
  RecordProperty("hairLuminance", std::to_string(hairLight));
  EXPECT_GT(hairLight, 0.01);
  savePicture(image, "solvane_furred_sphere.png");
  rtcReleaseScene(mesh);
  rtcReleaseDevice(device);

  // When the variable names a file, the depths are written there as a grey PGM image. Misses are
  // black, and hits run from near white down to 55 at the farthest depth, so half that depth gives
  // 155.
  if (const char* shot = std::getenv("SOLVANE_FUR_FRAME_PGM")) {
    std::ofstream out(shot, std::ios::binary);
    out << "P5 " << W << " " << H << " 255\n";
    float far = 0;
    for (int p = 0; p < W * H; ++p) far = std::max(far, depths[size_t(p)]);
    for (int p = 0; p < W * H; ++p)
      out.put(char(depths[size_t(p)] == 0 ? 0 : int(255 - 200 * depths[size_t(p)] / far)));
  }
}

// Two adapters, each a device that grows the strands itself.
// A scene file's fur with its texture graph, on a core whose scene has
// shading graphs of its own.
class FurTextures : public ManagedSceneCoreTest {
 protected:
  const char* folderPrefix() const override { return "solvane-fur-textures-"; }
  std::vector<float> floats(ID3D12Resource* resource) {
    const std::vector<uint8_t> bytes = readBytes(resource);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
  // Chunk buffer `kind` of device 0.
  std::vector<float> buffer(const BLASGeometry& g, int kind) {
    // Kinds here count from the first hair buffer, as the kHairChunk constants do, and are shifted
    // to their place among the geometry's buffers.
    return floats(g.deviceBuffers[BLASGeometry::kHairSegmentBoxes + kind][0].get());
  }
};

// Read from the scene file, the fur's length and density follow a checker
// of 1 and 0.25 over the mesh's UVs: the density at each face's centre, the
// length at each strand's root.
TEST_F(FurTextures, TheFursTexturesScaleItsStrandsOnTheDevice) {
  const Mesh grid = gridMesh(4, 4);
  std::vector<float> uvs;
  // The UVs are the positions divided by the grid's width, so they run from 0 to 1 over the mesh
  // and the position faces can serve for them too.
  for (size_t i = 0; i < grid.positions.size(); i += 3) uvs.insert(uvs.end(), {grid.positions[i] / 4, grid.positions[i + 1] / 4, 0});
  std::string text = grid.text("mesh");
  std::string faces = "ints [";
  for (int i : grid.faces) faces += " " + std::to_string(i);
  // The UVs go inside the mesh's block, in front of its closing brace. This has to happen before
  // other blocks are appended, because the last brace would then belong to one of those.
  text.insert(text.rfind('}'), "  map_channels = list [ list [ int 1 " + sceneNumbers("vectors", uvs) + " " + faces + " ] ] ];\n");
  text += "TexChecker \"checker\" { white_color = acolor(1 1 1 1); black_color = acolor(0.25 0.25 0.25 1); }\n"
          "GeomHair \"hair\" { mesh = ref \"mesh\"; distribution = int 0; perFace = int 40; length_base = float 0.5;"
          " length_var = float 0; dir_var = float 0; gravity_base = float 0; thickness_base = float 0.02;"
          " length_tex = ref \"checker\"; density_tex = ref \"checker\"; }\n"
          "BRDFZorvMtl \"grey brdf\" { }\nMtlSingleBRDF \"grey\" { brdf = ref \"grey brdf\"; }\n"
          "Node \"body\" { geometry = ref \"mesh\"; material = ref \"grey\"; transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n"
          "Node \"fur\" { geometry = ref \"hair\"; }\n";
  ASSERT_NO_FATAL_FAILURE(loadText("textured-fur.zvscene", text));
  ZorvFurEx* fur = nullptr;
  for (MovableUID id = 0; id < scene().objects.recordCount() && !fur; ++id)
    if (scene().objects.isLiveObject(id) && scene().objects.getMovableObject(id) &&
        scene().objects.getMovableObject(id)->kind == kObjectFur)
      fur = static_cast<ZorvFurEx*>(scene().objects.getMovableObject(id));
  ASSERT_TRUE(fur);
  // Without both texture links the strands would be plain, so the test stops here if either is
  // missing.
  ASSERT_TRUE(fur->textureNodes[2] && fur->textureNodes[6]);
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);

  // The checker has two cells each way over the unit square: (0.25, 0.25) falls in an even cell
  // and gives 1, (0.75, 0.25) in an odd one and gives 0.25.
  auto checker = [](float u, float v) {
    return (int(std::floor(2 * u)) + int(std::floor(2 * v))) % 2 ? 0.25f : 1.0f;
  };
  int64_t expected = 0;
  for (int t = 0; t < grid.triangles(); ++t) {
    float u = 0, v = 0;
    for (int k = 0; k < 3; ++k) u += uvs[3 * size_t(grid.faces[3 * t + k])] / 3, v += uvs[3 * size_t(grid.faces[3 * t + k]) + 1] / 3;
    // Half of the 32 triangles have their centre in a white cell and grow 40 hairs, the other half
    // grow 10, so the total is 640 + 160 = 800.
    expected += std::lround(40 * checker(u, v));
  }
  EXPECT_EQ(fur->properties.find("stat_num_gen_strands")->value.intValue(), expected);
  ASSERT_TRUE(fur->generatedGeometry);
  BLASWrapper* blas = scene().tlas->getInstanceBLAS(fur->generatedGeometry->instanceId);
  ASSERT_TRUE(blas);
  ASSERT_EQ(blas->buildOrder.count, 1);
  const BLASGeometry& g = *blas->buildOrder[0];
  ASSERT_EQ(g.strandCount, expected);
  const std::vector<float> lengths = buffer(g, kHairChunkLength), uvw = buffer(g, kHairChunkUVW);
  ASSERT_EQ(uvw.size(), size_t(3 * expected));
  int checked = 0, wrong = 0;
  for (int32_t s = 0; s < g.strandCount; ++s) {
    const float u = uvw[3 * size_t(s)], v = uvw[3 * size_t(s) + 1];
    // A root this close to a border between cells may be rounded to either side, so it is passed
    // over.
    if (std::fabs(u - 0.5f) < 1e-4f || std::fabs(v - 0.5f) < 1e-4f) continue;
    ++checked;
    wrong += std::fabs(lengths[size_t(s)] - 0.5f * checker(u, v)) > 1e-5f;
  }
  // Keeps the check from passing because too many strands were skipped.
  EXPECT_GT(checked, g.strandCount * 9 / 10);
  EXPECT_EQ(wrong, 0);

  // The launches' group boxes meet in the box of every segment.
  const std::vector<float> boxes = buffer(g, kHairChunkBoxes);
  // Starting from an inverted box, this gathers the union of all segment boxes, each stored as its
  // lowest corner and then its highest.
  float want[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
  for (size_t b = 0; b < boxes.size(); b += 6)
    for (int a = 0; a < 3; ++a) want[a] = std::min(want[a], boxes[b + a]), want[3 + a] = std::max(want[3 + a], boxes[b + 3 + a]);
  const GpuBuffer& threadBoxes = scene().deviceData[0].buffers.hairThreadBBoxes;
  std::vector<float> launches = floats(threadBoxes.allocation.resource());
  ASSERT_GE(launches.size(), size_t(threadBoxes.count) * 3);
  // The buffer's memory may be larger than its contents, so the rest is cut off before the boxes
  // are walked.
  launches.resize(size_t(threadBoxes.count) * 3);
  // The buffer holds the boxes of all threads first and then one box for each group of 32, so
  // threads are 32 of every 33 boxes. A count of 660 corners is 330 boxes: 320 for threads and 10
  // for groups, and the walk below starts at the first group box.
  const size_t threads = size_t(threadBoxes.count) / 2 * 32 / 33;
  float got[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
  for (size_t b = 6 * threads; b < launches.size(); b += 6)
    for (int a = 0; a < 3; ++a) got[a] = std::min(got[a], launches[b + a]), got[3 + a] = std::max(got[3 + a], launches[b + 3 + a]);
  // Minimum and maximum pick existing values without rounding, so the two unions can be compared
  // exactly.
  for (int a = 0; a < 6; ++a) EXPECT_EQ(got[a], want[a]) << a;
}

// The same furred mesh on two software devices. The base does not make the core here, so
// FurFrame::SetUp builds the pipelines of both devices first and makes the core afterwards.
class FurTwoDevices : public FurFrame {
 protected:
  std::vector<d3d12::AdapterConfig> adapters() override {
    d3d12::AdapterConfig second;
    second.description = u"Second CPU Device";
    return {d3d12::AdapterConfig{}, second};
  }
  bool createCoreInSetUp() override { return false; }
  void placeOnGpu() override {
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    core->refreshShaderTables();
  }
  void TearDown() override {
    // The adjustment is set through a free function and would outlast the test, so it is put back
    // before the fixture goes down.
    setHairCountAdjustmentForTests(-1, 0);
    FurFrame::TearDown();
  }
};

TEST_F(FurTwoDevices, BothDevicesWriteTheSameStrands) {
  ASSERT_EQ(hub.devices.count, 2);
  const Mesh grid = gridMesh(10, 5);
  ASSERT_NO_FATAL_FAILURE(loadFurredMesh(grid, 10, 0.8f));
  // A source connected in the application ignores the plug-in's face list.
  fur->placement = 1;
  ZUtils::PtrArray<int> two(2);
  two[0] = 0, two[1] = 1;
  fur->faceList = two;
  look(grid, 12.0f);
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  // The grid has 100 triangles with 10 hairs each. Had the face list been obeyed, its two faces
  // would have given 20 strands.
  EXPECT_EQ(fur->properties.find("stat_num_gen_strands")->value.intValue(), 1000);
  BLASWrapper* blas = furBLAS();
  ASSERT_TRUE(blas);
  ASSERT_EQ(blas->buildOrder.count, 1);
  const BLASGeometry& g = *blas->buildOrder[0];
  for (int kind = BLASGeometry::kHairSegmentBoxes; kind < BLASGeometry::kHairSegmentBoxes + kHairChunkBufferCount;
       ++kind) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(g.deviceBuffers[kind].count, 2);
    const std::vector<uint8_t> first = readBytes(g.deviceBuffers[kind][0].get());
    // Two buffers of zeros would also be equal, so the first has to hold something before the
    // comparison means anything.
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](uint8_t b) { return b != 0; }));
    EXPECT_TRUE(first == readBytes(g.deviceBuffers[kind][1].get()));
  }
  for (const LogLine& l : log->lines) EXPECT_EQ(l.text.find("ZorvFur"), std::string::npos) << l.text;
}

TEST_F(FurTwoDevices, ADeviceCountingFewerStrandsIsNamedAndTheLargerCountIsGrown) {
  // Device 1 is made to count two strands fewer. This has to be set before the frame that grows
  // the hair.
  setHairCountAdjustmentForTests(1, -2);
  const Mesh grid = gridMesh(10, 5);
  ASSERT_NO_FATAL_FAILURE(loadFurredMesh(grid, 10, 0.8f));
  look(grid, 12.0f);
  ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
  int warnings = 0;
  for (const LogLine& l : log->lines)
    warnings += l.text == "ZorvFur hair generation: GPU 1 computed a different number of strands (1000 vs 998).\n";
  // The message must match word for word and appear once, and the fur still has to report the
  // larger count of 1000.
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(fur->properties.find("stat_num_gen_strands")->value.intValue(), 1000);
}

}  // namespace
}  // namespace zvdx::testing
