// Selection, visibility and object-tree commands: the walk over the object
// hierarchy, the selection steps and their callback, showing and hiding,
// and the pick-list mode of the object-list editors.
#include <QTreeWidget>
#include <QVariant>

#include <memory>
#include <utility>
#include <vector>

#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/project/core_props_change_action.h"
#include "app/project/object_edit_actions.h"
#include "app/project/sub_states_manager.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/property.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

using Ids = ToviraApp::ObjectIdTable;

// A missing app, core or scene all come back as null, so callers need only one test.
zvdx::Scene* sceneOf(const ToviraApp* app) {
  zvdx::ToviraCore* core = app ? app->core() : nullptr;
  return core ? core->scene : nullptr;
}

Ids selectedIdsOf(const ToviraApp* app) {
  Ids ids;
  if (zvdx::Scene* scene = sceneOf(app)) scene->objects.selection.getIds(ids);
  return ids;
}

// The tool number setPickList switches to while a list is picking; the current tool is compared
// with it before anything is saved or restored.
constexpr int kPickListTool = 6;

}  // namespace

// Depth-first walk: pre runs on the way down, post once an object's children are done. If A holds
// B then C, and B holds D, the order is pre A, pre B, pre D, post D, post B, pre C, post C, post
// A. A false from pre skips that object's children and its own post. In detached mode no links are
// followed and just the starting object is visited.
void ToviraApp::visitSceneObjects(const std::function<bool(zvdx::MovableUID)>& pre,
                                  const std::function<void(zvdx::MovableUID)>& post, zvdx::MovableUID object,
                                  bool checkRange) {
  zvdx::Scene* scene = sceneOf(this);
  // The table may grow while a visitor fills it, so the range is read each
  // time. Deleted objects keep their graph links and are passed over.
  auto inRange = [&](zvdx::MovableUID id) {
    // The invalid id is refused even without the range check, so a walk started from it gives that
    // id no callbacks but still follows its links.
    if (id == zvdx::kInvalidMovableUID) return false;
    return !checkRange || (id >= 0 && size_t(id) < m_objectEntries.size() && scene &&
                           !scene->objects.isDeleted(id));
  };
  if (inRange(object) && pre && !pre(object)) return;
  if (scene && !scene->objects.isDetachedMode()) {
    zvdx::Graph& graph = scene->graph;
    // One name look-up for the whole walk; each object only changes the id.
    zvdx::Graph::SlotRef children = graph.resolveSlot({zvdx::Graph::kObjectNode, object, "children"});
    auto firstChild = [&](zvdx::MovableUID id) -> const zvdx::Graph::Connection* {
      children.nodeId = id;
      const zvdx::Graph::ConnectionList* list = graph.connectionsTo(children);
      return list ? list->head() : nullptr;
    };
    // Scene files are outside input: a hierarchy of any depth must not
    // reach the call stack. A walk started from a visitor gets its own stack.
    std::vector<WalkFrame> ownStack;
    const bool shared = !m_walkStackInUse;
    std::vector<WalkFrame>& stack = shared ? m_walkStack : ownStack;
    if (shared) m_walkStackInUse = true;
    stack.clear();
    stack.push_back({firstChild(object), object});
    // The starting object's frame stays at the bottom and is never popped. The loop ends when it
    // alone is left with no link to follow; its post runs after the loop.
    while (stack.size() > 1 || stack.back().next) {
      WalkFrame& top = stack.back();
      const auto* c = static_cast<const zvdx::Graph::Connection*>(top.next);
      if (!c) {
        const zvdx::MovableUID done = top.id;
        stack.pop_back();
        if (post && inRange(done)) post(done);
        continue;
      }
      // Advanced before pre or push_back runs: push_back may reallocate the stack and leave top
      // dangling, and the frame must already point at the next sibling when the walk returns to
      // it.
      top.next = c->next(zvdx::Graph::kByTargetSlot);
      if (c->sourceType() != zvdx::Graph::kObjectNode) continue;
      const zvdx::MovableUID child = c->sourceId();
      // A child that fails the range check gets no callback, yet its own children are still
      // walked; a false from pre is what cuts the branch.
      if (inRange(child) && pre && !pre(child)) continue;
      stack.push_back({firstChild(child), child});
    }
    stack.clear();
    if (shared) m_walkStackInUse = false;
  }
  if (post && inRange(object)) post(object);
}

void ToviraApp::visitSceneObjects(const std::function<bool(zvdx::MovableUID)>& visit, zvdx::MovableUID id,
                                  bool checkRange) {
  visitSceneObjects(visit, nullptr, id, checkRange);
}

// --- Selection ---

