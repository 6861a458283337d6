// The environment as the path tracer reads it from the device: an RGBA float
// texture in the latitude-longitude layout and the importance map the
// device's passes build over it. The baked sky of two models and a Radiance
// file with one bright disc light an upward white plane by their closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/d3d12/engine/resource_view.h"
#include "support/host_importance_map.h"
#include "support/image_sink.h"
#include "support/temp_folder.h"
#include "utils/imagefile/rgbe.h"
#include "zvdx/kernels/path_environment.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/render_constants.h"
#include "zvdx/kernels/records/sky_bake_constants.h"
#include "zvdx/kernels/sky_bake_kernels.h"
#include "zvdx/scene/sun_sky.h"
#include "zvdx/kernels/uniform_stream.h"

namespace zvdx::kernels::test {
namespace {

constexpr float kEsPi = 3.14159265358979f;

// An RGBA 32-bit float texture over host texels, as a view shows it to the kernels.
struct EsTexture {
  std::vector<float> texels;  // rows of RGBA
  d3d12::engine::Subresource sub;
  d3d12::engine::ResourceView view;

  EsTexture(uint32_t w, uint32_t h, std::vector<float> rgba, d3d12::engine::Format format, uint32_t texelBytes)
      : texels(std::move(rgba)) {
    sub.width = w;
    sub.height = h;
    sub.depth = 1;
    sub.rowPitch = w * texelBytes;
    view.kind = d3d12::engine::ViewKind::Texture2D;
    view.format = format;
    view.data = reinterpret_cast<std::byte*>(texels.data());
    view.subresources = &sub;
    view.mipLevels = 1;
    view.arraySize = 1;
  }
  EsTexture(const EsTexture&) = delete;
};

// The environment texture with its map of `cells` x `cells`, built by the device's passes on the host.
struct EsEnvironment {
  EsEnvironment(uint32_t w, uint32_t h, std::vector<float> rgba, uint32_t cells)
      : texture(w, h, std::move(rgba), d3d12::engine::Format::R32G32B32A32Float, 16),
        built(testsupport::buildMap(cells, cells, 0,
                                    [this, w, h](float u, float v) {
                                      const uint32_t x = std::min(w - 1, uint32_t(u * float(w)));
                                      const uint32_t y = std::min(h - 1, uint32_t(v * float(h)));
                                      const float* c = &texture.texels[(size_t(y) * w + x) * 4];
                                      return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
                                    })),
        map(cells + 32, cells + 4, built.map, d3d12::engine::Format::R32Float, 4),
        cells(cells) {
    map.sub.rowPitch = built.pitch * 4;
  }
  PathEnvironmentTexture light(float rotation, bool flip, bool zUp = false) const {
    return PathEnvironmentTexture(texture.view, &map.view, cells, cells, rotation, flip, 1.0f, zUp);
  }

