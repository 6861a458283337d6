/*
 * Keeps the camera slots in one global order and turns the groups into file records and back. A
 * slot refers to its group by the value of groupIndex, not by the group's place in m_groups;
 * collectCameras() sorts the slots again after one is added or the groups are restored. A saved
 * project adds its slots first and then calls applyRecords(), which creates the groups and
 * ungroups the slots that still match none.
 */
#include "app/project/camera_groups_list.h"

#include <algorithm>
#include <chrono>

#include "app/project/camera_config.h"

// Points into m_groups itself, so don't keep the result across addGroup(), which appends there.
const ToviraCameraGroupsList::Group* ToviraCameraGroupsList::group(int groupIndex) const {
  for (const Group& g : m_groups)
    if (g.groupIndex == groupIndex) return &g;
  return nullptr;
}

void ToviraCameraGroupsList::setGroupSceneState(int groupIndex, int sceneStateIndex) {
  for (Group& g : m_groups)
    if (g.groupIndex == groupIndex) g.sceneStateIndex = sceneStateIndex;
}

int ToviraCameraGroupsList::addGroup(const QString& name, int sceneStateIndex, int groupIndex) {
  // A negative index asks for a new one, one above the highest in use: 0 for the first group, 5
  // beside groups 1 and 4. A given index must not be taken yet, since lookups stop at the first
  // match.
  if (groupIndex < 0) {
    groupIndex = 0;
    for (const Group& g : m_groups) groupIndex = std::max(groupIndex, g.groupIndex + 1);
  }
  m_groups.append({name, sceneStateIndex, groupIndex, true});
  restartScrollTimer();
  return groupIndex;
}

void ToviraCameraGroupsList::addCamera(CameraConfig* camera) {
  // A slot naming a group that is not there yet shows ungrouped and keeps
  // the index, so that the groups read after the slots find it.
  m_slots.append(camera);
  collectCameras();
}

void ToviraCameraGroupsList::addCamera(CameraConfig* camera, int groupIndex, bool makeCurrent) {
  camera->groupIndex = groupIndex;
  addCamera(camera);
  // Sets the member directly, so unlike setCurrentCamera() it shows no status message.
  if (makeCurrent) m_current = camera;
}

void ToviraCameraGroupsList::removeCamera(CameraConfig* camera) {
  m_slots.removeOne(camera);
  // The labels are keyed by the slot's pointer, so the entry has to go with the slot.
  m_sceneStateLabels.remove(camera);
  if (m_current == camera) m_current = nullptr;
}

void ToviraCameraGroupsList::collectCameras(QVector<CameraConfig*>* out) {
  collectCameras();
  if (out && out != &m_slots) *out = m_slots;
}

CameraConfig* ToviraCameraGroupsList::cameraAt(int index) const {
  return index >= 0 && index < m_slots.size() ? m_slots[index] : nullptr;
}

int ToviraCameraGroupsList::indexOf(const CameraConfig* camera) const {
  const int index = int(m_slots.indexOf(const_cast<CameraConfig*>(camera)));
  return index < 0 ? cameraCount() : index;
}

void ToviraCameraGroupsList::setCurrentCamera(CameraConfig* camera) {
  m_current = camera;
  if (camera && showStatusMessage)
    showStatusMessage(QStringLiteral("Switched to camera %1").arg(camera->objectName()), 10000);
}

void ToviraCameraGroupsList::setSceneStateLabel(const CameraConfig* camera, const QString& label) {
  auto it = m_sceneStateLabels.find(camera);
  if (it != m_sceneStateLabels.end() && *it == label) return;
  m_sceneStateLabels.insert(camera, label);
  ++sceneStateLabelWrites;
}

void ToviraCameraGroupsList::collectCameras() {
  // The cards move: a scroll request aimed at the old layout is stale.
  restartScrollTimer();
  // Sorts by the group's place in m_groups: with groups 7 and 3 in that order, the slots of 7 come
  // first. Ungrouped slots and those naming an unknown group get -1 and lead the list.
  auto rank = [this](const CameraConfig* camera) {
    for (int i = 0; i < m_groups.size(); ++i)
      if (m_groups[i].groupIndex == camera->groupIndex) return i;
    return -1;
  };
  // Stable, so slots of one group keep their order and one appended at the end becomes the last of
  // its group.
  std::stable_sort(m_slots.begin(), m_slots.end(),
                   [&rank](const CameraConfig* a, const CameraConfig* b) { return rank(a) < rank(b); });
}

QVector<CameraGroupRecord> ToviraCameraGroupsList::records() const {
  QVector<CameraGroupRecord> out;
  for (const Group& g : m_groups) {
    const int count = int(std::count_if(m_slots.begin(), m_slots.end(), [&g](const CameraConfig* c) {
      return c->groupIndex == g.groupIndex;
    }));
    out.append({g.name, g.camerasVisible, g.sceneStateIndex, -1, g.groupIndex, count});
  }
  return out;
}

void ToviraCameraGroupsList::applyRecords(const QVector<CameraGroupRecord>& records) {
  if (records.isEmpty()) return;
  auto hideIfAsked = [this](const CameraGroupRecord& record) {
    // Acts on the last group, so call it straight after addGroup().
    if (!record.visible) m_groups.last().camerasVisible = false;
  };
  if (records.first().groupIndex == -2) {
    // Older files: the groups' slots follow one another from the first
    // record's position, and each move sends the slot behind the groups.
    const int first = records.first().firstIndex;
    for (const CameraGroupRecord& record : records) {
      const int index = addGroup(record.name, record.sceneStateIndex, -1);
      hideIfAsked(record);
      // The position stays at `first` because each removal pulls the next slot into it. With slots
      // A B C D E, first = 1 and counts 2 and 1, B and C go to the first group and D to the
      // second, giving A E B C D.
      for (int i = 0; i < record.count && first >= 0 && first < m_slots.size(); ++i) {
        // Into the group behind its slots.
        CameraConfig* camera = m_slots.takeAt(first);
        camera->groupIndex = index;
        m_slots.append(camera);
        collectCameras();
      }
    }
  } else {
    for (const CameraGroupRecord& record : records) {
      // A group that already has this index wins, so of two records with the same index the first
      // counts.
      if (group(record.groupIndex)) continue;
      addGroup(record.name, record.sceneStateIndex, record.groupIndex);
      hideIfAsked(record);
    }
  }
  // Has to wait until the groups exist; before that a slot's index may belong to a record still to
  // come.
  for (CameraConfig* camera : m_slots)
    if (camera->groupIndex != -1 && !group(camera->groupIndex)) camera->groupIndex = -1;
  collectCameras();
}

namespace {

int64_t steadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int64_t ToviraCameraGroupsList::scrollTimerElapsed() const {
  // INT64_MIN marks a timer that never ran. It counts as endlessly long ago, and the subtraction
  // below, which would overflow, is skipped.
  if (m_scrollTimerStart == INT64_MIN) return INT64_MAX;
  return (scrollClock ? scrollClock() : steadyMilliseconds()) - m_scrollTimerStart;
}

void ToviraCameraGroupsList::restartScrollTimer() {
  m_scrollTimerStart = scrollClock ? scrollClock() : steadyMilliseconds();
}