void ToviraApp::onObjectsSelectionChanged(Ids& objects, int mode) {
  // The ids are handed over with std::move, so the caller must not count on its table afterwards.
  // The action is applied here first and then pushed for undo.
  auto action = std::make_unique<SelectObjectsAction>(m_core.get(), std::move(objects), mode,
                                                      &ToviraApp::selectionChangedCallback, this);
  action->redo();
  pushUndoAction(std::move(action));
}

// Builds up to two steps, deselection first, and wraps them in one MultiAction when both exist, so
// that a single undo reverts both. With both tables empty nothing is pushed.
void ToviraApp::onObjectsSelectionChanged(Ids& selected, Ids& deselected) {
  std::vector<std::unique_ptr<Action>> steps;
  if (deselected.count > 0)
    steps.push_back(std::make_unique<SelectObjectsAction>(m_core.get(), std::move(deselected),
                                                          zvdx::Selection::kRemove,
                                                          &ToviraApp::selectionChangedCallback, this));
  if (selected.count > 0)
    steps.push_back(std::make_unique<SelectObjectsAction>(m_core.get(), std::move(selected), zvdx::Selection::kAdd,
                                                          &ToviraApp::selectionChangedCallback, this));
  if (steps.empty()) return;
  if (steps.size() == 1) {
    steps[0]->redo();
    pushUndoAction(std::move(steps[0]));
    return;
  }
  auto both = std::make_unique<MultiAction>(std::move(steps));
  both->redo();
  pushUndoAction(std::move(both));
}

void ToviraApp::selectNone() {
  Ids none;
  onObjectsSelectionChanged(none, zvdx::Selection::kReplace);
}

void ToviraApp::onSelectParents() {
  zvdx::Scene* scene = sceneOf(this);
  if (!scene || scene->objects.isDetachedMode()) return;
  Ids parents;
  for (zvdx::MovableUID id : selectedIdsOf(this)) {
    if (id >= scene->objects.recordCount()) continue;
    const zvdx::MovableUID parent = scene->objects.getParent(id);
    // Either marker means there is no parent to select, so a top-level object adds nothing. The
    // parents found are added with kAdd, which leaves the children selected.
    if (parent != zvdx::kInvalidMovableUID && parent != zvdx::TransformTree::kNotLinked) parents.append(parent);
  }
  if (parents.count > 0) onObjectsSelectionChanged(parents, zvdx::Selection::kAdd);
}

// Keeps selectedObjects in step with the selection actions, which pass the app as an untyped
// pointer. Removals come before additions, so an id in both tables ends up selected. A null table
// counts as empty.
void ToviraApp::selectionChangedCallback(void* app, const Ids* removed, const Ids* added) {
  auto* self = static_cast<ToviraApp*>(app);
  zvdx::Scene* scene = sceneOf(self);
  auto isLight = [&](zvdx::MovableUID id) {
    const zvdx::MovableObject* object = scene ? scene->objects.getMovableObject(id) : nullptr;
    return object && object->kind == zvdx::kObjectLight;
  };
  Ids removedLights, addedLights;
  static const Ids kNone;
  for (zvdx::MovableUID id : removed ? *removed : kNone) {
    self->selectedObjects.erase(id);
    if (isLight(id)) removedLights.append(id);
  }
  for (zvdx::MovableUID id : added ? *added : kNone) {
    self->selectedObjects.insert(id);
    if (isLight(id)) addedLights.append(id);
  }
  self->refreshGizmoPanel();
  if (self->m_mainWindow)
    self->m_mainWindow->updateSelectedObjects(removed ? *removed : kNone, added ? *added : kNone, removedLights,
                                              addedLights);
}

// --- Visibility ---

void ToviraApp::onObjectsToggleVisibility(Ids* objects, bool visible) {
  // Copied because the caller's table is moved into the show/hide action further down; null means
  // the current selection.
  const Ids ids = objects ? *objects : selectedIdsOf(this);
  auto properties = std::make_unique<CorePropsChangeAction>(m_sceneStates.get(), subStatesManager());
  const zvdx::Variant wanted(visible);
  for (zvdx::MovableUID id : ids) {
    zvdx::Property* enabled = zvdx::findEnabledParam(m_core.get(), id);
    // Objects already in the wanted state add no change. If no change is left, the property action
    // is dropped and the undo step holds the show/hide action alone.
    if (enabled && !(enabled->value == wanted))
      properties->addChange(enabled, enabled->value, wanted, SubStatesManager::subStateTypeOfProperty(enabled));
  }
  if (properties->changeCount() > 0) {
    properties->finalize();
    properties->redo();
  } else {
    properties.reset();
  }
  // Empty ids make the action follow the selection.
  Ids moved = objects ? std::move(*objects) : Ids();
  auto showHide = std::make_unique<ShowHideObjectsAction>(m_core.get(), subStatesManager(), m_sceneStates.get(),
                                                          std::move(moved), visible,
                                                          &ToviraApp::gui_updateVisibility, this);
  showHide->redo();
  // Both actions have been applied by now; they are only joined here, so that one undo reverts the
  // properties and the row visibility together.
  if (properties) {
    std::vector<std::unique_ptr<Action>> both;
    both.push_back(std::move(properties));
    both.push_back(std::move(showHide));
    pushUndoAction(std::make_unique<MultiAction>(std::move(both)));
  } else {
    pushUndoAction(std::move(showHide));
  }
  refreshCameraWidgets();
  refreshGizmoPanel();
}

