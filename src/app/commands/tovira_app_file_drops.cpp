// Files and materials dragged onto the viewport, and File > Import: the
// placement and assignment previews while a drag goes on, and which loader
// takes each kind of file.
#include <QFileInfo>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "app/commands/assign_material_helper.h"
#include "app/dialogs/tovira_import_zvscene_dialog.h"
#include "app/dialogs/tovira_parse_to_zvmesh_dialog.h"
#include "app/jobs/feature_test_runner.h"
#include "app/network/quasel_client_impl.h"
#include "app/network/tovira_telemetry.h"
#include "app/presentation/app_renderer.h"
#include "app/presentation/gpu_discovery.h"
#include "app/project/object_edit_actions.h"
#include "app/project/test_suite_file.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"
#include "app/wiring/property_ui_links_manager.h"
#include "telemetry/telemetry.pb.h"
#include "ui/widgets/work_in_progress_popup.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/scene.h"

namespace {

// Read once: files the experimental readers take are then never converted.
bool experimentalFormatsEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("ZVDX_ENABLE_EXPERIMENTAL_FEATURES");
    int parsed = 0;
    // %i also reads hexadecimal and octal: "1" and "0x2" turn the readers on, while "0", "yes" and
    // an unset variable leave them off.
    return value && std::sscanf(value, "%i", &parsed) == 1 && parsed != 0;
  }();
  return enabled;
}

bool hasExtension(const QString& path, const char* extension) {
  return QFileInfo(path).suffix().compare(QLatin1String(extension), Qt::CaseInsensitive) == 0;
}

// Does nothing when the owner is null or has no option of that name, so callers need not check
// either.
void setOption(zvdx::PropertyOwner* options, const char* name, const zvdx::Variant& value) {
  if (zvdx::Property* p = options ? options->properties.find(name) : nullptr) p->setValue(value);
}

void showQuaselImportFailure(QWidget* parent, const QString& id) {
  toviraMessage(parent, QStringLiteral("Failed to import Quasel asset"),
                QStringLiteral("Failed to import Quasel asset!\nLook for more information in the log.\n\nID: ") + id,
                QMessageBox::Ok, kMessageWarning);
}

constexpr const char* kMaterialDragHint =
    "Hold Ctrl to assign to children or Alt to assign to all objects with the same material.";

}  // namespace

void ToviraApp::enterDropPreview() {
  if (!m_mainWindow || !mainWindowWidget()->isVisible()) return;
  if (m_viewportWidget) m_viewportWidget->setFocus();
  onFocusIn();
  // A material drag previews an assignment, not a placement. dropPreviewActive stays false, so
  // endDropPreview will not touch the gizmo hover for it.
  if (materialDragActive) return;
  leavePickAndPlaceTools();
  dropPreviewActive = true;
  if (m_core) m_core->setGizmoHover(true, !gizmoShiftHeld);
}

// The material has to be loaded before the drag starts, because the preview assigns it to real
// objects. On failure a message is shown, no drag begins and the result is false.
bool ToviraApp::startMaterialDrag(const QuaselImportUserParameters& item) {
  // The same package with and without triplanar mapping counts as two materials: package "abc" is
  // looked up as "abc" or "abcT".
  const QString key = item.packageId + (item.triplanarMapping ? QStringLiteral("T") : QString());
  const bool wasLoaded = quaselMaterials.contains(key);
  if (!wasLoaded) {
    bool imported = false;
    {
      // Lives in its own block so that the popup is gone before a failure message is shown.
      std::unique_ptr<WorkInProgressPopup> popup;
      if (m_mainWindow) {
        popup = std::make_unique<WorkInProgressPopup>(tr("Loading Quasel material..."),
                                                      m_viewportWidget ? m_viewportWidget : mainWindowWidget());
        popup->showCentered();
      }
      imported = importQuaselPackage(item, dropTransform, true, false, nullptr, false);
    }
    if (!imported) {
      showQuaselImportFailure(mainWindowWidget(), item.packageId);
      return false;
    }
  }
  // Looked up again rather than taken from the import, so one path serves both a fresh material
  // and one loaded earlier. An import that succeeded without entering its key here ends in the
  // message below.
  const int32_t material = quaselMaterials.value(key, zvdx::kInvalidMaterialIndex);
  if (material == zvdx::kInvalidMaterialIndex) {
    toviraMessage(mainWindowWidget(), QStringLiteral("Error"), QStringLiteral("Unexpected: Missing material"),
                  QMessageBox::Ok, kMessageAlert);
    return false;
  }
  startListMaterialDrag(material);
  // Set after startListMaterialDrag, which clears both of these fields; set before it, they would
  // be lost.
  dragMaterialKey = key;
  dragMaterialWasLoaded = wasLoaded;
  return true;
}

