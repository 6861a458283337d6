#pragma once
// The camera panel: every camera slot as a card, the ungrouped ones first,
// then each camera group with its cards. Its order is the one global order
// of the cameras: a card's prefix shows its place, and the application's
// camera vector, its keyboard commands, the render setup and the project
// file follow it. The first card is the home camera, which nothing moves.
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QVector>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "app/project/camera_groups_list.h"

class CamerasApplication;
class QScrollArea;
class ToviraCameraGroup;
class ToviraCameraWidget;

// One list of cards: the ungrouped one (group index -1) or a group's.
class ToviraCameraWidgetsList : public QWidget {
  Q_OBJECT

 public:
  ToviraCameraWidgetsList(int groupIndex, CamerasApplication* app, QWidget* parent = nullptr);

  const QVector<ToviraCameraWidget*>& cards() const { return m_cards; }
  int groupIndex() const { return m_groupIndex; }
  // The list's cameras follow the index.
  void setGroupIndex(int groupIndex);
  void relayout();

  ToviraCameraWidget* cardFor(const CameraConfig* camera) const;
  int indexOf(const CameraConfig* camera) const;
  // A given card joins the list, else a new one is made; before (above) or
  // after the reference camera, else at the end.
  ToviraCameraWidget* insertCamera(ToviraCameraWidget* card, CameraConfig* camera, int provisionalIndex,
                                   const CameraConfig* reference, bool above);
  // Leaves the list, not deleted; null when absent.
  ToviraCameraWidget* takeCamera(const CameraConfig* camera);
  // The card goes and the application deletes the slot.
  void deleteCamera(CameraConfig* camera);
  // Appends the cameras and renumbers the cards from base.
  void collectInto(QVector<CameraConfig*>& cameras, int base);
  void moveCamera(const CameraConfig* source, const CameraConfig* reference, bool above);
  void clearCards();

 private:
  QVector<ToviraCameraWidget*> m_cards;
  int m_groupIndex;
  CamerasApplication* m_app;
};

class ToviraCameraGroupsList : public QWidget, public CameraGroupsPanel {
  Q_OBJECT

 public:
  explicit ToviraCameraGroupsList(CamerasApplication* app, QWidget* parent = nullptr);

  CameraConfig* cameraAt(int globalIndex) const override;
  int indexOf(const CameraConfig* camera) const override;
  int cameraCount() const override;
  QVector<CameraGroupInfo> groupInfos() const override;
  void restoreGroups(const QVector<CameraGroupInfo>& infos) override;
  void validateGroupIndices() override;

  void addCamera(ToviraCameraWidget* card, CameraConfig* camera, int groupIndex, bool makeCurrent,
                 const CameraConfig* reference = nullptr, bool above = false);
  // Fills the vector in global order and renumbers the cards.
  void collectCameras(QVector<CameraConfig*>& cameras);
  void setCurrentCamera(CameraConfig* camera);
  void clear();
  void rebuildLayout();

  ToviraCameraWidgetsList* cardList() const { return m_cardList; }
  const QVector<ToviraCameraGroup*>& groups() const { return m_groups; }
  ToviraCameraWidget* currentCard() const;
  CameraConfig* currentCamera() const;
  // The card of the camera wherever it is; null when absent.
  ToviraCameraWidget* cardFor(const CameraConfig* camera) const;
  QScrollArea* scrollArea() const { return m_scrollArea; }

  // The group's header chooser value; -1 for no such group.
  int groupSceneState(int groupIndex) const;

  // The scene-state label each card shows; written only when it differs.
  QString sceneStateLabel(const CameraConfig* camera) const;
  void setSceneStateLabel(const CameraConfig* camera, const QString& label);
  int sceneStateLabelWrites = 0;

  // The scroll throttle's clock: milliseconds since the panel last laid out
  // or served a request. Tests may set the clock (milliseconds).
  int64_t scrollTimerElapsed() const;
  void restartScrollTimer();
  std::function<int64_t()> scrollClock;
  // Where a served request scrolls; tests may replace it.
  std::function<void(QWidget* widget)> scrollTo;

 public slots:
  void onRequestScroll(QWidget* widget);
  void onCameraDroppedInGroup(CameraConfig* cam, int srcGroupIdx, int destGroupIdx);
  void onDeleteCamera(CameraConfig* cam, int camGroupIdx);
  void onCameraGroupChanged(int sourceGroupIdx, CameraConfig* sourceCam, int destGroupIdx, CameraConfig* destCam,
                            bool aboveDestCam);
  int onCreateGroup(const QString& groupName, int sceneStateIdx, int groupIdx);
  int onCreateGroup(const QString& groupName, int sceneStateIdx) { return onCreateGroup(groupName, sceneStateIdx, -1); }
  void onCreateGroup();
  void onDeleteGroup(ToviraCameraGroup* group);
  void onCamListRangeChange_internal(int min, int max);

 private:
  ToviraCameraWidgetsList* listOf(int groupIndex) const;
  void collectIntoApplication();
  // Every group takes its position as its index.
  void renumberGroups();

  ToviraCameraWidgetsList* m_cardList;
  QVector<ToviraCameraGroup*> m_groups;
  QElapsedTimer m_scrollTimer;
  int64_t m_scrollTimerStart = 0;
  QPointer<ToviraCameraWidget> m_currentCard;
  QScrollArea* m_scrollArea = nullptr;
  bool m_scrollToCameraPending = false;
  bool m_scrollToGroupPending = false;
  CamerasApplication* m_app;
  QHash<const CameraConfig*, QString> m_sceneStateLabels;
};
