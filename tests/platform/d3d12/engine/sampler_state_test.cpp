#include "platform/d3d12/engine/sampler_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/d3d12/engine/texture_layout.h"

namespace {

using namespace d3d12::engine;

// A 4 x 2 R32_FLOAT texture holding x + 10 y, with a second level of 7s.
struct Fixture {
  Fixture() : layout(computeTextureLayout(Format::R32Float, ResourceDimension::Texture2D, 4, 2, 1, 2)) {
    memory.resize(layout.totalBytes);
    view = textureView(memory.data(), layout, ViewKind::Texture2D, Format::R32Float);
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 4; ++x) storeTexel(view, x, y, 0, {float(x + 10 * y), 0, 0, 0});
    const ResourceView level1 = textureView(memory.data(), layout, ViewKind::Texture2D, Format::R32Float, 1);
    for (uint32_t x = 0; x < 2; ++x) storeTexel(level1, x, 0, 0, {7, 0, 0, 0});
  }
  TextureLayout layout;
  std::vector<std::byte> memory;
  ResourceView view;
};

SamplerState point(AddressMode mode) {
  SamplerState s;
  s.filter = 0;  // MIN_MAG_MIP_POINT
  s.addressU = s.addressV = s.addressW = mode;
  s.borderColor = {-1, -1, -1, -1};
  return s;
}

TEST(SamplerState, SamplerState_AddressModesPickTheTexel) {
  Fixture f;
  struct Case {
    AddressMode mode;
    int texel;       // the texel column asked for
    float expected;  // the value read in row 0
  };
  const Case cases[] = {
      {AddressMode::Wrap, -1, 3},       {AddressMode::Wrap, 5, 1},        {AddressMode::Wrap, -6, 2},
      {AddressMode::Mirror, -1, 0},     {AddressMode::Mirror, 4, 3},      {AddressMode::Mirror, 6, 1},
      {AddressMode::Mirror, -6, 2},     {AddressMode::Clamp, -3, 0},      {AddressMode::Clamp, 9, 3},
      {AddressMode::Border, -1, -1},    {AddressMode::Border, 4, -1},     {AddressMode::Border, 2, 2},
      {AddressMode::MirrorOnce, -2, 1}, {AddressMode::MirrorOnce, -9, 3}, {AddressMode::MirrorOnce, 9, 3},
  };
  for (const Case& c : cases) {
    const float u = (float(c.texel) + 0.5f) / 4.0f;
    EXPECT_EQ(sampleLevel(f.view, point(c.mode), u, 0.25f, 0).x, c.expected) << int(c.mode) << " " << c.texel;
  }
  EXPECT_EQ(sampleLevel(f.view, point(AddressMode::Clamp), NAN, 0.25f, 0).x, 0.0f);
  const float far = sampleLevel(f.view, point(AddressMode::Wrap), -1e30f, 0.25f, 0).x;
  EXPECT_TRUE(far >= 0.0f && far <= 3.0f) << far;
}

TEST(SamplerState, SamplerState_MinimumAndMaximumReduceTheLinearFootprint) {
  Fixture f;  // texel (x, y) holds x + 10 y
  SamplerState s;
  s.addressU = s.addressV = AddressMode::Clamp;
  struct Case {
    uint32_t filter;
    float u, v, lod, expected;
  };
  const Case cases[] = {
      {0x195, 0.5f, 0.5f, 0, 12},     // maximum between texels 1, 2 of both rows
      {0x115, 0.5f, 0.5f, 0, 1},      // minimum
      {0x195, 0.375f, 0.5f, 0, 11},   // a texel centre along x: only column 1 weighs
      {0x195, 0.375f, 0.25f, 0, 1},   // a texel centre: that texel alone
      {0x195, 0.37501f, 0.2499f, 0, 1},  // rounding off a centre pulls in no neighbour
      {0x190, 0.3f, 0.3f, 0, 1},      // point magnification at level 0: the texel under (u, v)
      {0x190, 0.3f, 0.3f, 0.4f, 11},  // linear minification above level 0 (mip point: level 0)
  };
  for (const Case& c : cases) {
    s.filter = c.filter;
    EXPECT_EQ(sampleLevel(f.view, s, c.u, c.v, c.lod).x, c.expected) << c.filter << " " << c.u << " " << c.v;
  }
}

TEST(SamplerState, SamplerState_LinearFilteringBlendsNeighbours) {
  Fixture f;
  SamplerState s;  // MIN_MAG_MIP_LINEAR, clamp
  // Half-way between the centres of (1, 0), (2, 0), (1, 1) and (2, 1).
  EXPECT_FLOAT_EQ(sampleLevel(f.view, s, 0.5f, 0.5f, 0).x, (1 + 2 + 11 + 12) / 4.0f);
  EXPECT_FLOAT_EQ(sampleLevel(f.view, s, 0.375f, 0.25f, 0).x, 1.0f);  // on a centre
  EXPECT_FLOAT_EQ(sampleLevel(f.view, s, 0.0f, 0.25f, 0).x, 0.0f);    // clamped at the edge
}

TEST(SamplerState, SamplerState_LevelOfDetailPicksAndBlendsLevels) {
  Fixture f;
  SamplerState linear;
  SamplerState mipPoint;
  mipPoint.filter = 0x14;             // MIN_MAG_LINEAR_MIP_POINT
  const float u = 0.375f, v = 0.25f;  // texel (1, 0) of level 0 holds 1; level 1 is all 7
  EXPECT_FLOAT_EQ(sampleLevel(f.view, linear, u, v, 0).x, 1.0f);
  EXPECT_FLOAT_EQ(sampleLevel(f.view, linear, u, v, 1).x, 7.0f);
  EXPECT_FLOAT_EQ(sampleLevel(f.view, linear, u, v, 0.5f).x, 4.0f);
  EXPECT_FLOAT_EQ(sampleLevel(f.view, linear, u, v, 9).x, 7.0f);  // past the last level
  EXPECT_FLOAT_EQ(sampleLevel(f.view, mipPoint, u, v, 0.49f).x, 1.0f);
  EXPECT_FLOAT_EQ(sampleLevel(f.view, mipPoint, u, v, 0.5f).x, 7.0f);
  SamplerState clamped = linear;
  clamped.maxLod = 0;
  EXPECT_FLOAT_EQ(sampleLevel(f.view, clamped, u, v, 1).x, 1.0f);
  SamplerState biased = linear;
  biased.mipLodBias = 1;
  EXPECT_FLOAT_EQ(sampleLevel(f.view, biased, u, v, 0).x, 7.0f);
  EXPECT_EQ(sampleLevel(ResourceView{}, linear, u, v, 0), Float4{});
}

TEST(SamplerState, SamplerState_VolumesFilterInThreeDimensions) {
  const TextureLayout l = computeTextureLayout(Format::R32Float, ResourceDimension::Texture3D, 2, 2, 2, 1);
  std::vector<std::byte> memory(l.totalBytes);
  const ResourceView volume = textureView(memory.data(), l, ViewKind::Texture3D, Format::R32Float);
  for (uint32_t z = 0; z < 2; ++z)
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 2; ++x) storeTexel(volume, x, y, z, {float(x + 2 * y + 4 * z), 0, 0, 0});
  SamplerState s;
  EXPECT_FLOAT_EQ(sampleLevel3D(volume, s, 0.5f, 0.5f, 0.5f, 0).x, 3.5f);
  EXPECT_FLOAT_EQ(sampleLevel3D(volume, s, 0.25f, 0.25f, 0.75f, 0).x, 4.0f);
}

}  // namespace
