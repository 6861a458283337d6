/*
 * Checks how renderer options are packed into the constant blocks that kernels read. A test sets
 * options, calls pack, which marks all five blocks and then fills them, and compares values at
 * fixed byte offsets. Working with offsets and not field names means that a shifted field is
 * caught even if the C++ side still agrees with itself. The cases cover plain copies, unit
 * conversion, derived and bounded values, and places the packing must leave alone.
 */
#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "zvdx/kernels/records/ao_constants.h"
#include "zvdx/kernels/records/debug_constants.h"
#include "zvdx/kernels/records/frame_constants.h"
#include "zvdx/kernels/records/render_constants.h"
#include "zvdx/kernels/records/rtxdi_settings.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/renderer_options_impl.h"

namespace zvdx {
namespace {

// Four such bytes form a pattern that none of the expected values has, whereas a zero could be a
// legitimately packed value.
constexpr uint8_t kUntouched = 0xAB;

// The blocks start filled with a marker so that fields the packing must not
// write can be told apart from zeros. Values are read back by byte offset,
// as the kernels read them.
class GpuPacking : public ::testing::Test {
 protected:
  // Has to come before options, whose initializer takes the manager; members are initialized in
  // order of declaration.
  PropertyDescriptionsManager manager;
  RendererOptionsImpl options{manager};
  RenderConstants rc;
  FrameConstants frame;
  AoConstants ao;
  DebugConstants dbg;
  RtxdiSettings rtxdi;

  void SetUp() override { options.properties->resetToDefaults(); }
  // Marks the blocks afresh on every call, so a second pack in the same test cannot pass on values
  // left by the first.
  void pack() {
    std::memset(&rc, kUntouched, sizeof rc);
    std::memset(&frame, kUntouched, sizeof frame);
    std::memset(&ao, kUntouched, sizeof ao);
    std::memset(&dbg, kUntouched, sizeof dbg);
    std::memset(&rtxdi, kUntouched, sizeof rtxdi);
    options.fillGpuConstants(rc, frame, ao, dbg, rtxdi);
  }
  // Copies four bytes instead of casting the pointer, which avoids breaking C++ alignment and
  // aliasing rules at arbitrary offsets.
  template <class T>
  static float f(const T& block, size_t offset) {
    float v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&block) + offset, 4);
    return v;
  }
  template <class T>
  static int32_t i(const T& block, size_t offset) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&block) + offset, 4);
    return v;
  }
  // All four bytes must still hold the marker, so a field that was written even in part counts as
  // touched.
  template <class T>
  static bool untouched(const T& block, size_t offset) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&block) + offset;
    return p[0] == kUntouched && p[1] == kUntouched && p[2] == kUntouched && p[3] == kUntouched;
  }
};

TEST_F(GpuPacking, DefaultsLandAtTheirOffsets) {
  pack();
  // A scene unit is 0.01 m, so 10 km is 1,000,000 units and ln 10 divided by that is 2.302585e-6.
  // The two lengths further down, 500 and 100, are converted the same way and become 50000 and
  // 10000.
  EXPECT_FLOAT_EQ(f(rc, 280), 2.302585e-6f);  // ln 10 / (10 km in scene units)
  EXPECT_FLOAT_EQ(f(rc, 284), 4.60517e-5f);   // 0.5 km
  EXPECT_EQ(f(rc, 288), 500.0f / 0.01f);
  EXPECT_EQ(f(rc, 292), 100.0f / 0.01f);
  struct IntCase {
    size_t offset;
    int32_t value;
  };
  // Offsets are in bytes from the start of the block. Changing a default or moving a field breaks
  // an entry, and the offset in the message tells which one.
  const IntCase ints[] = {{16, 1},  {20, 1},  {24, 0},  {36, 1},    {40, 1},  {44, 0},  {48, 1},  {52, 15},
                          {56, 1},  {60, 0},  {64, 2},  {76, 2},    {88, 8},  {132, 1}, {140, 1}, {144, 0},
                          {180, 1}, {192, 1}, {240, 0}, {268, 1},   {272, 0}, {500, 0}, {508, 2}, {540, 80},
                          {548, 1}, {560, 1}, {564, 0}, {572, 256}, {592, 0}, {596, 0}};
  for (const IntCase& c : ints) EXPECT_EQ(i(rc, c.offset), c.value) << "offset " << c.offset;
  struct FloatCase {
    size_t offset;
    float value;
  };
  const FloatCase floats[] = {{0, 0.0f},     {12, 1.0f},    {28, 0.5f},   {32, 0.1f},    {108, 1.0f},
                              {124, 0.05f},  {128, 0.9f},   {160, 0.91f}, {164, 0.956f}, {168, 1.0f},
                              {172, 1.0f},   {176, 1.0f},   {236, 1.0f},  {264, 1.0f},   {304, 1.0f},
                              {412, 1.0f},   {552, 200.0f}, {556, 1.0f},  {568, 0.04f},  {576, 1.0f},
                              {536, 0.001f}, {532, 30.0f},  {504, 50.0f}};
  for (const FloatCase& c : floats) EXPECT_FLOAT_EQ(f(rc, c.offset), c.value) << "offset " << c.offset;
  EXPECT_FLOAT_EQ(f(frame, 116), 0.01f);
  EXPECT_EQ(i(frame, 120), 0);
  EXPECT_EQ(i(frame, 124), 0);
  EXPECT_EQ(f(ao, 32), 0.0f);  // occlusion off
  EXPECT_EQ(i(ao, 68), 1);
  EXPECT_EQ(i(dbg, 32), 10);
  EXPECT_EQ(i(dbg, 92), 128);
  EXPECT_EQ(i(rtxdi, 1360), 2);
  EXPECT_EQ(i(rtxdi, 1368), 8);
  EXPECT_EQ(i(rtxdi, 1404), 32);
  EXPECT_FLOAT_EQ(f(rtxdi, 1412), 0.5f);
  EXPECT_EQ(i(rtxdi, 1448), 1);
  EXPECT_EQ(i(rtxdi, 1452), 8);
}

