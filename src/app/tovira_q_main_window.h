#pragma once
// The main window as far as the application's start-up, idle tick and render
// controls use it: the viewport inside its frame inside the wrapper whose size
// sets the render size, the status bar with its message, flags, progress bar
// and resolution label, the render-resolution fields, the device lists and
// the pivot tool button. Menus, panels and their refresh come with the main
// window proper; operations that only show something keep what they were told.
#include <QMainWindow>
#include <QSize>
#include <QStringList>

#include <cstdint>

#include "app/gpu_discovery.h"
#include "utils/table.h"

class AppProps;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QSpinBox;
class QToolButton;
class SceneProps;
class ToviraApp;
class ViewportWidget;
namespace zvdx {
class ToviraCore;
class ToviraHub;
struct RenderStats;
}  // namespace zvdx

class ToviraQMainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Status flag set while frames bring no new image.
  static constexpr uint32_t kStatusNoNewImage = 32;

  ToviraQMainWindow(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps);

  // The window the presentation renders into.
  ViewportWidget* viewportWidget() const { return m_viewport; }
  // The frame around the viewport, hidden until the first frames of a scene.
  QFrame* viewportFrame() const { return m_viewportFrame; }
  // The widget whose size less 4 pixels each way is the viewport area.
  QWidget* viewportWrapper() const { return m_viewportWrapper; }
  // Null, null detaches.
  void attachScene(zvdx::ToviraHub* hub, zvdx::ToviraCore* core) {
    m_hub = hub;
    m_core = core;
  }
  zvdx::ToviraCore* core() const { return m_core; }

  void setDeviceList(const ZUtils::Table<DeviceInfo, 100>& devices, QWidget* target);
  void setDeviceNames(const QStringList& names) { m_deviceNames = names; }
  const QStringList& deviceNames() const { return m_deviceNames; }
  int deviceListSize() const { return m_deviceListSize; }

  // 0 ms: permanent.
  void showStatusMessage(const QString& text, int milliseconds);
  QString statusMessage() const;
  void setStatusFlag(uint32_t flag, bool on);
  uint32_t statusFlags() const { return m_statusFlags; }
  void updateRenderStats(const zvdx::RenderStats& stats);
  int renderStatsRefreshes() const { return m_renderStatsRefreshes; }
  void updateResolutionLabel(int width, int height);
  QString resolutionLabelText() const;
  // The render-resolution fields and preset list (entries carry their QSize).
  QSpinBox* renderWidthField() const { return m_renderWidth; }
  QSpinBox* renderHeightField() const { return m_renderHeight; }
  QComboBox* resolutionPresets() const { return m_resolutionPresets; }
  QProgressBar* progressBar() const { return m_progressBar; }
  QToolButton* pivotToolButton() const { return m_pivotButton; }

  void updateResolutionFilterButton() {}
  void updateCameraResetValues() {}
  void updateLiveLinkLayout(int state) { m_liveLinkState = state; }
  int liveLinkLayoutState() const { return m_liveLinkState; }
  void hidePanelsForFullscreen() {}
  void restorePanelsAfterFullscreen() {}
  void afterLiveLinkLoad() {}
  void syncExposureControls(bool playing) {}
  void setPlaying(bool playing) { m_playing = playing; }
  bool playing() const { return m_playing; }

 public slots:
  void onUpdateAvailable() {}
  void onUpdateNotAvailable() {}
  void onWarningOrErrorChange(int warnings, int errors) {}

 signals:
  void updateCheckRequested();
  void updateLinkClicked();
  void requestClearWarningAndErrorCounters();

 private:
  ViewportWidget* m_viewport;
  QFrame* m_viewportFrame;
  QWidget* m_viewportWrapper;
  QLabel* m_resolutionLabel;
  QProgressBar* m_progressBar;
  QSpinBox* m_renderWidth;
  QSpinBox* m_renderHeight;
  QComboBox* m_resolutionPresets;
  QToolButton* m_pivotButton;
  zvdx::ToviraHub* m_hub = nullptr;
  zvdx::ToviraCore* m_core = nullptr;
  QStringList m_deviceNames;
  int m_deviceListSize = 0;
  uint32_t m_statusFlags = 0;
  int m_renderStatsRefreshes = 0;
  int m_liveLinkState = 0;
  bool m_playing = false;
};
