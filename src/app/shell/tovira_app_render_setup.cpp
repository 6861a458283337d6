// What the render setup dialog reads of the application: the main window's
// render quality presets and output file prompts, the scene states and the
// camera groups' states; and what its signals reach here.
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/network/render_quality_presets.h"
#include "app/project/scene_states_manager.h"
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

QStringList ToviraApp::sceneStateNames() const {
  return m_sceneStates ? m_sceneStates->sceneStateNames() : QStringList();
}

int ToviraApp::groupSceneStateIndex(int groupIndex) const {
  const QVector<CameraGroupInfo> groups = m_cameraGroups->groupInfos();
  return groupIndex >= 0 && groupIndex < groups.size() ? groups[groupIndex].sceneStateIndex : -1;
}

QString ToviraApp::imageDialogDirectory() {
  return m_mainWindow ? m_mainWindow->imageDialogDirectory() : QString();
}

QString ToviraApp::dialogDirectory(int outputType) {
  return m_mainWindow ? m_mainWindow->dialogDirectory(outputType) : QString();
}

void ToviraApp::onFileCancelSnapshotOrSequenceDialog() {
  win32::EnterCriticalSection(&appCriticalSection);
  currentJob = OfflineRenderTaskInfo();
  win32::LeaveCriticalSection(&appCriticalSection);
}
