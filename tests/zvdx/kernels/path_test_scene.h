#pragma once
// A small scene for the path tracer's core: meshes built into structures of
// the software ray-tracing engine and traced through its TraceRay, with a
// dispatcher that plays the forward and shadow programs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/d3d12/raytracing/test_gpu_memory.h"
#include "platform/d3d12/raytracing/trace_ray.h"
#include "zvdx/kernels/material_resolve.h"
#include "zvdx/kernels/path_accumulation.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_rect_light.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/kernels/texture_fetch.h"

namespace zvdx::kernels::test {

using d3d12::rt::test::Mesh;

inline void putVec3(float* v, PtVec3 c) {
  v[0] = c.x;
  v[1] = c.y;
  v[2] = c.z;
}

// A light record of `type` at `pos` whose -z axis points down (-y), casting
// shadows, untextured and outside any light tree.
inline HLSLLightData downLightRecord(uint32_t type, PtVec3 pos, PtVec3 color) {
  HLSLLightData r;
  std::memset(&r, 0, sizeof r);
  r.typeAndFlags = type | 0x80u;
  r.diffuseContribution = r.specularContribution = 1.0f;
  r.texID = r.impMapTexID = -1;
  r.lightTreeNodeIdx = -1;
  putVec3(r.color, color);
  putVec3(r.tmX, {1, 0, 0});
  putVec3(r.tmY, {0, 0, 1});
  putVec3(r.tmZ, {0, 1, 0});
  putVec3(r.pos, pos);
  return r;
}

// A UV sphere; `inward` winds it so its front faces look at the centre.
inline Mesh sphereMesh(PtVec3 c, float r, int rings = 24, int segments = 48, bool inward = false) {
  Mesh m;
  for (int i = 0; i <= rings; ++i) {
    const float th = kPi * float(i) / float(rings);
    for (int j = 0; j < segments; ++j) {
      const float ph = 2.0f * kPi * float(j) / float(segments);
      m.vertices.push_back(c.x + r * std::sin(th) * std::cos(ph));
      m.vertices.push_back(c.y + r * std::cos(th));
      m.vertices.push_back(c.z + r * std::sin(th) * std::sin(ph));
    }
  }
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      const uint32_t a = uint32_t(i * segments + j), b = uint32_t(i * segments + (j + 1) % segments);
      const uint32_t cc = a + uint32_t(segments), d = b + uint32_t(segments);
      const uint32_t tri[6] = {a, b, cc, b, d, cc};
      for (int k = 0; k < 6; k += 3) {
        m.indices.push_back(tri[k]);
        m.indices.push_back(inward ? tri[k + 2] : tri[k + 1]);
        m.indices.push_back(inward ? tri[k + 1] : tri[k + 2]);
      }
    }
  }
  return m;
}

// The cube from -1 to 1, two triangles per face, wound so that their fronts
// face the inside.
inline Mesh closedBoxMesh() {
  Mesh box;
  for (int i = 0; i < 8; ++i)
    box.vertices.insert(box.vertices.end(), {i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f});
  const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) box.indices.insert(box.indices.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
  return box;
}

// UVs of sphereMesh: u around (segments), v from pole to pole (rings).
inline std::vector<float> sphereUvs(int rings = 24, int segments = 48) {
  std::vector<float> uv;
  for (int i = 0; i <= rings; ++i)
    for (int j = 0; j < segments; ++j)
      uv.insert(uv.end(), {float(j) / float(segments), float(i) / float(rings)});
  return uv;
}

// Vertex normals pointing away from `c` (towards it with `inward`), three
// floats per vertex of `m`: a sphere's smooth normals.
inline std::vector<float> radialNormals(const Mesh& m, PtVec3 c, bool inward = false) {
  std::vector<float> n;
  for (size_t i = 0; i + 2 < m.vertices.size(); i += 3) {
    const PtVec3 d = normalize(PtVec3{m.vertices[i], m.vertices[i + 1], m.vertices[i + 2]} - c);
    const PtVec3 v = inward ? -d : d;
    n.insert(n.end(), {v.x, v.y, v.z});
  }
  return n;
}

// The lobes the tests shade with, made into a BRDF record: Lambert diffuse,
// a GGX reflection with the dielectric Fresnel whose normal-incidence
// reflectance is `reflection`, self-illumination that lights the scene, and
// opacity.
struct TestMaterial {
  PtVec3 diffuse{0.5f};
  PtVec3 reflection{0.0f};
  float roughness = 0.2f;
  PtVec3 selfIllumination{0.0f};
  float opacity = 1.0f;
  // A closed refractive surface of this IOR and `roughness` (0: none); its
  // reflection, when there is one, takes the Fresnel of the same IOR.
  float refractionIor = 0.0f;

