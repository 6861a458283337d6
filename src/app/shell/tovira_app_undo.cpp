// The application's entries to its two undo stacks, the Edit menu's undo
// commands and their texts, the saved state, camera-move recording and the
// running camera transition.
#include <QAction>
#include <QString>
#include <QVariant>

#include <utility>

#include "app/project/camera_move_action.h"
#include "app/project/scene_prop_change_action.h"
#include "app/project/sub_states_manager.h"
#include "app/project/undo_clock.h"
#include "app/project/undo_stack.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"
#include "telemetry/telemetry.pb.h"

namespace {

enum UndoMenuMode { kMenuPush = 0, kMenuUndo = 1, kMenuRedo = 2 };

// A nameless action reads as a blank.
QString actionText(const Action* action) {
  const char* name = action ? action->name() : nullptr;
  return name ? QString::fromUtf8(name) : QStringLiteral(" ");
}

}  // namespace

SubStatesManager* ToviraApp::subStatesManager() const {
  return m_sceneStates ? m_sceneStates->subStatesManager() : nullptr;
}

void ToviraApp::updateUndoMenus(int mode, bool camera, const QString& undoText, const QString& redoText) {
  if (m_mainWindow) m_mainWindow->updateUndoRedoActions(mode, camera, undoText, redoText);
}

void ToviraApp::refreshUndoMenus(int mode, bool camera) {
  const UndoStack& stack = camera ? *m_cameraUndoStack : *m_undoStack;
  const int done = stack.doneCount();
  const QString undoText = done > 0 ? actionText(stack.at(done - 1)) : QString();
  const QString redoText = done < stack.size() ? actionText(stack.at(done)) : QString();
  updateUndoMenus(mode, camera, undoText, redoText);
}

void ToviraApp::pushUndoAction(std::unique_ptr<Action> action, bool camera) {
  if (!action || undoSuspendCount != 0) return;
  // An action that changed nothing leaves the history and the menus alone.
  if (action->flags & Action::kNothingChanged) return;
  const QString text = actionText(action.get());
  UndoStack& stack = camera ? *m_cameraUndoStack : *m_undoStack;
  stack.push(std::move(action));  // an evicted oldest action is deleted here
  updateUndoMenus(kMenuPush, camera, text, QString());
}

void ToviraApp::pushOrMergeUndoAction(std::unique_ptr<Action> action, bool camera) {
  if (!action) return;
  // Absorbed by the newest done step: the history, its redo tail and the
  // menus stay as they are.
  const UndoStack& stack = camera ? *m_cameraUndoStack : *m_undoStack;
  if (Action* newest = stack.newestDone(); newest && newest->merge(action.get()) == 0) return;
  pushUndoAction(std::move(action), camera);
}

bool ToviraApp::pushScenePropChange(const char* propertyName, const QVariant& value, bool camera) {
  auto action = std::make_unique<ScenePropChangeAction>(m_sceneProps, propertyName, value);
  if (action->redo() != 0) return false;
  pushOrMergeUndoAction(std::move(action), camera);
  return true;
}

void ToviraApp::pushCameraMove() {
  const ZUtils::Transform now = CameraMoveAction::currentTransform(m_core.get());
  if (m_cameraMovedBefore) {
    pushOrMergeUndoAction(std::make_unique<CameraMoveAction>(m_core.get(), m_moveStart, now, undoClockMs()), true);
  } else if (cameraKeyMoved && !m_moveStartNoted) {
    m_moveStart = now;
  }
  m_moveStartNoted = false;
  m_cameraMovedBefore = cameraKeyMoved;
  cameraKeyMoved = false;
}

void ToviraApp::beginCameraMove() {
  if (!cameraKeyMoved && !m_cameraMovedBefore) {
    m_moveStart = CameraMoveAction::currentTransform(m_core.get());
    m_moveStartNoted = true;
  }
  cameraKeyMoved = true;
}

