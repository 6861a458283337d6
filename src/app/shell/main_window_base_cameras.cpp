// The main window's "Camera lister": the application's camera panel in a
// group box with its two buttons, and what the window asks of the panel.
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>

#include <algorithm>

#include "app/cameras/tovira_camera_group.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/cameras/tovira_camera_widget.h"
#include "app/panels/tovira_scene_states_chooser_widget.h"
#include "app/project/camera_config.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_base.h"
#include "ui/widgets/tovira_side_bar.h"

namespace {

// The file's name after its folder (either separator, wherever the file
// was saved) up to its last dot, and " Cams".
QString sceneCameraGroupName(const QString& file) {
  const int separator = std::max(file.lastIndexOf(QLatin1Char('\\')), file.lastIndexOf(QLatin1Char('/')));
  QString base = file.mid(separator + 1);
  const int dot = base.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0) base.truncate(dot);
  return base + QStringLiteral(" Cams");
}

}  // namespace

void MainWindowBase::groupSceneCameras(const QString& fileName) {
  lastSceneCameraGroup = sceneCameraGroupName(fileName.isEmpty() ? m_sceneProps->filenameMainZVScene() : fileName);
  if (!m_app) return;
  ToviraCameraGroupsList& panel = m_app->cameraPanel();
  // Loading the same file again finds its group.
  for (const CameraGroupInfo& info : panel.groupInfos())
    if (info.name == lastSceneCameraGroup) return;
  // The file's cameras, in the panel's order, that no group holds yet.
  QVector<CameraConfig*> ungrouped;
  for (int i = 0, n = panel.cameraCount(); i < n; ++i) {
    CameraConfig* camera = panel.cameraAt(i);
    if (camera && camera->sceneCameraIndex >= 0 && camera->groupIndex == -1 &&
        camera->objectName() != QLatin1String("Original Camera"))
      ungrouped.append(camera);
  }
  if (ungrouped.isEmpty()) return;
  const int group = panel.onCreateGroup(lastSceneCameraGroup, -1, -1);
  for (CameraConfig* camera : ungrouped) {
    ToviraCameraWidget* card = panel.cardList()->takeCamera(camera);
    if (!card) continue;
    // Joining the group refreshes the application's camera order.
    panel.addCamera(card, camera, group, card == panel.currentCard());
  }
}

void MainWindowBase::highlightCameraSlot(int slot) {
  if (!m_app) return;
  const QVector<CameraConfig*>& cameras = m_app->cameraSlots();
  if (slot < 0 || slot >= cameras.size()) return;
  m_app->cameraPanel().setCurrentCamera(cameras[slot]);
}

int MainWindowBase::cameraGroupSceneState(int groupIndex) const {
  // The index comes from project files: one outside the groups has no state.
  return m_app ? m_app->cameraPanel().groupSceneState(groupIndex) : -1;
}

ToviraSceneStatesChooserWidget* MainWindowBase::cameraGroupChooser(int groupIndex) {
  const QVector<ToviraCameraGroup*>& groups = m_app->cameraPanel().groups();
  if (groupIndex < 0 || groupIndex >= groups.size()) return nullptr;
  return groups[groupIndex]->header()->sceneStateChooser();
}
