#pragma once
// What the core's frame asks of the GPU scene (frame slot, ray dispatch,
// constant uploads, live link, walk navigation, textures, wind, environment)
// and of the per-device compute kernels.
#include <cstdint>

namespace zvdx {

class ToviraCore;
struct RayDispatchParams;

// Scene frame slot and ray dispatch.
void coreFrameSetFrameSlot(ToviraCore& core, int slot, int passes);
// Something of the scene is on device 0 (its descriptor heap).
bool coreFrameSceneHasGpuResources(ToviraCore& core);
void coreFrameDispatchImagePass(ToviraCore& core, const RayDispatchParams& params, int rayGenIndex);
void coreFrameSetOverlayUpdate(ToviraCore& core, bool on);

// Constant blocks and per-frame records, to every device.
void coreFrameUploadFrameConstants(ToviraCore& core);
void coreFrameUploadRenderAndAoConstants(ToviraCore& core);
void coreFrameUploadDebugData(ToviraCore& core);
void coreFrameWriteCloudConstants(ToviraCore& core);
void coreFrameUpdateRtxdiFrameData(ToviraCore& core, bool blendActive);
void coreFrameUploadPerFrameData(ToviraCore& core);

// The scene-side work of the per-frame update. The live link answers bit 0
// camera changed, bit 1 scene changed, 0 when nothing was applied.
int coreFrameApplyLiveLinkChanges(ToviraCore& core, bool cameraChanged, uint32_t& liveLinkFrame);
bool coreFrameUpdateWalkNavigation(ToviraCore& core);
bool coreFrameWalkKeysHeld(ToviraCore& core);
void coreFrameHandCameraToLiveLink(ToviraCore& core);
void coreFrameUpdateEnvironment(ToviraCore& core);
void coreFrameUpdateEnvironmentImportanceMap(ToviraCore& core);
// Pending material changes and queued texture loads.
void coreFrameFinishMaterialAndTextureWork(ToviraCore& core);
void coreFrameHandTextureUsage(ToviraCore& core);
// True when textures were uploaded.
bool coreFrameUploadTextures(ToviraCore& core, bool force, bool& texturesChanged);
bool coreFrameUpdateWindAnimation(ToviraCore& core, float samplesPerSecond);
// Fog shading-graph indices (seven, -1 when missing) for texture mode 2.
void coreFrameFogGraphIndices(ToviraCore& core, int32_t out[7]);

// Per-device compute work of the frame job.
enum class DeviceFrameWork {
  kResetLightCache,
  kPrepareFrame,
  kClearTextureUsage,
  kCopyTextureUsage,
  kAdaptiveTiles,
  kUpdateLightCache,
  kRtxdiLocalLights,
  kRtxdiGrid,
};
void coreFrameDeviceWork(ToviraCore& core, int device, DeviceFrameWork work);
void coreFrameBakeLightTextures(ToviraCore& core, int device, bool localLights);
// Device d's two timestamps of the current slot; false when they cannot be read.
bool coreFrameReadTimestamps(ToviraCore& core, int device, uint64_t& start, uint64_t& end);

}  // namespace zvdx
