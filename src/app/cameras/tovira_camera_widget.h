#pragma once
// A camera slot's card in the camera panel: its thumbnail with a scene-state
// chooser laid over it, the update and delete buttons and its name behind
// the function-key prefix of its place. The thumbnail loads the slot on a
// click and starts a drag that moves the slot within the panel or onto the
// timeline.
#include <QFrame>
#include <QPoint>
#include <QPointer>

#include "ui/widgets/tovira_clickable_label.h"

class CameraConfig;
class CamerasApplication;
class QAction;
class QLineEdit;
class QMimeData;
class QScrollArea;
class QToolButton;
class ToviraCameraGroup;
class ToviraCameraGroupsList;
class ToviraDeleteToolButton;
class ToviraSceneStatesChooserWidget;

// A card's picture of its slot: clicks come on release, so that a drag
// started on it clicks nothing; a move past the drag distance reports the
// drag.
class ToviraCameraThumbnail : public ToviraClickableLabel {
  Q_OBJECT

 public:
  static constexpr int kWidth = 144, kHeight = 81;

  explicit ToviraCameraThumbnail(QWidget* parent = nullptr);

  QPoint pressPosition;

 signals:
  void dragStarted();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
};

class ToviraCameraWidget : public QFrame {
  Q_OBJECT

 public:
  ToviraCameraWidget(CameraConfig* camera, int index, CamerasApplication* app, QWidget* parent = nullptr);

  CameraConfig* camera() const;
  int index() const { return m_index; }
  // Stores the global index and refreshes the prefix, the tool tip and the
  // buttons.
  void setIndex(int index);
  void setSelected(bool selected);
  // 0 none, 1 a line above the card, 2 below.
  void setDropIndicator(int indicator);
  int dropIndicator() const { return m_dropIndicator; }
  void rebuildSceneStateChooser();

  ToviraClickableLabel* nameLabel() const { return m_nameLabel; }
  QLineEdit* nameEdit() const { return m_nameEdit; }
  ToviraCameraThumbnail* thumbnail() const { return m_thumbnail; }
  ToviraSceneStatesChooserWidget* chooser() const { return m_chooser; }
  QAction* updateAction() const { return m_updateAction; }
  QToolButton* updateButton() const { return m_updateButton; }
  ToviraDeleteToolButton* deleteButton() const { return m_deleteButton; }

  void onThumbnailUpdated(const QPixmap& pixmap);
  void onSceneStateUpdated(int index);
  void startRename();
  void finishRename();
  // Runs Qt's modal drag loop.
  void startDrag();

 signals:
  void cameraDeleted(CameraConfig* cam, int camGroupIdx);
  void cameraGroupChanged(int sourceGroupIdx, CameraConfig* sourceCam, int destGroupIdx, CameraConfig* destCam,
                          bool aboveDestCam);
  void requestScroll();

 protected:
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // A grouped slot keeps its delete button; a free own one at a later place too.
  void showDeleteButtonFor(int index);
  // The side a drop at y lands on; false when the move would change nothing.
  bool dropSide(const QMimeData* data, int y, bool& above) const;

  ToviraSceneStatesChooserWidget* m_chooser = nullptr;
  ToviraClickableLabel* m_nameLabel;
  QLineEdit* m_nameEdit;
  ToviraCameraThumbnail* m_thumbnail;
  QAction* m_updateAction;
  QToolButton* m_updateButton;
  ToviraDeleteToolButton* m_deleteButton;
  int m_dropIndicator = 0;
  CamerasApplication* m_app;
  QPointer<CameraConfig> m_camera;
  int m_index;
};

// The global index of the camera a drag carries, -1 for data that carries
// none.
int draggedCameraIndex(CamerasApplication* app, const QMimeData* data);

// A card's or group's scroll requests reach the panel's throttle while both
// live.
void connectScrollRequests(ToviraCameraGroupsList& list, ToviraCameraWidget* card);
void connectScrollRequests(ToviraCameraGroupsList& list, ToviraCameraGroup* group);
// Serves a request unless one was served, or the panel laid out anew, within
// the last 150 ms; a dropped request is not kept.
void requestCameraListScroll(ToviraCameraGroupsList& list, QWidget* widget);
// What the panel's scrolling does in its scroll area: the widget shown with
// 50 pixels around it; for a group, its header.
void showInCameraList(QScrollArea& area, QWidget* widget);
