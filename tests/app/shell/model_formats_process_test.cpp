// Every model of the Debian package assimp-testmodels that the importer
// reads, opened as a new scene by the real program: it is framed (a fair
// share of the image, no edge touched), not one flat colour, upright where
// its file states its up axis, and the textures that lie beside it are
// read. One test entry per folder of the package, so that they run side by
// side; a folder whose models are missing is skipped.
#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <assimp/Importer.hpp>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/shell/console_job.h"
#include "app_test_paths.h"
#include "mask_overlap.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace model_formats_test {

using testsupport::readWholeFile;
namespace fs = std::filesystem;

const std::string kModels = "/usr/share/assimp/models/";
constexpr int kWidth = 192, kHeight = 128;
constexpr double kJobSeconds = 300;  // generous: a loaded machine, a large model

// Folders of the package that hold no models to open: files broken on
// purpose, reference renders, 3ds max sources, text for the parsers.
const std::set<std::string> kNoModels = {"invalid", "ReferenceImages", "SourceFiles", "ParsingFiles"};

// Models that import but are left out of a check, each with the reason.
enum Skip { kCoverage = 1, kColour = 2 };
struct LeftOut {
  int checks;
  const char* reason;
};
const char* const kThinRing = "a thin ring: framed to its box, its pixels cover under 5 %";
const char* const kFaceOn = "a tetrahedron whose face looks along the framed view: that face fills its outline";
const std::map<std::string, LeftOut> kLeftOut = {
    {"AMF/test1.amf", {kColour, kFaceOn}},
    {"AMF/test2.amf", {kColour, kFaceOn}},
    {"AMF/test3.amf", {kColour, kFaceOn}},
    {"AMF/test4.amf", {kColour, kFaceOn}},
    {"AMF/test5.amf", {kColour, kFaceOn}},
    {"AMF/test5a.amf", {kColour, kFaceOn}},
    {"AMF/test6.amf", {kColour, kFaceOn}},
    {"AMF/test7.amf", {kColour, kFaceOn}},
    {"AMF/test_with_mat.amf", {kColour, kFaceOn}},
    {"NFF/NFF/tetrahedron.nff", {kColour, kFaceOn}},
    {"AMF/test8.amf", {kCoverage, "two small objects far apart: framed whole, they cover under 1 %"}},
    {"AMF/test9.amf", {kCoverage, "two small objects far apart: framed whole, they cover under 1 %"}},
    {"BLEND/MirroredCube_252.blend", {kCoverage, "two small cubes far apart: framed whole, they cover under 5 %"}},
    {"ASE/MotionCaptureROM.ase", {kCoverage, "a skeleton of thin bones, arms spread: under 5 %"}},
    {"FBX/animation_with_skeleton.fbx", {kCoverage, "one long thin rod: under 5 % of its box's view"}},
    {"STL/3DSMaxExport.STL", {kCoverage, "a thin figure across its box: under 5 %"}},
    {"STL/triangle_with_two_solids.stl", {kCoverage, "two small triangles far apart: under 5 %"}},
    {"OBJ/concave_polygon.obj", {kCoverage, kThinRing}},
    {"OBJ/space_in_material_name.obj", {kCoverage, kThinRing}},
    {"Collada/ConcavePolygon.dae", {kCoverage, kThinRing}},
    {"LWO/LWO2/concave_polygon.lwo", {kCoverage, kThinRing}},
    {"LWO/LWO2/concave_self_intersecting.lwo", {kCoverage, kThinRing}},
    {"OBJ/number_formats.obj", {kCoverage, "its one face has no area: its three corners lie on a line"}},
    {"OBJ/regr_3429812.obj", {kCoverage, "a row of tiny triangles along a line: under 1 %"}},
    {"Collada/anims_with_full_rotations_between_keys.DAE", {kCoverage, "a row of tiny boxes along a line: under 1 %"}},
    {"MDL/MDL5 (3DGS A5)/PhosphoricAcid_MDl5.mdl",
     {kColour, "its material's colour is black and it names no skin: black it is"}},
    {"BLEND/yxa_1.blend",
     {kColour, "a thin axe whose textures lie outside the package: its sides take the light alike"}},
};

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> packageFolders() {
  std::vector<std::string> folders;
  if (!fs::is_directory(kModels)) return {"(none)"};
  for (const auto& entry : fs::directory_iterator(kModels))
    if (entry.is_directory() && !kNoModels.count(entry.path().filename().string()))
      folders.push_back(entry.path().filename().string());
  std::sort(folders.begin(), folders.end());
  return folders.empty() ? std::vector<std::string>{"(none)"} : folders;
}

