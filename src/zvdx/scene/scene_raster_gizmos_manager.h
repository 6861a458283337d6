#pragma once
// The light gizmos the overlay rasterises: the GPU copy of the light
// records they are drawn from, the drawable gizmo instances with their
// selection state, and the integer id image the gizmo pass draws object and
// gizmo ids into, read back around the cursor for picking.
#include <cstdint>

#include "platform/d3d12/d3d12_resource.h"
#include "utils/core/hash_set.h"
#include "utils/core/table.h"
#include "zvdx/device/gizmo_meshes.h"
#include "zvdx/device/gpu_buffer.h"

namespace zvdx {

class Device;
class TransformTree;
class Scene;

class SceneRasterGizmosManager {
 public:
  static constexpr int kLightRecordSize = 208;
  static constexpr int kPickRadius = 10;  // id pixels around a point pick

  // Laid out as the draw item the overlay draws it with.
  struct LightGizmoInstance {
    int32_t mesh1;  // index count: the symbol's vertex count
    int32_t mesh0;  // first index: the symbol's first vertex
    int32_t reserved;
    int32_t flags;  // 1 drawable, 2 selected, 4 in the trailing part of the light list
    int32_t objectId;
  };
  static_assert(sizeof(LightGizmoInstance) == 20);

  // The overlay renderer's symbol range of each light type.
  using GizmoMeshMap = LightGizmoRanges;

  SceneRasterGizmosManager(Scene* scene, const ZUtils::Table<Device*, 100>& devices, int viewportWidth,
                           int viewportHeight);
  SceneRasterGizmosManager(const SceneRasterGizmosManager&) = delete;
  SceneRasterGizmosManager& operator=(const SceneRasterGizmosManager&) = delete;

  void setIdTexture(ID3D12ResourcePtr texture);
  void setIdSize(int width, int height);
  void setViewportSize(int width, int height) {
    viewportWidth = width;
    viewportHeight = height;
  }
  void createReadbackBuffer();
  // `first` and `second` hold 208-byte light records; `trailing` is 0 or 1.
  void updateLightGizmos(const ZUtils::Table<uint8_t, 100>& first, const ZUtils::Table<uint8_t, 100>& second,
                         int trailing);
  // After the frame that drew the id image: a copy of it into the older of
  // two read-back buffers, recorded on the primary device's direct list for
  // the frame's submission to carry.
  void queueIdsCopy();
  // Viewport pixel rectangle, inclusive. Read from the newest queued copy
  // whose fence has passed, never waiting for a frame on the device; with
  // no copy yet, copied now when the device is idle.
  void readRasterGizmoIdsTexture(int x0, int x1, int y0, int y1);
  // Merges the id image into the viewport pick ids (viewportWidth x
  // viewportHeight) over the same rectangle.
  void mergeGizmoIds(int32_t* pickIds, int x0, int x1, int y0, int y1);

  void highlightLight(int32_t objectId, bool on);
  void clearLightSelection();

  ZUtils::Table<int32_t, 100> ids;
  bool idsValid = false;
  ZUtils::HashSet<int32_t> selectedLights;
  ZUtils::Table<Device*, 100> devices;
  ZUtils::Table<LightGizmoInstance, 100> gizmoInstances;
  TransformTree* objects = nullptr;
  ID3D12ResourcePtr idTexture;
  ID3D12ResourcePtr readbackBuffer;
  GpuBuffer lightBuffer;  // "bufRasterGizmoLights"
  const GizmoMeshMap* gizmoMeshes = nullptr;
  int32_t viewportHeight;
  int32_t viewportWidth;
  int32_t idHeight = 0;
  int32_t idWidth = 0;
  int32_t hoveredGizmo = 0;

 private:
  struct IdsCopy {
    ID3D12ResourcePtr buffer;
    uint64_t fenceValue = 0;  // the primary direct list's value that completes it
    bool queued = false;
  };
  Scene* m_scene;
  IdsCopy m_copies[2];
  uint32_t rowPitch() const { return (uint32_t(idWidth) * 4 + 255) & ~255u; }
  // The newest queued copy the device has finished; -1 for none.
  int finishedCopy() const;
  void forgetCopies();
  ID3D12ResourcePtr newReadbackBuffer() const;
  // The id image (or the box of it) into a read-back buffer of its footprint.
  void recordIdsCopy(ID3D12Resource* buffer, const D3D12_BOX* box);
  // Rows r0..r1, columns c0..c1 of the id image from a mapped read-back buffer.
  void takeIds(ID3D12Resource* buffer, int c0, int c1, int r0, int r1);
};

}  // namespace zvdx
