// Objects that refer to other objects: fur over a source mesh, scatter
// generators over their targets and multimattes with their exclusion lists.
// The references are resolved once every node of a load has its object.
#include <cstring>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "utils/core/error_code.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/graph.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/load_material_context.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_animation_destinations.h"
#include "zvdx/scene/zorv_fur_ex.h"
#include "zvdx/shading/shading_graph_build_context.h"
#include "zvdx/translation/anim_sequence_set.h"
#include "zvdx/translation/param_copy_context.h"
#include "zvdx/translation/plugin_param_access.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx {
namespace {

// Reads fur, scatter and multimatte plug-ins into extension objects and ties those objects to the
// others they name, in two phases. The load functions fetch or create the object for an id, fill
// it from its plug-in and queue an entry in the load record. resolveObjectLinks then walks these
// queues, turns plug-in references into object ids through findPluginObject, and passes the ids to
// the scatters or connects them as graph edges. It has to run after the nodes of the load are
// registered, since an id can't be found before that. A fur read while a live-link scene is loaded
// skips the queue and receives its mesh directly.
ZUtils::ZorvPlugin* zorvOf(Plugin* plugin) { return ZUtils::ZorvPlugin::fromObject(plugin); }

const char* pluginName(Plugin* plugin) {
  ZUtils::ZorvPlugin* z = zorvOf(plugin);
  return z && z->getName() ? z->getName() : "";
}

// The edges made here, from matte to list, source to fur and excluded object to matte, share this
// kind.
constexpr uint8_t kLinkKind = 1;

// The slot stays null where the object is the source of a link and is named where the object
// receives one, as with "src_objs" on a fur.
GraphSlot objectNode(MovableUID id, const char* slot = nullptr) { return {Graph::kObjectNode, id, slot}; }

// Animated parameters bind into the object's own tracks; a live-link load
// binds none.
ParamCopyContext copyContextFor(Scene& scene, MovableObject& object, Scene::LoadTempData& load) {
  // The context only holds pointers into the scene, the object and the load record, so it must not
  // outlive any of them.
  ParamCopyContext context;
  context.tracks = &scene.animation;
  context.binder = &load.binder;
  context.settings = &load.animationSettings;
  context.trackList = &object.tracks;
  context.noAnimation = load.isLiveLink() ? 1 : 0;
  return context;
}

// What the reader of an extension object's plug-in is handed: the parameter
// copy and the build context of its textures' graphs, which points into it.
struct PluginReadContexts {
  PluginReadContexts(Scene& scene, MovableObject& object, Scene::LoadTempData& load)
      : copy(copyContextFor(scene, object, load)), material(materialContextOf(load)), anim(animBindContextOf(scene, load)) {
    // The addresses taken here are those of this object's own members, which are already built
    // when the constructor body runs.
    textures.materialContext = &material;
    textures.animContext = &anim;
  }
  // A copy would keep textures pointing at the material and animation contexts of the object it
  // was copied from.
  PluginReadContexts(const PluginReadContexts&) = delete;
  PluginReadContexts& operator=(const PluginReadContexts&) = delete;

  ParamCopyContext copy;
  MaterialContext material;
  AnimBindContext anim;
  ShadingGraphBuildContext textures;
};

}  // namespace

// Yields the object a plug-in is about to be read into. An object that exists already is reused at
// the same address, stripped of its links and set back to defaults, so a second read starts like
// the first. The result is null for an id the scene doesn't know or one that holds another kind of
// object, and callers have to check for it.
template <class T>
static T* getOrCreateExtension(Scene& scene, MovableUID id, int32_t kind) {
  const bool known = scene.objects.isDetachedMode() ? scene.objects.findDetachedObject(id) != nullptr
                                                    : scene.objects.isLiveObject(id);
  if (!known) return nullptr;
  if (MovableObject* existing = scene.objects.getMovableObject(id)) {
    // The cast below is unchecked and relies on this comparison alone.
    if (existing->kind != kind) return nullptr;  // the record belongs to another kind of object
    // Links of the previous read would otherwise survive even if the plug-in no longer names those
    // objects.
    scene.graph.removeNodeConnections({Graph::kObjectNode, id});
    existing->properties.resetToDefaults();
    return static_cast<T*>(existing);
  }
  auto* object = new T(&scene, id);
  scene.objects.setMovableObject(id, object);
  return object;
}

