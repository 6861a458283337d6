// Reading a model file of a foreign interchange format through Assimp: its
// meshes become BLASes, its materials direct materials, its node tree the
// loaded asset's node records.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils/core/char_string.h"
#include "utils/core/error_code.h"
#include "utils/core/table.h"
#include "utils/core/transform.h"
#include "utils/core/vector.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/scene.h"

struct aiMaterial;
struct aiNode;
struct aiScene;

namespace zvdx {

class BLASWrapper;
struct CameraParams;
struct HLSLTextureParam;

class AssImpHelper {
 public:
  AssImpHelper(Scene* scene, Scene::LoadTempData* load);
  AssImpHelper(const AssImpHelper&) = delete;
  AssImpHelper& operator=(const AssImpHelper&) = delete;
  ~AssImpHelper();

  void importScene(ZUtils::ErrorCode& error, const char* path);

  // Units and up axis of the file's format.
  void applyFormatSettings(const char* path);
  void countNodeReferences(const aiNode* node);
  void convertNodes(const aiNode* node, const ZUtils::Transform& parentTransform, int32_t parentRecord,
                    int32_t depth);
  void convertMeshes(int32_t meshIndex, bool merge, const aiNode* node);
  struct MeshRecord;
  void finishMergedMesh(MeshRecord& record);
  int32_t addNodeRecord(const ZUtils::Transform& transform, const ZUtils::CharString& name, int32_t parent,
                        BLASWrapper* blas, int32_t material);
  void convertCameras();
  // Field of view (degrees) and the lens derived from it.
  static void setLens(CameraParams& camera, float fovDeg);
  // The photometric scale of a scene that brings no settings of its own.
  static constexpr float kPhotometricScale = 0.0020943950f;

  void convertMaterials(int32_t materialIndex);
  // The file a material's texture name stands for: its own name, the first
  // of an X3D url list found beside the model, or for a model that names no
  // skin the image of the model's name beside it.
  std::string textureFileOf(const char* stored) const;
  bool convertTextures(HLSLTextureParam& slot, ZUtils::Table<TextureHandle>& list, const aiMaterial* material,
                       int32_t textureType, uint32_t flags, bool isNormalMap);
  TextureHandle convertEmbeddedTexture(int32_t index, const TextureLoadOptions& options);
  // The loaded asset's path resolver, which finds texture files beside the model.
  AdvancedPathResolver* resolver() const { return load && load->asset ? load->asset->pathResolver : nullptr; }

  struct MergedMesh {
    std::vector<ZUtils::Vector> positions, normals, uvs;
    std::vector<int> indices;
  };
  struct MeshRecord {
    BLASWrapper* blas = nullptr;
    int32_t nodeReferences = 0;
    MergedMesh* merged = nullptr;
    bool converted = false;  // its triangles are in a BLAS, its own or its group's
  };
  struct MaterialRecord {
    int32_t id = 0x7FFFFFFF;
    ZUtils::CharString name;
  };
  struct EmbeddedTexture {
    bool converted = false;
    TextureHandle handle;
  };

  Scene* scene;
  Scene::LoadTempData* load;
  const aiScene* imported = nullptr;
  ZUtils::CharString pk3Root;
  int32_t nodeCount = 0;
  ZUtils::CharString sceneName;
  ZUtils::CharString modelFolder;  // where the model file lies
  int32_t formatMode = 2;  // 0 glTF or GLB, 1 PK3, 2 any other
  // Collada exporters disagree on which way "transparency" counts, so a
  // material the model library reads as wholly invisible is taken as opaque.
  bool invisibleMeansOpaque = false;
  int32_t unnamedNodes = 0, unnamedMeshes = 0, unnamedMaterials = 0;
  std::vector<MeshRecord> meshes;
  struct MergeKey {
    const aiNode* node;
    int32_t material;
    uint8_t hasNormals, hasUVs;
    bool operator==(const MergeKey&) const = default;
  };
  struct MergeKeyHash {
    size_t operator()(const MergeKey& k) const {
      return std::hash<const void*>()(k.node) ^ (size_t(k.material) << 2) ^ (size_t(k.hasNormals) << 1) ^
             k.hasUVs;
    }
  };
  std::unordered_map<MergeKey, int32_t, MergeKeyHash> mergeMap;
  std::vector<MaterialRecord> materials;
  std::unordered_map<std::string, int32_t> materialNames;
  std::vector<EmbeddedTexture> embeddedTextures;
  std::vector<ZUtils::Transform> cameraPlacements;
  std::vector<uint8_t> cameraPlaced;
  float metersPerUnit = 1.0f;
  bool upIsY = false;
  bool upIsMinusZ = false;  // the importer hands the model over with its up along -Z
};

}  // namespace zvdx
