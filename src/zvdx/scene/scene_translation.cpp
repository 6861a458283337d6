// The spine of scene translation: a .zvscene file is parsed by the runtime
// and its plug-ins are translated in a fixed order (settings, cameras,
// multimattes, lights, materials, nodes with their geometry, instancers,
// nested scenes, links, the wait for background geometry, bounds,
// environment, animation). A parsed scene nobody keeps is deleted off the
// loading thread. Model import answers "not available",
// mesh caches go to the installed reader, and a scene is exported for a
// shared session through the runtime's writer.
#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugins_exporter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/atomic_file_save.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/error_code.h"
#include "utils/core/local_plugin_manager.h"
#include "utils/core/paths.h"
#include "utils/core/plugin_manager.h"
#include "utils/core/progress_callback.h"
#include "utils/core/timer.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/async_task_manager.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/load_material_context.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/texture_pass_through_table.h"
#include "zvdx/translation/plugin_param_access.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx {
namespace {

// The two interface ids pick plug-ins by what they implement and not by type name: loadZVScene
// passes them to map.getInstances to list a file's lights and its materials.
constexpr uint64_t kLightInterfaceId = 0x77780005;
constexpr uint64_t kMaterialInterfaceId = 0x77770002;

// A hub without a plug-in manager (tests that build a bare context) parses
// over one that knows no type: the syntax is checked, every block warns.
PluginManager* noTypesManager() {
  // One manager is made on the first call and handed to later callers as well. Nothing here
  // deletes it, so a local manager built over it can rely on it until the process ends.
  static DefaultPluginManager* manager = ZUtils::newDefaultPluginManager();
  return manager;
}

// Frees a parsed scene together with the local plug-in manager made for it. With a hub the scene
// goes to background deletion and the caller must not touch it again; without one both are freed
// here. A null scene is accepted, which lets ~LoadedAsset call this without a check.
void deleteDLLScene(HubContext* hub, ZUtils::ZorvScene* scene) {
  if (!scene) return;
  if (hub) {
    hub->deleteSceneInBackground(scene);
    return;
  }
  // Fetched before the delete, since a deleted scene can't be asked for its manager.
  PluginManager* manager = scene->getPluginManager();
  delete scene;
  ZUtils::deletePluginManager(manager);
}

// Formats into a fixed buffer, so a message longer than 1023 characters is cut and still
// terminated. Without a progress function nothing is formatted.
void vreport(Scene::LoadProgress progress, ToviraCore* core, int64_t current, int64_t total, const char* format,
             va_list args) {
  if (!progress) return;
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  progress(core, text, current, total);
}

void report(Scene::LoadProgress progress, ToviraCore* core, int64_t current, int64_t total, const char* format,
            ...) __attribute__((format(printf, 5, 6)));
void report(Scene::LoadProgress progress, ToviraCore* core, int64_t current, int64_t total, const char* format,
            ...) {
  va_list args;
  va_start(args, format);
  vreport(progress, core, current, total, format, args);
  va_end(args);
}

float secondsOf(const ZUtils::Timer& timer) { return float(timer.elapsed(ZUtils::Timer::kMilliseconds)) / 1000.0f; }

// The parser's progress as whole percentages that only grow.
class ParsingCB : public ZUtils::ProgressCallback {
 public:
  // A null file name becomes an empty string, because std::string must not be built from a null
  // pointer.
  ParsingCB(Scene::LoadProgress progress, ToviraCore* core, const char* fileName)
      : m_progress(progress), m_core(core), m_fileName(fileName ? fileName : "") {}

