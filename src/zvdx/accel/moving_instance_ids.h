#pragma once
// Dense slot numbers for the instances that move, and per device the two
// buffers the shaders keep their previous-frame motion data in.
#include <cstdint>

#include "platform/d3d12/com_ptr.h"
#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/d3d12_types.h"
#include "utils/core/hash_map.h"
#include "utils/core/table.h"

namespace zvdx {

class Device;

class MovingInstanceIds {
 public:
  static constexpr int kPrevFrameRecordSize = 212;
  static constexpr int kGroupSize = 64;

  struct MovingIdsDeviceRecord {
    ID3D12ResourcePtr prevFrameBuffer;  // "Moving instances prev frame"
    ID3D12ResourcePtr idsBuffer;        // "Moving instances IDs", instance id per slot
    D3D12_CPU_DESCRIPTOR_HANDLE descriptorHandle{0};
    ComPtr<IUnknown> passInput0;
    ComPtr<IUnknown> passInput1;
    bool idsUploaded = false;  // idsBuffer rests in GENERIC_READ
  };

  MovingInstanceIds() = default;
  explicit MovingInstanceIds(const ZUtils::Table<Device*, 100>& devices);
  MovingInstanceIds(const MovingInstanceIds&) = delete;
  MovingInstanceIds& operator=(const MovingInstanceIds&) = delete;

  void setDevices(const ZUtils::Table<Device*, 100>& devices);
  // The instance's slot; a new instance gets the next one and marks the
  // buffers for recreation.
  int32_t getSlot(int32_t instanceId);
  // Recreates the buffers when new slots appeared, uploads the ids and runs
  // the motion pass (once bindDescriptors handed over the scene heap and the
  // sampler heap). False when a buffer cannot be made.
  bool update();
  void bindDescriptors(int deviceIndex, ComPtr<IUnknown> input0, ComPtr<IUnknown> input1,
                       D3D12_CPU_DESCRIPTOR_HANDLE handle);
  void resizeDeviceRecords(int count);
  // Scene clear: slots forgotten, buffers released.
  void clear();

  int32_t slotCount() const { return int32_t(slots.count()); }

  ZUtils::Table<Device*, 100> devices;
  ZUtils::Table<MovingIdsDeviceRecord, 100> deviceRecords;
  int32_t capacity = 0;
  int32_t dispatchGroups = 0;
  ZUtils::HashMap<int32_t, int32_t> slots;
  bool dirty = false;

 private:
  void writeViews(int deviceIndex);
  void uploadIds();
  // The device's moving-instance pass over the slots, on the bound heaps.
  void runMotionPass(int deviceIndex);
};

}  // namespace zvdx
