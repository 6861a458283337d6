// Primary rays on a ~100k-triangle mesh: the ray-tracing engine's single-ray and
// packet paths against plain Embree rtcIntersect1 on the same mesh. The engine
// benchmarks report `vs_raw`, their ray rate over the raw Embree rate.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/d3d12/raytracing/acceleration_structure.h"
#include "platform/d3d12/raytracing/ray_tracing_engine.h"
#include "platform/d3d12/raytracing/trace_ray.h"

namespace {

using namespace d3d12::rt;

// Gives 262,144 rays. The packet benchmark cuts the image into 8 x 8 tiles without a remainder, so
// this must stay a multiple of 8.
constexpr int kImage = 512;

// Host buffers at synthetic addresses, as the device gives them.
class BenchMemory : public AddressResolver {
 public:
  // Copies the data, or leaves zeros when `data` is null, and returns the start address. The next
  // address is the size rounded up to 64 KiB plus another 64 KiB: 100 bytes at 0x100000 put the
  // next buffer at 0x120000. The gap keeps an address just past one buffer from falling into the
  // next.
  GpuVirtualAddress upload(const void* data, size_t bytes) {
    const GpuVirtualAddress a = m_next;
    m_next += (bytes + 0xFFFF) / 0x10000 * 0x10000 + 0x10000;
    Buffer& b = m_buffers[a];
    b.memory.assign(bytes, std::byte{0});
    if (data) std::memcpy(b.memory.data(), data, bytes);
    return a;
  }
  // An address inside a buffer gives a pointer to that byte and the bytes left from there; an
  // address outside all buffers gives an empty result.
  ResolvedMemory resolve(GpuVirtualAddress a) override {
    Buffer* b = find(a);
    return b ? ResolvedMemory{b->memory.data() + (a - b->base), b->memory.size() - (a - b->base)}
             : ResolvedMemory{};
  }
  // Slots are keyed by the offset in the buffer, and the first request for an offset creates an
  // empty one. Map nodes do not move, so the returned pointer stays good as more slots are added.
  std::shared_ptr<AccelerationStructure>* structureSlot(GpuVirtualAddress a) override {
    Buffer* b = find(a);
    return b ? &b->slots[a - b->base] : nullptr;
  }

 private:
  struct Buffer {
    GpuVirtualAddress base;
    std::vector<std::byte> memory;
    std::map<uint64_t, std::shared_ptr<AccelerationStructure>> slots;
  };
  Buffer* find(GpuVirtualAddress a) {
    // The first buffer that starts beyond `a` is found, so the one before it is the only one that
    // can hold `a`. For 100 bytes at 0x100000, 0x100063 is inside and 0x100064 gives null.
    auto it = m_buffers.upper_bound(a);
    if (it == m_buffers.begin()) return nullptr;
    --it;
    // upload does not fill in `base`; it is set here, before resolve and structureSlot subtract
    // it.
    it->second.base = it->first;
    return a < it->first + it->second.memory.size() ? &it->second : nullptr;
  }
  std::map<GpuVirtualAddress, Buffer> m_buffers;
  GpuVirtualAddress m_next = 0x100000;
};

// A bumpy sphere of 224 x 224 quads: 100352 triangles.
struct Mesh {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
};

// A grid of 225 x 225 vertices. The columns i = 0 and i = n lie on the same seam but are separate
// vertices, so the index formula needs no wrap-around. The rows at the poles shrink to a point,
// which makes some triangles there degenerate.
Mesh bumpySphere() {
  constexpr int n = 224;
  Mesh m;
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      const float theta = 3.14159265f * j / n, phi = 2 * 3.14159265f * i / n;
      const float r = 1.0f + 0.05f * std::sin(9 * theta) * std::cos(7 * phi);
      m.vertices.insert(m.vertices.end(), {r * std::sin(theta) * std::cos(phi), r * std::cos(theta),
                                           r * std::sin(theta) * std::sin(phi)});
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      // For j = 0, i = 0 the corners are 0, 1, 225 and 226, giving the triangles (0, 225, 1) and
      // (1, 225, 226).
      const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  }
  return m;
}

