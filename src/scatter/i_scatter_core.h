#pragma once
// The engine's interface: one engine per caller, fed one InputData per
// run, read back by model and instance index. The slot order is fixed.
#include "platform/ostrel/entity.h"
#include "scatter/cached_config.h"

namespace Ostrel::Scatter {

class OSTREL_SCATTER_API IScatterCore : public Polymorphic {
 public:
  ~IScatterCore() override = default;
  // Replaces all results; returns at once while the engine is not started.
  virtual void generate(InputData&& input, Function<bool()> keepGoing) = 0;
  // Drops models, instances, targets and caches, not the overrides.
  virtual void clear() = 0;
  // The rest-pose time of the last run's dependent configuration.
  virtual Optional<int32_t> getRestPoseTime() const = 0;
  // Model and instance indices lie in [0, count): they are not checked.
  virtual int32_t getModelCount() const = 0;
  virtual const ModelData* getModel(int32_t modelIndex) const = 0;
  // Linked instances included.
  virtual int32_t getInstanceCount() const = 0;
  virtual InstanceInfo getInstance(int32_t index, const TransformsCachedConfig& transforms) const = 0;
  virtual int32_t getInstanceModelIndex(int32_t index) const = 0;
  virtual Optional<bool> isInstanceTriangleVisible(int32_t index, int32_t triangle) const = 0;
  virtual bool isInstanceElementVisible(int32_t index, int32_t element) const = 0;
  virtual bool isWholeInstanceVisible(int32_t index) const = 0;
  // With a transform, sets the override of a root instance's id; without,
  // removes it.
  virtual void setInstanceOverride(uint64_t id, Optional<const AffineTm&> transform) = 0;
  virtual void clearInstanceOverrides() = 0;
  virtual bool getLinkedInstancesInfo(int32_t index, int32_t& first, int32_t& count) const = 0;
  // The instances before linked instances were added.
  virtual int32_t getRootInstanceCount() const = 0;
  virtual AffineTm calculateOverrideTransform(int32_t index, const AffineTm& delta) const = 0;
  virtual Optional<InstanceSurfaceLocation> getInstanceSurfaceLocation(int32_t index) const = 0;
};

}  // namespace Ostrel::Scatter
