/*
 * Shows the renderer's final image in an OpenXR headset as quad layers and steers the scene camera
 * by the head's movement. Setup has a fixed order: the instance comes first, the action set and
 * the system are built on it, and the session needs both, since it attaches the actions and then
 * makes the spaces and swapchains. Each call of renderFrame waits for the runtime, locates the
 * eyes, copies the image into the swapchains, submits the quads and moves the camera by the change
 * in head pose since the last call. The handles, the located views and the previous head pose are
 * members shared by these steps. destroy releases the handles, children before parents.
 */
#include "app/presentation/xr_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "utils/core/matrix_interpolation.h"
#include "utils/core/quaternion.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/post/post_process.h"

// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

constexpr XrViewConfigurationType kStereo = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
constexpr uint32_t kStereoViewCount = 2;

// The orientation is x, y, z, w, so the 1 stands in w: no rotation and no offset.
const XrPosef kIdentityPose{{0, 0, 0, 1}, {0, 0, 0}};

// A zero vector comes back unchanged instead of being divided by its zero length.
ZUtils::Vector normalized(const ZUtils::Vector& v) {
  const float length = v.length();
  return length > 0.0f ? v * (1.0f / length) : v;
}

// The result of the conversion isn't checked; when it fails, the path stays XR_NULL_PATH.
XrPath makePath(XrInstance instance, const char* text) {
  XrPath path = XR_NULL_PATH;
  xrStringToPath(instance, text, &path);
  return path;
}

}  // namespace

// No OpenXR call is made here, so an object that was never set up holds no handles for destroy to
// release. Both pointers may be null: the later methods test them before use.
XrOutput::XrOutput(zvdx::CommandWrapper* wrapper, zvdx::ToviraCore* renderCore)
    : frame(std::make_unique<FrameResources>()), commandWrapper(wrapper), core(renderCore) {
  if (commandWrapper) device = commandWrapper->device;
}

XrOutput::~XrOutput() { destroy(); }

// Null when there is no core, no scene or no camera. Callers then work with one metre per unit and
// a Y-up world, and leave the camera alone.
zvdx::CameraParams* XrOutput::currentCamera() const {
  zvdx::Scene* scene = core ? core->scene : nullptr;
  if (!scene || scene->cameras.empty()) return nullptr;
  return scene->currentCameraParams();
}

// True for XR_SUCCESS alone. Qualified successes, the positive codes such as
// XR_SESSION_NOT_FOCUSED, give false without a log line, so a caller that stops on false stops on
// these too. Negative codes are logged.
bool XrOutput::checkResult(XrResult result) const {
  if (result == XR_SUCCESS) return true;
  if (XR_SUCCEEDED(result)) return false;
  // xrResultToString needs a live instance, so errors from before it exists, such as a failed
  // xrCreateInstance, are logged as bare numbers.
  if (instance == XR_NULL_HANDLE) {
    ::logError("XR_RESULT ERROR %d", int(result));
  } else {
    char text[XR_MAX_RESULT_STRING_SIZE] = {};
    if (xrResultToString(instance, result, text) != XR_SUCCESS)
      std::snprintf(text, sizeof text, "%d", int(result));
    ::logError("%s", text);
  }
  return false;
}

bool XrOutput::createInstance() {
  // Without this extension the runtime would accept neither the D3D12 graphics binding nor the
  // requirements query in initializeSession.
  const char* extensions[] = {XR_KHR_D3D12_ENABLE_EXTENSION_NAME};
  auto info = xrStruct<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
  std::snprintf(info.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "%s", name.c_str());
  info.applicationInfo.applicationVersion = 1;
  info.applicationInfo.engineName[0] = '\0';
  info.applicationInfo.engineVersion = 1;
  info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 27);
  info.enabledApiLayerCount = 0;
  info.enabledExtensionCount = 1;
  info.enabledExtensionNames = extensions;
  if (!checkResult(xrCreateInstance(&info, &instance))) {
    // A null handle tells checkResult to log numbers and destroy to skip the instance.
    instance = XR_NULL_HANDLE;
    ::logError("Failed to create an OpenXR Instance.");
    return false;
  }
  return true;
}

