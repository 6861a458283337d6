// A scene to look at: a coated sphere with CesiumLogoFlat.png as its diffuse
// colour, a glass sphere and a floor normal-mapped with RibsNormal.png,
// under a rectangle light and a sky, through the path tracer's core. The
// image is written as a PNG file (its path is the test's "png" property);
// two renders with one seed are bit-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "support/image_oracles.h"
#include "support/temp_folder.h"
#include "utils/imagefile/image_writers.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/kernels/records/texture_info.h"
#include "zvdx/kernels/texture_fetch.h"

namespace zvdx::kernels::test {
namespace {

// RGBA8 images bound as slots 0, 1, ... of the texture fetch.
struct LookTextures {
  struct Slot {
    d3d12::engine::TextureLayout layout;
    std::vector<std::byte> bytes;
  };
  // False when an image is missing.
  bool add(const std::string& png, bool srgb) {
    if (!testsupport::fileThere(png)) return false;
    // Pillow prints the width and height as two numbers. Output that does not start with a number
    // leaves w at 0, which the check below rejects.
    const std::string size = testsupport::runTool(std::string(testsupport::kPython) +
                                                  " -c \"import sys; from PIL import Image; "
                                                  "print(*Image.open(sys.argv[1]).size)\" '" +
                                                  png + "'");
    uint32_t w = 0, h = 0;
    std::istringstream(size) >> w >> h;
    const std::string rgba = testsupport::pillowPixels(png);
    // The pixels must be exactly four bytes each, or the row copies below would read past the end
    // of the string. The size_t cast keeps the product from wrapping at 32 bits.
    if (w == 0 || rgba.size() != size_t(w) * h * 4) return false;
    Slot& s = slots.emplace_back();
    s.layout = d3d12::engine::computeTextureLayout(d3d12::engine::Format::R8G8B8A8Unorm,
                                                   d3d12::engine::ResourceDimension::Texture2D, w, h, 1, 1);
    s.bytes.resize(s.layout.totalBytes);
    const d3d12::engine::Subresource& level = s.layout.subresources[0];
    // Rows are copied one by one because the layout's row pitch may be larger than the w * 4 bytes
    // of a tightly packed row.
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(s.bytes.data() + level.offset + size_t(y) * level.rowPitch, rgba.data() + size_t(y) * w * 4,
                  size_t(w) * 4);
    // Pushed in step with slots, so record i describes image i. The 8u bit is set only for an
    // image added as sRGB.
    info.push_back({3u | 4u | (srgb ? 8u : 0u), w, h, std::min(w, h), 0});
    return true;
  }
  // Call this after the last add: the views are made from raw pointers into the vectors, and a
  // later add could reallocate them.
  void bind() {
    using namespace d3d12::engine;
    minMip.assign(slots.size(), 256);
    bindings.setShaderResource(kTextureInfoRegister, 0,
                               bufferView(reinterpret_cast<std::byte*>(info.data()),
                                          info.size() * sizeof(info[0]), sizeof(info[0])));
    bindings.setUnorderedAccess(
        kMinMipRegister, 0, bufferView(reinterpret_cast<std::byte*>(minMip.data()), minMip.size() * 4, 4));
    for (size_t i = 0; i < slots.size(); ++i)
      bindings.setShaderResource(kTextureViewRegister + uint32_t(i), 0,
                                 textureView(slots[i].bytes.data(), slots[i].layout, ViewKind::Texture2D,
                                             Format::R8G8B8A8Unorm, 0, ~0u));
    // Built last, once every register it may read is bound.
    fetcher.emplace(bindings);
  }
  // These vectors own the memory behind the bindings, so they must stay unchanged while the
  // fetcher is in use.
  std::vector<Slot> slots;
  std::vector<TextureInfoRecord> info;
  std::vector<int32_t> minMip;
  d3d12::engine::FixedBindings bindings;
  // Empty until bind has run; renderLook dereferences it without a check.
  std::optional<TextureFetcher> fetcher;
};

void lookSet(BRDFInputEntry& e, float r, float g, float b) {
  e.value[0] = r;
  e.value[1] = g;
  e.value[2] = b;
}

// The defaults go in first, since the fields set after them replace some of their values. One
// repeat serves both U and V.
HLSLTextureParam lookBlock(int32_t slot, float repeat) {
  HLSLTextureParam b;
  b.setDefaults(false, 0.0f);
  b.setTransferMode(3);
  b.textureIndex = slot;
  b.multiplier = 1.0f;
  b.repeatU = b.repeatV = repeat;
  return b;
}

struct LookRender {
  // The raw accumulated sums, kept for the bitwise comparison; the picture and the brightness
  // checks use mean.
  std::vector<float> sums;
  uint32_t width, height;
  std::vector<float> mean;  // rgb per pixel
};

// Builds the whole scene anew on each call, so two renders share nothing but the textures passed
// in.
LookRender renderLook(LookTextures& textures, uint32_t seed) {
  PathTestScene scene;
  scene.textures = &*textures.fetcher;
  // The logo sphere: its diffuse colour from the bitmap under a clear coat.
  HLSLBRDFData logo;
  logo.setDefaults();
  lookSet(logo.inputs[0], 0.5f, 0.5f, 0.5f);
  logo.blocks[0] = lookBlock(0, 1.0f);
  logo.brdfFlags = 0x2u;
  lookSet(logo.inputs[9], 1, 1, 1);
  logo.inputs[10].value[0] = 1.0f;
  logo.inputs[11].value[0] = 0.95f;
  logo.inputs[12].value[0] = 1.5f;
  // Glass.
  HLSLBRDFData glass;
  glass.setDefaults();
  glass.brdfFlags = 0x4u | 0x100u;
  lookSet(glass.inputs[13], 1, 1, 1);
  glass.inputs[15].value[0] = 1.5f;
  // The floor: light grey under a Fresnel reflection, normal-mapped.
  HLSLBRDFData floor;
  floor.setDefaults();
  lookSet(floor.inputs[0], 0.6f, 0.6f, 0.6f);
  floor.brdfFlags = 0x1u | 0x8u | 0x400u | 0x2000u;
  lookSet(floor.inputs[4], 1, 1, 1);
  floor.inputs[6].value[0] = 0.7f;
  floor.inputs[7].value[0] = 1.5f;
  floor.blocks[HLSLBRDFData::kNormalMapBlock] = lookBlock(1, 1.0f);
  // Replaces the mode 3 that lookBlock set for the colour image; this map was also added without
  // the sRGB bit.
  floor.blocks[HLSLBRDFData::kNormalMapBlock].setTransferMode(0);
  // The order matters: addInstance below picks a material by its index here, 0 for the logo, 1 for
  // glass and 2 for the floor.
  scene.materials = {logo, glass, floor};

  const int rings = 48, segments = 96;
  // With radius 1 and centres at height 1 both spheres touch the floor at y = 0, and 2.3 between
  // the centres leaves a gap of 0.3.
  const PtVec3 a{-1.15f, 1.0f, 0.0f}, b{1.15f, 1.0f, 0.0f};
  const Mesh left = sphereMesh(a, 1.0f, rings, segments), right = sphereMesh(b, 1.0f, rings, segments);
  // Only this sphere gets UVs, because the glass one has no texture to look up.
  scene.addInstance(scene.addMesh(left, radialNormals(left, a), sphereUvs(rings, segments)), 0);
  scene.addInstance(scene.addMesh(right, radialNormals(right, b)), 1);
  const float s = 6.0f;
  // A square 12 units wide, wound to face +y. Its UVs run from 0 to 3, so one UV unit covers 4
  // units of floor.
  scene.addInstance(scene.addMesh(Mesh{{-s, 0, -s, s, 0, -s, s, 0, s, -s, 0, s}, {0, 2, 1, 0, 3, 2}}, {},
                                  {0, 0, 3, 0, 3, 3, 0, 3}),
                    2);
  PathRectLight light;
  // The light is 3 wide in x and 1.5 deep in z, from z = -2.5 to -1, so it hangs between the
  // camera and the spheres.
  light.corner = {-1.5f, 5.0f, -2.5f};
  light.edgeU = {0, 0, 1.5f};
  light.edgeV = {3.0f, 0, 0};
  light.radiance = PtVec3{6.0f};
  light.visibleToRays = false;
  scene.lights.push_back(light);
  scene.environment.radiance = PtVec3{0.25f, 0.3f, 0.4f};
  scene.build();

  LookRender out{{}, 144, 81, {}};
  PathTestImage image(out.width, out.height);
  PathOptions o;
  o.maxBounces = 8;
  // The view drops 0.25 per unit of z, so from height 2.2 at z = -5.5 its axis passes z = 0 at 2.2
  // - 1.375 = 0.825, just below the sphere centres.
  renderPasses(scene,
               pinholeCamera({0, 2.2f, -5.5f}, normalize(PtVec3{0, -0.25f, 1}), {0, 1, 0}, 0.85f,
                             int(out.width), int(out.height)),
               o, image, 24, seed);
  out.sums = image.sumA;
  for (uint32_t p = 0; p < out.width * out.height; ++p) {
    const PtVec3 m = image.mean(p);
    out.mean.insert(out.mean.end(), {m.x, m.y, m.z});
  }
  return out;
}

TEST(MaterialLook, CoatedLogoGlassAndRibbedFloorRenderAndRepeatBitForBit) {
  LookTextures textures;
  // The order of the adds fixes the slots: the logo is 0 and the ribs are 1, as the lookBlock
  // calls expect.
  if (!textures.add(testsupport::assimpModel("glTF2/BoxTextured-glTF/CesiumLogoFlat.png"), true) ||
      !textures.add(testsupport::assimpModel("glTF2/ClearCoat-glTF/RibsNormal.png"), false))
    GTEST_SKIP() << "assimp-testmodels missing";
  textures.bind();
  const LookRender first = renderLook(textures, 11), second = renderLook(textures, 11);
  // Must stop the test on a mismatch, since memcmp reads the first render's length from both
  // buffers.
  ASSERT_EQ(first.sums.size(), second.sums.size());
  EXPECT_EQ(std::memcmp(first.sums.data(), second.sums.data(), first.sums.size() * sizeof(float)), 0);

  // Something of every part: finite, lit, and not one flat colour.
  float brightest = 0.0f, darkest = 1e30f;
  // This runs over single channels, not pixels, so the brightest and darkest values may come from
  // different colours.
  for (const float v : first.mean) {
    ASSERT_TRUE(std::isfinite(v));
    brightest = std::max(brightest, v);
    darkest = std::min(darkest, v);
  }
  // A failure here does not end the test, so the picture is still written and can be looked at.
  EXPECT_GT(brightest, 0.3f);
  EXPECT_LT(darkest, 0.1f);

  // For the eye: clamped, sRGB-encoded.
  std::vector<uint8_t> png(4 * size_t(first.width) * first.height);
  for (size_t p = 0; p < size_t(first.width) * first.height; ++p) {
    for (int c = 0; c < 3; ++c) {
      const float v = std::clamp(first.mean[3 * p + size_t(c)], 0.0f, 1.0f);
      // For example, v = 0.5 gives e of about 0.735, stored as 188. The clamp above keeps the
      // result within a byte.
      const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
      png[4 * p + size_t(c)] = uint8_t(std::lround(255.0f * e));
    }
    png[4 * p + 3] = 255;
  }
  // SOLVANE_MATERIAL_LOOK_PICTURE names a file to keep the image in, to look
  // at; otherwise it goes with the test's folder.
  testsupport::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const char* kept = std::getenv("SOLVANE_MATERIAL_LOOK_PICTURE");
  // An unset variable and an empty one both fall back to the temporary folder.
  const std::string file = kept && *kept ? std::string(kept) : folder / "look.png";
  ImageDescription d;
  d.width = first.width;
  d.height = first.height;
  EXPECT_FALSE(::SavePNGFile(file.c_str(), d, png.data())) << file;
  RecordProperty("png", file);
}

}  // namespace
}  // namespace zvdx::kernels::test
