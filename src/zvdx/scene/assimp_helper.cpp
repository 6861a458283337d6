// The reading half of a model import: Assimp's scene into BLASes, direct
// materials, node records and cameras.
#include "zvdx/scene/assimp_helper.h"

#include <strings.h>

#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <assimp/ProgressHandler.hpp>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/core/paths.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/camera_params.h"

namespace zvdx {
namespace {

// The transform that applies b first and a second: a.m * (b.m * p + b.offset) + a.offset. A parent
// therefore goes on the left and its child on the right.
ZUtils::Transform compose(const ZUtils::Transform& a, const ZUtils::Transform& b) {
  return ZUtils::Transform(a.m * b.m, a.m * b.offset + a.offset);
}

// Matrix takes columns while Assimp's letters name rows, so each brace gathers one digit across a,
// b and c: the image of one axis. The fourth column is the translation.
ZUtils::Transform transformOf(const aiMatrix4x4& t) {
  return ZUtils::Transform(ZUtils::Matrix({t.a1, t.b1, t.c1}, {t.a2, t.b2, t.c2}, {t.a3, t.b3, t.c3}),
                           {t.a4, t.b4, t.c4});
}

// Compares without regard to case. The pointer is tested first because strcasecmp must not be
// given null.
bool extensionIs(const ZUtils::CharString& ext, const char* name) {
  return ext.ptr() && strcasecmp(ext.ptr(), name) == 0;
}

enum : int32_t { kFileUpY, kFileUpZ, kFileUpMinusZ };

// Where the model's up points as the importer hands it over, for the formats
// the rows of applyFormatSettings do not name: Assimp turns most formats to
// Y up itself, and a few (X, AC3D, Quick3D objects, DXF) into a frame whose
// up is -Z (a Quick3D object standing on the ground keeps Z). Checked on the
// models of the assimp-testmodels package (the Wuson each format holds, the
// people and houses); everything else (STL, Blender, 3MF, AMF, SMD, ...)
// keeps Z.
int32_t importedUpAxis(const ZUtils::CharString& ext) {
  // applyFormatSettings asks for this axis before it tests fbx, pk3, obj, 3ds and prj. Adding one
  // of those names to either list would keep its own row, with its units, from being reached.
  static const char* const kYUp[] = {"ifc", "ase", "ask", "b3d", "iqm", "lwo", "lxo", "lws", "md2", "mdc",
                                     "mdl", "ms3d", "off", "raw", "sib", "x3d", "x3db"};
  static const char* const kMinusZUp[] = {"x", "ac", "acc", "ac3d", "q3o", "dxf"};
  for (const char* name : kYUp)
    if (extensionIs(ext, name)) return kFileUpY;
  for (const char* name : kMinusZUp)
    if (extensionIs(ext, name)) return kFileUpMinusZ;
  return kFileUpZ;
}

// The lowest and highest Z of the model's vertices, node transforms applied.
void zRange(const aiScene* scene, const aiNode* node, const aiMatrix4x4& parent, float& lo, float& hi) {
  // The parent's matrix goes on the left, so the transforms accumulate from the root down. A mesh
  // listed by several nodes is measured at each of its places.
  const aiMatrix4x4 world = parent * node->mTransformation;
  for (unsigned i = 0; i < node->mNumMeshes; ++i) {
    const aiMesh* mesh = scene->mMeshes[node->mMeshes[i]];
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const float z = (world * mesh->mVertices[v]).z;
      lo = std::min(lo, z), hi = std::max(hi, z);
    }
  }
  for (unsigned i = 0; i < node->mNumChildren; ++i) zRange(scene, node->mChildren[i], world, lo, hi);
}

// Whether a model stands on the plane Z = 0, above it: what the Quick3D
// objects that do not hang below it (as their Wuson does) are made as.
bool standsOnTheGround(const aiScene* scene) {
  // The range starts inside out, so a model without vertices fails hi > lo and does not count as
  // standing; a wholly flat one fails too. One percent of the height may lie below zero: from
  // -0.01 to 2 the limit is -0.0201 and the model stands, from -1 to 1 it is -0.02 and it does
  // not.
  float lo = INFINITY, hi = -INFINITY;
  if (scene->mRootNode) zRange(scene, scene->mRootNode, aiMatrix4x4(), lo, hi);
  return hi > lo && lo >= -0.01f * (hi - lo);
}

// Passes the importer's progress on to the scene's progress display. It keeps plain pointers to
// the scene and the load data, so both must outlive the import, and its own copy of the name.
class ImportProgress : public Assimp::ProgressHandler {
 public:
  ImportProgress(Scene* scene, Scene::LoadTempData* load, const ZUtils::CharString& name)
      : m_scene(scene), m_load(load), m_name(name) {}
  bool Update(float percentage) override {
    // Written as a negation so that NaN is turned away along with negative values, the importer's
    // sign for progress it cannot tell.
    if (!(percentage >= 0.0f)) return true;
    // The fraction becomes steps of 10000, so 0.25 is reported as 2500. The importer spends the
    // first half on reading and the second on post processing.
    m_scene->updateProgress(*m_load, int64_t(percentage * 10000.0f), 10000, "%s scene '%s'.",
                            percentage > 0.5f ? "Post processing" : "Reading",
                            m_name.ptr() ? m_name.ptr() : "");
    // Returning false would ask the importer to abort.
    return true;
  }

