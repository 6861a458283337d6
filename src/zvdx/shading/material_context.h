#pragma once
// The contexts every conversion of materials and textures is given: the
// loaded file's context, made by the scene, and the animation context that
// travels with it. Graph building reads both, so they live below the
// material manager.
#include <cstdint>

namespace zvdx {

class AdvancedPathResolver;
class AnimParamBinder;
class AnimSequenceSet;
class MaterialLiveLinkBinding;
struct AnimationSettings;

// The per-loaded-file context of every conversion, made by the scene.
struct MaterialContext {
  int32_t rendererMajorVersion = 0;  // of the scene's "InfoRenderEngine" "version"; 0 unknown
  int32_t sceneId = -1;
  int32_t assetIndex = -1;
  AdvancedPathResolver* pathResolver = nullptr;
  MaterialLiveLinkBinding* liveLink = nullptr;  // null outside the live-link scene
  float framesPerSecond = 24.0f;
  bool keepNames = false;  // a loaded scene file: material names are registered
  int32_t defaultUVChannel = 1;
};

// The animation context passed along with a material context.
struct AnimBindContext {
  AnimSequenceSet* trackSet = nullptr;
  AnimParamBinder* binder = nullptr;
  const AnimationSettings* animationSource = nullptr;
  MaterialLiveLinkBinding* liveLink = nullptr;  // with it nothing is bound
  double time = 0.0;                            // in frames
};

}  // namespace zvdx