// Needs the instance, and must run before initializeSession, which attaches the action set and
// builds the hand spaces from handPoseAction and the two hand paths. Only a missing action set
// makes it return false; a failed action or binding suggestion is logged and the rest goes on.
bool createXrActions(XrOutput& out) {
  auto setInfo = xrStruct<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
  std::strcpy(setInfo.actionSetName, "gameplay");
  std::strcpy(setInfo.localizedActionSetName, "Gameplay");
  setInfo.priority = 0;
  if (!out.checkResult(xrCreateActionSet(out.instance, &setInfo, &out.actionSet))) {
    ::logError("Failed to create OpenXR Action Set.");
    return false;
  }
  out.leftHand = makePath(out.instance, "/user/hand/left");
  out.rightHand = makePath(out.instance, "/user/hand/right");
  const XrPath hands[2] = {out.leftHand, out.rightHand};
  struct ActionRow {
    const char* name;
    const char* localized;
    XrActionType type;
    XrAction* action;
  };
  // The rows hold pointers to the members, so that the loop below can store each new handle in its
  // place.
  const ActionRow rows[] = {
      {"place_hologram", "Place Hologram", XR_ACTION_TYPE_BOOLEAN_INPUT, &out.placeHologramAction},
      {"hand_pose", "Hand Pose", XR_ACTION_TYPE_POSE_INPUT, &out.handPoseAction},
      {"vibrate", "Vibrate", XR_ACTION_TYPE_VIBRATION_OUTPUT, &out.vibrateAction},
      {"exit_session", "Exit session", XR_ACTION_TYPE_BOOLEAN_INPUT, &out.exitSessionAction},
  };
  for (const ActionRow& row : rows) {
    auto info = xrStruct<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
    std::strcpy(info.actionName, row.name);
    std::strcpy(info.localizedActionName, row.localized);
    info.actionType = row.type;
    // Declaring both hands as subaction paths lets one action be read, located or vibrated for
    // each hand separately, as handleInput and createSpaces do.
    info.countSubactionPaths = 2;
    info.subactionPaths = hands;
    if (!out.checkResult(xrCreateAction(out.actionSet, &info, row.action)))
      ::logError("Failed to create OpenXR Action. %s", row.name);
  }
  // This table copies the handles by value, so it has to come after the loop that creates them.
  const struct {
    XrAction action;
    const char* right;
    const char* left;
  } bindings[] = {
      {out.placeHologramAction, "/user/hand/right/input/select/click", "/user/hand/left/input/select/click"},
      {out.handPoseAction, "/user/hand/right/input/grip/pose", "/user/hand/left/input/grip/pose"},
      {out.vibrateAction, "/user/hand/right/output/haptic", "/user/hand/left/output/haptic"},
      {out.exitSessionAction, "/user/hand/right/input/menu/click", "/user/hand/left/input/menu/click"},
  };
  // The four rows give eight suggestions, one for each hand. They go to the runtime in a single
  // call because a later call for the same interaction profile would replace the earlier bindings,
  // not add to them. Suggestions are also refused once the action set is attached to a session.
  std::vector<XrActionSuggestedBinding> suggested;
  for (const auto& b : bindings) {
    suggested.push_back({b.action, makePath(out.instance, b.right)});
    suggested.push_back({b.action, makePath(out.instance, b.left)});
  }
  auto profile =
      xrStruct<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
  profile.interactionProfile = makePath(out.instance, "/interaction_profiles/khr/simple_controller");
  profile.countSuggestedBindings = uint32_t(suggested.size());
  profile.suggestedBindings = suggested.data();
  out.checkResult(xrSuggestInteractionProfileBindings(out.instance, &profile));
  return true;
}

// Needs the instance. It fills in the system id, which the session and the view queries use, and
// the blend mode that renderFrame passes with each frame.
bool XrOutput::initializeSystem() {
  auto info = xrStruct<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
  info.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
  const XrResult result = xrGetSystem(instance, &info, &system);
  // Singled out because it means that the runtime works but has no headset at hand, which the user
  // can put right.
  if (result == XR_ERROR_FORM_FACTOR_UNAVAILABLE) {
    ::logError("No OpenXR headset was detected; the OpenXR runtime must be enabled for the headset.");
    return false;
  }
  if (result != XR_SUCCESS) {
    ::logError("Failed to get the OpenXR system: result %d", int(result));
    return false;
  }
  // The usual two calls of an OpenXR enumeration: the first, with capacity 0, only asks for the
  // count, and the second fills an array of that size.
  uint32_t count = 0;
  if (!checkResult(xrEnumerateEnvironmentBlendModes(instance, system, kStereo, 0, &count, nullptr))) {
    ::logError("Failed to enumerate OpenXR Environment Blend Modes");
    return false;
  }
  if (count == 0) {
    ::logError("An OpenXR system must support at least one environment blend mode.");
    return false;
  }
  std::vector<XrEnvironmentBlendMode> modes(count);
  if (!checkResult(
          xrEnumerateEnvironmentBlendModes(instance, system, kStereo, count, &count, modes.data()))) {
    ::logError("Failed to enumerate OpenXR Environment Blend Modes");
    return false;
  }
  // The runtime lists its modes in order of preference, so the first is the one it likes best.
  environmentBlendMode = modes[0];
  return true;
}

