// What the render setup dialog reads of the application: the main window's
// render quality presets and output file prompts, the scene states, the
// camera groups and the scene's multimattes; and what its signals reach
// here. Also what the render progress dialog reads and asks for.
#include <QAction>
#include <QSignalBlocker>

#include "app/cameras/tovira_camera_groups_list.h"
#include "app/network/render_quality_presets.h"
#include "app/project/scene_states_manager.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"

// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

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

QStringList ToviraApp::cameraGroupNames() const {
  QStringList names;
  for (const CameraGroupInfo& group : m_cameraGroups->groupInfos()) names << group.name;
  return names;
}

int ToviraApp::countEnabledMultiMattes() const {
  return m_core && m_core->scene ? m_core->scene->countEnabledMultiMattes() : 0;
}

bool ToviraApp::consoleStatusEnabled() const { return m_appProps->consoleStatusEnabled(); }

void ToviraApp::showRenderPause(bool pausing) {
  onPauseRender(pausing ? 1u : 0u);
  if (!m_mainWindow) return;
  QAction* run = m_mainWindow->runAction();
  if (run->isChecked() == pausing) {
    const QSignalBlocker quiet(run);
    run->setChecked(!pausing);
  }
  m_mainWindow->onPause_internal(pausing ? 1u : 0u);
}

QString ToviraApp::chooseImageSaveFile() {
  return m_mainWindow ? m_mainWindow->chooseImageSaveFile() : QString();
}

QString ToviraApp::chooseVideoSaveFile(int outputType) {
  return m_mainWindow ? m_mainWindow->chooseVideoSaveFile(outputType) : QString();
}

void ToviraApp::onFileCancelSnapshotOrSequenceDialog() {
  win32::EnterCriticalSection(&appCriticalSection);
  currentJob = OfflineRenderTaskInfo();
  win32::LeaveCriticalSection(&appCriticalSection);
}
