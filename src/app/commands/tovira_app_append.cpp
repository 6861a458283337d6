// Appending to the open scene: scene, model and mesh files, and packages of
// the asset library. Both end in registerAppendedScene, which records the
// import for the project file, places the new root and selects it.
#include <QByteArray>
#include <QFileInfo>

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "app/network/quasel_client_impl.h"
#include "app/network/tovira_telemetry.h"
#include "app/project/object_edit_actions.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"
#include "app/wiring/property_ui_links_manager.h"
#include "telemetry/telemetry.pb.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/renderer_options_impl.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#pragma pop_macro("slots")

namespace {

// The scene's parts as the import settings choose them.
int importedParts(const AppProps& props) {
  return (((int(props.importLights()) * 2 + int(props.importMaterials())) * 2 + int(props.importGeometry())) *
          2) +
         int(props.importCameras());
}

// An append's load: a file, the record's root name and loop flag (without a
// record the import setting's); the default sun does nothing for an append.
zvdx::SceneLoadParams appendOptions(bool deferFinish, const ImportedScene* record, bool loopByDefault) {
  zvdx::SceneLoadParams options;
  options.kind = 0;
  options.batch = deferFinish;
  options.addDefaultSun = true;
  options.name = record ? record->rootName : ZUtils::CharString("");
  options.loopAnimation = record ? record->loopAnimation : loopByDefault;
  return options;
}

QString assetKeyText(const QString& id, unsigned revision) {
  return QStringLiteral("%1:%2").arg(id).arg(revision);
}

// The first material record (then BRDF record, as ~index) of an imported
// asset; kInvalidMaterialIndex when it has none.
int32_t firstMaterialOf(const zvdx::MaterialManager* manager, int32_t assetId) {
  if (!manager || assetId < 0) return zvdx::kInvalidMaterialIndex;
  for (int32_t i = 0; i < manager->materialCount(); ++i)
    if (const auto* ex = manager->getMaterial(i); ex && ex->assetIndex == assetId) return i;
  for (int32_t i = 0; i < manager->brdfCount(); ++i)
    if (const auto* ex = manager->getMaterial(~i); ex && ex->assetIndex == assetId) return ~i;
  return zvdx::kInvalidMaterialIndex;
}

}  // namespace

bool ToviraApp::appendScene(ZUtils::CharString file, const ZUtils::Transform* placement, bool isNewImport,
                            bool deferFinish, ImportRecord* replayRecord) {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  const char* path = file.ptr() ? file.ptr() : "";
  const size_t camerasBefore = scene ? scene->cameras.size() : 0;
  // Other bits (a project file's -1 among them) would ask for a new main scene.
  const int parts =
      (replayRecord && replayRecord->partsFlags != 0 ? replayRecord->partsFlags
                                                     : importedParts(*m_appProps)) &
      (ImportRecord::kCameras | ImportRecord::kGeometry | ImportRecord::kMaterials | ImportRecord::kLights);

  const zvdx::SceneLoadParams options =
      appendOptions(deferFinish, replayRecord, m_appProps->importWithLoopedAnimation());
  zvdx::SceneLoadResult result;
  bool loaded = false;
  // No part chosen in the import settings: nothing to load.
  if (scene && parts != 0) {
    const int previous = appState;
    appState = LoadingScene;
    // What the load sets on the way is no step of its own.
    const UndoSuspension suspended(*this);
    loaded = m_core->loadScene(path, parts, options, result);
    appState = previous;
  }
  if (!loaded) {
    ::logError("Failed to append scene \"%s\" !", path);
    return false;
  }

  ZUtils::Transform given = placement ? *placement : unplacedTransform();
  registerAppendedScene(file, nullptr, options, result, parts, &given, isNewImport, replayRecord);
  for (size_t i = camerasBefore; i < scene->cameras.size(); ++i) {
    const char* name = scene->cameras[i]->name.ptr();
    addCameraSlot(QString::fromUtf8(name ? name : ""), int(i), false);
  }
  resetSceneAnimation();
  if (m_mainWindow) m_mainWindow->groupSceneCameras(QString::fromUtf8(path));
  return true;
}

