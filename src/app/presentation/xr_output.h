#pragma once
// Virtual-reality output through an OpenXR runtime. The renderer draws one
// ordinary frame of the scene camera (mono, or side by side in stereo); each
// eye's region is copied into a swapchain image and shown as a head-locked
// quad layer `quadDistance` metres ahead, sized to the headset's field of
// view. The head's motion since the previous frame moves the scene camera.
// GUI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/presentation/openxr_d3d12.h"
#include "utils/core/matrix.h"
#include "utils/core/vector.h"

namespace zvdx {
class CommandWrapper;
class ToviraCore;
struct CameraParams;
}  // namespace zvdx

// An OpenXR record of its type, every other member zero.
template <class T>
T xrStruct(XrStructureType type) {
  T value{};
  value.type = type;
  return value;
}

class XrOutput {
 public:
  struct PoseTransform {
    ZUtils::Matrix rotation;
    ZUtils::Vector position;
  };
  struct Swapchain {
    XrSwapchain handle = XR_NULL_HANDLE;
    int64_t format = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t arraySize = 0;
    std::vector<XrSwapchainImageD3D12KHR> images;
  };
  struct FrameResources {
    std::array<XrView, 2> views{};
    std::array<XrViewConfigurationView, 2> configViews{};
    std::vector<Swapchain> swapchains;
    std::vector<XrCompositionLayerProjectionView> projectionViews;
  };

  // Neither is owned; both may be null where a caller only uses the
  // arithmetic or the copies.
  XrOutput(zvdx::CommandWrapper* commandWrapper, zvdx::ToviraCore* core);
  ~XrOutput();
  XrOutput(const XrOutput&) = delete;
  XrOutput& operator=(const XrOutput&) = delete;

  // The instance with the D3D12 extension; logs and answers false when no
  // runtime can give one.
  bool createInstance();
  bool initializeSystem();
  bool initializeSession();
  bool createSpaces();
  bool createSwapchains();
  void handleInput();
  void renderFrame();
  void destroy();

  bool renderViews();
  bool buildQuadLayer(XrCompositionLayerQuad& layer, int eye);
  // Copies `region` of `source` (pixel-shader resource between frames) to
  // (0, 0) of the swapchain image (render target between frames) on the
  // wrapper's list, executes it and moves the wrapper on.
  bool copyToSwapchainImage(const D3D12_RECT& region, ID3D12Resource* image, ID3D12Resource* source);
  bool createSwapchain(Swapchain& out, int64_t format, int32_t width, int32_t height, uint32_t arraySize,
                       uint32_t sampleCount);
  int64_t selectSwapchainFormat();
  // The head pose as a camera transform: the inverse orientation, Z up when
  // the camera's up axis is 1, in scene units.
  PoseTransform poseToTransform(const XrPosef& pose) const;
  static PoseTransform poseToTransform(const XrPosef& pose, bool zUp, float metersPerUnit);
  // The camera roll in degrees of a head orientation from poseToTransform:
  // the turn about y with Z up (negated), else the turn about z.
  static float headRollDegrees(const ZUtils::Matrix& headRotation, bool zUp);
  // Width and height of a quad layer that fills the field of view of view 0.
  static XrExtent2Df quadSize(const XrFovf& fov, int32_t viewWidth, int32_t viewHeight, float distance);
  // Columns of view `view` in the side-by-side image.
  D3D12_RECT viewRegion(int view) const;
  bool checkResult(XrResult result) const;

  zvdx::CameraParams* currentCamera() const;

  int32_t mode = 0;  // 0 mono, 1 stereo
  std::string name = "Solvane";
  float quadDistance = 100.0f;
  bool running = false;
  int32_t viewWidth = 0;
  int32_t viewHeight = 0;
  int32_t referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
  float horizontalFov = 1.0f;
  float verticalFov = 1.0f;
  float eyeDistance = 1.0f;
  bool recenterPending = true;
  XrPosef previousHeadPose{{0, 0, 0, 1}, {0, 0, 0}};
  XrInstance instance = XR_NULL_HANDLE;
  XrSession session = XR_NULL_HANDLE;
  XrSessionState sessionState = XR_SESSION_STATE_UNKNOWN;
  XrSystemId system = XR_NULL_SYSTEM_ID;
  XrPath leftHand = XR_NULL_PATH;
  XrPath rightHand = XR_NULL_PATH;
  XrActionSet actionSet = XR_NULL_HANDLE;
  XrAction placeHologramAction = XR_NULL_HANDLE;
  XrAction exitSessionAction = XR_NULL_HANDLE;
  XrAction handPoseAction = XR_NULL_HANDLE;
  XrAction vibrateAction = XR_NULL_HANDLE;
  XrSpace appSpace = XR_NULL_HANDLE;
  XrSpace quadSpace = XR_NULL_HANDLE;
  std::array<XrSpace, 2> handSpaces{XR_NULL_HANDLE, XR_NULL_HANDLE};
  XrSpaceLocation quadLocation = xrStruct<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
  XrEnvironmentBlendMode environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
  std::unique_ptr<FrameResources> frame;
  ID3D12DevicePtr device;
  ID3D12DescriptorHeapPtr rtvHeap;
  zvdx::CommandWrapper* commandWrapper = nullptr;
  zvdx::ToviraCore* core = nullptr;
  int64_t swapchainFormat = 0;  // of the last created swapchains
  XrViewState viewState = xrStruct<XrViewState>(XR_TYPE_VIEW_STATE);
};

// The action set "gameplay", its four actions on both hands and the
// suggested bindings of the simple controller.
bool createXrActions(XrOutput& output);
