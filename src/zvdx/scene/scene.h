#pragma once
// The GPU scene of one renderer core: the object graph and table, the
// top-level structure with its instances, the lights, the registry of loaded
// files, the cameras, the gizmo state and one block of GPU resources per
// device. One per core, made in the core's constructor and cleared before
// each new main scene. GUI thread only.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/d3d12/d3d12_descriptor_heap.h"
#include "platform/d3d12/d3d12_query_heap.h"
#include "platform/d3d12/d3d12_raytracing_types.h"
#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/d3d12_root_signature.h"
#include "platform/d3d12/d3d12_types.h"
#include "platform/zorv/string_manager.h"
#include "utils/core/char_string.h"
#include "utils/core/color.h"
#include "utils/core/hash_map.h"
#include "utils/core/hash_set.h"
#include "utils/core/string_hash_map.h"
#include "utils/core/table.h"
#include "utils/core/transform.h"
#include "zvdx/accel/displacement_params.h"
#include "zvdx/accel/moving_instance_ids.h"
#include "zvdx/device/gpu_buffer.h"
#include "zvdx/kernels/records/collision_data.h"
#include "zvdx/kernels/records/debug_constants.h"
#include "zvdx/kernels/records/hlsl_light_tree_node.h"
#include "zvdx/kernels/records/hlsl_mesh_light_geom_info.h"
#include "zvdx/kernels/records/per_frame_data.h"
#include "zvdx/kernels/records/rtxdi_settings.h"
#include "zvdx/kernels/records/sky_bake_constants.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/scene/brena_create_session_request.h"
#include "zvdx/scene/cloud_manager.h"
#include "zvdx/scene/graph.h"
#include "zvdx/scene/hue_correction.h"
#include "zvdx/scene/import_node_record.h"
#include "zvdx/scene/light_groups.h"
#include "zvdx/scene/light_record.h"
#include "zvdx/scene/light_texture_map.h"
#include "zvdx/scene/mesh_cache_load.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/scene/scene_animated_meshes.h"
#include "zvdx/scene/scene_change_lists.h"
#include "zvdx/scene/scene_descriptor_heap.h"
#include "zvdx/scene/scene_device_buffers.h"
#include "zvdx/scene/scene_frame_resources.h"
#include "zvdx/scene/scene_load_params.h"
#include "zvdx/scene/selection.h"
#include "zvdx/scene/shader_binding_table.h"
#include "zvdx/scene/uv_set_registry.h"
#include "zvdx/scene/walk_navigation.h"
#include "zvdx/translation/advanced_path_resolver.h"
#include "zvdx/translation/anim_destination.h"
#include "zvdx/translation/anim_param_binder.h"
#include "zvdx/translation/anim_sequence_set.h"

class PluginManager;

namespace ZUtils {
class ErrorCode;
class MeshFile;
class MeshVoxel;
class ProgressCallback;
class ThreadManager;
class ZorvPlugin;
class ZorvScene;
struct Vector;
}  // namespace ZUtils

namespace zvdx {

class AsyncTaskManager;
class BLASWrapper;
struct GPUHairBuffers;
struct HairDeviceState;
class D3D12RayDispatchDevices;
class GeometryDescriptorPlacement;
class GeometryDescriptorWriter;
class IESManager;
class Device;
class LightEx;
class Property;
class PropertyDescriptionsManager;
class LightResamplingContext;
class LiveLinkServices;
class LoadBalancer;
class MaterialManager;
class PropertyOwner;
class RendererOptionsImpl;
class SceneGizmos;
class SceneRasterGizmosManager;
class ShadingGraph;
class ShadingGraphManager;
struct ShadingNodeInstance;
class TextureManager;
class TLASWrapper;
class ToviraCore;
class ZorvPluginMap;
struct ParamCopyContext;
struct CameraParams;
struct ControlData;
struct HubContext;
struct InstanceParams;
struct MultiMatteRecord;
class MorvaScatterEx;
class MultiMatteEx;
class ZorvFurEx;
struct RayDispatchDeviceResources;
struct RayDispatchParams;
struct RayDispatchState;
struct RenderConstants;
struct RtxdiFrameParams;

// What the application asks for when it adds an object to the scene.
struct ExtensionObjectSpec {
  MovableUID parent = kInvalidMovableUID;
  bool select = false;
  bool temporary = false;  // also linked to the temporary-objects node
  bool fromFile = false;   // restored from a project file: no creation hook
};

// The subdivision level of a "max_subdivs" value, 1 to 5.
int32_t maxSubdivsToLevel(int32_t maxSubdivs);

class Scene {
 public:
  // A file loaded into the scene.
  // A file loaded into the scene.
  struct LoadedAsset {
    LoadedAsset() = default;
    // A DLL scene the asset kept goes to the hub's background deletion.
    ~LoadedAsset();
    LoadedAsset(const LoadedAsset&) = delete;
    LoadedAsset& operator=(const LoadedAsset&) = delete;

    HubContext* hub = nullptr;
    ZUtils::CharString path;
    int32_t kind = 0;  // 0 scene file, 1 imported model
    int32_t sceneId = 0;
    int32_t assetId = 0;
    LiveLinkServices* liveLink = nullptr;
    float frameRate = 24.0f;
    bool local = true;
    bool isMain = false;
    // Mesh file path -> structures made from it.
    std::unordered_map<std::string, std::vector<BLASWrapper*>> meshFiles;
    float boundsMin[3] = {1e20f, 1e20f, 1e20f};
    float boundsMax[3] = {-1e20f, -1e20f, -1e20f};
    std::vector<MovableUID> createdObjects;
    AdvancedPathResolver* pathResolver = nullptr;  // the scene's, not owned
    // The parsed scene kept for later reads (animated meshes, nested files).
    ZUtils::ZorvScene* dllScene = nullptr;
    int32_t requestCount = 0;
    int32_t rendererMajorVersion = 0;
    int32_t primaryUVChannel = 1;
    // Geometry key -> the structure made for it.
    ZUtils::StringHashMap<BLASWrapper*> geometryMap{10, 0.8f, 0.25f};
    // Mesh caches (kind 2): time key -> the first structure loaded for it.
    ZUtils::StringHashMap<BLASWrapper*> timeMap{16, 0.8f, 0.25f};
    bool ownsResolver = false;  // pathResolver was made for the asset
    bool isAlembic = false;
    int32_t frameCount = 1;
    float alembicTimeOffset = 0.0f;
    // Imported models: the node tree read on the first import, placed on every one.
    ZUtils::Table<ImportNodeRecord> importNodes;
    bool importYUp = false;
    // The placed vertices' box of the first import, which framing looks at.
    float importBoundsMin[3] = {1e20f, 1e20f, 1e20f};
    float importBoundsMax[3] = {-1e20f, -1e20f, -1e20f};
  };

  // Load counters and step timings with their one-line text.
  struct LoadStatistics {
    int32_t textLength = 0;
    ZUtils::CharString sceneName;
    int32_t hostApplication = 0;
    int64_t voxels = 0;
    // Background geometry tasks add to these while the loading thread prints.
    std::atomic<int64_t> uniqueVertices{0};
    std::atomic<int64_t> uniqueFaces{0};
    int64_t nodes = 0;
    int64_t animatedNodes = 0;
    int32_t lights = 0;
    int64_t getVoxelNanoseconds = 0;
    int64_t addGeomDescNanoseconds = 0;
    int64_t releaseVoxelNanoseconds = 0;
    float parseSeconds = 0, nodesSeconds = 0, instancersSeconds = 0, geometryWaitSeconds = 0;
    float animatedParamSeconds = 0, geometryCopySeconds = 0, subdivisionSeconds = 0, displacementSeconds = 0;
    float blasBuildSeconds = 0, tlasBuildSeconds = 0;
    float bitmapWaitSeconds = 0;  // added to, not stored
    float textureLoadSeconds = 0;
    char text[1024] = {};

    void reset();
    // Rebuilds the text and answers it.
    const char* print();
    void appendCount(const char* label, int64_t value);

   private:
    void appendPiece(const char* format, const char* a, const char* b);
    void appendTime(const char* label, int64_t nanoseconds);
  };

  using ColorCorrection = EnvironmentColorCorrection;

  // An instance (light index < 0) or a light a procedural object generated;
  // records come from the scene's pool.
  using GeneratedGeometryRecord = zvdx::GeneratedGeometryRecord;

  // The GPU resources of one device that this form of the scene keeps.
  struct DeviceData {
    ID3D12RootSignaturePtr sceneRootSignature;                // "Scene GRS"
    ZUtils::Table<ID3D12ResourcePtr, 100> multimatteBuffers;  // references to the core's "MultiMatte" buffers
    ID3D12ResourcePtr autoExposure;  // the core's "Auto Exposure" history (slot 57), a reference
    GpuBuffer meshLightOffsets;                               // stride 12
    GpuBuffer multimatteData;                                 // "MultiMatte data", stride 8
    GpuBuffer pathLights;                                     // t16, the light records, stride 208
    GpuBuffer lightTree;                                      // t17, stride 24
    CommittedBuffer triangleLights;                           // "TriangleLightData", t43 / u44, stride 60
    ID3D12ResourcePtr lightPdfTexture;                        // u77 / t78, R32_FLOAT with mips
    int32_t lightPdfWidth = 0;
    int32_t lightPdfHeight = 0;
    GpuBuffer pathMaterials;                                  // t23, stride 1616 (setPathTables)
    ID3D12DescriptorHeapPtr sceneDescriptorHeap;
    ID3D12DescriptorHeapPtr samplerHeap;
    uint64_t timestampFrequency = 0;
    int32_t addedBLASCount = 0;
    // Table addresses of every dispatch on the device, stored by the
    // shader-binding-table update; dispatches copy it.
    D3D12_DISPATCH_RAYS_DESC dispatchTemplate = {};
    // The lowest mip level each texture record needs, 4 bytes per record:
    // "TextureManager::MinMip::ReadBack" and "TextureManager::MinMip::GPU".
    ID3D12ResourcePtr minMipReadback;
    ID3D12ResourcePtr minMipGpu;

