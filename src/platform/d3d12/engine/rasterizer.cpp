/*
 * Carries a draw from vertex fetch to pixels in stages, the heavy ones spread over the executor.
 * The state is checked and folded into one clip rectangle, the vertex kernel fills a flat float
 * array, setup turns primitives into records in per-chunk arenas, and pointers to those records
 * are sorted into tiles that are then rasterised. Each stage reads what the one before wrote, so
 * parallelFor must return only when its work is done. The scratch buffers belong to the
 * Rasterizer, which therefore handles one draw at a time. A refused draw leaves its reason in
 * m_lastError.
 */
#include "platform/d3d12/engine/rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d12/engine/rasterizer_internal.h"

namespace d3d12::engine {

using raster::DrawConstants;
using raster::PixelRect;
using raster::PrimitiveRecord;

namespace {

// Vertices per worker range, primitives per setup chunk at least.
constexpr uint64_t kVertexGrain = 512;
constexpr uint64_t kPrimitiveChunk = 256;
// Draws whose primitives may cover fewer pixels than this rasterise on the
// calling thread: waking the pool would cost more than the pixels.
constexpr uint64_t kInlinePixels = 16 * 1024;
// Far beyond any real draw; refusing keeps a bad count from exhausting memory.
constexpr uint64_t kMaxVertexFloats = uint64_t(1) << 31;

// D32FloatS8X24Uint shares the D32 mode and differs only in its 8-byte step between texels. None
// with 0 bytes marks a format that cannot serve as a depth buffer.
raster::DepthMode depthModeOf(Format format, uint32_t& bytes) {
  switch (format) {
    case Format::D32Float:
      bytes = 4;
      return raster::DepthMode::D32;
    case Format::D32FloatS8X24Uint:
      bytes = 8;
      return raster::DepthMode::D32;
    case Format::D24UnormS8Uint:
      bytes = 4;
      return raster::DepthMode::D24S8;
    case Format::D16Unorm:
      bytes = 2;
      return raster::DepthMode::D16;
    default:
      bytes = 0;
      return raster::DepthMode::None;
  }
}

}  // namespace

// Both public draws in one form, so that a single path serves them; baseVertex is 0 when not
// indexed.
struct Rasterizer::Draw {
  bool indexed;
  uint32_t count;  // vertices or indices per instance
  uint32_t instanceCount;
  uint32_t start;  // first vertex or first index
  int32_t baseVertex;
  uint32_t startInstance;
};

// Buffers kept from draw to draw.
struct Rasterizer::Scratch {
  // For indexed draws, the vertex id of each index with the base vertex added.
  std::vector<uint32_t> ids;
  // One slot per vertex and instance: four floats of position, then the varyings.
  std::vector<float> vertices;
  std::vector<std::vector<std::byte>> arenas;  // setup records of each chunk
  std::vector<uint32_t> tileCounts;            // [chunk][tile], then write cursors
  // Holds tiles + 1 entries, so tile t owns records [tileStart[t], tileStart[t + 1]) without a
  // special case for the last.
  std::vector<uint32_t> tileStart;
  std::vector<const PrimitiveRecord*> records;  // by tile, in primitive order within each
  std::vector<uint32_t> busyTiles;
  std::vector<uint64_t> chunkArea;  // pixels the chunk's records may cover
};

Rasterizer::Rasterizer(const Executor& executor)
    : m_executor(executor), m_scratch(std::make_unique<Scratch>()) {}

Rasterizer::~Rasterizer() = default;

bool Rasterizer::drawInstanced(const DrawState& state, uint32_t vertexCountPerInstance,
                               uint32_t instanceCount, uint32_t startVertex, uint32_t startInstance) {
  return draw(state, Draw{false, vertexCountPerInstance, instanceCount, startVertex, 0, startInstance});
}

bool Rasterizer::drawIndexedInstanced(const DrawState& state, uint32_t indexCount, uint32_t instanceCount,
                                      uint32_t startIndex, int32_t baseVertex, uint32_t startInstance) {
  return draw(state, Draw{true, indexCount, instanceCount, startIndex, baseVertex, startInstance});
}

bool Rasterizer::draw(const DrawState& state, const Draw& draw) {
  m_lastError.clear();
  const GraphicsPipeline* pipeline = state.pipeline;
  if (!pipeline || !pipeline->vertexKernel || !pipeline->vertexKernel->vertex || !state.bindings) {
    m_lastError = "no pipeline, vertex kernel or bindings";
    return false;
  }
  const VertexKernel& vk = *pipeline->vertexKernel;
  const bool lines = state.topology == PrimitiveTopology::LineList;
  if (!lines && state.topology != PrimitiveTopology::TriangleList) {
    m_lastError = "topology not supported: " + std::to_string(uint32_t(state.topology));
    return false;
  }
  if (vk.varyingCount > uint32_t(kMaxVaryings) || pipeline->inputCount > uint32_t(kMaxVertexAttributes) ||
      state.renderTargetCount > uint32_t(kMaxRenderTargets)) {
    m_lastError = "too many varyings, input elements or render targets";
    return false;
  }
  TexelDecoder attributeDecoders[kMaxVertexAttributes];
  for (uint32_t e = 0; e < pipeline->inputCount; ++e) {
    const InputElement& el = pipeline->inputLayout[e];
    // Resolved once per draw, so a format without a codec fails here and the vertex loop needs no
    // null check.
    attributeDecoders[e] = texelDecoder(el.format);
    if (!attributeDecoders[e] || el.inputSlot >= uint32_t(kMaxVertexBuffers)) {
      m_lastError = "input element " + std::to_string(e) + ": format or slot not supported";
      return false;
    }
  }
  const uint32_t indexBytes = state.indexBuffer.format == Format::R16Uint ? 2 : 4;
  if (draw.indexed && state.indexBuffer.format != Format::R16Uint &&
      state.indexBuffer.format != Format::R32Uint) {
    m_lastError = "index format not supported";
    return false;
  }

  // --- per-draw output state and the clip rectangle ---
  DrawConstants d;
  const Viewport& vp = state.viewport;
  // Pixels whose centres lie inside the viewport.
  auto firstCentre = [](float edge) {
    // Pixel x has its centre at x + 0.5, so the first centre at or past an edge belongs to pixel
    // ceil(edge - 0.5): edge 10.5 gives 10, edge 10.6 gives 11. Serving for the far edge too, it
    // makes the range half-open, and viewports that share an edge share no pixel.
    const float c = std::ceil(edge - 0.5f);
    // The limits come before the cast because converting an out-of-range float to int32_t is
    // undefined.
    return c > -1e9f ? (c < 1e9f ? int32_t(c) : int32_t(1e9f)) : int32_t(-1e9f);  // NaN ends up at -1e9
  };
  PixelRect clip{firstCentre(vp.topLeftX), firstCentre(vp.topLeftY), firstCentre(vp.topLeftX + vp.width),
                 firstCentre(vp.topLeftY + vp.height)};
  clip = raster::intersect(
      clip, {state.scissor.left, state.scissor.top, state.scissor.right, state.scissor.bottom});
  // From here on pixel coordinates are not negative, whatever the viewport and scissor were.
  clip = raster::intersect(clip, {0, 0, int32_t(raster::kGuardBand), int32_t(raster::kGuardBand)});
  d.targetCount = state.renderTargetCount;
  for (uint32_t t = 0; t < state.renderTargetCount; ++t) {
    const TargetSurface& s = state.renderTargets[t];
    // A target without data is skipped and does not limit the clip rectangle.
    if (!s.data) continue;
    const FormatInfo& info = formatInfo(s.format);
    raster::TargetOutput& out = d.targets[t];
    out.encode = texelEncoder(s.format);
    out.decode = texelDecoder(s.format);
    if (!out.encode || info.depth) {
      m_lastError = "render target " + std::to_string(t) + ": format not supported";
      return false;
    }
    if (s.rowPitch < uint64_t(s.width) * info.bytes) {
      m_lastError = "render target " + std::to_string(t) + ": row pitch below the row's bytes";
      return false;
    }
    // This runs before the write mask is looked at, so a target that ends up unbound still narrows
    // the drawn area. The cap of 1 << 30 keeps the unsigned sizes within int32_t.
    clip = raster::intersect(clip, {0, 0, int32_t(std::min<uint32_t>(s.width, 1u << 30)),
                                    int32_t(std::min<uint32_t>(s.height, 1u << 30))});
    const BlendTargetState& blend = pipeline->blend[t];
    // stored gathers the channels the format has, while byteMask gathers the texel bits that may
    // change. With R8G8B8A8Unorm and only G enabled, channel 1 covers bits 8 to 15, so byteMask[1]
    // receives 0xff.
    uint32_t stored = 0;
    for (int c = 0; c < 4; ++c) {
      uint32_t first, bits;
      if (!channelBits(s.format, c, first, bits)) continue;
      stored |= 1u << c;
      if (!(blend.writeMask >> c & 1u)) continue;
      for (uint32_t b = first; b < first + bits; ++b) out.byteMask[b / 8] |= uint8_t(1u << (b % 8));
    }
    if (!(blend.writeMask & stored)) continue;  // nothing to write: the target stays unbound
    out.base = s.data;
    out.pitch = s.rowPitch;
    out.bytes = info.bytes;
    out.integer = info.integer();
    out.normalized = info.normalized();
    // Integer texels travel as bit patterns in float slots, so float blending would corrupt them.
    out.blend = blend.blendEnable && !out.integer;
    // Compared with the stored channels only: R16Float with just R enabled already counts as fully
    // written.
    out.fullMask = (blend.writeMask & stored) == stored;
    out.state = blend;
    out.blendFactor = state.blendFactor;
    if (s.format == Format::R16G16B16A16Float) out.halfChannels = 4;
    if (s.format == Format::R16G16Float) out.halfChannels = 2;
    if (s.format == Format::R16Float) out.halfChannels = 1;
    out.unorm8x4 = s.format == Format::R8G8B8A8Unorm;
    if (out.normalized)
      for (int c = 0; c < 4; ++c) out.blendFactor[c] = std::clamp(out.blendFactor[c], 0.0f, 1.0f);
  }
  if (state.depthStencil.data) {
    // Format, pitch and size are applied even when the depth test is off; only afterwards does
    // depthEnable turn the mode to None.
    d.depthMode = depthModeOf(state.depthStencil.format, d.depthBytes);
    if (d.depthMode == raster::DepthMode::None) {
      m_lastError = "depth buffer format not supported";
      return false;
    }
    if (state.depthStencil.rowPitch < uint64_t(state.depthStencil.width) * d.depthBytes) {
      m_lastError = "depth buffer row pitch below the row's bytes";
      return false;
    }
    clip = raster::intersect(clip, {0, 0, int32_t(std::min<uint32_t>(state.depthStencil.width, 1u << 30)),
                                    int32_t(std::min<uint32_t>(state.depthStencil.height, 1u << 30))});
    if (!pipeline->depth.depthEnable) d.depthMode = raster::DepthMode::None;
    d.depthBase = state.depthStencil.data;
    d.depthPitch = state.depthStencil.rowPitch;
    d.depthFunc = pipeline->depth.depthFunc;
    d.depthWrite = pipeline->depth.depthWrite;
  }
  // A viewport may run its depth backwards. These bounds are sorted for that case, while k.sz
  // below keeps its sign.
  d.minDepth = std::min(vp.minDepth, vp.maxDepth);
  d.maxDepth = std::max(vp.minDepth, vp.maxDepth);
  d.varyingCount = vk.varyingCount;
  d.flatMask = vk.flatMask;
  // A descriptor without a pixel function counts as no kernel, so later code has one pointer to
  // test.
  d.pixelKernel = pipeline->pixelKernel && pipeline->pixelKernel->pixel ? pipeline->pixelKernel : nullptr;
  // spanTexels overwrites whole texels, so it is allowed only where no old contents matter: a
  // single bound target, no blending and all stored channels written.
  d.directSpans = d.pixelKernel && d.pixelKernel->span && d.pixelKernel->spanTexels && d.targetCount == 1 &&
                  d.targets[0].base && !d.targets[0].blend && d.targets[0].fullMask;
  d.directFormat = state.renderTargets[0].format;

  const uint32_t perPrimitive = lines ? 2 : 3;
  // Vertices left over after the last whole primitive are ignored: 8 vertices make 2 triangles.
  const uint64_t primitivesPerInstance = draw.count / perPrimitive;
  // Having nothing to draw is a success. The negated comparisons also catch NaN sizes, and the
  // tile arithmetic and the divisions by k.sx and k.sy below rely on this exit.
  if (clip.empty() || !(vp.width > 0.0f) || !(vp.height > 0.0f) || primitivesPerInstance == 0 ||
      draw.instanceCount == 0)
    return true;

  // --- vertices: each distinct one once per instance ---
  Scratch& s = *m_scratch;
  uint32_t minId = 0;
  uint64_t perInstance = draw.count;  // vertex slots per instance
  bool dense = false;
  if (draw.indexed) {
    s.ids.resize(draw.count);
    const IndexBufferBinding& ib = state.indexBuffer;
    uint32_t lo = 0xffffffffu, hi = 0;
    for (uint32_t k = 0; k < draw.count; ++k) {
      // Reads past the index buffer give index 0, as on the GPU.
      const uint64_t at = (uint64_t(draw.start) + k) * indexBytes;
      uint32_t index = 0;
      if (ib.data && at + indexBytes <= ib.size) {
        if (indexBytes == 2) {
          uint16_t v;
          std::memcpy(&v, ib.data + at, 2);
          index = v;
        } else {
          std::memcpy(&index, ib.data + at, 4);
        }
      }
      // Unsigned wraparound handles a negative base vertex: index 5 with base -2 becomes 5 +
      // 0xfffffffe = 3.
      const uint32_t id = index + uint32_t(draw.baseVertex);
      s.ids[k] = id;
      lo = std::min(lo, id);
      hi = std::max(hi, id);
    }
    // When the ids lie close together, each id in [lo, hi] gets one slot per instance, so shared
    // vertices are shaded once, at the price of also shading unused ids in between. Indices 0 1 2
    // 2 1 3 span 4 ids, and 4 <= 2 * 6 + 64, so 4 slots replace 6. Widely scattered ids keep one
    // slot per index, repeats included, which bounds the memory by the index count.
    const uint64_t range = uint64_t(hi) - lo + 1;
    dense = range <= 2 * uint64_t(draw.count) + 64;
    if (dense) {
      minId = lo;
      perInstance = range;
    }
  }
  const uint32_t floats = 4 + vk.varyingCount;
  const uint64_t slots = perInstance * draw.instanceCount;
  if (slots * floats > kMaxVertexFloats) {
    m_lastError = "draw too large";
    return false;
  }
  s.vertices.resize(slots * floats);

  // Setup runs here, before the workers start; they then share the state as read-only data.
  const KernelState vertexState(*state.bindings, vk.stateSize, vk.setup);
  const KernelContext vertexContext{*state.bindings, vertexState.get()};
  m_executor.parallelFor(slots, kVertexGrain, [&](uint64_t begin, uint64_t end, int) {
    VertexInput in;
    VertexOutput out;
    in.baseVertex = uint32_t(draw.indexed ? draw.baseVertex : 0);
    in.startInstance = draw.startInstance;
    for (uint64_t slot = begin; slot < end; ++slot) {
      // A slot number encodes both instance and vertex: slot 10 with 4 per instance is vertex 2 of
      // instance 2.
      const uint64_t within = slot % perInstance;
      in.instanceId = uint32_t(slot / perInstance);
      if (!draw.indexed)
        in.vertexId = draw.start + uint32_t(within);
      else if (dense)
        in.vertexId = minId + uint32_t(within);
      else
        in.vertexId = s.ids[within];
      for (uint32_t e = 0; e < pipeline->inputCount; ++e) {
        const InputElement& el = pipeline->inputLayout[e];
        const VertexBufferBinding& vb = state.vertexBuffers[el.inputSlot];
        // startInstance is added after the division, so it is not scaled by the step rate. Rate 2
        // gives instances 0 and 1 the first element and 2 and 3 the next; rate 0 leaves all
        // instances on the first.
        const uint64_t element = el.perInstance
                                     ? uint64_t(draw.startInstance) +
                                           (el.instanceStepRate ? in.instanceId / el.instanceStepRate : 0)
                                     : uint64_t(in.vertexId);
        const uint64_t at = element * vb.stride + el.byteOffset;
        // Only the format's own bytes have to fit, not a whole stride, so a buffer that ends right
        // after its last element is still read in full.
        if (vb.data && at + formatInfo(el.format).bytes <= vb.size)
          in.attributes[e] = attributeDecoders[e](vb.data + at);
        else
          in.attributes[e] = Float4{0.0f, 0.0f, 0.0f, 1.0f};
      }
      // Cleared for each vertex, so a varying the kernel leaves alone is 0 and not the value of
      // the previous vertex in this range.
      out = VertexOutput{};
      vk.vertex(in, vertexContext, out);
      float* dst = s.vertices.data() + slot * floats;
      std::memcpy(dst, &out.position, sizeof(Float4));
      std::memcpy(dst + 4, out.varyings, sizeof(float) * vk.varyingCount);
    }
  });
  // Must match the slot numbering used above. Here k is a position in the vertex or index stream,
  // which only the dense case has to translate through ids.
  auto vertexAt = [&](uint32_t instance, uint64_t k) -> const float* {
    uint64_t slot;
    if (!draw.indexed)
      slot = uint64_t(instance) * perInstance + k;
    else if (dense)
      slot = uint64_t(instance) * perInstance + (s.ids[k] - minId);
    else
      slot = uint64_t(instance) * perInstance + k;
    return s.vertices.data() + slot * floats;
  };

  // --- setup, in chunks of consecutive primitives ---
  raster::SetupConstants k;
  // A coordinate n after the divide by w lands on pixel position ox + sx * n: for width 800 at
  // left 0, -1 gives 0 and 1 gives 800. sy is negative because clip-space y points up while rows
  // count downwards.
  k.sx = 0.5f * vp.width;
  k.ox = vp.topLeftX + 0.5f * vp.width;
  k.sy = -0.5f * vp.height;
  k.oy = vp.topLeftY + 0.5f * vp.height;
  k.sz = vp.maxDepth - vp.minDepth;
  k.oz = vp.minDepth;
  // The guard band carried back from pixels to coordinates after the divide, by solving ox + sx *
  // n for n. As sy is negative, the lower y bound comes from the positive pixel limit.
  k.gbMinX = (-raster::kGuardBand - k.ox) / k.sx;
  k.gbMaxX = (raster::kGuardBand - k.ox) / k.sx;
  k.gbMinY = (raster::kGuardBand - k.oy) / k.sy;
  k.gbMaxY = (-raster::kGuardBand - k.oy) / k.sy;
  k.depthClip = pipeline->rasterizer.depthClipEnable;
  k.cull = lines ? CullMode::None : pipeline->rasterizer.cullMode;
  k.frontCounterClockwise = pipeline->rasterizer.frontCounterClockwise;
  k.clip = clip;
  k.varyingCount = vk.varyingCount;
  k.flatMask = vk.flatMask;
  k.stride = raster::recordStride(vk.varyingCount);

  // Span-shaded draws (full-screen passes) take bands of whole rows, read and
  // written front to back; the others square tiles. A pixel's result does
  // not depend on the tiles, as each keeps primitive order.
  const bool bands = !lines && d.pixelKernel && d.pixelKernel->span && d.depthMode == raster::DepthMode::None;
  const int shiftX = bands ? raster::kBandWidthShift : raster::kTileShift;
  const int shiftY = bands ? raster::kBandHeightShift : raster::kTileShift;
  // Rounded down to a multiple of the tile size, so tile borders do not shift with the clip
  // rectangle: with a shift of 6, x0 = 100 gives 64.
  const int32_t originX = clip.x0 & ~((1 << shiftX) - 1), originY = clip.y0 & ~((1 << shiftY) - 1);
  // x1 is exclusive, hence the last pixel x1 - 1. Continuing the example, x1 = 200 gives (199 -
  // 64) >> 6 = 2, so 3 tiles.
  const uint32_t tilesX = uint32_t(((clip.x1 - 1 - originX) >> shiftX) + 1);
  const uint32_t tilesY = uint32_t(((clip.y1 - 1 - originY) >> shiftY) + 1);
  const uint32_t tiles = tilesX * tilesY;
  const uint64_t primitives = primitivesPerInstance * draw.instanceCount;
  // Aims at four chunks per worker, to even out primitives of unequal cost, with a floor on the
  // chunk size. At a concurrency of 8, 100000 primitives make 32 chunks of 3125, while 300 make
  // just 2, of 256 and 44.
  const uint64_t wantedChunks = uint64_t(m_executor.concurrency()) * 4;
  const uint64_t chunkSize = std::max(kPrimitiveChunk, (primitives + wantedChunks - 1) / wantedChunks);
  const size_t chunks = size_t((primitives + chunkSize - 1) / chunkSize);
  // The list only grows, so arenas keep their capacity for later draws; only the first `chunks` of
  // them belong to this draw.
  if (s.arenas.size() < chunks) s.arenas.resize(chunks);
  // Each chunk has its own row of counts, so workers count without sharing an entry.
  s.tileCounts.assign(chunks * tiles, 0);
  s.chunkArea.assign(chunks, 0);

  // The rectangle must be non-empty and inside the clip; otherwise the unsigned conversions would
  // yield tiles outside the grid.
  auto forEachTile = [&](const PixelRect& r, auto&& f) {
    const uint32_t tx0 = uint32_t((r.x0 - originX) >> shiftX);
    const uint32_t tx1 = uint32_t((r.x1 - 1 - originX) >> shiftX);
    const uint32_t ty0 = uint32_t((r.y0 - originY) >> shiftY);
    const uint32_t ty1 = uint32_t((r.y1 - 1 - originY) >> shiftY);
    for (uint32_t ty = ty0; ty <= ty1; ++ty)
      for (uint32_t tx = tx0; tx <= tx1; ++tx) f(ty * tilesX + tx);
  };
  auto forEachRecord = [&](size_t chunk, auto&& f) {
    const std::vector<std::byte>& arena = s.arenas[chunk];
    for (size_t at = 0; at < arena.size(); at += k.stride)
      f(*reinterpret_cast<const PrimitiveRecord*>(arena.data() + at));
  };

  m_executor.parallelFor(chunks, 1, [&](uint64_t begin, uint64_t end, int) {
    for (uint64_t c = begin; c < end; ++c) {
      std::vector<std::byte>& arena = s.arenas[c];
      arena.clear();
      const uint64_t first = c * chunkSize, last = std::min(primitives, first + chunkSize);
      // Primitives are numbered through all instances, and their records are appended in that
      // order, which binning then preserves. Counting walks the arena afterwards, so the number of
      // records need not match the number of primitives.
      for (uint64_t g = first; g < last; ++g) {
        const uint32_t instance = uint32_t(g / primitivesPerInstance);
        const uint32_t primitive = uint32_t(g % primitivesPerInstance);
        const uint64_t v = uint64_t(primitive) * perPrimitive;
        if (lines)
          raster::setupLine(k, vertexAt(instance, v), vertexAt(instance, v + 1), primitive, instance, arena);
        else
          raster::setupTriangle(k, vertexAt(instance, v), vertexAt(instance, v + 1),
                                vertexAt(instance, v + 2), primitive, instance, arena);
      }
      uint32_t* counts = s.tileCounts.data() + c * tiles;
      uint64_t area = 0;
      forEachRecord(c, [&](const PrimitiveRecord& r) {
        // A line covers one pixel per step along its major axis.
        const uint64_t w = uint64_t(r.rect.x1 - r.rect.x0), h = uint64_t(r.rect.y1 - r.rect.y0);
        area += lines ? std::max(w, h) : w * h;
        forEachTile(r.rect, [&](uint32_t t) { ++counts[t]; });
      });
      s.chunkArea[c] = area;
    }
  });

  // --- binning: per tile, chunk after chunk, so primitive order holds ---
  s.tileStart.assign(tiles + 1, 0);
  uint32_t total = 0;
  // A counting sort with one cursor per chunk and tile. If two chunks have 2 and 3 records in tile
  // 0, and 1 and 0 in tile 1, tileStart becomes 0, 5, 6; the cursors are 0 and 2 in tile 0, 5 and
  // 6 in tile 1.
  for (uint32_t t = 0; t < tiles; ++t) {
    s.tileStart[t] = total;
    for (size_t c = 0; c < chunks; ++c) {
      uint32_t& slot = s.tileCounts[c * tiles + t];
      const uint32_t n = slot;
      slot = total;  // becomes this chunk's write cursor in the tile
      total += n;
    }
  }
  s.tileStart[tiles] = total;
  // With no records the draw ends before the pixel kernel's setup runs.
  if (total == 0) return true;
  s.records.resize(total);
  m_executor.parallelFor(chunks, 1, [&](uint64_t begin, uint64_t end, int) {
    for (uint64_t c = begin; c < end; ++c) {
      uint32_t* cursors = s.tileCounts.data() + c * tiles;
      forEachRecord(c, [&](const PrimitiveRecord& r) {
        // The cursors give every chunk its own stretch of each tile's list, so no lock is needed.
        // The stored addresses point into the arenas, which must stay unchanged until the tiles
        // are done.
        forEachTile(r.rect, [&](uint32_t t) { s.records[cursors[t]++] = &r; });
      });
    }
  });
  s.busyTiles.clear();
  for (uint32_t t = 0; t < tiles; ++t)
    if (s.tileStart[t + 1] > s.tileStart[t]) s.busyTiles.push_back(t);

  // --- tiles ---
  const PixelKernel* pk = d.pixelKernel;
  // Without a pixel kernel there is no size and no setup, so the context's state is null.
  const KernelState pixelState(*state.bindings, pk ? pk->stateSize : 0, pk ? pk->setup : nullptr);
  const KernelContext pixelContext{*state.bindings, pixelState.get()};
  d.pixelContext = &pixelContext;
  uint64_t area = 0;
  for (size_t c = 0; c < chunks; ++c) area += s.chunkArea[c];
  const Executor callingThread;
  // The area sums bounding rectangles, overlaps included, so it errs towards the pool. One 100 x
  // 100 rectangle, 10000 pixels, stays on the calling thread; 200 x 200 does not.
  const Executor& tileExecutor = area < kInlinePixels ? callingThread : m_executor;
  // A tile is handled whole by one call, so its pixels are written by one thread and its records
  // are taken in primitive order, as blending and depth need.
  tileExecutor.parallelFor(s.busyTiles.size(), 1, [&](uint64_t begin, uint64_t end, int) {
    for (uint64_t i = begin; i < end; ++i) {
      const uint32_t t = s.busyTiles[i];
      const int32_t x0 = originX + (int32_t(t % tilesX) << shiftX);
      const int32_t y0 = originY + (int32_t(t / tilesX) << shiftY);
      // Border tiles can reach past the clip rectangle, and this intersection keeps them within
      // the bound surfaces.
      const PixelRect tile = raster::intersect({x0, y0, x0 + (1 << shiftX), y0 + (1 << shiftY)}, clip);
      const PrimitiveRecord* const* list = s.records.data() + s.tileStart[t];
      const size_t n = s.tileStart[t + 1] - s.tileStart[t];
      if (lines)
        raster::rasterizeLines(d, tile, list, n);
      else
        raster::rasterizeTriangles(d, tile, list, n);
    }
  });
  return true;
}

}  // namespace d3d12::engine