TEST_F(GpuPacking, FieldsOfOtherWritersStayUntouched) {
  pack();
  // Spot checks on the first four bytes at each offset. If the packing wrote here, even a zero, it
  // would overwrite what another writer is responsible for.
  const size_t renderOffsets[] = {148, 188, 196, 200, 204, 244, 248, 320, 336,
                                  348, 464, 488, 544, 580, 584, 608, 700};
  for (size_t o : renderOffsets) EXPECT_TRUE(untouched(rc, o)) << "render constants " << o;
  const size_t frameOffsets[] = {0, 4, 12, 16, 60, 64, 112, 128, 136};
  for (size_t o : frameOffsets) EXPECT_TRUE(untouched(frame, o)) << "frame constants " << o;
  EXPECT_TRUE(untouched(dbg, 76));
  EXPECT_TRUE(untouched(rtxdi, 0));
  EXPECT_TRUE(untouched(rtxdi, 1356));
  EXPECT_TRUE(untouched(rtxdi, 1380));
  EXPECT_TRUE(untouched(rtxdi, 1392));
}

TEST_F(GpuPacking, DerivedValuesOrdersAndBounds) {
  // The two probabilities are deliberately given the wrong way round. Packing sorts them, so the
  // smaller, 0.05, lands at 124 and the larger at 128.
  options.rr_min_term_prob->setValue(Variant(0.9f));
  options.rr_max_term_prob->setValue(Variant(0.05f));
  // Packed as a reciprocal at 556. Zero has none, so the field becomes 0 instead of infinity;
  // further down 250 gives 0.004.
  options.max_scene_depth->setValue(Variant(0.0f));
  options.num_total_bounces->setValue(Variant(int32_t(40)));  // Int fields are copied unchanged
  options.enable_emission->setValue(Variant(false));
  options.scatter_fog_raymarch_cutoff->setValue(Variant(0.0f));
  // A step count below one is raised to 1, just as the zero cutoff above is raised to 0.001.
  options.scatter_fog_raymarch_max_steps->setValue(Variant(int32_t(-5)));
  options.scatter_fog_tex_mode->setValue(Variant(int32_t(2)));
  options.scatter_fog_scatter_gi->setValue(Variant(true));
  // Packed already multiplied by the intensity: 0.5, 1 and 2 times 4 give 2, 4 and 8, and the
  // fourth component is 1.
  options.ambient_color->setValue(Variant(ZUtils::Color(0.5f, 1.0f, 2.0f)));
  options.ambient_intensity->setValue(Variant(4.0f));
  pack();
  EXPECT_EQ(f(rc, 124), 0.05f);
  EXPECT_EQ(f(rc, 128), 0.9f);
  EXPECT_EQ(f(rc, 556), 0.0f);
  EXPECT_EQ(i(rc, 52), 40);
  EXPECT_EQ(f(rc, 108), 0.0f);
  EXPECT_EQ(f(rc, 536), 0.001f);
  EXPECT_EQ(i(rc, 540), 1);
  EXPECT_EQ(i(rc, 500), 0);
  EXPECT_EQ(i(rc, 456), 0);  // scatter GI needs secondary rays
  EXPECT_EQ(f(rc, 0), 2.0f);
  EXPECT_EQ(f(rc, 4), 4.0f);
  EXPECT_EQ(f(rc, 8), 8.0f);
  EXPECT_EQ(f(rc, 12), 1.0f);

  options.max_scene_depth->setValue(Variant(250.0f));
  // The missing condition for scatter GI: that option stayed on from the first pack, and its word
  // turns from 0 to 1 once secondary rays are affected too.
  options.scatter_fog_affect_sec_rays->setValue(Variant(true));
  options.scatter_fog_tex_mode->setValue(Variant(int32_t(1)));
  pack();
  EXPECT_EQ(f(rc, 556), 1.0f / 250.0f);
  EXPECT_EQ(i(rc, 456), 1);
  EXPECT_EQ(i(rc, 500), 1);
}

