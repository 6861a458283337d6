// Models of foreign formats through the real program under its console
// wrapper: the view a new scene opens in frames the model, the file's own
// cameras are found by name, and the render's alpha agrees with primary
// rays cast here with Embree on the same triangles from the same camera.
// The models come from the Debian package assimp-testmodels; a test whose
// model is missing is skipped.
#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfFloatAttribute.h>

#include <algorithm>
#include <array>
#include <assimp/Importer.hpp>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app_test_paths.h"
#include "mask_overlap.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

using testsupport::ChildProcess;
using testsupport::readWholeFile;

const std::string kModels = "/usr/share/assimp/models/";
constexpr double kRunSeconds = 120;  // generous: the machine may be busy building

struct Vec {
  float x = 0, y = 0, z = 0;
};

// The render's alpha channel, rows from the top.
struct AlphaImage {
  int width = 0, height = 0;
  std::vector<float> alpha;
  float coverage() const {
    double sum = 0;
    for (float a : alpha) sum += a;
    return alpha.empty() ? 0.0f : float(sum / double(alpha.size()));
  }
};

AlphaImage readAlpha(const std::string& path) {
  AlphaImage image;
  Imf::InputFile file(path.c_str());
  const Imath::Box2i window = file.header().dataWindow();
  image.width = window.max.x - window.min.x + 1;
  image.height = window.max.y - window.min.y + 1;
  image.alpha.assign(size_t(image.width) * size_t(image.height), 0.0f);
  Imf::FrameBuffer buffer;
  char* base = reinterpret_cast<char*>(image.alpha.data()) -
               (size_t(window.min.x) + size_t(window.min.y) * size_t(image.width)) * sizeof(float);
  buffer.insert("A", Imf::Slice(Imf::FLOAT, base, sizeof(float), sizeof(float) * size_t(image.width)));
  file.setFrameBuffer(buffer);
  file.readPixels(window.min.y, window.max.y);
  return image;
}

// The camera the program logs for the frame it wrote.
struct LoggedCamera {
  Vec right, up, back, position;
  float fovDeg = 0;
};

bool findLoggedCamera(const std::string& log, LoggedCamera& c) {
  const size_t at = log.rfind("camera transform for frame 0: ");
  if (at == std::string::npos) return false;
  return std::sscanf(log.c_str() + at,
                     "camera transform for frame 0: right %f %f %f up %f %f %f back %f %f %f position %f %f %f "
                     "fov %f",
                     &c.right.x, &c.right.y, &c.right.z, &c.up.x, &c.up.y, &c.up.z, &c.back.x, &c.back.y,
                     &c.back.z, &c.position.x, &c.position.y, &c.position.z, &c.fovDeg) == 13;
}

// The render camera the EXR's attributes give: "cameraTransform" holds the
// right, up and back axes and the position as its rows, "cameraFov" the
// horizontal field of view in degrees.
bool readExrCamera(const std::string& path, LoggedCamera& c) {
  Imf::InputFile file(path.c_str());
  const auto* m = file.header().findTypedAttribute<Imf::M44fAttribute>("cameraTransform");
  const auto* fov = file.header().findTypedAttribute<Imf::FloatAttribute>("cameraFov");
  if (!m || !fov) return false;
  const Imath::M44f& t = m->value();
  Vec* rows[4] = {&c.right, &c.up, &c.back, &c.position};
  for (int r = 0; r < 4; ++r) *rows[r] = Vec{t[r][0], t[r][1], t[r][2]};
  c.fovDeg = fov->value();
  return true;
}

// The model's triangles in world space, read with the import's own reading
// steps and node transforms; triangle meshes only, as the import keeps them.
struct Triangles {
  std::vector<float> positions;  // x y z per vertex
  std::vector<unsigned> indices;
};