// Starts a drag for a material that is already in the scene. previewObject of -1 means that no
// object is under the cursor yet, so the first hit on an object differs from it and builds a
// preview.
void ToviraApp::startListMaterialDrag(int32_t material) {
  leavePickAndPlaceTools();
  materialDragActive = true;
  previewObject = -1;
  previewWithChildren = previewSameMaterial = false;
  previewAction.reset();
  dragMaterialKey.clear();
  dragMaterialWasLoaded = false;
  dragMaterial = material;
  if (m_mainWindow) m_mainWindow->showStatusMessage(tr(kMaterialDragHint), 0);
  if (m_viewportWidget) m_viewportWidget->setFocus();
  onFocusIn();
}

// At most one preview is applied at a time. Each change of object or modifier takes the last one
// back, then builds and applies a new action, which stays off the undo list until endDropPreview
// commits it.
void ToviraApp::updateMaterialDragPreview(int x, int y, int modifiers) {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!scene) return;
  zvdx::PickPointResult hit;
  m_core->pickPoint(x, y, hit, false);
  const zvdx::MovableUID target = hit.noHit ? -1 : zvdx::MovableUID(hit.objectId);
  const bool sameMaterial = (modifiers & Qt::AltModifier) != 0;
  // Alt wins when both keys are held, so the two modes are never on together.
  const bool withChildren = !sameMaterial && (modifiers & Qt::ControlModifier) != 0;
  // Moving within one object with the same keys changes nothing, so the undo and redo below run
  // only when the result would differ.
  if (target == previewObject && sameMaterial == previewSameMaterial && withChildren == previewWithChildren) return;
  // Has to come before the helper gathers old materials. Otherwise it could record the dragged
  // material as the old one, and a later undo would bring back the preview instead of the user's
  // material.
  if (previewAction) {
    previewAction->undo();
    previewAction.reset();
  }
  previewObject = target;
  previewSameMaterial = sameMaterial;
  previewWithChildren = withChildren;
  // Over empty space the old preview has been undone and -1 remembered, which leaves the scene as
  // it was before the drag.
  if (target < 0) return;
  growObjectEntries();
  AssignMaterialHelper helper(*this, m_objectEntries);
  if (sameMaterial) {
    const int32_t current = size_t(target) < m_objectEntries.size() ? m_objectEntries[size_t(target)].currentMaterial
                                                                     : zvdx::kInvalidMaterialIndex;
    // The children of the invalid UID are the top-level objects. The helper is run on each of
    // them, with the target's current material as the one to replace and the dragged one as its
    // replacement.
    ObjectIdTable tops;
    scene->objects.getChildren(zvdx::kInvalidMovableUID, tops, zvdx::kInvalidMovableUID);
    for (zvdx::MovableUID top : tops) helper.prepareReplaceMaterial(scene, top, current, dragMaterial, false);
  } else {
    ZUtils::HashSet<zvdx::MovableUID> one;
    one.insert(target);
    helper.prepareAssignToObjectsInSet(one, dragMaterial, withChildren);
  }
  // With nothing to change no action is made. The target is already remembered, so further moves
  // over it return early instead of searching again.
  if (helper.ids.count == 0) return;
  // The helper's lists are moved into the action, which needs old and new values for undo and
  // redo; the helper must not be read after this.
  previewAction = std::make_unique<ApplyMaterialAction>(
      m_core.get(), std::move(helper.ids), std::move(helper.oldMaterials), std::move(helper.newMaterials),
      std::move(helper.oldRecords), std::move(helper.newRecords), &ToviraApp::materialAssignedCallback,
      subStatesManager(), m_sceneStates.get(), this);
  previewAction->redo();
}