TEST_F(GpuPacking, ScatteringFogExtinctionFromTransparency) {
  pack();  // defaults: transparency 0.375, distance 10 m
  // 10 m are 1000 scene units, and 1/1000 is the 0.001 expected here. At the default transparency
  // of 0.375 the three channels come out at this same value.
  EXPECT_FLOAT_EQ(f(rc, 356), 0.001f);
  for (size_t o : {400, 404, 408}) EXPECT_FLOAT_EQ(f(rc, o), 0.001f);
  for (size_t o : {416, 420, 424}) EXPECT_FLOAT_EQ(f(rc, o), 1.0f);

  options.scatter_fog_transparency->setValue(Variant(ZUtils::Color(1.0f, 0.0f, 2.0f)));
  pack();
  EXPECT_EQ(f(rc, 400), 0.0f);
  // A transparency of 0 would have an infinite logarithm. The expected number equals 0.001 *
  // ln(0.000001) / ln(0.375), so it stays finite, about 14 times the default.
  EXPECT_NEAR(f(rc, 404), 0.0140855f, 1e-6f);
  EXPECT_EQ(f(rc, 408), 0.0f);  // never below zero
  EXPECT_EQ(f(rc, 424), 0.0f);

  options.scatter_fog_distance_meters->setValue(Variant(0.0f));
  options.scatter_fog_transparency->setValue(Variant(ZUtils::Color(0.0f, 0.0f, 0.0f)));
  pack();
  // A zero distance is replaced by 0.000001 before the division. The result of one million would
  // push the channels far up, which is why they are capped at 1000.
  EXPECT_EQ(f(rc, 356), 1.0f / 0.000001f);
  EXPECT_EQ(f(rc, 400), 1000.0f);  // clamped
}

TEST_F(GpuPacking, OcclusionOffZeroesRadiusOnly) {
  options.ao_radius->setValue(Variant(3.0f));
  options.ao_num_samples->setValue(Variant(int32_t(7)));
  options.ao_occluded_color->setValue(Variant(ZUtils::Color(0.1f, 0.2f, 0.3f)));
  options.ao_bias_z->setValue(Variant(-0.5f));
  pack();
  // A zero radius is how the kernels' block expresses disabled occlusion. Samples, color and bias
  // are packed regardless, and the option keeps its 3.0, which appears once occlusion is enabled.
  EXPECT_EQ(f(ao, 32), 0.0f);
  EXPECT_EQ(i(ao, 68), 7);
  EXPECT_EQ(f(ao, 4), 0.2f);
  EXPECT_EQ(f(ao, 12), 1.0f);
  EXPECT_EQ(f(ao, 52), -0.5f);
  options.enable_ao->setValue(Variant(true));
  pack();
  EXPECT_EQ(f(ao, 32), 3.0f);
}

TEST_F(GpuPacking, DebugAndResamplingWords) {
  options.debug_mode->setValue(Variant(int32_t(2)));
  options.debug_mc_lev3_samples->setValue(Variant(int32_t(31)));
  options.debug_env_diff_mult->setValue(Variant(2.5f));
  options.rtxdi_debug_options->setValue(Variant(int32_t(13)));
  // Passed through as given, like the other integers here; packing sets no upper limit for it.
  options.rtxdi_max_render_passes->setValue(Variant(int32_t(99)));
  options.noise_threshold->setValue(Variant(0.25f));
  options.hilight_transp_pixels->setValue(Variant(true));
  // Bits 0, 2 and 15 are set, so a word that was cut to eight bits or reduced to a truth value
  // would not compare equal.
  options._render_element_flags->setValue(Variant(int32_t(0x8005)));
  pack();
  EXPECT_EQ(i(dbg, 0), 2);
  EXPECT_EQ(i(dbg, 52), 31);
  EXPECT_EQ(f(dbg, 84), 2.5f);
  EXPECT_EQ(i(rtxdi, 1436), 13);
  EXPECT_EQ(i(rtxdi, 1444), 99);
  EXPECT_EQ(f(frame, 116), 0.25f);
  EXPECT_EQ(i(frame, 124), 1);
  EXPECT_EQ(i(rc, 592), 0x8005);
}

}  // namespace
}  // namespace zvdx
