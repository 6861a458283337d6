// Virtual-reality output: once per tick, while experimental features are
// enabled, `virtualReality` starts, drives and stops the OpenXR output.
#include <cstdio>
#include <cstdlib>

#include <QAction>

#include "app/props/app_props.h"
#include "app/presentation/app_renderer.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"
#include "app/presentation/xr_output.h"
#include "zvdx/device/log_handler.h"

// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// The variable is read with %i, so decimal, 0x hex and leading-zero octal all count: "1" and
// "0x10" turn the features on, while unset, empty, "0" or "true" leave them off.
bool experimentalFeaturesEnabled() {
  const char* value = std::getenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES");
  int parsed = 0;
  return value && std::sscanf(value, "%i", &parsed) == 1 && parsed != 0;
}

}  // namespace

// Events and frames are handled before a start is tried, so a session started in this call is
// first driven by the next one. Reasons to end gather in `stop`, and the teardown runs once, at
// the bottom. A failed start takes the same path, which sets the property back to 0 and so keeps
// the next tick from trying again.
void ToviraApp::updateVirtualReality() {
  if (!experimentalFeaturesEnabled()) return;
  const int wanted = m_appProps->virtualReality();
  bool stop = false;
  if (m_xrOutput && wanted > 0) {
    XrOutput& xr = *m_xrOutput;
    bool stopWhenEmpty = false;
    auto event = xrStruct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
    while (xr.checkResult(xrPollEvent(xr.instance, &event))) {
      if (event.type == XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING) {
        // A lost instance ends the polling at once; an exiting or lost session lets the rest of
        // the queue be read first.
        stop = true;
        break;
      }
      if (event.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) {
        const auto& changed = reinterpret_cast<const XrEventDataSessionStateChanged&>(event);
        xr.sessionState = changed.state;
        // OpenXR allows a session to begin only once it is READY. `running` then opens the frame
        // code below until STOPPING closes it; the output itself stays, so a later READY can begin
        // the session again.
        if (changed.state == XR_SESSION_STATE_READY) {
          auto begin = xrStruct<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
          begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
          xr.checkResult(xrBeginSession(xr.session, &begin));
          xr.running = true;
        } else if (changed.state == XR_SESSION_STATE_STOPPING) {
          xr.running = false;
          xr.checkResult(xrEndSession(xr.session));
        } else if (changed.state == XR_SESSION_STATE_EXITING ||
                   changed.state == XR_SESSION_STATE_LOSS_PENDING) {
          stopWhenEmpty = true;
        }
      }
      // The runtime has overwritten the type with that of the event it delivered, and xrPollEvent
      // expects it reset before each call.
      event = xrStruct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
    }
    stop = stop || stopWhenEmpty;
    if (!stop && xr.running) {
      // A tick that changes the filter or the resolution draws no frame and asks for a recentre
      // instead. The next tick finds both values in place and renders.
      bool changed = false;
      if (m_appProps->resolutionFilter() != 2) {
        onResolutionFilterChanged(2);
        changed = true;
      }
      xr.mode = wanted != 1 ? 1 : 0;
      zvdx::CameraParams* camera = xr.currentCamera();
      // The low four bits of the flags hold the type and the others must survive: flags 0x35 in
      // mode 1 become 0x36. The camera is marked changed only when those bits differ, not on each
      // tick.
      const uint32_t type = xr.mode == 1 ? 6u : 0u;
      if (camera && (camera->flags & 0xFu) != type) {
        camera->flags = (camera->flags & ~0xFu) | type;
        camera->changed = 1;
      }
      // Mode 1 doubles the width and keeps the height: a view of 2000 by 2100 asks for 4000 by
      // 2100.
      const QSize resolution(xr.mode == 1 ? xr.viewWidth * 2 : xr.viewWidth, xr.viewHeight);
      if (resolution != renderResolution) {
        const auto mode = zvdx::DenoiserMode(m_lastDenoiserMode);
        // A last denoiser mode of -1 means there is none to pass on, hence the null pointer.
        onResolutionChange(resolution.width(), resolution.height(), false, m_lastElementFlags,
                           m_lastDenoiserMode == -1 ? nullptr : &mode, true);
        changed = true;
      }
      // Radians to degrees: 1.5 becomes about 85.94.
      m_sceneProps->setCamFov(double(xr.horizontalFov) * 57.29578);
      if (camera) camera->stereoEyeDistance = xr.eyeDistance;
      if (changed) {
        xr.recenterPending = true;
      } else {
        xr.handleInput();
        xr.renderFrame();
      }
    }
  }
  if (wanted != 0 && !m_xrOutput && !stop) {
    if (!startVirtualReality()) {
      toviraMessage(mainWindowWidget(), QStringLiteral("OpenXR initialization failed."),
                    QStringLiteral("An error was encountered during OpenXR initialization. Check log."),
                    QMessageBox::Ok, kMessageWarning);
      stop = true;
    }
  }
  // Without the check for an output, each idle tick at 0 would run the teardown and load the
  // camera slot again.
  if (stop || (wanted == 0 && m_xrOutput)) stopVirtualReality();
}

// An existing output is not enough: this stays false from the start until the session is READY.
bool ToviraApp::virtualRealityRunning() const { return m_xrOutput && m_xrOutput->running; }

// The steps depend on each other and stop at the first failure. A false return leaves the partly
// built output in m_xrOutput, so the caller has to follow it with stopVirtualReality.
bool ToviraApp::startVirtualReality() {
  if (m_core && m_core->scene) m_core->scene->setDispatchSplitting(true, 1);
  zvdx::CommandWrapper* wrapper = m_appRenderer ? m_appRenderer->commandWrapper.get() : nullptr;
  m_xrOutput = std::make_unique<XrOutput>(wrapper, m_core.get());
  if (!m_xrOutput->createInstance()) return false;
  return createXrActions(*m_xrOutput) && m_xrOutput->initializeSystem() && m_xrOutput->initializeSession();
}

// Also runs after a failed start, so each object is tested before use. The property must drop to 0
// here, or the next tick would start the output again.
void ToviraApp::stopVirtualReality() {
  if (m_core && m_core->scene)
    m_core->scene->setDispatchSplitting(m_appProps->interactiveResponsiveDesktop(), 0);
  m_appProps->setVirtualReality(0);
  if (m_mainWindow)
    for (int mode : {1, 2})
      if (QAction* action = m_mainWindow->virtualRealityAction(mode)) action->setChecked(false);
  if (m_xrOutput) m_xrOutput->destroy();
  m_xrOutput.reset();
  // The camera goes back to the slot last loaded, where the headset found it.
  onCamLoad(m_cameraSlots.value(lastLoadedCameraSlot), true);
}