// Ends whichever preview is going on. commit matters only for a material drag: the applied action
// is pushed for undo, or undone so that the old materials return. Calling it with no preview
// active does nothing.
void ToviraApp::endDropPreview(bool commit) {
  if (dropPreviewActive) {
    dropPreviewActive = false;
    if (m_core) m_core->setGizmoHover(false, !gizmoShiftHeld);
  }
  if (!materialDragActive) return;
  materialDragActive = false;
  if (previewAction) {
    if (commit)
      pushUndoAction(std::move(previewAction));
    else
      previewAction->undo();
    previewAction.reset();
  }
  previewObject = -1;
  previewWithChildren = previewSameMaterial = false;
  dragMaterialKey.clear();
  dragMaterialWasLoaded = false;
  dragMaterial = zvdx::kInvalidMaterialIndex;
  if (m_mainWindow) m_mainWindow->showStatusMessage(QString(), 10000);
}

void ToviraApp::importDroppedQuaselAsset(const std::string& json) {
  // In a material drag the material was loaded before the drag began, so the JSON is not read and
  // the drop only commits the preview below. Otherwise the package is imported at dropTransform;
  // JSON that does not parse imports nothing and shows no message here.
  if (!materialDragActive) {
    QuaselImportUserParameters item;
    if (parseQuaselImportParameters(QString::fromStdString(json), item) &&
        !importQuaselPackage(item, dropTransform, true, false, nullptr, false))
      showQuaselImportFailure(mainWindowWidget(), item.packageId);
  }
  endDropPreview(true);
}

// The kinds are tested in order and the first match takes the file: no suffix, project,
// environment image, lookup table, then scenes and models. convertAndImportMesh calls back into
// this with the .zvmesh it found or made.
void ToviraApp::onFileImport(const QString& path, Qt::KeyboardModifiers modifiers, bool dragAndDrop) {
  // A scene is needed, except after a failed load, when another file may still be brought in.
  if (!m_core || (!m_core->scene && !sceneLoadFailed)) return;
  if (offlineJobActive()) return;
  if (QFileInfo(path).suffix().isEmpty()) {
    bool deviceFlag = false;
    if (m_appRenderer)
      for (int i = 0; i < m_appRenderer->deviceInfos.count; ++i) {
        const DeviceInfo& info = m_appRenderer->deviceInfos[i];
        if (info.used && (info.vendor == 1 || info.vendor == 2)) deviceFlag = true;
      }
    m_featureTests->start(m_core.get(), path.toUtf8().constData(), deviceFlag);
    return;
  }
  if (isProjectFile(path)) {
    // A project file may hold a test suite, so that is tried first. Only when the suite is not
    // valid is the file queued as a scene, or as a configuration with Ctrl held.
    TestSuite suite;
    loadTestSuite(suite, path.toUtf8().constData());
    if (suite.valid) {
      m_featureTests->startBenchmark(m_core.get(), suite);
      return;
    }
    std::shared_ptr<PathTaskInfo> task;
    if (modifiers & Qt::ControlModifier)
      task = std::make_shared<LoadConfigTaskInfo>();
    else
      task = std::make_shared<LoadSceneTaskInfo>();
    task->path = path;
    queueTask(task);
    return;
  }
  if (isEnvironmentImageFile(path)) {
    // The recorder is a named object so that it lives to the end of the block and spans both
    // option changes; an unnamed temporary would be gone before the first.
    const PropertyUndoAndStatesRAII recorder(this, m_core->rendererOptions.get(), true);
    setOption(m_core->rendererOptions.get(), "env_use_texture", int32_t(1));
    setOption(m_core->rendererOptions.get(), "env_image_path", ZUtils::CharString(path.toUtf8().constData()));
    return;
  }
  if (isLookUpTableFile(path)) {
    const PropertyUndoAndStatesRAII recorder(this, m_core->postProcessOptions.get(), true);
    setOption(m_core->postProcessOptions.get(), "lut_path", ZUtils::CharString(path.toUtf8().constData()));
    setOption(m_core->postProcessOptions.get(), "apply_lut", true);
    return;
  }
  const bool alembic = hasExtension(path, "abc");
  const bool sceneFile = hasExtension(path, "zvmesh") || alembic || isZvsceneFile(path);
  const bool foreignModel = !sceneFile && isModelImportFile(path);
  if (!sceneFile && !foreignModel) {
    // A file no test recognises is ignored without a message.
    if (isConvertibleMeshFile(path)) convertAndImportMesh(path, modifiers, dragAndDrop);
    return;
  }
  // Alembic counts as a scene file, yet without the experimental readers conversion is tried
  // first. It goes on to be loaded directly only if convertAndImportMesh returns false.
  if (alembic && !experimentalFormatsEnabled() && convertAndImportMesh(path, modifiers, dragAndDrop)) return;

  // The dialog numbers placing and merging the other way round from the
  // stored behaviour: dialog 2 places and 3 merges, behaviour 2 merges and 3 places.
  enum { kNothing, kOpen, kPlace, kMerge } how = kNothing;
  switch (m_appProps->dropBehavior()) {
    case 0: {
      installMessageLayerForDialogs();
      ToviraImportZVsceneDialog dialog(mainWindowWidget(), m_appProps, dragAndDrop);
      runModalDialog(dialog, [&dialog](int answer) { dialog.choice = answer; });
      const int choice = dialog.choice;
      how = choice == 1 ? kOpen : choice == 2 ? kPlace : choice == 3 ? kMerge : kNothing;
      break;
    }
    case 1:
      // Refusing to discard the changes leaves how at kNothing, so the import stops below.
      if (confirmDiscardChanges()) how = kOpen;
      break;
    case 2: how = kMerge; break;
    case 3: how = kPlace; break;
    default: break;
  }
  if (how == kNothing) return;
  if (foreignModel) warnExperimentalFormats();
  if (how == kOpen) {
    auto task = std::make_shared<LoadSceneTaskInfo>();
    task->path = path;
    queueTask(task);
    return;
  }
  auto task = std::make_shared<AppendSceneTaskInfo>();
  task->path = path;
  // Placing uses the transform of the drop, merging the unplaced one.
  const ZUtils::Transform placement = how == kPlace ? dropTransform : unplacedTransform();
  // The task takes twelve numbers: the nine matrix elements at 0 to 8, then the offset at 9 to 11.
  for (int k = 0; k < 9; ++k) task->placement[k] = placement.m.element(k);
  for (int k = 0; k < 3; ++k) task->placement[9 + k] = placement.offset[k];
  queueTask(task);
}

