// The path tracer's core on the software ray-tracing engine, on a small lit
// scene (a sphere on a floor under a rectangle light and a uniform sky),
// against a direct Embree loop (rtcIntersect1) over as many incoherent rays
// through the same triangles on the same thread. Reports samples per second
// scaled to 1280 x 720, the path tracer's rays per second, Embree's, and
// `vs_embree`, the first rate over the second.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "platform/d3d12/raytracing/address_resolver.h"
#include "platform/d3d12/raytracing/ray_tracing_engine.h"
#include "platform/d3d12/raytracing/trace_ray.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/path_integrator.h"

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

class BenchScene final : public PathSceneView, public rt::RayDispatcher {
 public:
  BenchScene() {
    PathMaterial floor, ball;
    floor.diffuse = PtVec3{0.8f};
    ball.diffuse = PtVec3{0.5f, 0.3f, 0.2f};
    ball.reflection = PtVec3{0.04f};
    ball.roughness = 0.3f;
    m_materials = {floor, ball};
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
    materials = m_materials;
    lights = {&m_light, 1};
    environment.radiance = PtVec3{0.2f, 0.25f, 0.3f};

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

  bool traceClosest(const PathRay& ray, SurfaceHit& hit) override {
    PrimaryHit p;
    m_shadow = false;
    rt::traceRay(m_tlas.get(), {}, desc(ray), &p, *this);
    if (p.found) hit = p.hit;
    return p.found;
  }
  PtVec3 traceShadow(const PathRay& ray) override {
    m_shadow = true;
    m_missed = false;
    rt::TraceRayParams params;
    params.rayFlags = rt::RayFlag::ForceOpaque | rt::RayFlag::AcceptFirstHitAndEndSearch |
                      rt::RayFlag::SkipClosestHitShader;
    rt::traceRay(m_tlas.get(), params, desc(ray), nullptr, *this);
    return m_missed ? PtVec3{1.0f} : PtVec3{};
  }
  void closestHit(const rt::HitState& h, void* payload) override {
    auto* p = static_cast<PrimaryHit*>(payload);
    const Mesh& m = m_meshes[h.instanceId];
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
  void miss(uint32_t, const rt::RayState&, void* payload) override {
    if (m_shadow)
      m_missed = true;
    else
      static_cast<PrimaryHit*>(payload)->found = false;
  }

  const std::vector<Mesh>& meshes() const { return m_meshes; }
  const rt::AccelerationStructure* tlas() const { return m_tlas.get(); }

 private:
  static rt::RayDesc desc(const PathRay& r) {
    return {
        {r.origin.x, r.origin.y, r.origin.z}, r.tMin, {r.direction.x, r.direction.y, r.direction.z}, r.tMax};
  }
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
  std::vector<PathMaterial> m_materials;
  PathRectLight m_light;
  std::shared_ptr<rt::AccelerationStructure> m_tlas;
  bool m_shadow = false, m_missed = false;
};

// The same triangles in one plain Embree scene.
struct EmbreeScene {
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene scene = rtcNewScene(device);
  explicit EmbreeScene(const std::vector<Mesh>& meshes) {
    for (const Mesh& m : meshes) {
      RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
      std::memcpy(
          rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, m.vertices.size() / 3),
          m.vertices.data(), m.vertices.size() * 4);
      std::memcpy(
          rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, m.indices.size() / 3),
          m.indices.data(), m.indices.size() * 4);
      rtcCommitGeometry(g);
      rtcAttachGeometry(scene, g);
      rtcReleaseGeometry(g);
    }
    rtcCommitScene(scene);
  }
  ~EmbreeScene() {
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
};

void BM_PathTracerCore(benchmark::State& state) {
  static BenchScene scene;
  static EmbreeScene embree(scene.meshes());
  // A 320 x 180 window of the 1280 x 720 image, every fourth pixel each way.
  constexpr int kW = 1280, kH = 720, kStep = 4;
  PathCamera cam;
  cam.position = {0, 1.5f, -5};
  cam.forward = normalize(PtVec3{0, -0.2f, 1});
  cam.right = normalize(cross({0, 1, 0}, cam.forward));
  cam.up = cross(cam.forward, cam.right);
  cam.tanHalfFov = std::tan(0.5f);
  cam.width = kW;
  cam.height = kH;
  PathOptions o;
  o.maxBounces = 8;
  o.rrMinTermProb = 0.05f;
  o.rrMaxTermProb = 0.5f;

  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<RTCRayHit> embreeRays;
  double pathSeconds = 0, embreeSeconds = 0, engineSeconds = 0, samples = 0, rays = 0, embreeCount = 0;
  uint32_t pass = 0;
  float sink = 0;
  for (auto _ : state) {
    uint64_t passRays = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int y = 0; y < kH; y += kStep)
      for (int x = 0; x < kW; x += kStep) {
        PathSampler sampler(uint32_t(y * kW + x), pass, 3);
        const PathSample s = tracePath(scene, cam.ray(float(x) + 0.5f, float(y) + 0.5f), nullptr, sampler, o);
        passRays += s.rays;
        sink += s.radiance.x;
      }
    const auto t1 = std::chrono::steady_clock::now();
    ++pass;
    // As many incoherent rays through the same triangles: origins in the scene's box.
    embreeRays.resize(passRays);
    for (RTCRayHit& r : embreeRays) {
      const PtVec3 d = normalize({u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f});
      r = RTCRayHit{};
      r.ray.org_x = 8 * u(rng) - 4;
      r.ray.org_y = 3 * u(rng) + 0.01f;
      r.ray.org_z = 8 * u(rng) - 4;
      r.ray.dir_x = d.x;
      r.ray.dir_y = d.y;
      r.ray.dir_z = d.z;
      r.ray.tfar = 1e30f;
      r.ray.mask = ~0u;
      r.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    }
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    const auto t2 = std::chrono::steady_clock::now();
    for (RTCRayHit& r : embreeRays) rtcIntersect1(embree.scene, &context, &r);
    const auto t3 = std::chrono::steady_clock::now();
    // The engine alone on the same rays, with programs that do nothing.
    struct Nothing final : rt::RayDispatcher {
    } nothing;
    for (const RTCRayHit& r : embreeRays) {
      const rt::RayDesc d{
          {r.ray.org_x, r.ray.org_y, r.ray.org_z}, 0.0f, {r.ray.dir_x, r.ray.dir_y, r.ray.dir_z}, 1e30f};
      rt::traceRay(scene.tlas(), {}, d, nullptr, nothing);
    }
    const auto t4 = std::chrono::steady_clock::now();
    engineSeconds += std::chrono::duration<double>(t4 - t3).count();
    pathSeconds += std::chrono::duration<double>(t1 - t0).count();
    embreeSeconds += std::chrono::duration<double>(t3 - t2).count();
    samples += double(kW / kStep) * (kH / kStep);
    rays += double(passRays);
    embreeCount += double(passRays);
  }
  benchmark::DoNotOptimize(sink);
  state.counters["samples_per_second_1280x720"] = samples / pathSeconds / (kW * kH);
  state.counters["path_rays_per_second"] = rays / pathSeconds;
  state.counters["embree_rays_per_second"] = embreeCount / embreeSeconds;
  state.counters["vs_embree"] = (rays / pathSeconds) / (embreeCount / embreeSeconds);
  state.counters["rays_per_sample"] = rays / samples;
  state.counters["engine_rays_per_second"] = embreeCount / engineSeconds;
}
BENCHMARK(BM_PathTracerCore)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
