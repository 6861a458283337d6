// libFuzzer target: the coordinate, bitmap, sampler, hair and multi-texture
// node callables on records of any content. Whatever the record holds, a
// callable reads nothing past its record (the stream ends with it), writes
// finite values into its result slot and nothing into the slots below it
// (on-demand sub-graphs run above the graph's own slots, which hold the
// node's); a type without on-demand inputs writes nothing above its slot
// either.
// Input: byte 0 picks the type, byte 1 the list words past the fixed part,
// bytes 2 to 4 the hit's flags and ids, then payload floats, then the
// record's words from word 3 on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "support/fuzz_expect.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/shading_node_kernels.h"

namespace {

using fuzzsupport::expect;

struct Type {
  int32_t id;
  uint32_t words;
  bool onDemand;
};
constexpr Type kTypes[] = {{0, 62, false},  {10, 44, false}, {17, 17, false}, {105, 63, false}, {106, 51, false},
                           {107, 23, true}, {32, 26, false}, {99, 9, false},  {100, 8, false},  {1, 18, false},
                           {9, 57, true},   {38, 86, true},  {83, 11, false}, {4, 31, false},   {64, 16, false},
                           {50, 13, false}, {97, 16, false}, {54, 16, false}, {91, 18, false},  {79, 5, false},
                           {98, 10, false}, {67, 7, false},  {76, 16, false}, {104, 6, false},  {80, 22, true},
                           {81, 32, true},  {63, 33, true}};

class FuzzContext final : public d3d12::rt::ShaderContext {
 public:
  FuzzContext() : ShaderContext({0, 0, 0}, {1, 1, 1}) {}
  const d3d12::engine::BindingContext& bindings() override { throw std::logic_error("no bindings"); }
  std::span<const std::byte> localRootArguments() const override { return {}; }
  void traceRayUncached(uint64_t, const d3d12::rt::TraceRayParams&, const d3d12::rt::RayDesc&,
                        void*) override {}
  void traceRays(uint64_t, const d3d12::rt::TraceRayParams&, std::span<const d3d12::rt::RayDesc>, void*,
                 size_t) override {}
  void callShader(uint32_t index, void* parameter) override {
    const auto callables = zvdx::kernels::shadingNodeCallables();
    const uint32_t first = zvdx::kernels::kCallEmptyCallableIndex + 1;
    if (index >= first && index - first < callables.size()) callables[index - first].callable(parameter, *this);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const Type& type = kTypes[data[0] % std::size(kTypes)];
  const uint32_t length = type.words + data[1] % 64;
  zvdx::kernels::PayloadShadingNode p{};
  p.hitFlags = data[2] & 3;
  p.objectId = data[3];
  p.materialId = data[4] % 4;
  p.faceId = data[3] ^ data[4];
  size_t at = 5;
  // Every float of the hit, up to the texture fetch (none bound here).
  const size_t hitBytes = offsetof(zvdx::kernels::PayloadShadingNode, textures) -
                          offsetof(zvdx::kernels::PayloadShadingNode, position);
  const size_t taken = std::min(hitBytes, size - at);
  std::memcpy(reinterpret_cast<std::byte*>(&p) + offsetof(zvdx::kernels::PayloadShadingNode, position), data + at,
              taken);
  at += taken;

  std::vector<int32_t> record(length, 0);
  record[0] = type.id;
  record[1] = int32_t(length);
  constexpr uint32_t kSlot = 8, kSlots = 32;
  record[2] = kSlot;
  const size_t words = std::min<size_t>((size - at) / 4, length - 3);
  std::memcpy(record.data() + 3, data + at, words * 4);
  // Sub-graphs run above the graph's own slots (word 5), which hold the node's.
  if (type.onDemand && uint32_t(record[5]) < kSlot + 4) record[5] = int32_t(kSlot + 4);

  std::vector<float> slots(kSlots, 7.0f);
  p.nodes = record.data();
  p.nodeWordCount = length;
  p.record = 0;
  p.localResults = slots.data();
  p.localResultCount = kSlots;
  FuzzContext context;
  zvdx::kernels::shadingNodeCallables()[size_t(type.id)].callable(&p, context);
  for (uint32_t s = 0; s < kSlots; ++s) {
    if (s < kSlot) expect(slots[s] == 7.0f, "a slot below the node's written");
    else if (s < kSlot + 4) expect(std::isfinite(slots[s]), "a result not finite");
    else if (!type.onDemand) expect(slots[s] == 7.0f, "a slot above the node's written");
  }
  return 0;
}
