// The application's own objects: lights placed with the mouse, scatter, fur
// and multimatte objects, renames and deletions.
#include <QComboBox>
#include <QSignalBlocker>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "app/props/recent_files_list.h"
#include "app/network/tovira_telemetry.h"
#include "app/project/action.h"
#include "app/project/core_props_change_action.h"
#include "app/project/object_edit_actions.h"
#include "app/project/sub_states_manager.h"
#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"
#include "app/wiring/property_ui_links_manager.h"
#include "telemetry/telemetry.pb.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"

namespace {

// Of the values the current tool can take, leavePickAndPlaceTools resets just these two to 0.
constexpr int kToolPickList = 6, kToolPlaceLight = 7;
// These numbers are stored in a light's "type" property and also serve as item data in the light
// type box, so both must keep the same numbering.
constexpr int kLightPoint = 3, kLightSpot = 4, kLightDirectional = 5, kLightIES = 6, kLightRectangle = 7,
              kLightSphere = 8;

// The disc flag matters for the rectangle kind alone, since a disc is a rectangle light with
// "is_disc" set. An unknown kind gives an empty name.
const char* lightBaseName(int kind, bool disc) {
  switch (kind) {
    case kLightPoint: return "Point";
    case kLightSpot: return "Spot";
    case kLightDirectional: return "Directional";
    case kLightIES: return "IES";
    case kLightRectangle: return disc ? "Disc" : "Rectangle";
    case kLightSphere: return "Sphere";
    default: return "";
  }
}

bool isConnectedTo(const zvdx::Scene& scene, zvdx::MovableUID id, int32_t node) {
  return scene.graph.isConnected({zvdx::Graph::kObjectNode, id}, {node, 0});
}

// The whole flag word is rewritten with one bit changed, so the property's other flags survive.
void setModified(zvdx::Property& property, bool on) {
  property.setFlags(on ? property.flags | zvdx::Property::Modified : property.flags & ~uint32_t(zvdx::Property::Modified));
}

}  // namespace

// Any other tool stays current, so starting a new object interrupts only picking from a list or
// placing a light.
void ToviraApp::leavePickAndPlaceTools() {
  if (!m_appProps) return;
  const int tool = m_appProps->currentTool();
  if (tool == kToolPickList || tool == kToolPlaceLight) m_appProps->setCurrentTool(0);
}

// Lights take a path of their own: they stay temporary and follow the cursor until
// finishLightPlacement or stopLightPlacement ends the placement. The other kinds are permanent at
// once, and only their selection becomes an undo step. In live link states 2 and 3 nothing is
// created.
void ToviraApp::onObjectsNew(int objectType, int lightKind, bool disc) {
  if (m_liveLink.state == 2 || m_liveLink.state == 3) return;
  if (!m_core || !m_core->scene || !m_appProps) return;
  leavePickAndPlaceTools();
  if (objectType == zvdx::kObjectLight) {
    m_appProps->setCurrentTool(kToolPlaceLight);
    placeLightKind = lightKind;
    placeLightDisc = disc;
    createLight(lightKind, disc);
    // Where the cursor was last seen, the new light shows at once.
    refreshLightPlacement();
    if (m_mainWindow) {
      if (QComboBox* kinds = m_mainWindow->lightTypeBox()) {
        // The box tells a disc from a rectangle by the sign of its item data: kind 7 is looked up
        // as 7 for a rectangle and as -7 for a disc.
        const int wanted = disc ? -lightKind : lightKind;
        const QVariant current = kinds->currentData();
        if (!current.isValid() || current.toInt() != wanted) {
          // The box only has to show the kind already being placed. With its signals blocked,
          // setting the index cannot be taken for a new choice by the user.
          const QSignalBlocker blocker(kinds);
          kinds->setCurrentIndex(kinds->findData(wanted));
        }
      }
      m_mainWindow->showStatusMessage(
          tr("Ctrl + mouse wheel changes distance. Alt + mouse wheel changes orient mode. Shift + mouse wheel "
             "changes light size for rectangle/sphere and falloff for spot/direct."),
          0);
    }
    if (morvagroup::telemetrics::tovira::FeaturesUsed* features = featuresUsed()) features->set_light_created(true);
    return;
  }
  const char* name = nullptr;
  switch (objectType) {
    case zvdx::kObjectScatter: name = "Morva Scatter"; break;
    case zvdx::kObjectFur: name = "Fur"; break;
    case zvdx::kObjectMultiMatte: name = "Multi Matte"; break;
    default: return;
  }
  if (objectType == zvdx::kObjectScatter)
    if (morvagroup::telemetrics::tovira::FeaturesUsed* features = featuresUsed())
      features->set_morva_scatter_created(true);
  zvdx::Scene* scene = m_core->scene;
  zvdx::ExtensionObjectSpec options;
  if (objectType == zvdx::kObjectMultiMatte) options.parent = scene->multiMattesNode;
  auto* object = static_cast<zvdx::MovableObject*>(scene->createExtensionObject(objectType, name, options));
  // An object that was not made, or is not live, gets neither a tree entry nor an undo step.
  if (!object || !scene->objects.isLiveObject(object->id)) return;
  fillObjectTree(object->id);
  // The object itself stays; undo gives back the selection from before.
  ObjectIdTable ids;
  ids.append(object->id);
  auto select = std::make_unique<SelectObjectsAction>(m_core.get(), std::move(ids), int(zvdx::Selection::kReplace),
                                                      &ToviraApp::selectionChangedCallback, this);
  // The selection is applied here, before the step is pushed; finishLightPlacement handles its
  // selection step in the same order.
  select->redo();
  pushUndoAction(std::move(select));
}