  EsTexture texture;
  testsupport::BuiltMap built;
  EsTexture map;
  uint32_t cells;
};

// The mean radiance leaving an upward white diffuse plane (normal `up`), one
// scattering, by next-event estimation of the environment and BSDF rays.
double esPlaneRadiance(const PathEnvironmentLight& env, PtVec3 up, int samples) {
  PathTestScene scene;
  TestMaterial white;
  white.diffuse = PtVec3{1.0f};
  scene.materials.push_back(white.record());
  // A 40 x 40 square through the origin, facing `up` (+y or +z).
  const bool zUp = up.z > 0.5f;
  std::vector<float> v = zUp ? std::vector<float>{-20, -20, 0, 20, -20, 0, 20, 20, 0, -20, 20, 0}
                             : std::vector<float>{-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20};
  scene.addInstance(scene.addMesh(Mesh{v, zUp ? std::vector<uint32_t>{0, 1, 2, 0, 2, 3}
                                             : std::vector<uint32_t>{0, 2, 1, 0, 3, 2}}),
                    0);
  scene.build();
  scene.environment.image = &env;
  RenderConstants rc{};
  rc.numTotalBounces = 1;
  const PathOptions o = pathOptionsFromRenderConstants(rc);
  PathTestTracer tracer(scene, o);
  double sum = 0.0;
  int n = 0;
  for (int p = 0; p < 400; ++p) {
    const float a = float(p % 20) * 0.1f, b = float(p / 20) * 0.1f;
    const PtVec3 target = zUp ? PtVec3{a, b, 0.0f} : PtVec3{a, 0.0f, b};
    const PtVec3 from = target + up * 1.0f + PtVec3{0.3f, 0.0f, 0.0f};
    for (int i = 0; i < samples; ++i, ++n) {
      PathSampler sampler(uint32_t(p), uint32_t(i), 29);
      sum += tracePath(tracer, {from, normalize(target - from)}, nullptr, sampler, o).radiance.x;
    }
  }
  return sum / n;
}

// The baked sky of model 0 and of model 2 about either up axis: the plane
// shows (1/pi) of the integral of L cos(theta) over the sky, by quadrature of
// skyRadiance.
TEST(EnvironmentTexture, BakedSkyLightsThePlaneByItsIntegral) {
  constexpr uint32_t kSize = 256;
  for (const auto& [model, yUp] : {std::pair{0, true}, std::pair{2, true}, std::pair{2, false}}) {
    SCOPED_TRACE(::testing::Message() << "model " << model << " y up " << yUp);
    SunSkyParams params;
    const float elevation = 0.5f, azimuth = 1.2f, ce = std::cos(elevation), se = std::sin(elevation);
    params.sunDirection = {ce * std::cos(azimuth), ce * std::sin(azimuth), se};
    if (yUp) {
      params.sunDirection = {ce * std::cos(azimuth), se, -ce * std::sin(azimuth)};
      params.upDirection = {0.0f, 1.0f, 0.0f};
    }
    params.skyModel = model;
    params.groundAlbedo[0] = params.groundAlbedo[1] = params.groundAlbedo[2] = 0.2f;
    SunSky sky;
    sky.update(params);
    SkyBakeConstants block{};
    fillSkyBakeConstants(sky, block);
    block.width = block.height = kSize;
    block.yUp = yUp ? 1u : 0u;
    std::vector<float> texels(size_t(kSize) * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) {
        const d3d12::engine::Float4 t = skyBakeTexel(block, x, y, kSize);
        std::memcpy(&texels[(size_t(y) * kSize + x) * 4], &t, 16);
      }
    const EsEnvironment env(kSize, kSize, texels, 64);
    // The sky is baked unturned and mirrored about the scene's up axis, as the path tracer reads mode 2.
    const PathEnvironmentTexture light = env.light(0.0f, true, !yUp);
    ASSERT_TRUE(light.hasMap());

    const PtVec3 up = yUp ? PtVec3{0, 1, 0} : PtVec3{0, 0, 1};
    double integral = 0.0;
    const int nt = 512, np = 1024;
    for (int i = 0; i < nt; ++i) {
      const double theta = (i + 0.5) / nt * kEsPi / 2.0;
      for (int j = 0; j < np; ++j) {
        const double phi = (j + 0.5) / np * 2.0 * kEsPi;
        const float s = float(std::sin(theta) * std::cos(phi)), t = float(std::sin(theta) * std::sin(phi));
        const float c = float(std::cos(theta));
        const ZUtils::Vector d = yUp ? ZUtils::Vector(s, c, t) : ZUtils::Vector(s, t, c);
        const double l = sky.skyRadiance(d, 2).r;
        integral += l * std::cos(theta) * std::sin(theta) * (kEsPi / 2.0 / nt) * (2.0 * kEsPi / np);
      }
    }
    const double expected = integral / kEsPi;
    ASSERT_GT(expected, 0.0);
    // The texture the path tracer reads is the sky where it looks.
    const PtVec3 probe = normalize(yUp ? PtVec3{0.3f, 0.8f, -0.5f} : PtVec3{0.3f, 0.5f, 0.8f});
    EXPECT_NEAR(light.radiance(probe).x, sky.skyRadiance({probe.x, probe.y, probe.z}, 2).r,
                0.05f * sky.skyRadiance({probe.x, probe.y, probe.z}, 2).r);
    EXPECT_NEAR(esPlaneRadiance(light, up, 16), expected, 0.02 * expected);
  }
}

// Black but for a disc of radiance `l` and angular radius `radius`, centred
// `tilt` from the zenith towards +x before any rotation.
std::vector<float> esDiscTexels(uint32_t w, uint32_t h, float tilt, float radius, float l) {
  std::vector<float> rgb(size_t(w) * h * 3, 0.0f);
  const PtVec3 centre{std::sin(tilt), std::cos(tilt), 0.0f};
  const LatLongLayout layout{w, h, 0.0f, false};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (dot(layout.direction(float(x) + 0.5f, float(y) + 0.5f), centre) >= std::cos(radius))
        for (int c = 0; c < 3; ++c) rgb[(size_t(y) * w + x) * 3 + c] = l;
  return rgb;
}

// A Radiance file written and read back, shown as the device texture with its
// map: the disc gives pi L sin^2(a) cos(t) on the plane at 64 samples a
// pixel, and a quarter turn brings its light from +z instead of +x.
TEST(EnvironmentTexture, RadianceDiscLightsThePlaneByItsClosedForm) {
  const float tilt = 35.0f * kEsPi / 180.0f, radius = 12.0f * kEsPi / 180.0f, l = 5.0f;
  const uint32_t w = 1024, h = 512;
  const std::filesystem::path dir = testsupport::makeTempFolder("solvane-env-disc-");
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "disc.hdr").string();
  const std::vector<float> rgb = esDiscTexels(w, h, tilt, radius, l);
  {
    // Flat scanlines; 5 is 160 x 2^(131 - 136) exactly.
    std::ofstream file(path, std::ios::binary);
    file << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " << h << " +X " << w << "\n";
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      const bool lit = rgb[i * 3] > 0.0f;
      const char pixel[4] = {char(lit ? 160 : 0), char(lit ? 160 : 0), char(lit ? 160 : 0), char(lit ? 131 : 0)};
      file.write(pixel, 4);
    }
  }
  testsupport::RecordingImgBuffer sink;
  IMGINFO info;
  ASSERT_FALSE(LoadHDRFile(path.c_str(), &sink, &info));
  std::filesystem::remove_all(dir);
  ASSERT_EQ(sink.width, int(w));
  ASSERT_EQ(sink.height, int(h));
  std::vector<float> rgba(size_t(w) * h * 4, 1.0f);
  for (size_t i = 0; i < size_t(w) * h; ++i)
    for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = sink.floats[i].color[c];