// The model as the program's importer reads it: its triangles in world
// space (node transforms applied), its textures by the names its materials
// give, and the up axis its file states, where it states one.
struct Model {
  std::vector<float> positions;  // x y z per vertex
  std::vector<unsigned> indices;
  std::vector<std::string> textures;  // of the materials its triangles wear
  std::optional<std::array<float, 3>> statedUp;
  bool textured = false;
  // Whether every triangle lies in one plane: one flat face of one colour
  // has nothing to shade, from whatever side it is seen.
  bool planar() const {
    const auto at = [&](unsigned i) {
      return std::array<double, 3>{positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
    };
    std::array<double, 3> n{0, 0, 0}, o = at(indices[0]);
    double scale = 0;
    for (size_t t = 0; t + 2 < indices.size() && n == std::array<double, 3>{0, 0, 0}; t += 3) {
      const auto a = at(indices[t]), b = at(indices[t + 1]), c = at(indices[t + 2]);
      n = {(b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1]),
           (b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]),
           (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])};
      o = a;
    }
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length == 0) return true;
    for (unsigned i : indices) {
      const auto p = at(i);
      for (int k = 0; k < 3; ++k) scale = std::max(scale, std::fabs(p[size_t(k)] - o[size_t(k)]));
    }
    for (unsigned i : indices) {
      const auto p = at(i);
      const double d = ((p[0] - o[0]) * n[0] + (p[1] - o[1]) * n[1] + (p[2] - o[2]) * n[2]) / length;
      if (std::fabs(d) > 1e-4 * scale) return false;
    }
    return true;
  }
};

void collect(const aiScene* scene, const aiNode* node, const aiMatrix4x4& parent, Model& out,
             std::set<unsigned>& materials) {
  const aiMatrix4x4 world = parent * node->mTransformation;
  for (unsigned i = 0; i < node->mNumMeshes; ++i) {
    const aiMesh* mesh = scene->mMeshes[node->mMeshes[i]];
    if (!(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) || mesh->mNumFaces == 0) continue;
    materials.insert(mesh->mMaterialIndex);
    const unsigned base = unsigned(out.positions.size() / 3);
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D p = world * mesh->mVertices[v];
      out.positions.insert(out.positions.end(), {p.x, p.y, p.z});
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
      if (mesh->mFaces[f].mNumIndices == 3)
        for (unsigned k = 0; k < 3; ++k) out.indices.push_back(base + mesh->mFaces[f].mIndices[k]);
  }
  for (unsigned i = 0; i < node->mNumChildren; ++i) collect(scene, node->mChildren[i], world, out, materials);
}

