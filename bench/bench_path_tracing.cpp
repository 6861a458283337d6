// The path tracer's core on the software ray-tracing engine, on a small lit
// scene (a sphere on a floor under a rectangle light and a uniform sky),
// against direct Embree loops over the very rays the path tracer traced
// (camera, bounce and shadow rays, recorded in a replay of the pass):
// rtcIntersect1 for closest-hit rays, rtcOccluded1 for shadow rays, the
// meshes as native instances. Everything runs on the device's worker pool,
// as many threads as ZORV_NUM_THREADS asks (`threads`): the path tracer over
// rows of the image, the replays over the recorded rays. The reference is
// plain Embree (default scene flags) at the quality of the engine's tree, whose
// bottom levels are built as the renderer builds static ones:
// `embree_rays_per_second` and `vs_embree`, the path tracer's rate (shading
// included) over it. Beside it: Embree as the engine configures it
// (`configured_rays_per_second`, `vs_configured`) and the engine's traceRay
// alone on the same rays with programs that only note the outcome
// (`engine_rays_per_second`, `engine_vs_embree`); `same_hits` is 1 when every
// ray of every pass had the same outcome there (hit distance, miss, occluded)
// as in Embree configured as the engine. Also samples per second scaled to
// 1280 x 720. BM_SamplerError, below, measures the noise of the image.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <map>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_pipeline_state.h"
#include "platform/d3d12/engine/executor.h"
#include "platform/d3d12/raytracing/address_resolver.h"
#include "platform/d3d12/raytracing/embree_scene_config.h"
#include "platform/d3d12/raytracing/ray_tracing_engine.h"
#include "platform/d3d12/raytracing/trace_ray.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"

namespace {

using namespace zvdx::kernels;
namespace rt = d3d12::rt;

// Host memory at synthetic GPU addresses for the engine's builds.
class HostMemory final : public rt::AddressResolver {
 public:
  rt::GpuVirtualAddress upload(const void* data, size_t bytes) {
    const rt::GpuVirtualAddress a = m_next;
    m_next += (bytes + 0xFFFF) / 0x10000 * 0x10000 + 0x10000;
    Block& b = m_blocks[a];
    b.memory.assign(bytes, std::byte{0});
    if (data) std::memcpy(b.memory.data(), data, bytes);
    return a;
  }
  rt::ResolvedMemory resolve(rt::GpuVirtualAddress a) override {
    Block* b = find(a);
    return b ? rt::ResolvedMemory{b->memory.data() + (a - b->base), b->memory.size() - (a - b->base)}
             : rt::ResolvedMemory{};
  }
  std::shared_ptr<rt::AccelerationStructure>* structureSlot(rt::GpuVirtualAddress a) override {
    Block* b = find(a);
    return b ? &b->structures[a - b->base] : nullptr;
  }

 private:
  struct Block {
    rt::GpuVirtualAddress base = 0;
    std::vector<std::byte> memory;
    std::map<uint64_t, std::shared_ptr<rt::AccelerationStructure>> structures;
  };
  Block* find(rt::GpuVirtualAddress a) {
    auto it = m_blocks.upper_bound(a);
    if (it == m_blocks.begin()) return nullptr;
    --it;
    it->second.base = it->first;
    return a < it->first + it->second.memory.size() ? &it->second : nullptr;
  }
  std::map<rt::GpuVirtualAddress, Block> m_blocks;
  rt::GpuVirtualAddress m_next = 0x100000;
};

struct Mesh {
  std::vector<float> vertices;
  std::vector<uint32_t> indices;
  int32_t material = -1, light = -1;
};

Mesh sphere(PtVec3 c, float r, int rings, int segments) {
  Mesh m;
  for (int i = 0; i <= rings; ++i)
    for (int j = 0; j < segments; ++j) {
      const float th = kPi * float(i) / float(rings), ph = 2.0f * kPi * float(j) / float(segments);
      m.vertices.insert(m.vertices.end(), {c.x + r * std::sin(th) * std::cos(ph), c.y + r * std::cos(th),
                                           c.z + r * std::sin(th) * std::sin(ph)});
    }
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      const uint32_t a = uint32_t(i * segments + j), b = uint32_t(i * segments + (j + 1) % segments);
      m.indices.insert(m.indices.end(),
                       {a, b, a + uint32_t(segments), b, b + uint32_t(segments), a + uint32_t(segments)});
    }
  return m;
}

