#pragma once
// The scene-states holder as far as start-up makes it: six name lists, six
// texts and the application's sub-states manager. Scene states and their
// recording come with undo and scene states.
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class ToviraApp;

namespace zvdx {
class Property;
class Variant;
}  // namespace zvdx

class SubStatesManager {
 public:
  explicit SubStatesManager(ToviraApp* app) : app(app) {}

  // Which kind of scene state a property belongs to; 5 is none (all, until
  // scene states are built).
  int subStateTypeOfProperty(const zvdx::Property& property) const { return 5; }
  void recordPropertyChange(zvdx::Property& property, const zvdx::Variant& oldValue) {}

  ToviraApp* app;
};

struct SceneStatesHolder {
  explicit SceneStatesHolder(ToviraApp* app) : subStates(std::make_unique<SubStatesManager>(app)) {}

  std::array<QStringList, 6> names;
  std::array<QString, 6> texts;
  std::unique_ptr<SubStatesManager> subStates;
};
