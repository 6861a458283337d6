#pragma once
// The core's operations on its active camera (the scene's cameras entry at
// currentCamera): navigation, point picks, switching the active camera and
// the camera exchange with the application. The ToviraCore members of the
// same names forward here. GUI thread only.
#include "utils/core/vector.h"
#include "zvdx/core/camera_edit.h"
#include "zvdx/core/camera_navigation.h"

namespace zvdx {

class Scene;
class ToviraCore;
struct CameraParams;

// The active camera, or null without a scene.
CameraParams* coreActiveCamera(ToviraCore& core);

void coreRotateCamera(ToviraCore& core, float horizontalDeg, float verticalDeg, const ZUtils::Vector* pivot);
void coreDollyCamera(ToviraCore& core, float factor, const ZUtils::Vector* target);
void corePanCamera(ToviraCore& core, float dx, float dy, float aspect, const ZUtils::Vector* point);
void corePickPoint(ToviraCore& core, int x, int y, PickPointResult& result, bool shaderFlag);
void coreSetActiveRenderView(ToviraCore& core, int index);
void coreSetStereoParams(ToviraCore& core, float eyeDistanceMM, bool rotateFocus, bool topBottom);

// getCameraParams and setCameraParams on the core's block.
CameraEdit& coreGetCameraParams(ToviraCore& core, CameraEdit& edit);
void coreSetCameraParams(ToviraCore& core, CameraEdit& edit);

// The navigation settings of the scene's walk (defaults without a scene),
// and the one-pixel full-record trace behind a point pick (false when it
// could not run).
WalkNavigationSettings coreSceneWalkSettings(Scene* scene);
void coreSceneStoreWalkSettings(Scene* scene, const WalkNavigationSettings& settings);
bool coreSceneTracePixel(Scene* scene, int x, int y, bool shaderFlag, PickTraceRecord& record);

}  // namespace zvdx