void ToviraApp::onEditUndo(bool camera) {
  UndoStack& stack = camera ? *m_cameraUndoStack : *m_undoStack;
  stack.undo();
  refreshUndoMenus(kMenuUndo, camera);
  refreshGizmoPanel();
  if (morvagroup::telemetrics::tovira::FeaturesUsed* features = featuresUsed()) features->set_undo(true);
}

void ToviraApp::onEditRedo(bool camera) {
  UndoStack& stack = camera ? *m_cameraUndoStack : *m_undoStack;
  stack.redo();
  refreshUndoMenus(kMenuRedo, camera);
}

// Nothing creates a group action or opens a group: these keep the order of
// a grouping still to come.
void ToviraApp::onBeginUndoGroup(QString) {
  m_undoGroupOpen = true;
  m_undoGroupRunOnClose = false;
}

void ToviraApp::onEndUndoGroup() {
  if (m_undoGroupAction) {
    if (m_undoGroupRunOnClose) m_undoGroupAction->redo();
    pushOrMergeUndoAction(std::move(m_undoGroupAction));
  }
  m_undoGroupOpen = false;
  m_undoGroupRunOnClose = false;
  m_undoGroupAction.reset();
}

bool ToviraApp::hasUnsavedChanges() const { return !m_undoStack->isClean(); }

void ToviraApp::markUndoStacksSaved() {
  m_undoStack->markSaved();
  m_cameraUndoStack->markSaved();
}

void ToviraApp::clearUndoAfterEdit() {
  m_undoStack->clear();
  // Deletions replayed while a project loads are part of the saved state.
  if (undoSuspendCount == 0) m_undoStack->setSavedStateLost(true);
  updateUndoMenus(kMenuPush, false, QString(), QString());
}

void ToviraApp::clearUndoForNewScene() {
  for (UndoStack* stack : {m_undoStack.get(), m_cameraUndoStack.get()}) {
    stack->clear();
    stack->setSavedStateLost(false);
  }
  // The camera texts too: an empty history offers nothing to undo.
  updateUndoMenus(kMenuPush, false, QString(), QString());
  updateUndoMenus(kMenuPush, true, QString(), QString());
}

void ToviraApp::cameraTransitionCallback(ToviraApp* app, Action* action, CameraTransitionStep step) {
  if (step) {
    app->m_cameraTransition = {action, step};
  } else if (app->m_cameraTransition.action == action) {
    app->m_cameraTransition = {};
  } else {
    // An immediate change stops the running one where it is.
    app->m_cameraTransition.step = nullptr;
  }
}

void ToviraApp::cameraTransitionReleased(ToviraApp* app, Action* action) {
  if (app->m_cameraTransition.action == action) app->m_cameraTransition = {};
}

void ToviraApp::stepCameraTransition() {
  if (!m_cameraTransition.action) return;
  Action* action = m_cameraTransition.action;
  const CameraTransitionStep step = m_cameraTransition.step;
  if (!step || step(action)) {
    // A step may have registered another transition: only this one ends.
    if (m_cameraTransition.action == action) m_cameraTransition = {};
  }
}

void ToviraApp::connectUndoActions() {
  // Undo, Redo, Undo Camera and Redo Camera, by command id.
  const std::pair<int, void (ToviraApp::*)(bool)> commands[] = {{30, &ToviraApp::onEditUndo},
                                                                {31, &ToviraApp::onEditRedo},
                                                                {32, &ToviraApp::onEditUndo},
                                                                {33, &ToviraApp::onEditRedo}};
  for (const auto& entry : commands) {
    // A copy: clang 14 cannot capture a structured binding.
    const auto command = entry.second;
    QAction* action = m_mainWindow->action(entry.first);
    const bool camera = entry.first >= 32;
    if (action)
      connect(action, &QAction::triggered, this, [this, command, camera] { (this->*command)(camera); });
  }
}
