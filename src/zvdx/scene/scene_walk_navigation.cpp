// The scene's side of first-person walking: the collision probes of record 3
// on the primary device, and the per-frame step over the current camera.
#include <cstring>

#include "zvdx/device/device.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/records/control_data.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_probes.h"

namespace zvdx {

namespace {

// Uploads the probe record, samples `columns` x 32 and reads the result
// buffer back; false (nothing read) when the probe cannot run.
bool runCollisionProbe(Scene& scene, const CollisionData& record, int32_t columns, float* results) {
  // The checks come before any upload, so a probe that can't run leaves the device buffers as they
  // were and results unwritten.
  if (!probesUsable(scene)) return false;
  const SceneDeviceBuffers& b = scene.deviceData[0].buffers;
  // The record must be writable from the CPU and visible to the GPU, and the results need both
  // their buffer and its readback copy.
  if (!b.collisionResults.resource || !b.collisionResultsReadback || !b.collisionData.cpu ||
      !b.collisionData.gpu)
    return false;
  if (!prepareProbe(scene)) return false;
  // Starts from the scene's default control data and changes one probe word, so the other fields
  // keep their defaults. Both records must be uploaded before runProbe, which works on them.
  ControlData control;
  scene.getDefaultControlData(control);
  control.probeWords[0] = 2;
  scene.uploadControlData(control, true);
  scene.uploadCollisionData(record);
  runProbe(scene, columns, kCollisionRows, kRayGenCollisionSampling, b.collisionResults.resource.get(),
           b.collisionResultsReadback.get(), kCollisionResultBytes);
  // Copies the whole result buffer whatever the number of columns, so results must have room for
  // kCollisionResultBytes.
  readBuffer(results, b.collisionResultsReadback, kCollisionResultBytes);
  return true;
}

// Lets the walking code ask for probes through the WalkProbes interface without knowing Scene;
// each call is passed on unchanged. It holds a plain reference, so the scene must outlive it.
class SceneWalkProbes final : public WalkProbes {
 public:
  explicit SceneWalkProbes(Scene& scene) : m_scene(scene) {}
  float findDistance(const ZUtils::Vector& a, const ZUtils::Vector& b, const ZUtils::Vector& direction,
                     int32_t count) override {
    return m_scene.findDistance(a, b, direction, count);
  }
  StandProbeResult standProbe(const ZUtils::Vector& position, const ZUtils::Vector& direction,
                              const ZUtils::Vector& up, const ZUtils::Vector& down, float r, float g, float u,
                              float fallSpeed) override {
    return m_scene.standProbe(position, direction, up, down, r, g, u, fallSpeed);
  }
  SweepProbeResult sweepProbe(const ZUtils::Vector& head, const ZUtils::Vector& low,
                              const ZUtils::Vector& direction, const ZUtils::Vector& up,
                              const ZUtils::Vector& down, float step, float r, float g,
                              float fallSpeed) override {
    return m_scene.sweepProbe(head, low, direction, up, down, step, r, g, fallSpeed);
  }

 private:
  Scene& m_scene;
};

}  // namespace

StandProbeResult Scene::standProbe(const ZUtils::Vector& position, const ZUtils::Vector& direction,
                                   const ZUtils::Vector& up, const ZUtils::Vector& down, float r, float g,
                                   float u, float fallSpeed) {
  // A float has 4 bytes, so the array matches the full buffer that runCollisionProbe reads back.
  float results[kCollisionResultBytes / 4];
  // Two columns of 32 rows make 64 samples. If the probe can't run, the default result is returned
  // and the unfilled array is not read.
  if (!runCollisionProbe(*this, makeStandProbeRecord(position, direction, up, down, r, g, fallSpeed), 2,
                         results))
    return {};
  // u is not part of the uploaded record; it enters here, when the samples are reduced on the CPU.
  return reduceStandProbe(results, u);
}

SweepProbeResult Scene::sweepProbe(const ZUtils::Vector& head, const ZUtils::Vector& low,
                                   const ZUtils::Vector& direction, const ZUtils::Vector& up,
                                   const ZUtils::Vector& down, float step, float r, float g,
                                   float fallSpeed) {
  float results[kCollisionResultBytes / 4];
  // The sweep takes 35 columns of 32 rows, 1120 samples against the 64 of the stand probe, and
  // fails in the same way with a default result.
  if (!runCollisionProbe(*this, makeSweepProbeRecord(head, low, direction, up, down, step, r, g, fallSpeed),
                         35, results))
    return {};
  return reduceSweepProbe(results);
}

bool Scene::updateWalkNavigation() {
  // The index is checked for sign and range before the camera entry is tested for null; only then
  // may the current camera's parameters be dereferenced below.
  if (cameras.empty() || currentCamera < 0 || size_t(currentCamera) >= cameras.size() ||
      !cameras[size_t(currentCamera)])
    return false;
  // The adapter lives on the stack for this one call, so walk must not keep a pointer to it
  // between frames.
  SceneWalkProbes probes(*this);
  return walk.update(*currentCameraParams(), probes);
}

}  // namespace zvdx