// Needs the instance, the system and the action set. On failure the handles made so far stay in
// the members, where destroy finds them.
bool XrOutput::initializeSession() {
  auto requirements = xrStruct<XrGraphicsRequirementsD3D12KHR>(XR_TYPE_GRAPHICS_REQUIREMENTS_D3D12_KHR);
  PFN_xrGetD3D12GraphicsRequirementsKHR getRequirements = nullptr;
  // An extension function has to be fetched by name through the instance. OpenXR also requires
  // this query before xrCreateSession, which otherwise fails, so the call matters beyond the level
  // it returns.
  if (!checkResult(xrGetInstanceProcAddr(instance, "xrGetD3D12GraphicsRequirementsKHR",
                                         reinterpret_cast<PFN_xrVoidFunction*>(&getRequirements))) ||
      !getRequirements || !checkResult(getRequirements(instance, system, &requirements)))
    ::logError("OpenXR Failed to retrieve D3D12 graphics requirements.");
  // One of these levels has to reach the runtime's minimum. A runtime that asks for 12_0 or 12_1
  // passes; one that asks for 12_2 is turned down.
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_12_1, D3D_FEATURE_LEVEL_12_0};
  if (std::none_of(std::begin(levels), std::end(levels),
                   [&](D3D_FEATURE_LEVEL l) { return l >= requirements.minFeatureLevel; })) {
    ::logError("Unsupported minimum feature level.");
    return false;
  }
  if (!commandWrapper) return false;
  device = commandWrapper->device;
  // The session is tied to the renderer's own device and queue, so the copies recorded through
  // commandWrapper can write straight into the runtime's images. The binding is chained by pointer
  // and must live until xrCreateSession returns.
  auto binding = xrStruct<XrGraphicsBindingD3D12KHR>(XR_TYPE_GRAPHICS_BINDING_D3D12_KHR);
  binding.device = device.get();
  binding.queue = commandWrapper->queue.get();
  auto info = xrStruct<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
  info.next = &binding;
  info.systemId = system;
  if (!checkResult(xrCreateSession(instance, &info, &session))) {
    ::logError("Failed to create OpenXR Session.");
    return false;
  }
  // A session accepts action sets only once, and they can't be changed afterwards, so all actions
  // and bindings have to exist by now.
  auto attach = xrStruct<XrSessionActionSetsAttachInfo>(XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO);
  attach.countActionSets = 1;
  attach.actionSets = &actionSet;
  if (!checkResult(xrAttachSessionActionSets(session, &attach))) {
    ::logError("Failed to attach OpenXR session actions sets.");
    return false;
  }
  return createSpaces() && createSwapchains();
}

// Makes the space that poses are measured in, a space for the quad that hangs on the head, and one
// for each hand. A failed hand space is logged but doesn't end the setup.
bool XrOutput::createSpaces() {
  auto app = xrStruct<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
  app.referenceSpaceType = XrReferenceSpaceType(referenceSpaceType);
  app.poseInReferenceSpace = kIdentityPose;
  if (!checkResult(xrCreateReferenceSpace(session, &app, &appSpace))) {
    ::logError("Failed to create OpenXR reference space - appSpace");
    return false;
  }
  auto quad = xrStruct<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
  quad.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_VIEW;
  // In view space the viewer looks along -z, so the quad sits quadDistance metres straight ahead:
  // a distance of 2 gives the position (0, 0, -2). Locating this space in appSpace turns that into
  // a pose that follows the head.
  quad.poseInReferenceSpace = {{0, 0, 0, 1}, {0, 0, -quadDistance}};
  if (!checkResult(xrCreateReferenceSpace(session, &quad, &quadSpace))) {
    ::logError("Failed to create OpenXR reference space - quadSpace");
    return false;
  }
  const XrPath hands[2] = {leftHand, rightHand};
  for (int i = 0; i < 2; ++i) {
    auto info = xrStruct<XrActionSpaceCreateInfo>(XR_TYPE_ACTION_SPACE_CREATE_INFO);
    info.action = handPoseAction;
    info.subactionPath = hands[i];
    info.poseInActionSpace = kIdentityPose;
    checkResult(xrCreateActionSpace(session, &info, &handSpaces[size_t(i)]));
  }
  return true;
}

