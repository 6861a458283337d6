#pragma once
// The receivers of sampled animation values and the context an evaluation
// hands them.
#include <cstdint>

namespace zvdx {

class TransformTree;
class Scene;
class TLASWrapper;
struct CameraParams;

struct AnimEvalContext {
  Scene* scene = nullptr;
  TLASWrapper* tlas = nullptr;
  CameraParams* currentCamera = nullptr;
  TransformTree* objects = nullptr;
  uint8_t cameraChanged = 0;
  uint8_t cameraSettingsChanged = 0;
};

// A destination is never deleted from outside: its track disposes of it
// through release, so that one taken from a pool goes back there.
class AnimDestinationBase {
 public:
  // Plain destinations delete themselves; pooled ones override this.
  virtual void release() { delete this; }

 protected:
  virtual ~AnimDestinationBase() = default;
};

// Virtual inheritance: a destination of several value types is still one
// object with one release.
template <class T>
class AnimDestination : public virtual AnimDestinationBase {
 public:
  virtual void setValue(const T& value, AnimEvalContext& context) = 0;

 protected:
  ~AnimDestination() override = default;
};

// Deleter of owning pointers to destinations.
struct AnimDestinationRelease {
  void operator()(AnimDestinationBase* destination) const {
    if (destination) destination->release();
  }
};

}  // namespace zvdx