 private:
  Scene* m_scene;
  Scene::LoadTempData* m_load;
  ZUtils::CharString m_name;
};

// Mesh arrays Assimp delivers as its own vectors, borrowed without copying.
ZUtils::PtrArray<ZUtils::Vector> borrowVectors(aiVector3D* data, unsigned count) {
  // The cast relies on both types being three floats in a row; the assertion catches a change of
  // size. The result points into the aiScene, so it is valid only while the importer holds that
  // scene.
  static_assert(sizeof(aiVector3D) == sizeof(ZUtils::Vector));
  return ZUtils::PtrArray<ZUtils::Vector>::borrow(reinterpret_cast<ZUtils::Vector*>(data), int32_t(count));
}

}  // namespace

AssImpHelper::AssImpHelper(Scene* s, Scene::LoadTempData* l) : scene(s), load(l) {}

AssImpHelper::~AssImpHelper() {
  // finishMergedMesh clears the pointer it deletes, so this frees only group data that never
  // reached a BLAS.
  for (MeshRecord& record : meshes) delete record.merged;
}

// Reads the file, then converts it in an order the steps depend on: the record arrays are sized,
// the format settings fix the root transform, the node references are counted, and only then does
// the node walk convert meshes and materials and place the cameras. On failure it sets the error
// and leaves before any conversion.
void AssImpHelper::importScene(ZUtils::ErrorCode& error, const char* path) {
  sceneName = ZUtils::getFileName(path);
  modelFolder = ZUtils::getDirectoryName(path);
  Assimp::Importer importer;
  importer.SetPropertyInteger("IMPORT_COLLADA_USE_COLLADA_NAMES", 1);
  // A file without geometry (cameras, lights, a bare node tree) would get the
  // library's stand-in meshes for its nodes, which would then render.
  importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
  // The importer takes ownership of the handler and deletes it, so it must be allocated with new
  // and not freed here.
  importer.SetProgressHandler(new ImportProgress(scene, load, sceneName));
  // Triangulating and sorting by primitive type leave each mesh with one kind of primitive, which
  // lets convertMeshes accept or skip a mesh as a whole.
  const aiScene* ai = importer.ReadFile(path, aiProcess_Triangulate | aiProcess_ValidateDataStructure |
                                                  aiProcess_FixInfacingNormals | aiProcess_SortByPType |
                                                  aiProcess_FindInvalidData);
  // A file of cameras or lights only has no meshes, which the library
  // reports as incomplete; it loads like any other.
  if (!ai || !ai->mRootNode) {
    scene->updateProgress(*load, 1, 1, "Failed to load %s ! Check Debug Log for more info.", path);
    error = ZUtils::ErrorCode("zvdx::AssImpHelper::importScene", -1, "Failed to load %s !", path);
    return;
  }
  // Set before applyFormatSettings, which reads the FBX metadata and the vertex heights through
  // it.
  imported = ai;
  // The arrays get their full size here, so Assimp's own indices address them. convertMeshes holds
  // references and pointers into meshes, so that array must not grow during the walk.
  meshes.assign(ai->mNumMeshes, MeshRecord());
  materials.assign(ai->mNumMaterials, MaterialRecord());
  cameraPlacements.assign(ai->mNumCameras, ZUtils::Transform());
  cameraPlaced.assign(ai->mNumCameras, 0);
  for (unsigned i = 0; i < ai->mNumMaterials; ++i) {
    const aiString name = ai->mMaterials[i]->GetName();
    if (name.length > 0) {
      materials[i].name = name.C_Str();
    } else {
      const std::string generated = "material" + std::to_string(++unnamedMaterials);
      materials[i].name = generated.c_str();
    }
  }
  applyFormatSettings(path);
  countNodeReferences(ai->mRootNode);
  logInfo(
      &logHandler,
      "Scene '%s' has %d node(s), %d mesh(es), %d material(s), %d embedded texture(s), %d camera(s) and %d "
      "light(s).",
      sceneName.ptr(), nodeCount, int(ai->mNumMeshes), int(ai->mNumMaterials), int(ai->mNumTextures),
      int(ai->mNumCameras), int(ai->mNumLights));
  // The up-axis transform stands in as the root's parent, which carries the axis turn and unit
  // scale into each node below. Parent record -1 means none.
  convertNodes(ai->mRootNode, load->upAxisTransform, -1, 0);
  convertCameras();
  // A merged group counts once, because only its first mesh holds a BLAS: three meshes merged into
  // one add 1 to the count.
  int32_t withBLAS = 0;
  for (const MeshRecord& record : meshes) withBLAS += record.blas ? 1 : 0;
  logInfo(&logHandler, "Scene '%s' has %d mesh(es) after merge.", sceneName.ptr(), withBLAS);
  // The scene belongs to the local importer and is freed when this method returns, so the pointer
  // must not be kept.
  imported = nullptr;
}