// Returns the first of the runtime's formats that is also in our list, or 0 when there is none or
// the enumeration fails.
int64_t XrOutput::selectSwapchainFormat() {
  uint32_t count = 0;
  std::vector<int64_t> formats;
  if (checkResult(xrEnumerateSwapchainFormats(session, 0, &count, nullptr)) && count > 0) {
    formats.resize(count);
    if (!checkResult(xrEnumerateSwapchainFormats(session, count, &count, formats.data()))) formats.clear();
  }
  const int64_t ours[] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM,
                          DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB};
  // The outer loop runs over the runtime's list, which is sorted by preference, so the runtime's
  // order decides and not ours. If it offers B8G8R8A8_UNORM_SRGB before R8G8B8A8_UNORM, the first
  // is taken although it is last in our list.
  for (const int64_t format : formats)
    if (std::find(std::begin(ours), std::end(ours), format) != std::end(ours)) return format;
  ::logError("No runtime swapchain format is supported.");
  return 0;
}

// Makes one swapchain for each eye, both with the size and sample count recommended for the first
// view. Needs the session.
bool XrOutput::createSwapchains() {
  // Fresh resources, because destroy drops the old ones and leaves a null pointer.
  frame = std::make_unique<FrameResources>();
  const int64_t format = selectSwapchainFormat();
  // Without a format no swapchain can be made.
  if (format == 0) return false;
  uint32_t count = 0;
  checkResult(xrEnumerateViewConfigurationViews(instance, system, kStereo, 0, &count, nullptr));
  // The view arrays and the rest of the code are built for exactly two eyes.
  if (count != kStereoViewCount) {
    ::logError("viewCount value: %d - mismatch from stereoViewCount(2)", int(count));
    return false;
  }
  // OpenXR checks the type field of every structure it fills, so each element has to be stamped
  // before the call.
  for (XrViewConfigurationView& v : frame->configViews)
    v = xrStruct<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW);
  if (!checkResult(xrEnumerateViewConfigurationViews(instance, system, kStereo, count, &count,
                                                     frame->configViews.data())))
    return false;
  viewWidth = int32_t(frame->configViews[0].recommendedImageRectWidth);
  viewHeight = int32_t(frame->configViews[0].recommendedImageRectHeight);
  const uint32_t samples = frame->configViews[0].recommendedSwapchainSampleCount;
  frame->swapchains.resize(kStereoViewCount);
  for (Swapchain& swapchain : frame->swapchains)
    if (!createSwapchain(swapchain, format, viewWidth, viewHeight, kStereoViewCount, samples)) return false;
  frame->projectionViews.assign(kStereoViewCount, xrStruct<XrCompositionLayerProjectionView>(
                                                      XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW));
  for (XrView& v : frame->views) v = xrStruct<XrView>(XR_TYPE_VIEW);
  // Set last; copyToSwapchainImage reads it for its render target views.
  swapchainFormat = format;
  return true;
}

// The handle is stored in `out` as soon as it exists, so that destroy can release it even when the
// image enumeration below fails.
bool XrOutput::createSwapchain(Swapchain& out, int64_t format, int32_t width, int32_t height,
                               uint32_t arraySize, uint32_t sampleCount) {
  auto info = xrStruct<XrSwapchainCreateInfo>(XR_TYPE_SWAPCHAIN_CREATE_INFO);
  info.createFlags = 0;
  info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
  info.format = format;
  info.sampleCount = sampleCount;
  info.width = uint32_t(width);
  info.height = uint32_t(height);
  info.faceCount = 1;
  info.arraySize = arraySize;
  info.mipCount = 1;
  if (!checkResult(xrCreateSwapchain(session, &info, &out.handle))) return false;
  out.format = format;
  out.width = width;
  out.height = height;
  out.arraySize = arraySize;
  uint32_t count = 0;
  if (!checkResult(xrEnumerateSwapchainImages(out.handle, 0, &count, nullptr))) return false;
  // Here too the type must be set in each element before the runtime writes to it. The textures
  // belong to the swapchain and go with it, so the pointers mustn't be used after it is destroyed.
  out.images.assign(count, xrStruct<XrSwapchainImageD3D12KHR>(XR_TYPE_SWAPCHAIN_IMAGE_D3D12_KHR));
  return checkResult(xrEnumerateSwapchainImages(
      out.handle, count, &count, reinterpret_cast<XrSwapchainImageBaseHeader*>(out.images.data())));
}

