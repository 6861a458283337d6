#pragma once
// What the core asks of the GPU scene, of scene loading and of the image
// resources, in one place. The scene calls go into zvdx::Scene; every one
// also holds with a null ToviraCore::scene, answering as for an empty scene.
#include <cstdint>

struct ID3D12Resource;

namespace zvdx {

class Scene;
class ToviraCore;
struct RasterGizmoState;
struct ResolutionRequest;

Scene* coreCreateScene(ToviraCore& core);
void coreDestroyScene(ToviraCore& core);
// Scene::setResolution with the core's four sizes, and the gizmos' output size.
void coreSceneSetResolution(ToviraCore& core);
// The scene and its materials read the core's renderer options.
void coreSceneBindOptions(ToviraCore& core);
// The gizmo renderer's id texture and text resources for the scene's gizmo manager.
void coreSceneSetGizmoResources(ToviraCore& core);
void coreSceneSetViewportSize(ToviraCore& core, int width, int height);
// The display block the raster gizmos draw: the scene gizmos' own, for the
// active camera, when the scene has them.
void coreSceneGizmoState(ToviraCore& core, RasterGizmoState& block);
// The overlay step: draws the raster gizmos into "texRasterGizmos" when the
// gizmos show something in a redraw frame, or a redraw was asked for; true
// when it drew.
bool coreDrawRasterGizmos(ToviraCore& core);
// loadScene with no path, mode -1, {kind 0, batch off, default sun on}.
void coreLoadEmptyScene(ToviraCore& core);
void coreLoadBackgroundImage(ToviraCore& core);
void coreReloadLut(ToviraCore& core);
void coreSceneEnvironmentModeChanged(ToviraCore& core);
int32_t coreScenePassCounter(ToviraCore& core);
void coreSceneMarkGizmos(ToviraCore& core);
// Copies the current camera record over the previous one (no motion).
void coreSceneHoldPreviousCamera(ToviraCore& core);
void coreSceneResetPreviousCamera(ToviraCore& core);
bool coreSceneCreateDeviceBuffers(ToviraCore& core);
// Device buffer memory at (width, height), the light-cache part of it and,
// when asked, the part only tracing reads (coreSceneDiscardTracingState's
// without counter A and the light cache).
uint64_t coreSceneEstimateDeviceBufferMemory(ToviraCore& core, int width, int height,
                                             const ResolutionRequest& request, uint64_t* lightCachePart,
                                             uint64_t* tracingPart = nullptr);
// Fills core.multimatteElements (empty when !enabled) and answers its count.
int coreSceneUpdateMultimattes(ToviraCore& core, bool enabled);
int coreSceneMultimatteCount(ToviraCore& core);
// Device i's per-pixel sample-count buffer (one byte per pixel, the count the
// multimattes are divided by), null without one.
ID3D12Resource* coreSceneSampleCountBuffer(ToviraCore& core, int device);
// Device i's per-pixel count of the samples since the restart (four bytes
// per pixel, what the summed render elements are divided by), null without one.
ID3D12Resource* coreScenePixelSampleCounts(ToviraCore& core, int device);
// Records, on each device's direct list, the discard of the per-pixel
// tracing state: scratch A and B, the float buffer, counter B, counter A
// unless `keepSampleCounts`, the light cache's tables with `lightCache`.
void coreSceneDiscardTracingState(ToviraCore& core, bool keepSampleCounts, bool lightCache);
// Every device's per-device record takes its auto-exposure buffer.
void coreSceneSetAutoExposureBuffers(ToviraCore& core);
int32_t coreSceneStatsCounter(ToviraCore& core);
bool coreSceneIsBroken(ToviraCore& core);

}  // namespace zvdx
