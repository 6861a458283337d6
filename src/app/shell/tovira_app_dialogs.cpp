// The statistics window the main window keeps, as the render step feeds it.
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"

ToviraSceneStatsDialog* ToviraApp::sceneStatsDialog() const {
  return m_mainWindow ? m_mainWindow->sceneStatsDialog() : nullptr;
}