std::vector<RayDesc> cameraRays() {
  std::vector<RayDesc> rays;
  rays.reserve(kImage * kImage);
  for (int y = 0; y < kImage; ++y) {
    for (int x = 0; x < kImage; ++x) {
      // Pixel centres mapped to -1..1: x = 0 gives about -0.999 and x = 511 about 0.999.
      const float u = (x + 0.5f) / kImage * 2 - 1, v = (y + 0.5f) / kImage * 2 - 1;
      // The direction is not normalised. Its z is 1, so a hit's t is the depth along z from the
      // camera at z = -3. At the centre plane the image reaches about 1.2 to each side while the
      // mesh radius is at most 1.05, so the outer rays miss.
      rays.push_back(RayDesc{{0, 0, -3}, 0.0f, {0.4f * u, 0.4f * v, 1}, INFINITY});
    }
  }
  return rays;
}

struct Scene {
  Mesh mesh = bumpySphere();
  std::vector<RayDesc> rays = cameraRays();
  RayTracingEngine engine;
  BenchMemory memory;
  std::shared_ptr<AccelerationStructure> tlas;
  // Kept as a member so that the bottom-level benchmark can build again from the same uploaded
  // buffers.
  GeometryDesc geometry{};
  GpuVirtualAddress blas = 0;
  RTCDevice rawDevice = rtcNewDevice(nullptr);
  RTCScene raw = nullptr;
  RTCScene rawRobust = nullptr;
  RTCScene rawInstanced = nullptr;  // Embree's own instancing over raw, as the engine traces

  Scene() {
    GeometryDesc& g = geometry;
    g.type = GeometryType::Triangles;
    g.flags = GeometryFlag::Opaque;
    g.triangles.indexFormat = Format::R32_UInt;
    g.triangles.vertexFormat = Format::R32G32B32_Float;
    g.triangles.indexCount = uint32_t(mesh.indices.size());
    g.triangles.vertexCount = uint32_t(mesh.vertices.size() / 3);
    g.triangles.indexBuffer = memory.upload(mesh.indices.data(), mesh.indices.size() * 4);
    // The stride of 12 is three packed floats.
    g.triangles.vertexBuffer = {memory.upload(mesh.vertices.data(), mesh.vertices.size() * 4), 12};
    BuildInputs in{StructureType::BottomLevel, 0, 1, ElementsLayout::Array, {}};
    in.geometryDescs = &g;
    blas = build(in);

    // Zeroed first, so setting the diagonal to 1 is enough for an identity transform. The bottom
    // level must be built before this, as the instance stores its address.
    InstanceDesc inst{};
    inst.transform[0][0] = inst.transform[1][1] = inst.transform[2][2] = 1;
    inst.setIdAndMask(0, 0xFF);
    inst.accelerationStructure = blas;
    BuildInputs top{StructureType::TopLevel, 0, 1, ElementsLayout::Array, {}};
    top.instanceDescs = memory.upload(&inst, sizeof inst);
    // Turns the address of the built top level into the structure itself, which the trace calls
    // take directly.
    tlas = RayTracingEngine::find(build(top), memory);

    raw = rawMesh(0);
    rawRobust = rawMesh(RTC_SCENE_FLAG_ROBUST);
    rawInstanced = rtcNewScene(rawDevice);
    RTCGeometry ig = rtcNewGeometry(rawDevice, RTC_GEOMETRY_TYPE_INSTANCE);
    // `raw` is already committed by rawMesh; the instance refers to that scene and does not copy
    // its triangles.
    rtcSetGeometryInstancedScene(ig, raw);
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    rtcSetGeometryTransform(ig, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, identity);
    rtcCommitGeometry(ig);
    rtcAttachGeometry(rawInstanced, ig);
    // The scene holds its own reference after attaching, so the local one can go.
    rtcReleaseGeometry(ig);
    rtcCommitScene(rawInstanced);
  }
  ~Scene() {
    rtcReleaseScene(rawInstanced);
    rtcReleaseScene(rawRobust);
    rtcReleaseScene(raw);
    rtcReleaseDevice(rawDevice);
  }