// Updates the action states once, then reads them for each hand. Nothing is read when the sync
// gives anything but XR_SUCCESS, which includes a session without input focus.
void XrOutput::handleInput() {
  XrActiveActionSet active{actionSet, XR_NULL_PATH};
  auto sync = xrStruct<XrActionsSyncInfo>(XR_TYPE_ACTIONS_SYNC_INFO);
  sync.countActiveActionSets = 1;
  sync.activeActionSets = &active;
  if (!checkResult(xrSyncActions(session, &sync))) return;
  for (const XrPath hand : {leftHand, rightHand}) {
    auto get = xrStruct<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
    get.subactionPath = hand;
    auto select = xrStruct<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
    auto menu = xrStruct<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
    get.action = placeHologramAction;
    checkResult(xrGetActionStateBoolean(session, &get, &select));
    get.action = exitSessionAction;
    checkResult(xrGetActionStateBoolean(session, &get, &menu));
    // Both changes must fall within the same sync and on the same hand: select has just gone down
    // and menu has just come up. Holding either button does nothing, as changedSinceLastSync is
    // then false.
    if (select.isActive && select.changedSinceLastSync && select.currentState && menu.isActive &&
        menu.changedSinceLastSync && !menu.currentState) {
      // This only asks for the exit; the runtime answers through session state events. The short
      // pulse that follows, at half amplitude, confirms it on the hand that gave the command.
      checkResult(xrRequestExitSession(session));
      auto vibration = xrStruct<XrHapticVibration>(XR_TYPE_HAPTIC_VIBRATION);
      vibration.duration = XR_MIN_HAPTIC_DURATION;
      vibration.frequency = XR_FREQUENCY_UNSPECIFIED;
      vibration.amplitude = 0.5f;
      auto haptic = xrStruct<XrHapticActionInfo>(XR_TYPE_HAPTIC_ACTION_INFO);
      haptic.action = vibrateAction;
      haptic.subactionPath = hand;
      checkResult(xrApplyHapticFeedback(session, &haptic, reinterpret_cast<XrHapticBaseHeader*>(&vibration)));
    }
  }
}

// Turns a headset pose, Y-up and in metres, into the scene's axes and units.
XrOutput::PoseTransform XrOutput::poseToTransform(const XrPosef& pose, bool zUp, float metersPerUnit) {
  const XrQuaternionf& q = pose.orientation;
  PoseTransform out;
  out.rotation = ZUtils::Matrix::fromQuaternion(ZUtils::Quaternion(-q.w, q.x, q.y, q.z));
  out.position = ZUtils::Vector(pose.position.x, pose.position.y, pose.position.z);
  // A quarter turn about x: headset up (0, 1, 0) becomes (0, 0, 1), and headset forward (0, 0, -1)
  // becomes (0, 1, 0).
  auto toZUp = [](const ZUtils::Vector& v) { return ZUtils::Vector(v.x, -v.z, v.y); };
  if (zUp) {
    // Turning the columns turns the result of the rotation, not its input. The head's own axes
    // stay as OpenXR defines them, while the directions they map to are in the Z-up world.
    for (ZUtils::Vector& column : out.rotation.c) column = toZUp(column);
    out.position = toZUp(out.position);
  }
  // At 0.01 metres per unit, a head position of 0.5 metres becomes 50 units.
  out.position = out.position * (1.0f / metersPerUnit);
  return out;
}

XrOutput::PoseTransform XrOutput::poseToTransform(const XrPosef& pose) const {
  const zvdx::CameraParams* camera = currentCamera();
  return poseToTransform(pose, camera && camera->upAxis == 1, camera ? camera->metersPerUnit : 1.0f);
}

// Roll is the turn about the headset's z axis. poseToTransform sends +z to -y in a Z-up world, so
// there the angle is found in euler.y with its sign reversed.
float XrOutput::headRollDegrees(const ZUtils::Matrix& headRotation, bool zUp) {
  // Degrees in [0, 360]; the roll only matters modulo a turn.
  ZUtils::Vector euler;
  ZUtils::matrixToEulerAngles(headRotation, euler);
  return zUp ? -euler.y : euler.z;
}

// Width and height in metres of a quad that fills the view at this distance. Only the left angle
// is used and then doubled. With 45 degrees to the left and a distance of 2, the width is 2 * 1 *
// 2 = 4; for an image of 1000 by 500 the height is then 2. A zero width in pixels gives a zero
// height.
XrExtent2Df XrOutput::quadSize(const XrFovf& fov, int32_t width, int32_t height, float distance) {
  const float w = 2.0f * std::fabs(std::tan(fov.angleLeft)) * distance;
  return {w, width > 0 ? w * float(height) / float(width) : 0.0f};
}

// The eyes' images lie side by side in the source. With a viewWidth of 1000, view 0 covers columns
// 0 to 1000 and view 1 covers 1000 to 2000.
D3D12_RECT XrOutput::viewRegion(int view) const {
  return {int32_t(view * viewWidth), 0, int32_t((view + 1) * viewWidth), int32_t(viewHeight)};
}

