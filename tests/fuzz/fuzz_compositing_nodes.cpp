// libFuzzer target: the compositing and correction node callables on records
// of any words. The first byte picks the type, the second the result slot;
// the rest are the record's words after its header, the record's length is
// what the input holds and the record is the stream's last word, so a read
// past it leaves the allocation. Checked: the callable writes only its
// result slot's words (1 or 4), every value it writes is finite, and running
// the same record again gives the same words. The hub's Perlin table is bound,
// so the ramps' noise runs too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "zvdx/device/shared_shader_tables.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/shading_node_kernels.h"

namespace {

// The types by id, with their widest output.
const struct {
  int32_t id;
  uint32_t width;
} kTypes[] = {
    {8, 4},  {33, 4}, {46, 4}, {59, 1}, {26, 4}, {36, 4}, {77, 4}, {41, 4}, {92, 4}, {87, 4},
    {88, 4}, {3, 1},  {85, 4}, {21, 4}, {86, 4}, {70, 4}, {16, 4}, {51, 4}, {56, 1}, {27, 4},
    {15, 4}, {75, 4}, {48, 4}, {61, 1}, {43, 4}, {52, 4}, {53, 4}, {44, 4}, {57, 1}, {47, 1},
    {60, 1}, {34, 1}, {72, 1}, {68, 4}, {89, 4}, {78, 1}, {37, 4}, {84, 4}, {102, 4}, {103, 4},
};

class NoContext final : public d3d12::rt::ShaderContext {
 public:
  NoContext() : ShaderContext({0, 0, 0}, {1, 1, 1}) {}
  const d3d12::engine::BindingContext& bindings() override { throw std::logic_error("no bindings"); }
  std::span<const std::byte> localRootArguments() const override { return {}; }
  void traceRayUncached(uint64_t, const d3d12::rt::TraceRayParams&, const d3d12::rt::RayDesc&,
                        void*) override {}
  void traceRays(uint64_t, const d3d12::rt::TraceRayParams&, std::span<const d3d12::rt::RayDesc>, void*,
                 size_t) override {}
  void callShader(uint32_t, void*) override {}
};

constexpr uint32_t kSlots = 16;
constexpr float kGuard = 4242.0f;

// Slots of the graph, a NaN and a huge value among them away from the result (which a record may read).
uint32_t nanSlot(uint32_t slot) { return (slot + 8) % kSlots; }
uint32_t hugeSlot(uint32_t slot) { return (slot + 10) % kSlots; }

const int32_t* perlinTable() {
  static const ZUtils::Table<int> table = [] {
    ZUtils::Table<int> t;
    zvdx::buildPerlinNoiseTable(t);
    return t;
  }();
  return table.items;
}

std::vector<float> runOnce(int32_t id, uint32_t slot, const std::vector<int32_t>& stream) {
  std::vector<float> slots(kSlots, kGuard);
  slots[nanSlot(slot)] = std::nanf("");
  slots[hugeSlot(slot)] = -1e30f;
  zvdx::kernels::PayloadShadingNode p{};
  p.nodes = stream.data();
  p.nodeWordCount = uint32_t(stream.size());
  p.localResults = slots.data();
  p.localResultCount = kSlots;
  p.uvw[0][0] = 0.25f;
  p.uvw[0][1] = 0.75f;
  p.normal[2] = 1.0f;
  p.noiseTable = perlinTable();
  NoContext context;
  zvdx::kernels::shadingNodeCallables()[size_t(id)].callable(&p, context);
  return slots;
}

bool sameWords(const std::vector<float>& a, const std::vector<float>& b) {
  return std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  const auto& type = kTypes[data[0] % std::size(kTypes)];
  const uint32_t slot = data[1] % kSlots;
  std::vector<int32_t> stream(3 + (size - 2) / 4);
  stream[0] = type.id;
  stream[1] = int32_t(stream.size());
  stream[2] = int32_t(slot);
  std::memcpy(stream.data() + 3, data + 2, (stream.size() - 3) * 4);

  const std::vector<float> slots = runOnce(type.id, slot, stream);
  for (uint32_t k = 0; k < kSlots; ++k) {
    const bool result = k >= slot && k < slot + type.width;  // a 1-wide output of a 4-wide type fits at the last slot
    if (result) {
      // An unwritten result word (a record too short for the type) keeps the guard.
      if (!std::isfinite(slots[k])) abort();
    } else if (k == nanSlot(slot)) {
      if (!std::isnan(slots[k])) abort();
    } else if (slots[k] != (k == hugeSlot(slot) ? -1e30f : kGuard)) {
      abort();
    }
  }
  if (!sameWords(slots, runOnce(type.id, slot, stream))) abort();
  return 0;
}
