#pragma once
// The scene-states holder as far as start-up makes it: six name lists, six
// texts and the application's sub-states manager. Scene states and their
// recording come with undo and scene states.
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class ToviraApp;

class SubStatesManager {
 public:
  explicit SubStatesManager(ToviraApp* app) : app(app) {}

  ToviraApp* app;
};

struct SceneStatesHolder {
  explicit SceneStatesHolder(ToviraApp* app) : subStates(std::make_unique<SubStatesManager>(app)) {}

  std::array<QStringList, 6> names;
  std::array<QString, 6> texts;
  std::unique_ptr<SubStatesManager> subStates;
};