// The up axis a file states, in the importer's coordinates: glTF, X3D and
// VRML define +Y, 3MF +Z, IFC +Z (the importer turns it to +Y); Collada
// files name theirs (turned to +Y), FBX files theirs in "UpAxis" and
// "UpAxisSign", OpenGEX files in their "up" metric.
std::optional<std::array<float, 3>> statedUpAxis(const std::string& path, const aiScene* scene) {
  const std::string ext = lower(fs::path(path).extension().string());
  if (ext == ".gltf" || ext == ".glb" || ext == ".x3d" || ext == ".wrl" || ext == ".ifc")
    return std::array<float, 3>{0, 1, 0};
  if (ext == ".3mf") return std::array<float, 3>{0, 0, 1};
  if (ext == ".dae" || ext == ".zae") return std::array<float, 3>{0, 1, 0};
  if (ext == ".fbx" && scene->mMetaData) {
    int32_t axis = -1, sign = 1;
    scene->mMetaData->Get("UpAxis", axis);
    scene->mMetaData->Get("UpAxisSign", sign);
    if (axis < 0 || axis > 2) return std::nullopt;
    std::array<float, 3> up{0, 0, 0};
    up[size_t(axis)] = sign < 0 ? -1.0f : 1.0f;
    return up;
  }
  if (ext == ".ogex") {
    static const std::regex metric(R"(Metric\s*\(\s*key\s*=\s*"up"\s*\)\s*\{\s*string\s*\{\s*"([xyz])\")");
    std::smatch m;
    const std::string text = readWholeFile(path);
    if (!std::regex_search(text, m, metric)) return std::array<float, 3>{0, 0, 1};  // the format's default
    std::array<float, 3> up{0, 0, 0};
    up[size_t(m[1].str()[0] - 'x')] = 1.0f;
    return up;
  }
  return std::nullopt;
}

std::optional<Model> importModel(const std::string& path) {
  Assimp::Importer importer;
  importer.SetPropertyInteger("IMPORT_COLLADA_USE_COLLADA_NAMES", 1);
  importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
  const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_ValidateDataStructure |
                                                     aiProcess_FixInfacingNormals | aiProcess_SortByPType |
                                                     aiProcess_FindInvalidData);
  if (!scene || !scene->mRootNode) return std::nullopt;
  Model model;
  std::set<unsigned> materials;
  collect(scene, scene->mRootNode, aiMatrix4x4(), model, materials);
  if (model.indices.empty()) return std::nullopt;
  for (unsigned m : materials) {
    if (m >= scene->mNumMaterials) continue;
    for (int type = aiTextureType_DIFFUSE; type <= aiTextureType_UNKNOWN; ++type)
      for (unsigned t = 0; t < scene->mMaterials[m]->GetTextureCount(aiTextureType(type)); ++t) {
        aiString name;
        if (scene->mMaterials[m]->GetTexture(aiTextureType(type), t, &name) != aiReturn_SUCCESS) continue;
        if (type == aiTextureType_DIFFUSE || type == aiTextureType_BASE_COLOR) model.textured = true;
        // Embedded textures travel in the file.
        if (name.length == 0 || name.C_Str()[0] == '*' || scene->GetEmbeddedTexture(name.C_Str())) continue;
        model.textures.push_back(name.C_Str());
      }
  }
  model.statedUp = statedUpAxis(path, scene);
  return model;
}

// The image files beside the model that its materials name (by the name as
// given, or its last part), and, for a texture without a name of its own
// (the importer's "$texture_dummy.bmp"), an image of the model's own name.
std::set<std::string> texturesBeside(const std::string& path, const Model& model) {
  const fs::path folder = fs::path(path).parent_path();
  std::map<std::string, std::string> files;  // lower-case name to the file
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) files[lower(entry.path().filename().string())] = entry.path().string();
  std::set<std::string> beside;
  for (std::string name : model.textures) {
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name == "$texture_dummy.bmp") {
      const std::string stem = lower(fs::path(path).stem().string());
      for (const char* ext : {".bmp", ".png", ".jpg", ".tga", ".pcx"})
        if (files.count(stem + ext)) beside.insert(files[stem + ext]);
      continue;
    }
    const std::string last = lower(fs::path(name).filename().string());
    if (files.count(last)) beside.insert(files[last]);
  }
  return beside;
}

