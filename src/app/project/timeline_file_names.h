#pragma once
// The names a project file gives the timeline's flags and easings.
#include <cstring>
#include <utility>

#include "app/project/animation.h"

// The scene animation's flag bits, as the scene item's members.
inline constexpr std::pair<const char*, unsigned> kSceneAnimationFlagNames[] = {
    {"use_camera", SceneAnimation::kCamera},
    {"use_lights", SceneAnimation::kLights},
    {"use_objects", SceneAnimation::kObjects},
    {"use_materials_and_textures", SceneAnimation::kMaterials},
    {"use_frame_interpolation", SceneAnimation::kFrameInterpolation}};

// A transition's easing by its code; codes outside them are linear.
inline constexpr const char* kEasingNames[] = {"linear", "in_quad", "out_quad", "in_out_quad"};

inline const char* easingName(int easing) {
  return easing >= 0 && easing < 4 ? kEasingNames[easing] : kEasingNames[0];
}

// The code of a name; `fallback` for any other text.
inline int easingOfName(const char* name, int fallback) {
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(name, kEasingNames[i]) == 0) return i;
  return fallback;
}
