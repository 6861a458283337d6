// The scene's camera as a lens record: millimetres into scene units by the
// scene's scale, the other values in their places, and the conversions back
// into the scene's degrees and millimetres.
#include <gtest/gtest.h>

#include <cmath>

#include "app/project/camera_lens_props.h"
#include "app/props/scene_props.h"

namespace {

TEST(CameraLensProps, SceneValuesLandInTheirFieldsInSceneUnits) {
  SceneProps p(nullptr);
  p.setRenderMetersScale(0.01);  // centimetres
  p.setCamFilmGateMM(36.0);
  p.setCamFocalLengthMM(50.0);
  p.setCamZoomFactor(1.5);
  p.setCamFocusDistance(250.0);
  p.setCamVertTilt(0.1);
  p.setCamHorTilt(0.2);
  p.setCamHorShift(0.3);
  p.setCamVertShift(0.4);
  const zvdx::CameraLensParams lens = lensParamsFromSceneProps(p);
  EXPECT_FLOAT_EQ(lens.filmGate, 3.6f);
  EXPECT_FLOAT_EQ(lens.focalLength, 5.0f);
  EXPECT_EQ(lens.zoomFactor, 1.5f);
  EXPECT_EQ(lens.focusDistance, 250.0f);
  EXPECT_EQ(lens.verticalTilt, 0.1f);
  EXPECT_EQ(lens.horizontalTilt, 0.2f);
  EXPECT_EQ(lens.horizontalShift, 0.3f);
  EXPECT_EQ(lens.verticalShift, 0.4f);
}

TEST(CameraLensProps, FieldOfViewAndFocalLengthConvertThroughTheLens) {
  SceneProps p(nullptr);
  p.setRenderMetersScale(1.0);
  p.setCamFilmGateMM(36.0);
  p.setCamFocalLengthMM(50.0);
  p.setCamFocusDistance(1000.0);
  zvdx::CameraLensParams lens = lensParamsFromSceneProps(p);
  const double degrees = lensFovDegrees(lens);
  EXPECT_NEAR(degrees, 39.596, 0.001);
  EXPECT_EQ(lensFovRadians(90.0), float(3.141592653589793 / 2.0));
  const float f = zvdx::focalLengthForFov(lensFovRadians(degrees), lens);
  EXPECT_NEAR(lensFocalLengthMM(f, p.renderMetersScale()), 50.0, 0.01);
  EXPECT_EQ(lensFocalLengthMM(0.05f, 0.01), double(0.05f) * 0.01 * 1000.0);
}

TEST(CameraLensProps, AScaleThatIsNotAPositiveNumberCountsAsOne) {
  for (double scale : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    SceneProps p(nullptr);
    p.setRenderMetersScale(scale);
    p.setCamFilmGateMM(36.0);
    p.setCamFocalLengthMM(50.0);
    zvdx::CameraLensParams lens = lensParamsFromSceneProps(p);
    EXPECT_FLOAT_EQ(lens.filmGate, 0.036f) << scale;
    EXPECT_FLOAT_EQ(lens.focalLength, 0.05f) << scale;
    EXPECT_TRUE(std::isfinite(lensFovDegrees(lens))) << scale;
    const float f = zvdx::focalLengthForFov(lensFovRadians(60.0), lens);
    EXPECT_TRUE(std::isfinite(lensFocalLengthMM(f, scale))) << scale;
  }
}

}  // namespace

// A length held in scene units comes back as the millimetres it was made
// from, whichever precision made it, and a length the camera changed comes
// back in the fewest digits that give the camera's value.
TEST(CameraLensProps, MillimetresForThePropsStayTheDecimalsTheyWere) {
  struct Case {
    const char* name;
    double current;
    float sceneUnits;
    float metersPerUnit;
    double expected;
  };
  const Case cases[] = {
      {"made in single precision", 36.0, 36.0f * 0.001f, 1.0f, 36.0},
      {"made in double precision", 36.0, float(0.001 * 36.0), 1.0f, 36.0},
      {"centimetre scene", 40.0, 40.0f * (0.001f / 0.01f), 0.01f, 40.0},
      {"props one digit off", 35.0, 40.0f * 0.001f, 1.0f, 40.0},
      {"a length with more digits", 10.0, float(0.001 * 24.576), 1.0f, 24.576},
      {"no scale counts as metres", 0.0, 50.0f * 0.001f, 0.0f, 50.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lensMillimetresForProps(c.current, c.sceneUnits, c.metersPerUnit), c.expected);
    // Without a value of its own, the fewest digits.
    EXPECT_EQ(lensMillimetres(c.sceneUnits, c.metersPerUnit), c.expected);
  }
}
