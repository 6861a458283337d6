#pragma once
// Kernels: the C++ functions that stand in for compiled shaders, and what
// they receive. Each kind has a descriptor with static storage duration that
// the KernelRegistry finds by name.
//
// Every kernel may have a setup function that runs once per dispatch or draw,
// before any thread, group, vertex or pixel, on the submitting thread. It
// resolves bindings into a state of `stateSize` bytes (64-byte aligned,
// trivially destructible) that the kernel then reads through
// KernelContext::state without further calls into the device.
#include <cstdint>
#include <type_traits>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/engine/vector_types.h"

namespace d3d12::engine {

inline constexpr int kMaxRenderTargets = 8;
inline constexpr int kMaxVertexAttributes = 16;
inline constexpr int kMaxVaryings = 32;  // floats from the vertex to the pixel kernel

// The ray-tracing kinds are looked up by name like the others; their
// descriptors are defined with the ray-tracing engine.
enum class KernelKind : uint8_t {
  Compute,
  Vertex,
  Pixel,
  RayGeneration,
  ClosestHit,
  AnyHit,
  Miss,
  Intersection,
  Callable,
};
inline constexpr int kKernelKindCount = 9;

const char* kernelKindName(KernelKind kind);

using KernelSetup = void (*)(const BindingContext& bindings, void* state);

struct KernelContext {
  const BindingContext& bindings;
  const void* state;  // null when the kernel has no state

  template <class T>
  const T& stateAs() const {
    return *static_cast<const T*>(state);
  }
};

// --- compute ---

struct ComputeThread {
  Uint3 dispatchThreadId;
  Uint3 groupThreadId;
  Uint3 groupId;
  uint32_t groupIndex;  // flattened groupThreadId, x fastest
};

struct ComputeGroup {
  Uint3 groupId;
  Uint3 groupSize;
  Uint3 groupCount;  // of the dispatch

  // Visits the group's threads in groupIndex order.
  template <class F>
  void forEachThread(F&& f) const {
    ComputeThread t;
    t.groupId = groupId;
    t.groupIndex = 0;
    const Uint3 base{groupId.x * groupSize.x, groupId.y * groupSize.y, groupId.z * groupSize.z};
    for (uint32_t z = 0; z < groupSize.z; ++z) {
      t.groupThreadId.z = z;
      t.dispatchThreadId.z = base.z + z;
      for (uint32_t y = 0; y < groupSize.y; ++y) {
        t.groupThreadId.y = y;
        t.dispatchThreadId.y = base.y + y;
        for (uint32_t x = 0; x < groupSize.x; ++x, ++t.groupIndex) {
          t.groupThreadId.x = x;
          t.dispatchThreadId.x = base.x + x;
          f(t);
        }
      }
    }
  }
};

// The unit of work is one thread group: the function runs the group's
// threads itself, which gives it group-shared memory (its locals) and
// barriers (phases of loops over the threads). Kernels written per thread
// use perThread<fn> as their group function.
struct ComputeKernel {
  const char* name = nullptr;
  Uint3 groupSize{1, 1, 1};  // numthreads
  uint32_t stateSize = 0;
  KernelSetup setup = nullptr;
  void (*group)(const ComputeGroup& group, const KernelContext& context) = nullptr;
};

template <void (*ThreadFn)(const ComputeThread&, const KernelContext&)>
void perThread(const ComputeGroup& group, const KernelContext& context) {
  group.forEachThread([&](const ComputeThread& t) { ThreadFn(t, context); });
}

// --- vertex ---

struct VertexInput {
  uint32_t vertexId;       // the vertex number, or the index value plus the base vertex
  uint32_t instanceId;     // counted from 0 within the draw
  uint32_t baseVertex;     // of the draw (indexed draws; 0 otherwise)
  uint32_t startInstance;  // of the draw
  // Element i of the pipeline's input layout, decoded through its format
  // (integer formats bit for bit); (0, 0, 0, 1) where the buffer ends.
  Float4 attributes[kMaxVertexAttributes];
};

struct VertexOutput {
  Float4 position;  // clip space: visible where -w <= x, y <= w and 0 <= z <= w
  float varyings[kMaxVaryings];
};

struct VertexKernel {
  const char* name = nullptr;
  uint32_t varyingCount = 0;  // floats of VertexOutput::varyings that reach the pixel kernel
  uint32_t flatMask = 0;      // bit i: varying i is not interpolated but taken from the first vertex
  uint32_t stateSize = 0;
  KernelSetup setup = nullptr;
  void (*vertex)(const VertexInput& in, const KernelContext& context, VertexOutput& out) = nullptr;
};

// --- pixel ---

struct PixelInput {
  Float4 position;        // pixel centre x + 0.5, y + 0.5, depth, clip-space w
  const float* varyings;  // the vertex kernel's varyingCount values, perspective-correct
  uint32_t primitiveId;   // counted from 0 within each instance
  uint32_t instanceId;
  bool frontFacing;  // lines are front facing
};

struct PixelOutput {
  Float4 color[kMaxRenderTargets];  // integer targets take their values bit for bit

