#pragma once
// The camera panel's parts: a slot's card with its thumbnail, scene-state
// chooser, update and delete buttons; a camera group with its header; and
// the scroll requests of both, which the camera list serves at most once
// in 150 ms.
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "ui/widgets/tovira_clickable_label.h"

class CameraConfig;
class CamerasApplication;
class QAction;
class QScrollArea;
class QToolButton;
class ToviraCameraGroupsList;
class ToviraDeleteToolButton;
class ToviraSceneStatesChooserWidget;

// A card's picture of its slot: clicks come on release, so that a drag
// started on it clicks nothing.
class ToviraCameraThumbnail : public ToviraClickableLabel {
  Q_OBJECT

 public:
  static constexpr int kWidth = 144, kHeight = 81;

  explicit ToviraCameraThumbnail(QWidget* parent = nullptr);
};

class ToviraCameraWidget : public QWidget {
  Q_OBJECT

 public:
  ToviraCameraWidget(CameraConfig* camera, CamerasApplication* app, int index, QWidget* parent = nullptr);

  CameraConfig* camera() const;
  int index() const { return m_index; }
  // Stores the index and refreshes the label, its tool tip and the buttons.
  void setIndex(int index);

  QLabel* nameLabel() const { return m_name; }
  ToviraCameraThumbnail* thumbnail() const { return m_thumbnail; }
  ToviraSceneStatesChooserWidget* chooser() const { return m_chooser; }
  QAction* updateAction() const { return m_updateAction; }
  QToolButton* updateButton() const { return m_updateButton; }
  ToviraDeleteToolButton* deleteButton() const { return m_deleteButton; }

 signals:
  void cameraDeleted(CameraConfig* cam, int camGroupIdx);
  void cameraGroupChanged(CameraConfig* cam, int camGroupIdx);
  void requestScroll();

 private:
  void makeChooser();
  // A grouped slot keeps its delete button; a free one at a later place too.
  void showDeleteButtonFor(int index);

  QPointer<CameraConfig> m_camera;
  CamerasApplication* m_app;
  int m_index;
  QLabel* m_name;
  ToviraCameraThumbnail* m_thumbnail;
  ToviraSceneStatesChooserWidget* m_chooser = nullptr;
  QAction* m_updateAction;
  QToolButton* m_updateButton;
  ToviraDeleteToolButton* m_deleteButton;
};

// A group's header: its name, the visibility toggle and a delete button.
class ToviraCameraGroupControl : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDeleteButtonSize = 24;

  explicit ToviraCameraGroupControl(const QString& name, QWidget* parent = nullptr);

  ToviraDeleteToolButton* deleteButton() const { return m_deleteButton; }

 signals:
  void toggleGroupVisibility();
  void deleteGroup();

 private:
  ToviraDeleteToolButton* m_deleteButton;
};

class ToviraCameraGroup : public QWidget {
  Q_OBJECT

 public:
  explicit ToviraCameraGroup(const QString& name, QWidget* parent = nullptr);

  ToviraCameraGroupControl* header() const { return m_header; }

 signals:
  void deleteGroup(ToviraCameraGroup* group);
  void requestScroll();

 private:
  ToviraCameraGroupControl* m_header;
};

// A card's or group's scroll requests reach the list through its throttle
// while both live.
void connectScrollRequests(ToviraCameraGroupsList& list, ToviraCameraWidget* card);
void connectScrollRequests(ToviraCameraGroupsList& list, ToviraCameraGroup* group);
// Serves a request unless one was served, or the list laid out anew, within
// the last 150 ms; a dropped request is not kept.
void requestCameraListScroll(ToviraCameraGroupsList& list, QWidget* widget);
// What the list's scrolling does in its scroll area: the widget shown with
// 50 pixels around it; for a group, its header.
void showInCameraList(QScrollArea& area, QWidget* widget);