// Works in two steps: the file's extension decides its up axis and metres per unit, then these
// either become the settings of a newly opened scene or, for an appended file, are turned into a
// transform that fits it to the scene. A partsMask of -1 means a new scene.
void AssImpHelper::applyFormatSettings(const char* path) {
  const ZUtils::CharString ext = ZUtils::getFileExtension(path);
  const bool appending = load->partsMask != -1;
  CameraParams* camera = scene->cameras.empty() ? nullptr : scene->currentCameraParams();
  // The defaults for formats no row below changes: Z up and one metre per unit. They are also what
  // glTF keeps for its unit.
  upIsY = false;
  upIsMinusZ = false;
  metersPerUnit = 1.0f;
  invisibleMeansOpaque = extensionIs(ext, "dae") || extensionIs(ext, "zae");
  if (extensionIs(ext, "glb") || extensionIs(ext, "gltf")) {
    formatMode = 0;
    upIsY = true;
  } else if (extensionIs(ext, "ply") || extensionIs(ext, "dae") || extensionIs(ext, "zae")) {
    upIsY = true;
  } else if (const int32_t up = importedUpAxis(ext); up != kFileUpZ) {
    upIsY = up == kFileUpY;
    // Quick3D objects come either way up: one standing on the ground plane
    // keeps its Z up.
    upIsMinusZ = up == kFileUpMinusZ && !(extensionIs(ext, "q3o") && standsOnTheGround(imported));
  } else if (extensionIs(ext, "fbx")) {
    // These values hold when the file's metadata lacks the entries: Z up and a factor of 1.
    int32_t upAxis = 2;
    float unitFactor = 1.0f;
    if (const aiMetadata* meta = imported->mMetaData) {
      for (unsigned i = 0; i < meta->mNumProperties; ++i) {
        const aiMetadataEntry& entry = meta->mValues[i];
        if (!entry.mData) continue;
        // The metadata value is an untyped pointer, so its type is checked before the cast; an
        // entry of another type leaves the default in place.
        if (std::strcmp(meta->mKeys[i].C_Str(), "UpAxis") == 0 && entry.mType == AI_INT32)
          upAxis = *static_cast<const int32_t*>(entry.mData);
        else if (std::strcmp(meta->mKeys[i].C_Str(), "UnitScaleFactor") == 0 && entry.mType == AI_FLOAT)
          unitFactor = *static_cast<const float*>(entry.mData);
      }
    }
    upIsY = upAxis == 1;
    // The factor counts centimetres per unit: 1 gives 0.01 metres and 2.54 gives 0.0254.
    metersPerUnit = unitFactor * 0.01f;
  } else if (extensionIs(ext, "pk3")) {
    formatMode = 1;
    const char* root = std::getenv("ZVDX_MAIN_PK3_PATH");
    pk3Root = root ? root : "";
    // A missing path is only logged; the import goes on with an empty root.
    if (!root || !root[0]) logError(&logHandler, "ERROR: ZVDX_MAIN_PK3_PATH is not set !");
  } else if (extensionIs(ext, "obj") || extensionIs(ext, "3ds") || extensionIs(ext, "prj")) {
    upIsY = true;
    // An appended file keeps the scene's own unit: it is not rescaled.
    metersPerUnit = appending && camera ? camera->metersPerUnit : 0.01f;
  }
  load->yUp = upIsY;
  if (load->asset) load->asset->importYUp = upIsY;
  // A file whose up points along -Z is turned half a turn about X to Z up.
  const ZUtils::Matrix halfTurn({1, 0, 0}, {0, -1, 0}, {0, 0, -1});

  if (!appending) {
    if (scene->cameras.size() > 1) scene->cameras.resize(1);
    scene->currentCamera = 0;
    scene->setUnitScale(metersPerUnit);
    scene->photometricScale = kPhotometricScale;
    scene->fileFrameRate = 24.0;
    scene->outputFrameRate = 24.0;
    if (camera) {
      camera->changed = 1;
      camera->upAxis = upIsY ? 0 : 1;
    }
    // Of the files that open a scene, only those with -Z up are turned here; Y-up and Z-up models
    // keep their axes.
    if (upIsMinusZ) load->upAxisTransform = ZUtils::Transform(halfTurn, {0, 0, 0});
  } else if ((load->partsMask & (2 | 8)) && camera) {
    // The file's unit measured in the scene's: a file in centimetres added to a scene in metres
    // gets 0.01 / 1 = 0.01, so 100 units become 1. A scene unit that is not positive gives no
    // scaling.
    const float s = camera->metersPerUnit > 0.0f ? metersPerUnit / camera->metersPerUnit : 1.0f;
    ZUtils::Matrix m({s, 0, 0}, {0, s, 0}, {0, 0, s});
    // An upAxis of 0 is Y up. When file and scene differ, a quarter turn about X carries one up
    // onto the other: (0, 0, 1) of a Z-up file becomes (0, s, 0), and (0, 1, 0) of a Y-up file
    // becomes (0, 0, s). When they agree, only the scale remains.
    const bool sceneYUp = camera->upAxis == 0;
    if (!upIsY && sceneYUp)
      m = ZUtils::Matrix({s, 0, 0}, {0, 0, -s}, {0, s, 0});  // (x, y, z) -> (x, z, -y)
    else if (upIsY && !sceneYUp)
      m = ZUtils::Matrix({s, 0, 0}, {0, 0, s}, {0, -s, 0});  // (x, y, z) -> (x, -z, y)
    // The half turn stands on the right and so acts first, making the file Z up, which is what m
    // was chosen for: up (0, 0, -1) becomes (0, 0, 1) and, in a Y-up scene, then (0, s, 0).
    load->upAxisTransform = ZUtils::Transform(upIsMinusZ ? m * halfTurn : m, {0, 0, 0});
  }
}

