#pragma once
// The receivers of sampled animation values and the context an evaluation
// hands them.
#include <cstdint>

namespace zvdx {

class ObjectTable;
class Scene;
class TLASWrapper;
struct CameraParams;

struct AnimEvalContext {
  Scene* scene = nullptr;
  TLASWrapper* tlas = nullptr;
  CameraParams* currentCamera = nullptr;
  ObjectTable* objects = nullptr;
  uint8_t cameraChanged = 0;
  uint8_t cameraSettingsChanged = 0;
};

class AnimDestinationBase {
 public:
  virtual ~AnimDestinationBase() = default;
};

template <class T>
class AnimDestination : public AnimDestinationBase {
 public:
  virtual void setValue(const T& value, AnimEvalContext& context) = 0;
};

}  // namespace zvdx