    // Texture-bake target and sky-bake resources.
    FrameResources frameResources;
    // Ray dispatch: timestamps of the image passes, begin and end per frame
    // slot, resolved 16 bytes per slot into the 32-byte read-back.
    ID3D12QueryHeapPtr timestampQueries;
    ID3D12ResourcePtr timestampReadback;
    // Buffers of the passes, light cache and light resampling (createDeviceBuffers).
    SceneDeviceBuffers buffers;
    // The importance map being built and its scratch texture (heap slots
    // 327 and 328), set only while createImportanceMap runs.
    ID3D12ResourcePtr importanceMapTexture;
    ID3D12ResourcePtr importanceMapScratch;
  };

  explicit Scene(HubContext* hub);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Lifecycle and registry.
  void clear(int state, ZUtils::ProgressCallback* progress = nullptr, ToviraCore* core = nullptr);
  void freeBrokenScene();
  void printMemoryTable();
  std::shared_ptr<LoadedAsset> createLoadedAsset(const char* path);
  // Always a new asset, also for a path loaded before (a file placed twice
  // inside the scene); found by id only.
  std::shared_ptr<LoadedAsset> createNestedAsset(const char* path);
  std::shared_ptr<LoadedAsset> createLiveLinkAsset(const char* liveLinkFileName);
  void setResolution(int renderWidth, int renderHeight, int outputWidth, int outputHeight);
  void flushDeviceCommands();
  void releaseDeferredObjects();
  // "Main TLAS", made by the first main-scene load.
  TLASWrapper* createMainTLAS();

  // Lights.
  // Registers the property class "Light" with the manager unless it has it.
  static void createLightPropertyDescs(PropertyDescriptionsManager& manager);
  // The class "Scatter", built once per manager (scatter_property_descs.cpp).
  static void createMorvaScatterPropertyDescs(PropertyDescriptionsManager& manager);
  // The classes "Fur" and "MultiMatte", each built once per manager
  // (extension_property_descs.cpp).
  static void createZorvFurPropertyDescs(PropertyDescriptionsManager& manager);
  static void createMultiMattePropertyDescs(PropertyDescriptionsManager& manager);
  // A slot for a new light: the last freed slot first, else a new one. A
  // slot keeps its light object for the scene's lifetime; a new object's
  // properties start at their defaults when `resetDefaults` is set.
  int32_t allocateLight(bool resetDefaults);
  // The light object of a new slot, its properties at their defaults.
  LightEx* allocateLight() { return lightAt(allocateLight(true)); }
  // A light with an object id gets its object and its graph edge.
  void registerLight(LightEx* light);
  // Frees the slot (the object stays, reset and marked deleted); the mesh
  // structure the light no longer uses is returned for the caller to drop,
  // never a shared unit mesh.
  BLASWrapper* deleteLight(int32_t lightIndex);
  // Deletes every live light and destroys all light objects.
  void clearLights();
  // Gives back the light's use of its texture-only material.
  void releaseLightTextureMaterial(LightEx* light);
  LightEx* lightAt(int32_t lightIndex) const;
  // What a change of one of the light's properties does to the scene: the
  // projector texture, the sun state, the light textures, the object's
  // changed mark and the lights-changed flag.
  void onLightPropertyChanged(LightEx& light, Property& property);
  // Null for the shared unit meshes of rectangle and sphere lights, which
  // only the scene disposes of; any other mesh itself.
  BLASWrapper* filterUnitMesh(BLASWrapper* mesh) const;
  // Releases the light's projector texture and loads the one its
  // "projector_tex_filepath" names, when it names one.
  void loadLightProjectorTexture(LightEx& light);
  // The IES profiles lights load; the hub's by default.
  IESManager* iesLibrary = nullptr;
  // The light records of the last upload, if there are any.
  void uploadPathTables();
  // Light records (t16, 208 bytes each) for callers without lights of their
  // own, and BRDF records (HLSLBRDFData, t23) for scenes without a material
  // manager's: uploaded to every device, shown in the heaps, and the light
  // count set in the per-frame data. Instances reach them through their
  // material words (0x2000000 | position).
  // False when a device buffer could not be made.
  bool setPathTables(const void* lightRecords, int32_t lightCount, const void* materialRecords,
                     int32_t materialCount);

  // GPU lights. Appends the light's record to `records` (or a placeholder
  // to `placeholders`, which only the light gizmos read) and answers its
  // object id; `force` makes a record even for an inactive light.
  int32_t buildLightRecord(LightEx* light, ZUtils::Table<HLSLLightData>& records,
                           ZUtils::Table<HLSLLightData>& placeholders, ZUtils::Table<MeshLightPiece>& meshPieces,
                           const ZUtils::Color& globalLevel, bool force);
  // The factor from "intensity" to radiance for the light's "quantity".
  float getLightUnitScale(const HLSLLightData& record, const LightEx& light, const ZUtils::Color& colour,
                          float textureAverage) const;
  // Rebuilds the records, the light tree and the mesh-light pieces and
  // uploads them to every device; the light passes of each device's next
  // frame fill the emissive triangles and the light PDF texture.
  void updateGPULights(bool quiet);
  // The device's light pass, once after each upload; true when the device
  // took its pending pass.
  bool runLightPasses(int32_t deviceIndex, bool buildPdf);
  // Sizes every device's shadow-ray buffers for the lights of the last upload.
  void updateShadowRayBuffers();
  ZUtils::Table<HLSLLightData> lightRecords;       // of the last upload, infinite lights first
  ZUtils::Table<HLSLLightData> lightPlaceholders;  // lights without contribution
  ZUtils::Table<MeshLightPiece> meshLightPieces;
  ZUtils::Table<HLSLLightTreeNode> lightTreeNodes;
  ZUtils::Table<HLSLMeshLightGeomInfo> meshLightOffsets;
  int32_t totalLightCount = 0;     // records without a forced sun record
  int32_t infiniteLightCount = 0;  // the first records
  int32_t meshLightCount = 0;      // records of mesh lights
  int32_t meshLightPieceCount = 0;
  int32_t emissiveTriangleCount = 0;
  int32_t sunLightIndex = -1;
  // Set when a GPU light buffer could not be allocated; rendering goes on without it.
  bool gpuErrorFlag = false;
  // One flag per device: set by each upload, cleared by the device's light pass.
  std::unique_ptr<std::atomic<bool>[]> pendingLightPasses;
  int32_t pendingLightPassDevices = 0;
  LightGroups lightGroups;

  // Object-table operations.
  MovableUID addExtensionObjectNode(const ZUtils::CharString& name, const ExtensionObjectSpec& placement);
  PropertyOwner* createExtensionObject(int type, const ZUtils::CharString& name,
                                       const ExtensionObjectSpec& placement);
  // Only objects made in the application; without makeUnique the name is
  // stored as given (an undo giving back a name).
  ZUtils::CharString renameObject(MovableUID id, const ZUtils::CharString& name, bool makeUnique = true);
  // One material index for every id, or one per id; kInvalidMaterialIndex
  // for none.
  void assignMaterial(const ZUtils::Table<MovableUID, 100>& ids,
                      const ZUtils::Table<int32_t, 100>& materials);
  void assignMaterialToAll(int32_t materialIndex);
  int32_t getObjectMaterial(MovableUID id);
  void getListedInstanceObjects(ZUtils::Table<MovableUID, 100>& out);
  bool setObjectSelected(MovableUID id, bool selected);
  bool isObjectVisible(MovableUID id);
  int countEnabledMultiMattes();
  LightEx* getLightData(MovableUID id);
  void collectLights(ZUtils::Table<LightEx*, 100>& out);
  // The objects whose instance carries a non-zero thumbnail-target value
  // (the node attribute "__thumbnail_target"), in instance order; replaces
  // what `out` held.
  void collectThumbnailTargets(ZUtils::Table<MovableUID, 100>& out) const;
  void getTLASStatistics(uint8_t out[7][16]) const;
  void disableDispatchSplitting(int value);
  ZUtils::CharString getAssetPath(int32_t assetId, int32_t& kind) const;
  // The loaded scene files, by id, as the project file names them.
  struct SceneFile {
    ZUtils::CharString path;
    bool isMain = false;
    int32_t id = -1;
  };
  std::vector<SceneFile> sceneFiles() const;
  // An empty path and false for an unknown id.
  void getSceneFilePath(int32_t sceneId, ZUtils::CharString& path, bool& isMain) const;
  void removeAssets(const ZUtils::HashSet<int32_t>& assetIds);
  // Drops from the material manager every material of the given appended
  // scenes (their asset ids) and the manager's look-up keys of them.
  void deleteUnusedQuaselMaterials(const ZUtils::HashSet<int32_t>& sceneIds);
  void markObjectChanged(MovableUID id);

