#pragma once
// Where the stored pixels of a texture sit in its full frame, and the
// mapping of texture coordinates (v grows upwards: v = 1 is row 0) into the
// stored array.
#include <cstdint>

namespace ZUtils {

struct TextureWindow {
  // The full frame.
  int32_t displayX = 0;
  int32_t displayY = 0;
  int32_t displayWidth = 0;
  int32_t displayHeight = 0;
  // The stored pixel array inside it.
  int32_t dataX = 0;
  int32_t dataY = 0;
  int32_t dataWidth = 0;
  int32_t dataHeight = 0;
  // 1 when the two rectangles differ.
  int32_t windowsDiffer = 0;
};

// uv to a continuous pixel position in the stored array; false when it lies
// outside. Any non-zero wrap mode wraps both coordinates into the frame.
// A coordinate that is not finite is always outside: it would become no
// pixel index.
bool mapUVToPixel(const TextureWindow& window, const float uv[2], double& x, double& y, int wrap);

// uv to coordinates normalised to the stored array (0 ... 1 across it).
bool mapUVToCrop(const TextureWindow& window, const float uv[2], double& s, double& t, int wrap);

}  // namespace ZUtils
