#pragma once
// The program's own interactive denoiser, as far as the chain needs it yet:
// the switches and strength that post-processing hands over every frame, its
// size, and the previous-frame guide buffers the chain copies and returns to
// the unordered-access state. Its passes and history come with the denoiser
// itself; until then it records nothing.
#include <cstdint>
#include <string>

#include "zvdx/device/texture.h"

namespace zvdx {

class RasterPassContext;

class InteractiveDenoiser {
 public:
  // `checker` 1 filters the checkerboard half of the image.
  void init(RasterPassContext* context, const char* name, int checker, int width, int height);
  // Records the size; `create` false records only the size. True when the
  // resources exist (or are not wanted).
  bool createResources(int width, int height, bool create, unsigned* rtvSlot);
  void resetHistory() {}

  RasterPassContext* context = nullptr;
  std::string name;
  int32_t checker = 0;
  bool temporalEnabled = true;
  bool spatialEnabled = true;
  int32_t iterations = 5;
  float strength = 0.5f;
  int32_t width = 0;
  int32_t height = 0;
  // Previous-frame guides; empty until the denoiser creates them.
  Texture texNormDepthPrev;
  Texture texSvgfIDPrev;
};

}  // namespace zvdx