// An EXR's channels.
struct Render {
  int width = 0, height = 0;
  std::vector<float> r, g, b, a;
  float coverage() const {
    double sum = 0;
    for (float v : a) sum += v > 0.5f ? 1 : 0;
    return a.empty() ? 0.0f : float(sum / double(a.size()));
  }
  bool touchesAnEdge() const {
    for (int x = 0; x < width; ++x)
      if (a[size_t(x)] > 0.5f || a[size_t(height - 1) * size_t(width) + size_t(x)] > 0.5f) return true;
    for (int y = 0; y < height; ++y)
      if (a[size_t(y) * size_t(width)] > 0.5f || a[size_t(y) * size_t(width) + size_t(width - 1)] > 0.5f) return true;
    return false;
  }
  // The spread of the model's colour: the largest distance between the mean
  // colours of 8 x 8 cells the model covers (noise averages out in a cell),
  // relative to the mean brightness; -1 for fewer than two such cells.
  float colourSpread() const {
    constexpr int kCell = 8;
    std::vector<std::array<double, 3>> means;
    double brightness = 0;
    for (int cy = 0; cy + kCell <= height; cy += kCell)
      for (int cx = 0; cx + kCell <= width; cx += kCell) {
        std::array<double, 3> sum{0, 0, 0};
        int n = 0;
        for (int y = cy; y < cy + kCell; ++y)
          for (int x = cx; x < cx + kCell; ++x) {
            const size_t p = size_t(y) * size_t(width) + size_t(x);
            if (a[p] < 0.999f) continue;
            sum[0] += r[p], sum[1] += g[p], sum[2] += b[p];
            ++n;
          }
        if (n < kCell * kCell * 3 / 4) continue;
        for (double& s : sum) s /= n;
        means.push_back(sum);
        brightness += (sum[0] + sum[1] + sum[2]) / 3;
      }
    if (means.size() < 2 || brightness <= 0) return means.size() < 2 ? -1.0f : 0.0f;
    brightness /= double(means.size());
    double spread = 0;
    for (const auto& p : means)
      for (const auto& q : means)
        spread = std::max(spread, std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                            (p[2] - q[2]) * (p[2] - q[2])));
    return float(spread / brightness);
  }
};

Render readRender(const std::string& exr) {
  Render out;
  auto channels = apptest::readExrChannels(exr, out.width, out.height);
  out.r = channels["R"], out.g = channels["G"], out.b = channels["B"], out.a = channels["A"];
  return out;
}

// The render camera the EXR's attributes give (right, up, back, position
// and the horizontal field of view in degrees).
struct Camera {
  std::array<float, 3> right, up, back, position;
  float fovDeg = 0;
};

std::optional<Camera> readCamera(const std::string& exr) {
  Imf::InputFile file(exr.c_str());
  const auto* m = file.header().findTypedAttribute<Imf::M44fAttribute>("cameraTransform");
  const auto* fov = file.header().findTypedAttribute<Imf::FloatAttribute>("cameraFov");
  if (!m || !fov) return std::nullopt;
  Camera c;
  std::array<float, 3>* rows[4] = {&c.right, &c.up, &c.back, &c.position};
  for (int r = 0; r < 4; ++r) *rows[r] = {m->value()[r][0], m->value()[r][1], m->value()[r][2]};
  c.fovDeg = fov->value();
  return c;
}

using Rotation = std::array<std::array<float, 3>, 3>;  // rows

// The 24 turns that take axes to axes.
std::vector<Rotation> axisTurns() {
  std::vector<Rotation> turns;
  const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& p : perms)
    for (int signs = 0; signs < 8; ++signs) {
      Rotation r{};
      for (int i = 0; i < 3; ++i) r[size_t(i)][size_t(p[i])] = (signs >> i) & 1 ? -1.0f : 1.0f;
      const float det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                        r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                        r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
      if (det > 0) turns.push_back(r);
    }
  return turns;
}

std::array<float, 3> apply(const Rotation& r, const std::array<float, 3>& v) {
  return {r[0][0] * v[0] + r[0][1] * v[1] + r[0][2] * v[2], r[1][0] * v[0] + r[1][1] * v[1] + r[1][2] * v[2],
          r[2][0] * v[0] + r[2][1] * v[1] + r[2][2] * v[2]};
}
// The inverse of a turn is its transpose.
std::array<float, 3> applyInverse(const Rotation& r, const std::array<float, 3>& v) {
  return {r[0][0] * v[0] + r[1][0] * v[1] + r[2][0] * v[2], r[0][1] * v[0] + r[1][1] * v[1] + r[2][1] * v[2],
          r[0][2] * v[0] + r[1][2] * v[1] + r[2][2] * v[2]};
}