// Makes a temporary, selected light and fills it either from an earlier light of the same kind or
// from fixed starting values. On each early return placedLight stays null, and then finishing or
// stopping the placement does nothing.
void ToviraApp::createLight(int lightKind, bool disc) {
  placedLight = nullptr;
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (!scene) return;
  zvdx::ExtensionObjectSpec options;
  options.select = true;
  options.temporary = true;
  auto* object = static_cast<zvdx::MovableObject*>(
      scene->createExtensionObject(zvdx::kObjectLight, lightBaseName(lightKind, disc), options));
  if (!object || !scene->objects.isLiveObject(object->id) || object->kind != zvdx::kObjectLight) return;
  auto* light = static_cast<zvdx::LightEx*>(object);
  const zvdx::MovableUID id = object->id;
  fillObjectTree(id);

  // The first light of the kind made here is the template; the scene file's
  // own lights never are.
  auto valueOf = [](const zvdx::LightEx* l, const char* name) {
    // A light without the property yields an empty variant instead of a null dereference.
    const zvdx::Property* p = l->properties.find(name);
    return p ? p->value : zvdx::Variant();
  };
  ZUtils::Table<zvdx::LightEx*, 100> lights;
  scene->collectLights(lights);
  const zvdx::LightEx* pattern = nullptr;
  for (const zvdx::LightEx* candidate : lights) {
    // The light just created is in the collected list too and must not become its own template.
    if (candidate == light || !isConnectedTo(*scene, candidate->id, zvdx::Graph::kNewObjectsNode)) continue;
    if (valueOf(candidate, "type").intValue() != lightKind) continue;
    // Rectangle and disc share type 7, so the type alone would let a disc serve as template for a
    // rectangle.
    if (lightKind == kLightRectangle && valueOf(candidate, "is_disc").boolValue() != disc) continue;
    pattern = candidate;
    break;
  }
  auto property = [&](const char* name) { return light->properties.find(name); };
  auto set = [&](const char* name, const zvdx::Variant& value) {
    if (zvdx::Property* p = property(name)) p->setValue(value);
  };
  // The number of scene units in a metre. With a scale of 0.01, one unit being a centimetre, this
  // is 100, so the 0.125 sizes below become 12.5 units and the light has the same real size in any
  // scene.
  const float metre = float(1.0 / m_sceneProps->renderMetersScale());
  if (pattern) {
    // The type needs no setting here, as the template was matched on it. "enabled" does, because a
    // template that is switched off would pass that on to the new light.
    light->properties.copyValuesFrom(pattern->properties);
    set("enabled", true);
  } else {
    set("type", int32_t(lightKind));
    if (zvdx::Property* type = property("type")) setModified(*type, true);
    // IES and unknown kinds have no case and keep their defaults apart from the type.
    switch (lightKind) {
      case kLightPoint:
      case kLightSpot:
        set("intensity", 1000.0f);
        set("soft_shadows", true);
        set("decay_type", int32_t(2));
        set("decay_start", 0.01f * metre);
        break;
      // The hotspot stays just inside the falloff: at 100 units to the metre they are 48 and 50.
      case kLightDirectional:
        set("fallsize_direct", 0.5f * metre);
        set("hotspot_direct", 0.48f * metre);
        break;
      case kLightRectangle:
        set("intensity", 30.0f);
        set("u_size", 0.125f * metre);
        set("v_size", 0.125f * metre);
        if (disc) {
          set("is_disc", true);
          if (zvdx::Property* isDisc = property("is_disc")) setModified(*isDisc, true);
        }
        break;
      case kLightSphere:
        set("intensity", 10.0f);
        set("radius", 0.125f * metre);
        break;
      default:
        break;
    }
  }
  // This runs for templated lights as well: one that took over a file name asks nothing, so the
  // dialog appears only while the name is empty. If no file is chosen, the light is still made,
  // without a file.
  if (lightKind == kLightIES) {
    zvdx::Property* file = property("ies_file");
    if (file && file->value.stringValue().isEmpty()) {
      QString chosen;
      if (m_mainWindow) {
        RecentFilesList& recent = m_mainWindow->recentList(MainWindowServices::RecentPhotometric);
        const QString folder = recent.files().isEmpty() ? recent.builtInFolder : recent.lastDirectory();
        chosen = toviraOpenFileName(mainWindowWidget(), tr("Open Photometric file"), folder,
                                    tr("Photometric files (*.ies)"));
        if (!chosen.isEmpty()) recent.add(chosen);
      }
      file->setString(chosen.toUtf8().constData());
    }
  }
  // What differs from the defaults is marked when the light is placed.
  for (int32_t i = 0; i < light->properties.count(); ++i) setModified(*light->properties[i], false);
  // Wheel changes while the light follows the cursor leave no steps.
  if (m_propertyLinks) m_propertyLinks->undoExcluded.insert(&light->properties);
  rebuildLightsUI();
  if (m_mainWindow) m_mainWindow->setOutlinerLock(id);
  // Set last, so while the file dialog is open or the light is half filled in, finishing or
  // stopping the placement finds nothing to act on.
  placedLight = light;
}