  // Object operations.
  void selectObjects(const ZUtils::Table<MovableUID, 100>* ids, int mode,
                     ZUtils::Table<MovableUID, 100>* removed, ZUtils::Table<MovableUID, 100>* added);
  void updateSelection(const ZUtils::Table<MovableUID, 100>* deselect,
                       const ZUtils::Table<MovableUID, 100>* select);
  void setSelectionFlags(bool value);
  // Applies a candidate set to the scene selection; the tables (emptied
  // first, skipped when null) receive the ids that left and joined. False,
  // with nothing changed, when the operation changes nothing.
  bool applySelection(Selection& candidate, SelectionOp op, ZUtils::Table<MovableUID, 100>* deselected,
                      ZUtils::Table<MovableUID, 100>* selected);
  void applyTransformation(const ZUtils::Table<MovableUID, 100>* ids, const ZUtils::Transform& t,
                           CoordinateSpace space);
  void replaceTransformation(const ZUtils::Table<MovableUID, 100>* ids, const ZUtils::Transform& t,
                             bool flag);
  void setPivots(const ZUtils::Table<MovableUID, 100>* ids, const ZUtils::Vector& point,
                 CoordinateSpace space);
  void setObjectsVisibility(const ZUtils::Table<MovableUID, 100>* ids, bool visible);
  void deleteObjects(MovableUID id, bool withSubtree, ZUtils::Table<MovableUID, 100>& ids);
  void updateDirtyGeometry(GeneratedGeometryRecord*& list);
  BLASWrapper* removeInstance(int32_t instanceId);
  // removeInstance for every id in order; appends each structure that lost
  // an instance once, in the order of its last listed one.
  void removeInstances(const std::vector<int32_t>& instanceIds, std::vector<BLASWrapper*>& released);
  void dropBLASWithoutInstances(BLASWrapper* blas, std::vector<ZUtils::CharString>& orphanedAssets);
  void releaseOrphanedAssets(const std::vector<ZUtils::CharString>& orphanedAssets);
  GeneratedGeometryRecord* newRemovalRequest(int32_t instanceId, int32_t lightIndex, MovableUID objectId);
  // Records taken from the pool and not yet returned.
  int32_t generatedGeometryRecordsInUse() const { return m_requestsInUse; }

  // Multimatte data.
  void updateMultiMattes(bool elementEnabled, ZUtils::Table<ZUtils::CharString, 100>& names);
  // The records of the last upload, kept on the host.
  const std::vector<MultiMatteRecord>& multimatteRecords() const { return m_multimatteRecords; }

  // Descriptor heaps. `current` holds the texture manager's and material
  // manager's change counters and the shading-graph count; the scene's
  // stamps and each device's heap pointers follow what the heaps hold.
  bool createAndFillDescriptorHeap(const SceneHeapLayout& layout, const SceneHeapStamps& current);
  void fillDescriptorHeap(const SceneHeapStamps& current);
  SceneHeapUpdate updateDescriptorHeapIfNeeded(const SceneHeapLayout& layout, const SceneHeapStamps& current);
  bool descriptorHeapNeedsUpdate(const SceneHeapStamps& current) const;
  // What the managers hold now, against which the heap's stamps are compared.
  SceneHeapStamps currentDescriptorHeapStamps() const;
  int32_t currentTextureSlotCount() const;
  // Waits for the devices and remakes or refills the heap when the managers
  // moved on; false when the heap could not be remade.
  bool refreshDescriptorHeapForManagers();

  // Shader binding table: copies each device's identifier block (placed in
  // `shaderIdentifierBlocks` by the core's shader-table refresh), maps the
  // table for the main top-level structure and stores each device's table
  // addresses in its `dispatchTemplate`. Nothing while the scene is broken;
  // false then and when a device's table could not be written.
  bool updateShaderBindingTable();
  // The heap layout for `textureSlots` texture slots and the structures the
  // main top-level structure holds now.
  SceneHeapLayout descriptorHeapLayout(int32_t textureSlots);
  // The hub's callable count: the built-in callables and the shading graphs'.
  int32_t hubCallableCount() const;
  // Mesh-light and geometry sections of the main structure, made with it.
  GeometryDescriptorPlacement* geometryDescriptorPlacement();

  // Per-device frame resources.
  // Makes `slot` current, adds `passes` to passCounter and rewrites the
  // frame-slot views of every device's scene heap.
  void setFrameSlot(int32_t slot, int32_t passes);
  // The 43 frame-slot views of one device from `cpuHandle`, which ends past them.
  void writeFrameSlotViews(int32_t deviceIndex, D3D12_CPU_DESCRIPTOR_HANDLE& cpuHandle, uint32_t increment);
  void createSkyBakeResources();
  // `parameters`: kSkyBakeParamBytes of the sky model.
  void dispatchSkyBake(const void* parameters);
  // True when structures were animated and scheduled for a build.
  bool updateWindAnimation(int32_t noiseTextureSlot, float rate);

  // Ray dispatch.
  void dispatchRays(const RayDispatchParams& params, int32_t rayGenIndex, bool timed,
                    const int32_t* rowsPerDevice = nullptr);
  bool bindRayTracingPipeline(int32_t deviceIndex);
  // Hair generation: the views of the heap's hair section on one device
  // (constants, lists, geometry `part` of `source`, interval tree, and the
  // chunk buffers when given); false when the device has no heap.
  bool bindHairGenerationResources(int32_t deviceIndex, int32_t part, const BLASWrapper* source,
                                   const HairDeviceState& state, const GPUHairBuffers* chunks,
                                   int32_t chunkCount);
  // Records ray-generation record `rayGenIndex` over `width` x 1 launches on
  // the device's direct list, after binding the pipeline; false when the
  // scene refuses to dispatch.
  bool dispatchHairPass(int32_t deviceIndex, int32_t rayGenIndex, int32_t width);
  void computeDispatchSplits(int32_t deviceIndex, int32_t width, int32_t height, int32_t& splitCount,
                             int32_t& pixelsPerSplit) const;
  void dispatchImagePass(const RayDispatchParams& params, const LoadBalancer& loadBalance, int32_t rayGenIndex);
  // What the dispatcher reads of the scene, taken when a dispatch starts.
  RayDispatchState rayDispatchState() const;
  // What the dispatcher binds on device d, as gathered from the device and
  // its record when the last dispatch started; null for no such device.
  RayDispatchDeviceResources* rayDispatchResources(int32_t deviceIndex);

  // Device buffers. `outputBuffers`: the core's (device x 50 + slot x 25 +
  // kind); `multimatteBuffers`: the core's, an equal share per device. True
  // when every buffer the passes need exists on every device; else the scene
  // is broken.
  bool createDeviceBuffers(const ZUtils::Table<ID3D12ResourcePtr, 100>& outputBuffers,
                           const ZUtils::Table<ID3D12ResourcePtr, 100>& multimatteBuffers,
                           const SceneDeviceBufferRequest& request);
  // Bytes per device for a render size; the light-cache part also goes to
  // `lightCachePart` when given, and the part kTracingOnlyBuffers hold to
  // `tracingPart`.
  uint64_t estimateDeviceBufferMemory(int width, int height, const SceneDeviceBufferRequest& request,
                                      uint64_t* lightCachePart, uint64_t* tracingPart = nullptr);
  void clearLutEntries();

  // Per-frame constant records: each goes into its device's upload buffer
  // and is copied into the default-heap buffer the shaders read.
  void uploadPerFrameData(float noiseSeed, bool firstDeviceOnly);
  // Zeroes the previous camera record, so that the next upload starts it
  // from the current camera; with `keepPose` (a new output size) that upload
  // gives it back the pose it held, seen at the new size.
  void resetPreviousCamera(bool keepPose = false);
  void getDefaultControlData(ControlData& out) const;
  void uploadControlData(const ControlData& record, bool firstDeviceOnly);
  // "Control Data CPU" back into "Control Data GPU" after another dispatch.
  void restoreControlData(bool firstDeviceOnly);
  void uploadCollisionData(const CollisionData& record);
  void uploadDebugData(const DebugConstants& record);
  void updateRtxdiFrameData(const RtxdiSettings& settings, const RtxdiFrameParams& frame);
  void writeCloudConstants(RenderConstants& renderConstants);
  // The scene's luminance scale: the physical camera's exposure divides by it.
  // The cloud fields carry a copy, but those are zero while clouds are off,
  // so the exposure reads it here.
  float sceneValue672 = 0.001f;

  // Importance maps: a width x height sampling table of the source texture
  // (texture-manager slot `sourceSlot`; kind 0 environment, 1 light texture)
  // built on the primary device and copied to every other one. `handleOut`
  // is empty (slot -1) on failure; `totalOut` (may be null) gets the sum.
  TextureHandle& createImportanceMap(TextureHandle& handleOut, int32_t sourceSlot, int32_t width,
                                     int32_t height, int32_t sourceKind, float* totalOut);

