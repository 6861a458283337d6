#pragma once
// The GPU scene's displacement passes over one BLAS, geometry by geometry on
// every device: the prepass that measures per-triangle rates and decides
// whether the mesh must be tessellated again, and the two passes that write
// the displaced vertices and their triangles. What the passes need of the
// scene (its buffers, descriptor heaps and ray dispatch) sits behind
// DisplacementPassDevices.
#include <cstdint>

#include "zvdx/kernels/records/control_data.h"
#include "zvdx/kernels/records/displacement_constants.h"

namespace zvdx {

class CommandWrapper;
class DisplacementTessellation;

class DisplacementPassDevices {
 public:
  virtual ~DisplacementPassDevices() = default;

  virtual int32_t deviceCount() = 0;
  virtual int32_t persistentThreadCount(int32_t device) = 0;
  // The device's direct command wrapper, for barriers and submission.
  virtual CommandWrapper* commandWrapper(int32_t device) = 0;
  // Submits and waits for what every device has recorded so far.
  virtual void flushDeviceCommands() = 0;
  // The per-frame constants with noise seed 0 on every device; afterwards
  // the stored copy's camera record becomes the previous-frame camera.
  virtual void uploadPerFrameData() = 0;
  // The scene's default control data, with the shading-graph count.
  virtual ControlData defaultControlData() = 0;
  // Each upload maps the CPU buffer, copies and records the copy into the
  // GPU buffer ("Control Data", "Displace Params", "Per Frame Data").
  virtual void uploadControlData(int32_t device, const ControlData& record) = 0;
  virtual void uploadDisplacementConstants(int32_t device, const DisplacementConstants& record) = 0;
  virtual void uploadPerFrameBlock(int32_t device, const void* block, uint32_t size) = 0;
  // The geometry's displacement views into the device's descriptor heap.
  virtual bool writeDisplacementDescriptors(int32_t device, DisplacementTessellation& blas, int32_t geometry,
                                            bool prepass) = 0;
  // An untimed dispatch of a ray-generation record with one work count per device.
  virtual void dispatchRays(int32_t rayGenIndex, const int32_t* workCounts) = 0;
};

class DisplacementPasses {
 public:
  // The per-frame block of the main passes: zero but for six floats of 1.0.
  static constexpr uint32_t kNeutralBlockSize = 256;
  static constexpr uint32_t kNeutralOnes[6] = {0, 20, 40, 64, 68, 72};  // byte offsets

  explicit DisplacementPasses(DisplacementPassDevices& devices) : m_devices(devices) {}

  // Measures the per-triangle rates of every geometry and lets the BLAS
  // choose its rates (regenerating with `tessellationFlag`); true when the
  // BLAS is tessellated and some geometry's rate changed significantly.
  bool displacePrepass(DisplacementTessellation& blas, bool tessellationFlag);

  // Runs both passes over every geometry; adds the base triangles and the
  // triangles made (counted once per geometry, on device 0).
  void displaceMesh(DisplacementTessellation& blas, uint64_t& baseTriangles, uint64_t& producedTriangles);

 private:
  DisplacementPassDevices& m_devices;
};

}  // namespace zvdx
