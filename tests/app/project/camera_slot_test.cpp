// The records of a camera slot and the slot itself: the camera block's
// order and its copy from and into the core's block, the focal length for a
// field of view, the thumbnail size and the render size a new slot takes.
#include "app/project/camera_config.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "support/slot_list_panel.h"
#include "app/project/camera_settings.h"
#include "app/project/camera_timeline_application.h"
#include "support/lens_angle.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "zvdx/core/camera_edit.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/physical_lens.h"

namespace camera_slot_test {
namespace {

// The camera members of the core's block, each given a value of its own.
zvdx::CameraEdit distinctEdit() {
  // The floats run from 1.5 to 26.5 and the integers from 100 to 107, so no two members share a
  // value and a swapped pair shows up as a wrong number. Halves are exact in a float, which allows
  // plain equality later.
  zvdx::CameraEdit e;
  float v = 1.0f;
  for (float* f :
       {&e.fov,           &e.orthoWidth,      &e.filmGateMM,      &e.filmWidth,       &e.focalLengthMM,
        &e.focalLength,   &e.zoomFactor,      &e.verticalTilt,    &e.horizontalTilt,  &e.horizontalShift,
        &e.verticalShift, &e.apertureSizeMM,  &e.aperture,        &e.focusDistance,   &e.fNumber,
        &e.iso,           &e.shutterSpeed,    &e.dofCenterBias,   &e.dofRotation,     &e.dofAniso,
        &e.exposureValue, &e.whiteBalance[0], &e.whiteBalance[1], &e.whiteBalance[2], &e.clipNear,
        &e.clipFar})
    *f = v++ + 0.5f;
  int i = 100;
  for (int32_t* n : {&e.useFov, &e.verticalTiltCorrection, &e.dof, &e.apertureSizeOverride, &e.dofPolygonal,
                     &e.dofNumSides, &e.exposureMode, &e.clipEnabled})
    *n = i++;
  e.editable = 1;
  return e;
}

// The order of the words is the contract here. A member added, dropped or moved in CameraSettings
// shifts what comes after it, and the failing "value k" tells where the shift begins.
TEST(CameraSettings, HoldsTheCoresCameraValuesInTheSlotOrderAndGivesThemBack) {
  const zvdx::CameraEdit e = distinctEdit();
  const CameraSettings s = CameraSettings::fromCameraEdit(e);
  // The 35 four-byte values as the slot record lays them out.
  struct Word {
    // Tells which of the two values counts, so that integers are compared as integers and not
    // through a float.
    bool isInt;
    float f;
    int32_t i;
  };
  auto fl = [](float f) { return Word{false, f, 0}; };
  auto in = [](int32_t i) { return Word{true, 0.0f, i}; };
  const Word expected[35] = {fl(e.fov),
                             fl(e.orthoWidth),
                             in(e.useFov),
                             in(1),
                             fl(e.filmGateMM),
                             fl(e.filmWidth),
                             fl(e.focalLengthMM),
                             fl(e.focalLength),
                             fl(e.zoomFactor),
                             fl(e.verticalTilt),
                             fl(e.horizontalTilt),
                             in(e.verticalTiltCorrection),
                             fl(e.horizontalShift),
                             fl(e.verticalShift),
                             in(e.dof),
                             in(e.apertureSizeOverride),
                             fl(e.apertureSizeMM),
                             fl(e.aperture),
                             fl(e.focusDistance),
                             fl(e.fNumber),
                             fl(e.iso),
                             fl(e.shutterSpeed),
                             fl(e.dofCenterBias),
                             in(e.dofPolygonal),
                             in(e.dofNumSides),
                             fl(e.dofRotation),
                             fl(e.dofAniso),
                             in(e.exposureMode),
                             fl(e.exposureValue),
                             fl(e.whiteBalance[0]),
                             fl(e.whiteBalance[1]),
                             fl(e.whiteBalance[2]),
                             in(e.clipEnabled),
                             fl(e.clipNear),
                             fl(e.clipFar)};
  for (int k = 0; k < 35; ++k) {
    // Word k starts at byte 4 * k, so the last one, 34, starts at byte 136. The bytes are copied
    // out with memcpy because reading them through a pointer of another type is not allowed in
    // C++.
    char* word = const_cast<char*>(reinterpret_cast<const char*>(&s)) + 4 * k;
    if (expected[k].isInt) {
      int32_t value;
      std::memcpy(&value, word, 4);
      EXPECT_EQ(value, expected[k].i) << "value " << k;
    } else {
      float value;
      std::memcpy(&value, word, 4);
      EXPECT_EQ(value, expected[k].f) << "value " << k;
    }
  }

  // The way back starts from a fresh block, so what arrives in the second copy has to come through
  // toCameraEdit. Comparing raw bytes shows a value lost in either direction, whatever its type.
  zvdx::CameraEdit back;
  s.toCameraEdit(back);
  const CameraSettings again = CameraSettings::fromCameraEdit(back);
  EXPECT_EQ(std::memcmp(&again, &s, sizeof s), 0);
  EXPECT_EQ(back.editable, 1);
}

// The path is source camera, edit block, slot settings, a second edit block, target camera. The
// target starts with default values, so a member dropped on the way keeps its default and differs
// from the source wherever the source was given another value.
TEST(CameraSettings, ACameraCopiedFromTheCoreAndBackIsTheSameCamera) {
  // A camera with its own values, settled by one write through the block.
  zvdx::CameraParams source;
  zvdx::WalkNavigationSettings walk;
  zvdx::GizmoViewSettings gizmo;
  zvdx::CameraEdit edit;
  // Filling the block first gives the members not set below, such as the middle white balance
  // value, the camera's own values.
  zvdx::fillCameraEdit(edit, &source, walk, gizmo);
  edit.fov = 47.5f;
  edit.orthoWidth = 420.0f;
  edit.useFov = 0;
  edit.filmGateMM = 24.0f;
  edit.focalLengthMM = 85.0f;
  edit.zoomFactor = 1.5f;
  edit.verticalTilt = 0.02f;
  edit.horizontalTilt = -0.01f;
  edit.verticalTiltCorrection = 1;
  edit.horizontalShift = 0.1f;
  edit.verticalShift = -0.2f;
  edit.dof = 1;
  edit.apertureSizeOverride = 1;
  edit.apertureSizeMM = 12.0f;
  edit.focusDistance = 250.0f;
  edit.fNumber = 2.8f;
  edit.iso = 400.0f;
  edit.shutterSpeed = 125.0f;
  edit.dofCenterBias = 0.3f;
  edit.dofPolygonal = 1;
  edit.dofNumSides = 7;
  edit.dofRotation = 15.0f;
  edit.dofAniso = 0.25f;
  edit.exposureMode = 2;
  edit.exposureValue = 11.0f;
  edit.whiteBalance[0] = 0.9f;
  edit.whiteBalance[2] = 0.8f;
  edit.clipEnabled = 1;
  edit.clipNear = 2.0f;
  edit.clipFar = 5000.0f;
  zvdx::applyCameraEdit(edit, &source, walk, gizmo);

  // Into a slot's block as a new slot takes it: the millimetres from the
  // scene units.
  zvdx::fillCameraEdit(edit, &source, walk, gizmo);
  CameraSettings settings = CameraSettings::fromCameraEdit(edit);
  // Millimetres per scene unit. At 0.01 m per unit this is 10, and a film gate of 2.4 units gives
  // 24 mm.
  const float k = source.metersPerUnit * 1000.0f;
  settings.filmGateMM = k * settings.filmGate;
  settings.focalLengthMM = k * settings.focalLength;
  settings.apertureSizeMM = k * settings.apertureSize;

  zvdx::CameraParams target;
  zvdx::CameraEdit other;
  // The block also carries walk and gizmo settings, which the slot does not hold. Filling it from
  // the target first keeps those as they are when the whole block is applied.
  zvdx::fillCameraEdit(other, &target, walk, gizmo);
  settings.toCameraEdit(other);
  zvdx::applyCameraEdit(other, &target, walk, gizmo);

  // Lengths that went through millimetres and back may differ in the last bits and are compared
  // with EXPECT_FLOAT_EQ. The other values are plain copies and have to match exactly.
  EXPECT_EQ(target.fov, source.fov);
  EXPECT_EQ(target.orthoWidth, source.orthoWidth);
  EXPECT_EQ(target.fovDefinesLens, source.fovDefinesLens);
  EXPECT_FLOAT_EQ(target.filmWidth, source.filmWidth);
  EXPECT_FLOAT_EQ(target.focalLength, source.focalLength);
  EXPECT_FLOAT_EQ(target.aperture, source.aperture);
  EXPECT_EQ(target.zoomFactor, source.zoomFactor);
  EXPECT_EQ(target.lensShift, source.lensShift);
  EXPECT_EQ(target.horizontalShift, source.horizontalShift);
  EXPECT_EQ(target.horizontalOffset, source.horizontalOffset);
  EXPECT_EQ(target.verticalOffset, source.verticalOffset);
  // The mask limits the comparison to three bits of the flags, so a difference in the others does
  // not fail the test.
  EXPECT_EQ(target.flags & 0x70u, source.flags & 0x70u);
  EXPECT_EQ(target.dofFromRenderSettings, source.dofFromRenderSettings);
  EXPECT_EQ(target.focusDistance, source.focusDistance);
  EXPECT_EQ(target.fNumber, source.fNumber);
  EXPECT_EQ(target.iso, source.iso);
  EXPECT_EQ(target.shutterSpeed, source.shutterSpeed);
  EXPECT_EQ(target.centerBias, source.centerBias);
  EXPECT_EQ(target.bladeCount, source.bladeCount);
  EXPECT_EQ(target.bladeRotationDeg, source.bladeRotationDeg);
  EXPECT_EQ(target.anisotropy, source.anisotropy);
  EXPECT_EQ(target.exposureMode, source.exposureMode);
  EXPECT_EQ(target.exposureValue, source.exposureValue);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(target.whiteBalance[i], source.whiteBalance[i]);
  EXPECT_EQ(target.clippingEnabled, source.clippingEnabled);
  EXPECT_EQ(target.clipNear, source.clipNear);
  EXPECT_EQ(target.clipFar, source.clipFar);
}

// The check runs the other way round: a separate helper works out the angle that the returned
// length gives, and this must be the angle asked for. Focus distances are in scene units, so 1000
// at a scale of 0.01 is 10 m.
TEST(CameraSettings, FocalLengthFromTheFieldOfViewGivesThatAngleBack) {
  struct Case {
    float fov, filmGateMM, zoom, focusDistance, metersScale;
  };
  const Case cases[] = {
      {60.0f, 36.0f, 1.0f, 1000.0f, 0.01f},  // centimetre units
      {30.0f, 24.0f, 1.0f, 5.0f, 1.0f},      // metres, focused close
      {90.0f, 36.0f, 2.0f, 1e6f, 0.001f},    // millimetres, zoomed
      {10.0f, 36.0f, 1.0f, 0.0f, 0.01f},     // focused at infinity
  };
  for (const Case& c : cases) {
    CameraSettings s;
    s.useFov = 1;
    s.fov = c.fov;
    s.filmGateMM = c.filmGateMM;
    // A stored length that is not the answer in these cases. For 60 degrees on a 36 mm gate the
    // length must be near 31 mm, while 50 mm would give about 39.6 degrees, so returning the
    // stored value would fail.
    s.focalLengthMM = 50.0f;
    s.zoomFactor = c.zoom;
    s.focusDistance = c.focusDistance;
    const float focal = CameraSettings::focalLengthFromFov(s, c.metersScale);
    // Both sides are in radians, so the tolerance is about 0.006 degrees.
    EXPECT_NEAR(testsupport::filmEdgeAngle(s, focal, c.metersScale), c.fov * 3.14159265358979 / 180.0, 1e-4)
        << c.fov << " degrees at scale " << c.metersScale;
  }
  CameraSettings stored;
  // With useFov off, the field of view is ignored and the stored millimetres come back unchanged.
  // The 60 degrees set here would otherwise ask for about 31 mm.
  stored.useFov = 0;
  stored.fov = 60.0f;
  stored.filmGateMM = 36.0f;
  stored.focalLengthMM = 35.0f;
  stored.zoomFactor = 1.0f;
  EXPECT_EQ(CameraSettings::focalLengthFromFov(stored, 0.01f), 35.0f);
}

TEST(Thumbnail, ScalesInto144By81KeepingTheAspect) {
  testsupport::testApplication();
  QPixmap icon(QStringLiteral("/usr/share/icons/Adwaita/48x48/legacy/edit-copy.png"));
  // Stops here if the icon theme is not installed, as the "square icon" case would otherwise fail
  // with a misleading size.
  ASSERT_FALSE(icon.isNull());
  struct Case {
    const char* what;
    QPixmap pixmap;
    QSize size;
  };
  // The smaller of the two ratios decides. For 1440 by 400 it is 144 / 1440 = 0.1, giving 144 by
  // 40. For 100 by 400 it is 81 / 400, giving 20.25 by 81, rounded to 20. The 48-pixel icon shows
  // that small images are enlarged, and a null pixmap stays null.
  const Case cases[] = {
      {"square icon", icon, {81, 81}},       {"wide", QPixmap(1440, 400), {144, 40}},
      {"tall", QPixmap(100, 400), {20, 81}}, {"thumbnail size", QPixmap(144, 81), {144, 81}},
      {"null", QPixmap(), {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(scaleThumbnail(c.pixmap).size(), c.size) << c.what;
  const QPixmap exact(144, 81);
  // Pixmaps that share their data have the same cache key, so an equal key shows that no new image
  // was made.
  EXPECT_EQ(scaleThumbnail(exact).cacheKey(), exact.cacheKey()) << "a thumbnail-sized pixmap is not scaled";
  // Smooth: a black and white edge gets grey in between.
  QImage stripes(48, 48, QImage::Format_RGB32);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) stripes.setPixel(x, y, (x / 3) % 2 ? 0xffffffffu : 0xff000000u);
  const QImage scaled = scaleThumbnail(QPixmap::fromImage(stripes)).toImage();
  bool grey = false;
  for (int x = 0; x < scaled.width(); ++x) {
    const int v = qRed(scaled.pixel(x, 40));
    grey |= v > 30 && v < 225;
  }
  EXPECT_TRUE(grey);
}

// It is a QObject, so that it can be a slot's owner, and also the application interface, from
// which the slot gets its render size. The factories return null because the test makes no clips.
struct FakeApplication : QObject, CameraTimelineApplication {
  QSize defaultRenderResolution() const override { return {1920, 1080}; }
  const QVector<CameraConfig*>& cameraSlots() const override { return slotList; }
  CameraConfig* findCamera(const QString&) const override { return nullptr; }
  CameraGroupsPanel& cameraGroupsList() override { return groups; }
  NullAnimation* newNullAnimation() override { return nullptr; }
  CameraAnimation* newCameraAnimation(CameraConfig*) override { return nullptr; }
  CameraTransitionAnimation* newCameraTransitionAnimation(QObject*, QObject*) override { return nullptr; }
  void onTimelineResolutionChange(int, int, bool) override {}
  // Has to stand before the panel: members are initialised in the order of declaration, and the
  // panel is built from this list.
  QVector<CameraConfig*> slotList;
  testsupport::SlotListPanel groups{slotList};
};

// The -1 in both index fields means that the slot belongs to no scene state and no group yet.
TEST(CameraConfig, ANewSlotIsEmptyWithTheApplicationsRenderSize) {
  testsupport::testApplication();
  FakeApplication app;
  CameraConfig slot(&app, -1);
  EXPECT_EQ(slot.renderWidth, 1920);
  EXPECT_EQ(slot.renderHeight, 1080);
  EXPECT_EQ(slot.sceneStateIndex, -1);
  EXPECT_EQ(slot.groupIndex, -1);
  EXPECT_TRUE(slot.keys.isEmpty());
  EXPECT_TRUE(slot.thumbnail.isNull());
  EXPECT_EQ(slot.settings.apply, 1);
  QObject other;
  EXPECT_EQ(CameraConfig(&other, 2).renderWidth, 0) << "only the application gives a size";

  QSignalSpy updated(&slot, &CameraConfig::thumbnailUpdated);
  // Twice the thumbnail size, so it has to be scaled, and the signal must carry the scaled pixmap
  // and not the one passed in. The sizes assume a pixel ratio of 1; the display test below covers
  // another.
  slot.setThumbnail(QPixmap(288, 162));
  ASSERT_EQ(updated.count(), 1);
  EXPECT_EQ(slot.thumbnail.size(), QSize(144, 81));
  EXPECT_EQ(updated.first().first().value<QPixmap>().size(), QSize(144, 81));
  // A null pixmap clears the thumbnail and is announced like any other change, so listeners learn
  // that the picture is gone.
  slot.setThumbnail(QPixmap());
  EXPECT_TRUE(slot.thumbnail.isNull());
  EXPECT_EQ(updated.count(), 2);
}


// A key turned `degrees` about z, at x = `x`, with its own lens values.
CameraKey keyAt(float ms, double degrees, float x) {
  CameraKey k;
  const double r = degrees * M_PI / 180.0;
  const float c = float(std::cos(r)), s = float(std::sin(r));
  // The rotation is stored column by column, so the first two floats are the cosine and sine of
  // the turn. The position follows at index 9.
  const float columns[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
  std::copy(columns, columns + 9, k.transform);
  k.transform[9] = x;
  k.rollAngle = x * 2.0f;
  k.focalLength = 35.0f + x;
  k.orthoWidth = 10.0f + x;
  k.time = ms;
  return k;
}

// Covers the nine rotation floats and leaves out the position. Comparing bytes is stricter than
// ==: at 0 degrees one entry is -0.0f, which equals 0.0f but has other bits, so a rotation rebuilt
// from angles could be told apart.
bool sameOrientation(const CameraKey& a, const CameraKey& b) {
  return std::memcmp(a.transform, b.transform, 9 * sizeof(float)) == 0;
}

// samplePath takes seconds while the keys hold milliseconds, so 0.5 lies halfway between the keys
// at 0 and 1000. The blend is linear in position and roll: x is 2 between 0 and 4, and the roll is
// 4 between 0 and 8.
TEST(CameraConfig, APathIsSampledBetweenItsKeysAndHeldBeyondThem) {
  testsupport::testApplication();
  QObject owner;
  CameraConfig slot(&owner, -1);
  slot.keys = {keyAt(0.0f, 0.0, 0.0f), keyAt(1000.0f, 60.0, 4.0f)};
  // These refer into the slot's key list, and the table below keeps their addresses. They must not
  // be used once the list is replaced near the end of the test.
  const CameraKey& first = slot.keys[0];
  const CameraKey& last = slot.keys[1];

  CameraKey half;
  // Ties the two functions together: sampling halfway has to give the same bits as a direct blend
  // with weight 0.5.
  blendCameraKeys(first, last, 0.5, half);
  const CameraKey mid = slot.samplePath(0.5);
  EXPECT_EQ(std::memcmp(mid.transform, half.transform, sizeof half.transform), 0);
  EXPECT_EQ(mid.transform[9], 2.0f);
  EXPECT_EQ(mid.rollAngle, 4.0f);
  // The first two floats are the cosine and sine, so atan2 gives the turn about z, here half of 60
  // degrees.
  EXPECT_NEAR(std::atan2(mid.transform[1], mid.transform[0]) * 180.0 / M_PI, 30.0, 1e-4) << "half the turn";

  struct Case {
    const char* what;
    double t;
    const CameraKey* want;
  };
  const Case held[] = {
      {"before the path", -1.0, &first},
      {"at the first key", 0.0, &first},
      {"exactly at the last key", 1.0, &last},
      {"past the path", 2.0, &last},
  };
  for (const Case& c : held) {
    SCOPED_TRACE(c.what);
    const CameraKey k = slot.samplePath(c.t);
    EXPECT_TRUE(sameOrientation(k, *c.want)) << "bit for bit, not through the angles";
    EXPECT_EQ(k.transform[9], c.want->transform[9]);
    EXPECT_EQ(k.focalLength, c.want->focalLength);
  }

  // Two keys at one time: the earlier one's pose.
  slot.keys = {keyAt(0.0f, 0.0, 0.0f), keyAt(500.0f, 30.0, 1.0f), keyAt(500.0f, 90.0, 9.0f)};
  EXPECT_TRUE(sameOrientation(slot.samplePath(0.5), slot.keys[1]));
  // With a single key left there is nothing to blend, and its pose holds at any time.
  slot.keys.resize(1);
  EXPECT_TRUE(sameOrientation(slot.samplePath(3.0), slot.keys[0])) << "a still camera";
}

TEST(CameraConfig, BlendingAtEitherEndCopiesThatEndsOrientation) {
  const CameraKey a = keyAt(0.0f, 10.0, 1.0f), b = keyAt(0.0f, 250.0, 3.0f);
  CameraKey out;
  blendCameraKeys(a, b, 0.0, out);
  EXPECT_TRUE(sameOrientation(out, a));
  blendCameraKeys(a, b, 1.0, out);
  EXPECT_TRUE(sameOrientation(out, b));
  // A value found in neither key, so a blend that wrote the time would show.
  out.time = 77.0f;
  blendCameraKeys(a, b, 0.25, out);
  EXPECT_EQ(out.time, 77.0f) << "the time is left alone";
  EXPECT_EQ(out.transform[9], 1.5f);
}

TEST(Thumbnail, LargeImagesBecomeThumbnailsOfTheirAspect) {
  testsupport::testApplication();
  EXPECT_EQ(cameraThumbnailSize(), QSize(144, 81));
  EXPECT_EQ(scaleThumbnail(QPixmap(1920, 1080)).size(), QSize(144, 81));
  EXPECT_EQ(scaleThumbnail(QPixmap(1000, 1000)).size(), QSize(81, 81));
  const QPixmap black = placeholderThumbnail();
  EXPECT_EQ(black.size(), QSize(144, 81));
  // qRgb has full alpha, so the placeholder must be opaque black; a transparent one would fail
  // here.
  EXPECT_EQ(black.toImage().pixel(70, 40), qRgb(0, 0, 0));
}

// setThumbnail on a real display, at the display's own pixel ratio and at a
// scale of 1.5. The child saves what it stored.
TEST(ThumbnailOnDisplay, StoredAtTheApplicationsPixelRatio) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  // A machine without the server skips the test and does not fail it.
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  testsupport::XvfbServer server(xvfb, folder.path());
  ASSERT_FALSE(server.display().empty()) << server.log();
  struct Case {
    const char* scale;
    const char* want;  // device pixels and ratio
  };
  // At 1.5 the stored size is 144 * 1.5 = 216 by 81 * 1.5 = 121.5, rounded up to 122.
  for (const Case c : {Case{"", "144x81@1"}, Case{"1.5", "216x122@1.5"}}) {
    SCOPED_TRACE(c.want);
    // In the working folder (the build's under ctest), to be looked at.
    const std::string picture = std::string("camera_thumbnail") + c.scale + ".png";
    // The first variable does two jobs: its presence turns the child test on, and its value is the
    // result the child has to find.
    std::map<std::string, std::string> env{{"SOLVANE_THUMBNAIL_CHILD", c.want},
                                           {"SOLVANE_THUMBNAIL_PICTURE", picture}};
    // The first run leaves the variable unset, so the display's own ratio applies.
    if (*c.scale) env["QT_SCALE_FACTOR"] = c.scale;
    const testsupport::SelfTestRun run =
        testsupport::runSelfTestOnXvfbServer(server, "ThumbnailOnDisplayChild.Store", env, folder.path(), 60);
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.passed()) << run.out << run.err;
    const QImage saved(QString::fromStdString(picture));
    // An image file counts device pixels, so the part before the @ is compared: 216x122 and not
    // 144x81 for the scaled run.
    EXPECT_EQ(QString::number(saved.width()) + "x" + QString::number(saved.height()),
              QString::fromLatin1(c.want).section('@', 0, 0));
  }
}

TEST(ThumbnailOnDisplayChild, Store) {
  // Without the variable this is an ordinary run of the whole suite, with no display prepared and
  // no picture to write, so the test steps aside.
  const char* want = std::getenv("SOLVANE_THUMBNAIL_CHILD");
  if (!want) GTEST_SKIP() << "run by ThumbnailOnDisplay";
  testsupport::testApplication();
  // Makes sure that the X server is really in use. On another Qt platform the pixel ratio would
  // say nothing about the display.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  // Diagonal bands and a frame, so a scaled or clipped copy shows.
  QImage image(144, 81, QImage::Format_RGB32);
  for (int y = 0; y < 81; ++y)
    for (int x = 0; x < 144; ++x)
      image.setPixel(x, y, x == 0 || y == 0 || x == 143 || y == 80 ? 0xffff0000u
                           : ((x + y) / 9) % 2                    ? 0xffe0e0e0u
                                                                  : 0xff203060u);
  QObject owner;
  CameraConfig slot(&owner, -1);
  const QPixmap given = QPixmap::fromImage(image);
  slot.setThumbnail(given);
  // QString::number writes a ratio of 1.0 as "1" and 1.5 as "1.5", which is the form the parent
  // passes in.
  const QString got = QString::number(slot.thumbnail.width()) + "x" + QString::number(slot.thumbnail.height()) +
                      "@" + QString::number(slot.thumbnail.devicePixelRatio());
  EXPECT_EQ(got, QString::fromLatin1(want));
  // At ratio 1 the 144 by 81 picture already fits, so the slot must hold the same pixmap data. At
  // 1.5 it has to be enlarged, and the keys would differ.
  if (slot.thumbnail.devicePixelRatio() == 1.0) {
    EXPECT_EQ(slot.thumbnail.cacheKey(), given.cacheKey()) << "stored unscaled";
  }
  // The parent opens this file after the child ends, so a failed save has to fail the child as
  // well.
  ASSERT_TRUE(slot.thumbnail.save(QString::fromLocal8Bit(std::getenv("SOLVANE_THUMBNAIL_PICTURE"))));
}

}  // namespace
}  // namespace camera_slot_test
