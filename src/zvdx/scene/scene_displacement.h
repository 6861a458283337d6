#pragma once
// The GPU scene's side of the displacement passes: the device buffers the
// passes upload into ("Control Data", "Displace Params", "Per Frame Data"),
// the eight displacement views at the scene heap's displacement slots and
// the untimed ray dispatch over every device.
#include <cstdint>

#include "zvdx/accel/displacement_passes.h"

namespace zvdx {

class Scene;

class SceneDisplacement final : public DisplacementPassDevices {
 public:
  explicit SceneDisplacement(Scene& scene) : m_scene(scene) {}

  int32_t deviceCount() override;
  int32_t persistentThreadCount(int32_t device) override;
  CommandWrapper* commandWrapper(int32_t device) override;
  void flushDeviceCommands() override;
  void uploadPerFrameData() override;
  ControlData defaultControlData() override;
  void uploadControlData(int32_t device, const ControlData& record) override;
  void uploadDisplacementConstants(int32_t device, const DisplacementConstants& record) override;
  void uploadPerFrameBlock(int32_t device, const void* block, uint32_t size) override;
  // False without a scene heap on the device, before the heap has placed
  // its displacement slots, or when the structure refuses the geometry.
  bool writeDisplacementDescriptors(int32_t device, DisplacementTessellation& blas, int32_t geometry,
                                    bool prepass) override;
  void dispatchRays(int32_t rayGenIndex, const int32_t* workCounts) override;

 private:
  Scene& m_scene;
};

}  // namespace zvdx