// The model turned by `turn` as seen through the camera: the share of 2 x 2
// rays per pixel that hit it.
class Silhouettes {
 public:
  explicit Silhouettes(const Model& model) : m_device(rtcNewDevice(nullptr)), m_scene(rtcNewScene(m_device)) {
    RTCGeometry mesh = rtcNewGeometry(m_device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* p = static_cast<float*>(rtcSetNewGeometryBuffer(mesh, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                          3 * sizeof(float), model.positions.size() / 3));
    std::copy(model.positions.begin(), model.positions.end(), p);
    auto* t = static_cast<unsigned*>(rtcSetNewGeometryBuffer(mesh, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                             3 * sizeof(unsigned), model.indices.size() / 3));
    std::copy(model.indices.begin(), model.indices.end(), t);
    rtcCommitGeometry(mesh);
    rtcAttachGeometry(m_scene, mesh);
    rtcReleaseGeometry(mesh);
    rtcCommitScene(m_scene);
  }
  ~Silhouettes() {
    rtcReleaseScene(m_scene);
    rtcReleaseDevice(m_device);
  }
  std::vector<float> cast(const Camera& c, const Rotation& turn, int width, int height) const {
    const auto unit = [](std::array<float, 3> v) {
      const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      return std::array<float, 3>{v[0] / l, v[1] / l, v[2] / l};
    };
    // Turning the model by `turn` is turning the camera back.
    const auto r = applyInverse(turn, unit(c.right)), u = applyInverse(turn, unit(c.up)),
               b = applyInverse(turn, unit(c.back)), o = applyInverse(turn, c.position);
    const float lens = 1.0f / (2.0f * std::tan(c.fovDeg * 3.14159265358979f / 360.0f));
    std::vector<float> mask(size_t(width) * size_t(height), 0.0f);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        int hits = 0;
        for (int s = 0; s < 4; ++s) {
          const float px = float(x) + (float(s % 2) + 0.5f) / 2, py = float(y) + (float(s / 2) + 0.5f) / 2;
          const float a = px / float(width) - 0.5f, v = (0.5f * float(height) - py) / float(width);
          RTCRayHit hit{};
          hit.ray.org_x = o[0], hit.ray.org_y = o[1], hit.ray.org_z = o[2];
          hit.ray.dir_x = r[0] * a + u[0] * v - b[0] * lens;
          hit.ray.dir_y = r[1] * a + u[1] * v - b[1] * lens;
          hit.ray.dir_z = r[2] * a + u[2] * v - b[2] * lens;
          hit.ray.tfar = INFINITY;
          hit.ray.mask = 0xFFFFFFFFu;
          hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
          rtcIntersect1(m_scene, &context, &hit);
          hits += hit.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
        }
        mask[size_t(y) * size_t(width) + size_t(x)] = float(hits) / 4.0f;
      }
    return mask;
  }

 private:
  RTCDevice m_device;
  RTCScene m_scene;
};

using apptest::intersectionOverUnion;

// Whether the stated up of the model points up in the image, found by the
// turn of the importer's coordinates that casts the render's silhouette; no
// answer when turns that disagree about up cast it alike (a box, a sphere).
std::optional<bool> upPointsUp(const Model& model, const Camera& camera, const Render& render, float& bestIou) {
  const Silhouettes silhouettes(model);
  std::vector<std::pair<float, bool>> scored;  // IoU, and whether up then points up
  for (const Rotation& turn : axisTurns()) {
    const auto up = apply(turn, *model.statedUp);
    const float along = up[0] * camera.up[0] + up[1] * camera.up[1] + up[2] * camera.up[2];
    scored.push_back({intersectionOverUnion(silhouettes.cast(camera, turn, render.width, render.height), render.a),
                      along > 0.5f});
  }
  std::sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  bestIou = scored.front().first;
  for (const auto& [iou, up] : scored)
    if (up != scored.front().second && iou > scored.front().first - 0.02f) return std::nullopt;
  return scored.front().second;
}