  void setUint(int target, uint32_t x, uint32_t y = 0, uint32_t z = 0, uint32_t w = 0) {
    color[target] = bitsToFloat4({x, y, z, w});
  }
  void setInt(int target, int32_t x, int32_t y = 0, int32_t z = 0, int32_t w = 0) {
    color[target] = bitsToFloat4({uint32_t(x), uint32_t(y), uint32_t(z), uint32_t(w)});
  }
};

// A run of pixels x0 <= x < x1 of row y that one primitive covers, at most
// kMaxPixelSpan long.
inline constexpr int kMaxPixelSpan = 64;
struct PixelSpan {
  int32_t x0, x1, y;
  uint32_t primitiveId, instanceId;
  bool frontFacing;
};

// `pixel` answers false to discard the pixel: no target and no depth write.
//
// A kernel that reads nothing of its input but the pixel position, the
// primitive and the facing (full-screen passes) may also give `span`: it
// shades a run of pixels in one call, so that neighbouring pixels share
// their loads, with the results `pixel` gives each of them: out[i] and
// keep[i] (false discards) belong to pixel x0 + i; targets the kernel leaves
// alone are 0 and every keep[i] starts true. The rasteriser takes it for
// draws without depth testing.
//
// A kernel with `span` may also give `spanTexels`: the run written straight
// into its one render target, whose texels of `format` begin at `texels`
// (pixel x0), with the bytes the rasteriser would write from span's
// results. The rasteriser takes it when that target is the only one, with
// blending off and every channel written. It answers false, having written
// nothing, where it does not write `format` or keeps some pixel of the run
// unwritten; span then runs.
struct PixelKernel {
  const char* name = nullptr;
  uint32_t stateSize = 0;
  KernelSetup setup = nullptr;
  bool (*pixel)(const PixelInput& in, const KernelContext& context, PixelOutput& out) = nullptr;
  void (*span)(const PixelSpan& span, const KernelContext& context, PixelOutput* out, bool* keep) = nullptr;
  bool (*spanTexels)(const PixelSpan& span, const KernelContext& context, Format format,
                     std::byte* texels) = nullptr;
};

// The setup state of one dispatch or draw.
class KernelState {
 public:
  KernelState(const BindingContext& bindings, uint32_t stateSize, KernelSetup setup);
  ~KernelState();
  KernelState(const KernelState&) = delete;
  KernelState& operator=(const KernelState&) = delete;

  const void* get() const { return m_state; }

 private:
  static constexpr uint32_t kInlineBytes = 512;
  alignas(64) std::byte m_inline[kInlineBytes];
  void* m_state = nullptr;
  bool m_heap = false;
};

}  // namespace d3d12::engine