// Must cover the whole tree before convertNodes starts, since merging is decided by these counts.
// A mesh that one node lists twice also counts as two.
void AssImpHelper::countNodeReferences(const aiNode* node) {
  ++nodeCount;
  for (unsigned i = 0; i < node->mNumMeshes; ++i)
    if (node->mMeshes[i] < meshes.size()) ++meshes[node->mMeshes[i]].nodeReferences;
  for (unsigned i = 0; i < node->mNumChildren; ++i) countNodeReferences(node->mChildren[i]);
}

// Children name their parent by the index returned here, so a parent's record has to be appended
// before theirs. 0x7FFFFFFF is the material of a record that has none.
int32_t AssImpHelper::addNodeRecord(const ZUtils::Transform& transform, const ZUtils::CharString& name,
                                    int32_t parent, BLASWrapper* blas, int32_t material) {
  ImportNodeRecord record;
  record.transform = transform;
  record.name = name;
  record.parent = parent;
  record.blas = blas;
  record.material = material;
  ZUtils::Table<ImportNodeRecord>& nodes = load->asset->importNodes;
  nodes.append(std::move(record));
  return nodes.count - 1;
}

// Walks the tree depth first, carrying the accumulated transform and the index of the nearest
// recorded ancestor. The transform stored in a record is the accumulated one, not one relative to
// the parent record.
void AssImpHelper::convertNodes(const aiNode* node, const ZUtils::Transform& parentTransform,
                                int32_t parentRecord, int32_t depth) {
  ZUtils::CharString name;
  if (node->mName.length > 0) {
    name = node->mName.C_Str();
  } else {
    const std::string generated = "node" + std::to_string(++unnamedNodes);
    name = generated.c_str();
  }
  if (depth == 0) {
    // A glTF root not named ROOT gets a group with the scene's name above it and keeps its own
    // name. Going on at depth 1 keeps this branch from being taken again. In other cases the root
    // itself takes the scene's name.
    if (formatMode == 0 && std::strcmp(node->mName.C_Str(), "ROOT") != 0) {
      const int32_t group = addNodeRecord(parentTransform, sceneName, parentRecord, nullptr, 0x7FFFFFFF);
      convertNodes(node, parentTransform, group, 1);
      return;
    }
    name = sceneName;
  }
  const ZUtils::Transform world = compose(parentTransform, transformOf(node->mTransformation));
  // Assimp ties a camera to its node by name alone. The first node with the name places the
  // camera. This comes before the returns below, so a node that leaves no record can still place
  // one.
  for (unsigned c = 0; c < imported->mNumCameras; ++c) {
    const aiString& cameraName = imported->mCameras[c]->mName;
    if (cameraName.length == node->mName.length &&
        std::memcmp(cameraName.data, node->mName.data, cameraName.length) == 0) {
      if (!cameraPlaced[c]) cameraPlacements[c] = world, cameraPlaced[c] = 1;
      break;
    }
  }
  // Transform-chain nodes of FBX files fold into their one child.
  if (std::strstr(node->mName.C_Str(), "_$AssimpFbx$") && node->mNumMeshes == 0 && node->mNumChildren == 1) {
    // The child receives the folded node's accumulated transform, so no movement is lost, and the
    // same depth, so below a folded root it still takes the scene's name.
    convertNodes(node->mChildren[0], world, parentRecord, depth);
    return;
  }

  const unsigned n = node->mNumMeshes;
  // Merging needs at least two meshes, each referenced once in the whole tree: a mesh used
  // elsewhere needs a BLAS of its own to be instanced there. Counts of 1, 1 and 2 leave all three
  // unmerged.
  bool merge = n >= 2;
  for (unsigned i = 0; i < n && merge; ++i) merge = meshes[node->mMeshes[i]].nodeReferences < 2;
  // Each mesh of the node is converted before any group is finished, because later meshes still
  // add triangles to a group begun by an earlier one.
  for (unsigned i = 0; i < n; ++i) convertMeshes(int32_t(node->mMeshes[i]), merge, node);
  if (merge)
    for (unsigned i = 0; i < n; ++i) finishMergedMesh(meshes[node->mMeshes[i]]);

  auto materialOf = [&](unsigned meshIndex) {
    const unsigned m = imported->mMeshes[meshIndex]->mMaterialIndex;
    return m < materials.size() ? materials[m].id : 0x7FFFFFFF;
  };
  Scene::LoadedAsset& asset = *load->asset;
  for (unsigned i = 0; i < n; ++i) {
    // A mesh merged into its group's holds no BLAS of its own, but is seen.
    if (!meshes[node->mMeshes[i]].converted) continue;
    // The corners of faces only: a vertex no face uses is not seen.
    const aiMesh* mesh = imported->mMeshes[node->mMeshes[i]];
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      for (unsigned k = 0; k < mesh->mFaces[f].mNumIndices; ++k) {
        const unsigned v = mesh->mFaces[f].mIndices[k];
        if (v >= mesh->mNumVertices) continue;
        const aiVector3D& p = mesh->mVertices[v];
        // An infinite coordinate would stretch the bounds without limit, so such a vertex is left
        // out.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
        const ZUtils::Vector q = world * ZUtils::Vector(p.x, p.y, p.z);
        for (int a = 0; a < 3; ++a) {
          asset.importBoundsMin[a] = std::min(asset.importBoundsMin[a], q[a]);
          asset.importBoundsMax[a] = std::max(asset.importBoundsMax[a], q[a]);
        }
      }
    }
  }
  int32_t record = -1;
  // A node with a single mesh becomes one record holding its BLAS. A node with several meshes, or
  // with children, becomes a group record, with one child record per BLAS if it has several
  // meshes. A leaf with nothing to show gets no record.
  if (n == 1 && meshes[node->mMeshes[0]].blas) {
    record =
        addNodeRecord(world, name, parentRecord, meshes[node->mMeshes[0]].blas, materialOf(node->mMeshes[0]));
  } else if (n > 1 || node->mNumChildren > 0) {
    record = addNodeRecord(world, name, parentRecord, nullptr, 0x7FFFFFFF);
    if (n > 1) {
      // With merging only the first mesh of each group holds the BLAS.
      std::vector<BLASWrapper*> recorded;
      for (unsigned i = 0; i < n; ++i) {
        BLASWrapper* blas = meshes[node->mMeshes[i]].blas;
        // The BLAS is null for meshes merged into another and for skipped ones. The search keeps a
        // mesh that the node lists twice from getting two records.
        if (!blas || std::find(recorded.begin(), recorded.end(), blas) != recorded.end()) continue;
        recorded.push_back(blas);
        addNodeRecord(world, blas->name, record, blas, materialOf(node->mMeshes[i]));
      }
    }
  } else {
    return;
  }
  for (unsigned i = 0; i < node->mNumChildren; ++i)
    convertNodes(node->mChildren[i], world, record, depth + 1);
}