Mesh quad(PtVec3 corner, PtVec3 u, PtVec3 v) {
  const PtVec3 p[4] = {corner, corner + u, corner + u + v, corner + v};
  Mesh m;
  for (const PtVec3& q : p) m.vertices.insert(m.vertices.end(), {q.x, q.y, q.z});
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

// A ray the path tracer traced: a closest-hit query or a shadow (first hit) query.
struct TracedRay {
  rt::RayDesc ray;
  bool shadow;
};

// Static bottom levels as the renderer builds them (blas_wrapper_build.cpp).
constexpr uint32_t kBottomLevelFlags = rt::BuildFlag::AllowCompaction | rt::BuildFlag::PreferFastTrace;

constexpr uint32_t kShadowFlags =
    rt::RayFlag::ForceOpaque | rt::RayFlag::AcceptFirstHitAndEndSearch | rt::RayFlag::SkipClosestHitShader;

// The scene, built once: meshes, materials, the light and the structures.
class BenchScene {
 public:
  BenchScene() {
    m_materials.resize(2);
    for (zvdx::HLSLBRDFData& r : m_materials) r.setDefaults();
    const auto colour = [](zvdx::BRDFInputEntry& e, PtVec3 c) {
      e.value[0] = c.x;
      e.value[1] = c.y;
      e.value[2] = c.z;
    };
    colour(m_materials[0].inputs[0], PtVec3{0.8f});
    // The ball: a diffuse colour under a dielectric reflection of IOR 1.5.
    zvdx::HLSLBRDFData& ball = m_materials[1];
    colour(ball.inputs[0], {0.5f, 0.3f, 0.2f});
    ball.brdfFlags = 0x1u | 0x8u;
    colour(ball.inputs[4], PtVec3{1.0f});
    ball.inputs[6].value[0] = 0.7f;
    ball.inputs[7].value[0] = 1.5f;
    m_meshes.push_back(quad({-20, 0, -20}, {0, 0, 40}, {40, 0, 0}));
    m_meshes.back().material = 0;
    m_meshes.push_back(sphere({0, 1, 0}, 1.0f, 64, 128));
    m_meshes.back().material = 1;
    m_light.corner = {-0.5f, 3.0f, -0.5f};
    m_light.edgeU = {1, 0, 0};
    m_light.edgeV = {0, 0, 1};
    m_light.radiance = PtVec3{20.0f};
    m_meshes.push_back(quad(m_light.corner, m_light.edgeU, m_light.edgeV));
    m_meshes.back().light = 0;

    std::vector<rt::InstanceDesc> instances;
    for (size_t i = 0; i < m_meshes.size(); ++i) {
      const Mesh& m = m_meshes[i];
      rt::GeometryDesc g{};
      g.type = rt::GeometryType::Triangles;
      g.flags = 0;
      g.triangles.indexFormat = rt::Format::R32_UInt;
      g.triangles.vertexFormat = rt::Format::R32G32B32_Float;
      g.triangles.indexCount = uint32_t(m.indices.size());
      g.triangles.vertexCount = uint32_t(m.vertices.size() / 3);
      g.triangles.indexBuffer = m_memory.upload(m.indices.data(), m.indices.size() * 4);
      g.triangles.vertexBuffer = {m_memory.upload(m.vertices.data(), m.vertices.size() * 4), 12};
      rt::BuildInputs in{};
      in.type = rt::StructureType::BottomLevel;
      in.flags = kBottomLevelFlags;
      in.numDescs = 1;
      in.descsLayout = rt::ElementsLayout::Array;
      in.geometryDescs = &g;
      rt::InstanceDesc d{};
      d.transform[0][0] = d.transform[1][1] = d.transform[2][2] = 1.0f;
      d.setIdAndMask(uint32_t(i), 0xFF);
      d.accelerationStructure = build(in);
      instances.push_back(d);
    }
    rt::BuildInputs in{};
    in.type = rt::StructureType::TopLevel;
    in.numDescs = uint32_t(instances.size());
    in.descsLayout = rt::ElementsLayout::Array;
    in.instanceDescs = m_memory.upload(instances.data(), instances.size() * sizeof(rt::InstanceDesc));
    m_tlas = rt::RayTracingEngine::find(build(in), m_memory);
  }

  const std::vector<Mesh>& meshes() const { return m_meshes; }
  const std::vector<zvdx::HLSLBRDFData>& materials() const { return m_materials; }
  const PathRectLight& light() const { return m_light; }
  const rt::AccelerationStructure* tlas() const { return m_tlas.get(); }

 private:
  rt::GpuVirtualAddress build(const rt::BuildInputs& in) {
    const rt::PrebuildInfo info = m_engine.getPrebuildInfo(in);
    rt::BuildDesc d{};
    d.destAccelerationStructureData = m_memory.upload(nullptr, info.resultDataMaxSizeInBytes);
    d.inputs = in;
    d.scratchAccelerationStructureData = m_memory.upload(nullptr, info.scratchDataSizeInBytes + 16);
    m_engine.build(d, {}, m_memory);
    return d.destAccelerationStructureData;
  }

  rt::RayTracingEngine m_engine;
  HostMemory m_memory;
  std::vector<Mesh> m_meshes;
  std::vector<zvdx::HLSLBRDFData> m_materials;
  PathRectLight m_light;
  std::shared_ptr<rt::AccelerationStructure> m_tlas;
};

// One worker's view of the scene: the path tracer's scene interface over
// the engine's traceRay, with the state of the ray in flight.
// Kept a cache line apart from the other workers' views, which it would otherwise
// slow down with every ray's state it writes.
class alignas(128) BenchView final : public PathSceneView, public rt::RayDispatcher {
 public:
  explicit BenchView(const BenchScene& scene) : m_scene(scene) {
    materials = scene.materials();
    lights = {&scene.light(), 1};
    environment.radiance = PtVec3{0.2f, 0.25f, 0.3f};
  }

  bool traceClosest(const PathRay& ray, PrimaryHit& hit) override {
    m_shadow = false;
    if (m_record) m_record->push_back({desc(ray), false});
    m_forward.prepare(m_scene.tlas(), {}, *this);
    m_forward.trace(desc(ray), &hit);
    return hit.found;
  }
  PtVec3 traceShadow(const PathRay& ray) override {
    m_shadow = true;
    m_missed = false;
    if (m_record) m_record->push_back({desc(ray), true});
    rt::TraceRayParams params;
    params.rayFlags = kShadowFlags;
    m_shadowQuery.prepare(m_scene.tlas(), params, *this);
    m_shadowQuery.trace(desc(ray), nullptr);
    return m_missed ? PtVec3{1.0f} : PtVec3{};
  }
  // While set, every ray traced is appended here.
  void record(std::vector<TracedRay>* rays) { m_record = rays; }
  void closestHit(const rt::HitState& h, void* payload) override {
    auto* p = static_cast<PrimaryHit*>(payload);
    const Mesh& m = m_scene.meshes()[h.instanceId];
    PtVec3 v[3];
    for (int k = 0; k < 3; ++k) {
      const uint32_t i = m.indices[h.primitiveIndex * 3 + k];
      v[k] = {m.vertices[3 * i], m.vertices[3 * i + 1], m.vertices[3 * i + 2]};
    }
    p->found = true;
    p->hit.t = h.rayTCurrent;
    p->hit.position =
        PtVec3{h.worldRayOrigin[0], h.worldRayOrigin[1], h.worldRayOrigin[2]} +
        PtVec3{h.worldRayDirection[0], h.worldRayDirection[1], h.worldRayDirection[2]} * h.rayTCurrent;
    p->hit.normal = normalize(cross(v[1] - v[0], v[2] - v[0]));
    p->hit.material = m.material;
    p->hit.light = m.light;
  }
  bool mayRunAnyHit() const override { return false; }  // its hit groups have no any-hit program
  void miss(uint32_t, const rt::RayState&, void* payload) override {
    if (m_shadow)
      m_missed = true;
    else
      static_cast<PrimaryHit*>(payload)->found = false;
  }

 private:
  static rt::RayDesc desc(const PathRay& r) {
    return {
        {r.origin.x, r.origin.y, r.origin.z}, r.tMin, {r.direction.x, r.direction.y, r.direction.z}, r.tMax};
  }

  const BenchScene& m_scene;
  bool m_shadow = false, m_missed = false;
  std::vector<TracedRay>* m_record = nullptr;
  // As the renderer's programs trace: one query per kind of ray, made once.
  rt::TraceQuery m_forward, m_shadowQuery;
};

// The same meshes as Embree scenes under identity instances, with the scene flags and
// build qualities given.
struct EmbreeScene {
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene scene = rtcNewScene(device);
  std::vector<RTCScene> meshes;
  EmbreeScene(const std::vector<Mesh>& ms, const rt::EmbreeSceneConfig& bottom,
              const rt::EmbreeSceneConfig& top) {
    rtcSetSceneFlags(scene, top.flags);
    rtcSetSceneBuildQuality(scene, top.quality);
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (const Mesh& m : ms) {
      RTCScene mesh = meshes.emplace_back(rtcNewScene(device));
      rtcSetSceneFlags(mesh, bottom.flags);
      rtcSetSceneBuildQuality(mesh, bottom.quality);
      RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
      std::memcpy(
          rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, m.vertices.size() / 3),
          m.vertices.data(), m.vertices.size() * 4);
      std::memcpy(
          rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, m.indices.size() / 3),
          m.indices.data(), m.indices.size() * 4);
      rtcCommitGeometry(g);
      rtcAttachGeometry(mesh, g);
      rtcReleaseGeometry(g);
      rtcCommitScene(mesh);
      RTCGeometry inst = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
      rtcSetGeometryInstancedScene(inst, mesh);
      rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, identity);
      rtcCommitGeometry(inst);
      rtcAttachGeometry(scene, inst);
      rtcReleaseGeometry(inst);
    }
    rtcCommitScene(scene);
  }
  ~EmbreeScene() {
    rtcReleaseScene(scene);
    for (RTCScene m : meshes) rtcReleaseScene(m);
    rtcReleaseDevice(device);
  }

  // Traces rays [begin, end) as the path tracer asked for them; returns the hits, so
  // nothing is optimised away, and writes each ray's outcome (sameOutcome) to `out`.
  uint64_t trace(const std::vector<TracedRay>& rays, uint64_t begin, uint64_t end, float* out) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    uint64_t hits = 0;
    for (uint64_t k = begin; k < end; ++k) {
      const TracedRay& t = rays[k];
      const rt::RayDesc& r = t.ray;
      RTCRayHit rh;
      rh.ray = {
          r.origin[0], r.origin[1], r.origin[2], r.tMin, r.direction[0], r.direction[1], r.direction[2], 0.0f,
          r.tMax,      ~0u,         0,           0};
      if (t.shadow) {
        rtcOccluded1(scene, &context, &rh.ray);
        const bool occluded = rh.ray.tfar < 0.0f;
        hits += occluded;
        out[k] = occluded ? 0.0f : -1.0f;
      } else {
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &rh);
        const bool hit = rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        hits += hit;
        out[k] = hit ? rh.ray.tfar : -1.0f;
      }
    }
    return hits;
  }
};

