// What the render setup dialog reads of the application: the main window's
// render quality presets.
#include "app/network/render_quality_presets.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_q_main_window.h"

int ToviraApp::renderQualityPreset() const {
  return m_mainWindow ? m_mainWindow->qualityPresets()->currentIndex() : RenderQualityPresets::kCustom;
}

QMap<int, QString> ToviraApp::renderQualityPresetNames() const {
  return m_mainWindow ? m_mainWindow->presetNames() : defaultQualityPresetNames();
}

void ToviraApp::onRenderQualityPresetChange(int index) {
  if (m_mainWindow) m_mainWindow->onRenderQualityPresetChange(index);
}
