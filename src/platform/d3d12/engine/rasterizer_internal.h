#pragma once
// Shared between the rasteriser's stages: primitive records made by setup
// and read by the tiles, and the per-draw constants of both.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/d3d12/engine/kernel.h"
#include "platform/d3d12/engine/render_state.h"

namespace d3d12::engine::raster {

inline constexpr int kTileShift = 6;
inline constexpr int kTileSize = 1 << kTileShift;
// Bands of span-shaded draws: 2048 x 8 pixels.
inline constexpr int kBandWidthShift = 11;
inline constexpr int kBandHeightShift = 3;
inline constexpr int kSubpixelBits = 8;
inline constexpr int kSubpixel = 1 << kSubpixelBits;
// Screen coordinates stay within +-kGuardBand pixels, so fixed-point
// positions fit 24 bits and edge products 48 bits.
inline constexpr float kGuardBand = 32768.0f;

// Pixels [x0, x1) x [y0, y1).
struct PixelRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

inline PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// value = c + dx * (x - refX) + dy * (y - refY) over a triangle;
// value = c + dx * t along a line (t from 0 at its start to 1 at its end).
struct Plane {
  float c, dx, dy;
};

// One primitive after setup, followed in memory by its planes: depth, 1/w,
// then one per varying (perspective-correct ones hold value / w, flat ones
// the provoking vertex's value in c).
struct PrimitiveRecord {
  PixelRect rect;  // pixels it may cover, within the clip rectangle
  uint32_t primitiveId;
  uint32_t instanceId;
  float refX, refY;  // triangles: the first vertex in pixels
  bool frontFacing;
  // Triangles: edge i is A x + B y + C at 1/256-pixel positions, the pixel
  // inside when all three are >= 0 (the fill rule is folded into C).
  int32_t edgeA[3];
  int32_t edgeB[3];
  int64_t edgeC[3];
  // Lines: pixels first..last-1 along the major axis, the minor coordinate
  // minorStart + minorSlope * (major - majorStart), t = (major - majorStart) * invMajorLength.
  bool xMajor;
  int32_t first, last;
  float majorStart, invMajorLength, minorStart, minorSlope;

  const Plane* planes() const { return reinterpret_cast<const Plane*>(this + 1); }
  Plane* planes() { return reinterpret_cast<Plane*>(this + 1); }
};

inline size_t recordStride(uint32_t varyingCount) {
  return (sizeof(PrimitiveRecord) + (2 + varyingCount) * sizeof(Plane) + 15) & ~size_t(15);
}

struct SetupConstants {
  // Viewport transform: screen = o + s * ndc.
  float sx, ox, sy, oy, sz, oz;
  // The guard band as x / w and y / w limits.
  float gbMinX, gbMaxX, gbMinY, gbMaxY;
  bool depthClip;
  CullMode cull;
  bool frontCounterClockwise;
  PixelRect clip;
  uint32_t varyingCount;
  uint32_t flatMask;
  size_t stride;
};

// Clip-space vertex: x, y, z, w, then the varyings. Appends the records of
// one primitive (none when culled or outside, several when clipped) to `out`.
void setupTriangle(const SetupConstants& k, const float* v0, const float* v1, const float* v2,
                   uint32_t primitiveId, uint32_t instanceId, std::vector<std::byte>& out);
void setupLine(const SetupConstants& k, const float* v0, const float* v1, uint32_t primitiveId,
               uint32_t instanceId, std::vector<std::byte>& out);

enum class DepthMode : uint8_t { None, D16, D24S8, D32 };

struct TargetOutput {
  std::byte* base = nullptr;
  uint64_t pitch = 0;
  uint32_t bytes = 0;
  TexelEncoder encode = nullptr;
  TexelDecoder decode = nullptr;
  bool integer = false;
  bool normalized = false;
  bool blend = false;
  bool fullMask = true;
  uint8_t byteMask[16] = {};  // bits of the texel the write mask lets through
  uint8_t halfChannels = 0;   // 1, 2 or 4 for the R16, R16G16 and R16G16B16A16 float formats
  bool unorm8x4 = false;      // R8G8B8A8_UNORM
  BlendTargetState state;
  Float4 blendFactor;  // clamped for normalized formats
};

struct DrawConstants {
  const PixelKernel* pixelKernel = nullptr;
  const KernelContext* pixelContext = nullptr;
  uint32_t varyingCount = 0;
  uint32_t flatMask = 0;
  TargetOutput targets[kMaxRenderTargets];
  uint32_t targetCount = 0;
  // The pixel kernel's spanTexels may write the one target, of this format.
  bool directSpans = false;
  Format directFormat = Format::Unknown;
  DepthMode depthMode = DepthMode::None;
  std::byte* depthBase = nullptr;
  uint64_t depthPitch = 0;
  uint32_t depthBytes = 0;
  ComparisonFunc depthFunc = ComparisonFunc::Always;
  bool depthWrite = false;
  float minDepth = 0.0f, maxDepth = 1.0f;
};

// Rasterises `count` records, in order, within one tile.
void rasterizeTriangles(const DrawConstants& d, const PixelRect& tile, const PrimitiveRecord* const* records,
                        size_t count);
void rasterizeLines(const DrawConstants& d, const PixelRect& tile, const PrimitiveRecord* const* records,
                    size_t count);

}  // namespace d3d12::engine::raster