// Turns the temporary light into a lasting one and records the placement as a single undo step.
// Undo does not delete the light: it switches it off and restores the earlier selection.
void ToviraApp::finishLightPlacement() {
  if (!placedLight || !m_core || !m_core->scene) return;
  zvdx::Scene* scene = m_core->scene;
  auto* light = static_cast<zvdx::LightEx*>(static_cast<zvdx::MovableObject*>(placedLight));
  const zvdx::MovableUID id = light->id;
  // From here on, changes to the light's properties leave undo steps again.
  if (m_propertyLinks) m_propertyLinks->undoExcluded.erase(&light->properties);
  // The light was created selected. Taken out of the selection first, it does not count as part of
  // what was selected before the placement.
  scene->setObjectSelected(id, false);
  scene->graph.disconnect({zvdx::Graph::kObjectNode, id}, {zvdx::Graph::kTemporaryObjectsNode, 0}, 0);
  // createLight cleared every mark, so this comparison covers starting values, values copied from
  // a template and wheel changes alike. Properties without a description have no default to
  // compare with and stay unmarked.
  for (int32_t i = 0; i < light->properties.count(); ++i) {
    zvdx::Property& p = *light->properties[i];
    if (p.desc && !(p.value == p.desc->defaultValue)) setModified(p, true);
  }
  scene->markObjectChanged(id);
  scene->lightsDirty = true;
  rebuildLightsUI();
  if (id >= 0 && size_t(id) < m_objectEntries.size())
    m_objectEntries[size_t(id)].flags |= ObjectEntry::kTransformModified;

  std::vector<std::unique_ptr<Action>> steps;
  // The light is already enabled, so the change from false to true is only recorded, not carried
  // out, unlike the selection step below.
  auto enable = std::make_unique<CorePropsChangeAction>(m_sceneStates.get(), subStatesManager());
  if (zvdx::Property* enabled = light->properties.find("enabled"))
    enable->addChange(enabled, zvdx::Variant(false), zvdx::Variant(true), kSubStateLights);
  enable->finalize();
  steps.push_back(std::move(enable));
  ObjectIdTable ids;
  ids.append(id);
  auto select = std::make_unique<SelectObjectsAction>(m_core.get(), std::move(ids), int(zvdx::Selection::kReplace),
                                                      &ToviraApp::selectionChangedCallback, this);
  select->redo();
  steps.push_back(std::move(select));
  placedLight = nullptr;
  // The next light, when the click starts one, locks the tree again; none
  // made leaves it usable.
  if (m_mainWindow && m_mainWindow->inLightPlacementMode()) m_mainWindow->setOutlinerLock(-1);
  pushUndoAction(std::make_unique<MultiAction>(std::move(steps)));
}

