#pragma once
// A load's animation settings and its collector of animated parameters. In
// this form the binder binds nothing: bindParam answers null, so parameters
// copied into properties stay constant until animation loading lands.
#include <cstdint>

#include "utils/transform.h"

namespace ZUtils {
class ZorvPlugin;
class ZorvPluginParameter;
}  // namespace ZUtils

namespace zvdx {

class AnimSequenceBase;
class AnimSequenceSet;

// How the file's animation is read; the first byte says whether it is
// animated at all.
struct AnimationSettings {
  uint8_t animated = 0;
  uint8_t timeOverride = 0;
  float speed = 1.0f;
  int32_t type = 0;
  int32_t offset = 0;
  int32_t start = 0;
  int32_t length = 0;
  double frameDuration = 1.0;
  double speedRatio = 1.0;
};

class AnimParamBinder {
 public:
  // One bound parameter and the track made for it.
  struct BoundParam {
    ZUtils::ZorvPluginParameter* parameter = nullptr;
    int32_t element = 0;
    uint8_t hasPreTransform = 0;
    uint8_t hasPostTransform = 0;
    ZUtils::Transform preTransform;
    ZUtils::Transform postTransform;
    int32_t valueType = 0;
    AnimSequenceBase* track = nullptr;
    int32_t component = -1;
    int32_t nextKey = 0;
    BoundParam* nextFree = nullptr;
  };

  // The parameter by name, or by index when the name is null; the record of
  // the binding, or null when nothing was bound (always, in this form).
  BoundParam* bindParam(ZUtils::ZorvPlugin* plugin, const char* name, AnimSequenceSet& tracks,
                        const AnimationSettings& settings, int valueType,
                        const ZUtils::Transform* postTransform, const ZUtils::Transform* preTransform,
                        int paramIndex, int component);

  int32_t bindCount() const { return m_bindCount; }

 private:
  int32_t m_bindCount = 0;
};

}  // namespace zvdx