  void setProgress(int done) override {
    m_value = done;
    const int total = getTotal();
    // The product is widened to 64 bits because done * 100 would overflow an int from about 21.5
    // million on. A total of zero gives 0 percent, which the next test drops.
    const int percent = total > 0 ? int(int64_t(done) * 100 / total) : 0;
    // With a total of 200, done = 50 reports 25 percent and done = 51 gives 25 again and stays
    // silent. As m_lastPercent starts at 0, the first report is at 1 percent or more.
    if (percent <= m_lastPercent) return;
    m_lastPercent = percent;
    report(m_progress, m_core, percent, 100, "Parsing scene \"%s\" ...", m_fileName.c_str());
  }
  int getProgress() override { return m_value; }
  int finish() override { return 0; }
  void setText(const char*) override {}
  // Parsing can't be cancelled through this callback: the answer is 0 whatever the state of the
  // load.
  int getAbort() override { return 0; }
  int getStatus() override { return 0; }
  bool needsMessageProcessing() override { return false; }
  void processMessages() override {}
  void beginLogBlock() override {}
  void endLogBlock() override {}
  // The parser's warnings reach the renderer's log at their level.
  void vlog(int level, const char* format, va_list args) override {
    // Lower parser levels are more severe, so the tests run from error upwards and the first match
    // wins. A level above kLogLevelInfo ends as debug.
    const int ours = level <= ZUtils::kLogLevelError     ? kLogError
                     : level <= ZUtils::kLogLevelWarning ? kLogWarning
                     : level <= ZUtils::kLogLevelInfo    ? kLogInfo
                                                         : kLogDebug;
    vlogMessage(&logHandler, format, args, ours);
  }

 private:
  static constexpr int kLogDebug = 1, kLogInfo = 2, kLogWarning = 4, kLogError = 8;
  Scene::LoadProgress m_progress;
  ToviraCore* m_core;
  std::string m_fileName;
  int m_value = 0;
  int m_lastPercent = 0;
};

// Tells the load's progress about the faces read while background geometry
// tasks are awaited, every million faces.
class UpdateProgressWaitCallback : public AsyncTaskWaitCallback {
 public:
  // Holds references to the scene, the load and the scene's statistics, so it must not outlive
  // them. loadZVScene keeps it on the stack around waitForAll.
  UpdateProgressWaitCallback(Scene& scene, Scene::LoadTempData& load)
      : m_scene(scene), m_load(load), m_stats(scene.loadStatistics) {}
  void onWait() override {
    const int64_t faces = m_stats.uniqueFaces.load();
    // The distance is counted from the last report: after a start at 0, 1,000,000 faces are still
    // silent and 1,000,001 are reported.
    if (faces - m_lastFaces <= 1000000) return;
    m_lastFaces = faces;
    // The final face count isn't known while tasks run, so the total is set a million ahead of the
    // current count and the progress doesn't reach its end here.
    m_scene.updateProgress(m_load, faces, faces + 1000000, "%s", m_stats.print());
  }

 private:
  Scene& m_scene;
  Scene::LoadTempData& m_load;
  Scene::LoadStatistics& m_stats;
  int64_t m_lastFaces = 0;
};

ZUtils::Table<MovableUID, 100> idTableOf(MovableUID id) {
  ZUtils::Table<MovableUID, 100> ids;
  ids.append(id);
  return ids;
}

// The comparison has no tolerance, so a matrix that differs from the identity by rounding alone
// counts as a real conversion.
bool isIdentity(const ZUtils::Matrix& m) { return m == ZUtils::Matrix(); }

// The file name without its folder and without a ".zvscene" suffix, compared
// without case; other names are kept whole.
std::string displayNameOf(const char* filePath) {
  // "shots/Room.ZVSCENE" gives "Room", "Room.bak" stays whole, and a null path gives an empty
  // name.
  const ZUtils::CharString fileName = ZUtils::getFileName(filePath ? filePath : "");
  std::string name = fileName.ptr() ? fileName.ptr() : "";
  constexpr const char* kSuffix = ".zvscene";
  const size_t n = std::strlen(kSuffix);
  // The length is tested first; otherwise the pointer to the suffix would start before a name
  // shorter than the suffix.
  if (name.size() >= n && strcasecmp(name.c_str() + name.size() - n, kSuffix) == 0) name.resize(name.size() - n);
  return name;
}

// Grows the box to hold p. An empty box must start inverted, with lo large and hi small, so that
// the first point sets both ends.
void mergeCorner(float lo[3], float hi[3], const ZUtils::Vector& p) {
  for (int i = 0; i < 3; ++i) {
    lo[i] = std::min(lo[i], p[i]);
    hi[i] = std::max(hi[i], p[i]);
  }
}

// The box's 8 corners through `t`, merged into lo/hi.
void mergeTransformedBox(float lo[3], float hi[3], const float boxLo[3], const float boxHi[3],
                         const ZUtils::Transform& t) {
  // The three bits of c choose the low or high side for x, y and z: c = 5 (binary 101) takes high
  // x, low y, high z. All eight corners are needed because a rotation can make a different one the
  // extreme on an axis.
  for (int c = 0; c < 8; ++c) {
    const ZUtils::Vector corner((c & 1) ? boxHi[0] : boxLo[0], (c & 2) ? boxHi[1] : boxLo[1],
                                (c & 4) ? boxHi[2] : boxLo[2]);
    mergeCorner(lo, hi, t * corner);
  }
}

}  // namespace

