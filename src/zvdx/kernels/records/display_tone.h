#pragma once
// How the display turns the accumulated radiance into what it shows, as far
// as the noise threshold judges a pixel by it: the exposure, then the
// highlight burn or the filmic curve with its gamma, then the sRGB encoding
// (the grading after the curve is left out). The core uploads it into
// "Image Options GPU" behind the frame constants.
#include <cstddef>
#include <cstdint>

#include "zvdx/kernels/records/frame_constants.h"

namespace zvdx {

struct DisplayTone {
  float scale[4];      // per channel the camera multiplier x 2^EV (auto exposure left out); w 1
  float hilightBurn;   // 1 leaves the image
  int32_t filmicType;  // 0 off, 1 Hable, 2 AMPAS
  float filmicGamma;
  float hableShoStr;
  float hableLinStr;
  float hableLinAngle;
  float hableToeStr;  // at least 0.001
  float hableYScale;
};

static_assert(sizeof(DisplayTone) == 48);
static_assert(offsetof(DisplayTone, hilightBurn) == 16);
static_assert(offsetof(DisplayTone, filmicType) == 20);
static_assert(offsetof(DisplayTone, hableYScale) == 44);

// "Image Options GPU" as the core uploads it (256 bytes).
struct ImageOptionsRecord {
  FrameConstants frame;
  DisplayTone tone;
};

static_assert(offsetof(ImageOptionsRecord, tone) == 144);
static_assert(sizeof(ImageOptionsRecord) <= 256);

}  // namespace zvdx
