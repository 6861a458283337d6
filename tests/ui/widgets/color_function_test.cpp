// The colour functions of the picker's sliders: the sRGB curve against an
// outside implementation of it, the black-body colours within range, and the
// colours the channel functions give from their reference colour.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <QSignalSpy>

#include <cmath>
#include <memory>

#include "support/qt_test_application.h"
#include "ui/widgets/color_function.h"

namespace {

// Little CMS's built-in sRGB profile: its red tone curve is the decode
// direction, and its reversal the encode direction.
struct LcmsSrgbCurves {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsToneCurve* decode = profile ? static_cast<cmsToneCurve*>(cmsReadTag(profile, cmsSigRedTRCTag)) : nullptr;
  cmsToneCurve* encode = decode ? cmsReverseToneCurve(decode) : nullptr;
  ~LcmsSrgbCurves() {
    if (encode) cmsFreeToneCurve(encode);
    if (profile) cmsCloseProfile(profile);
  }
};

TEST(SrgbCurve, EncodeAndDecodeAgreeWithLittleCmsAcrossTheUnitInterval) {
  LcmsSrgbCurves lcms;
  ASSERT_NE(lcms.decode, nullptr);
  ASSERT_NE(lcms.encode, nullptr);
  double worstEncode = 0, worstDecode = 0;
  for (int i = 0; i <= 10000; ++i) {
    const float x = float(i) / 10000.0f;
    worstEncode =
        std::max(worstEncode, std::abs(double(srgbEncode(x)) - cmsEvalToneCurveFloat(lcms.encode, x)));
    worstDecode =
        std::max(worstDecode, std::abs(double(srgbDecode(x)) - cmsEvalToneCurveFloat(lcms.decode, x)));
  }
  EXPECT_LE(worstEncode, 1e-6);
  EXPECT_LE(worstDecode, 1e-6);
  // The linear and the power branch meet where the standard puts the threshold.
  EXPECT_FLOAT_EQ(srgbEncode(0.0031308f), 12.92f * 0.0031308f);
  EXPECT_FLOAT_EQ(srgbDecode(0.04045f), std::pow((0.04045f + 0.055f) / 1.055f, 2.4f));
  EXPECT_NEAR(srgbDecode(0.5f), 0.214, 1e-3);
}

TEST(TemperatureColor, EveryWholeKelvinGivesAValidColourWithinTheUnitCube) {
  int outside = 0, largestNotOne = 0;
  for (int kelvin = 1000; kelvin <= 15000; ++kelvin) {
    const QColor c = temperatureColor(float(kelvin), 0);
    ASSERT_TRUE(c.isValid()) << kelvin;
    const double rgb[3] = {c.redF(), c.greenF(), c.blueF()};
    for (double v : rgb) outside += v < 0 || v > 1;
    // Scaled down only where a component went above 1: the brightest one
    // then is exactly 1.
    const double largest = std::max({rgb[0], rgb[1], rgb[2]});
    largestNotOne += largest < 1 - 1e-4 && largest > 0;
  }
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(largestNotOne, 0) << "a mean of 1 puts the largest component at 1 or above";
  // Warm is red, cool is blue.
  EXPECT_GT(temperatureColor(2000, 0).redF(), temperatureColor(2000, 0).blueF());
  EXPECT_GT(temperatureColor(12000, 0).blueF(), temperatureColor(12000, 0).redF());
}

TEST(ChannelColorFunction, EachChannelTakesThePositionAndTheOthersFromTheReference) {
  testsupport::testApplication();
  const QColor ref = QColor::fromRgbF(0.2, 0.4, 0.6);
  struct Case {
    const char* name;
    std::unique_ptr<ChannelColorFunction> function;
    QColor expected;
  };
  Case cases[] = {
      {"red", std::make_unique<RedColorFunction>(), QColor::fromRgbF(0.75, 0.4, 0.6)},
      {"green", std::make_unique<GreenColorFunction>(), QColor::fromRgbF(0.2, 0.75, 0.6)},
      {"blue", std::make_unique<BlueColorFunction>(), QColor::fromRgbF(0.2, 0.4, 0.75)},
      {"hue", std::make_unique<HueColorFunction>(),
       QColor::fromHsvF(0.75, ref.hsvSaturationF(), ref.valueF())},
      {"saturation", std::make_unique<SaturationColorFunction>(),
       QColor::fromHsvF(ref.hsvHueF(), 0.75, ref.valueF())},
      {"value", std::make_unique<ValueColorFunction>(),
       QColor::fromHsvF(ref.hsvHueF(), ref.hsvSaturationF(), 0.75)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    QSignalSpy changed(c.function.get(), &ColorFunction::changed);
    c.function->setReferenceColor(ref);
    c.function->setReferenceColor(ref);
    EXPECT_EQ(changed.count(), 1) << "the same reference again changes nothing";
    EXPECT_EQ(c.function->colorAt(0.75f).rgba64(), c.expected.rgba64());
  }
  EXPECT_EQ(SpectrumColorFunction().colorAt(0.5f).rgba64(), QColor::fromHsvF(0.5, 1, 1).rgba64());
  TemperatureColorFunction temperature(1000, 15000);
  EXPECT_EQ(temperature.colorAt(0.5f), temperatureColor(8000, 0));
  temperature.colorSpace = 1;
  EXPECT_EQ(temperature.colorAt(0.5f), temperatureColor(8000, 1)) << "the function's colour space is used";
}

}  // namespace
