/*
 * Handles the life of a scatter object: setting it up, cloning it, choosing its defaults and
 * taking it down. The constructor subscribes the object to its own properties and to its five
 * graph slots, and both kinds of notification end in requestUpdate. That only puts the object's id
 * in the scene's pending set; no scattering happens here. A new or loaded object must still pass
 * through initNew or afterLoad, which pick defaults by its version. The destructor undoes the
 * subscriptions and takes the id out of the pending set.
 */
#include "zvdx/scene/morva_scatter_ex.h"

#include <cstdlib>

#include "zvdx/device/hub_context.h"
#include "zvdx/options/object_property_descs.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

namespace {

// Set by a live-link host and skipped by the value copy.
constexpr const char* kTransientLookAt[] = {"look_at_use_external", "look_at_external_p1", "look_at_external_p2"};

}  // namespace

MorvaScatterEx::MorvaScatterEx(Scene* owner, MovableUID id) : MovableObject(kObjectScatter, owner, id) {
  block.object = this;
  block.scene = owner;
  // Without an owner or a hub the descriptions are passed as null.
  createObjectProperties(owner && owner->hub ? owner->hub->propertyDescriptions : nullptr, *this, &block);
  addObserver(static_cast<PropertyObserver*>(this));
  if (owner) {
    // The destructor removes observers by the same keys, so kind, id and slot must match there.
    for (const char* slot : kSlots) owner->graph.addObserver({Graph::kObjectNode, id, slot}, this);
    observersRegistered = true;
  }
  properties.resetToDefaults();
  // Asked for explicitly, so the object becomes pending even if the reset reports no change.
  requestUpdate();
}

MorvaScatterEx::~MorvaScatterEx() {
  // The scene must not find the id of a destroyed object in its pending set.
  if (scene) scene->pendingProceduralObjects.erase(id);
  removeObserver(static_cast<PropertyObserver*>(this));
  // Once the graph has been cleared, onGraphCleared has reset the flag and there is nothing left
  // to remove.
  if (scene && observersRegistered)
    for (const char* slot : kSlots) scene->graph.removeObserver({Graph::kObjectNode, id, slot}, this);
  if (scene && generatedGeometry) scene->updateDirtyGeometry(generatedGeometry);
  releaseTextureMaps();
}

// The constructor has already registered the copy and made it pending. Without a scene no
// connections are copied, only values and lists.
MovableObject* MorvaScatterEx::clone(MovableUID newObjectId, int32_t, uint8_t flag) {
  auto* copy = new MorvaScatterEx(scene, newObjectId);
  if (scene)
    for (const char* slot : kSlots)
      scene->graph.copyInboundConnections({Graph::kObjectNode, newObjectId, slot},
                                          {Graph::kObjectNode, id, slot}, flag != 0);
  copy->properties.copyValuesFrom(properties);
  // A clone scatters differently. The value is stored as it comes, also
  // where it lies outside the key's limits.
  if (Property* seed = copy->properties.find("common.seed")) seed->setValue(Variant(int32_t(std::rand() % 32000)));
  // From here to overrideTransforms the shared pointers are copied, so both objects hold the same
  // vectors. Editing one in place would change both; readFromPlugin and readSplinesAndAreas put
  // new vectors in instead.
  copy->targetFactors = targetFactors;
  copy->modelFrequencies = modelFrequencies;
  copy->modelParents = modelParents;
  copy->splineVertices = splineVertices;
  copy->splineVertexCounts = splineVertexCounts;
  copy->splineTransforms = splineTransforms;
  copy->areaSplineVerticesA = areaSplineVerticesA;
  copy->areaSplineVerticesB = areaSplineVerticesB;
  copy->areaSplineVertexCountsA = areaSplineVertexCountsA;
  copy->areaSplineVertexCountsB = areaSplineVertexCountsB;
  copy->altitudeFalloffCurve = altitudeFalloffCurve;
  copy->lookAtFalloffCurve = lookAtFalloffCurve;
  copy->overrideIds = overrideIds;
  copy->overrideTransforms = overrideTransforms;
  // These are plain vectors, so the clone gets its own rows.
  for (int i = 0; i < kAreaTableCount; ++i) copy->areaParams[i] = areaParams[i];
  copy->altitudeFalloffInterpolation = altitudeFalloffInterpolation;
  copy->lookAtFalloffInterpolation = lookAtFalloffInterpolation;
  copy->flipAxis = flipAxis;
  for (const char* name : kTransientLookAt) {
    const Property* from = properties.find(name);
    Property* to = copy->properties.find(name);
    if (!from || !to) continue;
    to->setFlags(from->flags);
    to->setTextVariant(from->textVariant);
    to->baseValue = from->baseValue;
    to->setValue(from->value);
  }
  // The texture maps stay behind: the clone bakes nothing until it is read
  // from a plug-in.
  return copy;
}

void MorvaScatterEx::initNew() {
  // The version is set before the defaults are applied, since applyVersionDefaults does nothing
  // for a version of 0 or less. The Modified flag marks it as a set value, not a default.
  if (Property* version = block.version) {
    version->setValue(Variant(int32_t(1)));
    version->setFlags(version->flags | Property::Modified);
  }
  applyVersionDefaults();
}

void MorvaScatterEx::afterLoad() { applyVersionDefaults(); }

// Objects of version 1 and later start from the newer defaults; what the
// user or the file set stays.
void MorvaScatterEx::applyVersionDefaults() {
  if (!block.version || block.version->value.intValue() <= 0) return;
  // The new value is stored without the Modified flag being added here, so it still stands as a
  // default.
  const auto renew = [](Property* p, const Variant& v) {
    if (p && !p->isModified()) p->setValue(v);
  };
  renew(block.include_children_of_models, Variant(true));
  renew(block.transforms_rotation_preserve, Variant(false));
  renew(block.transforms_scale_preserve, Variant(false));
  renew(block.targets_tangent_mode, Variant(int32_t(1)));
}

void MorvaScatterEx::afterValueChange(Property&) { requestUpdate(); }

void MorvaScatterEx::onConnectionChanged(const Graph::ConnectionKey&, int64_t, bool) { requestUpdate(); }

void MorvaScatterEx::requestUpdate() {
  // Several changes before the next update leave a single entry for the object.
  if (scene) scene->pendingProceduralObjects.insert(id);
}

}  // namespace zvdx