void ToviraApp::gui_updateVisibility(void* app, const Ids* objects, bool visible) {
  auto* self = static_cast<ToviraApp*>(app);
  SubStatesManager* subStates = self->subStatesManager();
  std::vector<ObjectEntry>& rows = self->m_objectEntries;
  for (zvdx::MovableUID id : objects ? *objects : selectedIdsOf(self)) {
    // The range check is on because u indexes m_objectEntries below. Returning true throughout
    // carries the change down the whole subtree, even past objects that switch through their own
    // property.
    self->visitSceneObjects(
        [&](zvdx::MovableUID u) {
          // Lights and the other objects made here switch through "enabled".
          if (zvdx::findEnabledParam(self->m_core.get(), u)) return true;
          ObjectEntry& row = rows[size_t(u)];
          // The old visibility is read from the flags before they are overwritten below;
          // afterwards it would equal the new one.
          if (subStates) subStates->setObjectVisibility(u, (row.flags & ObjectEntry::kVisible) != 0, visible);
          row.flags |= ObjectEntry::kVisibilityModified;
          if (visible)
            row.flags |= ObjectEntry::kVisible;
          else
            row.flags &= ~ObjectEntry::kVisible;
          if (self->m_mainWindow) self->m_mainWindow->updateObjectVisibility(u, visible);
          return true;
        },
        nullptr, id, true);
  }
}

// --- Pick list ---

void ToviraApp::setPickList(ToviraObjectListWidget* widget) {
  // The previous list hears first, so that a list taking over from another
  // is the only one checked.
  if (pickListWidget && pickListWidget != widget) pickListWidget->setPicking(false);
  if (widget) widget->setPicking(true);
  // Worked out before pickListWidget is overwritten. It tells a pick that really ends from a null
  // call with no list active, which must leave the status message and viewport cursor alone.
  const bool pickEnded = pickListWidget && !widget;
  pickListWidget = widget;
  if (!m_viewportWidget || !m_appProps) return;

  if (widget) {
    // When one list takes over from another, the pick tool is already current, and saving it would
    // lose the user's tool. With tool 2 active, the first list saves 2, the second saves nothing,
    // and ending the pick restores 2.
    if (m_appProps->currentTool() != kPickListTool) toolBeforePickList = m_appProps->currentTool();
    m_appProps->setCurrentTool(kPickListTool);
    if (m_mainWindow) m_mainWindow->showStatusMessage(tr("Hold Ctrl to remove the picked object from the list."), 0);
    m_viewportWidget->setCursor(Qt::CrossCursor);
  } else {
    const int restored = toolBeforePickList;
    toolBeforePickList = 0;
    // Setting the tool calls back into here with null; the state above is final by then.
    if (m_appProps->currentTool() == kPickListTool) m_appProps->setCurrentTool(restored);
    if (pickEnded) {
      if (m_mainWindow) m_mainWindow->showStatusMessage(QString(), 10000);
      m_viewportWidget->setCursor(Qt::ArrowCursor);
    }
  }

  QTreeWidget* tree = m_mainWindow ? m_mainWindow->objectTree() : nullptr;
  if (!tree || m_mainWindow->inLightPlacementMode()) return;
  if (widget) {
    // Saved once per pick: a second list would otherwise record the tracking switched on below as
    // the tree's own setting.
    if (!m_treeTrackingSaved) {
      m_treeTrackedMouse = tree->hasMouseTracking();
      m_treeTrackingSaved = true;
    }
    tree->setSelectionMode(QAbstractItemView::NoSelection);
    tree->setMouseTracking(true);
    tree->setCursor(Qt::CrossCursor);
  } else {
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The tool change above can run this branch in a nested call first. The flag is then already
    // cleared, and the outer call leaves the restored tracking as it is.
    if (m_treeTrackingSaved) tree->setMouseTracking(m_treeTrackedMouse);
    m_treeTrackingSaved = false;
    tree->setCursor(Qt::ArrowCursor);
  }
}
