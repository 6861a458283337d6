#pragma once
// Composition guides (rule of thirds, central cross, golden spiral, golden
// ratio, diagonals) drawn in screen space as 1-pixel lines into the raster
// overlay texture, which the output pass blends over the image and widens.
#include <cstdint>

#include "zvdx/device/raster_mesh.h"
#include "zvdx/device/raster_pass.h"
#include "zvdx/device/texture.h"

namespace zvdx {

class RasterPassContext;

class GridOverlay {
 public:
  static constexpr int kTypes = 5;

  // Builds the five guides on the CPU; the buffers come with the first init
  // that has a context.
  GridOverlay();

  // Builds the pass once ("gridOverlayPass", "gridOverlayPipelineState") and
  // sets viewport and scissor to the current size. Throws HrException when
  // the device refuses a part, ComError(E_POINTER) when one is missing.
  void init();
  // Stores a new size and re-runs init.
  void resize(int32_t newWidth, int32_t newHeight);
  // Records the current guide into target (cleared to 0 first when `clear`).
  // A type outside 0 to 4 draws nothing: the type indexes the guide tables.
  void draw(Texture& target, bool clear);

  void addRuleOfThirds();
  void addCentralCross();
  void addGoldenSpiral();
  void addGoldenRatio();
  void addDiagonals();

  uint8_t enabled = 0;
  uint8_t flipHorizontal = 0;
  uint8_t flipVertical = 0;
  int32_t type = 0;
  float colour[3] = {0.0f, 0.0f, 0.0f};
  RasterMesh mesh;
  RasterDrawList guideTables[kTypes];
  RasterPass pass;
  RasterPassContext* context = nullptr;  // the core's, not owned
  int32_t width = 1280;
  int32_t height = 720;

 private:
  void line(float x0, float y0, float x1, float y1);
  void finishGuide(int guide, int32_t firstVertex);
  bool hasBuffers = false;
};

}  // namespace zvdx