// Takes one mesh's triangles along one of three ways: into the group an earlier mesh of the node
// began, into a new group that finishMergedMesh completes later, or straight into a BLAS of its
// own.
void AssImpHelper::convertMeshes(int32_t meshIndex, bool merge, const aiNode* node) {
  MeshRecord& record = meshes[size_t(meshIndex)];
  aiMesh* mesh = imported->mMeshes[meshIndex];
  // A mesh that already has a BLAS was converted for another node, or earlier in this one, and is
  // simply shared.
  if (record.blas || mesh->mNumVertices == 0 || mesh->mNumFaces == 0) return;
  // The n-gon flag only marks triangles that came from splitting larger polygons, so both forms
  // are plain triangle meshes. Points and lines are skipped.
  if (mesh->mPrimitiveTypes != aiPrimitiveType_TRIANGLE &&
      mesh->mPrimitiveTypes != (aiPrimitiveType_TRIANGLE | aiPrimitiveType_NGONEncodingFlag))
    return;
  const bool hasMaterial = mesh->mMaterialIndex < materials.size();

  ZUtils::CharString name;
  // A merged BLAS can hold triangles of several meshes, so it is named after the material they
  // share.
  if (merge && hasMaterial) {
    name = materials[mesh->mMaterialIndex].name;
  } else if (mesh->mName.length > 0) {
    name = mesh->mName.C_Str();
  } else {
    const std::string generated = "mesh" + std::to_string(++unnamedMeshes);
    name = generated.c_str();
  }
  aiVector3D* uvs = nullptr;
  // Takes the first texture coordinate set present, whichever its number: a mesh with only set 1
  // uses that one.
  for (unsigned set = 0; set < AI_MAX_NUMBER_OF_TEXTURECOORDS && !uvs; ++set) uvs = mesh->mTextureCoords[set];
  const bool hasNormals = mesh->mNormals != nullptr;

  // The mesh joins the group of an earlier mesh of the node with the same key.
  MeshRecord* group = nullptr;
  // Meshes of one group share a single index list and a single material. Normals and texture
  // coordinates are part of the key because a mesh without them would leave those arrays shorter
  // than the positions, and the indices would no longer match.
  const MergeKey key{node, int32_t(mesh->mMaterialIndex), uint8_t(hasNormals), uint8_t(uvs != nullptr)};
  if (merge) {
    if (auto it = mergeMap.find(key); it != mergeMap.end() && meshes[size_t(it->second)].blas)
      group = &meshes[size_t(it->second)];
  }
  if (!group) {
    Scene::LoadedAsset& asset = *load->asset;
    // Geometry is looked up by name in the asset, so a name already taken is replaced by a
    // generated one.
    if (asset.geometryMap.find(name.ptr() ? name.ptr() : "") != asset.geometryMap.end()) {
      const std::string generated = "mesh" + std::to_string(++unnamedMeshes);
      name = generated.c_str();
    }
    if (asset.geometryMap.find(name.ptr() ? name.ptr() : "") == asset.geometryMap.end())
      asset.geometryMap[name.ptr() ? name.ptr() : ""] = nullptr;
    // Comes first because the BLAS is created through scene->tlas.
    scene->createMainTLAS();
    // The asset's node records keep the structure: its last instance's
    // deletion must go through the asset (Scene::releaseOrphanedAssets).
    BLASWrapper* blas = scene->tlas->createBLAS(name, nullptr, {.sourceAssetPath = asset.path});
    asset.geometryMap[name.ptr() ? name.ptr() : ""] = blas;
    blas->label = asset.path;
    record.blas = blas;
    load->newBLASes.append(blas);
    // Only the mesh that begins a group is entered, so later meshes with the same key find the
    // record that holds the BLAS.
    if (merge) mergeMap.emplace(key, meshIndex);
  }

  const int32_t triangles = int32_t(mesh->mNumFaces);
  ZUtils::PtrArray<int> faces(triangles * 3);
  for (int32_t f = 0; f < triangles; ++f) {
    const aiFace& face = mesh->mFaces[f];
    // A face with fewer than three corners is filled up with vertex 0, which keeps three indices
    // per triangle.
    for (int k = 0; k < 3; ++k) faces[3 * f + k] = face.mNumIndices > unsigned(k) ? int(face.mIndices[k]) : 0;
  }
  if (hasNormals) {
    // Vertex normals turned towards the side the triangle's winding faces.
    for (int32_t f = 0; f < triangles; ++f) {
      const int* t = &faces[3 * f];
      const aiVector3D& a = mesh->mVertices[t[0]];
      // For aiVector3D, ^ is the cross product and * the dot product. With a face direction of (0,
      // 0, 1), a normal of (0, 0, -1) gives -1 and is flipped. A triangle without area gives a
      // zero vector and changes nothing.
      const aiVector3D face = (mesh->mVertices[t[1]] - a) ^ (mesh->mVertices[t[2]] - a);
      for (int k = 0; k < 3; ++k) {
        aiVector3D& normal = mesh->mNormals[t[k]];
        // Changes Assimp's array in place, so this has to run before the normals are copied or
        // borrowed below.
        if (normal * face < 0.0f) normal = -normal;
      }
    }
  }

  if (group) {
    if (!group->merged) group->merged = new MergedMesh();
    MergedMesh& merged = *group->merged;
    // Read before the new vertices are added, since the mesh's indices count from its own first
    // vertex: with 100 vertices already in the group, index 5 becomes 105. The positions need no
    // transform, as the whole group belongs to one node.
    const int base = int(merged.positions.size());
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D& p = mesh->mVertices[v];
      merged.positions.push_back({p.x, p.y, p.z});
      if (hasNormals)
        merged.normals.push_back({mesh->mNormals[v].x, mesh->mNormals[v].y, mesh->mNormals[v].z});
      if (uvs) merged.uvs.push_back({uvs[v].x, uvs[v].y, uvs[v].z});
    }
    for (int32_t i = 0; i < triangles * 3; ++i) merged.indices.push_back(faces[i] + base);
  } else if (merge) {
    // The first mesh of a group: its data waits for the rest of the group.
    record.merged = new MergedMesh();
    MergedMesh& merged = *record.merged;
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D& p = mesh->mVertices[v];
      merged.positions.push_back({p.x, p.y, p.z});
      if (hasNormals)
        merged.normals.push_back({mesh->mNormals[v].x, mesh->mNormals[v].y, mesh->mNormals[v].z});
      if (uvs) merged.uvs.push_back({uvs[v].x, uvs[v].y, uvs[v].z});
    }
    for (int32_t i = 0; i < triangles * 3; ++i) merged.indices.push_back(faces[i]);
  } else {
    MeshGeometryData desc;
    desc.triangleCount = triangles;
    GeometryChannel positions;
    positions.kind = GeometryChannel::kPositions;
    positions.vertices = borrowVectors(mesh->mVertices, mesh->mNumVertices);
    // Assimp uses one index per corner for all attributes, so each channel can share the same face
    // list.
    positions.faces = faces;
    desc.channels.append(std::move(positions));
    if (hasNormals) {
      GeometryChannel normals;
      normals.kind = GeometryChannel::kNormals;
      normals.vertices = borrowVectors(mesh->mNormals, mesh->mNumVertices);
      normals.faces = faces;
      desc.channels.append(std::move(normals));
    }
    if (uvs) {
      GeometryChannel uv;
      uv.kind = GeometryChannel::kUVs;
      uv.vertices = borrowVectors(uvs, mesh->mNumVertices);
      uv.faces = faces;
      desc.channels.append(std::move(uv));
    }
    if (mesh->mColors[0]) {
      static_assert(sizeof(aiColor4D) == sizeof(ZUtils::AColor));
      GeometryChannel colors;
      colors.kind = GeometryChannel::kColors;
      colors.colors = ZUtils::PtrArray<ZUtils::AColor>::borrow(
          reinterpret_cast<ZUtils::AColor*>(mesh->mColors[0]), int32_t(mesh->mNumVertices));
      colors.faces = faces;
      desc.colorChannels.append(std::move(colors));
    }
    record.blas->addGeometry(desc, false);
  }
  // Not reached by the meshes skipped above, which keeps their vertices out of the bounds
  // convertNodes gathers.
  record.converted = true;
  if (hasMaterial) convertMaterials(int32_t(mesh->mMaterialIndex));
}