  // Texture baking: one texture node of a shading graph evaluated over a
  // rectangle of texture space into a new width x height RGBA 32-bit float
  // texture on the primary device. With `pixelsOut` the texels also come
  // back in the layout of the texture's copyable footprint, `rowPitchOut`
  // (may be null) getting the row pitch in 32-bit words.
  struct TextureBakeRequest {
    int32_t width = 0;
    int32_t height = 0;
    float region[4] = {0, 0, 1, 1};  // u0, v0, u1, v1
    bool smallTiles = false;         // control word 41: 8 instead of 16
  };
  // Empty handle (no manager, slot -1, used flag set) without graph or node
  // or when the texture cannot be made; nothing is dispatched then.
  TextureHandle& bakeTexture(TextureHandle& handleOut, const ShadingGraph* graph, const ShadingNodeInstance* node,
                             const TextureBakeRequest& request, ZUtils::PtrArray<int32_t>* pixelsOut,
                             int32_t* rowPitchOut);

  CameraParams* currentCameraParams() const { return cameras[size_t(currentCamera)].get(); }

  // Members, in the order the scene declares them.
  HubContext* hub;
  int32_t sceneId;
  ZUtils::ThreadManager* threadManager;
  TextureManager* textureManager;
  ShadingGraphManager* shadingGraphManager;
  MaterialManager* materialManager;
  Graph graph;
  uint64_t textureStamp = 0, shadingGraphStamp = 0, materialStamp = 0;
  bool liveLinkSceneLoaded = false;
  std::unique_ptr<LiveLinkServices> liveLink;
  std::unique_ptr<AsyncTaskManager> asyncTaskManager;
  ZUtils::Table<Device*, 100> devices;
  std::unique_ptr<TLASWrapper> tlas;
  MovingInstanceIds movingInstanceIds;
  std::shared_ptr<LoadedAsset> liveLinkAsset;
  std::shared_ptr<LoadedAsset> mainAsset;
  bool mainSceneYUp = false;
  bool mainSceneUpAxisConverted = false;
  std::unique_ptr<ZUtils::StringManager> stringManager;
  ZUtils::StringManager::Name exportNodeNameAttr;
  TextureHandle environmentImage;
  ZUtils::HashMap<int32_t, GeneratedGeometryRecord*> instanceGroups;  // group index -> request list
  LoadStatistics loadStatistics;
  uint8_t hostInfo[64] = {};
  RendererOptionsImpl* rendererOptions = nullptr;  // not owned
  ColorCorrection environmentColorCorrection;
  std::unordered_map<std::string, std::shared_ptr<LoadedAsset>> assetsByPath;
  std::unordered_map<int32_t, std::shared_ptr<LoadedAsset>> assetsById;
  int32_t nextAssetId = 0;
  float lightCacheFactor = 0.5f;
  int32_t frameSlot = 1;
  ZUtils::Table<DeviceData, 100> deviceData;
  // The scattering fog's texture graphs and their nodes: density and
  // transparency, then colour, emission and emission multiplier.
  struct FogGraphs {
    ShadingGraph* density = nullptr;
    ShadingNodeInstance* densityNode = nullptr;
    ShadingNodeInstance* transparencyNode = nullptr;
    ShadingGraph* color = nullptr;
    ShadingNodeInstance* colorNode = nullptr;
    ShadingNodeInstance* emissionNode = nullptr;
    ShadingNodeInstance* emissionMultNode = nullptr;
  };
  FogGraphs fogGraphs;
  void deleteFogGraphs();
  ZUtils::Table<float, 100> lutEntries;  // three floats per entry
  std::unique_ptr<SceneGizmos> gizmos;
  // The baked sky, a texture of the texture manager with one resource per
  // device (made by the first bake), and its importance map.
  TextureHandle skyBakeTexture;
  TextureHandle skyImportanceMap;
  int32_t skyBakeSize = 768;
  int32_t skyImportanceMapSize = 256;  // cells per side of the sky's importance map
  // Moves the sky-bake targets into a texture of the manager; false without one.
  bool ensureSkyBakeTexture();
  // The importance map of the baked sky (environment kind), made again after each bake.
  void updateSkyImportanceMap();
  std::unique_ptr<SceneRasterGizmosManager> rasterGizmos;
  Selection selection;
  bool objectsEditable = true;
  bool liveLinkReadOnly = false;
  TransformTree objects{this, graph, nullptr};
  MovableUID activeObject = kInvalidMovableUID;
  float boundsMin[3] = {1e20f, 1e20f, 1e20f};
  float boundsMax[3] = {-1e20f, -1e20f, -1e20f};
  int32_t passCounter = 0;
  std::vector<std::shared_ptr<CameraParams>> cameras;
  int32_t currentCamera = 0;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  // Cameras a model import placed to frame its bounds. A new output aspect
  // frames them again, as long as each still stands where framing put it.
  struct FramedCamera {
    std::weak_ptr<CameraParams> camera;
    ZUtils::Transform placed;
  };
  std::vector<FramedCamera> framedCameras;
  ZUtils::Vector framedMin, framedMax;
  // Frames the camera on the box at the output's aspect and remembers it.
  void frameCamera(const std::shared_ptr<CameraParams>& camera, const ZUtils::Vector& lo, const ZUtils::Vector& hi);
  AnimSequenceSet animation;
  ZUtils::HashMap<int32_t, AnimSequenceNode*> animatedInstanceTracks;  // instance id -> its track list
  int32_t loadState = 0;  // 0 usable, 1 broken, 2 broken scene freed
  bool lightsDirty = false;
  ZUtils::HashMap<BLASWrapper*, uint8_t> displacedBLASes;
  ZUtils::HashMap<int32_t, uint8_t> changedDisplacementGraphs;
  bool displacementPending = false;
  ZUtils::Table<int64_t, 100> deviceFrameTimes;
  CloudManager cloudManager;
  std::unordered_map<int32_t, std::unique_ptr<AnimDestinationBase, AnimDestinationRelease>> instanceAnimDestinations;
  ZUtils::HashSet<MovableUID> movedObjects;
  ZUtils::HashSet<MovableUID> pendingProceduralObjects;
  std::vector<LightEx*> lights;                // owned; a freed slot keeps its object, marked deleted
  ZUtils::Table<int32_t, 100> freeLightIndices;  // a stack: the last freed slot is reused first
  int32_t liveLightCount = 0;
  std::unordered_map<int32_t, AnimSequenceNode*> lightTrackLists;  // light slot -> its list of tracks
  int32_t nextLightIndex = 0;
  int32_t highestLightIndex = -1;
  ZUtils::HashMap<int32_t, BLASWrapper*> displacementMaterials;
  ZUtils::HashSet<int32_t> changedMaterials;
  int32_t dispatchSplitting = 1;
  SceneDescriptorHeap descriptorHeaps;
  ShaderBindingTable shaderBindingTable;
  ZUtils::Table<ShaderIdentifierBlock> shaderIdentifierBlocks;  // one per device
  // Writes each structure's views into the geometry sections of the heap;
  // null: the structures' own writer.
  GeometryDescriptorWriter* geometryDescriptorWriter = nullptr;
  std::unique_ptr<GeometryDescriptorPlacement> geometryDescriptors;
  int32_t textureSlotCount = 0;  // texture records the MinMip buffers were made for
  bool overlayUpdate = false;  // the overlay-update stage runs with the next image pass

  // Per-frame GPU update: brings materials, procedural objects, lights,
  // displacement, acceleration structures and descriptors up to date; true
  // when the traced image changed. `changed` is only ever set.
  bool updateGPU(bool& changed);
  bool updateProceduralObjectsTimed();
  // Evaluates the tracks at `time` seconds with the evaluation flags
  // (categories in the low byte, 0x100 frame interpolation).
  void setAnimationTime(double time, uint32_t flags, void (*callback)(void* userData, int changed),
                        void* userData);
  // Top-level structure state from its flags: 4 new structures, 3 instance
  // set changed, 2 structures rebuilt in place, 1 dirty instances, 0 none.
  int tlasUpdateState() const;

  bool lightTexturesDirty = false;
  bool shadowRayBuffersDirty = false;
  bool sceneAnimated = false;
  bool movingIdsActive = false;
  bool timeChanged = false;
  bool timeDependentGraphs = false;
  AnimEvalContext animationContext;  // camera destinations set its two flags
  double currentTime = 0.0;
  float animationFrame = 0.0f;  // last frame handed to the per-frame data
  double frameRate = 0.0;       // the core's samples per second
  // Light switches as last applied, compared by the frame loop.
  bool enableLights = true;
  bool enableLightTree = true;
  int32_t lightTreeNumSamples = 0;
  float globalLightMult = 1.0f;
  float globalLightMultColor[3] = {1.0f, 1.0f, 1.0f};
  // Asked before a procedural update that follows a slow one; true postpones it.
  bool (*proceduralSkipCallback)(void* userData) = nullptr;
  void* proceduralSkipUserData = nullptr;
  int32_t proceduralSlowMs = 30;
  bool proceduralWasSlow = false;
  // Texture-material number -> its baked light textures.
  LightTextureMap lightTextureMap;
  // Bakes the light textures the enabled rectangle, disc and mesh lights ask
  // for and builds their importance maps; releases uses no light asks for.
  // Raises lightsDirty.
  void bakeLightTextures();