void collect(const aiScene* scene, const aiNode* node, const aiMatrix4x4& parent, Triangles& out) {
  const aiMatrix4x4 world = parent * node->mTransformation;
  for (unsigned i = 0; i < node->mNumMeshes; ++i) {
    const aiMesh* mesh = scene->mMeshes[node->mMeshes[i]];
    if (mesh->mPrimitiveTypes != aiPrimitiveType_TRIANGLE &&
        mesh->mPrimitiveTypes != (aiPrimitiveType_TRIANGLE | aiPrimitiveType_NGONEncodingFlag))
      continue;
    const unsigned base = unsigned(out.positions.size() / 3);
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D p = world * mesh->mVertices[v];
      out.positions.insert(out.positions.end(), {p.x, p.y, p.z});
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
      for (unsigned k = 0; k < 3; ++k) out.indices.push_back(base + mesh->mFaces[f].mIndices[k]);
  }
  for (unsigned i = 0; i < node->mNumChildren; ++i) collect(scene, node->mChildren[i], world, out);
}

Triangles readTriangles(const std::string& path) {
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_ValidateDataStructure |
                                                     aiProcess_FixInfacingNormals | aiProcess_SortByPType |
                                                     aiProcess_FindInvalidData);
  Triangles out;
  if (scene && scene->mRootNode) collect(scene, scene->mRootNode, aiMatrix4x4(), out);
  return out;
}

// The share of 4 x 4 primary rays per pixel that hit the triangles, for a
// pinhole camera with a horizontal field of view: image-plane coordinates
// in units of the width, y up.
std::vector<float> castMask(const Triangles& model, const LoggedCamera& c, int width, int height) {
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene scene = rtcNewScene(device);
  RTCGeometry mesh = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  const size_t vertices = model.positions.size() / 3, triangles = model.indices.size() / 3;
  auto* p = static_cast<float*>(
      rtcSetNewGeometryBuffer(mesh, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), vertices));
  std::copy(model.positions.begin(), model.positions.end(), p);
  auto* t = static_cast<unsigned*>(rtcSetNewGeometryBuffer(mesh, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                           3 * sizeof(unsigned), triangles));
  std::copy(model.indices.begin(), model.indices.end(), t);
  rtcCommitGeometry(mesh);
  rtcAttachGeometry(scene, mesh);
  rtcReleaseGeometry(mesh);
  rtcCommitScene(scene);

  auto unit = [](Vec v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return Vec{v.x / l, v.y / l, v.z / l};
  };
  const Vec r = unit(c.right), u = unit(c.up), b = unit(c.back);
  const float lensDistance = 1.0f / (2.0f * std::tan(c.fovDeg * 3.14159265358979f / 360.0f));
  std::vector<float> mask(size_t(width) * size_t(height), 0.0f);
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  constexpr int kSub = 4;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int hits = 0;
      for (int s = 0; s < kSub * kSub; ++s) {
        const float px = float(x) + (float(s % kSub) + 0.5f) / kSub;
        const float py = float(y) + (float(s / kSub) + 0.5f) / kSub;
        const float a = px / float(width) - 0.5f, v = (0.5f * float(height) - py) / float(width);
        RTCRayHit hit{};
        hit.ray.org_x = c.position.x;
        hit.ray.org_y = c.position.y;
        hit.ray.org_z = c.position.z;
        hit.ray.dir_x = r.x * a + u.x * v - b.x * lensDistance;
        hit.ray.dir_y = r.y * a + u.y * v - b.y * lensDistance;
        hit.ray.dir_z = r.z * a + u.z * v - b.z * lensDistance;
        hit.ray.tnear = 0.0f;
        hit.ray.tfar = INFINITY;
        hit.ray.mask = 0xFFFFFFFFu;
        hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &hit);
        hits += hit.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
      }
      mask[size_t(y) * size_t(width) + size_t(x)] = float(hits) / float(kSub * kSub);
    }
  }
  rtcReleaseScene(scene);
  rtcReleaseDevice(device);
  return mask;
}

