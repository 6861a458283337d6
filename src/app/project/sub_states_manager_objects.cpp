// The objects kind: transforms, visibility and pivot offsets, recorded
// right after the scene changed and applied back by name.
#include <cmath>

#include "app/project/sub_states_manager.h"
#include "utils/core/matrix.h"
#include "utils/core/matrix_interpolation.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/core/tovira_core.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#pragma pop_macro("slots")

namespace {

// M^-1 by cofactors in double precision; a matrix without inverse (zero
// scale) counts as the identity, as the transform tree treats it, so no
// stored or applied value becomes NaN or infinite.
ZUtils::Matrix inverseMatrix(const ZUtils::Matrix& m) {
  double rows[3][3], inv[3][3];
  // The matrix is indexed column first: `m.c[c][r]` is row r of column c. The inversion works on
  // rows, so the indices swap here and swap back below.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rows[r][c] = m.c[c][r];
  const double det = ZUtils::invert3x3(rows, inv);
  if (det == 0.0 || !std::isfinite(det)) return ZUtils::Matrix();
  ZUtils::Matrix out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.c[c][r] = float(inv[r][c]);
  // An inverse that is finite in double can still overflow on the way to float: a uniform scale of
  // 1e-39 inverts to 1e39, beyond float's maximum of about 3.4e38. The identity is returned then
  // too.
  for (int k = 0; k < 9; ++k)
    if (!std::isfinite(out.element(k))) return ZUtils::Matrix();
  return out;
}

// Solves q = m * p + offset for p, which gives m^-1 * q - m^-1 * offset. With scale 2 and offset
// (4,0,0) the result is scale 0.5 and offset (-2,0,0): the point 1 goes to 6, and 6 * 0.5 - 2 is 1
// again.
ZUtils::Transform inverseTransform(const ZUtils::Transform& t) {
  const ZUtils::Matrix mi = inverseMatrix(t.m);
  return {mi, -(mi * t.offset)};
}

}  // namespace

namespace {


// Unknown ids read as the identity and a zero pivot.
ZUtils::Transform transformOf(const zvdx::Scene& scene, zvdx::MovableUID id) {
  return scene.objects.getTransform(id);
}
// The pivot in the object's own coordinates.
ZUtils::Vector pivotOf(const zvdx::Scene& scene, zvdx::MovableUID id) { return scene.objects.getPivot(id); }

// A null list means the scene's selection; with neither a list nor a scene, `ids` stays as it was.
// Callers work on this copy, so their loops do not depend on the caller's table or on the
// selection staying the same.
void copyIds(const SubStatesManager::ObjectIds* objects, zvdx::Scene* scene, SubStatesManager::ObjectIds& ids) {
  if (objects) {
    for (zvdx::MovableUID id : *objects) ids.append(id);
  } else if (scene) {
    scene->objects.selection.getIds(ids);
  }
}

void updateGizmos(zvdx::Scene* scene) {
  if (scene && scene->gizmos) scene->gizmos->updateFromSelection();
}

}  // namespace

// A scene given through setScene takes precedence over the core's.
zvdx::Scene* SubStatesManager::scene() const { return m_scene ? m_scene : core ? core->scene : nullptr; }

