#pragma once
// The camera groups: named groups of camera slots, in order, each with the
// scene state it selects and whether its camera cards are shown. A slot
// belongs to the group its group index names; the list keeps the
// application's slot list in display order, ungrouped slots first, then
// each group's slots in group order.
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>

#include "app/project/camera_config.h"

// One group as a project file carries it.
struct CameraGroupRecord {
  QString name;
  bool visible = true;
  int sceneStateIndex = -1;
  int firstIndex = -1;  // older files: the position of the first grouped slot
  int groupIndex = -1;  // -2: the slots are placed by position from firstIndex
  int count = 0;        // slots in the group
};

class QWidget;

class ToviraCameraGroupsList {
 public:
  struct Group {
    QString name;
    int sceneStateIndex = -1;
    int groupIndex = -1;
    bool camerasVisible = true;
  };

  explicit ToviraCameraGroupsList(QVector<CameraConfig*>& cameraSlots) : m_slots(cameraSlots) {}

  const QList<Group>& groups() const { return m_groups; }
  // The group of that index, null for none.
  const Group* group(int groupIndex) const;
  // A group index below 0 takes the next free one; returns the group's index.
  int addGroup(const QString& name, int sceneStateIndex, int groupIndex);
  // What the group's scene-state chooser picked; nothing for an unknown group.
  void setGroupSceneState(int groupIndex, int sceneStateIndex);
  void clear() {
    m_groups.clear();
    m_sceneStateLabels.clear();
    m_current = nullptr;
  }

  // A slot joins the list: into the group its index names, or ungrouped.
  void addCamera(CameraConfig* camera);
  // The same into the group groupIndex names (-1 ungrouped), which the slot
  // then names; with makeCurrent its card is highlighted.
  void addCamera(CameraConfig* camera, int groupIndex, bool makeCurrent);
  // The slot leaves the list with its card.
  void removeCamera(CameraConfig* camera);
  // Puts the slot list into display order; the second form also copies it.
  void collectCameras();
  void collectCameras(QVector<CameraConfig*>* out);
  // By global index in display order: null outside, cameraCount() when absent.
  CameraConfig* cameraAt(int index) const;
  int indexOf(const CameraConfig* camera) const;
  int cameraCount() const { return int(m_slots.size()); }

  // Scrolling the panel to a card or group; the panel sets the hook.
  void onRequestScroll(QWidget* widget) {
    if (scrollTo) scrollTo(widget);
  }
  std::function<void(QWidget* widget)> scrollTo;
  // Milliseconds since the list last laid out its groups or served a scroll
  // request; far in the past before either. The clock reads milliseconds
  // (a steady clock unless a test sets it).
  int64_t scrollTimerElapsed() const;
  void restartScrollTimer();
  std::function<int64_t()> scrollClock;

  // The highlighted card, announced as "Switched to camera <name>" for 10 s.
  void setCurrentCamera(CameraConfig* camera);
  CameraConfig* currentCamera() const { return m_current; }
  std::function<void(const QString& text, int milliseconds)> showStatusMessage;

  // The scene-state label each card shows; written only when it differs.
  QString sceneStateLabel(const CameraConfig* camera) const { return m_sceneStateLabels.value(camera); }
  void setSceneStateLabel(const CameraConfig* camera, const QString& label);
  int sceneStateLabelWrites = 0;

  // One record per group, in group order, with firstIndex -1.
  QVector<CameraGroupRecord> records() const;
  // Creates the groups the records describe and moves the slots into them;
  // slots that then name no group are ungrouped. No records change nothing.
  void applyRecords(const QVector<CameraGroupRecord>& records);

 private:
  QVector<CameraConfig*>& m_slots;
  QList<Group> m_groups;
  QPointer<CameraConfig> m_current;
  QHash<const CameraConfig*, QString> m_sceneStateLabels;
  int64_t m_scrollTimerStart = INT64_MIN;
};