// The asset owns its parsed scene, but owns the path resolver only when ownsResolver is set; a
// borrowed resolver is left alone.
Scene::LoadedAsset::~LoadedAsset() {
  deleteDLLScene(hub, dllScene);
  if (ownsResolver) delete pathResolver;
}

void Scene::updateProgress(LoadTempData& load, int64_t current, int64_t total, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport(load.progress, load.core, current, total, format, args);
  va_end(args);
}

// Takes the scene from the asset or parses the file, translates it with loadZVScene, then settles
// who owns the parsed scene. On a parse error or an empty top-level file the scene is deleted and
// the error returned before any translation starts.
ZUtils::ErrorCode Scene::parseZVSceneFile(LoadTempData& load, const char* filePath, bool keepInParent,
                                          LoadTempData* parent, const ZUtils::Transform* parentTransform) {
  ZUtils::ZorvScene* dllScene = load.asset ? load.asset->dllScene : nullptr;
  // A scene already stored in the asset is not parsed again, skips the check for an empty file and
  // is kept afterwards, because the asset still points to it.
  const bool supplied = dllScene != nullptr;
  if (!supplied) {
    PluginManager* processManager = hub && hub->pluginManager ? hub->pluginManager : noTypesManager();
    // The file's plug-ins live in a local manager layered over the process's one, so they can be
    // thrown away with the scene.
    dllScene = new ZUtils::ZorvScene(ZUtils::newLocalPluginManager(processManager));
    ParsingCB callback(load.progress, load.core, filePath);
    logDebug(&logHandler, "Parsing scene \"%s\"", filePath ? filePath : "");
    const ZUtils::Timer timer;
    ZUtils::ErrorCode error = dllScene->parse(filePath, &callback, 1, 0);
    loadStatistics.parseSeconds = secondsOf(timer);
    logDebug(&logHandler, "Parsing scene took %.2f seconds.", double(loadStatistics.parseSeconds));
    if (error) {
      updateProgress(load, 0, 0, "ERROR: Failed to parse scene \"%s\" (see log)", filePath ? filePath : "");
      // The parser is reached through the scene, so its line and message must be logged before the
      // scene is deleted.
      if (ZUtils::ZorvSceneParser* parser = dllScene->getParser())
        logError(&logHandler, "Parser error at %s:%d: %s", filePath ? filePath : "", parser->getLastErrorLine(),
                 parser->getLastErrorMessage());
      deleteDLLScene(hub, dllScene);
      return error;
    }
  }

  // A top-level file that declares nothing (empty, or comments alone) is no
  // scene: rendering it would give a black image that looks like success.
  if (!parent && !supplied) {
    struct Count : EnumPluginCallback {
      int plugins = 0;
      int process(Plugin*) override { return ++plugins, 1; }
    } count;
    dllScene->getPluginManager()->enumPlugins(&count);
    if (count.plugins == 0) {
      logError(&logHandler, "Scene file %s is empty: it declares no plug-ins.", filePath ? filePath : "");
      deleteDLLScene(hub, dllScene);
      return ZUtils::ErrorCode("zvdx::Scene::parseZVSceneFile", -1, "%s is empty: it declares no plug-ins",
                               filePath ? filePath : "");
    }
  }

  const std::string displayName = displayNameOf(filePath);
  // Must come before the decision to keep the scene, which looks at animatedGeometry as
  // translation leaves it.
  loadZVScene(load, *dllScene->getPluginManager(), displayName.c_str(), parent, parentTransform);

  // The parsed scene stays alive if the asset supplied it, if a parent load wants it, or if the
  // scene has animated geometry. That last test covers the whole Scene, so geometry from an
  // earlier load keeps this file's scene too.
  const bool keep = supplied || !animatedGeometry.empty() || keepInParent;
  if (!keep) {
    logDebug(&logHandler, "Deleting scene asynchronously...");
    deleteDLLScene(hub, dllScene);
  } else {
    if (load.asset) load.asset->dllScene = dllScene;
    // A scene handed to the parent keeps its parameter caches for now; the parent's own pass over
    // keptScenes clears them or hands the scene further up.
    if (keepInParent && parent)
      parent->keptScenes.insert(dllScene);
    else
      clearZorvSceneParamCaches(dllScene);
  }
  // Scenes of nested files go up to the top-level load.
  for (ZUtils::ZorvScene* kept : load.keptScenes) {
    if (parent)
      parent->keptScenes.insert(kept);
    else
      clearZorvSceneParamCaches(kept);
  }
  updateProgress(load, 1, 1, "%s loaded successfully.", filePath ? filePath : "");
  return {};
}