  HLSLBRDFData record() const {
    HLSLBRDFData r;
    r.setDefaults();
    const auto put = [](float* v, PtVec3 c) {
      v[0] = c.x;
      v[1] = c.y;
      v[2] = c.z;
    };
    put(r.inputs[0].value, diffuse);
    put(r.inputs[2].value, selfIllumination);
    r.selfIlluminationGI = 1;
    const float f0 = maxComponent(reflection);
    if (f0 > 0.0f) {
      r.brdfFlags |= 0x1u | 0x8u;
      put(r.inputs[4].value, PtVec3{1.0f});
      const float s = std::sqrt(std::min(f0, 0.999f));
      r.inputs[7].value[0] = (1.0f + s) / (1.0f - s);
      r.inputs[6].value[0] = 1.0f - roughness;
    }
    if (refractionIor > 0.0f) {
      r.brdfFlags |= 0x4u | 0x100u | (f0 > 0.0f ? 0x10u : 0u);
      put(r.inputs[13].value, PtVec3{1.0f});
      r.inputs[14].value[0] = 1.0f - roughness;
      r.inputs[15].value[0] = refractionIor;
    }
    HLSLTextureParam& o = r.blocks[HLSLBRDFData::kOpacityBlock];
    if (opacity <= 0.0f)
      o.textureIndex = -2;
    else if (opacity < 1.0f)
      o.value[0] = o.value[1] = o.value[2] = opacity;
    return r;
  }
};

class PathTestScene {
 public:
  struct Instance {
    int mesh;
    int32_t material;
    int32_t light;
    int32_t wrapper = -1;  // a material-table record instead of `material`
  };

  // `vertexNormals`: three floats per vertex to shade with, or none;
  // `vertexUvs`: two floats per vertex (UV set 0), or none.
  int addMesh(const Mesh& m, std::vector<float> vertexNormals = {}, std::vector<float> vertexUvs = {}) {
    meshes.push_back(m);
    normals.push_back(std::move(vertexNormals));
    uvs.push_back(std::move(vertexUvs));
    faceIds.emplace_back();
    return int(meshes.size()) - 1;
  }
  // A light from its record; returns its index.
  int32_t addLightRecord(const HLSLLightData& r) {
    lightRecords.push_back(r);
    lights.push_back(pathRectLightFromRecord(r));
    if ((r.typeAndFlags & 0xFu) == 10u && sunRecord < 0) sunRecord = int32_t(lightRecords.size()) - 1;
    return int32_t(lights.size()) - 1;
  }
  void addInstance(int mesh, int32_t material, int32_t light = -1) {
    instances.push_back({mesh, material, light});
  }
  void addWrapperInstance(int mesh, int32_t wrapper) { instances.push_back({mesh, -1, -1, wrapper}); }

  void build() {
    std::vector<d3d12::rt::InstanceDesc> descs;
    for (size_t i = 0; i < instances.size(); ++i) {
      // Not opaque, so shadow rays see every candidate in the any-hit program.
      const d3d12::rt::GeometryDesc g = builder.triangles(meshes[size_t(instances[i].mesh)], 0);
      descs.push_back(d3d12::rt::test::instance(builder.blas({&g, 1}), uint32_t(i)));
    }
    tlas = builder.at(builder.tlas(descs));
  }

  std::vector<Mesh> meshes;
  std::vector<std::vector<float>> normals;  // per mesh
  std::vector<std::vector<float>> uvs;      // per mesh
  std::vector<std::vector<int32_t>> faceIds;  // per mesh: a material id per triangle, or none
  // The fetch the records' texture blocks read through; none: textures read 0.
  TextureFetcher* textures = nullptr;
  std::vector<Instance> instances;
  std::vector<HLSLBRDFData> materials;
  std::vector<HLSLMaterialData> wrappers;  // the material table
  std::vector<int32_t> wrapperExtra;
  std::vector<PathRectLight> lights;
  // With records: one per light, which kinds other than parallelograms are sampled from.
  std::vector<HLSLLightData> lightRecords;
  int32_t sunRecord = -1;
  const PathMeshLights* meshLights = nullptr;  // the triangles of type-11 records
  PathLightTextures* lightTextures = nullptr;  // the tables the records name
  PathEnvironment environment;
  d3d12::rt::test::StructureBuilder builder;
  std::shared_ptr<d3d12::rt::AccelerationStructure> tlas;
};

