#pragma once
// Project files for the section tests: a reader over a file written from a
// text, the application's save and replay of the camera, option and
// timeline sections, and Python (with Pillow) run on a saved file.
#include <QPixmap>

#include <fstream>
#include <memory>
#include <string>

#include "app/project/additional_options.h"
#include "app/project/animation.h"
#include "app/project/camera_config.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/project/config_load_impl.h"
#include "app/project/config_save_impl.h"
#include "app/project/scene_changes.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "utils/core/transform.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/renderer_options_impl.h"

namespace projecttest {

// A reader that has loaded `json`, written to `name` in the folder.
inline std::unique_ptr<ConfigLoadImpl> readerOf(const testsupport::TempFolder& folder,
                                                const std::string& json, zvdx::ToviraCore* core = nullptr,
                                                const std::string& name = "read.solvane") {
  const std::string path = folder / name;
  std::ofstream(path, std::ios::binary) << json;
  auto reader = std::make_unique<ConfigLoadImpl>(core);
  ZUtils::ErrorCode error;
  reader->loadFile(error, path.c_str());
  return reader;
}

// Standard output of a Python script run on `path` (sys.argv[1]), with
// Debian's interpreter, which has Pillow.
inline std::string python(const testsupport::TempFolder& folder, const std::string& script,
                          const std::string& path) {
  const std::string file = folder / "check.py";
  std::ofstream(file) << script;
  return testsupport::runTool("/usr/bin/python3 '" + file + "' '" + path + "' 2>&1");
}

// What the application saves of the view camera, the slots, the groups,
// the options and the timeline, in the writer's calls.
struct SavedView {
  ZUtils::Transform camera;
  float roll = 0.0f;
};

inline void saveSections(ToviraApp& app, const SavedView& view, const std::string& path) {
  ConfigSaveImpl writer(app.core());
  writer.addCamera(*app.sceneProps(), view.camera, view.roll, false, QPixmap());
  AdditionalOptions record;
  record.currentTime = app.animationRoot()->time();
  record.playbackSpeed = app.animationRoot()->speed();
  record.shotMode = app.timelineEditor.shotMode;
  record.autoTransition = app.timelineEditor.autoTransition;
  record.timeDisplay = app.timelineEditor.timeDisplay;
  record.snapFrames = app.timelineEditor.snapFrames;
  writer.addOptions(*app.sceneProps(), *app.appProps(), *app.core()->rendererOptions->properties,
                    *app.core()->postProcessOptions->properties, record);
  writer.addCameras(app.cameraSlots());
  writer.addCameraGroups(app.cameraPanel().groupInfos());
  writer.addAnimation(*app.animationRoot(), app.timelineResolution.width(), app.timelineResolution.height());
  ZUtils::ErrorCode error;
  writer.saveToFile(error, path.c_str());
}

// The replay of the same sections; returns the view camera read.
inline SavedView replaySections(ToviraApp& app, const std::string& path) {
  ConfigLoadImpl reader(app.core());
  ZUtils::ErrorCode error;
  reader.loadFile(error, path.c_str());
  SavedView view;
  float transform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  reader.loadCamera(*app.sceneProps(), transform, view.roll);
  view.camera = transformFromFloats(transform);
  reader.loadOptions(*app.core()->rendererOptions->properties, *app.core()->postProcessOptions->properties);
  AdditionalOptions record;
  reader.loadAdditionalOptions(*app.sceneProps(), *app.appProps(), record);
  QVector<CameraConfig*> read;
  reader.loadCameras(read, *app.sceneProps());
  // As a project read does: a slot of a name already there updates that slot.
  for (CameraConfig* slot : read) app.onCamNew(slot, true);
  reader.loadCameraGroups(app);
  reader.loadAnimation(*app.animationRoot(), app);
  app.animationRoot()->setTime(record.currentTime, false);
  app.animationRoot()->setSpeed(record.playbackSpeed);
  app.timelineEditor = {record.shotMode, record.autoTransition, record.timeDisplay, record.snapFrames};
  return view;
}

}  // namespace projecttest