// Translates the parts chosen by load.partsMask: bit 1 is the camera, 2 nodes and geometry, 4
// materials, 8 lights, 16 the environment. The order matters, as later steps use units,
// handedness, the group object and the host stored in load by earlier ones. A nested file runs
// through here too, with parent set, and leaves the waiting and the bounds to the top-level load.
void Scene::loadZVScene(LoadTempData& load, PluginManager& manager, const char* name, LoadTempData* parent,
                        const ZUtils::Transform* parentTransform) {
  const int32_t parts = load.partsMask;
  // -1 has all bits set, so a new scene passes each of the part tests below. An appended file
  // names its bits, for instance 10 for geometry with lights.
  const bool newScene = parts == -1;
  LoadedAsset* asset = load.asset.get();
  updateProgress(load, 0, 1, "Creating plugins ...");

  ZorvPluginMap map;
  const ZUtils::Timer mapTimer;
  map.fillFromPlugman(&manager);
  if (asset) ++asset->requestCount;
  // The statistics run on across loads. These two snapshots let the end of the method tell how
  // many nodes and lights this load added.
  const int64_t nodesBefore = loadStatistics.nodes;
  const int32_t lightsBefore = loadStatistics.lights;
  if (!load.quiet) {
    logDebug(&logHandler, "Filling plug-in map took %.2f seconds.", double(secondsOf(mapTimer)));
    if (parts != 1 && asset && asset->requestCount == 1) printPluginStatistics(map);
  }

  if (asset) {
    asset->isMain = newScene;
    if (newScene) mainAsset = load.asset;
  }
  // A scatter plug-in or a live link makes the load take in invisible nodes as well. This has to
  // be set before loadNodes runs.
  const ZorvPluginMap::PluginTable* scatters = map.findType("GeomScatter");
  if ((scatters && scatters->count > 0 && (*scatters)[0]) || (asset && asset->liveLink))
    load.loadInvisibleNodes = true;

  const UnitsInfo units = readUnitsInfo(map, load);
  // The file's up direction is used again for the group matrix, the environment and the final
  // rotation, so the units are read before all of these.
  load.yUp = isSameDirection(units.upDirection, ZUtils::Vector(0, 1, 0));
  if (asset) asset->frameRate = units.frameRate;
  load.leftHanded = needsUpAxisConversion(map, load);
  // Kept from the main scene because nested files are mirrored by the main scene's handedness, not
  // by their own.
  if (newScene) mainSceneLeftHanded = load.leftHanded;

  // The group object of an appended file with geometry or lights.
  bool groupCreated = false;
  // Y is the target when the current camera has upAxis 0. Another value, or no current camera,
  // gives Z.
  const ZUtils::Vector targetUp =
      currentCameraParams() && currentCameraParams()->upAxis == 0 ? ZUtils::Vector(0, 1, 0) : ZUtils::Vector(0, 0, 1);
  if (!newScene && (parts & (2 | 8))) {
    const MovableUID parentObject = parent ? parent->rootObjectId : kInvalidMovableUID;
    // A name set in the load wins; otherwise a unique one is made from the file's display name.
    const ZUtils::CharString groupName =
        load.name.ptr() && load.name.ptr()[0] ? load.name : objects.makeUniqueName(parentObject, name, "@%d", kInvalidMovableUID, false);
    const float scale = load.applyUnitScale ? units.unitScale : 1.0f;
    // A uniform scale on the diagonal: with a unit scale of 0.01 a length of 250 becomes 2.5.
    // Without applyUnitScale the factor is 1 and the matrix is the identity.
    ZUtils::Matrix s(ZUtils::Vector(scale, 0, 0), ZUtils::Vector(0, scale, 0), ZUtils::Vector(0, 0, scale));
    // In tree mode a file without a parent transform skips the axis conversion here and gets it at
    // the end, as a rotation of the finished group. Doing both would turn it twice. In the other
    // cases the conversion goes into the matrix, mirrored if parent and file differ in handedness.
    if (!(objectTreeMode && !parentTransform)) {
      const bool mirror = parent && parent->leftHanded != load.leftHanded;
      s = makeUpAxisConversion(load.upAxisTarget, targetUp, units.upDirection, mirror) * s;
    }
    const ZUtils::Transform local(s, ZUtils::Vector());
    // The parent's placement is the outer transform and the file's own scale and rotation the
    // inner one.
    load.upAxisTransform = parentTransform ? combineTransforms(*parentTransform, local) : local;
    if (objectTreeMode) {
      const ZUtils::Vector pivot = parentTransform ? parentTransform->offset : ZUtils::Vector();
      // The group starts with an identity transform; scale and placement travel in upAxisTransform
      // instead.
      load.rootObjectId =
          objects.addObject(ZUtils::Transform(), pivot, groupName, groupName, parentObject, load.yUp, -1, 1);
      load.groupPath = objects.getFullPath(load.rootObjectId);
      groupCreated = true;
    }
  }

  const int32_t host = readHostInfo(map, load);
  load.host = host;
  if (asset) {
    asset->rendererMajorVersion = readRendererMajorVersion(map);
    // Hosts 2, 3 and 7 count their UV channels from 0, the others from 1.
    asset->primaryUVChannel = host == 2 || host == 3 || host == 7 ? 0 : 1;
  }

  if (newScene) {
    // These defaults hold when a new scene has no SettingsDefaultDisplacement. An appended file
    // doesn't enter this block and so leaves the main scene's values alone.
    defaultDisplacementLevel = 2;
    defaultDisplacementAmount = 1.0f;
    ZorvPluginMap::PluginTable settings;
    map.getPluginsOfType(settings, "SettingsDefaultDisplacement");
    if (settings.count > 0) {
      ZUtils::ZorvPlugin* plugin = ZUtils::ZorvPlugin::fromObject(settings[0]);
      // A plug-in without maxSubdivs keeps level 2. Only the first settings plug-in is read, even
      // if the file has more.
      if (ZUtils::ZorvPluginParameter* p = plugin ? plugin->getParameter("maxSubdivs") : nullptr) {
        defaultDisplacementLevel = maxSubdivsToLevel(p->getInt(0, 0.0));
      }
      defaultDisplacementAmount = getParamFloat(plugin, getParamIndex(plugin, "amount"));
    }
  }

  // Mirrors the load's transform across x. Negating the x of each column and of the offset flips
  // the result after rotation and scale, so an offset of (3, 4, 5) becomes (-3, 4, 5). It must
  // precede lights and nodes, which are translated with this load.
  if ((parent && mainSceneLeftHanded) || (!parent && load.leftHanded)) {
    ZUtils::Transform& t = load.upAxisTransform;
    for (ZUtils::Vector& column : t.m.c) column.x = -column.x;
    t.offset.x = -t.offset.x;
  }

  // 11 is 1 | 2 | 8, so the output settings are read for camera, geometry or lights, but not for a
  // load of materials or environment alone.
  if (parts & 11) readOutputSettings(map, load.animationSettings, load.takeAnimationRange, units.frameRate, newScene);
  if (parts & 1) loadCamera(map, load);
  if ((parts & 2) && newScene) loadMultiMattes(map, load);

  if (parts & 8) {
    ZorvPluginMap::PluginTable lightPlugins;
    map.getInstances(lightPlugins, kLightInterfaceId);
    logDebug(&logHandler, "Light plugins found: %d .", lightPlugins.count);
    for (Plugin* plugin : lightPlugins) {
      BLASWrapper* oldMesh = nullptr;
      // Counts lights that were translated; the count also decides below whether the group object
      // is still needed.
      if (translateLights(-1, plugin, load, oldMesh)) ++loadStatistics.lights;
    }
    logDebug(&logHandler, "Lights loaded.");
  }

  // Runs for a load that asks for materials without nodes. The list is emptied first so that
  // materialsFound holds this file's results alone.
  if ((parts & 4) && !(parts & 2)) {
    load.materialsFound.setCount(0);
    ZorvPluginMap::PluginTable materials;
    map.getInstances(materials, kMaterialInterfaceId);
    for (Plugin* plugin : materials) {
      const char* type = ZUtils::getPluginTypeName(plugin);
      // Starts as invalid, so a plug-in that no branch below can translate, for instance without a
      // material manager, is left out of the list.
      int32_t index = kInvalidMaterialIndex;
      if (type && std::strcmp(type, "MtlZVmat") == 0)
        index = loadZvmatMaterial(plugin, load);
      else if (materialManager)
        index = materialManager->getMaterialIndex(ZUtils::ZorvPlugin::fromObject(plugin),
                                                  materialContextOf(load), animBindContextOf(*this, load));
      if (index != kInvalidMaterialIndex) load.materialsFound.append(index);
    }
  }

  if (parts & 2) {
    loadNodes(map, load);
    loadInstancers(map, load);
    // Nesting stops at one level here: a file that has a parent does not load nested scenes of its
    // own.
    if (!parent) loadNestedScenes(map, load);
    resolveObjectLinks(load);
    if (!parent) {
      const ZUtils::Timer waitTimer;
      if (asyncTaskManager) {
        UpdateProgressWaitCallback callback(*this, load);
        // Bounds are read from the meshes right after this, so background geometry must be
        // finished first. Nested files have queued theirs by now, and this one wait covers them.
        asyncTaskManager->waitForAll(&callback);
      }
      loadStatistics.geometryWaitSeconds = secondsOf(waitTimer);
      const ZUtils::Timer boundsTimer;
      if (tlas) {
        for (const LoadedInstance& entry : load.loadedInstances) {
          if (!entry.blas) continue;
          const BLASBox box = tlas->getBLASBounds(entry.blas);
          // A low corner above the high one marks an empty box; merging it would spoil the scene's
          // bounds.
          if (box.lo[0] > box.hi[0]) continue;
          // The mesh box is in the mesh's own space, so it goes through the instance's transform
          // before it joins the scene bounds.
          mergeTransformedBox(load.boundsMin, load.boundsMax, box.lo, box.hi, entry.transform);
          if (objectTreeMode && !keepPivots) {
            // The pivot is the middle of the untransformed box: corners (0, 0, 0) and (2, 4, 6)
            // give (1, 2, 3).
            const ZUtils::Vector centre((box.lo[0] + box.hi[0]) * 0.5f, (box.lo[1] + box.hi[1]) * 0.5f,
                                        (box.lo[2] + box.hi[2]) * 0.5f);
            objects.setPivotRaw(entry.objectId, centre);
          }
        }
      }
      if (asset) {
        std::copy_n(load.boundsMin, 3, asset->boundsMin);
        std::copy_n(load.boundsMax, 3, asset->boundsMax);
      }
      logDebug(&logHandler, "Computing scene bounding box took %.2f seconds.", double(secondsOf(boundsTimer)));
      if (tlas) tlas->updateGeometryOffsets();
    } else {
      // A nested load hands its meshes and instances up, so that the top-level pass above includes
      // them in its bounds and pivots. It runs before that pass because loadNestedScenes is called
      // earlier.
      for (BLASWrapper* blas : load.newBLASes) parent->newBLASes.append(blas);
      for (const LoadedInstance& entry : load.loadedInstances) parent->loadedInstances.append(entry);
    }
    load.loadedInstances.freeMem();
  }

  if (parts & 16) {
    translateEnvironment(map, load, units.upDirection, newScene);
    translateEnvironmentFog(map, load, newScene);
  }
  if ((parts & 8) && !parent && !(asset && asset->liveLink)) gatherLightGroupData();
  loadAnimation(map, load);

  // Placements about the world origin (the tree's own edits turn objects
  // about their pivots): the new world replaces the old, descendants follow.
  auto placeAboutOrigin = [this](MovableUID id, const ZUtils::Transform& t) {
    const ZUtils::Table<MovableUID, 100> ids = idTableOf(id);
    // As with the group transform, the outer transform comes first: the object's present world
    // placement is kept and t is applied on top of it.
    replaceTransformation(&ids, combineTransforms(t, objects.getTransform(id)), true);
  };
  if (groupCreated && !parent) {
    const int64_t added = (loadStatistics.nodes - nodesBefore) + (loadStatistics.lights - lightsBefore);
    ZUtils::Table<MovableUID, 100> children;
    objects.getChildren(load.rootObjectId, children, kInvalidMovableUID);
    // A group around a single object is dropped. One mesh gives added = 1 and one child, so the
    // mesh replaces the group; a mesh and a light give 2 and the group stays. Both tests are
    // needed, as one added node may still sit beside other children.
    if (added == 1 && children.count == 1) {
      const MovableUID group = load.rootObjectId;
      const MovableUID child = children[0];
      // Name and transform are copied out first, because the group can't be asked for them once it
      // is removed.
      const ZUtils::CharString groupName = objects.getName(group);
      const ZUtils::Transform groupTransform = objects.getTransform(group);
      // The child takes the group's place and keeps its own world.
      objects.removeObject(group);
      if (!(groupTransform == ZUtils::Transform())) placeAboutOrigin(child, groupTransform);
      objects.renameObject(child, groupName.ptr(), true);
      // The load now points at the child, so the rotation below and later users of groupPath reach
      // the object that is left.
      load.rootObjectId = child;
      load.groupPath = objects.getFullPath(child);
    }
  }
  if (groupCreated && objectTreeMode && !parentTransform) {
    // Makes up for the conversion left out when the group matrix was built, under the same
    // condition: tree mode and no parent transform.
    const ZUtils::Matrix c = makeUpAxisConversion(load.upAxisTarget, targetUp, units.upDirection, false);
    if (!isIdentity(c)) {
      const ZUtils::Transform rotation(c, ZUtils::Vector());
      // Bounds still inverted mean that no mesh was merged, and rotating them would produce a huge
      // false box.
      if (load.boundsMin[0] <= load.boundsMax[0]) {
        float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f};
        // The new box encloses the eight rotated corners. It is exact for quarter turns and may be
        // looser than the geometry for other angles.
        mergeTransformedBox(lo, hi, load.boundsMin, load.boundsMax, rotation);
        std::copy_n(lo, 3, load.boundsMin);
        std::copy_n(hi, 3, load.boundsMax);
        // The asset received its bounds before this rotation, so its copy has to be replaced as
        // well.
        if (asset) {
          std::copy_n(lo, 3, asset->boundsMin);
          std::copy_n(hi, 3, asset->boundsMax);
        }
      }
      placeAboutOrigin(load.rootObjectId, rotation);
    }
  }

  if (parts != 1) logInfo(&logHandler, "Loaded '%s' | %s", name ? name : "", loadStatistics.print());
  if (!parent) {
    const ZUtils::Timer textureTimer;
    // Texture loading is awaited once, by the top-level load, after its nested files have queued
    // their own. The time is added up over loads, whereas parse and geometry times are
    // overwritten.
    if (textureManager) textureManager->waitWhileBusy();
    loadStatistics.bitmapWaitSeconds += secondsOf(textureTimer);
  }
  map.clear();
}

