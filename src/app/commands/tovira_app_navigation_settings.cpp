// Settings that a widget and a property both change: the navigation preset,
// the pivot type, the resolution filter and the timeline's render size; and
// the display output's switch between standard and HDR.
#include <QAction>
#include <QComboBox>
#include <QToolButton>

#include "app/commands/mouse_navigation.h"
#include "app/presentation/app_renderer.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "app/dialogs/tovira_key_shortcut_dialog.h"
#include "app/shell/main_window_services.h"
#include "telemetry/telemetry.pb.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property_observer.h"
#include "zvdx/post/post_process.h"

namespace {

constexpr int kFrameViewShortcut = 16;

class HdrOptionObserver : public zvdx::PropertyObserver {
 public:
  HdrOptionObserver(ToviraApp* app, zvdx::Property* hdrOn) : m_app(app), m_hdrOn(hdrOn) {}
  void afterValueChange(zvdx::Property& property) override {
    if (&property == m_hdrOn) m_app->setHdrOutput(property.value.boolValue());
  }
  void propertiesDestroyed(zvdx::PropertyList&) override { m_hdrOn = nullptr; }

 private:
  ToviraApp* m_app;
  zvdx::Property* m_hdrOn;
};

}  // namespace

void ToviraApp::onNavigationPresetChanged(int value) {
  // Only the preset's own entries change: what the user bound stays.
  applyNavigationPreset(defaultShortcuts);
  applyNavigationPreset(currentShortcuts);
  if (m_mouseNavigation) {
    m_mouseNavigation->preset = value;
    // Free look keeps its mouse look; the preset takes over when it ends.
    if (!firstPersonActive && !fpsNavigationActive) m_mouseNavigation->activePreset = value;
  }
  // Also reached while the editor is being built (its preset box is
  // connected before its index is set): then there is no editor to refresh.
  ToviraKeyShortcutDialog* dialog = m_mainWindow ? m_mainWindow->keyShortcutDialog() : nullptr;
  if (m_mainWindow) {
    if (dialog) dialog->fillTables(true);
    m_mainWindow->applyShortcutToAction(kFrameViewShortcut, currentShortcuts[kFrameViewShortcut]);
  }
  if (!m_appProps) return;
  if (sender() == m_appProps) {
    if (dialog) dialog->showPreset(m_appProps->navigationPreset());
    return;
  }
  if (!m_mainWindow) return;
  int stored = 0;
  if (dialog && dialog->presetBox()->currentIndex() >= 0)
    stored = dialog->presetBox()->currentIndex();
  else if (const AppProps* held = m_appProps)
    stored = held->navigationPreset();
  // Its change signal brings this slot back with the property as sender.
  m_appProps->setNavigationPreset(stored);
}

void ToviraApp::onNavigationPivotTypeChanged(int value) {
  if (m_mouseNavigation) {
    m_mouseNavigation->pivotType = value;
    m_appProps->setNavigationPivotType(value);
  }
  QToolButton* button = m_mainWindow ? m_mainWindow->pivotToolButton() : nullptr;
  if (!button) return;
  const QList<QAction*> actions = button->actions();
  if (value >= 0 && value < 3 && value < actions.size()) button->setDefaultAction(actions[value]);
}

void ToviraApp::onResolutionFilterChanged(ResolutionFilter value) {
  m_appProps->setResolutionFilter(value);
  // Also when the value was the same: the request is filtered again.
  onResolutionChange();
  if (morvagroup::telemetrics::tovira::FeaturesUsed* features = featuresUsed())
    features->set_resolution_filter_changed(true);
}

void ToviraApp::onTimelineResolutionChange(int width, int height) {
  timelineResolution = QSize(width, height);
  applyPendingResolution();
}

void ToviraApp::applyPendingResolution() {
  if (snapshotSettingsHeld() || timelineResolution.width() == 0 || timelineResolution.height() == 0 ||
      timelineResolution == renderResolution)
    return;
  onResolutionChange(timelineResolution.width(), timelineResolution.height(), false, 0, nullptr, false);
}

void ToviraApp::watchHdrOption() {
  zvdx::PostProcessOptionsImpl* options = m_core ? m_core->postProcessOptions.get() : nullptr;
  if (!options || !options->hdr_on) return;
  hdrOptionObserver = std::make_unique<HdrOptionObserver>(this, options->hdr_on);
  options->addObserver(hdrOptionObserver.get());
}

void ToviraApp::setHdrOutput(bool on) {
  if (!m_appRenderer || !m_appRenderer->hdrCapable) return;
  // The swap chain and the overlay's drawing state follow in any case.
  m_appRenderer->setHdrOutput(on, m_gui);
  if (!m_core || (m_core->hdrOutput != 0) == on) return;
  m_core->waitForAllDevices();
  m_core->hdrOutput = on ? 1 : 0;
  zvdx::PostProcess* post = m_core->postProcess.get();
  if (!post || post->settings.hdrOn == on) return;
  post->settings.hdrOn = on;
  post->initCompositePass(true);
  post->recreateFinalResult();
  post->resize(post->viewportWidth, post->viewportHeight);
}
