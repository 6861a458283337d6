#pragma once
// One job of the render queue as the render setup dialog and its rows see
// it: the job's render record and the settings that only the dialog has.
// Shared by the queue, the job's row and the project file; made with
// std::make_shared, so every field but `enabled` starts zero, false, empty
// or null.
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

#include "app/project/camera_config.h"

struct OfflineRenderTaskInfo;

struct RenderTaskUiData {
  bool enabled = true;
  float fps = 0.0f;
  // The slot a still renders from; reads null once the slot is deleted.
  QPointer<CameraConfig> camera;
  float orthoWidth = 0.0f;
  float fovX = 0.0f;  // degrees
  float fovY = 0.0f;
  float eyeDistMm = 0.0f;  // whole millimetres
  bool rotationFocus = false;
  bool stereoTopBottom = false;
  // Bit set: 1 image files, 2 an MP4 video, 4 a Matroska video.
  int32_t outputTypes = 0;
  QString taskSceneState;
  std::shared_ptr<OfflineRenderTaskInfo> task;
  QString dialogSceneState;
  QString taskName;
  QPixmap thumbnail;
};