// For the two applying actions the scene already shows the move when this is called. The move is
// taken back with the inverse, the transforms from before it are read if named maps need them, and
// then it is made again and the result recorded as current. RecordPrevious leaves both the scene
// and the current maps alone. The object kind is marked modified in each case, even without a
// scene.
void SubStatesManager::setObjectsTransform(const ObjectIds* objects, const ZUtils::Transform& transform,
                                           SetObjTmAction action) {
  zvdx::Scene* scene = this->scene();
  ObjectIds ids;
  copyIds(objects, scene, ids);
  if (action != RecordPrevious && scene) {
    // This has to come before the named maps are filled: the loop below reads "before" straight
    // from the scene.
    scene->applyTransformation(objects, inverseTransform(transform), zvdx::CoordinateSpace(0));
    if (!objects) updateGizmos(scene);
  }
  if (action != ApplyAndRecordCurrent && scene && app) {
    for (zvdx::MovableUID id : ids) {
      app->visitSceneObjects(
          [&](zvdx::MovableUID u) {
            // An object with a current transform is passed over, but returning true still lets the
            // visit go on to its descendants, which may have none yet.
            if (currentObjTm.contains(u)) return true;
            const ZUtils::Transform before = transformOf(*scene, u);
            // emplace keeps an entry that is already there, so just the names lacking this object
            // take the value.
            for (auto& [name, map] : objTmSubStates) map.emplace(u, before);
            objectsInObjectSubStates.insert(u);
            return true;
          },
          id, true);
    }
  }
  if (action != RecordPrevious && scene) {
    scene->applyTransformation(objects, transform, zvdx::CoordinateSpace(0));
    if (!objects) updateGizmos(scene);
    if (app) {
      for (zvdx::MovableUID id : ids) {
        app->visitSceneObjects(
            [&](zvdx::MovableUID u) {
              const ZUtils::Transform now = transformOf(*scene, u);
              currentObjTm[u] = now;
              // Pivot maps hold the own pivot multiplied by the object's matrix, so a new matrix
              // makes the held value stale and it is recomputed with the transform. An own pivot
              // of (1,0,0) under scale 2 is held as (2,0,0).
              currentObjPivots[u] = now.m * pivotOf(*scene, u);
              objectsInObjectSubStates.insert(u);
              return true;
            },
            id, true);
      }
    }
  }
  setModified(kSubStateObjects);
}

// Entries the caller's maps already have are kept, since everything goes in by emplace. For a
// property kind just `properties` is filled, for objects just the other three; a kind without
// property maps, or a missing scene, adds nothing.
void SubStatesManager::addPresentValues(int kind, PropertyMap& properties, TransformMap& transforms,
                                        VisibilityMap& visibility, PivotMap& pivots) {
  if (kind != kSubStateObjects) {
    const Named<PropertyMap>* named = namedPropertyMaps(kind);
    const PropertyMap* current = currentPropertyMap(kind);
    if (!named || !current) return;
    auto add = [&](const PropertyMap& held) {
      // Reads through the held pointer, so a property must have left the maps before it is
      // destroyed; propertiesDestroyed has that task.
      for (const auto& [property, value] : held) properties.emplace(property, property->value);
    };
    for (const auto& [name, held] : *named) add(held);
    add(*current);
    return;
  }
  zvdx::Scene* scene = this->scene();
  if (!scene) return;
  // An id whose object is gone would read as the identity and a zero pivot, and so enter the maps
  // as if it were a real value.
  auto live = [&](zvdx::MovableUID id) { return scene->objects.isLiveObject(id); };
  auto addTransforms = [&](const TransformMap& held) {
    for (const auto& entry : held)
      if (live(entry.first)) transforms.emplace(entry.first, transformOf(*scene, entry.first));
  };
  auto addVisibility = [&](const VisibilityMap& held) {
    for (const auto& entry : held)
      if (live(entry.first)) visibility.emplace(entry.first, scene->isObjectVisible(entry.first));
  };
  auto addPivots = [&](const PivotMap& held) {
    for (const auto& entry : held)
      if (live(entry.first))
        pivots.emplace(entry.first, transformOf(*scene, entry.first).m * pivotOf(*scene, entry.first));
  };
  for (const auto& [name, held] : objTmSubStates) addTransforms(held);
  for (const auto& [name, held] : objVisSubStates) addVisibility(held);
  for (const auto& [name, held] : objPivotSubStates) addPivots(held);
  addTransforms(currentObjTm);
  addVisibility(currentObjVis);
  addPivots(currentObjPivots);
}

// The scene is neither read nor changed here, so the caller must pass the state from before the
// edit. On the first hiding of a shown object, named maps that lack it get true and the current
// map gets false; showing it again then changes just the current map.
void SubStatesManager::setObjectVisibility(zvdx::MovableUID id, bool previous, bool visible) {
  if (!currentObjVis.contains(id)) {
    for (auto& [name, map] : objVisSubStates) map.emplace(id, previous);
  }
  currentObjVis[id] = visible;
  setModified(kSubStateObjects);
  objectsInObjectSubStates.insert(id);
}

