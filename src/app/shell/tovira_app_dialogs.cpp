// The statistics window the main window keeps, as the render step feeds it.
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_q_main_window.h"

ToviraSceneStatsDialog* ToviraApp::sceneStatsDialog() const {
  return m_mainWindow ? m_mainWindow->sceneStatsDialog() : nullptr;
}