using apptest::intersectionOverUnion;

// Framed: the model takes a fair share of the image, and none of it is cut
// off at the border.
void expectFramed(const AlphaImage& render) {
  EXPECT_GT(render.coverage(), 0.05f);
  EXPECT_LT(render.coverage(), 0.90f);
  const size_t w = size_t(render.width), h = size_t(render.height);
  for (size_t x = 0; x < w; ++x) {
    EXPECT_LT(render.alpha[x], 0.5f) << "top row, x " << x;
    EXPECT_LT(render.alpha[(h - 1) * w + x], 0.5f) << "bottom row";
  }
  for (size_t y = 0; y < h; ++y) {
    EXPECT_LT(render.alpha[y * w], 0.5f) << "left column, y " << y;
    EXPECT_LT(render.alpha[y * w + w - 1], 0.5f) << "right column";
  }
}

class ModelImportProcess : public ::testing::Test {
 protected:
  ModelImportProcess() { std::filesystem::create_directories(T / "o"); }

  int run(const std::vector<std::string>& args, const std::string& name) {
    ChildProcess::Options o;
    o.args = args;
    o.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    o.set = {{"XDG_DATA_HOME", T / name}, {"TMPDIR", T.path()}, {"ZVDX_DUMP_OFFLINE_CAMERA", "1"}};
    o.stdoutPath = T / (name + ".out");
    o.stderrPath = T / (name + ".err");
    ChildProcess wrapper(std::string(SOLVANE_TEST_BIN_DIR) + "/solvane_console", o);
    return wrapper.wait(kRunSeconds);
  }
  // A new scene of `model` rendered into the EXR `exr`; the exit code.
  int renderModel(const std::string& model, const std::string& exr, int width, int height, const std::string& name) {
    return run({"-s", model, "-o", exr, "-ow", std::to_string(width), "-oh", std::to_string(height), "-samples",
                "16", "-denoiser", "off"},
               name);
  }
  std::string out(const std::string& name) const { return readWholeFile(T / (name + ".out")); }
  std::string log(const std::string& name) const {
    return readWholeFile(T / (name + "/Morva Group/Solvane/debug_log.txt"));
  }

  testsupport::TempFolder T;
};

TEST_F(ModelImportProcess, ANewSceneOpensFramedOnTheModelAndMatchesRaysCastHere) {
  struct Case {
    const char* model;
    int width, height;
    bool castRays;  // thin legs put too many pixels on the silhouette for the rays' bound
  };
  const Case cases[] = {
      {"glTF2/BoxTextured-glTF/BoxTextured.gltf", 192, 144, true},
      {"Collada/duck.dae", 160, 200, true},
      {"OBJ/spider.obj", 224, 128, false},
      {"BLEND/Suzanne_248.blend", 256, 256, true},
      {"FBX/box.fbx", 256, 256, true},
  };
  int checked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const std::string model = kModels + c.model;
    if (!std::filesystem::exists(model)) continue;
    const std::string name = "m" + std::to_string(checked++);
    const std::string exr = T / ("o/" + name + ".exr");
    ASSERT_EQ(renderModel(model, exr, c.width, c.height, name), 0) << out(name);
    const AlphaImage render = readAlpha(exr);
    ASSERT_EQ(render.width, c.width);
    ASSERT_EQ(render.height, c.height);
    expectFramed(render);

    if (!c.castRays) continue;
    LoggedCamera camera;
    ASSERT_TRUE(findLoggedCamera(log(name), camera)) << log(name);
    const Triangles triangles = readTriangles(model);
    ASSERT_FALSE(triangles.indices.empty());
    const std::vector<float> cast = castMask(triangles, camera, c.width, c.height);
    const float iou = intersectionOverUnion(cast, render.alpha);
    EXPECT_GE(iou, 0.99f);
    std::printf("%s: coverage %.4f, IoU with the rays cast here %.4f\n", c.model, double(render.coverage()),
                double(iou));
  }
  if (checked == 0) GTEST_SKIP() << "assimp-testmodels is not installed";
}

