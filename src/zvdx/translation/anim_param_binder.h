#pragma once
// A load's animation settings and its collector of animated parameters:
// while plug-ins are translated each parameter that may be animated is
// bound, which makes its track; the scene's animation loading then fills
// the track's keys from the parameter and empties the binder.
#include <cstdint>
#include <deque>
#include <vector>

#include "utils/core/transform.h"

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

  AnimParamBinder() = default;
  // Tracks that outlive the binder forget their records.
  ~AnimParamBinder() { clear(); }
  AnimParamBinder(const AnimParamBinder&) = delete;
  AnimParamBinder& operator=(const AnimParamBinder&) = delete;

  // The parameter by name, or by index when the name is null. Null when
  // nothing was bound: no plug-in, no such parameter, a file that is not
  // animated, a parameter with fewer than two keys, or a refused track.
  BoundParam* bindParam(ZUtils::ZorvPlugin* plugin, const char* name, AnimSequenceSet& tracks,
                        const AnimationSettings& settings, int valueType,
                        const ZUtils::Transform* postTransform, const ZUtils::Transform* preTransform,
                        int paramIndex, int component);

  // The track category of a plug-in: 1 cameras, 2 lights and sky, 4
  // textures, 8 anything else.
  static uint32_t trackCategory(ZUtils::ZorvPlugin* plugin);

  int32_t bindCount() const { return m_bindCount; }
  // In binding order.
  const std::vector<BoundParam*>& records() const { return m_records; }
  // Tracks forget their records and every record goes.
  void clear();

 private:
  BoundParam* m_freeList = nullptr;
  int32_t m_bindCount = 0;
  std::deque<BoundParam> m_pool;  // stable addresses
  std::vector<BoundParam*> m_records;
};

}  // namespace zvdx