  // Makes a committed scene with a single triangle geometry. Embree allocates the buffers itself
  // and the mesh is copied in, so the scene does not depend on the vectors afterwards.
  RTCScene rawMesh(int flags) {
    RTCScene sc = rtcNewScene(rawDevice);
    rtcSetSceneFlags(sc, RTCSceneFlags(flags));
    RTCGeometry geom = rtcNewGeometry(rawDevice, RTC_GEOMETRY_TYPE_TRIANGLE);
    std::memcpy(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12,
                                        mesh.vertices.size() / 3),
                mesh.vertices.data(), mesh.vertices.size() * 4);
    std::memcpy(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12,
                                        mesh.indices.size() / 3),
                mesh.indices.data(), mesh.indices.size() * 4);
    rtcCommitGeometry(geom);
    rtcAttachGeometry(sc, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(sc);
    return sc;
  }

  // Asks for the sizes first, then takes new zeroed memory for the result and the scratch space on
  // each call. Earlier structures are thus never overwritten, and the build benchmarks time these
  // allocations too.
  GpuVirtualAddress build(const BuildInputs& in) {
    const PrebuildInfo info = engine.getPrebuildInfo(in);
    BuildDesc d{memory.upload(nullptr, info.resultDataMaxSizeInBytes), in, 0,
                memory.upload(nullptr, info.scratchDataSizeInBytes)};
    engine.build(d, {}, memory);
    return d.destAccelerationStructureData;
  }
};

// Built on the first call and shared by the benchmarks. They fetch it before their timed loop, so
// its set-up does not count.
Scene& scene() {
  static Scene s;
  return s;
}

// The payload of a ray is one float: the hit distance, or -1 for a miss, the same convention as in
// traceRaw.
class DistanceDispatcher : public RayDispatcher {
 public:
  void closestHit(const HitState& hit, void* payload) override {
    *static_cast<float*>(payload) = hit.rayTCurrent;
  }
  void miss(uint32_t, const RayState&, void* payload) override { *static_cast<float*>(payload) = -1.0f; }
};

// Filled by the raw benchmark, which is registered first. If a filter leaves that one out, this
// stays 0 and `vs_raw` is not reported.
double g_rawRaysPerSecond = 0;

// Runs `traceAll` (which traces every camera ray once) and reports rays/s.
template <class F>
void run(benchmark::State& state, F traceAll, bool isRaw) {
  Scene& s = scene();
  std::vector<float> t(s.rays.size());
  // The tracing is timed by its own clock so that the rate can be worked out here and compared
  // between benchmarks. For instance, 10 passes of 262,144 rays in 0.5 s give about 5.24 Mrays/s.
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    traceAll(s, t);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(t.data());
  }
  const double rate = double(state.iterations()) * double(s.rays.size()) / seconds;
  state.SetItemsProcessed(int64_t(state.iterations() * s.rays.size()));
  state.counters["Mrays/s"] = rate / 1e6;
  if (isRaw)
    g_rawRaysPerSecond = rate;
  else if (g_rawRaysPerSecond > 0)
    state.counters["vs_raw"] = rate / g_rawRaysPerSecond;
}

void traceRaw(RTCScene scene, Scene& s, std::vector<float>& t) {
  RTCIntersectContext c;
  rtcInitIntersectContext(&c);
  for (size_t i = 0; i < s.rays.size(); ++i) {
    const RayDesc& r = s.rays[i];
    RTCRayHit rh{};
    // The order is origin, near distance, direction, time, far distance, mask, id and flags. The
    // mask has all bits set.
    rh.ray = {
        r.origin[0], r.origin[1], r.origin[2], r.tMin, r.direction[0], r.direction[1], r.direction[2], 0.0f,
        r.tMax,      ~0u,         0,           0};
    // Embree leaves this field alone on a miss, so it must be set beforehand to tell the two cases
    // apart.
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &c, &rh);
    // On a hit Embree has shortened `tfar` to the hit distance.
    t[i] = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1.0f : rh.ray.tfar;
  }
}

void BM_EmbreeRawIntersect1(benchmark::State& state) {
  run(
      state, [](Scene& s, std::vector<float>& t) { traceRaw(s.raw, s, t); }, true);
}
BENCHMARK(BM_EmbreeRawIntersect1)->Unit(benchmark::kMillisecond);

// References: Embree's robust (watertight) mode, which the engine leaves off, and Embree's
// own instancing, which the engine traces through.
void BM_EmbreeRawRobust(benchmark::State& state) {
  run(
      state, [](Scene& s, std::vector<float>& t) { traceRaw(s.rawRobust, s, t); }, false);
}
BENCHMARK(BM_EmbreeRawRobust)->Unit(benchmark::kMillisecond);

void BM_EmbreeRawInstanced(benchmark::State& state) {
  run(
      state, [](Scene& s, std::vector<float>& t) { traceRaw(s.rawInstanced, s, t); }, false);
}
BENCHMARK(BM_EmbreeRawInstanced)->Unit(benchmark::kMillisecond);