// One thread's view of a PathTestScene.
class PathTestTracer final : public PathSceneView, public d3d12::rt::RayDispatcher {
 public:
  PathTestTracer(const PathTestScene& s, const PathOptions& o) : m_scene(s), m_options(o) {
    materials = s.materials;
    wrappers = s.wrappers;
    wrapperExtra = s.wrapperExtra;
    lights = s.lights;
    lightRecords = s.lightRecords;
    sunRecord = s.sunRecord;
    meshLights = s.meshLights;
    lightTextures = s.lightTextures;
    environment = s.environment;
  }

  ShadingMaterial shade(const SurfaceHit& hit, const HLSLBRDFData& r) override {
    if (const ShadingMaterial* kept = keptShading(r)) return *kept;
    return shadingMaterialOf(r, surfaceContext(hit, r, m_scene.textures));
  }

  bool traceClosest(const PathRay& ray, PrimaryHit& hit) override {
    m_shadow = false;
    d3d12::rt::traceRay(m_scene.tlas.get(), {}, desc(ray), &hit, *this);
    return hit.found;
  }

  PtVec3 traceShadow(const PathRay& ray) override {
    m_shadow = true;
    m_transmittance = PtVec3{1.0f};
    m_missed = false;
    d3d12::rt::TraceRayParams params;
    params.rayFlags = d3d12::rt::RayFlag::ForceNonOpaque | d3d12::rt::RayFlag::SkipClosestHitShader;
    d3d12::rt::traceRay(m_scene.tlas.get(), params, desc(ray), nullptr, *this);
    return m_missed ? m_transmittance : PtVec3{};
  }

  d3d12::rt::AnyHitResult anyHit(const d3d12::rt::HitState& h, void*) override {
    if (!m_shadow) return d3d12::rt::AnyHitResult::Accept;
    const PathTestScene::Instance& in = m_scene.instances[h.instanceId];
    const HLSLBRDFData* record = &material(in.material);
    if (in.wrapper >= 0) {
      const PtVec3 dir{h.worldRayDirection[0], h.worldRayDirection[1], h.worldRayDirection[2]};
      record = shadowMaterial({wrappers, wrapperExtra, materials}, in.wrapper, dot(faceNormal(h), dir) <= 0.0f,
                              faceId(h), defaultMaterial);
      if (!record) return d3d12::rt::AnyHitResult::Ignore;
    }
    const PtVec3 pass = in.light >= 0 ? PtVec3{} : pathShadowTransmittance(*record, {});
    if (!m_options.transparentShadows || isBlack(pass)) {
      m_transmittance = PtVec3{};
      return d3d12::rt::AnyHitResult::AcceptAndEndSearch;
    }
    m_transmittance *= pass;
    return d3d12::rt::AnyHitResult::Ignore;
  }

  void closestHit(const d3d12::rt::HitState& h, void* payload) override {
    auto* p = static_cast<PrimaryHit*>(payload);
    const PathTestScene::Instance& in = m_scene.instances[h.instanceId];
    const Mesh& m = m_scene.meshes[size_t(in.mesh)];
    const std::vector<float>& vn = m_scene.normals[size_t(in.mesh)];
    PtVec3 v[3], n[3];
    for (int k = 0; k < 3; ++k) {
      const uint32_t i = m.indices[h.primitiveIndex * 3 + k];
      v[k] = {m.vertices[3 * i], m.vertices[3 * i + 1], m.vertices[3 * i + 2]};
      if (!vn.empty()) n[k] = {vn[3 * i], vn[3 * i + 1], vn[3 * i + 2]};
    }
    const float bu = h.barycentricU(), bv = h.barycentricV();
    const std::vector<float>& uv = m_scene.uvs[size_t(in.mesh)];
    p->hit.uvSets = uv.empty() ? 0 : 1;
    if (!uv.empty()) {
      float t[3][2];
      for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 2; ++c) t[k][c] = uv[2 * m.indices[h.primitiveIndex * 3 + k] + c];
      for (int c = 0; c < 2; ++c) p->hit.uv[0][c] = t[0][c] * (1.0f - bu - bv) + t[1][c] * bu + t[2][c] * bv;
      uvDerivatives(v, t, p->hit.dpdu, p->hit.dpdv);
    } else {
      p->hit.dpdu = p->hit.dpdv = PtVec3{};
    }
    p->hit.shadingNormal = vn.empty() ? PtVec3{} : normalize(n[0] * (1.0f - bu - bv) + n[1] * bu + n[2] * bv);
    p->found = true;
    p->hit.t = h.rayTCurrent;
    p->hit.position =
        PtVec3{h.worldRayOrigin[0], h.worldRayOrigin[1], h.worldRayOrigin[2]} +
        PtVec3{h.worldRayDirection[0], h.worldRayDirection[1], h.worldRayDirection[2]} * h.rayTCurrent;
    p->hit.normal = normalize(cross(v[1] - v[0], v[2] - v[0]));
    p->hit.material = in.material;
    p->hit.light = in.light;
    p->hit.wrapper = in.wrapper;
    p->hit.faceMaterialId = faceId(h);
  }

  void miss(uint32_t, const d3d12::rt::RayState&, void* payload) override {
    if (m_shadow)
      m_missed = true;
    else
      static_cast<PrimaryHit*>(payload)->found = false;
  }

 private:
  static d3d12::rt::RayDesc desc(const PathRay& r) {
    return {
        {r.origin.x, r.origin.y, r.origin.z}, r.tMin, {r.direction.x, r.direction.y, r.direction.z}, r.tMax};
  }

  PtVec3 faceNormal(const d3d12::rt::HitState& h) const {
    const Mesh& m = m_scene.meshes[size_t(m_scene.instances[h.instanceId].mesh)];
    PtVec3 v[3];
    for (int k = 0; k < 3; ++k) {
      const uint32_t i = m.indices[h.primitiveIndex * 3 + k];
      v[k] = {m.vertices[3 * i], m.vertices[3 * i + 1], m.vertices[3 * i + 2]};
    }
    return cross(v[1] - v[0], v[2] - v[0]);
  }
  int32_t faceId(const d3d12::rt::HitState& h) const {
    const std::vector<int32_t>& ids = m_scene.faceIds[size_t(m_scene.instances[h.instanceId].mesh)];
    return h.primitiveIndex < ids.size() ? ids[h.primitiveIndex] : 0;
  }

  const PathTestScene& m_scene;
  const PathOptions& m_options;
  bool m_shadow = false;
  bool m_missed = false;
  PtVec3 m_transmittance;
};

