/*
 * Checks the post-process options from registration to their conversion for the renderer. The
 * fixture registers the descriptions once in a manager shared by the tests of a suite, and each
 * test that needs live values builds its own PostProcessOptionsImpl from it, so written values do
 * not leak between tests. Separate tests cover the descriptions themselves, JSON reading and
 * writing, a table of enable rules run through checkRuleCase, and the copy into
 * PostProcessSettings and FrameConstants. Registration has to come first, because both the lookups
 * and the options objects draw on the manager's descriptions.
 */
#include "zvdx/options/post_process_options_impl.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "zvdx/kernels/records/frame_constants.h"
#include "zvdx/options/option_rule_support.h"
#include "zvdx/options/post_process_settings.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"

namespace zvdx {
namespace {

// Tests must leave the shared manager as they found it. PostProcessRules inherits the static setup
// and teardown, and since GoogleTest runs these per suite, the rule table gets a newly built
// manager instead of reusing the one from the plain tests.
class PostProcessOptionsTest : public ::testing::Test {
 protected:
  static PropertyDescriptionsManager* manager;
  static void SetUpTestSuite() {
    manager = new PropertyDescriptionsManager;
    PostProcessOptionsImpl::createPostProcessOptionsPropertyDescs(*manager);
  }
  static void TearDownTestSuite() {
    delete manager;
    manager = nullptr;
  }
  // The key must name a registered option, because the result is returned by reference. The check
  // is an EXPECT since ASSERT macros can only be used in functions returning void.
  static const PropertyDesc& desc(const char* key) {
    const PropertyDesc* d = manager->findPropertyDesc(manager->getClass("PostProcessOptions"), key);
    EXPECT_NE(d, nullptr) << key;
    return *d;
  }
};
PropertyDescriptionsManager* PostProcessOptionsTest::manager = nullptr;

TEST_F(PostProcessOptionsTest, RegistersAllOptionsOnce) {
  const ZUtils::InternedString cls = manager->getClass("PostProcessOptions");
  ASSERT_NE(manager->classDescriptions(cls), nullptr);
  EXPECT_EQ(manager->classDescriptions(cls)->count, 62);
  // A second registration on the same manager must change nothing. Looking at the enum items
  // matters as well as the count: if the items were appended again, debug_texture_id would have 58
  // instead of 29 while the class still had 62 descriptions.
  PostProcessOptionsImpl::createPostProcessOptionsPropertyDescs(*manager);
  EXPECT_EQ(manager->classDescriptions(cls)->count, 62);
  EXPECT_EQ(desc("debug_texture_id").enumItems.count, 29);  // items are not added twice

  PostProcessOptionsImpl options(*manager);
  ASSERT_EQ(options.properties->count(), 62);
  // Walks the members as an array, which relies on the 62 Property pointers being declared one
  // after another starting at auto_exposure. The first one sits one pointer into the object, hence
  // k + 1: with 8-byte pointers, k = 0 gives offset 8 and k = 61 gives 496. Inserting another
  // member between them breaks this loop.
  Property* const* members = &options.auto_exposure;
  for (int k = 0; k < 62; ++k) {
    ASSERT_NE(members[k], nullptr) << k + 1;
    EXPECT_EQ(members[k]->desc->bindingOffset, int64_t(sizeof(Property*)) * (k + 1));
  }
  EXPECT_STREQ(options.lut_path_error->desc->name.ptr(), "lut_path_error");
  // List positions follow the order of registration, so moving a row in the registration code
  // shifts this index.
  EXPECT_STREQ((*options.properties)[19]->desc->name.ptr(),
               "lut_path_error");  // registered after lut_colorspace
  EXPECT_TRUE(PostProcessOptionsImpl::isPostProcessOptionsClass(options.className));
}

TEST_F(PostProcessOptionsTest, DescriptionsCarryTheirRowSettings) {
  EXPECT_STREQ(desc("auto_exposure").label.ptr(), "Auto exposure");
  EXPECT_STREQ(desc("auto_exposure_time").label.ptr(), "Auto exposure time");
  EXPECT_STREQ(desc("auto_exposure_clamp").label.ptr(), "Auto exposure clamp");
  // Flags are compared as whole words, so an extra bit fails the test just as a missing one does.
  EXPECT_EQ(desc("auto_exposure_time").flags, 10u);
  EXPECT_EQ(desc("ai_first_sample").flags, 6u);
  EXPECT_EQ(desc("denoiser_duration").categoryFlags, 8u);
  EXPECT_EQ(desc("motion_blur_exposure_time").categoryFlags, 8u);
  EXPECT_EQ(desc("bloom_on").categoryFlags, 0u);
  EXPECT_EQ(desc("hdr_on").flags, 2u);
  EXPECT_EQ(desc("debug_texture_cmp_line").flags, 6u);
  EXPECT_EQ(desc("lut_path_error").flags, 1u);
  EXPECT_TRUE(desc("lut_path").liveTextUpdate);
  ASSERT_EQ(desc("lut_path").fileFilters.count, 3);
  EXPECT_STREQ(desc("lut_path").fileFilters[1].ptr(), "*.3DL");
  EXPECT_STREQ(desc("lut_path").emptyText.ptr(), "<no LUT file>");
  EXPECT_STREQ(desc("hdr_white_level").unitSuffix.ptr(), " nits");
  EXPECT_EQ(desc("hdr_white_level").decimals, 1);

  const PropertyDesc& amount = desc("denoiser_duration");
  EXPECT_TRUE(amount.unitSuffix.isEmpty());
  // The stored value is a fraction shown multiplied by 100, although no unit suffix is set. The
  // conversion test below goes the other way and turns a displayed 40 into 0.4.
  EXPECT_EQ(amount.toDisplay(amount.defaultValue).floatValue(), 100.0f);

  const PropertyDesc& dbg = desc("debug_texture_id_b");
  ASSERT_EQ(dbg.enumItems.count, 29);
  EXPECT_STREQ(dbg.enumItems[0].label.ptr(), "DBG_TEX_NONE");
  EXPECT_STREQ(dbg.enumItems[14].label.ptr(), "DBG_TEX_CHECKER_COL_FILTD");
  EXPECT_STREQ(dbg.enumItems[28].label.ptr(), "DBG_TEX_OPAQUE_DEPTH");
  // Item values equal their positions, so the last of the 29 items has value 28.
  EXPECT_EQ(dbg.enumItems[28].value, 28);
}

TEST_F(PostProcessOptionsTest, AutoExposureTimeIsNeitherReadNorSaved) {
  PostProcessOptionsImpl options(*manager);
  rapidjson::Document in;
  in.Parse(R"({"auto_exposure_time":5,"exposure":1.5})");
  options.properties->readJSON(in);
  // The 5 from the input is dropped and the default stays. The exposure check next to it proves
  // that the reader did process the object.
  EXPECT_EQ(options.auto_exposure_time->value.floatValue(), 1.0f);
  EXPECT_EQ(options.exposure->value.floatValue(), 1.5f);
  rapidjson::Document out;
  options.properties->writeJSON(out, out.GetAllocator());
  EXPECT_FALSE(out.HasMember("auto_exposure_time"));
  // bloom_on was never changed here, so its presence shows that it is written even at its default
  // value.
  EXPECT_TRUE(out.HasMember("bloom_on"));  // AlwaysSave group
  EXPECT_FALSE(out.HasMember("hdr_on"));   // display group is not saved
  EXPECT_FALSE(out.HasMember("lut_path_error"));
}

using testsupport::all;
using testsupport::RuleCase;
using testsupport::operator+;

class PostProcessRules : public PostProcessOptionsTest, public ::testing::WithParamInterface<RuleCase> {};

// Each row gets a new options object. An ASSERT failing inside checkRuleCase only leaves that
// helper, so nothing that depends on its success should be added after the call.
TEST_P(PostProcessRules, EnablesDependentOptions) {
  PostProcessOptionsImpl options(*manager);
  testsupport::checkRuleCase(options, GetParam());
}

// Has to stay above the table, which reads it during static initialization in order of definition.
// The backing array lives as long as this namespace-scope list, so passing the list to all() by
// value is fine.
const std::initializer_list<const char*> kHable = {"hable_shoulder_strength", "hable_linear_strength",
                                                   "hable_linear_angle", "hable_toe_strength",
                                                   "hable_white_point"};

// Rows with no writes check the state right after the reset. Writes run in order, which lets the
// lut_path_error row set a message and then clear it. The filmic rows show two conditions working
// together: the Hable values are enabled with apply_filmic on and the default type, but disabled
// by type 2, while filmic_type and filmic_gamma depend on apply_filmic alone. Options a row does
// not list are not checked, so a new dependency needs its own entry.
const RuleCase kPostProcessRuleCases[] = {
    {"AutoExposureEnablesClamp", {{"auto_exposure", true}}, all({"auto_exposure_clamp"}, true)},
    {"AutoExposureOffDisablesClamp", {}, all({"auto_exposure_clamp"}, false)},
    {"ExposureOffDisablesExposureContrastAndBurn",
     {{"apply_exposure", false}},
     all({"exposure", "contrast", "hilight_burn"}, false)},
    {"FilmicDisablesHighlightBurn",
     {{"apply_filmic", true}},
     all({"hilight_burn"}, false) + all({"exposure", "filmic_type", "filmic_gamma"}, true) +
         all(kHable, true)},
    {"AmpasToneMapDisablesHableValues",
     {{"apply_filmic", true}, {"filmic_type", int32_t(2)}},
     all(kHable, false) + all({"filmic_type", "filmic_gamma"}, true)},
    {"FilmicOffDisablesToneMapValues",
     {{"filmic_type", int32_t(1)}},
     all(kHable, false) + all({"filmic_type", "filmic_gamma"}, false) + all({"hilight_burn"}, true)},
    {"LutEnablesPathAmountAndColorSpace",
     {{"apply_lut", true}},
     all({"lut_path", "lut_amount", "lut_colorspace"}, true)},
    {"LutOffByDefault", {}, all({"lut_path", "lut_amount", "lut_colorspace"}, false)},
    {"LutErrorEnabledOnlyWithMessage",
     {{"lut_path_error", "Bad file"}, {"lut_path_error", ""}},
     all({"lut_path_error"}, false)},
    {"LutErrorMessageEnablesIt", {{"lut_path_error", "Bad file"}}, all({"lut_path_error"}, true)},
    {"HueSaturationEnablesItsValues",
     {{"hsl_correction_on", true}},
     all({"hsl_correction_H", "hsl_correction_S", "hsl_correction_L"}, true)},
    {"ColorBalanceEnablesTwelveValues",
     {{"color_balance_on", true}},
     all({"color_balance_shadows_r", "color_balance_midtones_g", "color_balance_highlights_b",
          "color_balance_all_r", "color_balance_all_b"},
         true)},
    {"ColorBalanceOffByDefault", {}, all({"color_balance_shadows_r", "color_balance_all_b"}, false)},
    {"ChromaticEnablesValue", {{"chromatic_on", true}}, all({"chromatic_value"}, true)},
    {"SpatialDenoisingOffDisablesIterations", {{"spatial_filter_on", false}}, all({"iterations"}, false)},
    {"BloomOffDisablesItsValues",
     {{"bloom_on", false}},
     all({"bloom_intensity", "bloom_threshold", "bloom_iterations"}, false)},
    {"HdrEnablesWhiteLevelAndClamp",
     {{"hdr_on", true}},
     all({"hdr_white_level", "hdr_luminance_clamp"}, true)},
    {"HdrOffByDefault", {}, all({"hdr_white_level", "hdr_luminance_clamp"}, false)},
};

INSTANTIATE_TEST_SUITE_P(Rules, PostProcessRules, ::testing::ValuesIn(kPostProcessRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                           // Becomes the end of the test name, as in
                           // Rules/PostProcessRules.EnablesDependentOptions/HdrOffByDefault. Row
                           // names must therefore be unique and use only letters, digits or
                           // underscores.
                           return std::string(info.param.name);
                         });

TEST_F(PostProcessOptionsTest, ConversionCopiesOptionsIntoSettingsAndFrame) {
  PostProcessOptionsImpl options(*manager);
  options.properties->resetToDefaults();
  options.exposure->setValue(Variant(1.5f));
  options.hilight_burn->setValue(Variant(0.75f));
  options.apply_lut->setValue(Variant(true));
  options.lut_amount->setValue(Variant(0.3f));
  options.auto_exposure->setValue(Variant(true));
  options.filmic_type->setValue(Variant(int32_t(2)));
  options.color_balance_highlights_g->setValue(Variant(-0.25f));
  options.skip_denoising->setValue(Variant(true));
  options.iterations->setValue(Variant(int32_t(7)));
  // Goes through the display conversion, unlike the setValue calls above, so 40 is stored as 0.4.
  options.denoiser_duration->setValueFromDisplay(Variant(40.0f));

  PostProcessSettings s;
  FrameConstants frame;
  // Fills the frame with a known pattern so that bytes the conversion leaves alone can be
  // recognized afterwards.
  std::memset(&frame, 0xAB, sizeof frame);
  options.fillPostProcessSettings(s, frame);
  EXPECT_EQ(frame.applyExposure, 1u);
  EXPECT_EQ(frame.exposure, 1.5f);
  EXPECT_EQ(frame.hilightBurn, 0.75f);
  EXPECT_EQ(frame.autoExposure, 1u);
  EXPECT_EQ(frame.applyLut, 1u);
  EXPECT_EQ(frame.lutAmount, 0.3f);
  uint32_t marker;
  std::memcpy(&marker, reinterpret_cast<const uint8_t*>(&frame) + 116, 4);
  EXPECT_EQ(marker, 0xABABABABu);  // renderer options' field

  EXPECT_EQ(s.filmic_type, 0);  // filmic off whatever the type
  EXPECT_EQ(s.bloom_intensity, 0.3f);
  EXPECT_EQ(s.color_balance_highlights_g, -0.25f);
  EXPECT_TRUE(s.skip_denoising);
  EXPECT_EQ(s.iterations, 7);
  EXPECT_FLOAT_EQ(s.denoiser_duration, 0.4f);
  EXPECT_EQ(s.auto_exposure, 1);
  EXPECT_EQ(s.ai_first_sample, 10);
  // Not set above, so this is the default, and it is copied even though hdr_on is off and the
  // enable rule has disabled the option. Being disabled does not stop a value from being
  // converted.
  EXPECT_EQ(s.hdr_white_level, 120.0f);

  options.apply_filmic->setValue(Variant(true));
  options.fillPostProcessSettings(s, frame);
  // The type 2 chosen earlier was kept in the option while filmic was off; only the converted
  // value was 0.
  EXPECT_EQ(s.filmic_type, 2);
}

TEST_F(PostProcessOptionsTest, HdrSwitchDoesNotChangeTheConversion) {
  PostProcessOptionsImpl options(*manager);
  options.properties->resetToDefaults();
  // Built in zeroed storage so that padding compares equal too.
  alignas(PostProcessSettings) unsigned char bufA[sizeof(PostProcessSettings)] = {};
  alignas(PostProcessSettings) unsigned char bufB[sizeof(PostProcessSettings)] = {};
  PostProcessSettings* a = new (bufA) PostProcessSettings;
  PostProcessSettings* b = new (bufB) PostProcessSettings;
  // Zeroed so that fields the conversion does not write, such as the one at byte 116, compare
  // equal.
  FrameConstants fa{}, fb{};
  options.fillPostProcessSettings(*a, fa);
  options.hdr_on->setValue(Variant(true));
  options.fillPostProcessSettings(*b, fb);
  // Comparing raw bytes also covers fields added to either struct later. Only hdr_on changes
  // between the two fills, so any difference comes from it.
  EXPECT_EQ(std::memcmp(bufA, bufB, sizeof bufA), 0);
  EXPECT_EQ(std::memcmp(&fa, &fb, sizeof fa), 0);
}

}  // namespace
}  // namespace zvdx