bool ToviraApp::appendQuaselAsset(const QuaselImportUserParameters& item, const QuaselImportResult& package,
                                  const ZUtils::Transform* placement, bool isNewImport, bool deferFinish,
                                  ImportRecord* replayRecord) {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!scene) return false;
  unsigned revision = item.revision;
  if (revision == 0) parseQuaselPackageKey(QString::fromStdString(package.key), nullptr, &revision);
  const bool triplanar = replayRecord ? replayRecord->quaselTriplanar : item.triplanarMapping;
  const QString keyId = item.packageId + (triplanar ? QStringLiteral("T") : QString());
  const QByteArray assetKey = assetKeyText(keyId, revision).toLatin1();
  const bool isMaterial = package.kind == QuaselImportResult::kMaterial;

  zvdx::Scene::ZvmatAssetParams asset;
  asset.text = package.materialAsset.c_str();
  asset.import = isMaterial;
  asset.key = assetKey.constData();
  asset.triplanar = triplanar;
  asset.realWorldScale = item.realWorldScale;
  asset.importerValues[0] = int32_t(std::lround(package.widthCm));
  asset.importerValues[1] = int32_t(std::lround(package.heightCm));
  const QByteArray displayName =
      (QString::fromStdString(package.name) + (triplanar ? QStringLiteral(" [Triplanar]") : QString()))
          .toUtf8();

  const zvdx::SceneLoadParams options =
      appendOptions(deferFinish, replayRecord, m_appProps->importWithLoopedAnimation());
  zvdx::SceneLoadResult result;
  bool loaded = false;
  {
    // Option changes the import makes become part of the step and the states.
    const PropertyUndoAndStatesRAII recorder(this, m_core->rendererOptions.get(), isNewImport);
    m_core->waitForAllDevices();
    ZUtils::ErrorCode error;
    scene->loadZvmatAsset(error, asset, "", ZUtils::CharString(displayName.constData()),
                          package.searchPaths.c_str(), options, result);
    if (error) {
      const ZUtils::CharString text = error.toString();
      zvdx::logError(&zvdx::logHandler, "Error loading zvmat: %s", text.ptr() ? text.ptr() : "");
    } else {
      loaded = deferFinish || m_core->finishSceneLoading(isMaterial ? 4 : 0, false);
    }
  }
  if (!loaded) {
    ::logError("Failed to append Quasel asset \"%s\" (%s) !", displayName.constData(), assetKey.constData());
    return false;
  }

  quaselMaterials.insert(keyId, isMaterial ? firstMaterialOf(scene->materialManager, result.assetId)
                                           : zvdx::kInvalidMaterialIndex);
  const ZUtils::Vector pivot(package.origin[0], package.origin[1], package.origin[2]);
  if (result.rootObjectId >= 0 && !(pivot.x == 0.0f && pivot.y == 0.0f && pivot.z == 0.0f)) {
    scene->objects.setPivotRaw(result.rootObjectId, pivot);
    if (scene->gizmos) scene->gizmos->updateFromSelection();
  }
  ZUtils::Transform given = placement ? *placement : unplacedTransform();
  // The record names the revision taken, so that a replay gets the same one.
  QuaselImportUserParameters taken = item;
  taken.revision = revision;
  taken.triplanarMapping = triplanar;
  registerAppendedScene(ZUtils::CharString(displayName.constData()), &taken, options, result, 0, &given,
                        isNewImport, replayRecord);
  return true;
}

void ToviraApp::registerAppendedScene(ZUtils::CharString file, const QuaselImportUserParameters* asset,
                                      const zvdx::SceneLoadParams& options,
                                      const zvdx::SceneLoadResult& result, int partsFlags,
                                      ZUtils::Transform* placement, bool isNewImport,
                                      ImportRecord* replayRecord) {
  const UndoSuspension suspended(*this);
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  const zvdx::MovableUID root = result.rootObjectId;

  if (isNewImport) {
    const QByteArray key = asset ? assetKeyText(asset->packageId, asset->revision).toLatin1() : QByteArray();
    ImportRecord record;
    record.fileName = asset ? ZUtils::CharString(key.constData()) : file;
    if (placement) record.placement = *placement;
    record.rootObject = root;
    record.quasel = !key.isEmpty();
    record.quaselTriplanar = asset && asset->triplanarMapping;
    record.sceneId = result.assetId;
    record.loopAnimation = options.loopAnimation;
    record.partsFlags = partsFlags;
    importedScenes.push_back(record);
    if (m_telemetry && m_telemetry->enabled) {
      const QString format =
          asset ? QStringLiteral("quasel")
                : QFileInfo(QString::fromUtf8(file.ptr() ? file.ptr() : "")).suffix().toLower();
      m_telemetry->sceneEnd().add_imported_asset_format(format.toStdString());
    }
  } else if (replayRecord) {
    replayRecord->rootObject = root;
    replayRecord->sceneId = result.assetId;
  }

  if (root >= 0) fillObjectTree(root);

  if (scene && root >= 0 && placement && isPlacement(*placement)) {
    ZUtils::Transform& t = *placement;
    if (!asset) {
      // The appended scene stands on the placement point: the box's centre
      // across the up axis, its bottom along it.
      const zvdx::CameraParams* view = scene->currentCameraParams();
      const int up = view && view->upAxis == 1 ? 2 : 1;
      for (int a = 0; a < 3; ++a) {
        const float lo = result.bounds[a], hi = result.bounds[3 + a];
        t.offset[a] -= a == up ? lo : 0.5f * (lo + hi);
      }
      // The scene's transformation already turns the root about its pivot,
      // so the pivot's own part of the turn is not taken off here.
    }
    ZUtils::Table<zvdx::MovableUID, 100> one;
    one.append(root);
    scene->applyTransformation(&one, t, zvdx::CoordinateSpace::kWorld);
  }
  if (root >= 0) {
    ObjectIdTable ids;
    ids.append(root);
    // Recording is suspended here: the selection is no step of its own.
    SelectObjectsAction select(m_core.get(), std::move(ids), zvdx::Selection::kReplace,
                               &ToviraApp::selectionChangedCallback, this);
    select.redo();
  }

  if (isNewImport) {
    rebuildLightsUI();
    refreshMaterialBrowser();
  }
  m_renderTimer.restart(ZUtils::Timer::kNanoseconds);
}
