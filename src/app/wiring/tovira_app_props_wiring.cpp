// The application's and the scene's properties wired to the renderer core,
// the main window, the navigation and the telemetry: each change reaches
// them inside the setter.
#include <QAction>
#include <QWidget>

#include <cfloat>
#include <cstdint>

#include "app/project/animation.h"
#include "app/props/app_props.h"
#include "app/commands/mouse_navigation.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"
#include "app/network/tovira_telemetry.h"
#include "app/wiring/tovira_dlss_action.h"
#include "zvdx/core/camera_edit.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/post/dlss_feature.h"
#include "zvdx/post/post_process.h"

// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// 1e12 as a single-precision float; from there on the far clip is unbounded.
constexpr float kFarClipUnbounded = 999999995904.0f;

// A null option is skipped, so callers can hand over whatever pointer the options object holds
// without testing it first.
void setOption(zvdx::Property* option, const zvdx::Variant& value) {
  if (option) option->setValue(value);
}

}  // namespace

// Runs in three steps: build the small handler factories, connect the signals, then emit the
// current values through them. The core may be absent, because the handlers that use it test
// m_core when they run, not here. The main window and telemetry are used without such a test, so
// they must exist before a signal that needs them fires. Call it once: connections to lambdas
// cannot be made unique, and a second call would run the handlers twice per change.
void ToviraApp::connectPropsToCore() {
  AppProps* a = m_appProps;
  SceneProps* s = m_sceneProps;
  // A field of the core's camera block: taken, changed, applied.
  auto block = [this](auto write) {
    // The generic parameter takes its type from the signal, so one factory serves bool, int,
    // float, double and colour properties. While camPropsToPanelsOnly is set the handler returns
    // early, and the change stays out of the core. The reference from getCameraParams is edited in
    // place; setCameraParams then has to follow, since it applies the edit.
    return [this, write](auto value) {
      if (!m_core || camPropsToPanelsOnly) return;
      zvdx::CameraEdit& edit = m_core->getCameraParams();
      write(edit, value);
      m_core->setCameraParams();
    };
  };
  // Writes exactly three floats, so the target must have room for them. QColor gives its channels
  // in the range 0 to 1, and alpha is dropped: 255, 0, 51 becomes 1.0, 0.0, 0.2.
  auto rgb = [](float* target, const QColor& c) {
    target[0] = float(c.redF());
    target[1] = float(c.greenF());
    target[2] = float(c.blueF());
  };
  // Takes a pointer to member rather than the property itself, so the option is looked up at the
  // time of the change. The wiring can therefore be made before the core or its options exist, and
  // it follows the options object if that is replaced. Without either of them the change is
  // dropped here.
  auto postOption = [this](zvdx::Property* zvdx::PostProcessOptionsImpl::*member) {
    return [this, member](auto value) {
      if (m_core && m_core->postProcessOptions) setOption(m_core->postProcessOptions.get()->*member, value);
    };
  };
  // Works like postOption, with a conversion step in between for properties whose type or range
  // differs from what the renderer option takes.
  auto rendererOption = [this](zvdx::Property* zvdx::RendererOptionsImpl::*member, auto convert) {
    return [this, member, convert](auto value) {
      if (m_core && m_core->rendererOptions)
        setOption(m_core->rendererOptions.get()->*member, convert(value));
    };
  };
  auto transformPanel = [this] { refreshGizmoPanel(); };
  auto lightPlacement = [this] { refreshLightPlacement(); };
  // Builds the handler for one of three signals, numbered 0 for enabled, 1 for near and 2 for far.
  // The three fields are written together: the two that did not change come from the scene's
  // properties, and the changed one comes from the signal's argument, so the result does not
  // depend on what its getter returns at that moment. camPropsToPanelsOnly is not consulted here.
  auto clipping = [this](int changed) {
    return [this, changed](auto value) {
      if (!m_core) return;
      bool enabled = m_sceneProps->camClipEnabled();
      double nearClip = m_sceneProps->camClipNear();
      double farClip = m_sceneProps->camClipFar();
      if (changed == 0) enabled = bool(value);
      if (changed == 1) nearClip = double(value);
      if (changed == 2) farClip = double(value);
      zvdx::CameraEdit& edit = m_core->getCameraParams();
      edit.clipEnabled = enabled ? 1 : 0;
      edit.clipNear = float(nearClip);
      const float far = float(farClip);
      // The test is made after narrowing to float, where neighbouring values near 1e12 lie 65536
      // apart. A far clip of 999999990000 therefore rounds to the limit and becomes FLT_MAX, while
      // 5000 passes through unchanged.
      edit.clipFar = far >= kFarClipUnbounded ? FLT_MAX : far;
      m_core->setCameraParams();
    };
  };
  // A direct connection runs the handler in the emitting thread before emit returns. Most
  // connections below use the property object as context, so they end with that object and not
  // with this one; the captured this must stay valid for as long as those signals can fire.
  const auto direct = Qt::DirectConnection;
  using zvdx::CameraEdit;

  connect(
      a, &AppProps::safeAllocationsChanged, a,
      [this](bool on) {
        if (m_core) m_core->setSafeAllocations(on);
      },
      direct);
  connect(
      a, &AppProps::interactiveResponsiveDesktopChanged, a,
      [this](bool on) {
        // The core's part needs a scene as well as a core; the window is told in either case.
        if (m_core && m_core->scene) m_core->scene->setDispatchSplitting(on, 0);
        m_mainWindow->setResponsiveDesktop(on);
        m_mainWindow->setStatusFlag(0, false);
      },
      direct);
  connect(
      a, &AppProps::currentToolChanged, a,
      [this](int tool) {
        // Tool numbers from 8 up mean nothing to the core's gizmo and are sent as 0, so tool 9
        // arrives as 0 and tool 6 as 6. The clean-up after this block runs without a core too,
        // since a pending pick, the pick list and light placement belong to the application.
        if (m_core) {
          m_core->getCameraParams().gizmo.currentTool = tool >= 8 ? 0 : tool;
          m_core->setCameraParams();
        }
        endObjectPick();
        // The pick list survives only while tool 6 is current. This reads the property rather than
        // the argument, so the property must already hold the new tool when the signal fires.
        if (m_appProps->currentTool() != 6) setPickList(nullptr);
        // Leaving the place-light tool in any way takes the light that follows the cursor.
        if (tool != 7) stopLightPlacement();
      },
      direct);
  // Switches in the camera block are stored as the numbers 1 and 0, hence the explicit conversion
  // here and in the similar handlers below.
  connect(a, &AppProps::useLocalSpaceChanged, a,
          block([](CameraEdit& e, bool v) { e.gizmo.useLocalSpace = v ? 1 : 0; }), direct);
  connect(a, &AppProps::selectionHighlightColorChanged, a,
          block([rgb](CameraEdit& e, const QColor& c) { rgb(e.gizmo.selectionHighlightColor, c); }), direct);
  connect(a, &AppProps::selectionColorChanged, a,
          block([rgb](CameraEdit& e, const QColor& c) { rgb(e.gizmo.selectionColor, c); }), direct);
  // One percentage drives both opacities, scaled to a fraction: 35 becomes 0.35. The value is not
  // clamped here, so the property has to keep it between 0 and 100.
  connect(a, &AppProps::selectionOpacityChanged, a, block([](CameraEdit& e, int v) {
            e.gizmo.selectionHighlightOpacity = float(v) * 0.01f;
            e.gizmo.selectionOpacity = float(v) * 0.01f;
          }),
          direct);
  connect(a, &AppProps::selectionOutliningChanged, a,
          block([](CameraEdit& e, bool v) { e.gizmo.selectionOutlining = v ? 1 : 0; }), direct);
  connect(a, &AppProps::selectionHighlightingChanged, a,
          block([](CameraEdit& e, bool v) { e.gizmo.selectionHighlighting = v ? 1 : 0; }), direct);
  connect(a, &AppProps::selectionShadowingChanged, a,
          block([](CameraEdit& e, bool v) { e.gizmo.selectionShadowing = v ? 1 : 0; }), direct);
  connect(a, &AppProps::selectionInnerContoursChanged, a,
          block([](CameraEdit& e, bool v) { e.gizmo.selectionInnerContours = v ? 1 : 0; }), direct);
  connect(a, &AppProps::selectionHighlightMovesChanged, a,
          block([](CameraEdit& e, bool v) { e.gizmo.selectionHighlightMoves = v ? 1 : 0; }), direct);
  connect(
      a, &AppProps::telemetryEnabledChanged, a, [this](bool on) { m_telemetry->setEnabled(on); }, direct);
  // These two name no connection type and have the application as receiver. They run at once when
  // the signal comes from the application's own thread, are queued otherwise, and end when the
  // application object is destroyed.
  connect(a, &AppProps::navigationPresetChanged, this, &ToviraApp::onNavigationPresetChanged);
  connect(a, &AppProps::navigationPivotTypeChanged, this, &ToviraApp::onNavigationPivotTypeChanged);
  connect(
      a, &AppProps::enlargeFontChanged, a, [this](bool on) { setFontEnlarged(on); }, direct);
  // The typed lambda around the generic handler fixes the argument as a float, and that is the
  // type the option's Variant is built from.
  connect(
      a, &AppProps::autoExposureTimeChanged, a,
      [post = postOption(&zvdx::PostProcessOptionsImpl::auto_exposure_time)](float v) { post(v); }, direct);
  connect(
      a, &AppProps::mouseSensitivityChanged, a,
      [this](float v) {
        if (m_mouseNavigation) m_mouseNavigation->sensitivity = v;
      },
      direct);
  connect(
      a, &AppProps::rollSnapAngleDegChanged, a,
      [this](float v) {
        if (m_mouseNavigation) m_mouseNavigation->rollSnapAngle = v;
      },
      direct);
  connect(
      a, &AppProps::denoiserChoiceChanged, a, [this](int c) { applyDenoiserChoice(c); }, direct);
  connect(
      a, &AppProps::denoiserSwitchSamplesChanged, a,
      [post = postOption(&zvdx::PostProcessOptionsImpl::ai_first_sample)](int v) { post(int32_t(v)); },
      direct);
  connect(
      a, &AppProps::denoiserOptixLegacyChanged, a,
      [this](bool legacy) {
        if (m_core && m_core->postProcess) m_core->postProcess->setOptixLegacyMode(legacy);
      },
      direct);
  // onResolutionChange receives no value from this signal or the next, so whatever it needs of
  // these settings must already be in the properties when they fire.
  connect(
      a, &AppProps::upscaleInteractiveChanged, a, [this](bool) { onResolutionChange(); }, direct);
  connect(
      a, &AppProps::upscaleDlssPresetChanged, a, [this](int) { onResolutionChange(); }, direct);
  connect(
      a, &AppProps::viewportUpscaleSharpnessChanged, a,
      [post = postOption(&zvdx::PostProcessOptionsImpl::vp_upscale_sharpness)](float v) { post(v); }, direct);
  connect(
      a, &AppProps::hdrOnChanged, a,
      [post = postOption(&zvdx::PostProcessOptionsImpl::hdr_on)](bool v) { post(v); }, direct);
  connect(
      a, &AppProps::hdrWhiteLevelChanged, a,
      [post = postOption(&zvdx::PostProcessOptionsImpl::hdr_white_level)](float v) { post(v); }, direct);
  connect(
      a, &AppProps::hdrMaxLuminanceChanged, a,
      [post = postOption(&zvdx::PostProcessOptionsImpl::hdr_luminance_clamp)](float v) { post(v); }, direct);
  // The property is a number but the option is a switch: 0 turns it off, and other values, such as
  // 1 or 2, turn it on.
  connect(a, &AppProps::displacementVariableTessellationChanged, a,
          rendererOption(&zvdx::RendererOptionsImpl::displacement_variable_tessellation,
                         [](int v) { return zvdx::Variant(v != 0); }),
          direct);
  connect(a, &AppProps::displacementTessellationLevelChanged, a,
          rendererOption(&zvdx::RendererOptionsImpl::displacement_tessellation,
                         [](int v) {
                           // Keeps the level within 0 to 3 whatever the property holds: -1 becomes
                           // 0, 2 stays 2 and 5 becomes 3.
                           return zvdx::Variant(int32_t(v < 0 ? 0 : v > 3 ? 3 : v));
                         }),
          direct);
  connect(a, &AppProps::displacementEmulate2DChanged, a,
          rendererOption(&zvdx::RendererOptionsImpl::displacement_emulate_2d,
                         [](bool v) { return zvdx::Variant(v); }),
          direct);
  // This is a second handler on a signal connected above. Qt runs handlers in the order they were
  // connected, so the core's gizmo block is updated before the panel is refreshed. The same holds
  // for currentToolChanged below; keep both after their first connection.
  connect(
      a, &AppProps::useLocalSpaceChanged, a, [transformPanel](bool) { transformPanel(); }, direct);
  connect(a, &AppProps::snapVertexEnabledChanged, a,
          block([](CameraEdit& e, bool v) { e.gizmo.snapVertexEnabled = v ? 1 : 0; }), direct);
  connect(
      a, &AppProps::currentToolChanged, a, [transformPanel](int) { transformPanel(); }, direct);
  connect(a, &AppProps::snapTranslationEnabledChanged, a,
          block([](CameraEdit& e, bool v) { e.gizmo.snapTranslationEnabled = v ? 1 : 0; }), direct);
  connect(a, &AppProps::snapRotationEnabledChanged, a,
          block([](CameraEdit& e, bool v) { e.gizmo.snapRotationEnabled = v ? 1 : 0; }), direct);
  connect(a, &AppProps::snapScaleEnabledChanged, a,
          block([](CameraEdit& e, bool v) { e.gizmo.snapScaleEnabled = v ? 1 : 0; }), direct);
  connect(a, &AppProps::snapTranslationValueChanged, a,
          block([](CameraEdit& e, float v) { e.gizmo.snapTranslationValue = v; }), direct);
  connect(a, &AppProps::snapRotationValueChanged, a,
          block([](CameraEdit& e, float v) { e.gizmo.snapRotationValue = v; }), direct);
  connect(a, &AppProps::snapScaleValueChanged, a,
          block([](CameraEdit& e, float v) { e.gizmo.snapScaleValue = v; }), direct);
  // The five placement signals share one handler that drops the argument, so refreshLightPlacement
  // has to find the new value in the property.
  connect(
      a, &AppProps::placeLightsOrientModeChanged, a, [lightPlacement](int) { lightPlacement(); }, direct);
  connect(
      a, &AppProps::placeLightsDistanceChanged, a, [lightPlacement](float) { lightPlacement(); }, direct);
  connect(
      a, &AppProps::placeLightsRotationChanged, a, [lightPlacement](float) { lightPlacement(); }, direct);
  connect(
      a, &AppProps::placeLightsSnapOnChanged, a, [lightPlacement](bool) { lightPlacement(); }, direct);
  connect(
      a, &AppProps::placeLightsSnapDistanceChanged, a, [lightPlacement](float) { lightPlacement(); }, direct);
  connect(
      a, &AppProps::snapshotFirstFrameChanged, a, [this](int v) { m_snapshotFirstFrame = v; }, direct);

  connect(
      s, &SceneProps::autoUpdateDynamicObjectsChanged, s,
      [this](bool on) {
        // Switching automatic updates on first brings the core to the scene animation's present
        // time, then tells the window. Switching them off leaves the core's time as it is.
        if (on && m_core) m_core->setAnimationTime(m_sceneAnimation->time());
        m_mainWindow->onAutoUpdateAnimChange(on);
      },
      direct);
  // The scene's properties are doubles and the camera block holds floats, so this and the similar
  // handlers below narrow the value to about seven significant digits.
  connect(s, &SceneProps::renderMetersScaleChanged, s,
          block([](CameraEdit& e, double v) { e.metersPerUnit = float(v); }), direct);
  connect(s, &SceneProps::camMoveSpeedChanged, s,
          block([](CameraEdit& e, double v) { e.moveSpeed = float(v); }), direct);
  connect(
      s, &SceneProps::camCollisionsUIChanged, s,
      [this](bool on) {
        // Collisions have two properties: the one the user sets, and the one the core follows. The
        // user's choice is passed on only during first-person or FPS navigation; at other times it
        // leaves the core's property alone. The setter called here leads to the next handler,
        // which writes the camera block.
        if (firstPersonActive || fpsNavigationActive) m_sceneProps->setCamCollisionsCORE(on);
      },
      direct);
  connect(s, &SceneProps::camCollisionsCOREChanged, s,
          block([](CameraEdit& e, bool v) { e.collisions = v ? 1 : 0; }), direct);
  connect(s, &SceneProps::camAvatarHeightChanged, s,
          block([](CameraEdit& e, double v) { e.avatarHeight = float(v); }), direct);
  connect(s, &SceneProps::camStepHeightRatioChanged, s,
          block([](CameraEdit& e, double v) { e.stepHeightRatio = float(v); }), direct);
  connect(s, &SceneProps::camHeightToleranceChanged, s,
          block([](CameraEdit& e, double v) { e.heightTolerance = float(v); }), direct);
  connect(s, &SceneProps::camGravityChanged, s, block([](CameraEdit& e, double v) { e.gravity = float(v); }),
          direct);
  connect(
      s, &SceneProps::camTypeChanged, s,
      [this](int type) {
        // The type occupies the low four bits of the flags, so only 0 to 15 is accepted. The
        // unsigned cast turns a negative type into a huge number, and the same test rejects it.
        if (uint32_t(type) > 15u || !m_core) return;
        // Clears the low four bits and keeps the rest: flags 0x125 with type 3 become 0x123. This
        // goes to the active camera itself, not to the camera block, and does nothing when there
        // is no active camera.
        if (zvdx::CameraParams* camera = zvdx::coreActiveCamera(*m_core))
          camera->flags = (camera->flags & ~0xFu) | uint32_t(type);
      },
      direct);
  connect(s, &SceneProps::camOrthoWidthChanged, s,
          block([](CameraEdit& e, double v) { e.orthoWidth = float(v); }), direct);
  // The switch, the field of view, the film gate and the focal length travel as separate values.
  // Nothing here derives one from another.
  connect(s, &SceneProps::camUseFovChanged, s, block([](CameraEdit& e, bool v) { e.useFov = v ? 1 : 0; }),
          direct);
  connect(s, &SceneProps::camFovChanged, s, block([](CameraEdit& e, double v) { e.fov = float(v); }), direct);
  connect(s, &SceneProps::camFilmGateMMChanged, s,
          block([](CameraEdit& e, double v) { e.filmGateMM = float(v); }), direct);
  connect(s, &SceneProps::camFocalLengthMMChanged, s,
          block([](CameraEdit& e, double v) { e.focalLengthMM = float(v); }), direct);
  connect(s, &SceneProps::camZoomFactorChanged, s,
          block([](CameraEdit& e, double v) { e.zoomFactor = float(v); }), direct);
  connect(s, &SceneProps::camVertTiltCorrectionChanged, s,
          block([](CameraEdit& e, bool v) { e.verticalTiltCorrection = v ? 1 : 0; }), direct);
  connect(s, &SceneProps::camVertTiltChanged, s,
          block([](CameraEdit& e, double v) { e.verticalTilt = float(v); }), direct);
  connect(s, &SceneProps::camHorTiltChanged, s,
          block([](CameraEdit& e, double v) { e.horizontalTilt = float(v); }), direct);
  connect(s, &SceneProps::camVertShiftChanged, s,
          block([](CameraEdit& e, double v) { e.verticalShift = float(v); }), direct);
  connect(s, &SceneProps::camHorShiftChanged, s,
          block([](CameraEdit& e, double v) { e.horizontalShift = float(v); }), direct);
  connect(s, &SceneProps::camDofChanged, s, block([](CameraEdit& e, bool v) { e.dof = v ? 1 : 0; }), direct);
  connect(s, &SceneProps::camApertureSizeOverrideChanged, s,
          block([](CameraEdit& e, bool v) { e.apertureSizeOverride = v ? 1 : 0; }), direct);
  connect(s, &SceneProps::camApertureSizeMMChanged, s,
          block([](CameraEdit& e, double v) { e.apertureSizeMM = float(v); }), direct);
  connect(s, &SceneProps::camFocusDistanceChanged, s,
          block([](CameraEdit& e, double v) { e.focusDistance = float(v); }), direct);
  connect(s, &SceneProps::camFNumberChanged, s, block([](CameraEdit& e, double v) { e.fNumber = float(v); }),
          direct);
  connect(s, &SceneProps::camISOChanged, s, block([](CameraEdit& e, double v) { e.iso = float(v); }), direct);
  connect(s, &SceneProps::camShutterSpeedChanged, s,
          block([](CameraEdit& e, double v) { e.shutterSpeed = float(v); }), direct);
  connect(s, &SceneProps::camExposureModeChanged, s, block([](CameraEdit& e, int v) { e.exposureMode = v; }),
          direct);
  connect(s, &SceneProps::camExposureValueChanged, s,
          block([](CameraEdit& e, double v) { e.exposureValue = float(v); }), direct);
  connect(s, &SceneProps::camWhiteBalanceChanged, s,
          block([rgb](CameraEdit& e, const QColor& c) { rgb(e.whiteBalance, c); }), direct);
  connect(s, &SceneProps::camDofCenterBiasChanged, s,
          block([](CameraEdit& e, double v) { e.dofCenterBias = float(v); }), direct);
  connect(s, &SceneProps::camDofAnisoChanged, s,
          block([](CameraEdit& e, double v) { e.dofAniso = float(v); }), direct);
  connect(s, &SceneProps::camDofPolygonalChanged, s,
          block([](CameraEdit& e, bool v) { e.dofPolygonal = v ? 1 : 0; }), direct);
  connect(s, &SceneProps::camDofNumSidesChanged, s, block([](CameraEdit& e, int v) { e.dofNumSides = v; }),
          direct);
  connect(s, &SceneProps::camDofRotationChanged, s,
          block([](CameraEdit& e, double v) { e.dofRotation = float(v); }), direct);
  connect(s, &SceneProps::camClipEnabledChanged, s, clipping(0), direct);
  connect(s, &SceneProps::camClipNearChanged, s, clipping(1), direct);
  connect(s, &SceneProps::camClipFarChanged, s, clipping(2), direct);

  // Must come after the connections: this sends the values the properties already hold through the
  // handlers, and emitted earlier they would reach none of them. Without it the core would keep
  // its own values until a property next changed.
  a->emitAllChanged();
  s->emitAllChanged();
}

