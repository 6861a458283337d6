// The scene's uploads of its per-frame constant records: each record is
// written into the upload member of its device pair and copied on the
// device's direct list into the default-heap member the shaders read.
#include <algorithm>
#include <cstring>

#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/records/control_data.h"
#include "zvdx/kernels/records/light_resampling_params.h"
#include "zvdx/kernels/records/render_constants.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/camera_constants.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/light_resampling_context.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_frame_constants.h"
#include "zvdx/scene/sun_light_state.h"

namespace zvdx {
namespace {

// buildRtxdiFrameData copies kRtxdiKitParamsSize bytes through an untyped pointer, so a kit struct
// of another size would be read past its end or cut short without a compiler error.
static_assert(sizeof(LightResamplingRuntimeParams) == kRtxdiKitParamsSize);
static_assert(sizeof(PerFrameData) <= 768 && sizeof(ControlData) <= 256 && sizeof(CollisionData) <= 256 &&
              sizeof(DebugConstants) <= 256 &&
              sizeof(RtxdiSettings) <= SceneDeviceBuffers::kRtxdiFrameDataBytes);
static_assert(PerFrameData::kCameraRecordSize == size_t(kCameraRecordSize));

// A missing buffer is a programming error, not a user-facing one.
ID3D12Resource* required(const ID3D12ResourcePtr& resource) {
  if (!resource) throw HrException(E_POINTER);
  return resource.get();
}

CommandWrapper& directOf(Device& device) {
  if (!device.directWrapper) throw HrException(E_POINTER);
  return *device.directWrapper;
}

// A failing map is reported by fillBuffer; the copy still runs.
void upload(Device& device, const ID3D12ResourcePtr& cpu, const ID3D12ResourcePtr& gpu, const void* record,
            size_t size) {
  // Both buffers are checked before anything is written or recorded, so a missing one throws with
  // the pair untouched.
  ID3D12Resource* source = required(cpu);
  ID3D12Resource* destination = required(gpu);
  fillBuffer(cpu, record, size);
  directOf(device).copyResource(destination, source);
}

// These three readers turn a missing property into 0 or false, so their callers need no null
// checks of their own.
float optionFloat(const Property* p) { return p ? p->value.floatValue() : 0.0f; }
int32_t optionInt(const Property* p) { return p ? p->value.intValue() : 0; }
bool optionBool(const Property* p) { return p && p->value.boolValue(); }

}  // namespace

// Brings the scene's one per-frame record up to date, then sends the same bytes to each chosen
// device. The current camera must be computed before the previous-camera rule runs, because that
// rule may copy it.
void Scene::uploadPerFrameData(float noiseSeed, bool firstDeviceOnly) {
  perFrameData.passCounter = passCounter;
  perFrameData.noiseSeed = noiseSeed;
  haltonJitter(perFrameData.jitter, passCounter, false);
  if (rendererOptions) perFrameData.metresPerSceneUnit = rendererOptions->metresPerSceneUnit;
  computeCameraConstants(*currentCameraParams(), perFrameData.camera);
  // The reset test must stay first in this condition, since it also does the copy. After a reset
  // the held pose then replaces the leading pose bytes, while the rest of the previous record
  // comes from the current camera.
  if (applyPreviousCameraReset(perFrameData) && previousPoseHeld)
    std::memcpy(perFrameData.previousCamera, heldPreviousPose, PerFrameData::kCameraPoseSize);
  // A held pose serves one upload at most. It is dropped here even when the previous camera was
  // not zero and the pose went unused.
  previousPoseHeld = false;
  // With three devices and firstDeviceOnly the count is 1, and with no devices it stays 0. The
  // loop is also bounded by deviceData, which may have fewer entries than devices.
  const int32_t count = firstDeviceOnly && devices.count > 0 ? 1 : devices.count;
  for (int32_t d = 0; d < count && d < deviceData.count; ++d) {
    const UploadBufferPair& pair = deviceData[d].buffers.perFrameData;
    upload(*devices[d], pair.cpu, pair.gpu, &perFrameData, sizeof(perFrameData));
  }
}

// Zeroing the previous camera is the signal the next uploadPerFrameData acts on. With keepPose the
// old pose is set aside first, but only if its leading vector is not zero; a second reset before
// the next upload therefore finds zeros and holds nothing.
void Scene::resetPreviousCamera(bool keepPose) {
  float lead[3];
  std::memcpy(lead, perFrameData.previousCamera, sizeof lead);
  previousPoseHeld = keepPose && lead[0] * lead[0] + lead[1] * lead[1] + lead[2] * lead[2] != 0.0f;
  if (previousPoseHeld)
    std::memcpy(heldPreviousPose, perFrameData.previousCamera, PerFrameData::kCameraPoseSize);
  clearPreviousCamera(perFrameData);
  // The wind clock of each device restarts with the camera history; the noise offsets keep their
  // values.
  for (Device* device : devices) device->windAnimatePass.time = 0.0f;
}

void Scene::getDefaultControlData(ControlData& out) const {
  // The top-level structure has no feature flags of its own yet.
  out = makeDefaultControlData(devices.count > 0 && devices[0]->reductionFlag ? 1u : 0u, nullptr);
}

// Writes through the auxiliary upload buffer and leaves controlDataCpu untouched, so
// restoreControlData can bring that buffer's contents back later.
void Scene::uploadControlData(const ControlData& record, bool firstDeviceOnly) {
  const int32_t count = firstDeviceOnly && devices.count > 0 ? 1 : devices.count;
  for (int32_t d = 0; d < count && d < deviceData.count; ++d) {
    const SceneDeviceBuffers& b = deviceData[d].buffers;
    upload(*devices[d], b.controlDataCpuAux, b.controlDataGpu, &record, sizeof(record));
  }
}

// Records a copy from controlDataCpu without mapping or writing it. It goes on the same direct
// list as uploadControlData's copy, so passes recorded between the two see the uploaded record and
// later ones see the restored one.
void Scene::restoreControlData(bool firstDeviceOnly) {
  const int32_t count = firstDeviceOnly && devices.count > 0 ? 1 : devices.count;
  for (int32_t d = 0; d < count && d < deviceData.count; ++d) {
    const SceneDeviceBuffers& b = deviceData[d].buffers;
    ID3D12Resource* source = required(b.controlDataCpu);
    directOf(*devices[d]).copyResource(required(b.controlDataGpu), source);
  }
}

// The record is also kept in the scene, and the upload reads that copy rather than the caller's.
void Scene::uploadCollisionData(const CollisionData& record) {
  collisionData = record;
  for (int32_t d = 0; d < devices.count && d < deviceData.count; ++d) {
    const UploadBufferPair& pair = deviceData[d].buffers.collisionData;
    upload(*devices[d], pair.cpu, pair.gpu, &collisionData, sizeof(collisionData));
  }
}

void Scene::uploadDebugData(const DebugConstants& record) {
  debugData = record;
  for (int32_t d = 0; d < devices.count && d < deviceData.count; ++d) {
    const UploadBufferPair& pair = deviceData[d].buffers.debugData;
    upload(*devices[d], pair.cpu, pair.gpu, &debugData, sizeof(debugData));
  }
}

// Takes the light counts, the scale and the kit's frame index from perFrameData, so that record
// must be current. The kit's index matches the scene's pass counter only once uploadPerFrameData
// has run for this pass.
void Scene::updateRtxdiFrameData(const RtxdiSettings& settings, const RtxdiFrameParams& frame) {
  const ZUtils::Vector& eye = currentCameraParams()->position();
  const float center[3] = {eye.x, eye.y, eye.z};
  const RtxdiKitFrameParams kitFrame = makeRtxdiKitFrameParams(perFrameData, center);
  LightResamplingRuntimeParams kit;
  RtxdiFrameInputs inputs;
  // Without a context kitParams stays null and the kit's part of the record is zero. The kit block
  // is a local, which suffices because it is copied before this method returns.
  if (rtxdiContext) {
    rtxdiContext->fillRuntimeParams(kitFrame, kit);
    inputs.kitParams = &kit;
  }
  inputs.deviceCount = devices.count;
  inputs.passCounter = passCounter;
  inputs.localLightCount = kitFrame.numLocalLights;
  inputs.samplesDone = frame.samplesDone;
  inputs.blendActive = frame.blendActive;
  // Called once for all devices, outside the loop, so the reservoir state advances once a frame
  // and every device gets the same record.
  buildRtxdiFrameData(settings, inputs, rtxdiFrameState, rtxdiFrameData);
  for (int32_t d = 0; d < devices.count && d < deviceData.count; ++d) {
    const UploadBufferPair& pair = deviceData[d].buffers.rtxdiFrameData;
    upload(*devices[d], pair.cpu, pair.gpu, &rtxdiFrameData, sizeof(rtxdiFrameData));
  }
}

void Scene::writeCloudConstants(RenderConstants& renderConstants) {
  CloudInputs in;
  // Without options the defaults of CloudInputs stand; their environment mode is 0, which leaves
  // the cloud fields zero.
  if (const RendererOptionsImpl* o = rendererOptions) {
    in.environmentMode = optionInt(o->env_use_texture);
    in.windAngle = optionFloat(o->wind_angle);
    in.windMagnitude = optionFloat(o->wind_magnitude);
    in.offsetX = optionFloat(o->env_cloud_offset_x);
    in.offsetY = optionFloat(o->env_cloud_offset_y);
    in.phaseX = optionFloat(o->env_cloud_phase_x);
    in.phaseY = optionFloat(o->env_cloud_phase_y);
    in.start = optionFloat(o->env_cloud_start);
    in.range = optionFloat(o->env_cloud_range);
    in.density = optionFloat(o->env_cloud_density);
    in.variety = optionFloat(o->env_cloud_variety);
    in.cirrusAmount = optionFloat(o->env_cloud_cirrus_amount);
    in.numContrails = optionInt(o->env_cloud_num_contrails);
    in.enable = optionBool(o->env_cloud_enable);
    in.shadowEnable = optionBool(o->env_cloud_shadow_enable);
    in.metresPerSceneUnit = o->metresPerSceneUnit;
  }
  in.sceneValue672 = sceneValue672;
  in.cloudNoiseLoaded = !cloudManager.texture(CloudManager::kNoise).empty();
  // The clouds follow the scene's sun; without one the fields stay zero.
  const LightEx* sun = sunLight && !sunLight->deleted ? sunLight : nullptr;
  in.sunPresent = sun != nullptr;
  in.sunDisabled = !sunEnabled;
  if (sun) {
    // The default direction stays in place unless the sun's state has a sky.
    if (const SunLightState* state = sun->sunState; state && state->sky) {
      in.sunHasSkyData = true;
      std::copy_n(state->direction, 3, in.sunDirection);
    }
    const Variant::TimeValue time = sun->time ? sun->time->value.timeValue() : Variant::TimeValue{};
    in.sunHours = time.hour;
    in.sunMinutes = time.minute;
  }
  // The namespace is needed: an unqualified name would find this member instead of the free
  // function.
  zvdx::writeCloudConstants(renderConstants, in);
}

}  // namespace zvdx