ZorvFurEx* Scene::getOrCreateFurObject(MovableUID id) { return getOrCreateExtension<ZorvFurEx>(*this, id, kObjectFur); }
MorvaScatterEx* Scene::getOrCreateScatterObject(MovableUID id) {
  return getOrCreateExtension<MorvaScatterEx>(*this, id, kObjectScatter);
}
MultiMatteEx* Scene::getOrCreateMultiMatteObject(MovableUID id) {
  return getOrCreateExtension<MultiMatteEx>(*this, id, kObjectMultiMatte);
}

MovableUID Scene::createMultiMattesNode() {
  // Without the object tree there is nothing to hang the node into, and multiMattesNode keeps its
  // value.
  if (!objectTreeMode) return kInvalidMovableUID;
  multiMattesNode =
      objects.addObject(ZUtils::Transform(), ZUtils::Vector(), "Multi Mattes", "Multi Mattes", kInvalidMovableUID, false, -1, 1);
  return multiMattesNode;
}

void Scene::loadMultiMattes(const ZorvPluginMap& map, LoadTempData& load) {
  ZorvPluginMap::PluginTable channels;
  map.getPluginsOfType(channels, "RenderChannelMultiMatte");
  // Has to come before the loop, which passes multiMattesNode as the parent of each matte in
  // object tree mode.
  createMultiMattesNode();
  for (Plugin* plugin : channels) {
    ZUtils::ZorvPlugin* z = zorvOf(plugin);
    const char* text = getParamString(z, getParamIndex(z, "name"));
    const ZUtils::CharString name(text ? text : "");
    MovableUID id = kInvalidMovableUID;
    if (objectTreeMode)
      id = objects.addObject(ZUtils::Transform(), ZUtils::Vector(), name, ZUtils::CharString(pluginName(plugin)), multiMattesNode, false, -1, 1);
    else
      id = objects.addDetachedObject(ZUtils::Transform(), ZUtils::Vector(), -1, name.ptr());
    MultiMatteEx* matte = getOrCreateMultiMatteObject(id);
    if (!matte) continue;
    ParamCopyContext context = copyContextFor(*this, *matte, load);
    matte->readFromPlugin(plugin, context);
    // Only a matte with a non-negative id joins the list node, while the entry for its exclusion
    // lists is queued either way.
    if (id >= 0) graph.connect(objectNode(id), {Graph::kMultiMatteListNode, 0}, kLinkKind);
    load.multimattes.emplace_back(matte, plugin);
  }
}

// Loads the base mesh first, so a fur without a usable mesh returns null before its object is
// created or reset. On success the object is read again from the plug-in and either takes the mesh
// at once or waits in load.furs for resolveObjectLinks. Through previousSource the caller learns
// which mesh the fur used before, to release it if nothing needs it any more.
ZorvFurEx* Scene::loadFur(Plugin* node, Plugin* fur, MovableUID objectId, const ZUtils::Transform& world,
                          int32_t materialIndex, const InstanceParams& attributes, double time,
                          LoadTempData& load, const ZUtils::Transform& incoming,
                          BLASWrapper** previousSource) {
  // Cleared up front so that the early returns below report no previous mesh.
  if (previousSource) *previousSource = nullptr;
  ZUtils::ZorvPlugin* z = zorvOf(fur);
  Plugin* source = z && z->getParameter("mesh") ? getParamPluginByName(z, "mesh") : nullptr;
  LoadGeometryResult result;
  ZUtils::ErrorCode error;
  result.blases = &load.newBLASes;
  result.error = &error;
  MeshFilePlacement placement;
  BLASWrapper* blas = source ? loadGeometry(source, load, time, load.asset, result, &placement) : nullptr;
  if (!blas) {
    // Error code -102 ends the fur without a warning; other failures, a missing "mesh" parameter
    // among them, are logged.
    if (error.code(0) != -102)
      logWarning(&logHandler, "ZorvFur '%s' is missing its base mesh or it cannot be loaded, skipping it! (%s)",
                 pluginName(fur), error.record() ? error.record()->message : "");
    return nullptr;
  }
  ZorvFurEx* object = getOrCreateFurObject(objectId);
  if (!object) return nullptr;
  if (previousSource) *previousSource = object->sourceBLAS;
  // The hair of the previous read goes before the plug-in is read again.
  if (object->generatedGeometry) updateDirtyGeometry(object->generatedGeometry);
  object->instanceWords.setCount(0);
  PluginReadContexts contexts(*this, *object, load);
  object->readFromPlugin(fur, shadingGraphManager, contexts.copy, &contexts.textures);
  object->nodeObjectId = attributes.objectId;
  // The mesh file's own up-axis correction is applied inside the node's world transform.
  // resolveObjectLinks searches for the source instance with exactly this transform.
  const ZUtils::Transform sourceTransform = combineTransforms(world, makeUpAxisTransform(placement));
  if (liveLinkSceneLoaded) {
    object->setOwnMesh(blas);
    object->sourceName = ZUtils::CharString(pluginName(fur));
    object->nameSet = true;
    object->sourceTransform = sourceTransform;
    object->materialIndex = materialIndex;
  } else {
    // The mesh's node may not have been loaded yet, so the search for its instance is postponed.
    // The combined up-axis and incoming transform travels along for the case that a replacement
    // instance has to follow an animated node.
    load.furs.push_back({object, node, source, blas, sourceTransform, combineTransforms(load.upAxisTransform, incoming),
                         materialIndex, result.animated});
    objects.setMaterial(objectId, materialIndex);
  }
  return object;
}

