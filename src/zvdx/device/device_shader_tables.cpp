// The device's read-only shader tables and per-thread scratch buffers.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "zvdx/device/device.h"
#include "zvdx/device/lobe_table.h"

namespace zvdx {
namespace {

// The permutation of the improved Perlin noise reference implementation.
constexpr uint8_t kNoisePermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,
    69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,
    94,  252, 219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136,
    171, 168, 68,  175, 74,  165, 71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122,
    60,  211, 133, 230, 220, 105, 92,  41,  55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161,
    1,   216, 80,  73,  209, 76,  132, 187, 208, 89,  18,  169, 200, 196, 135, 130, 116, 188, 159, 86,
    164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250, 124, 123, 5,   202, 38,  147, 118, 126,
    255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189, 28,  42,  223, 183, 170, 213,
    119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,   129, 22,  39,  253,
    19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,  242, 193,
    238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,
    222, 114, 67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// 512 entries for the doubled permutation plus 64 for the simplex rows.
constexpr int kTenvorCount = 576;
// Offsets from -3 to 3 on three axes: 7 * 7 * 7 = 343.
constexpr int kNeighbourRecords = 343;

// The permutation twice, then the 64 rows of the four-dimensional simplex
// traversal table packed a + 4b + 16c + 64d. Row c answers the comparisons
// (x>y, x>z, y>z, x>w, y>w, z>w) as bits 5 to 0; each entry is the rank of
// its coordinate, and rows of contradictory comparisons are zero.
std::array<int32_t, kTenvorCount> tenvorNoiseData() {
  std::array<int32_t, kTenvorCount> out{};
  // Doubling lets a shader index with the sum of two byte values, at most 510, without wrapping it
  // first.
  for (int i = 0; i < 512; ++i) out[size_t(i)] = kNoisePermutation[i & 255];
  for (int c = 0; c < 64; ++c) {
    const bool xy = c & 32, xz = c & 16, yz = c & 8, xw = c & 4, yw = c & 2, zw = c & 1;
    // A comparison gives one point to the larger coordinate of its pair. For c = 63 all six hold,
    // so the ranks are 3, 2, 1, 0 and the packed entry is 3 + 4 * 2 + 16 * 1 + 64 * 0 = 27.
    const int rank[4] = {xy + xz + xw, !xy + yz + yw, !xz + !yz + zw, !xw + !yw + !zw};
    // A real ordering uses the ranks 0 to 3 once each, so two equal ranks reveal a cycle. Row 47
    // claims x > y, y > z and z > x; x, y and z all get rank 2, and the row becomes 0.
    bool consistent = true;
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b) consistent &= rank[a] != rank[b];
    out[size_t(512 + c)] = consistent ? rank[0] + 4 * rank[1] + 16 * rank[2] + 64 * rank[3] : 0;
  }
  return out;
}

// Every cell offset in [-3, 3]³ with the smallest squared distance between
// the centre cell and it, nearest first.
std::vector<std::array<int32_t, 4>> closestNeighbourCubes() {
  std::vector<std::array<int32_t, 4>> out;
  out.reserve(kNeighbourRecords);
  for (int x = -3; x <= 3; ++x)
    for (int y = -3; y <= 3; ++y)
      for (int z = -3; z <= 3; ++z) {
        int w = 0;
        for (int c : {x, y, z}) {
          // Cells are one unit wide, so an offset of 0 or 1 leaves no gap on that axis and an
          // offset of 3 leaves 2. Offset (3, -2, 1) gives 4 + 1 + 0 = 5.
          const int gap = std::max(std::abs(c) - 1, 0);
          w += gap * gap;
        }
        out.push_back({x, y, z, w});
      }
  // Equal gaps are ordered by centre distance and then by coordinates: (1, 1, 1) with gap 0
  // precedes (2, 0, 0) with gap 1, though both lie near the centre. No two entries share all
  // coordinates, so the order is fully determined even though std::sort is not stable.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    const int ra = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    const int rb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
    return std::tie(a[3], ra, a[0], a[1], a[2]) < std::tie(b[3], rb, b[0], b[1], b[2]);
  });
  return out;
}

}  // namespace

// The host arrays may be locals, because createBufferWithData has copied them into upload memory
// by the time it returns. Nothing is reported back from here: a table or scratch buffer that could
// not be made is left with a count of 0, and the remaining ones are still attempted.
void Device::uploadShaderTables(const ZUtils::Table<int>& perlin, const ZUtils::Table<int>& pairs,
                                const ZUtils::Table<int>& digits, const ZUtils::Table<int>& inverse) {
  const ZUtils::CharString unnamed;
  createBufferWithData(shaderTables[kPerlinNoise], perlin.items, perlin.count, 4, "Perlin Noise Data", "");
  const std::array<int32_t, kTenvorCount> tenvor = tenvorNoiseData();
  createBufferWithData(shaderTables[kTenvorNoise], tenvor.data(), kTenvorCount, 4, "Tenvor Noise Data", "");
  const std::vector<std::array<int32_t, 4>> cubes = closestNeighbourCubes();
  // The records go up as plain 32-bit words, 343 * 4 = 1372 elements, so the stride is 4 and not
  // 16.
  createBufferWithData(shaderTables[kClosestNeighbours], cubes.data(), int(cubes.size()) * 4, 4,
                       "Closest Neighbours Cubes", "");

  createScratchBuffer(scratchBuffers[kThreadWords], threadCount * kThreadWordCount, 4);
  createScratchBuffer(scratchBuffers[kThreadWord], threadCount, 4);
  createScratchBuffer(scratchBuffers[kRecord20], 1, 20);

  // Two ints form one 8-byte element, so 10 ints become 5 pairs; an odd last int would be left
  // out.
  createBufferWithData(shaderTables[kBaseOffsetPairs], pairs.items, pairs.count / 2, 8, unnamed, "");
  createBufferWithData(shaderTables[kDigits], digits.items, digits.count, 4, unnamed, "");
  createBufferWithData(shaderTables[kInverse], inverse.items, inverse.count, 4, unnamed, "");

  // The order reflection, forward, diffuse must match the ShaderTable enum, because the upload
  // loop below computes its slots from the index.
  LobeTable lobes[3];
  lobes[0].build(LobeTable::Lobe::Reflection, 50, 50, 1, 50);
  lobes[1].build(LobeTable::Lobe::Forward, 50, 50, 50, 50);
  lobes[2].build(LobeTable::Lobe::Diffuse, 1, 1, 1, 50);
  int32_t dimensions[12];
  for (int t = 0; t < 3; ++t) {
    dimensions[4 * t + 0] = lobes[t].d0;
    dimensions[4 * t + 1] = lobes[t].d1;
    dimensions[4 * t + 2] = lobes[t].d2;
    dimensions[4 * t + 3] = lobes[t].d3;
  }
  createBufferWithData(shaderTables[kLobeDimensions], dimensions, 3, 16, unnamed, "");
  for (int t = 0; t < 3; ++t) {
    // Lobe and CDF slots alternate in the enum, hence the step of 2: t = 1 reaches kForwardLobe
    // here and kForwardCdf in the next call. Reordering the enum would send data to the wrong
    // slots.
    createBufferWithData(shaderTables[kReflectionLobe + 2 * t], lobes[t].zeros.get(),
                         int(lobes[t].zeroCount()), 4, unnamed, "");
    createBufferWithData(shaderTables[kReflectionCdf + 2 * t], lobes[t].cdf.get(), int(lobes[t].cdfCount()),
                         4, unnamed, "");
    lobes[t].free();
  }
}

}  // namespace zvdx
