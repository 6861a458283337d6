#pragma once
// Importance-map stages (ray-generation record 4), one thread per grid cell.
// The finished map of a W x H table, (W + 32) x (H + 4) floats:
//   rows y < H, columns x < W: the row's cumulative distribution (inclusive,
//     the last entry 1; a row without energy is uniform);
//   column W of row y < H: the row's luminance sum;
//   row H, columns y < H: the cumulative distribution over rows (inclusive);
//   (W, H): the total; columns W + 1 to W + 3 are working space.
// Tables are square (H <= W + 32 is what row H needs).
// Stage 0 writes the luminance of each texel (times sin(theta) of its row for
// an environment, source kind 0). Stages 1 and 3 are doubling-stride prefix
// sums (stage 3 ping-pongs between columns W + 1 and W + 2 and its last pass
// writes the total), stage 2 copies the row sums out, stage 4 the marginal
// distribution, stage 5 normalises the rows, 32 threads per row.
#include <cstdint>
#include <functional>

namespace d3d12::engine {
class KernelRegistry;
}

namespace zvdx::kernels {

// Ray-generation record 4. Bindings (space 0): b7 the control data; u50 the
// map and u51 the scratch texture (R32_FLOAT, at least (W + 32) x (H + 4));
// u116 the total (one float); t(165 + word 32) the source texture of the
// scene heap's texture section.
inline constexpr char kImportanceMapRayGenName[] = "rayGenCreateImportanceMap";

struct ImportanceMapImage {
  float* texels;
  uint32_t pitch;  // floats per row (W + 32)
  float& at(uint32_t x, uint32_t y) const { return texels[size_t(y) * pitch + x]; }
};

struct ImportanceMapStage {
  uint32_t width, height;  // control words 33, 34
  uint32_t stage;          // 35
  uint32_t argument;       // 36
  uint32_t input, output;  // 37, 38
  uint32_t last;           // 39

  // From the 52 words of the control data.
  static ImportanceMapStage fromControlWords(const uint32_t* words);
};

// Luminance of the source at texture coordinates (u, v) in [0, 1].
using ImportanceSource = std::function<float(float u, float v)>;

// Thread (x, y) of the stage's grid. images[0] is the map, images[1] the scratch texture.
void importanceMapThread(const ImportanceMapStage& stage, uint32_t x, uint32_t y,
                         const ImportanceMapImage images[2], const ImportanceSource& source, float* total);

struct ImportanceSample {
  float u, v;  // texture coordinates
  float pdf;   // density over the unit square of (u, v)
};

// Draws the texel of the finished map that two uniform numbers in [0, 1) select.
ImportanceSample sampleImportanceMap(const ImportanceMapImage& map, uint32_t width, uint32_t height,
                                     float xi0, float xi1);

// The density over the unit square with which sampleImportanceMap draws (u, v).
float importanceMapPdf(const ImportanceMapImage& map, uint32_t width, uint32_t height, float u, float v);

// The texels of a sourceWidth-wide axis whose centres fall in cell `cell` of
// `cells` (at least the nearest one): [first, end).
void sourceTexelSpan(uint32_t sourceWidth, uint32_t cell, uint32_t cells, uint32_t& first, uint32_t& end);

void registerImportanceMapKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