// Derives the field of view and eye distance from the located views, then copies the final image
// into one swapchain, or into both when mode is 1. renderFrame must have filled viewState and the
// views first.
bool XrOutput::renderViews() {
  constexpr XrViewStateFlags kValid = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
  if ((viewState.viewStateFlags & kValid) != kValid) {
    ::logDebug("xrLocateViews returned an invalid pose.");
    return false;
  }
  const XrView& v0 = frame->views[0];
  const XrView& v1 = frame->views[1];
  // Spans both eyes, from the left edge of the left one to the right edge of the right one. Left
  // angles are usually negative, so -0.8 and 0.8 radians give 1.6.
  horizontalFov = v1.fov.angleRight - v0.fov.angleLeft;
  verticalFov = v0.fov.angleUp - v0.fov.angleDown;
  const zvdx::CameraParams* camera = currentCamera();
  const float dx = v1.pose.position.x - v0.pose.position.x, dy = v1.pose.position.y - v0.pose.position.y,
              dz = v1.pose.position.z - v0.pose.position.z;
  // Converted to scene units: eyes 0.064 metres apart are 6.4 units apart at 0.01 metres per unit.
  eyeDistance = std::sqrt(dx * dx + dy * dy + dz * dz) / (camera ? camera->metersPerUnit : 1.0f);

  ID3D12Resource* source =
      core && core->postProcess ? core->postProcess->texFinalResult.resource.get() : nullptr;
  const int views = mode == 1 ? 2 : 1;
  for (int i = 0; i < views; ++i) {
    Swapchain& swapchain = frame->swapchains[size_t(i)];
    uint32_t index = 0;
    auto acquire = xrStruct<XrSwapchainImageAcquireInfo>(XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO);
    if (!checkResult(xrAcquireSwapchainImage(swapchain.handle, &acquire, &index))) {
      ::logError("Failed to acquire swapchain image. Swapchain index #%d", i);
      return false;
    }
    // Acquiring only yields an index. The compositor may still be reading that image, so nothing
    // may be written to it until this wait returns.
    auto wait = xrStruct<XrSwapchainImageWaitInfo>(XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO);
    wait.timeout = XR_INFINITE_DURATION;
    if (!checkResult(xrWaitSwapchainImage(swapchain.handle, &wait))) {
      ::logError("Failed OpenXR Wait for Swapchain image. Swapchain index #%d", i);
      return false;
    }
    XrCompositionLayerProjectionView& projection = frame->projectionViews[size_t(i)];
    // buildQuadLayer takes its subImage from here, which names the swapchain and the rectangle to
    // show.
    projection = xrStruct<XrCompositionLayerProjectionView>(XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW);
    projection.pose = frame->views[size_t(i)].pose;
    projection.fov = frame->views[size_t(i)].fov;
    projection.subImage.swapchain = swapchain.handle;
    projection.subImage.imageRect = {{0, 0}, {viewWidth, viewHeight}};
    projection.subImage.imageArrayIndex = 0;
    // Without a source the copy is skipped, but the image is still released below, as each
    // acquired image has to be before the compositor can use it.
    if (index < swapchain.images.size() && source)
      copyToSwapchainImage(viewRegion(i), swapchain.images[index].texture, source);
    auto release = xrStruct<XrSwapchainImageReleaseInfo>(XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO);
    if (!checkResult(xrReleaseSwapchainImage(swapchain.handle, &release)))
      ::logError("Failed to release swapchain image.");
  }
  return true;
}

// `eye` is 0 for left, 1 for right and negative for a single quad that both eyes see; the last
// takes its picture from the first swapchain.
bool XrOutput::buildQuadLayer(XrCompositionLayerQuad& layer, int eye) {
  if (!renderViews()) return false;
  layer = xrStruct<XrCompositionLayerQuad>(XR_TYPE_COMPOSITION_LAYER_QUAD);
  layer.space = appSpace;
  layer.eyeVisibility = eye == 0   ? XR_EYE_VISIBILITY_LEFT
                        : eye == 1 ? XR_EYE_VISIBILITY_RIGHT
                                   : XR_EYE_VISIBILITY_BOTH;
  layer.subImage = frame->projectionViews[size_t(eye < 0 ? 0 : eye)].subImage;
  layer.pose = quadLocation.pose;
  layer.size = quadSize(frame->views[0].fov, viewWidth, viewHeight, quadDistance);
  return true;
}