// Where a world point lands in the image of camera `c`, in pixels from the
// top left, as castMask's rays leave the camera.
struct Pixel {
  float x = 0, y = 0;
  bool inFront = false;
};
Pixel project(const LoggedCamera& c, const Vec& p, int width, int height) {
  auto unit = [](Vec v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return Vec{v.x / l, v.y / l, v.z / l};
  };
  auto dot = [](Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  const Vec d{p.x - c.position.x, p.y - c.position.y, p.z - c.position.z};
  const float depth = -dot(d, unit(c.back));
  const float lensDistance = 1.0f / (2.0f * std::tan(c.fovDeg * 3.14159265358979f / 360.0f));
  Pixel out;
  out.inFront = depth > 0.0f;
  out.x = (lensDistance * dot(d, unit(c.right)) / depth + 0.5f) * float(width);
  out.y = 0.5f * float(height) - lensDistance * dot(d, unit(c.up)) / depth * float(width);
  return out;
}

// A model opens upright and shows its broad side: the render's alpha is the
// silhouette of the model's triangles cast here through the camera of the
// EXR's attributes, a part that is on top (a head, a roof) lands in the upper
// half of that silhouette, a long body is seen from the side, and the view
// keeps the model framed.
TEST_F(ModelImportProcess, ModelsOpenUprightAndShowTheirBroadSide) {
  enum Check { kTopIsLowestZ, kTopIsHighestY, kTopIsHighestZ, kBroadSide };
  struct Case {
    const char* model;
    bool halfTurn;  // the importer hands the model over with its up along -Z
    Check check;
  };
  const Case cases[] = {
      {"X/BCN_Epileptic.X", true, kTopIsLowestZ},       {"X/Testwuson.X", true, kTopIsLowestZ},
      {"IFC/AC14-FZK-Haus.ifc", false, kTopIsHighestY}, {"OBJ/WusonOBJ.obj", false, kBroadSide},
      {"PLY/Wuson.ply", false, kBroadSide},
      // A Quick3D object standing on the ground plane, where the package's
      // Wuson of that format hangs below it.
      {"Q3D/E-AT-AT.q3o", false, kTopIsHighestZ},
  };
  constexpr int kWidth = 320, kHeight = 180;
  int checked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const std::string model = kModels + c.model;
    if (!std::filesystem::exists(model)) continue;
    const std::string name = "u" + std::to_string(checked++);
    const std::string exr = T / ("o/" + name + ".exr");
    ASSERT_EQ(renderModel(model, exr, kWidth, kHeight, name), 0) << out(name);
    const AlphaImage render = readAlpha(exr);
    ASSERT_EQ(render.width, kWidth);
    expectFramed(render);
    LoggedCamera camera;
    ASSERT_TRUE(readExrCamera(exr, camera));
    Triangles triangles = readTriangles(model);
    ASSERT_FALSE(triangles.indices.empty());
    const std::vector<float> imported = triangles.positions;
    if (c.halfTurn)
      for (size_t i = 0; i < triangles.positions.size(); i += 3) {
        triangles.positions[i + 1] = -triangles.positions[i + 1];
        triangles.positions[i + 2] = -triangles.positions[i + 2];
      }
    const std::vector<float> cast = castMask(triangles, camera, kWidth, kHeight);
    const float iou = intersectionOverUnion(cast, render.alpha);
    EXPECT_GE(iou, 0.97f);

    // The silhouette's box.
    int top = kHeight, bottom = -1, left = kWidth, right = -1;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (cast[size_t(y) * kWidth + size_t(x)] > 0.5f) {
          top = std::min(top, y), bottom = std::max(bottom, y);
          left = std::min(left, x), right = std::max(right, x);
        }
    ASSERT_GE(bottom, top);

    std::printf("%s: coverage %.4f, IoU %.4f, silhouette %d x %d\n", c.model, double(render.coverage()),
                double(iou), right - left + 1, bottom - top + 1);
    if (c.check == kBroadSide) {
      EXPECT_GE(render.coverage(), 0.10f);
      EXPECT_GE(float(right - left + 1), 1.5f * float(bottom - top + 1));
      continue;
    }
    // The top part: the vertices within 5 % of the extent of the extreme
    // coordinate as imported, projected where the world has them.
    const int axis = c.check == kTopIsHighestY ? 1 : 2;
    const float sign = c.check == kTopIsLowestZ ? -1.0f : 1.0f;
    float lo = INFINITY, hi = -INFINITY;
    for (size_t i = axis; i < imported.size(); i += 3) lo = std::min(lo, imported[i]), hi = std::max(hi, imported[i]);
    const float extreme = sign > 0 ? hi : lo, band = 0.05f * (hi - lo);
    double rows = 0;
    int count = 0;
    for (size_t i = 0; i < imported.size(); i += 3) {
      if (std::fabs(imported[i + size_t(axis)] - extreme) > band) continue;
      const Pixel p = project(camera, {triangles.positions[i], triangles.positions[i + 1], triangles.positions[i + 2]},
                              kWidth, kHeight);
      ASSERT_TRUE(p.inFront);
      rows += p.y;
      ++count;
    }
    ASSERT_GT(count, 0);
    std::printf("%s: the top part's mean row %.1f, silhouette rows %d to %d\n", c.model, rows / count, top, bottom);
    EXPECT_LT(rows / count, 0.5 * (top + bottom)) << "rows " << top << " to " << bottom;
  }
  if (checked == 0) GTEST_SKIP() << "assimp-testmodels is not installed";
}