// Reads the generator connected to the geometry, not the geometry itself. Without a generator it
// returns null before any object is created. The targets, models and modifiers are left to
// resolveObjectLinks, which finds the generator in load.scatters.
MorvaScatterEx* Scene::loadScatter(Plugin* geometry, MovableUID objectId, LoadTempData& load) {
  ZUtils::ZorvPlugin* z = zorvOf(geometry);
  Plugin* generator = z && z->getParameter("instances_generator") ? getParamPluginByName(z, "instances_generator")
                                                                  : nullptr;
  if (!generator) return nullptr;
  MorvaScatterEx* object = getOrCreateScatterObject(objectId);
  if (!object) return nullptr;
  if (object->generatedGeometry) updateDirtyGeometry(object->generatedGeometry);
  PluginReadContexts contexts(*this, *object, load);
  object->readFromPlugin(generator, shadingGraphManager, contexts.copy, &contexts.textures);
  load.scatters.emplace_back(object, generator);
  return object;
}

// Maps a plug-in to the object made for it. A live-link load asks the renderer's node table by
// plug-in id, other loads use the pointer map filled in load.pluginObjects. A null plug-in gives
// the invalid id silently, whereas one that can't be found is logged as well.
MovableUID Scene::findPluginObject(Plugin* plugin, LoadTempData& load) {
  if (!plugin) return kInvalidMovableUID;
  MovableUID id = kInvalidMovableUID;
  if (load.asset && load.asset->liveLink) {
    ToviraZorvDistributedRenderer* renderer =
        load.asset->liveLink->distributedRenderer ? load.asset->liveLink->distributedRenderer.get() : nullptr;
    if (const ToviraZorvDistributedRenderer::PluginNode* node = renderer ? renderer->findNode(plugin->pluginID) : nullptr;
        node && node->kind == ToviraZorvDistributedRenderer::kNodeNode)
      id = node->index;
  } else if (auto it = load.pluginObjects.find(plugin); it != load.pluginObjects.end()) {
    id = it.value();
  }
  if (id < 0) logWarning(&logHandler, "Unable to find UID for plug-in instance '%s' !", pluginName(plugin));
  return id;
}

