// The main window's "Camera lister": the application's camera panel in a
// group box with its two buttons, and what the window asks of the panel.
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>

#include "app/cameras/tovira_camera_group.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/cameras/tovira_camera_widget.h"
#include "app/panels/tovira_scene_states_chooser_widget.h"
#include "app/project/camera_config.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_base.h"
#include "ui/widgets/tovira_side_bar.h"

void MainWindowBase::groupSceneCameras(const QString& fileName) {
  const QString file = fileName.isEmpty() ? m_sceneProps->filenameMainZVScene() : fileName;
  lastSceneCameraGroup = QFileInfo(file).completeBaseName() + QStringLiteral(" Cams");
  if (!m_app) return;
  // The file's cameras are the scene-camera slots no group holds yet.
  QVector<CameraConfig*> ungrouped;
  for (CameraConfig* slot : m_app->cameraSlots())
    if (slot && slot->groupIndex < 0 && slot->sceneCameraIndex > 0 &&
        slot->objectName() != QLatin1String("Original Camera"))
      ungrouped.append(slot);
  if (ungrouped.isEmpty()) return;
  ToviraCameraGroupsList& panel = m_app->cameraPanel();
  const int group = panel.onCreateGroup(lastSceneCameraGroup, -1);
  for (CameraConfig* slot : ungrouped) {
    ToviraCameraWidget* card = panel.cardList()->takeCamera(slot);
    if (!card) continue;
    panel.addCamera(card, slot, group, card == panel.currentCard());
  }
}

int MainWindowBase::cameraGroupSceneState(int groupIndex) const {
  return m_app->cameraPanel().groupSceneState(groupIndex);
}

ToviraSceneStatesChooserWidget* MainWindowBase::cameraGroupChooser(int groupIndex) {
  const QVector<ToviraCameraGroup*>& groups = m_app->cameraPanel().groups();
  if (groupIndex < 0 || groupIndex >= groups.size()) return nullptr;
  return groups[groupIndex]->header()->sceneStateChooser();
}