  const EsEnvironment env(w, h, rgba, 256);
  const PtVec3 towardsX{std::sin(tilt), std::cos(tilt), 0}, towardsZ{0, std::cos(tilt), std::sin(tilt)};
  const PathEnvironmentTexture plain = env.light(0.0f, false), turned = env.light(0.25f, false);
  EXPECT_NEAR(plain.radiance(towardsX).x, l, 0.01f * l);
  EXPECT_EQ(plain.radiance(towardsZ).x, 0.0f);
  EXPECT_NEAR(turned.radiance(towardsZ).x, l, 0.01f * l);
  EXPECT_EQ(turned.radiance(towardsX).x, 0.0f);
  const double expected = l * std::sin(radius) * std::sin(radius) * std::cos(tilt);  // (1/pi) E
  EXPECT_NEAR(esPlaneRadiance(plain, {0, 1, 0}, 64), expected, 0.02 * expected);
  EXPECT_NEAR(esPlaneRadiance(turned, {0, 1, 0}, 64), expected, 0.02 * expected);

  // The map draws with the density it reports, and E[L / pdf] is the disc's
  // radiance over its solid angle.
  UniformStream sampler(3, 5, 7);
  const PathEnvironmentTexture mirrored = env.light(0.3f, true);
  double weighted = 0.0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    float pdf = 0.0f;
    const PtVec3 d = mirrored.sample(sampler.next(), sampler.next(), pdf);
    if (!(pdf > 0.0f)) continue;
    ASSERT_NEAR(mirrored.pdf(d), pdf, 1e-3f * pdf);
    weighted += mirrored.radiance(d).x / pdf;
  }
  const double power = l * 2.0 * kEsPi * (1.0 - std::cos(radius));
  EXPECT_NEAR(weighted / n, power, 0.03 * power);
}

}  // namespace
}  // namespace zvdx::kernels::test