// Called after the pivots have moved: the scene gives the new value, and subtracting the
// displacement gives the old one. With q at (5,0,0) and a displacement of (2,0,0), named maps
// lacking the object get (3,0,0). The displacement must therefore be in the same matrix-multiplied
// coordinates as q. Unlike a transform, a pivot edit does not extend to descendants.
void SubStatesManager::setObjectsPivot(const ObjectIds* objects, const ZUtils::Vector& displacement) {
  zvdx::Scene* scene = this->scene();
  ObjectIds ids;
  copyIds(objects, scene, ids);
  if (scene) {
    for (zvdx::MovableUID id : ids) {
      const ZUtils::Vector q = transformOf(*scene, id).m * pivotOf(*scene, id);
      if (!currentObjPivots.contains(id)) {
        for (auto& [name, map] : objPivotSubStates) map.emplace(id, q - displacement);
      }
      currentObjPivots[id] = q;
      objectsInObjectSubStates.insert(id);
    }
  }
  setModified(kSubStateObjects);
}

// The two id sets decide whether the maps are searched at all. An id that sits in a map but not in
// its set is not removed, so code that adds map entries has to keep the set in step.
void SubStatesManager::forgetObject(zvdx::MovableUID id) {
  if (objectsInObjectSubStates.erase(id)) {
    currentObjTm.erase(id);
    currentObjVis.erase(id);
    currentObjPivots.erase(id);
    for (auto& [name, map] : objTmSubStates) map.erase(id);
    for (auto& [name, map] : objVisSubStates) map.erase(id);
    for (auto& [name, map] : objPivotSubStates) map.erase(id);
  }
  if (objectsInMaterialSubStates.erase(id)) {
    for (auto& [name, table] : materialSubStates) {
      if (!table) continue;
      auto& records = table->records;
      // Leaving the loop right after the erase is also required because erase invalidates `it`.
      // The table is held by shared pointer, so other holders see the record go as well.
      for (auto it = records.begin(); it != records.end(); ++it) {
        if (it->objectId == id) {
          records.erase(it);  // later records of the same object stay
          break;
        }
      }
    }
  }
}

// Puts the values into the scene one object at a time, then makes exactly these maps the current
// ones. Transforms go first because a pivot is converted with the matrix the object has by then.
// Without a scene just the current maps change. The modified bit is not set here.
void SubStatesManager::applyObjectValues(const TransformMap& transforms, const VisibilityMap& visibilities,
                                         const PivotMap& pivots) {
  // The callbacks record into the current maps while this runs.
  const TransformMap tm = transforms;
  const VisibilityMap vis = visibilities;
  const PivotMap pv = pivots;
  zvdx::Scene* scene = this->scene();
  // A one-element table reused for each call; the invalid id just makes room for `one[0]`.
  ObjectIds one;
  one.append(zvdx::kInvalidMovableUID);
  if (scene) {
    for (const auto& [id, t] : tm) {
      one[0] = id;
      scene->replaceTransformation(&one, t, false);
      if (markTransformsChanged) markTransformsChanged(callbackApp, &one);
    }
    for (const auto& [id, visible] : vis) {
      one[0] = id;
      scene->setObjectsVisibility(&one, visible);
      if (updateVisibility) updateVisibility(callbackApp, &one, visible);
    }
    // The scene wants the pivot in the object's own coordinates, so the matrix is divided out
    // again: a held (2,0,0) under scale 2 becomes (1,0,0). For a matrix without inverse the held
    // value is passed on unchanged.
    for (const auto& [id, q] : pv) {
      one[0] = id;
      // The matrix of now, after the transforms above.
      scene->objects.setPivotRaw(id, inverseMatrix(transformOf(*scene, id).m) * q);
      updateGizmos(scene);
      if (markPivotsChanged) markPivotsChanged(callbackApp, &one);
    }
    if (!pv.empty() && app && !app->selectionIsEmpty()) {
      const int tool = app->currentTool();
      if (tool >= 2 && tool <= 5) updateGizmos(scene);
    }
  }
  // Assigned last, so that whatever the callbacks recorded meanwhile is replaced. Objects missing
  // from the applied maps lose their current values.
  currentObjTm = tm;
  currentObjVis = vis;
  currentObjPivots = pv;
}