// Emits the signals by hand with unchanged values, so the handlers made by connectPropsToCore
// write the options again, including their conversions and clamping. It therefore has no effect on
// the options before that wiring exists. The signals are those connected through postOption and
// rendererOption; a preference newly wired through either needs a line here as well. Other
// listeners to these signals run too.
void ToviraApp::reapplyAppPropsToOptions() {
  // The preferences among the renderer and post-processing options, which a
  // reset of the options to their defaults would otherwise lose.
  AppProps* a = m_appProps;
  emit a->autoExposureTimeChanged(a->autoExposureTime());
  emit a->denoiserSwitchSamplesChanged(a->denoiserSwitchSamples());
  emit a->viewportUpscaleSharpnessChanged(a->viewportUpscaleSharpness());
  emit a->hdrOnChanged(a->hdrOn());
  emit a->hdrWhiteLevelChanged(a->hdrWhiteLevel());
  emit a->hdrMaxLuminanceChanged(a->hdrMaxLuminance());
  emit a->displacementVariableTessellationChanged(a->displacementVariableTessellation());
  emit a->displacementTessellationLevelChanged(a->displacementTessellationLevel());
  emit a->displacementEmulate2DChanged(a->displacementEmulate2D());
}

// Brings the controls, the preset list, the upscale factor, the core and the labels into line with
// a choice, in that order. The order matters because refreshing the list can change the preset
// from which the factor is computed.
void ToviraApp::applyDenoiserChoice(int choice) {
  // Choices outside 0 to 6 fall back to 0, so both 7 and -1 give 0. The code below uses c, not the
  // raw choice.
  const int c = choice >= 7 || choice < 0 ? 0 : choice;
  // Choice 1 swaps the toggle for the amount control, so when both exist exactly one of them is
  // visible.
  if (QAction* toggle = m_mainWindow->denoiserToggleAction()) toggle->setVisible(c != 1);
  if (QWidget* amount = m_mainWindow->denoiserAmountControl()) amount->setVisible(c == 1);
  // trigger acts like a click, so the action's triggered handlers run; setChecked would not emit
  // that signal.
  for (QAction* action : m_mainWindow->exclusiveViewActions())
    if (action && action->isChecked()) action->trigger();

  // A shown slider that held a preset no longer offered writes the first
  // entry's, before the factor below reads it.
  if (ToviraDlssAction* dlss = m_mainWindow->dlssAction()) {
    // The list is rebuilt for each choice, and without the clear its entries would pile up. The
    // numbers are preset identifiers, not positions: outside choice 5 the DLAA entry comes second
    // but still carries 5.
    dlss->items.clear();
    dlss->addItem(QStringLiteral("Performance (4X)"), 0);
    if (c == 5) {
      dlss->addItem(QStringLiteral("Balanced (3X)"), 1);
      dlss->addItem(QStringLiteral("Quality (2.25X)"), 2);
    }
    dlss->addItem(QStringLiteral("DLAA (1X)"), 5);
    // Refresh only once the list is complete. Done before the last entry is added, a slider
    // holding preset 5 would find it missing and fall back to the first.
    dlss->refreshWidgets();
  }

  // For choices 5 and 6 the preset alone decides the factor and upscaleInteractive has no say. For
  // the others it is 2 or 1: choice 3 with interactive upscaling on gives 2.
  float factor = m_appProps->upscaleInteractive() ? 2.0f : 1.0f;
  if (c == 5 || c == 6) factor = zvdx::upscaleFactorForDlssPreset(m_appProps->upscaleDlssPreset());
  lastUpscaleFactor = factor;
  // The core gets the address of a local variable, so the pointer is valid only during this call.
  if (m_core) m_core->setDenoiserMode(c, &factor);
  // The label names what effectiveDenoiser reports, which need not be the choice itself, so it is
  // asked after the mode has been handed to the core.
  m_mainWindow->updateDenoiserLabel(QString::fromLatin1(zvdx::denoiserName(effectiveDenoiser(false))));
  m_mainWindow->updateResolutionLabel(renderResolution.width(), renderResolution.height());
}

// Does nothing unless a pick is pending, so it can be called on any tool change or twice in a row.
// The early return also keeps it from wiping a status message that has nothing to do with picking.
void ToviraApp::endObjectPick() {
  if (!objectPickPending) return;
  objectPickPending = false;
  if (m_mainWindow) m_mainWindow->showStatusMessage(QString(), 0);
}

