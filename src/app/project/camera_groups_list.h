#pragma once
// The camera panel as the project file sees it: the records of its camera
// groups, and the global order of its cameras (the ungrouped ones first,
// then each group's in group order; index 0 is the home camera). The panel
// itself is a widget above this library; it implements the interface.
#include <QString>
#include <QVector>

class CameraConfig;

// One group as the project file and the render setup know it.
struct CameraGroupInfo {
  QString name;
  bool visible = true;  // expanded
  int sceneStateIndex = -1;
  int firstIndex = -1;  // older files: the ungrouped position of the group's first camera
  int groupIndex = -1;  // -2 in older files: the cameras are placed from firstIndex
  int cameraCount = 0;
};

class CameraGroupsPanel {
 public:
  virtual ~CameraGroupsPanel() = default;

  // Null outside 0 … cameraCount() - 1.
  virtual CameraConfig* cameraAt(int globalIndex) const = 0;
  // cameraCount() for a camera the panel does not hold.
  virtual int indexOf(const CameraConfig* camera) const = 0;
  virtual int cameraCount() const = 0;

  virtual QVector<CameraGroupInfo> groupInfos() const = 0;
  // The cameras are already in the panel, ungrouped, with their saved group
  // indices.
  virtual void restoreGroups(const QVector<CameraGroupInfo>& infos) = 0;
  // Ungrouped cameras that name a group the panel lacks become ungrouped
  // (-1).
  virtual void validateGroupIndices() = 0;
};