namespace {

// Floats that are not numbers count as different.
bool sameObjectTransform(const ZUtils::Transform& a, const ZUtils::Transform& b) {
  for (int k = 0; k < 9; ++k)
    if (!(a.m.element(k) == b.m.element(k))) return false;
  return a.offset.x == b.offset.x && a.offset.y == b.offset.y && a.offset.z == b.offset.z;
}

bool samePivot(const ZUtils::Vector& a, const ZUtils::Vector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Looks up with find, because operator[] would create an empty sub-state for an unknown name. The
// reference can point into the named map, so callers that run callbacks copy the result.
template <class M>
const M& mapOrEmpty(const SubStatesManager::Named<M>& named, const std::string& name) {
  static const M empty;
  auto it = named.find(name);
  return it != named.end() ? it->second : empty;
}

}  // namespace

// The objects held under `from` decide what is blended: one that `to` lacks keeps its `from`
// value, and one held just under `to` is left alone. The results become the current maps, which
// the next step of a transition compares against.
void SubStatesManager::blendObjectSubStates(const std::string& from, const std::string& to, double t) {
  zvdx::Scene* scene = this->scene();
  const float tf = float(t);
  ObjectIds one;
  one.append(zvdx::kInvalidMovableUID);

  // Copies: the callbacks record into the current maps while this runs.
  TransformMap resultTm;
  // Both names must exist before operator[] is used, or it would insert them. If either is
  // missing, no transform is applied and the current transforms end up empty.
  if (objTmSubStates.count(from) && objTmSubStates.count(to)) {
    const TransformMap a = objTmSubStates[from], b = objTmSubStates[to];
    // Stands in for a missing current transform. An object's usual matrix is not all zeros, so the
    // comparison below then differs and the transform is sent to the scene.
    static const ZUtils::Transform zeros(ZUtils::Matrix({0, 0, 0}, {0, 0, 0}, {0, 0, 0}), {0, 0, 0});
    for (const auto& [id, ta] : a) {
      ZUtils::Transform x = ta;
      // Equal ends skip the interpolation, so an object that does not move keeps its exact stored
      // floats and gathers no rounding noise.
      if (auto inB = b.find(id); inB != b.end() && !sameObjectTransform(inB->second, ta)) {
        const ZUtils::Transform& tb = inB->second;
        x.m = ZUtils::interpolateMatrix(ta, tb, t, true);
        // Offsets blend linearly: from (0,0,0) to (10,0,0) at t = 0.25 gives (2.5,0,0).
        x.offset = ta.offset * (1.0f - tf) + tb.offset * tf;
      }
      auto now = currentObjTm.find(id);
      // Compared with the current map and not with the scene, so repeating a step at the same t
      // sends nothing again.
      if (!sameObjectTransform(x, now != currentObjTm.end() ? now->second : zeros) && scene) {
        one[0] = id;
        scene->replaceTransformation(&one, x, false);
        if (markTransformsChanged) markTransformsChanged(callbackApp, &one);
      }
      resultTm[id] = x;
    }
  }

  // Visibility switches to the from side at once.
  const VisibilityMap fromVis = mapOrEmpty(objVisSubStates, from);
  // The maps are compared as a whole: a single difference sends every visibility held under `from`
  // again.
  if (objVisSubStates.count(from) && fromVis != currentObjVis && scene) {
    for (const auto& [id, visible] : fromVis) {
      one[0] = id;
      scene->setObjectsVisibility(&one, visible);
      if (updateVisibility) updateVisibility(callbackApp, &one, visible);
    }
  }

  const PivotMap fromPv = mapOrEmpty(objPivotSubStates, from);
  const PivotMap toPv = mapOrEmpty(objPivotSubStates, to);
  PivotMap resultPv;
  for (const auto& [id, pa] : fromPv) {
    ZUtils::Vector q = pa;
    // From (2,0,0) to (6,0,0) at t = 0.5 the pivot is (4,0,0). The blend is done on
    // matrix-multiplied pivots, before the conversion to own coordinates.
    if (auto inB = toPv.find(id); inB != toPv.end() && !samePivot(inB->second, pa))
      q = pa + (inB->second - pa) * tf;
    auto now = currentObjPivots.find(id);
    if (!samePivot(q, now != currentObjPivots.end() ? now->second : ZUtils::Vector(0, 0, 0)) && scene) {
      one[0] = id;
      // The matrix of now, after the transforms above.
      scene->objects.setPivotRaw(id, inverseMatrix(transformOf(*scene, id).m) * q);
      updateGizmos(scene);
      if (markPivotsChanged) markPivotsChanged(callbackApp, &one);
    }
    resultPv[id] = q;
  }
  if ((!fromPv.empty() || !toPv.empty()) && app && !app->selectionIsEmpty()) {
    const int tool = app->currentTool();
    if (tool >= 2 && tool <= 5) updateGizmos(scene);
  }

  currentObjTm = std::move(resultTm);
  currentObjVis = fromVis;
  currentObjPivots = std::move(resultPv);
}

// --- Giving back what a step found ---

void SubStatesManager::setObjectMaps(const ObjectMaps& maps) {
  // The counterpart of objectMaps(): all six maps are replaced, while the scene, the modified bit
  // and the id sets stay as they are.
  objTmSubStates = maps.transforms;
  objVisSubStates = maps.visibility;
  objPivotSubStates = maps.pivots;
  currentObjTm = maps.currentTransforms;
  currentObjVis = maps.currentVisibility;
  currentObjPivots = maps.currentPivots;
}

void SubStatesManager::takeObjectValues(TransformMap& transforms, VisibilityMap& visibility, PivotMap& ownPivots) {
  zvdx::Scene* scene = this->scene();
  if (!scene) return;
  // An id found in any one map gets all three values, unlike in addPresentValues, where each map
  // adds just its own sort. The pivot is taken without the matrix, so it can be given back
  // whatever the transform is by then.
  auto add = [&](zvdx::MovableUID id) {
    if (!scene->objects.isLiveObject(id)) return;
    transforms.emplace(id, transformOf(*scene, id));
    visibility.emplace(id, objectShown ? objectShown(callbackApp, id) : scene->isObjectVisible(id));
    ownPivots.emplace(id, pivotOf(*scene, id));
  };
  auto addAll = [&](const auto& held) {
    for (const auto& entry : held) add(entry.first);
  };
  for (const auto& [name, held] : objTmSubStates) addAll(held);
  for (const auto& [name, held] : objVisSubStates) addAll(held);
  for (const auto& [name, held] : objPivotSubStates) addAll(held);
  addAll(currentObjTm);
  addAll(currentObjVis);
  addAll(currentObjPivots);
}

void SubStatesManager::giveBackObjectValues(const TransformMap& transforms, const VisibilityMap& visibility,
                                            const PivotMap& ownPivots) {
  zvdx::Scene* scene = this->scene();
  if (!scene) return;
  ObjectIds one;
  one.append(zvdx::kInvalidMovableUID);
  bool pivotsMoved = false;
  for (const auto& [id, t] : transforms) {
    // Checking against the scene avoids needless callbacks, which may record into the maps, for
    // objects that already have the wanted value.
    if (!scene->objects.isLiveObject(id) || sameObjectTransform(transformOf(*scene, id), t)) continue;
    one[0] = id;
    scene->replaceTransformation(&one, t, false);
    if (markTransformsChanged) markTransformsChanged(callbackApp, &one);
  }
  for (const auto& [id, pivot] : ownPivots) {
    if (!scene->objects.isLiveObject(id) || samePivot(pivotOf(*scene, id), pivot)) continue;
    one[0] = id;
    scene->objects.setPivotRaw(id, pivot);
    if (markPivotsChanged) markPivotsChanged(callbackApp, &one);
    pivotsMoved = true;
  }
  // One refresh after all pivots is enough, as the gizmos follow the selection and not a single
  // object.
  if (pivotsMoved) updateGizmos(scene);
  // Showing or hiding an object does its whole subtree.
  auto giveBack = [&](zvdx::MovableUID id) {
    // The present state is asked at each visit, after the parent was handled. If a parent is to be
    // shown and its child hidden, showing the parent also shows the child, and the visit to the
    // child then hides it again. Objects without a stored value return true so that their
    // descendants are still reached.
    auto it = visibility.find(id);
    if (it == visibility.end() || !scene->objects.isLiveObject(id)) return true;
    if ((objectShown ? objectShown(callbackApp, id) : scene->isObjectVisible(id)) == it->second) return true;
    one[0] = id;
    scene->setObjectsVisibility(&one, it->second);
    if (updateVisibility) updateVisibility(callbackApp, &one, it->second);
    return true;
  };
  // The application's walk provides the order of parents first; without it the stored objects are
  // taken in ascending id order.
  if (app)
    app->visitSceneObjects(giveBack, zvdx::kInvalidMovableUID, true);
  else
    for (const auto& entry : visibility) giveBack(entry.first);
}