// Host copies of the output buffers.
struct PathTestImage {
  explicit PathTestImage(uint32_t w, uint32_t h)
      : width(w),
        height(h),
        beauty(4 * w * h),
        normalDepth(4 * w * h),
        albedo(4 * w * h),
        noise(w * h),
        sumA(4 * w * h),
        sumB(4 * w * h),
        count(w * h),
        stamp(w * h),
        depth(w * h) {}

  PathOutputs outputs() {
    PathOutputs o;
    o.pixels = width * height;
    o.beauty = beauty.data();
    o.normalDepth = normalDepth.data();
    o.albedo = albedo.data();
    o.noiseLevel = noise.data();
    o.sumA = sumA.data();
    o.sumB = sumB.data();
    o.sampleCount = count.data();
    o.passStamp = stamp.data();
    o.depth = depth.data();
    return o;
  }
  // The running mean in full precision.
  PtVec3 mean(uint32_t p) const {
    const float n = float(count[p]);
    return {sumA[4 * p] / n, sumA[4 * p + 1] / n, sumA[4 * p + 2] / n};
  }

  uint32_t width, height;
  std::vector<uint16_t> beauty, normalDepth, albedo;
  std::vector<float> noise, sumA, sumB;
  std::vector<uint32_t> count, stamp;
  std::vector<float> depth;
};

// Renders `samples` passes over the image, pixel after pixel, as the
// ray-generation program does (sample 0 through the pixel centre).
inline void renderPasses(const PathTestScene& scene, const PathCamera& camera, const PathOptions& options,
                         PathTestImage& image, int samples, uint32_t seed = 7) {
  PathTestTracer tracer(scene, options);
  const PathOutputs out = image.outputs();
  for (int s = 0; s < samples; ++s) {
    for (uint32_t y = 0; y < image.height; ++y) {
      for (uint32_t x = 0; x < image.width; ++x) {
        const uint32_t p = y * image.width + x;
        const PtPair jitter = pixelJitter(p, uint32_t(s), seed);
        const PathSample sample = tracePath(tracer, camera.ray(float(x) + jitter.u, float(y) + jitter.v), nullptr,
                                            PathSampler(p, uint32_t(s), seed), options);
        accumulatePathSample(out, p, sample, s == 0);
      }
    }
  }
}

inline PathCamera pinholeCamera(PtVec3 position, PtVec3 forward, PtVec3 up, float fovRadians, int w, int h) {
  PathCamera c;
  c.forward = normalize(forward);
  c.right = normalize(cross(up, c.forward));  // left-handed: right = up x forward
  c.up = cross(c.forward, c.right);
  c.position = position;
  c.lensScale = 2.0f * std::tan(0.5f * fovRadians);
  c.width = w;
  c.height = h;
  return c;
}

}  // namespace zvdx::kernels::test