  // --- Animated meshes, image sequences and view-dependent displacement ---
  // Follows `time` (seconds) in everything read per frame. `newBLASes` null:
  // new structures are built here; else they go there for the caller to
  // build. True when the image-sequence textures changed.
  bool updateAnimatedMeshes(double time, ZUtils::Table<BLASWrapper*>* newBLASes);
  // Hands the current camera to the TLAS's view-dependent tessellation and
  // lets the displacement pass run.
  void updateDisplacementView();
  // Queues a structure for (re)displacement; `quiet` leaves the pass waiting.
  void queueDisplacementUpdate(BLASWrapper* blas, bool quiet);
  // The queued structures, into `out` (emptied first).
  void collectDisplacementUpdates(ZUtils::Table<BLASWrapper*>& out);
  // The displacement pass over `list`: only the structures whose tessellation
  // changed significantly are displaced and stay in the list; the queue is
  // emptied either way.
  void displaceGeometry(ZUtils::Table<BLASWrapper*>& list);
  // Re-tessellates the displaced structures for the current camera now, on
  // the calling thread, instead of leaving them to the next frame's pass.
  void regenerateDisplacementForView();
  // Reads a geometry plug-in at `time` into a new or cached structure (new
  // ones go to the record's newBLASes); null when nothing was read.
  struct LoadTempData;
  BLASWrapper* loadGeometry(MeshCacheGeometry& plugin, LoadTempData& temp, float time, const LoadedAsset& asset);
  // Reads the light's texture again for the texture's current frame.
  void reloadLightTexture(LightEx& light, const AnimatedLightTexture& texture);
  // Frees a mesh-cache frame no instance uses any more.
  void deleteUnusedFrame(BLASWrapper* blas);
  std::unordered_map<int32_t, AnimatedMeshCache> animatedMeshCaches;       // instance id ->
  std::unordered_map<int32_t, AnimatedLightTexture> animatedLightTextures;  // light index ->
  ZUtils::HashSet<int32_t> animatedLightTextureMaterials;                   // texture-material numbers

  // Light resampling and the per-frame constant records.
  std::unique_ptr<LightResamplingContext> rtxdiContext;  // present while resampling is on
  int32_t rtxdiFrameState = -1;  // negative: the next resampling frame is a reset frame
  int32_t rtxdiReservoirArrays = 2;
  PerFrameData perFrameData{};
  uint8_t heldPreviousPose[PerFrameData::kCameraPoseSize] = {};
  bool previousPoseHeld = false;
  CollisionData collisionData{};
  DebugConstants debugData{};
  RtxdiSettings rtxdiFrameData{};  // the last uploaded light-resampling record

  // Picking and distance probes: small synchronous traces on the primary
  // device that leave the frame's control data as it was. A broken or empty
  // scene answers "nothing hit" without tracing.
  struct PickHit {
    int32_t instanceId = -1;  // -1: nothing hit
    int32_t secondId = 2147483647;
    float distance = 3.40282347e+38f;
    float direction[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    uint32_t extra[3] = {0, 0, 0};
  };
  // One record per pixel of the inclusive rectangle, appended to `hits`;
  // mode bit 0: ids only. False, with `hits` emptied, for more than 32 full
  // records.
  bool traceScreenRect(ZUtils::Table<PickHit, 100>& hits, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                       int32_t mode);
  // The object id under each pixel into ids[y x pitch + x].
  bool traceObjectIds(MovableUID* ids, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t pitch);
  void traceObjectIdsWithGizmos(MovableUID* ids, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                int32_t pitch);
  // Smallest hit distance of 32 rays from A towards B along `direction`; 1e27 when none hit.
  float findDistance(const ZUtils::Vector& pointA, const ZUtils::Vector& pointB, const ZUtils::Vector& direction,
                     int32_t count);

  // First-person walk of the current camera, one step per frame; true when
  // the camera changed.
  bool updateWalkNavigation();
  StandProbeResult standProbe(const ZUtils::Vector& position, const ZUtils::Vector& direction,
                              const ZUtils::Vector& up, const ZUtils::Vector& down, float r, float g, float u,
                              float fallSpeed);
  SweepProbeResult sweepProbe(const ZUtils::Vector& head, const ZUtils::Vector& low,
                              const ZUtils::Vector& direction, const ZUtils::Vector& up,
                              const ZUtils::Vector& down, float step, float r, float g, float fallSpeed);
  WalkNavigation walk;

  // --- Scene loading ---
  // Progress of a load: (core, text, done, total); may be null.
  using LoadProgress = int (*)(ToviraCore* core, const char* text, int64_t done, int64_t total);
  using LoadParams = SceneLoadParams;
  using LoadResult = SceneLoadResult;
  class NodeHierarchy;
  // One mesh instance a load made: its structure (or null), world transform and object.
  struct LoadedInstance {
    BLASWrapper* blas = nullptr;
    ZUtils::Transform transform;
    MovableUID objectId = kInvalidMovableUID;
  };
  // The working record of one load, on the caller's stack.
  struct LoadTempData {
    LoadTempData() = default;
    explicit LoadTempData(int32_t parts) : partsMask(parts) {}
    LoadTempData(const LoadTempData&) = delete;
    LoadTempData& operator=(const LoadTempData&) = delete;

    std::shared_ptr<LoadedAsset> asset;
    // -1 a new main scene with all parts; else bits: 1 cameras, 2 geometry,
    // 4 materials, 8 lights, 16 environment and fog.
    int32_t partsMask = -1;
    bool addDefaultSun = false;
    LiveLinkServices* liveLink = nullptr;
    int32_t importFlag = 0;  // 1 for a .zvmat import
    bool quiet = false;      // asset imports: no plug-in map timing, no plug-in statistics
    ZUtils::Table<BLASWrapper*> newBLASes;  // made by this load
    std::vector<std::pair<MovableObject*, Plugin*>> scatters;  // {scatter object, generator}
    // A fur object and what its source-mesh link needs once every node has its object.
    struct FurLink {
      ZorvFurEx* fur = nullptr;
      Plugin* node = nullptr;
      Plugin* source = nullptr;
      BLASWrapper* blas = nullptr;
      ZUtils::Transform sourceTransform;
      ZUtils::Transform postTransform;  // after the node's animated transform
      int32_t materialIndex = 0x7FFFFFFF;
      bool animated = false;
    };
    std::vector<FurLink> furs;
    std::vector<std::pair<MultiMatteEx*, Plugin*>> multimattes;
    ZUtils::Table<LoadedInstance, 0> loadedInstances;  // doubles: one entry per node
    float boundsMin[3] = {1e20f, 1e20f, 1e20f};
    float boundsMax[3] = {-1e20f, -1e20f, -1e20f};
    ZUtils::CharString name;  // of the group object of an appended file; empty: from the file name
    MovableUID rootObjectId = kInvalidMovableUID;  // the group object
    int32_t generatedCamera = -1;  // the camera a model import made for a file without one
    ZUtils::CharString groupPath;
    ZUtils::Transform upAxisTransform;  // the base transform: units, up axis, parent scene
    bool yUp = false;
    bool upAxisConverted = false;
    int32_t host = 0;  // the file's host application (1 = 3ds Max)
    bool leftHanded = false;
    bool applyUnitScale = true;
    int32_t upAxisTarget = 1;  // up-axis mode: 0 none, 1 automatic, 2 +90 and 3 -90 degrees about X
    int32_t sessionValues[2] = {0, 0};  // of a shared session, passed through
    NodeHierarchy* hierarchy = nullptr;  // while nodes load in object-tree mode
    bool reuseByName = false;
    ZUtils::HashMap<Plugin*, int32_t> pluginObjects{10, 0.8f, 0.25f};  // node -> object id
    AnimationSettings animationSettings;
    bool takeAnimationRange = false;
    double evaluationTime = 0.0;
    AnimParamBinder binder;
    ZUtils::Table<int32_t> materialsFound;
    LoadProgress progress = nullptr;
    ToviraCore* core = nullptr;
    bool loadInvisibleNodes = false;
    ZUtils::HashSet<ZUtils::ZorvScene*> keptScenes{10, 0.8f, 0.25f};
    ZUtils::CharString skipName;      // a node name the shared-session controller leaves out
    ZUtils::CharString markerPrefix;  // of the shared-session controller's own objects
    std::vector<void*> createdRecords;  // by a .zvmat import
    bool animatedParameters = false;
    bool compactBLASes = true;

    // The load comes from a source that carries a live-link connection.
    bool isLiveLink() const { return asset && asset->liveLink; }
  };
  // What a mesh cache is wanted with: its "GeomMeshFile" animation
  // parameters and the scene time in frames.
  struct GeomMeshFileParams {
    float anim_speed = 1.0f;
    int32_t anim_type = 0;
    float anim_offset = 0.0f;
    int32_t anim_override = 0;
    float anim_frame = 0.0f;
    int32_t anim_start = 0;
    int32_t anim_length = 0;
    bool use_alembic_offset = false;
    double time = 0.0;
  };
  // A .zvmat file from the asset library.
  struct ZvmatAssetParams {
    ZUtils::CharString path;
    const char* text = nullptr;  // the document itself, read in place of the file at `path`
    bool import = false;  // for assignment only: no GPU preparation
    ZUtils::CharString key;  // the asset library's key of the package
    bool triplanar = false;
    bool realWorldScale = false;
    int32_t importerValues[2] = {0, 0};  // as the asset library gives them
  };

