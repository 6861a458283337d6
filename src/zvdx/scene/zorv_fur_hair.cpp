// Hair generation of a fur object: counting, capping, chunking and the
// generation passes on every device, and the hair structures they fill.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "utils/core/timer.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/hair_generation_kernels.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_device_buffers.h"
#include "zvdx/scene/zorv_fur_ex.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_node_instance.h"

namespace zvdx {
namespace {

// Bound on the segment slots, strands times knots, of one chunk. planChunks sizes chunks by it and
// assignChunks uses it to see whether a chunk still fits the BLAS being filled; chunks grow past
// it once kHairMaxChunks is reached.
constexpr int64_t kFirstChunkSegments = 5000000;
constexpr auto kUAV = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;

// A null property gives the fallback, so fillConstants still yields usable values when the block
// lacks a row.
int32_t intOf(const Property* p, int32_t fallback = 0) { return p ? p->value.intValue() : fallback; }
float floatOf(const Property* p, float fallback = 0.0f) { return p ? p->value.floatValue() : fallback; }
bool boolOf(const Property* p) { return p && p->value.boolValue(); }

void setStat(Property* p, const Variant& v) {
  if (p) p->value = v;  // read-only rows: no undo, no regeneration
}

struct ChunkSuffix {
  const char* suffix;
  int32_t stride;
};
// Indexed by the same number as chunkElements and a chunk's per-device buffers, so the rows must
// stay in the order of the kHairChunk constants. Strides are bytes per element; a box is two
// elements of 12 bytes.
constexpr ChunkSuffix kChunkBuffers[kHairChunkBufferCount] = {
    {" - Hair Segments - AABB", 12},
    {" - Hair Segments - World Space Position and Dir", 12},
    {" - Hair Segments - Strand Index", 4},
    {" - Hair Strands - First Segment Index", 4},
    {" - Hair Strands - Length", 4},
    {" - Hair Strands - UVW", 12},
};

// Counts elements, not bytes. For 1000 strands of 8 knots the capacity is 8000: 16000 elements for
// boxes and for positions with directions, 8000 strand indices, 1001 first-segment entries and
// 1000 in the remaining buffers.
int32_t chunkElements(int32_t buffer, int32_t strands, int32_t capacity) {
  switch (buffer) {
    case kHairChunkBoxes:
    case kHairChunkPositionsAndDirs:
      return 2 * capacity;
    case kHairChunkStrandIndex:
      return capacity;
    case kHairChunkFirstSegment:
      return strands + 1;
    default:
      return strands;
  }
}

// A buffer without a resource reports zero elements whatever its count says, so a size test such
// as the one on the interval trees finds it too small.
GPUHairBuffers::BufferDesc descOf(const GpuBuffer& b) {
  GPUHairBuffers::BufferDesc d;
  d.resource = b.allocation;
  d.elementCount = b.allocation.resource() ? b.count : 0;
  d.stride = b.stride;
  return d;
}

// Test hook: per-device changes to the counts read back.
std::vector<int32_t>& countAdjustments() {
  static std::vector<int32_t> adjustments;
  return adjustments;
}

}  // namespace

// The delta is added to the strand count read back from that device, which lets a test provoke the
// mismatch warning of countPart. A negative device drops the whole list; a device beyond the end
// extends it with zeros.
void setHairCountAdjustmentForTests(int32_t device, int32_t delta) {
  std::vector<int32_t>& a = countAdjustments();
  if (device < 0) {
    a.clear();
    return;
  }
  if (int32_t(a.size()) <= device) a.resize(size_t(device) + 1, 0);
  a[size_t(device)] = delta;
}

// Running totals of one updateSources call, passed through its sources and BLASes. The sums are
// 64-bit and are narrowed only when the statistics rows are written.
struct ZorvFurEx::GenerationRun {
  std::vector<BLASWrapper*>* newBLASes = nullptr;
  int64_t strands = 0, segments = 0;
  int32_t blases = 0;
};

// The limit is in millions: 50 gives 50,000,000 segments, while 0 is raised to 1,000,000 and 900
// is cut to 500,000,000.
int64_t ZorvFurEx::segmentBudget(int32_t limit) { return int64_t(std::clamp(limit, 1, 500)) * 1000000; }

// An even split, so 50,000,000 over 4 sources is 12,500,000 for each. Zero sources returns the
// budget whole and avoids a division by zero.
int64_t ZorvFurEx::sourceBudget(int64_t budget, int32_t sources) { return sources > 0 ? budget / sources : budget; }

// Cuts the strands into equal chunks with a possibly smaller last one. For 1,000,000 strands of 8
// knots a chunk takes 5,000,000 / 8 = 625,000 strands, which makes 2 chunks, the second with
// 375,000.
ZorvFurEx::ChunkPlan ZorvFurEx::planChunks(int64_t strands, int32_t knots) {
  ChunkPlan plan;
  if (strands < 1) return plan;
  int64_t perChunk = std::max<int64_t>(1, kFirstChunkSegments / std::max(1, knots));
  int64_t chunks = (strands + perChunk - 1) / perChunk;
  // At the maximum the chunk count is pinned and the strands per chunk are rounded up instead, so
  // that the chunks together still cover the strands.
  if (chunks > kHairMaxChunks) {
    chunks = kHairMaxChunks;
    perChunk = (strands + kHairMaxChunks - 1) / kHairMaxChunks;
  }
  plan.strandsPerChunk = int32_t(perChunk);
  plan.chunkCount = int32_t(chunks);
  return plan;
}

// Counts the strands of a part and thins them once if they reach the budget. With 8 knots,
// 10,000,000 strands are 70,000,000 segments; a part budget of 35,000,000 gives a fraction of 0.5,
// so perFace 10 becomes 5 and perArea 20 becomes 10 for the second count. The lowered densities
// stay in c, where the generation pass needs the same values.
ZorvFurEx::PartCount ZorvFurEx::countPart(
    HairConstants& c, int64_t partBudget, int64_t sourceBudgetSegments,
    const std::function<bool(const HairConstants&, std::vector<int32_t>&)>& count) {
  PartCount result;
  bool capped = false;
  const int32_t perFace = c.perFace;
  const float perArea = c.perArea;
  for (;;) {
    std::vector<int32_t> counts;
    ++result.passes;
    result.refused = !count(c, counts);
    int64_t running = 0;
    for (size_t d = 0; d < counts.size(); ++d) {
      const int64_t n = counts[d];
      if (running != 0 && n != running)
        logWarning(&logHandler, "ZorvFur hair generation: GPU %d computed a different number of strands (%d vs %d).",
                   int(d), int(running), int(n));
      // Where devices disagree the largest count wins, so the buffers sized from it have room for
      // the strands of each device.
      running = std::max(running, n);
    }
    result.strands = running;
    const int64_t segments = int64_t(std::max(1, c.knots) - 1) * running;
    // The capped flag limits the loop to two passes, even if the second count is still over
    // budget. A count equal to the budget also goes round again, with a fraction of 1.
    if (result.refused || capped || segments < partBudget || segments <= 0) break;
    const double fraction = double(partBudget) / double(segments);
    // A small fraction would floor to zero: 10 per face at 0.05 is 0.5. Keeping one strand per
    // face is a reason the second count can stay above the budget.
    c.perFace = std::max(1, int32_t(std::floor(double(perFace) * fraction)));
    c.perArea = float(double(perArea) * fraction);
    result.keptFraction = fraction;
    logWarning(&logHandler,
               "ZorvFur hair generation: Limit of %g million segments exceeded - leaving %.1f%% of the strands.",
               double(sourceBudgetSegments) / 1e6, fraction * 100.0);
    capped = true;
  }
  return result;
}

// Gives each chunk a BLAS number relative to the one being filled: 0 is that BLAS, higher numbers
// are new ones and -1 means left out. With 3,000,000 slots held, chunks of 4,000,000 and 1,000,000
// get 1 and 2, since the first would reach 7,000,000; with nothing held they get 0 and 1.
std::vector<int32_t> ZorvFurEx::assignChunks(const std::vector<int64_t>& capacities, int32_t isolated,
                                             int64_t currentSegments) {
  std::vector<int32_t> out(capacities.size(), -1);
  int32_t blas = 0;
  int64_t held = currentSegments;
  for (size_t i = 0; i < capacities.size(); ++i) {
    // The isolated chunk is the one left out, not the one kept. The default of -1 matches no
    // index.
    if (int32_t(i) == isolated) continue;
    // Chunk 0 alone may join the current BLAS; later chunks open their own. The test for held
    // above zero puts an oversized first chunk into an empty BLAS rather than leaving that one
    // empty behind it.
    if (i > 0 || (held > 0 && held + capacities[i] > kFirstChunkSegments)) {
      ++blas;
      held = 0;
    }
    out[i] = blas;
    held += capacities[i];
  }
  return out;
}

void ZorvFurEx::fillConstants(HairConstants& c) const {
  // Fields not assigned below, such as the transform and the face and vertex counts, stay zero
  // until prepareSourceConstants and generateStrands set them.
  std::memset(&c, 0, sizeof c);
  const ZorvFurProperties& p = block;
  c.isolatedChunk = intOf(p.debug_isolate_shard_idx, -1);
  // Two knots are the least that form a segment; the segment counts are built on knots - 1.
  c.knots = std::max(2, intOf(p.hair_knots, 8));
  c.distribution = intOf(p.distribution, 1);
  c.perFace = intOf(p.perFace, 10);
  c.perArea = floatOf(p.perArea, 20.0f);
  const ZUtils::Vector g = p.gravity_vector ? p.gravity_vector->value.vectorValue() : ZUtils::Vector(0, 0, 1);
  const float gravityBase = floatOf(p.gravity_base, -3.0f), scale = floatOf(p.scale, 1.0f);
  // The base is a signed factor on the vector: the defaults (0, 0, 1) and -3 give (0, 0, -3).
  c.gravity[0] = g.x * gravityBase, c.gravity[1] = g.y * gravityBase, c.gravity[2] = g.z * gravityBase;
  c.one = 1.0f;
  // Scale acts on thickness and length but not on gravity. At scale 2 the default strand is 0.4
  // thick and 30 long.
  c.thickness = floatOf(p.thickness_base, 0.2f) * scale;
  c.length = floatOf(p.length_base, 15.0f) * scale;
  c.bend = floatOf(p.bend, 1.0f);
  c.taper = floatOf(p.taper);
  c.lengthVar = floatOf(p.length_var);
  c.dirVar = floatOf(p.dir_var);
  c.thicknessVar = floatOf(p.thickness_var);
  c.gravityVar = floatOf(p.gravity_var);
  c.curlEnabled = boolOf(p.curl_enabled) ? 1 : 0;
  c.curlRadius = floatOf(p.curl_radius);
  c.curlAngle = floatOf(p.curl_angle);
  c.curlRadiusVar = floatOf(p.curl_radius_var);
  // Stream position 0 and slot 0 are not used to say "none"; -1 marks a missing graph or texture.
  c.shadingGraph = textureGraph ? textureGraph->streamStart : -1;
  for (int i = 0; i < kTextureCount; ++i) c.textureSlots[i] = textureNodes[i] ? textureNodes[i]->slot : -1;
  c.materialId = -1;
}

// Sets what depends on the source. Without useLists the selection fields go back to neutral
// values, so the fur's face, area and material lists do not restrict this source.
void ZorvFurEx::prepareSourceConstants(HairConstants& c, int32_t sourceInstance, const ZUtils::Transform& t,
                                       bool useLists) const {
  c.fixedAreas = 0;
  c.placement = 0;
  c.materialId = -1;
  c.materialIdListLength = 0;
  if (useLists) {
    c.placement = placement;
    c.fixedAreas = fixedAreas;
    c.materialId = materialId;
    c.materialIdListLength = materialIdList.count();
  }
  const ZUtils::Vector cols[4] = {t.m.c[0], t.m.c[1], t.m.c[2], t.offset};
  for (int i = 0; i < 4; ++i) {
    c.transform[i][0] = cols[i].x, c.transform[i][1] = cols[i].y, c.transform[i][2] = cols[i].z;
    c.transform[i][3] = 1.0f;
  }
  auto cross = [](const ZUtils::Vector& a, const ZUtils::Vector& b) {
    return ZUtils::Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
  };
  // The cross products of the columns are the inverse transpose times the determinant, which keeps
  // normals perpendicular under uneven scale and needs no division. Scaling x by 2 gives (1,0,0),
  // (0,2,0) and (0,0,2): right directions, but not unit length.
  const ZUtils::Vector rows[3] = {cross(cols[1], cols[2]), cross(cols[2], cols[0]), cross(cols[0], cols[1])};
  const float det = cols[0].x * rows[0].x + cols[0].y * rows[0].y + cols[0].z * rows[0].z;
  // A mirroring transform has a negative determinant, which would turn the normals to the other
  // side; the sign turns them back.
  const float sign = det < 0 ? -1.0f : 1.0f;
  for (int i = 0; i < 3; ++i) {
    c.normalRows[i][0] = sign * rows[i].x, c.normalRows[i][1] = sign * rows[i].y,
    c.normalRows[i][2] = sign * rows[i].z;
    c.normalRows[i][3] = 1.0f;
  }
  c.sourceInstance = sourceInstance;
  c.perFace = intOf(block.perFace, 10);
  c.perArea = floatOf(block.perArea, 20.0f);
}

// Hands the earlier records to the scene and empties the material words before testing enabled(),
// so a fur that was just switched off goes through that step too. Then it generates hair for each
// usable source and writes the totals to the statistics rows.
void ZorvFurEx::updateSources(std::vector<BLASWrapper*>& newBLASes) {
  ZUtils::Timer timer;
  if (!scene) return;
  if (generatedGeometry) scene->updateDirtyGeometry(generatedGeometry);
  instanceWords.setCount(0);
  if (!enabled() || !scene->tlas) return;

  GenerationRun run;
  run.newBLASes = &newBLASes;
  const int64_t budget = segmentBudget(intOf(block.segmentLimit, 50));
  // A source BLAS set directly takes precedence over the graph connections. It gets the whole
  // budget and, having no source instance, the index -1.
  if (sourceBLAS) {
    const uint32_t word = encodeMaterialWord(material != kInvalidMaterialIndex ? material : materialIndex);
    generateForSource(run, -1, sourceBLAS, sourceTransform, word, true, sourceName, budget);
  } else {
    // The connections are gathered first because the share of the budget depends on their number.
    // Those skipped in the loop below count towards the split as well.
    const Graph::ConnectionList* list = scene->graph.connectionsTo({Graph::kObjectNode, id, kSourceSlot});
    std::vector<const Graph::Connection*> sources;
    for (const Graph::Connection* c = list ? list->head() : nullptr; c; c = c->next(Graph::kByTargetSlot))
      sources.push_back(c);
    const int64_t perSource = sourceBudget(budget, int32_t(sources.size()));
    for (const Graph::Connection* c : sources) {
      if (c->sourceType() != Graph::kObjectNode) continue;
      const MovableUID source = MovableUID(c->sourceId());
      const int32_t instance = scene->objects.getInstanceId(source);
      const TLASWrapper::InstanceRecord* record = instance >= 0 ? scene->tlas->getInstance(instance) : nullptr;
      BLASWrapper* blas = record ? scene->tlas->getInstanceBLAS(instance) : nullptr;
      if (!record || !blas || (record->materialWord & (0x1000000u | 0x8000000u))) continue;
      // The fur's own material wins; without one the hair takes over the material word of the
      // source instance.
      const uint32_t word = material != kInvalidMaterialIndex ? encodeMaterialWord(material) : record->materialWord;
      const ZUtils::CharString name = scene->objects.getName(id) + ZUtils::CharString(" on ") +
                                      scene->objects.getName(source);
      generateForSource(run, instance, blas, record->transform, word, c->kind() != 0, name, perSource);
    }
  }
  // Generation waits for the devices before it returns, so this time includes their work and not
  // just the recording of commands.
  setStat(block.stat_gen_time_sec, Variant(float(double(timer.elapsed(ZUtils::Timer::kMilliseconds)) / 1000.0)));
  // The rows hold 32-bit integers, so larger totals are pinned at INT32_MAX instead of wrapping.
  setStat(block.stat_num_gen_strands, Variant(int32_t(std::min<int64_t>(run.strands, INT32_MAX))));
  setStat(block.stat_num_gen_segments, Variant(int32_t(std::min<int64_t>(run.segments, INT32_MAX))));
  setStat(block.stat_num_blases, Variant(run.blases));
}

// Makes the constants, the first BLAS and one instance for a source. Further BLASes are created
// with the first one as their argument and get no instance here. The instance is added even when
// no strand came out.
void ZorvFurEx::generateForSource(GenerationRun& run, int32_t sourceInstance, BLASWrapper* source,
                                  const ZUtils::Transform& transform, uint32_t materialWord, bool useLists,
                                  const ZUtils::CharString& blasName, int64_t budget) {
  HairConstants c;
  fillConstants(c);
  prepareSourceConstants(c, sourceInstance, transform, useLists);
  BLASWrapper* first = scene->tlas->createBLAS(blasName, nullptr);
  if (!first) return;
  ++run.blases;
  generateStrands(run, blasName, first, source, c, useLists, budget);
  const uint32_t word = materialWord | kHairInstanceBit;
  InstanceParams attributes;
  attributes.flags = 0x1;
  attributes.objectId = nodeObjectId;
  const int32_t instanceId = scene->tlas->addInstance(first, nullptr, word, &attributes);
  // Taken before instanceWordAt, so the new word lands just behind the last one. The record keeps
  // this slot together with the instance.
  const int32_t slot = instanceWords.count;
  instanceWordAt(slot) = int32_t(word);
  GeneratedGeometryRecord* record = scene->newRemovalRequest(instanceId, -1, kInvalidMovableUID);
  record->materialSlot = slot;
  // Pushed at the head of the list that the next updateSources call hands to the scene.
  record->next = generatedGeometry;
  generatedGeometry = record;
}

// Handles the source part by part: count, plan chunks, allocate, generate, then add the chunks to
// BLASes. Work is submitted to the devices in turn and waited for afterwards, so that they run
// side by side.
void ZorvFurEx::generateStrands(GenerationRun& run, const ZUtils::CharString& blasName, BLASWrapper* firstBLAS,
                                BLASWrapper* source, HairConstants& c, bool useLists, int64_t budget) {
  // Registered ahead of the early return, so the caller learns of this BLAS even if it stays
  // empty.
  run.newBLASes->push_back(firstBLAS);
  const int32_t deviceCount = std::min(scene->devices.count, scene->deviceData.count);
  if (deviceCount <= 0 || !source) return;
  const bool wFlag = boolOf(block.generate_w_coord);
  // Lives across the parts: the lists are uploaded once and the interval tree buffer is reused.
  std::vector<DeviceHairState> states(static_cast<size_t>(deviceCount));
  for (int32_t d = 0; d < deviceCount; ++d) {
    Device& device = *scene->devices[d];
    DeviceHairState& state = states[size_t(d)];
    const struct {
      bool use;
      const void* data;
      int32_t count;
      const char* suffix;
      GPUHairBuffers::BufferDesc* target;
    } lists[] = {
        {useLists && c.placement == 1 && faceList.count() > 0, faceList.count() ? faceList.data() : nullptr,
         faceList.count(), " - face list", &state.faceList},
        {useLists && c.fixedAreas != 0 && areaList.count() > 0, areaList.count() ? areaList.data() : nullptr,
         areaList.count(), " - area list", &state.areaList},
        {useLists && c.placement == 2 && materialIdList.count() > 0,
         materialIdList.count() ? materialIdList.data() : nullptr, materialIdList.count(), " - mtl id list",
         &state.materialIds},
    };
    for (const auto& l : lists) {
      if (!l.use) continue;
      GpuBuffer b;
      device.createBufferWithData(b, l.data, l.count, 4, blasName, l.suffix);
      *l.target = descOf(b);
    }
  }
  scene->uploadPerFrameData(0.0f, false);

  // Records a copy of c as it stands at the call, so the fields must be final by then. Each device
  // has one staging buffer, which may be overwritten only after the previous copy has run; the
  // waits after counting and generating see to that.
  auto upload = [&](int32_t d) {
    const SceneDeviceBuffers& b = scene->deviceData[d].buffers;
    if (!b.hairGenData.cpu || !b.hairGenData.gpu) return false;
    fillBuffer(b.hairGenData.cpu, &c, sizeof c);
    scene->devices[d]->directWrapper->copyResource(b.hairGenData.gpu.get(), b.hairGenData.cpu.get());
    return true;
  };

  BLASWrapper* current = firstBLAS;
  int64_t currentStrands = 0, currentSegments = 0, currentCapacity = 0;
  bool stop = false;
  const int32_t parts = source->buildOrder.count;
  // Empty and filtered parts count in the split, and a share left unused is not passed on:
  // 50,000,000 over 5 parts is 10,000,000 for each.
  const int64_t partBudget = parts > 0 ? budget / parts : budget;
  for (int32_t part = 0; part < parts && !stop; ++part) {
    const BLASGeometry& g = *source->buildOrder[part];
    if (g.triangleCount < 1) continue;
    // A part of one material id matches the list as a whole.
    const int32_t mode = int32_t(g.constants[BLASGeometry::kMaterialIdModeWord]);
    if (useLists && c.placement == 2 && mode >= 0) {
      // The binary search needs materialIdList in ascending order. An empty list falls back to
      // comparing the single materialId.
      const bool listed = materialIdList.count() > 0
                              ? std::binary_search(materialIdList.data(), materialIdList.data() + materialIdList.count(), mode)
                              : mode == materialId;
      if (!listed) continue;
    }
    c.faceCount = useLists && c.placement == 1 ? faceList.count() : int32_t(g.triangleCount);
    c.faceLevels = kernels::hairTreeLevels(c.faceCount);
    c.areaListLength = useLists && c.fixedAreas ? areaList.count() : 0;
    c.vertexCount = int32_t(g.vertexCount);
    c.vertexStride = int32_t(g.constants[BLASGeometry::kVertexStrideWord]);
    const bool uvs = g.constants[BLASGeometry::kPrimaryUVSetsWord] > 0;
    // UVW follows three leading values and, where present, three of the normal: offset 6 with
    // normals, 3 without. Zero stands for no UV set.
    c.uvwOffset = uvs ? 3 + (g.constants[BLASGeometry::kHasNormalWord] ? 3 : 0) : 0;
    c.indexOffset = 0;
    // countPart may have lowered both for the previous part; reloading them starts this part at
    // full density.
    c.perFace = intOf(block.perFace, 10);
    c.perArea = floatOf(block.perArea, 20.0f);

    // The parameter is unnamed because upload sends the captured c, the same object countPart
    // thins between its passes.
    auto count = [&](const HairConstants&, std::vector<int32_t>& counts) {
      int32_t ran = 0;
      for (int32_t d = 0; d < deviceCount; ++d) {
        Device& device = *scene->devices[d];
        DeviceHairState& state = states[size_t(d)];
        // Thread counts can differ between devices, and the tree size is computed from c, so both
        // fields are set before it.
        c.threadCount = std::max(1, device.threadCount);
        c.threadLevels = kernels::hairTreeLevels(c.threadCount);
        const int32_t size = int32_t(kernels::hairTreeSize(c));
        // Replaced only when too small, so after a large part the smaller ones reuse its buffer.
        if (state.tree.elementCount < size || !state.tree.resource.resource()) {
          GpuBuffer tree;
          device.defaultMemory.newUnorderedAccessBuffer(tree, 0, size, 4, blasName, " - interval trees");
          state.tree = descOf(tree);
        }
        ID3D12Resource* tree = state.tree.resource.resource();
        const ID3D12ResourcePtr& readback = scene->deviceData[d].buffers.hairBoundsReadback;
        if (!tree || !readback || !upload(d) ||
            !scene->bindHairGenerationResources(d, part, source, state, nullptr, 0) ||
            !scene->dispatchHairPass(d, kRayGenHairZeroIntervalTrees, c.threadCount)) {
          stop = true;
          break;
        }
        CommandWrapper& w = *device.directWrapper;
        // The next pass works on tree values this one wrote; the barrier keeps the two from
        // overlapping.
        w.uavBarrier(tree);
        scene->dispatchHairPass(d, kRayGenHairMaxStrandsPerTri, c.threadCount);
        w.uavBarrier(tree);
        scene->dispatchHairPass(d, kRayGenHairValidStrandsPerThread, c.threadCount);
        // The strand total is the second to last tree element, at byte 3992 for a size of 1000.
        // Afterwards the tree returns to the unordered access state the next pass expects.
        w.transition(tree, kUAV, D3D12_RESOURCE_STATE_COPY_SOURCE);
        w.commandList->CopyBufferRegion(readback.get(), 0, tree, uint64_t(size - 2) * 4, 4);
        w.transition(tree, D3D12_RESOURCE_STATE_COPY_SOURCE, kUAV);
        w.execute();
        ++ran;
      }
      // Waiting starts after the submissions, and reading back after the waits, since the value is
      // not there until the copy has run.
      for (int32_t d = 0; d < ran; ++d) scene->devices[d]->directWrapper->waitForIdle();
      for (int32_t d = 0; d < ran; ++d) {
        int32_t n = 0;
        readBuffer(&n, scene->deviceData[d].buffers.hairBoundsReadback, 4);
        const std::vector<int32_t>& adjust = countAdjustments();
        if (size_t(d) < adjust.size()) n += adjust[size_t(d)];
        counts.push_back(n);
      }
      return ran == deviceCount;
    };
    const PartCount counted = countPart(c, partBudget, budget, count);
    if (counted.strands < 1) continue;

    const ChunkPlan plan = planChunks(counted.strands, c.knots);
    // Has to be set before the upload ahead of the generation pass, which reads its constants from
    // that copy.
    c.strandsPerChunk = plan.strandsPerChunk;
    std::vector<HairChunk> chunks(size_t(plan.chunkCount));
    bool missing = false;
    for (int32_t k = 0; k < plan.chunkCount; ++k) {
      HairChunk& chunk = chunks[size_t(k)];
      // The last chunk takes the remainder: with 1,000,000 strands at 625,000 per chunk, chunk 1
      // gets 375,000.
      chunk.strandCount = int32_t(std::min<int64_t>(plan.strandsPerChunk,
                                                    counted.strands - int64_t(k) * plan.strandsPerChunk));
      // One slot per knot, although a strand has one segment fewer: 625,000 strands of 8 knots
      // take 5,000,000 slots.
      chunk.segmentSlots = chunk.strandCount * c.knots;
      chunk.flag = wFlag;
      chunk.devices.setCount(deviceCount);
      for (int32_t d = 0; d < deviceCount; ++d)
        for (int32_t b = 0; b < kHairChunkBufferCount; ++b) {
          GpuBuffer buffer;
          scene->devices[d]->defaultMemory.newUnorderedAccessBuffer(
              buffer, 0, chunkElements(b, chunk.strandCount, chunk.segmentSlots), kChunkBuffers[b].stride, blasName,
              kChunkBuffers[b].suffix);
          chunk.devices[d].buffers[b] = descOf(buffer);
          if (!buffer.allocation.resource()) missing = true;
        }
    }
    // One buffer missing on one device drops the part on all of them, so no device receives hair
    // the others lack.
    if (missing) continue;

    int32_t generated = 0;
    for (int32_t d = 0; d < deviceCount; ++d) {
      // Counting left the last device's values in c, so they are set again for each device.
      c.threadCount = std::max(1, scene->devices[d]->threadCount);
      c.threadLevels = kernels::hairTreeLevels(c.threadCount);
      if (!upload(d) ||
          !scene->bindHairGenerationResources(d, part, source, states[size_t(d)], chunks.data(), plan.chunkCount) ||
          !scene->dispatchHairPass(d, kRayGenHairGenerateStrands, c.threadCount)) {
        stop = true;
        break;
      }
      CommandWrapper& w = *scene->devices[d]->directWrapper;
      // The pass wrote these as unordered access; from here on they are read.
      for (const HairChunk& chunk : chunks)
        for (const GPUHairBuffers::BufferDesc& b : chunk.devices[d].buffers)
          if (ID3D12Resource* r = b.resource.resource()) w.transition(r, kUAV, D3D12_RESOURCE_STATE_GENERIC_READ);
      w.execute();
      ++generated;
    }
    // Also reached after a failure: the devices already submitted still write to buffers that
    // chunks holds, so they must finish before it goes out of scope.
    for (int32_t d = 0; d < generated; ++d) scene->devices[d]->directWrapper->waitForIdle();
    if (generated < deviceCount) break;

    std::vector<int64_t> capacities;
    for (const HairChunk& chunk : chunks) capacities.push_back(chunk.segmentSlots);
    // The amount held is passed in slots, like the capacities, not as the smaller segment count.
    const std::vector<int32_t> target = assignChunks(capacities, c.isolatedChunk, currentCapacity);
    int32_t blasIndex = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
      if (target[k] < 0) continue;
      // Closes the BLAS being filled. Its totals move to run before the next one is created, so
      // the return on null does not lose them.
      if (target[k] != blasIndex) {
        blasIndex = target[k];
        run.strands += currentStrands;
        run.segments += currentSegments;
        currentStrands = currentSegments = currentCapacity = 0;
        current = scene->tlas->createBLAS(blasName, firstBLAS);
        if (!current) return;
        ++run.blases;
        run.newBLASes->push_back(current);
      }
      MeshGeometryData input;
      // A chunk that is turned down here stays out of the statistics and of the held capacity.
      if (current->addGeometry(input, false, nullptr, &chunks[k]) < 0) continue;
      currentStrands += chunks[k].strandCount;
      // Slots less one per strand are the real segments: 5,000,000 - 625,000 = 4,375,000.
      currentSegments += int64_t(chunks[k].segmentSlots) - chunks[k].strandCount;
      currentCapacity += chunks[k].segmentSlots;
    }
  }
  // The loop books a BLAS when the next one opens, so the last one is booked here.
  run.strands += currentStrands;
  run.segments += currentSegments;
}

}  // namespace zvdx
