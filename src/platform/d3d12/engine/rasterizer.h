#pragma once
// The software rasteriser behind DrawInstanced and DrawIndexedInstanced.
//
// A draw runs to completion before the call returns: the vertex kernel runs
// once per distinct vertex and instance; triangles are clipped (near and far
// planes, and a guard band of +-32768 pixels, so only huge triangles are cut
// at the sides) and set up in 1/256-pixel fixed point with the top-left fill
// rule; lines are clipped the same way and drawn one pixel per step along
// their major axis, the last pixel left out. Primitives are binned into
// 64 x 64 tiles (bands of 2048 x 8 for draws shaded by spans) that are
// rasterised in parallel, each tile in primitive order,
// so blending and depth ties give the same result on every run. Within a
// primitive, depth is tested before the pixel kernel runs and written after
// it unless the kernel discarded the pixel.
//
// One Rasterizer per command queue: draws on one instance must not overlap.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/d3d12/engine/executor.h"
#include "platform/d3d12/engine/render_state.h"

namespace d3d12::engine {

class Rasterizer {
 public:
  explicit Rasterizer(const Executor& executor);
  ~Rasterizer();
  Rasterizer(const Rasterizer&) = delete;
  Rasterizer& operator=(const Rasterizer&) = delete;

  // False, with the reason in lastError, when the state cannot be drawn: no
  // pipeline, vertex kernel or bindings, a topology other than the two
  // lists, a target or attribute format without a codec, a depth buffer
  // that is not a depth format, a surface whose row pitch is below its row's
  // bytes, an index format other than R16/R32_UINT.
  // An empty viewport or scissor draws nothing and answers true.
  bool drawInstanced(const DrawState& state, uint32_t vertexCountPerInstance, uint32_t instanceCount,
                     uint32_t startVertex, uint32_t startInstance);
  bool drawIndexedInstanced(const DrawState& state, uint32_t indexCount, uint32_t instanceCount,
                            uint32_t startIndex, int32_t baseVertex, uint32_t startInstance);

  const std::string& lastError() const { return m_lastError; }

 private:
  struct Draw;
  struct Scratch;
  bool draw(const DrawState& state, const Draw& draw);

  const Executor& m_executor;
  std::unique_ptr<Scratch> m_scratch;
  std::string m_lastError;
};

}  // namespace d3d12::engine
