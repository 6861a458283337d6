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
#include "app/shell/tovira_q_main_window.h"
#include "ui/widgets/tovira_side_bar.h"

// Needs m_app. The group box has no parent until the page's layout takes it, so without a page it
// is reachable only through m_cameraLister.
void ToviraQMainWindow::buildCameraLister(ToviraTab* page) {
  m_cameraLister = new QGroupBox(tr("Camera lister"));
  m_cameraLister->setObjectName(QStringLiteral("cameraLister"));
  auto* grid = new QGridLayout(m_cameraLister);
  grid->setContentsMargins(10, 35, 10, 10);
  auto* newCamera = new QPushButton(tr("Create a camera from current view and camera settings"));
  newCamera->setObjectName(QStringLiteral("newCameraButton"));
  auto* newGroup = new QPushButton(tr("Create a camera group"));
  newGroup->setObjectName(QStringLiteral("newCameraGroupButton"));
  grid->addWidget(newCamera, 0, 0);
  grid->addWidget(newGroup, 0, 1);
  // The panel belongs to the application and is not built here. Adding it to the grid makes the
  // group box its Qt parent and lets it span both button columns; row 1 takes the spare height.
  ToviraCameraGroupsList& panel = m_app->cameraPanel();
  grid->addWidget(&panel, 1, 0, 1, 2);
  grid->setRowStretch(1, 1);
  // The lambda drops the checked flag that clicked carries, and qOverload<> picks the
  // onCreateGroup without arguments over the one taking a name and an index.
  connect(newCamera, &QPushButton::clicked, this, [this] { m_app->addCameraSlot(QString(), -1, false); });
  connect(newGroup, &QPushButton::clicked, &panel, qOverload<>(&ToviraCameraGroupsList::onCreateGroup));
  if (page) page->contentLayout()->addWidget(m_cameraLister, 0, 0);
}

// An empty fileName falls back to the main scene's file. Only the last suffix is cut, so
// "hall.v2.abc" gives the group name "hall.v2 Cams". The name is stored before the m_app check and
// so is set even when no group follows.
void ToviraQMainWindow::groupSceneCameras(const QString& fileName) {
  const QString file = fileName.isEmpty() ? m_sceneProps->filenameMainZVScene() : fileName;
  lastSceneCameraGroup = QFileInfo(file).completeBaseName() + QStringLiteral(" Cams");
  if (!m_app) return;
  // The file's cameras are the scene-camera slots no group holds yet.
  QVector<CameraConfig*> ungrouped;
  for (CameraConfig* slot : m_app->cameraSlots())
    if (slot && slot->groupIndex < 0 && slot->sceneCameraIndex > 0 &&
        slot->objectName() != QLatin1String("Original Camera"))
      ungrouped.append(slot);
  // Collecting the slots first means that a scene without loose cameras leaves no empty group
  // behind.
  if (ungrouped.isEmpty()) return;
  ToviraCameraGroupsList& panel = m_app->cameraPanel();
  const int group = panel.onCreateGroup(lastSceneCameraGroup, -1);
  for (CameraConfig* slot : ungrouped) {
    ToviraCameraWidget* card = panel.cardList()->takeCamera(slot);
    // A slot for which the list yields no card is passed over and is not added to the new group.
    if (!card) continue;
    panel.addCamera(card, slot, group, card == panel.currentCard());
  }
}

int ToviraQMainWindow::cameraGroupSceneState(int groupIndex) const {
  return m_app->cameraPanel().groupSceneState(groupIndex);
}

// An index outside the list gives nullptr: with three groups, 0 to 2 are valid. Callers must check
// the result.
ToviraSceneStatesChooserWidget* ToviraQMainWindow::cameraGroupChooser(int groupIndex) {
  const QVector<ToviraCameraGroup*>& groups = m_app->cameraPanel().groups();
  if (groupIndex < 0 || groupIndex >= groups.size()) return nullptr;
  return groups[groupIndex]->header()->sceneStateChooser();
}