void BM_TraceRaySingle(benchmark::State& state) {
  run(
      state,
      [](Scene& s, std::vector<float>& t) {
        DistanceDispatcher d;
        for (size_t i = 0; i < s.rays.size(); ++i)
          traceRay(s.tlas.get(), TraceRayParams{}, s.rays[i], &t[i], d);
      },
      false);
}
BENCHMARK(BM_TraceRaySingle)->Unit(benchmark::kMillisecond);

void BM_TraceRaysPacket(benchmark::State& state) {
  run(
      state,
      [](Scene& s, std::vector<float>& t) {
        DistanceDispatcher d;
        // Tiles of 8 x 8 pixels, as a ray-generation kernel would shoot them.
        RayDesc tile[64];
        // One payload per ray of the tile; the sizeof(float) passed below is the step from one to
        // the next.
        float out[64];
        for (int ty = 0; ty < kImage; ty += 8) {
          for (int tx = 0; tx < kImage; tx += 8) {
            // k / 8 is the row in the tile and k % 8 the column. At ty = 8, tx = 16, k = 10 is row
            // 9, column 18, so ray 9 * 512 + 18 = 4626. The results go back by the same formula.
            for (int k = 0; k < 64; ++k) tile[k] = s.rays[size_t(ty + k / 8) * kImage + tx + k % 8];
            traceRays(s.tlas.get(), TraceRayParams{}, tile, out, sizeof(float), d);
            for (int k = 0; k < 64; ++k) t[size_t(ty + k / 8) * kImage + tx + k % 8] = out[k];
          }
        }
      },
      false);
}
BENCHMARK(BM_TraceRaysPacket)->Unit(benchmark::kMillisecond);

void BM_TraceRayShadowSingle(benchmark::State& state) {
  run(
      state,
      [](Scene& s, std::vector<float>& t) {
        DistanceDispatcher d;
        // The search ends at the first accepted hit and closestHit is not called, so only a miss
        // writes to the payload.
        const TraceRayParams p{RayFlag::AcceptFirstHitAndEndSearch | RayFlag::SkipClosestHitShader, 0xFF, 0,
                               1, 0};
        for (size_t i = 0; i < s.rays.size(); ++i) {
          // Preset to 1 for "blocked": a hit leaves it as it is and a miss turns it to -1.
          t[i] = 1.0f;
          traceRay(s.tlas.get(), p, s.rays[i], &t[i], d);
        }
      },
      false);
}
BENCHMARK(BM_TraceRayShadowSingle)->Unit(benchmark::kMillisecond);

// Builds, for scale: the mesh as a bottom level, and a top level of 100k instances of it
// (an update of a top level costs the same).
void BM_BuildBottomLevel100kTriangles(benchmark::State& state) {
  Scene& s = scene();
  BuildInputs in{StructureType::BottomLevel, 0, 1, ElementsLayout::Array, {}};
  in.geometryDescs = &s.geometry;
  for (auto _ : state) benchmark::DoNotOptimize(s.build(in));
}
BENCHMARK(BM_BuildBottomLevel100kTriangles)->Unit(benchmark::kMillisecond);

void BM_BuildTopLevel100kInstances(benchmark::State& state) {
  Scene& s = scene();
  std::vector<InstanceDesc> instances(100000);
  // Lays the instances out as 100 x 100 x 10 at a spacing of 1; i = 12345 lands at (45, 23, 1).
  // Scaled by 0.01 the meshes have a radius of about 0.01, so they do not overlap.
  for (size_t i = 0; i < instances.size(); ++i) {
    InstanceDesc& d = instances[i];
    d = InstanceDesc{};
    d.transform[0][0] = d.transform[1][1] = d.transform[2][2] = 0.01f;
    d.transform[0][3] = float(i % 100), d.transform[1][3] = float(i / 100 % 100),
    d.transform[2][3] = float(i / 10000);
    d.setIdAndMask(uint32_t(i), 0xFF);
    d.accelerationStructure = s.blas;
  }
  BuildInputs top{StructureType::TopLevel, 0, uint32_t(instances.size()), ElementsLayout::Array, {}};
  // The descriptors are uploaded once, outside the timed loop.
  top.instanceDescs = s.memory.upload(instances.data(), instances.size() * sizeof(InstanceDesc));
  for (auto _ : state) benchmark::DoNotOptimize(s.build(top));
}
BENCHMARK(BM_BuildTopLevel100kInstances)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
