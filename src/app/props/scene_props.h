#pragma once
// The property bag of the open scene: unit scale, the interactive camera's
// parameters, file names and scene flags. The first read of a property
// records its label, translated in the context "SceneProps", for undo texts.
#include "app/props/scene_props_table.h"
#include "app/props/tovira_props_base.h"

#define SCENE_PROP_ACCESSORS(T, name, setter, def, label) \
  TOVIRA_PROP_ACCESSORS(T, name, setter, def, SceneProps::translatedLabel(label))

class SceneProps : public ToviraPropsBase {
  Q_OBJECT
  SCENE_PROPS_TABLE(TOVIRA_PROP_DECLARE)

 public:
  explicit SceneProps(QObject* parent) : ToviraPropsBase(parent) {}

  SCENE_PROPS_TABLE(SCENE_PROP_ACCESSORS)

  static QString translatedLabel(const char* label) {
    return *label ? staticMetaObject.tr(label, nullptr) : QString();
  }

 signals:
  SCENE_PROPS_TABLE(TOVIRA_PROP_SIGNAL)

 private:
  SCENE_PROPS_TABLE(TOVIRA_PROP_STORAGE)
};