// The view of the scene both benchmarks render, at width x height.
PathCamera benchCamera(int width, int height) {
  PathCamera cam;
  cam.position = {0, 1.5f, -5};
  cam.forward = normalize(PtVec3{0, -0.2f, 1});
  cam.right = normalize(cross({0, 1, 0}, cam.forward));
  cam.up = cross(cam.forward, cam.right);
  cam.lensScale = 2.0f * std::tan(0.5f);
  cam.width = width;
  cam.height = height;
  return cam;
}

PathOptions benchOptions() {
  PathOptions o;
  o.maxBounces = 8;
  o.rrMinTermProb = 0.05f;
  o.rrMaxTermProb = 0.5f;
  return o;
}

void BM_PathTracerCore(benchmark::State& state) {
  static BenchScene scene;
  // The bottom levels are built as the renderer builds static ones, the top level without flags.
  static const rt::EmbreeSceneConfig bottom = rt::bottomLevelSceneConfig(kBottomLevelFlags);
  static const EmbreeScene plain(scene.meshes(), {RTC_SCENE_FLAG_NONE, bottom.quality}, {});
  static const EmbreeScene configured(scene.meshes(), bottom, rt::topLevelSceneConfig(rt::BuildFlag::None));
  const d3d12::engine::Executor& pool = d3d12::deviceExecutor();
  const int workers = pool.concurrency();
  std::vector<std::unique_ptr<BenchView>> views;
  for (int w = 0; w < workers; ++w) views.push_back(std::make_unique<BenchView>(scene));
  // A 320 x 180 window of the 1280 x 720 image, every fourth pixel each way.
  constexpr int kW = 1280, kH = 720, kStep = 4;
  const PathCamera cam = benchCamera(kW, kH);
  const PathOptions o = benchOptions();

  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  // Rays recorded per row of the window, so that the replay holds them in image order.
  std::vector<std::vector<TracedRay>> tracedRows(size_t(kH / kStep));
  std::vector<TracedRay> traced;
  double pathSeconds = 0, plainSeconds = 0, configuredSeconds = 0, engineSeconds = 0, samples = 0, rays = 0;
  uint32_t pass = 0;
  std::atomic<uint64_t> hits{0};
  std::vector<float> plainOutcome, expected, outcome;  // per recorded ray
  bool same = true;
  std::vector<float> sinks(size_t(workers), 0.0f);
  auto runPass = [&](uint32_t p, bool record) {
    std::atomic<uint64_t> n{0};
    pool.parallelFor(uint64_t(kH / kStep), 1, [&](uint64_t begin, uint64_t end, int worker) {
      BenchView& view = *views[size_t(worker)];
      uint64_t local = 0;
      float sink = 0.0f;
      for (uint64_t row = begin; row < end; ++row) {
        if (record) {
          tracedRows[row].clear();
          view.record(&tracedRows[row]);
        }
        const int y = int(row) * kStep;
        for (int x = 0; x < kW; x += kStep) {
          PathSampler sampler(uint32_t(y * kW + x), p, 3);
          const PathSample s = tracePath(view, cam.ray(float(x) + 0.5f, float(y) + 0.5f), nullptr, sampler, o);
          local += s.rays;
          sink += s.radiance.x;
        }
        view.record(nullptr);
      }
      n += local;
      sinks[size_t(worker)] += sink;
    });
    return n.load();
  };
  // Runs body(begin, end) over the recorded rays on the pool.
  auto overRays = [&](auto&& body) {
    pool.parallelFor(traced.size(), 1024,
                     [&](uint64_t begin, uint64_t end, int) { hits += body(begin, end); });
  };
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const uint64_t passRays = runPass(pass, false);
    const auto t1 = Clock::now();
    // The same pass again, recording its rays (the sample streams make it trace the same).
    runPass(pass, true);
    ++pass;
    traced.clear();
    for (const std::vector<TracedRay>& row : tracedRows) traced.insert(traced.end(), row.begin(), row.end());
    if (traced.size() != passRays) return state.SkipWithError("the replayed pass traced other rays");

    const auto t2 = Clock::now();
    plainOutcome.resize(traced.size());
    expected.resize(traced.size());
    outcome.resize(traced.size());
    overRays([&](uint64_t b, uint64_t e) { return plain.trace(traced, b, e, plainOutcome.data()); });
    const auto t3 = Clock::now();
    overRays([&](uint64_t b, uint64_t e) { return configured.trace(traced, b, e, expected.data()); });
    const auto t4 = Clock::now();
    // Programs that only note the outcome: the distance of a hit, -1 for a miss, 0 for
    // an occluded shadow ray (which runs no program).
    struct Outcome final : rt::RayDispatcher {
      bool mayRunAnyHit() const override { return false; }
      void closestHit(const rt::HitState& h, void* payload) override {
        *static_cast<float*>(payload) = h.rayTCurrent;
      }
      void miss(uint32_t, const rt::RayState&, void* payload) override { *static_cast<float*>(payload) = -1.0f; }
    };
    rt::TraceRayParams shadow;
    shadow.rayFlags = kShadowFlags;
    overRays([&](uint64_t b, uint64_t e) {
      Outcome programs;
      for (uint64_t k = b; k < e; ++k) {
        outcome[k] = 0.0f;
        rt::traceRay(scene.tlas(), traced[k].shadow ? shadow : rt::TraceRayParams{}, traced[k].ray, &outcome[k],
                     programs);
      }
      return uint64_t(0);
    });
    const auto t5 = Clock::now();
    same = same && std::memcmp(expected.data(), outcome.data(), outcome.size() * sizeof(float)) == 0;

    pathSeconds += seconds(t0, t1);
    plainSeconds += seconds(t2, t3);
    configuredSeconds += seconds(t3, t4);
    engineSeconds += seconds(t4, t5);
    samples += double(kW / kStep) * (kH / kStep);
    rays += double(passRays);
  }
  benchmark::DoNotOptimize(sinks);
  benchmark::DoNotOptimize(hits);
  const double path = rays / pathSeconds, embree = rays / plainSeconds;
  state.counters["threads"] = workers;
  state.counters["samples_per_second_1280x720"] = samples / pathSeconds / (kW * kH);
  state.counters["path_rays_per_second"] = path;
  state.counters["embree_rays_per_second"] = embree;
  state.counters["vs_embree"] = path / embree;
  state.counters["configured_rays_per_second"] = rays / configuredSeconds;
  state.counters["vs_configured"] = path / (rays / configuredSeconds);
  state.counters["engine_rays_per_second"] = rays / engineSeconds;
  state.counters["engine_vs_embree"] = (rays / engineSeconds) / embree;
  state.counters["rays_per_sample"] = rays / samples;
  state.counters["same_hits"] = same;
}
BENCHMARK(BM_PathTracerCore)->Unit(benchmark::kMillisecond)->Iterations(24)->UseRealTime();