// Called for each mesh of a merging node, but only the one that began a group has both a BLAS and
// collected data; for the others it does nothing. The channels borrow the collected arrays, so
// these are deleted only after addGeometry.
void AssImpHelper::finishMergedMesh(MeshRecord& record) {
  if (!record.blas || !record.merged) return;
  MergedMesh& merged = *record.merged;
  MeshGeometryData desc;
  desc.triangleCount = int32_t(merged.indices.size() / 3);
  ZUtils::PtrArray<int> faces =
      ZUtils::PtrArray<int>::borrow(merged.indices.data(), int32_t(merged.indices.size()));
  auto channel = [&](int32_t kind, std::vector<ZUtils::Vector>& values) {
    // An empty array means the whole group lacks that attribute, as the merge key keeps mixed
    // meshes apart, so no channel is added for it.
    if (values.empty()) return;
    GeometryChannel c;
    c.kind = kind;
    c.vertices = ZUtils::PtrArray<ZUtils::Vector>::borrow(values.data(), int32_t(values.size()));
    c.faces = faces;
    desc.channels.append(std::move(c));
  };
  channel(GeometryChannel::kPositions, merged.positions);
  channel(GeometryChannel::kNormals, merged.normals);
  channel(GeometryChannel::kUVs, merged.uvs);
  record.blas->addGeometry(desc, false);
  delete record.merged;
  // Cleared so that neither a second call nor the destructor deletes the data again.
  record.merged = nullptr;
}

}  // namespace zvdx