class ModelFormats : public ::testing::TestWithParam<std::string> {
 protected:
  testsupport::TempFolder T;
};

TEST_P(ModelFormats, EveryModelOpensFramedUprightColouredAndTextured) {
  if (GetParam() == "(none)") GTEST_SKIP() << "assimp-testmodels is not installed";
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(kModels + GetParam()))
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  Assimp::Importer formats;
  int rendered = 0, upright = 0;
  for (const std::string& path : paths) {
    const std::string ext = fs::path(path).extension().string();
    if (ext.empty() || !formats.IsExtensionSupported(ext)) continue;
    const std::string relative = path.substr(kModels.size());
    const auto left = kLeftOut.find(relative);
    const int skipped = left == kLeftOut.end() ? 0 : left->second.checks;
    const std::optional<Model> model = importModel(path);
    if (!model) {
      std::printf("%s: the importer reads no triangles from it\n", relative.c_str());
      continue;
    }
    SCOPED_TRACE(relative);
    const std::string name = "m" + std::to_string(rendered++), exr = T / (name + ".exr");
    const int code = apptest::runConsoleJob(T,
                                            {"-s", path, "-o", exr, "-ow", std::to_string(kWidth), "-oh",
                                             std::to_string(kHeight), "-samples", "8", "-headless"},
                                            name, kJobSeconds);
    const std::string out = readWholeFile(T / (name + ".out"));
    const std::string log = readWholeFile(T / "Morva Group/Solvane/debug_log.txt");
    fs::remove(T / "Morva Group/Solvane/debug_log.txt");
    ASSERT_EQ(code, 0) << out;
    const Render render = readRender(exr);
    ASSERT_EQ(render.width, kWidth);
    const float coverage = render.coverage(), spread = render.colourSpread();
    if (!(skipped & kCoverage)) {
      EXPECT_GE(coverage, 0.05f);
      EXPECT_LE(coverage, 0.90f);
    }
    EXPECT_FALSE(render.touchesAnEdge());
    // One face has nothing to shade; a model too thin for whole cells has no
    // spread to measure.
    const bool flatByNature = model->planar();
    if (!flatByNature && !(skipped & kColour) && spread >= 0.0f) EXPECT_GE(spread, 0.05f) << "one flat colour";

    std::string up = "not stated";
    if (model->statedUp) {
      const std::optional<Camera> camera = readCamera(exr);
      ASSERT_TRUE(camera);
      float iou = 0;
      const std::optional<bool> points = upPointsUp(*model, *camera, render, iou);
      up = !points ? "undecided" : *points ? "up" : "NOT UP";
      if (points) {
        EXPECT_TRUE(*points) << "its stated up axis does not point up in the image (silhouette IoU " << iou << ")";
        ++upright;
      }
    }
    for (const std::string& texture : texturesBeside(path, *model)) {
      EXPECT_NE(log.find("Read texture file '" + texture + "'"), std::string::npos) << texture << " beside it";
      EXPECT_EQ(out.find("Failed to load texture file '" + texture), std::string::npos) << out;
    }
    std::printf("%s: coverage %.3f, colour spread %.3f%s, up %s%s%s\n", relative.c_str(), double(coverage),
                double(spread), flatByNature ? " (one flat face)" : "", up.c_str(), skipped ? "; left out: " : "",
                skipped ? left->second.reason : "");
    fs::remove(exr);
  }
  std::printf("%s: %d models rendered, %d with a stated up axis checked\n", GetParam().c_str(), rendered, upright);
}

INSTANTIATE_TEST_SUITE_P(Package, ModelFormats, ::testing::ValuesIn(packageFolders()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace model_formats_test