// Copies `region` of the source to the top left corner of the image. The source has to arrive as a
// pixel shader resource and goes back to that state.
bool XrOutput::copyToSwapchainImage(const D3D12_RECT& region, ID3D12Resource* image, ID3D12Resource* source) {
  if (!commandWrapper || !image || !source) return false;
  if (!device) device = commandWrapper->device;
  // A single descriptor, made on first use, is enough although every call overwrites it: D3D12
  // reads render target descriptors while the commands are recorded, not when they run.
  if (!rtvHeap) {
    D3D12_DESCRIPTOR_HEAP_DESC desc{};
    desc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_RTV;
    desc.NumDescriptors = 1;
    if (FAILED(device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(rtvHeap.put())))) return false;
  }
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvHeap->GetCPUDescriptorHandleForHeapStart();
  D3D12_RENDER_TARGET_VIEW_DESC view{};
  view.Format = DXGI_FORMAT(swapchainFormat);
  view.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
  device->CreateRenderTargetView(image, &view, rtv);

  const D3D12_RESOURCE_DESC imageDesc = image->GetDesc();
  ID3D12GraphicsCommandList* list = commandWrapper->commandList.get();
  const D3D12_VIEWPORT viewport{0, 0, float(imageDesc.Width), float(imageDesc.Height), 0, 1};
  const D3D12_RECT scissor{0, 0, int32_t(imageDesc.Width), int32_t(imageDesc.Height)};
  list->RSSetViewports(1, &viewport);
  list->RSSetScissorRects(1, &scissor);
  const float transparent[4] = {0, 0, 0, 0};
  list->ClearRenderTargetView(rtv, transparent, 0, nullptr);
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  // The OpenXR binding for D3D12 hands colour images over in the render target state and expects
  // them back in it. The image is therefore cleared first, moved to the copy state for the
  // transfer and returned afterwards.
  commandWrapper->transition(image, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_DEST);
  commandWrapper->transition(source, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE,
                             D3D12_RESOURCE_STATE_COPY_SOURCE);
  // The subresource index stays 0 on both sides, meaning the first mip of the first array slice,
  // which matches the imageArrayIndex of 0 set in renderViews.
  D3D12_TEXTURE_COPY_LOCATION to{};
  to.pResource = image;
  to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  D3D12_TEXTURE_COPY_LOCATION from{};
  from.pResource = source;
  from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  // For view 1 of two views 1000 wide, columns 1000 to 2000 are read and land at column 0 of that
  // eye's own image. The depth range 0 to 1 is what a 2D texture needs.
  const D3D12_BOX box{UINT(region.left), 0, 0, UINT(region.right), UINT(region.bottom), 1};
  list->CopyTextureRegion(&to, 0, 0, 0, &from, &box);
  commandWrapper->transition(source, D3D12_RESOURCE_STATE_COPY_SOURCE,
                             D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  commandWrapper->transition(image, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET);
  // The copy has to be on the queue before renderViews releases the image, since from then on the
  // compositor may read it.
  commandWrapper->execute();
  commandWrapper->nextAllocator();
  return true;
}

