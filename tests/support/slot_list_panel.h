#pragma once
// The camera panel as the project file sees it, over a plain slot list:
// the global order is the list's, and the groups are the records given.
#include <QVector>

#include "app/project/camera_groups_list.h"

namespace testsupport {

struct SlotListPanel : CameraGroupsPanel {
  explicit SlotListPanel(const QVector<CameraConfig*>& list) : cameras(list) {}
  CameraConfig* cameraAt(int i) const override { return i >= 0 && i < cameras.size() ? cameras[i] : nullptr; }
  int indexOf(const CameraConfig* camera) const override {
    const int i = int(cameras.indexOf(const_cast<CameraConfig*>(camera)));
    return i < 0 ? cameraCount() : i;
  }
  int cameraCount() const override { return int(cameras.size()); }
  QVector<CameraGroupInfo> groupInfos() const override { return infos; }
  void restoreGroups(const QVector<CameraGroupInfo>& given) override { infos = given; }
  void validateGroupIndices() override { ++validations; }

  const QVector<CameraConfig*>& cameras;
  QVector<CameraGroupInfo> infos;
  int validations = 0;
};

}  // namespace testsupport