void Scene::resolveObjectLinks(LoadTempData& load) {
  const auto idsOf = [&](Plugin* plugin, const char* name, std::vector<Plugin*>* plugins) {
    std::vector<MovableUID> ids;
    ZUtils::ZorvPlugin* z = zorvOf(plugin);
    ZUtils::Table<ZUtils::ZorvPlugin*> list;
    if (ZUtils::ZorvPluginParameter* parameter = z ? z->getParameter(name) : nullptr)
      getParamPluginList(list, parameter);
    for (ZUtils::ZorvPlugin* element : list) {
      // An element without an object still adds its invalid id, which keeps ids and plug-ins
      // parallel. Three modifiers of which the second is unknown give three ids with the middle
      // one invalid.
      ids.push_back(findPluginObject(element, load));
      if (plugins) plugins->push_back(element);
    }
    return ids;
  };

  for (const auto& [object, plugin] : load.scatters) {
    auto* scatter = static_cast<MorvaScatterEx*>(object);
    std::vector<Plugin*> modifierPlugins;
    std::vector<MovableUID> targets = idsOf(plugin, "targets", nullptr);
    std::vector<MovableUID> models = idsOf(plugin, "models", nullptr);
    std::vector<MovableUID> modifiers = idsOf(plugin, "area_modifiers", &modifierPlugins);
    ZUtils::ZorvPlugin* z = zorvOf(plugin);
    Plugin* target = z && z->getParameter("look_at_target") ? getParamPluginByName(z, "look_at_target") : nullptr;
    // With no look-at target the null plug-in gives the invalid id, without a warning.
    const MovableUID lookAt = findPluginObject(target, load);
    scatter->readSplinesAndAreas(load.yUp, plugin, std::move(targets), std::move(models), std::move(modifiers),
                                 std::move(modifierPlugins), lookAt);
  }

  InstanceLookup lookup;
  const bool liveLinkLoad = load.asset && load.asset->liveLink;
  for (const LoadTempData::FurLink& link : load.furs) {
    const MovableUID furId = link.fur->id;
    // The source is matched by both structure and transform, so the same mesh placed elsewhere
    // doesn't count. An instance that belongs to no object leads to a replacement too.
    int32_t instance = tlas ? tlas->findInstance(lookup, link.blas, link.sourceTransform) : -1;
    MovableUID sourceId = instance >= 0 ? objects.findObjectByInstance(instance) : kInvalidMovableUID;
    if (sourceId < 0) {
      const ZUtils::CharString furName = objects.getName(furId);
      const ZUtils::CharString name = furName + ZUtils::CharString(" - source mesh");
      logWarning(&logHandler,
                 "Cannot find source mesh instance for fur object '%s' ! Creating a replacement instance called '%s' !",
                 furName.ptr() ? furName.ptr() : "", name.ptr() ? name.ptr() : "");
      // The search above tolerates a missing TLAS, but adding an instance needs one.
      createMainTLAS();
      instance = tlas->addInstance(link.blas, &link.sourceTransform, encodeMaterialWord(link.materialIndex), nullptr, -1);
      const ZUtils::Vector furPivot = objects.getPivot(furId);
      const ZUtils::Vector* pivot = &furPivot;
      // The replacement becomes a child of the fur and shares its pivot. The instance was added
      // first because its index is stored with the object.
      sourceId = objects.addObject(link.sourceTransform, pivot ? *pivot : ZUtils::Vector(), name, name, furId, load.yUp, instance, 1);
      // Mask 127 with value 2 is the same as the 0x7F and 2 that applyLiveLinkChanges uses for an
      // invisible node.
      tlas->modifyInstanceFlags(instance, 127, 2);
      if (animationSwitch && !liveLinkLoad) {
        AnimParamBinder::BoundParam* moved = load.binder.bindParam(
            zorvOf(link.node), "transform", animation, load.animationSettings, kAnimTransform, &link.postTransform,
            nullptr, -1, -1);
        // A binding without a track has nothing to drive the replacement instance.
        if (moved && moved->track) {
          static_cast<AnimSequence<ZUtils::Transform>*>(moved->track)
              ->setDestination(new AnimDstBLASInstanceTransform(sourceId, instance));
          ++loadStatistics.animatedNodes;
          animation.linkSequence(&animatedInstanceTracks[instance], moved->track);
        }
      }
      if (link.animated && !liveLinkLoad)
        animatedGeometry[instance] = {link.source, load.asset ? load.asset->assetId : -1, load.animationSettings};
    }
    graph.connect(objectNode(sourceId), objectNode(furId, "src_objs"), kLinkKind);
  }

  for (const auto& [matte, plugin] : load.multimattes) {
    static constexpr const char* kLists[] = {"exclude_list_red", "exclude_list_green", "exclude_list_blue"};
    for (int c = 0; c < 3; ++c)
      for (MovableUID id : idsOf(plugin, kLists[c], nullptr))
        if (id != kInvalidMovableUID)
          graph.connect(objectNode(id), objectNode(matte->id, MultiMatteEx::kExcludeSlots[c]), kLinkKind);
  }
}

}  // namespace zvdx