void Scene::printPluginStatistics(const ZorvPluginMap& map) {
  ZUtils::StringHashMap<int> local(10, 0.8f, 0.25f);
  // The same counts go into a table for this file and into the running totals, so a type in the
  // first is also in the second and the rows below can be built from the totals alone.
  countPluginVariants(map, local);
  countPluginVariants(map, pluginCounts);
  struct Row {
    std::string name;
    int all = 0;
    int last = 0;
  };
  std::vector<Row> rows;
  for (auto it = pluginCounts.begin(); it != pluginCounts.end(); ++it) {
    const char* key = pluginCounts.key(it.index());
    auto found = local.find(key);
    // A type seen in earlier scenes but absent from this one gets 0 as its last count. With 12
    // before and 3 now the row reads 15 (3).
    rows.push_back({key, it.value(), found != local.end() ? found.value() : 0});
  }
  // Most frequent first. Types with equal counts may come out in either order, since std::sort
  // isn't stable.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.all > b.all; });
  const std::string dashes(104, '-');
  logDebug(&logHandler, "%s", dashes.c_str());
  logDebug(&logHandler, "Found plug-ins - all scenes (last scene): ");
  for (const Row& row : rows) logDebug(&logHandler, "%5d (%5d) x %s", row.all, row.last, row.name.c_str());
  logDebug(&logHandler, "%s", dashes.c_str());
}

