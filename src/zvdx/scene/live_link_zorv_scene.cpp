/*
 * Applies a host's edits to a renderer scene and records each one in the attached distributed
 * renderer, so that a later frame can pick it up. Creating, changing and deleting go to the scene
 * itself, sort the plug-in's id into the renderer's id sets and end in noteChange, which closes
 * the change. Selection and hover bypass that record: they update the renderer's selection state,
 * and syncSelectionAndHover turns it into instance flags and gizmo state. With no renderer
 * attached, edits still reach the scene but nothing is recorded, and selection, hover and clearing
 * do nothing.
 */
#include "zvdx/scene/live_link_zorv_scene.h"

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/local_plugin_manager.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/scene_gizmos.h"

namespace zvdx {

// The class declares pluginManager before scene, so it is initialised first and the scene can be
// built on it; swapping the two members would pass an unset manager.
LiveLinkZorvScene::LiveLinkZorvScene(PluginManager& parent)
    : pluginManager(ZUtils::newLocalPluginManager(&parent)), scene(new ZUtils::ZorvScene(pluginManager, nullptr, 0)) {}

LiveLinkZorvScene::~LiveLinkZorvScene() {
  delete scene;
  ZUtils::deletePluginManager(pluginManager);
}

void LiveLinkZorvScene::noteChange() {
  if (!distRend) return;
  ++distRend->endIndex;
  distRend->changeComplete = true;
}

ZUtils::ZorvPlugin* LiveLinkZorvScene::newPlugin(const char* name, const char* typeName) {
  ZUtils::ZorvPlugin* made = typeName ? scene->createPlugin(typeName, name) : nullptr;
  if (made && distRend) {
    distRend->newIds.insert(made->pluginID);
    if (distRend->isCameraClass(ZUtils::getPluginClassInfo(made))) {
      distRend->dropSettingsOutputChanges(made);
      distRend->cameraChangedIds.insert(made->pluginID);
      distRend->cameraChanged = true;
    }
  }
  noteChange();
  return made;
}

void LiveLinkZorvScene::setParameter(ZUtils::ZorvPlugin* plugin, ZUtils::ZorvPluginParameter* parameter) {
  if (!plugin || !parameter) return;
  plugin->setParameter(parameter);
  if (distRend) distRend->changedIds.insert(plugin->pluginID);
  noteChange();
}

void LiveLinkZorvScene::deletePlugin(ZUtils::ZorvPlugin* plugin) {
  if (!plugin) return;
  // The id and class are read while the plug-in still exists; after scene->deletePlugin only the
  // saved id is used.
  const uint64_t id = plugin->pluginID;
  if (distRend) {
    if (distRend->isCameraClass(ZUtils::getPluginClassInfo(plugin))) {
      distRend->cameraChangedIds.erase(id);
      distRend->cameraChanged = true;
    }
    // A plug-in made, changed and deleted before the sets are consumed ends up in deletedIds
    // alone.
    distRend->newIds.erase(id);
    distRend->changedIds.erase(id);
    distRend->deletedIds.insert(id);
  }
  scene->deletePlugin(id);
  if (distRend) {
    distRend->selectedIds.erase(id);
    if (distRend->hoveredId == int64_t(id)) distRend->hoveredId = -1;
  }
  noteChange();
}

void LiveLinkZorvScene::changeSelectionState(ZUtils::ZorvPlugin* plugin, bool selected) {
  if (!plugin || !distRend) return;
  if (selected)
    distRend->selectedIds.insert(plugin->pluginID);
  else
    distRend->selectedIds.erase(plugin->pluginID);
  syncSelectionAndHover(plugin->pluginID);
}

void LiveLinkZorvScene::setHovered(ZUtils::ZorvPlugin* plugin) {
  if (!distRend) return;
  const int64_t previous = distRend->hoveredId;
  const int64_t next = plugin ? int64_t(plugin->pluginID) : -1;
  // Stored before the syncs below, because syncSelectionAndHover reads hoveredId to decide whether
  // each id is highlighted.
  distRend->hoveredId = next;
  if (previous == next) return;
  if (previous != -1) syncSelectionAndHover(uint64_t(previous));
  if (next != -1) syncSelectionAndHover(uint64_t(next));
}

void LiveLinkZorvScene::clearScene() {
  if (distRend) distRend->clearScene();
}

void LiveLinkZorvScene::syncSelectionAndHover(uint64_t id) {
  if (!tlasWrapper || !gizmoManager || !distRend) return;
  const ToviraZorvDistributedRenderer::PluginNode* node = distRend->findNode(id);
  if (!node) return;
  const bool hovered = distRend->hoveredId == int64_t(id);
  // Selection and hover share one bit, so a plug-in that loses hover while still selected stays
  // highlighted.
  const bool highlighted = hovered || distRend->selectedIds.contains(id);
  const int mode = highlighted ? 1 : 2;
  int32_t objectIndex = -1;
  if (node->kind == ToviraZorvDistributedRenderer::kNodeNode) {
    // A Node's tracking node keeps its object id first and its instance second.
    objectIndex = node->secondIndex;
    if (objectIndex >= 0) tlasWrapper->modifyInstanceFlags(objectIndex, kHighlightBit, mode);
  } else if (node->kind == ToviraZorvDistributedRenderer::kGroupNode) {
    // Only the group's own instances carry a negative flag.
    for (const auto* e = node->instances; e; e = e->next)
      if (e->flag < 0) tlasWrapper->modifyInstanceFlags(e->index, kHighlightBit, mode);
  } else {
    return;
  }
  // The second test catches the instance that was hovered until now, whose override goes back to
  // -1. A group leaves objectIndex at -1, so hovering one also sets the override to -1.
  if (hovered || objectIndex == gizmoManager->hoveredInstanceOverride) {
    gizmoManager->changed = true;
    gizmoManager->refresh = true;
    gizmoManager->hoveredInstanceOverride = hovered ? objectIndex : -1;
  }
  gizmoManager->changed = true;
}

}  // namespace zvdx
