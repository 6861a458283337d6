#include "app/cameras/tovira_camera_widget.h"

#include <QAction>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/cameras/cameras_application.h"
#include "app/panels/tovira_scene_states_chooser_widget.h"
#include "app/project/camera_config.h"
#include "app/project/camera_groups_list.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/widget_icons.h"

namespace {

constexpr int kScrollThrottleMs = 150;
constexpr int kScrollMargin = 50;
constexpr int kChooserHeight = 24;
// Cards past this place have no function-key shortcut to show.
constexpr int kLastShortcutIndex = 12;

bool showsDeleteButton(const CameraConfig& camera, int index) {
  return camera.groupIndex != -1 || (camera.sceneCameraIndex < 0 && index > 0);
}

}  // namespace

ToviraCameraThumbnail::ToviraCameraThumbnail(QWidget* parent) : ToviraClickableLabel(parent) {
  clickOnRelease = true;
  setFixedSize(kWidth, kHeight);
  setToolTip(tr("Double-click to switch to this camera"));
}

ToviraCameraWidget::ToviraCameraWidget(CameraConfig* camera, CamerasApplication* app, int index, QWidget* parent)
    : QWidget(parent),
      m_camera(camera),
      m_app(app),
      m_index(index),
      m_name(new QLabel),
      m_thumbnail(new ToviraCameraThumbnail),
      m_updateAction(new QAction(this)),
      m_updateButton(new QToolButton),
      m_deleteButton(new ToviraDeleteToolButton) {
  registerWidgetIcons();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(m_thumbnail);
  auto* row = new QHBoxLayout;
  row->addWidget(m_name, 1);
  row->addWidget(m_updateButton);
  row->addWidget(m_deleteButton);
  column->addLayout(row);
  if (camera) m_thumbnail->setPixmap(camera->thumbnail);

  m_updateAction->setText(tr("Update camera"));
  m_updateAction->setIcon(QIcon(QStringLiteral(":/res/icons/update_icon.svg")));
  m_updateButton->setDefaultAction(m_updateAction);

  connect(m_thumbnail, &ToviraClickableLabel::clicked, this, [app, camera] { app->onCamLoad(camera, false); });
  connect(m_thumbnail, &ToviraClickableLabel::doubleClicked, this, [app, camera] { app->onCamLoad(camera, true); });
  // The index of the card's making, not a later one.
  connect(m_updateAction, &QAction::triggered, this, [this, app, camera, index] {
    app->onCamOverwrite(camera);
    showDeleteButtonFor(index);
  });
  connect(m_deleteButton, &ToviraDeleteToolButton::deleteTriggered, this, [this] {
    if (m_camera) emit cameraDeleted(m_camera, m_camera->groupIndex);
  });
  if (camera) {
    connect(camera, &QObject::objectNameChanged, this, [this] { setIndex(m_index); });
    connect(camera, &CameraConfig::thumbnailUpdated, m_thumbnail, &QLabel::setPixmap);
    // A state set elsewhere: a chooser that shows it, reporting it as picked.
    connect(camera, &CameraConfig::sceneStateUpdated, this, [this](int stateIdx) {
      makeChooser();
      emit m_chooser->sceneStateChanged(stateIdx);
    });
  }
  makeChooser();
  setIndex(index);
}

CameraConfig* ToviraCameraWidget::camera() const { return m_camera; }

void ToviraCameraWidget::makeChooser() {
  if (m_chooser) m_chooser->deleteLater();
  m_chooser = new ToviraSceneStatesChooserWidget(m_camera ? m_camera->sceneStateIndex : -1,
                                                 m_app ? m_app->panelsApplication() : nullptr, m_thumbnail);
  connect(m_chooser, &ToviraSceneStatesChooserWidget::sceneStateChanged, this, [this](int ssIdx) {
    m_chooser->setFixedSize(m_thumbnail->width(), kChooserHeight);
    if (!m_camera) return;
    m_camera->sceneStateIndex = ssIdx;
    m_app->setCurrentCameraSlot(m_camera);
  });
}

void ToviraCameraWidget::showDeleteButtonFor(int index) {
  m_deleteButton->setVisible(m_camera && showsDeleteButton(*m_camera, index));
}

void ToviraCameraWidget::setIndex(int index) {
  m_index = index;
  showDeleteButtonFor(index);
  if (!m_camera) return;
  m_updateAction->setEnabled(m_camera->keys.size() <= 1);
  QString prefix;
  if (index == 0 && m_camera->groupIndex == -1)
    prefix = QStringLiteral("[Home] ");
  else if (index <= kLastShortcutIndex)
    prefix = QStringLiteral("[F%1] ").arg(index);
  m_name->setText(prefix + m_camera->objectName());
  m_name->setToolTip(m_camera->sceneCameraIndex < 0 ? tr("Double-click to rename") : tr("Can't rename zvscene camera"));
}

ToviraCameraGroupControl::ToviraCameraGroupControl(const QString& name, QWidget* parent)
    : QWidget(parent), m_deleteButton(new ToviraDeleteToolButton) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(name), 1);
  m_deleteButton->setFixedSize(kDeleteButtonSize, kDeleteButtonSize);
  row->addWidget(m_deleteButton);
  connect(m_deleteButton, &ToviraDeleteToolButton::deleteTriggered, this, &ToviraCameraGroupControl::deleteGroup);
}

ToviraCameraGroup::ToviraCameraGroup(const QString& name, QWidget* parent)
    : QWidget(parent), m_header(new ToviraCameraGroupControl(name)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(m_header);
  connect(m_header, &ToviraCameraGroupControl::deleteGroup, this, [this] { emit deleteGroup(this); });
}

void requestCameraListScroll(ToviraCameraGroupsList& list, QWidget* widget) {
  if (list.scrollTimerElapsed() <= kScrollThrottleMs) return;
  list.onRequestScroll(widget);
  list.restartScrollTimer();
}

void connectScrollRequests(ToviraCameraGroupsList& list, ToviraCameraWidget* card) {
  QObject::connect(card, &ToviraCameraWidget::requestScroll, card, [&list, card] { requestCameraListScroll(list, card); });
}

void connectScrollRequests(ToviraCameraGroupsList& list, ToviraCameraGroup* group) {
  QObject::connect(group, &ToviraCameraGroup::requestScroll, group,
                   [&list, group] { requestCameraListScroll(list, group); });
}

void showInCameraList(QScrollArea& area, QWidget* widget) {
  if (auto* group = qobject_cast<ToviraCameraGroup*>(widget)) widget = group->header();
  area.ensureWidgetVisible(widget, kScrollMargin, kScrollMargin);
}