  // Clears (new main scene), dispatches by kind and extension, then prepares
  // the GPU data. `error` is empty on success.
  void load(ZUtils::ErrorCode& error, const char* path, int32_t partsMask, bool compactBLASes, LoadProgress progress,
            ToviraCore* core, const LoadParams& params, LoadResult& result);
  void load(ZUtils::ErrorCode& error, const char* path, int32_t partsMask, LoadProgress progress, ToviraCore* core,
            const LoadParams& params, LoadResult& result) {
    load(error, path, partsMask, true, progress, core, params, result);
  }
  // `searchFolders`: ';'-separated, searched only while the asset loads.
  void loadZvmatAsset(ZUtils::ErrorCode& error, const ZvmatAssetParams& assetParams, const char* importerArgs,
                      const ZUtils::CharString& materialName, const char* searchFolders, const LoadParams& params,
                      LoadResult& result);
  // Writes the main scene and the files it refers to for a shared session.
  bool exportForSession(BrenaCreateSessionRequest& request, ZUtils::ProgressCallback* progress);
  void prepareGPUData(ZUtils::ErrorCode& error, const char* path, LoadTempData& temp, LoadResult& result,
                      bool batch);
  void finalizeBatchLoading(ZUtils::ErrorCode& error, bool materialsOnly, LoadProgress progress, ToviraCore* core);
  void uploadGeometry(const ZUtils::Table<BLASWrapper*>& list);
  void subdivideGeometry(const ZUtils::Table<BLASWrapper*>& list);
  // The frame of an animated light texture at `time` seconds.
  static int32_t animatedTextureFrame(double frameRate, double time);
  // Resolves the files the main scene refers to.
  AdvancedPathResolver pathResolver;

