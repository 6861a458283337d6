#pragma once
// What the panels need of the application, which implements it: the
// scene-states model, the general undo history, scene-state creation, the
// material assignments the user changed and the features record (through
// the scene-states model's interface), and the message layer's boxes.
#include <QString>

#include <memory>
#include <vector>

#include "app/project/scene_states_manager.h"

class Action;
class QWidget;
class SceneStateCreateAction;

// A push button of a question box: the answer it gives and its role
// (QMessageBox::ButtonRole).
struct PanelBoxButton {
  QString text;
  QString objectName;
  int result = 0;
  int role = 0;
};

// A box the message layer shows, prints or has answered.
struct PanelBox {
  QString title;
  QString text;
  int kind = 1;            // 1 information, 2 warning, 3 alert, 4 question
  QString iconPath;        // a 32 × 32 icon in place of the kind's own
  std::vector<PanelBoxButton> buttons;
  int standardButtons = 0;  // QMessageBox::StandardButtons after the own ones
};

class PanelsApplication : public SceneStatesApplication {
 public:
  virtual SceneStatesManager* sceneStates() const = 0;
  // Records an action that already ran; destroyed while undo is suspended.
  virtual void pushUndoAction(std::unique_ptr<Action> action, bool camera = false) = 0;
  // Creates, runs and records the state from the current sub-states.
  virtual SceneStateCreateAction* createSceneState(const QString& name, int index, bool temporary) = 0;
  // The pressed button's result; Cancel (0x400000) when the box was closed.
  virtual int showPanelBox(QWidget* parent, const PanelBox& box) = 0;
};