TEST_F(ModelImportProcess, TheCamerasAFileDefinesAreFoundByName) {
  struct Case {
    const char* model;
    const char* camera;
    int code;
    const char* printed;
  };
  const Case cases[] = {
      {"BLEND/BlenderDefault_276.blend", "Camera", 0, ""},
      {"Collada/duck.dae", "camera1", 0, ""},
      {"Collada/duck.dae", "Camera", 1, "ERROR: Specified camera \"Camera\" not found!\n"},
  };
  int checked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.camera);
    const std::string model = kModels + c.model;
    if (!std::filesystem::exists(model)) continue;
    const std::string name = "c" + std::to_string(checked++);
    const std::string exr = T / ("o/" + name + ".exr");
    ASSERT_EQ(run({"-s", model, "-camera", c.camera, "-o", exr, "-ow", "160", "-oh", "128", "-samples", "2"},
                  name),
              c.code)
        << out(name);
    const std::string printed = out(name);
    if (c.code != 0) {
      EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
      EXPECT_FALSE(std::filesystem::exists(exr));
      continue;
    }
    // The render comes from the file's camera, not from the framed view.
    const AlphaImage render = readAlpha(exr);
    EXPECT_GT(render.coverage(), 0.01f);
    LoggedCamera camera;
    ASSERT_TRUE(findLoggedCamera(log(name), camera));
    LoggedCamera framed;
    const std::string plain = "p" + name;
    ASSERT_EQ(run({"-s", model, "-o", T / ("o/" + plain + ".exr"), "-ow", "160", "-oh", "128", "-samples", "1"},
                  plain),
              0);
    ASSERT_TRUE(findLoggedCamera(log(plain), framed));
    const float moved = std::fabs(camera.position.x - framed.position.x) +
                        std::fabs(camera.position.y - framed.position.y) +
                        std::fabs(camera.position.z - framed.position.z);
    EXPECT_GT(moved, 1e-3f);
  }
  if (checked == 0) GTEST_SKIP() << "assimp-testmodels is not installed";
}

}  // namespace