// Parses without progress and without translating. The scene is returned even if parsing failed,
// so the caller must check error and, in either case, free the scene and its local plug-in
// manager.
ZUtils::ZorvScene* Scene::parseDLLScene(const char* path, ZUtils::ErrorCode& error) {
  PluginManager* parent = hub && hub->pluginManager ? hub->pluginManager : noTypesManager();
  auto* parsed = new ZUtils::ZorvScene(ZUtils::newLocalPluginManager(parent));
  error = parsed->parse(path, nullptr, 1, 0);
  return parsed;
}

// Returns true when the file was written. A missing path or a scene without a plug-in manager
// gives false before anything touches the disk.
bool Scene::exportSceneToFile(ZUtils::ZorvScene& dllScene, const char* outputPath,
                              ZUtils::ProgressCallback* progress) {
  if (!outputPath || !outputPath[0] || !dllScene.getPluginManager()) return false;
  ZUtils::ZorvSettingsHolder holder(&ZUtils::getZVSceneTitleString, &ZUtils::getVersionString);
  holder.mode = 3;
  ZUtils::ZorvParams params;
  params.setDefaults();
  // info keeps pointers to params and holder, so these locals must stay alive until the exporter
  // is gone.
  ZUtils::SceneInfoWithPlugMan info(dllScene.getPluginManager(), &params, &holder);
  // Clears the bit of value 2 in the first flag byte and leaves the others: 0x07 would become
  // 0x05.
  info.flags[0] &= uint8_t(~2u);
  // Written beside the old file and renamed over it: a failed export keeps it.
  const ZUtils::ErrorCode saved = ZUtils::saveThroughTemporary(outputPath, [&](const char* path) {
    // The exporter writes to the temporary path it is given, while the messages name outputPath,
    // the file the user asked for.
    ZUtils::ZorvPluginsExporterBase* exporter =
        ZUtils::ZorvPluginsExporterBaseExt::newZorvPluginsExporter(&info, path, 1, progress);
    if (!exporter) return ZUtils::ErrorCode("Scene::exportSceneToFile", ENOMEM, "No exporter for %s", outputPath);
    const int ok = exporter->exportPlugins(1, 0.0, -1e28, DBL_MAX, 0);
    // The exporter is deleted on success and failure alike, before the lambda returns and the
    // temporary file can take the old one's place.
    ZUtils::ZorvPluginsExporterBase::deleteZorvPluginsExporter(exporter);
    return ok ? ZUtils::ErrorCode()
              : ZUtils::ErrorCode("Scene::exportSceneToFile", EIO, "The export to %s failed", outputPath);
  });
  if (saved) logError(&logHandler, "Scene export: %s", saved.toString().ptr());
  // An ErrorCode tests true when it holds an error, hence the negation.
  return !saved;
}

}  // namespace zvdx