// True means the file has been dealt with, even if the dialog was left without converting. False
// comes only from dialog result 1 and tells onFileImport to load an Alembic file itself.
bool ToviraApp::convertAndImportMesh(const QString& path, Qt::KeyboardModifiers modifiers, bool dragAndDrop) {
  // The dot is searched over the whole path, folder names included.
  const int dot = int(path.lastIndexOf(QLatin1Char('.')));
  // For "/m/bunny.ply" this is "/m/bunny.zvmesh". If it exists it is imported straight away,
  // without the dialog.
  const QString sibling = (dot < 0 ? path : path.left(dot)) + QStringLiteral(".zvmesh");
  if (QFileInfo::exists(sibling)) {
    // The call back cannot loop: a .zvmesh counts as a scene file there and is not sent for
    // conversion.
    onFileImport(sibling, modifiers, dragAndDrop);
    return true;
  }
  installMessageLayerForDialogs();
  const std::string utf8 = path.toUtf8().toStdString();
  ToviraParseToZVmeshDialog dialog(mainWindowWidget(), utf8);
  // A script's 0 is "Convert and Import", which finds an output it wrote.
  runModalDialog(dialog, [&dialog, &utf8](int answer) {
    if (answer == 0)
      dialog.convert(utf8);
    else
      dialog.result = answer;
  });
  const int result = dialog.result;
  if (result == 1) return false;
  // The output is checked on disk too. A result of 0 with no file there imports nothing, and the
  // file still counts as dealt with.
  if (result == 0 && QFileInfo::exists(dialog.outputPath)) {
    onFileImport(dialog.outputPath, modifiers, dragAndDrop);
    // Counted only after a conversion made here; a .zvmesh that was already there returned earlier
    // and adds nothing.
    if (morvagroup::telemetrics::tovira::FeaturesUsed* features = featuresUsed())
      features->set_ply2zvmesh_conversions(features->ply2zvmesh_conversions() + 1);
  }
  return true;
}