  // --- Scene translation ---
  // Parses a .zvscene file (or takes the asset's DLL scene) and translates
  // it. Nested scenes pass their own record as parent and their transform.
  ZUtils::ErrorCode parseZVSceneFile(LoadTempData& load, const char* filePath, bool keepInParent,
                                     LoadTempData* parent, const ZUtils::Transform* parentTransform);
  // Translates the plug-ins of the manager as the record's parts select;
  // `name` is the display name of the file (empty for live link).
  void loadZVScene(LoadTempData& load, PluginManager& manager, const char* name, LoadTempData* parent,
                   const ZUtils::Transform* parentTransform);
  // Formats into at most 1023 characters and tells the load's progress function.
  void updateProgress(LoadTempData& load, int64_t current, int64_t total, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  void printPluginStatistics(const ZorvPluginMap& map);
  // Type name -> plug-ins over every scene loaded since the last clear.
  ZUtils::StringHashMap<int> pluginCounts{10, 0.8f, 0.25f};
  // Objects are records with parents, names and pivots; cleared only by a
  // live-link load of kind 2 (detached objects).
  bool objectTreeMode = true;
  bool keepPivots = false;
  bool nodePivotsGiven = false;  // a node gave its pivot: bounds centres are not used
  bool animationSwitch = false;  // animated parameters are bound
  uint32_t loadingContextFlags = 0;  // 2 instancer content, 4 a scene inside the scene
  int32_t defaultDisplacementLevel = 2;
  float defaultDisplacementAmount = 1.0f;
  bool mainSceneLeftHanded = false;
  // Instances whose geometry follows the animation: re-read per frame.
  struct AnimatedGeometry {
    Plugin* geometry = nullptr;
    int32_t assetId = -1;
    AnimationSettings settings;
  };
  std::unordered_map<int32_t, AnimatedGeometry> animatedGeometry;  // TLAS instance id ->
  UVSetRegistry uvSets;
  ZUtils::HashSet<BLASWrapper*> animatedBLASes{10, 0.8f, 0.25f};  // made from animated parameters

  // Settings readers of the file (units, up axis, host, output).
  struct UnitsInfo {
    float unitScale = 1.0f;
    ZUtils::Vector upDirection{0, 0, 1};
    float frameRate = 24.0f;
  };
  // New main scene: the camera's up axis, the unit scale and the frame rate
  // come from the file and the answered unit scale is 1; an appended file
  // answers its scale relative to the scene's and changes nothing.
  UnitsInfo readUnitsInfo(const ZorvPluginMap& map, LoadTempData& load);
  // Meters per scene unit, for the camera and the scene.
  void setUnitScale(float metersPerUnit);
  float unitScale = 1.0f;
  double fileFrameRate = 24.0;  // frames per second of the main scene's units
  double outputFrameRate = 24.0;  // the main scene's "frames_per_second"
  float photometricScale = 1.0f;
  int32_t rgbColorSpace = 0;
  // What wrote the main scene.
  struct RenderEngineInfo {
    int32_t rendererVersion[3] = {0, 0, 0};
    int32_t build = 0;
    int32_t exporterVersion[3] = {0, 0, 0};
    char hostName[128] = {};
    char hostVersion[64] = {};
    uint8_t engineNotCPU = 0;
  };
  RenderEngineInfo renderEngine;
  // The animation range over every loaded file, in seconds.
  double animationRangeStart = 0.0;
  double animationRangeEnd = 0.0;
  bool needsUpAxisConversion(const ZorvPluginMap& map, LoadTempData& load);
  int32_t readHostInfo(const ZorvPluginMap& map, LoadTempData& load);
  int32_t readRendererMajorVersion(const ZorvPluginMap& map);
  void readOutputSettings(const ZorvPluginMap& map, AnimationSettings& settings, bool takeRange, float frameRate,
                          bool newScene);
  // The rotation that brings `fileUp` to `targetUp` for an up-axis mode; with
  // `mirror` the X axis is flipped as well.
  static ZUtils::Matrix makeUpAxisConversion(int32_t upAxisMode, const ZUtils::Vector& targetUp,
                                             const ZUtils::Vector& fileUp, bool mirror);
  // `replaceMainCamera` (a new main scene, in the two-argument form): the
  // table is trimmed to camera 0, which the file's main camera overwrites;
  // otherwise only the file's further cameras are added.
  void loadCamera(const ZorvPluginMap& map, LoadTempData& load);
  void loadCamera(const ZorvPluginMap& map, LoadTempData& load, bool replaceMainCamera);
  // The camera import over the plug-ins of one type name at a time.
  void loadCameraSets(const std::function<ZUtils::Table<ZUtils::ZorvPlugin*>(const char*)>& pluginsOf,
                      LoadTempData& load, bool replaceMainCamera);
  // A size other than -1 x -1 brought into 128-16384 keeping its aspect (a
  // side of 0 or below means -1 x -1); a change is logged with the camera's name.
  static void clampCameraResolution(int32_t& width, int32_t& height, const char* cameraName);
  // With the animation switch set, an animated float of the plug-in drives
  // `field` of the camera (times `factor`).
  void bindCameraFloatParam(CameraParams* camera, float* field, ZUtils::ZorvPlugin* plugin, const char* name,
                            float factor, LoadTempData& load);
  void loadMultiMattes(const ZorvPluginMap& map, LoadTempData& load);
  void loadInstancers(const ZorvPluginMap& map, LoadTempData& load);
  void loadNestedScenes(const ZorvPluginMap& map, LoadTempData& load);
  void translateEnvironment(const ZorvPluginMap& map, LoadTempData& load, const ZUtils::Vector& upDirection,
                            bool newScene);
  void translateEnvironmentFog(const ZorvPluginMap& map, LoadTempData& load, bool newScene);
  // The environment's translators over the plug-ins of a type name, from a
  // parsed scene or a live-link change round. `force` sets a black
  // environment (and no fog) when the plug-ins give none.
  using PluginsOfType = std::function<ZUtils::Table<ZUtils::ZorvPlugin*>(const char*)>;
  void translateEnvironment(const PluginsOfType& pluginsOf, LoadTempData& load, const ZUtils::Vector& up, bool force);
  void translateEnvironmentFog(const PluginsOfType& pluginsOf, LoadTempData& load, bool force);
  // The rotation (in turns) and flip of a "UVWGenEnvironment"; other
  // plug-ins leave both as they are.
  void readEnvironmentRotation(ZUtils::ZorvPlugin* uvwgen, LoadTempData& load, const ZUtils::Vector& up, bool& flip,
                               float& rotation);
  // The scene sun of a "TexSky": its translated "SunLight", else the sun
  // light made from the sky (one slot, reused by later calls).
  LightEx* sunFromSky(ZUtils::ZorvPlugin* sky, LoadTempData& load);
  void loadAnimation(const ZorvPluginMap& map, LoadTempData& load);
  // Rebuilds the light groups from the light table.
  void gatherLightGroupData();

  // Geometry loading. `placement` receives a mesh file's {axis mode, scale}.
  struct LoadGeometryResult {
    ZUtils::Table<BLASWrapper*>* blases = nullptr;  // every structure created for the request
    bool animated = false;
    ZUtils::ErrorCode* error = nullptr;
    ZUtils::HashSet<Plugin*>* animatedPlugins = nullptr;
  };
  struct MeshFilePlacement {
    int32_t flipAxis = 0;
    float scale = 1.0f;
  };
  // Identity for mode 0 and scale 1; modes 1 and 2 the two opposite quarter turns about X.
  static ZUtils::Transform makeUpAxisTransform(const MeshFilePlacement& placement);
  // Instance `instance` shows mesh file `geometry` at each frame of the animation.
  void trackMeshFileFrames(int32_t instance, Plugin* geometry, int32_t assetId, const AnimationSettings& anim);
  BLASWrapper* loadGeometry(Plugin* plugin, LoadTempData& load, double time, std::shared_ptr<LoadedAsset> asset,
                            LoadGeometryResult& result, MeshFilePlacement* placement);
  BLASWrapper* loadMeshOrHairGeometry(Plugin* base, Plugin* wrapper, double time,
                                      const DisplacementParams& displacement, std::shared_ptr<LoadedAsset> asset,
                                      LoadGeometryResult& result);
  // Reads a static mesh or hair plug-in into the structure on background tasks.
  void queueGeometryLoad(BLASWrapper* blas, Plugin* plugin, double time, const LoadedAsset* context);
  static bool isGeometryWrapper(Plugin* plugin);
  // The base geometry under a chain of wrappers, null for a broken chain (no
  // "mesh" connection, or a cycle); `innermost` gets the wrapper next to it.
  static Plugin* followGeometryWrappers(Plugin* plugin, Plugin** innermost);

  // Object names and the host's group hierarchy.
  static void readSceneName(Plugin* plugin, ZUtils::CharString* name, ZUtils::CharString* path);
  static ZUtils::CharString rewriteScenePath(const char* path, const char* prefix);
  void makeScenePath(ZUtils::CharString& name, int32_t& parentId, Plugin* plugin, LoadTempData& load);
  void applyNodeHierarchyTransforms(NodeHierarchy& hierarchy, const ZUtils::Transform* upAxis);

  // Node loading.
  void loadNodes(const ZorvPluginMap& map, LoadTempData& load);
  void loadNodeOrInstancer(Plugin* node, LoadTempData& load);
  void loadNode(Plugin* node, const ZUtils::CharString& name, MovableUID parentId, const ZUtils::Transform& transform,
                LoadTempData& load, Plugin* materialOverride, InstanceParams* userAttributes,
                int64_t faceVisibilityHandle);
  // With the animation switch set: binds the node's "transform" and
  // "visible" to the instance (`conversion`: the mesh file's placement).
  void bindNodeTracks(Plugin* node, const ZUtils::Transform& transform, const ZUtils::Transform& conversion,
                      MovableUID objectId, int32_t instance, LoadTempData& load);

  ZUtils::ErrorCode importModel(LoadTempData& temp, const char* path);
  // The first BLAS of a mesh cache at the params' time, null on failure or
  // without triangles; every BLAS made goes to result.blases. One load's
  // BLASes form a group under the first.
  BLASWrapper* loadZVMesh(const char* path, const GeomMeshFileParams& params, LoadGeometryResult& result,
                          int primaryUVChannel, const DisplacementParams& displacement);
  // The voxel table of a .zvmesh file with each voxel's face count from its
  // channel headers; false unless the file holds exactly `expectedVoxels`.
  static bool readVoxelFaceCounts(VoxelBoundsTable& table, const char* path, int32_t expectedVoxels);
  static void readMeshSetNames(ZUtils::HashMap<int, ZUtils::CharString>& names, ZUtils::MeshVoxel* setsVoxel);
  // Reads the job's voxel through `reader` and adds it to the job's BLAS.
  static void loadVoxels(const VoxelLoadJob& job, UVSetRegistry* uvSets,
                         const ZUtils::HashMap<int, ZUtils::CharString>* setNames, ZUtils::MeshFile* reader,
                         LoadVoxelsStats& stats, const DisplacementParams& displacement, LogHandler* log = nullptr,
                         const char* path = nullptr);
  ZUtils::ErrorCode importZvmatAsset(LoadTempData& temp, const char* importerArgs,
                                     const ZUtils::CharString& materialName, const ZvmatAssetParams& assetParams);
  // A renderer-runtime scene of `path` over a plug-in manager of its own; the
  // caller hands it to the hub's scene deletion, also after a parse error.
  ZUtils::ZorvScene* parseDLLScene(const char* path, ZUtils::ErrorCode& error);
  // Lists every existing file of a kind its file parameter takes (relative
  // values against the folder of `name`, the scene file) and rewrites the
  // parameter to the file's export name.
  bool exportScene(ZUtils::ZorvScene& dllScene, const ZUtils::CharString& name,
                   ZUtils::Table<BrenaCreateSessionRequest::File>& files);
  // The SHA-256 of the path's folder text in 64 lower-case digits, "_" and
  // the file name: same-named files of two folders stay apart.
  static ZUtils::CharString makeExportName(const char* path);
  // A new empty file in the temporary folder: seven random letters or digits
  // and the source's file name; empty when none could be made.
  static ZUtils::CharString createUniqueExportFile(const char* sourcePath);
  bool exportSceneToFile(ZUtils::ZorvScene& dllScene, const char* outputPath, ZUtils::ProgressCallback* progress);
  // The "Multi Mattes" group object; its id also goes to multiMattesNode.
  MovableUID createMultiMattesNode();
  MovableUID multiMattesNode = kInvalidMovableUID;

  // Unit light meshes and the default sun. Meshes made here go to `newBLASes`.
  BLASWrapper* getUnitLightRectangle(ZUtils::Table<BLASWrapper*>& newBLASes);
  // One shared sphere per requested segment count (counts below 3 give 3).
  BLASWrapper* getUnitLightSphere(ZUtils::Table<BLASWrapper*>& newBLASes, int32_t segments);
  int32_t createDefaultSun(bool yUp);
  // Lights the scene with its default sun and sky (a model or mesh file that
  // brings no lights of its own).
  void lightWithDefaultSun();
  BLASWrapper* unitLightRect = nullptr;
  std::unordered_map<int32_t, BLASWrapper*> unitSpheres;  // segment count -> mesh
  LightEx* sunLight = nullptr;
  bool sunEnabled = false;
  // Per-frame sky refresh of the scene's sun: brings its sun state up to
  // date and, when the sky changed, fills the sky bake's block and bakes it.
  // -1 without a live sun, else the sky texture's slot (not changed here).
  int32_t updateSunSky();
  SkyBakeConstants skyBakeBlock{};  // the block of the last sky bake
  // What the up-axis flip asks: every sun computes its sky again.
  void markSunStatesDirty();
  // A scatter object moved one of the lights it places.
  void moveScatteredLight(LightEx& light, const ZUtils::Transform& placement);

  // What the core hands over before each load and for the environment.
  bool displacementEmulate2d = false;  // renderer option "displacement_emulate_2d"
  bool skyRebakeRequested = false;     // the sky texture was released to be baked again
  // The baked sky texture's slot while the sun and sky are on; -1 otherwise.
  int32_t skyTextureIndex() const { return sunLight && sunEnabled ? skyBakeTexture.index : -1; }
  int32_t skyImportanceMapIndex() const { return sunLight && sunEnabled ? skyImportanceMap.index : -1; }

  // --- Live-link change application ---
  using ChangeLists = SceneChangeLists;
  // Applies the live link's last closed change round: bit 0 camera changed,
  // bit 1 scene content changed; 0 when nothing was applied or the structure
  // build failed. `frame` gets the distributed renderer's current frame.
  int32_t applyLiveLinkChanges(uint32_t& frame, bool& cameraChanged);
  // dispatchSplitting = extra + 1 when enabling, 0 when disabling; a switch
  // between off and on is logged.
  void setDispatchSplitting(bool enable, int32_t extra);
  // The live-link scene of a load of kind 2 or 3, and the registration of
  // its lights with the change listener after the GPU preparation.
  void loadLiveLinkScene(ZUtils::ErrorCode& error, LoadTempData& temp, const LoadParams& params,
                         LoadResult& result);
  void registerLiveLinkLights();
  // Nothing while the structure is used; deleted at once when the round
  // being applied changes its geometry, else deleted when the round ends.
  void releaseBLASIfUnused(BLASWrapper* blas);
  void deleteObjectByUID(MovableUID id);
  void deleteObjectGroup(int32_t groupId);
  // A group id from the free list, else a new one.
  int32_t allocateGroupId();
  ZUtils::Table<int32_t, 0> freeGroupIds;
  int32_t liveGroupCount = 0;
  int32_t nextGroupId = 0;
  int32_t currentGroupId = -1;  // while a group is re-created
  Plugin* currentGroupPlugin = nullptr;
  ZUtils::HashMap<int32_t, Plugin*> groupPlugins;  // group id -> the plug-in that made it
  ChangeLists* liveLinkChanges = nullptr;          // the round being applied
  // Structures released while used by nothing, by id: deleted when the round ends.
  ZUtils::HashMap<int32_t, BLASWrapper*> pendingBLASReleases;

  // The live-link change application's structures by geometry plug-in.
  BLASWrapper* findLiveLinkGeometry(Plugin* geometry);
  ZUtils::HashMap<Plugin*, BLASWrapper*> geometryPluginBLASes;
  ZUtils::HashMap<BLASWrapper*, Plugin*> blasGeometryPlugins;  // the reverse of geometryPluginBLASes
  // The reads the change application queued in its last round.
  struct QueuedGeometryLoad {
    BLASWrapper* blas;
    Plugin* plugin;
  };
  ZUtils::Table<QueuedGeometryLoad, 0> queuedGeometryLoads;
  // The displacement settings of a displaced or smoothed mesh plug-in.
  struct DisplacementSettings {
    DisplacementParams params;  // the last three words are the scale factors
    bool viewDependent = false;  // the edge length follows the view
  };
  // From the outermost geometry plug-in of a node; `found` is set when the
  // plug-ins asked for displacement or a subdivision level.
  void loadDisplacement(Plugin* geometry, LoadTempData& temp, bool& found, DisplacementSettings& settings);
  ZUtils::HashSet<int32_t> animatedDisplacementMaterials;  // texture-only materials that are animated
  // Creates (-1) or updates a light from its plug-in; false when it cannot
  // be translated. `oldMesh` gets the light mesh the update replaced.
  bool translateLights(int32_t lightIndex, Plugin* plugin, LoadTempData& temp, BLASWrapper*& oldMesh);
  void loadCamera(const ChangeLists::PluginsByClass& plugins, LoadTempData& temp, bool reload);
  void translateEnvironment(const ChangeLists::PluginsByClass& plugins, LoadTempData& temp, int32_t upAxis);
  void translateEnvironmentFog(const ChangeLists::PluginsByClass& plugins, LoadTempData& temp, int32_t upAxis);
  // The fur object of a `GeomHair` node over its source mesh; null when the
  // mesh cannot be loaded. Its hair carries the object id of the node's
  // `attributes`. `previousSource` (optional) gets the source structure
  // from before the call.
  ZorvFurEx* loadFur(Plugin* node, Plugin* fur, MovableUID objectId, const ZUtils::Transform& world,
                     int32_t materialIndex, const InstanceParams& attributes, double time, LoadTempData& temp,
                     const ZUtils::Transform& incoming, BLASWrapper** previousSource);
  // The scatter object of a `GeomInstancer` driven by a generator, listed for
  // the link pass; null without a generator.
  MorvaScatterEx* loadScatter(Plugin* geometry, MovableUID objectId, LoadTempData& temp);
  // The extension object of a kind for an object id: an existing one loses
  // its links and goes back to its defaults; null for an id without a record
  // or one holding another kind.
  ZorvFurEx* getOrCreateFurObject(MovableUID id);
  MorvaScatterEx* getOrCreateScatterObject(MovableUID id);
  MultiMatteEx* getOrCreateMultiMatteObject(MovableUID id);
  // The object id of a node plug-in of the load; -1 (with a warning) for one
  // the load did not place, -1 for null.
  MovableUID findPluginObject(Plugin* plugin, LoadTempData& temp);
  // A "MtlZVmat" plug-in: its file's material named by "mtlname" (or the
  // first the file translates); the invalid index when none, with a warning.
  int32_t loadZvmatMaterial(Plugin* material, LoadTempData& temp);
  // What the asset importer asks of a material asset.
  struct AssetImportOptions {
    ZUtils::CharString assetName;
    uint8_t materialAsset = 0;
    uint8_t triplanar = 0;
    uint8_t realWorldScale = 0;
    float realWorldSize = 1.0f;
  };
  // Creates the plug-ins of one .zvmat text in a local plug-in manager and
  // translates them with the record; a material asset asking for tri-planar
  // mapping gets its first material's top-level textures wrapped.
  ZUtils::ErrorCode importZvmatFile(LoadTempData& load, const ZUtils::CharString& name, const char* text,
                                    const AssetImportOptions* options);
  // The node's object id, user-attribute text and binary attributes, the
  // hash of its geometry's name and of its "scene_name" list; an object id
  // the record already has (an instancer copy's) stays.
  void readUserAttributes(InstanceParams& record, Plugin* node, Plugin* geometry);
  // Mode 0: a node's own "user_attributes"; mode 1: an instancer copy's text.
  static void parseUserAttributesText(InstanceParams& record, const char* text, int mode);
  // One `Instancer` or `Instancer2`: its copies placed by `parentTransform`
  // (null: none); index and count of the instancer serve the progress text.
  void loadInstancer(Plugin* instancer, const ZUtils::Transform* parentTransform, int32_t instancerIndex,
                     int32_t instancerCount, LoadTempData& temp);
  // Where an instancer copy places a light: its name, transform and parent.
  struct LightInstanceInfo {
    ZUtils::CharString name;
    ZUtils::Transform transform;
    MovableUID parentId = kInvalidMovableUID;
  };
  bool translateLights(int32_t lightIndex, Plugin* plugin, const LightInstanceInfo* info, LoadTempData& temp,
                       BLASWrapper*& oldMesh);
  // The texture of a rectangle ("rect_tex") or mesh ("tex") light: a
  // texture-only material, or the colour of an opaque constant.
  void readLightTexture(LightEx& light, ZUtils::ZorvPlugin* plugin, const char* paramName, ParamCopyContext& context,
                        LoadTempData& load);
  // Projector, attenuation and shadow parameters of the 3ds Max lights.
  void readMaxLightParams(LightEx& light, ZUtils::ZorvPlugin* plugin, ParamCopyContext& context);
  // Sky parameters and the up vector of a sun light or a sky texture.
  void readSunParams(LightEx& light, ZUtils::ZorvPlugin* plugin, ParamCopyContext& context);
  // One copy: an instancer source is expanded, a light or a node loaded as a new object.
  void loadInstancerNode(Plugin* source, const ZUtils::CharString& name, const ZUtils::Transform& transform,
                         MovableUID parentId, InstanceParams* userAttributes, Plugin* materialOverride,
                         int64_t faceVisibilityHandle, LoadTempData& temp);
  // Face-visibility handles of one instancer call, registered once per plug-in.
  class VisibilityListCache {
   public:
    explicit VisibilityListCache(TLASWrapper* tlas) : m_tlas(tlas) {}
    int64_t getHandle(Plugin* plugin);

   private:
    TLASWrapper* m_tlas;
    std::unordered_map<Plugin*, int64_t> m_handles;
  };
  // Instancer plug-ins being expanded on the current path: one met again is
  // not expanded, nor one nested deeper than kMaxInstancerDepth.
  static constexpr int32_t kMaxInstancerDepth = 32;
  std::vector<Plugin*> expandingInstancers;
  bool enterInstancer(Plugin* instancer);
  void loadNestedScene(Plugin* nestedScene, LoadTempData& temp);
  void loadGeomInstancer(Plugin* geometry, const ZUtils::Transform& transform, MovableUID parentId,
                         const char* nodeName, LoadTempData& temp);
  // A `GeomRayserverInstancer`'s scene file placed by `transform`; its group
  // object goes under `parentId` (-1: under the load's group).
  void loadRayserverInstancer(Plugin* geometry, const ZUtils::Transform& transform, MovableUID parentId,
                              const char* nodeName, LoadTempData& temp);
  // Scene files being loaded inside the scene on the current path: one met
  // again is not loaded, nor one nested deeper than kMaxInstancerDepth.
  std::vector<std::string> expandingSceneFiles;
  bool enterSceneFile(const ZUtils::CharString& path);
  void resolveObjectLinks(LoadTempData& temp);
  // Records what a re-created plug-in makes under its group id and closes
  // the group when it ends.
  class GroupScope {
   public:
    GroupScope(Scene& scene, LoadTempData& temp, int32_t kind, int32_t groupId, Plugin* plugin);
    ~GroupScope();
    GroupScope(const GroupScope&) = delete;
    GroupScope& operator=(const GroupScope&) = delete;

   private:
    Scene& m_scene;
    int32_t m_savedGroup;
    Plugin* m_savedPlugin;
  };
  // What the open group made (an instance, an object or both): deleted with
  // the group when its plug-in is re-created. Nothing outside a group.
  void recordGroupMember(int32_t instanceId, MovableUID objectId);
  // A live-link load outside any group opens one for the plug-in.
  void openLiveLinkGroup(std::optional<GroupScope>& scope, Plugin* plugin, LoadTempData& temp);

 private:
  void collectSubtrees(const ZUtils::Table<MovableUID, 100>& ids, ZUtils::Table<MovableUID, 100>& out);
  // Drops from a removal from the scene's selection the subtrees of objects
  // that stay in the explicit selection.
  void keepSelectedSubtrees(ZUtils::Table<MovableUID, 100>& removal);
  void highlightSceneSelection(bool on);
  void objectTransformChanged(MovableUID id, const ZUtils::Transform& t, bool notifyHost);
  void destroyApplicationObject(MovableObject* object);
  void freeRemovalRequests();
  void returnGeneratedGeometryRecord(GeneratedGeometryRecord* node);
  void setDescriptorHeapSources();
  void publishDescriptorHeaps();
  void writeGeometrySections();
  void writeTextureSection();
  // Recreates both MinMip buffers of every device when the count changed;
  // a failed creation breaks the scene.
  void createMinMipBuffers(int32_t count);

  std::vector<MultiMatteRecord> m_multimatteRecords;
  // Ray dispatch: one gathered record per device, refreshed at each use.
  std::vector<RayDispatchDeviceResources> m_rayDispatchResources;
  std::unique_ptr<D3D12RayDispatchDevices> m_rayDispatchDevices;
  // Gathers every device's record and answers the recorder over them.
  D3D12RayDispatchDevices& rayDispatchDevices();
  // Removal-request pool: blocks of 50000 nodes, freed nodes on a list.
  std::vector<std::unique_ptr<GeneratedGeometryRecord[]>> m_requestBlocks;
  int32_t m_requestBlockUsed = 0;
  GeneratedGeometryRecord* m_freeRequests = nullptr;
  int32_t m_requestsInUse = 0;
};

}  // namespace zvdx
