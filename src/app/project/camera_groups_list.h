#pragma once
// The camera groups: named groups of camera slots, in order, each with the
// scene state it selects and whether its camera cards are shown. A slot
// belongs to the group its group index names; the list keeps the
// application's slot list in display order, ungrouped slots first, then
// each group's slots in group order.
#include <QList>
#include <QString>
#include <QVector>

class CameraConfig;

// One group as a project file carries it.
struct CameraGroupRecord {
  QString name;
  bool visible = true;
  int sceneStateIndex = -1;
  int firstIndex = -1;  // older files: the position of the first grouped slot
  int groupIndex = -1;  // -2: the slots are placed by position from firstIndex
  int count = 0;        // slots in the group
};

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
  void clear() { m_groups.clear(); }

  // A slot joins the list: into the group its index names, or ungrouped.
  void addCamera(CameraConfig* camera);
  // Puts the slot list into display order.
  void collectCameras();

  // One record per group, in group order, with firstIndex -1.
  QVector<CameraGroupRecord> records() const;
  // Creates the groups the records describe and moves the slots into them;
  // slots that then name no group are ungrouped. No records change nothing.
  void applyRecords(const QVector<CameraGroupRecord>& records);

 private:
  QVector<CameraConfig*>& m_slots;
  QList<Group> m_groups;
};