// Needs a session that is running, with spaces and swapchains in place.
void XrOutput::renderFrame() {
  auto waitInfo = xrStruct<XrFrameWaitInfo>(XR_TYPE_FRAME_WAIT_INFO);
  auto state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
  // Blocks until the runtime wants the next frame, which sets the pace of the loop. The predicted
  // display time it returns is used both to locate the views and to end the frame, so that poses
  // and picture belong to the same moment.
  checkResult(xrWaitFrame(session, &waitInfo, &state));
  auto beginInfo = xrStruct<XrFrameBeginInfo>(XR_TYPE_FRAME_BEGIN_INFO);
  checkResult(xrBeginFrame(session, &beginInfo));

  std::vector<XrCompositionLayerQuad> quads;
  zvdx::CameraParams* camera = currentCamera();
  const bool haveImage = core && core->postProcess && core->postProcess->texFinalResult.resource;
  if (haveImage) {
    if (state.shouldRender) {
      auto locate = xrStruct<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
      locate.viewConfigurationType = kStereo;
      locate.displayTime = state.predictedDisplayTime;
      locate.space = appSpace;
      viewState = xrStruct<XrViewState>(XR_TYPE_VIEW_STATE);
      uint32_t count = 0;
      if (!checkResult(
              xrLocateViews(session, &locate, &viewState, kStereoViewCount, &count, frame->views.data()))) {
        ::logError("Failed to locate the headset views.");
        return;
      }
      // One quad for each eye when mode is 1, else one for both. If any can't be built, all are
      // dropped, so one eye never gets a picture without the other.
      quads.resize(mode == 1 ? 2 : 1);
      bool built = true;
      for (size_t i = 0; i < quads.size() && built; ++i)
        built = buildQuadLayer(quads[i], mode == 1 ? int(i) : -1);
      if (!built) quads.clear();
      quadLocation = xrStruct<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
      checkResult(xrLocateSpace(quadSpace, appSpace, state.predictedDisplayTime, &quadLocation));
    }
    // The pose of the first view stands for the head. When shouldRender is false, the views keep
    // their earlier values, so the change in position below comes out as zero.
    const XrPosef current = frame->views[0].pose;
    // With the previous pose set to the current one, the head's position so far counts as the
    // starting point and the camera doesn't jump.
    if (recenterPending) previousHeadPose = current;
    if (camera) {
      const PoseTransform p = poseToTransform(previousHeadPose);
      const PoseTransform q = poseToTransform(current);
      const ZUtils::Matrix& c = camera->transform.m;
      // The camera's heading with the previous head rotation taken out.
      const ZUtils::Vector v = c * ZUtils::Vector(p.rotation[0][0], p.rotation[1][0], p.rotation[2][0]);
      const bool zUp = camera->upAxis == 1;
      const ZUtils::Vector up = zUp ? ZUtils::Vector(0, 0, 1) : ZUtils::Vector(0, 1, 0);
      // Dropping the part along the up axis leaves a level heading, so pitch and roll reach the
      // camera only through the headset's own rotation.
      ZUtils::Vector h = v;
      (zUp ? h.z : h.y) = 0.0f;
      h = normalized(h);
      // A level frame with h as its x axis. For h = (1, 0, 0) both branches give the three unit
      // axes in order: cross(up, h) is (0, 1, 0) when Z is up, and cross(h, up) is (0, 0, 1) when
      // Y is up.
      ZUtils::Matrix b =
          zUp ? ZUtils::Matrix(h, ZUtils::cross(up, h), up) : ZUtils::Matrix(h, up, ZUtils::cross(h, up));
      camera->rollDeg = headRollDegrees(q.rotation, zUp);
      camera->changed = 1;
      if (core) core->restartRendering(2, true, false);
      b.orthonormalize();
      camera->transform.m = b * q.rotation;
      // Only the movement since the last frame is added, turned into the camera's heading. The
      // transform is read afresh each time, so a camera moved by other means carries on from its
      // new place.
      camera->transform.offset = camera->transform.offset + b * (q.position - p.position);
      camera->changed = 1;
      if (core) core->restartRendering(2, true, false);
    }
    previousHeadPose = current;
  }

  // The pointers lead into `quads`, which therefore must not change size before xrEndFrame
  // returns.
  std::vector<const XrCompositionLayerBaseHeader*> layers;
  for (const XrCompositionLayerQuad& quad : quads)
    layers.push_back(reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quad));
  // A begun frame has to be ended even with nothing to show; the layer count is then 0.
  auto endInfo = xrStruct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
  endInfo.displayTime = state.predictedDisplayTime;
  endInfo.environmentBlendMode = environmentBlendMode;
  endInfo.layerCount = uint32_t(layers.size());
  endInfo.layers = layers.data();
  checkResult(xrEndFrame(session, &endInfo));
  recenterPending = false;
}

// Can be called repeatedly, and the destructor calls it too: handles are set to null once released
// and the frame resources are dropped. Actions go before their set, swapchains and spaces before
// the session, and the session before the instance, since destroying a parent makes its children's
// handles invalid.
void XrOutput::destroy() {
  for (XrAction* action : {&placeHologramAction, &exitSessionAction, &handPoseAction, &vibrateAction}) {
    if (*action != XR_NULL_HANDLE) xrDestroyAction(*action);
    *action = XR_NULL_HANDLE;
  }
  if (actionSet != XR_NULL_HANDLE) xrDestroyActionSet(actionSet);
  actionSet = XR_NULL_HANDLE;
  if (frame)
    for (Swapchain& swapchain : frame->swapchains)
      if (swapchain.handle != XR_NULL_HANDLE) xrDestroySwapchain(swapchain.handle);
  for (XrSpace* space : {&appSpace, &quadSpace, &handSpaces[0], &handSpaces[1]}) {
    if (*space != XR_NULL_HANDLE) xrDestroySpace(*space);
    *space = XR_NULL_HANDLE;
  }
  if (session != XR_NULL_HANDLE) xrDestroySession(session);
  session = XR_NULL_HANDLE;
  if (instance != XR_NULL_HANDLE) xrDestroyInstance(instance);
  instance = XR_NULL_HANDLE;
  frame.reset();
  running = false;
}