// What the sampler's numbers cost in noise: the scene's image (160 x 90, the
// camera rays jittered over each pixel) at 4, 16 and 64 samples a pixel,
// each with SAMPLER_ERROR_SEEDS seeds (8 unless set), against a render of kReferenceSamples with a seed
// of its own. Counters: the RMS error of the luminance at each count over
// the seeds (`rms_<n>`), its spread over the seeds as a standard error
// (`rms_<n>_se`), the image's mean at 64 samples over the seeds and its
// standard error, and the reference's mean. With SAMPLER_ERROR_REFERENCE
// naming a file, the reference is read from it when it exists and written
// to it when not, so two builds can be judged against one reference.
void BM_SamplerError(benchmark::State& state) {
  static BenchScene scene;
  const d3d12::engine::Executor& pool = d3d12::deviceExecutor();
  std::vector<std::unique_ptr<BenchView>> views;
  for (int w = 0; w < pool.concurrency(); ++w) views.push_back(std::make_unique<BenchView>(scene));
  constexpr int kW = 160, kH = 90;
  const char* seedCount = std::getenv("SAMPLER_ERROR_SEEDS");
  const uint32_t kSeeds = seedCount ? uint32_t(std::max(2, std::atoi(seedCount))) : 8u;
  constexpr uint32_t kReferenceSamples = 4096, kReferenceSeed = 1000;
  const PathCamera cam = benchCamera(kW, kH);
  const PathOptions o = benchOptions();
  // The luminance of every pixel, averaged over `samples` samples of `seed`.
  auto render = [&](uint32_t samples, uint32_t seed) {
    std::vector<double> image(size_t(kW) * kH);
    pool.parallelFor(uint64_t(kH), 1, [&](uint64_t begin, uint64_t end, int worker) {
      BenchView& view = *views[size_t(worker)];
      for (uint64_t y = begin; y < end; ++y)
        for (int x = 0; x < kW; ++x) {
          const uint32_t pixel = uint32_t(y) * kW + uint32_t(x);
          const PathSampler pixelSampler(pixel, 0, seed);
          double sum = 0;
          for (uint32_t i = 0; i < samples; ++i) {
            const PtPair j = pixelJitter(pixelSampler, i);
            const PathSample s = tracePath(view, cam.ray(float(x) + j.u, float(y) + j.v), nullptr,
                                           pixelSampler.atSample(i), o);
            sum += luminance(s.radiance);
          }
          image[pixel] = sum / samples;
        }
    });
    return image;
  };
  const auto mean = [](const std::vector<double>& v) {
    double s = 0;
    for (const double x : v) s += x;
    return s / double(v.size());
  };
  const auto meanAndError = [&](const std::vector<double>& v) {
    const double m = mean(v);
    double s = 0;
    for (const double x : v) s += (x - m) * (x - m);
    return std::pair{m, v.size() > 1 ? std::sqrt(s / double(v.size() - 1) / double(v.size())) : 0.0};
  };
  for (auto _ : state) {
    std::vector<double> reference;
    const char* file = std::getenv("SAMPLER_ERROR_REFERENCE");
    if (file) {
      if (std::FILE* f = std::fopen(file, "rb")) {
        reference.resize(size_t(kW) * kH);
        const size_t read = std::fread(reference.data(), sizeof(double), reference.size(), f);
        std::fclose(f);
        if (read != reference.size()) return state.SkipWithError("the reference file is short");
      }
    }
    if (reference.empty()) {
      reference = render(kReferenceSamples, kReferenceSeed);
      if (file) {
        std::FILE* f = std::fopen(file, "wb");
        if (!f || std::fwrite(reference.data(), sizeof(double), reference.size(), f) != reference.size() ||
            std::fclose(f) != 0)
          return state.SkipWithError("the reference file could not be written");
      }
    }
    state.counters["reference_mean"] = mean(reference);
    for (const uint32_t samples : {4u, 16u, 64u}) {
      std::vector<double> errors, means;
      for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        const std::vector<double> image = render(samples, seed);
        double e = 0;
        for (size_t k = 0; k < image.size(); ++k) e += (image[k] - reference[k]) * (image[k] - reference[k]);
        errors.push_back(std::sqrt(e / double(image.size())));
        means.push_back(mean(image));
      }
      const auto [rms, rmsError] = meanAndError(errors);
      state.counters["rms_" + std::to_string(samples)] = rms;
      state.counters["rms_" + std::to_string(samples) + "_se"] = rmsError;
      if (samples == 64) {
        const auto [m, se] = meanAndError(means);
        state.counters["mean_64"] = m;
        state.counters["mean_64_se"] = se;
      }
    }
  }
}
BENCHMARK(BM_SamplerError)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