// Abandons the placement and deletes the light, leaving no undo step.
void ToviraApp::stopLightPlacement() {
  if (!placedLight) return;
  auto* object = static_cast<zvdx::MovableObject*>(placedLight);
  const zvdx::MovableUID id = object->id;
  // The address is taken while placedLight is still set, because the exclusion from undo is keyed
  // by it and is lifted only after the deletion.
  zvdx::PropertyList* properties = &placedLight->properties;
  // Cleared before the deletion, so a nested call to finish or stop the placement returns at once.
  placedLight = nullptr;
  if (m_mainWindow) {
    if (m_mainWindow->inLightPlacementMode()) m_mainWindow->setOutlinerLock(-1);
    m_mainWindow->onObjectDelete_internal({id}, false, false);
  } else {
    // The last argument marks this as no user action, so the undo history is kept.
    onObjectsDelete(id, false, false);
  }
  if (m_propertyLinks) m_propertyLinks->undoExcluded.erase(properties);
  // An empty text takes away the wheel hint that onObjectsNew put up without a time limit.
  if (m_mainWindow) m_mainWindow->showStatusMessage(QString(), 10000);
}

void ToviraApp::onObjectRename(zvdx::MovableUID object, const QString& newName) {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  if (scene) {
    // Read before the rename, since undo needs the name that is about to be replaced.
    const ZUtils::CharString oldName = scene->objects.getName(object);
    // Only the application's own objects take it, made unique among siblings.
    const ZUtils::CharString used = scene->renameObject(object, newName.toUtf8().constData(), true);
    // The step stores the name actually given, which may differ from the one typed. An empty
    // result means the rename was refused, and no step is made.
    if (!used.isEmpty())
      pushUndoAction(std::make_unique<RenameObjectAction>(m_core.get(), object, oldName, used,
                                                          &ToviraApp::objectRenamedCallback, this));
  }
  // A refused name is replaced by the one in force.
  if (m_mainWindow) m_mainWindow->updateObjectName(object);
}

void ToviraApp::onObjectsDelete(zvdx::MovableUID id, bool /*withChildren*/, bool isUserAction) {
  zvdx::Scene* scene = m_core ? m_core->scene : nullptr;
  // An object that is already gone is ignored, so a repeated request adds no second entry to the
  // deletion list.
  if (!scene || !scene->objects.isLiveObject(id)) return;
  // An object always goes with its subtree, with children asked for or not:
  // the scene's deletion of the object alone keeps its record live and cuts
  // its children off the graph, and moving the children up instead would
  // change the paths a project replays its deletions by, one by one and
  // parents first. An import whose root goes is forgotten rather than
  // listed, objects and all, so that a reload does not append it again.
  std::vector<uint8_t> inSubtree(size_t(scene->objects.recordCount()), 0);
  SubStatesManager* subStates = subStatesManager();
  // The subtree is walked before the deletion, while the graph still links it together.
  visitSceneObjects(
      [&](zvdx::MovableUID object) {
        if (subStates) subStates->forgetObject(object);
        inSubtree[size_t(object)] = 1;
        return true;
      },
      id, true);
  // Marks the objects that must stay off the deletion list. If object 5 has children 6 and 7, and
  // 7 is the root of an import, then 5 and 6 are listed while 7 and all below it are not.
  std::vector<uint8_t> ofForgottenImport(inSubtree.size(), 0);
  const auto forgotten = [&](const ImportRecord& r) {
    // The range is checked before indexing, so a record with a negative root is never forgotten.
    return r.rootObject >= 0 && size_t(r.rootObject) < inSubtree.size() && inSubtree[size_t(r.rootObject)];
  };
  for (const ImportRecord& r : importedScenes)
    if (forgotten(r))
      visitSceneObjects(
          [&](zvdx::MovableUID object) {
            ofForgottenImport[size_t(object)] = 1;
            return true;
          },
          r.rootObject, true);
  ZUtils::Table<zvdx::MovableUID, 100> deleted;
  scene->deleteObjects(id, true, deleted);
  // The test reads the marks gathered earlier, not the graph, so it still holds after the
  // deletion. An import that loses only an inner object keeps its record, and that object is
  // listed.
  importedScenes.erase(std::remove_if(importedScenes.begin(), importedScenes.end(), forgotten), importedScenes.end());
  // The records keep their names and parents: the paths are those the
  // objects had.
  for (zvdx::MovableUID m : deleted)
    if (m < 0 || size_t(m) >= ofForgottenImport.size() || !ofForgottenImport[size_t(m)])
      deletedObjects.push_back({scene->objects.getFullPath(m), m});
  // A user's deletion has no undo step of its own; the history is cleared instead.
  if (isUserAction) clearUndoAfterEdit();
}
