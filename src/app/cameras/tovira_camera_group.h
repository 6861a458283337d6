#pragma once
// A camera group of the camera panel: a header row with the collapse arrow,
// the group's name, its scene-state chooser and a delete button, above the
// indented list of its cards. Cameras dropped on the group move into it.
#include <QFrame>
#include <QPixmap>
#include <QTimer>
#include <QVector>

class CameraConfig;
class CamerasApplication;
class QLabel;
class QLineEdit;
class QStackedWidget;
class ToviraCameraGroup;
class ToviraCameraWidgetsList;
class ToviraClickableLabel;
class ToviraDeleteToolButton;
class ToviraSceneStatesChooserWidget;

// Tells a single click on its parent from a double click: the click is
// reported 1.1 double-click intervals after its release unless a double
// click came first. It never consumes an event.
class ClickAndDoubleClickFilter : public QObject {
  Q_OBJECT

 public:
  explicit ClickAndDoubleClickFilter(QObject* watched);

  QTimer* timer() { return &m_timer; }
  bool eventFilter(QObject* object, QEvent* event) override;

 signals:
  void clicked();
  void doubleClicked();

 public slots:
  void clickTrigger();

 private:
  QTimer m_timer;
  QObject* m_watched;
  int m_pendingButton = 0;
};

class ToviraCameraGroupControl : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kDeleteButtonSize = 24;
  static constexpr int kNameWidth = 85;  // pixels of a shown name

  ToviraCameraGroupControl(QString name, QVector<ToviraCameraGroup*>* groups, int index, int sceneStateIndex,
                           CamerasApplication* app, QWidget* parent = nullptr);

  // " #2", " #3", … after the name while another group bears it.
  void makeUniqueName(QString& name) const;
  void setName(const QString& name);
  const QString& name() const { return m_name; }
  bool expanded() const { return m_expanded; }
  int index = 0;
  // The chooser's value; the index it was made with until it reports one,
  // so that an index it cannot show yet (states not read) is kept.
  int sceneStateIndex = -1;

  QLabel* arrowLabel() const { return m_arrowLabel; }
  ToviraClickableLabel* nameLabel() const { return m_nameLabel; }
  QLineEdit* nameEdit() const { return m_nameEdit; }
  QStackedWidget* nameStack() const { return m_nameStack; }
  ToviraDeleteToolButton* deleteButton() const { return m_deleteButton; }
  ToviraSceneStatesChooserWidget* sceneStateChooser() const { return m_sceneStateChooser; }
  ClickAndDoubleClickFilter* clickFilter() const { return m_filter; }

 signals:
  void toggleGroupVisibility();
  void deleteGroup();

 public slots:
  void onToggleGroupVisibility();
  void onGroupNameStartEdit();
  void onGroupNameEditingFinished();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPixmap m_collapsedIcon;
  QPixmap m_expandedIcon;
  QVector<ToviraCameraGroup*>* m_groups;
  QLabel* m_arrowLabel;
  QStackedWidget* m_nameStack;
  QString m_name;
  QString m_tooltipSuffix;
  ToviraClickableLabel* m_nameLabel;
  QLineEdit* m_nameEdit;
  ToviraDeleteToolButton* m_deleteButton;
  ToviraSceneStatesChooserWidget* m_sceneStateChooser;
  ClickAndDoubleClickFilter* m_filter = nullptr;
  CamerasApplication* m_app;
  bool m_expanded = true;
};

class ToviraCameraGroup : public QWidget {
  Q_OBJECT

 public:
  ToviraCameraGroup(const QString& name, QVector<ToviraCameraGroup*>* groups, int index, int sceneStateIndex,
                    CamerasApplication* app, QWidget* parent = nullptr);

  ToviraCameraGroupControl* header() const { return m_control; }
  ToviraCameraWidgetsList* cardList() const { return m_cardList; }
  int index() const { return m_index; }
  // The position in the panel, in the header, the card list and the cameras.
  void setIndex(int index);
  void relayout();

 signals:
  void cameraDropped(CameraConfig* cam, int srcGroupIdx, int destGroupIdx);
  void deleteGroup(ToviraCameraGroup* group);
  void requestScroll();

 public slots:
  void onToggleCameraWidgetsVisibility();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  ToviraCameraWidgetsList* m_cardList;
  int m_index;
  ToviraCameraGroupControl* m_control;
  CamerasApplication* m_app;
};
