#pragma once
// The state a draw runs with: the pipeline (kernels, input layout,
// rasterizer, depth and blend state, with D3D12's numeric values) and what
// the command list has bound (vertex and index buffers, viewport, scissor,
// render targets, depth buffer). The device fills these from its pipeline
// state object and command-list state.
#include <cstddef>
#include <cstdint>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/engine/comparison_func.h"
#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/kernel.h"

namespace d3d12::engine {

inline constexpr int kMaxVertexBuffers = 16;

enum class CullMode : uint32_t { None = 1, Front = 2, Back = 3 };

enum class Blend : uint32_t {
  Zero = 1,
  One = 2,
  SrcColor = 3,
  InvSrcColor = 4,
  SrcAlpha = 5,
  InvSrcAlpha = 6,
  DestAlpha = 7,
  InvDestAlpha = 8,
  DestColor = 9,
  InvDestColor = 10,
  SrcAlphaSat = 11,
  BlendFactor = 14,
  InvBlendFactor = 15,
};

enum class BlendOp : uint32_t { Add = 1, Subtract = 2, RevSubtract = 3, Min = 4, Max = 5 };

// D3D_PRIMITIVE_TOPOLOGY values; the rasterizer draws the two list kinds.
enum class PrimitiveTopology : uint32_t {
  Undefined = 0,
  PointList = 1,
  LineList = 2,
  LineStrip = 3,
  TriangleList = 4,
  TriangleStrip = 5,
};

// D3D12_COLOR_WRITE_ENABLE bits, in logical R, G, B, A order.
inline constexpr uint8_t kColorWriteAll = 0xF;

// One element of the input layout; its position in the layout is the
// attribute index the vertex kernel reads. Offsets are resolved (no
// append-aligned marker).
struct InputElement {
  uint32_t inputSlot = 0;
  uint32_t byteOffset = 0;
  Format format = Format::Unknown;
  bool perInstance = false;
  uint32_t instanceStepRate = 0;  // per-instance data advances every n instances; 0: never
};

struct RasterizerState {
  CullMode cullMode = CullMode::Back;
  bool frontCounterClockwise = false;  // false: clockwise triangles (as seen on screen) are front faces
  bool depthClipEnable = true;         // off: no near and far clipping, depth clamped to the viewport range
};

struct DepthState {
  bool depthEnable = true;  // off: neither test nor write
  bool depthWrite = true;
  ComparisonFunc depthFunc = ComparisonFunc::Less;
};

struct BlendTargetState {
  bool blendEnable = false;
  Blend srcBlend = Blend::One;
  Blend destBlend = Blend::Zero;
  BlendOp blendOp = BlendOp::Add;
  Blend srcBlendAlpha = Blend::One;
  Blend destBlendAlpha = Blend::Zero;
  BlendOp blendOpAlpha = BlendOp::Add;
  uint8_t writeMask = kColorWriteAll;
};

struct GraphicsPipeline {
  const VertexKernel* vertexKernel = nullptr;
  const PixelKernel* pixelKernel = nullptr;  // null: depth only
  InputElement inputLayout[kMaxVertexAttributes];
  uint32_t inputCount = 0;
  RasterizerState rasterizer;
  DepthState depth;
  // One per render target; without independent blending the device copies
  // entry 0 to all.
  BlendTargetState blend[kMaxRenderTargets];
};

struct VertexBufferBinding {
  const std::byte* data = nullptr;
  uint64_t size = 0;
  uint32_t stride = 0;
};

struct IndexBufferBinding {
  const std::byte* data = nullptr;
  uint64_t size = 0;
  Format format = Format::R32Uint;  // R16Uint or R32Uint
};

// A render target or depth buffer: mip 0 of slice 0 of a 2D texture, or the
// subresource the view chose.
struct TargetSurface {
  std::byte* data = nullptr;
  Format format = Format::Unknown;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t rowPitch = 0;
};

// D3D12_VIEWPORT and D3D12_RECT.
struct Viewport {
  float topLeftX = 0.0f, topLeftY = 0.0f, width = 0.0f, height = 0.0f, minDepth = 0.0f, maxDepth = 1.0f;
};
struct ScissorRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct DrawState {
  const GraphicsPipeline* pipeline = nullptr;
  const BindingContext* bindings = nullptr;
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
  VertexBufferBinding vertexBuffers[kMaxVertexBuffers];
  IndexBufferBinding indexBuffer;
  Viewport viewport;
  // The scissor test is always on, as in D3D12: an empty rectangle draws nothing.
  ScissorRect scissor;
  TargetSurface renderTargets[kMaxRenderTargets];  // unbound slots have no data
  uint32_t renderTargetCount = 0;
  TargetSurface depthStencil;  // D16, D24S8, D32 or D32S8X24; no data: none
  Float4 blendFactor{1.0f, 1.0f, 1.0f, 1.0f};
};

}  // namespace d3d12::engine
