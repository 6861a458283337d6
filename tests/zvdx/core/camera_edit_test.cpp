/*
 * Checks the exchange between a camera and the flat block of values an editor works on. A fill
 * copies the camera, walk and gizmo settings into the block, a test changes members of it, and an
 * apply writes them back and returns whether a physical camera value changed. The tests pin down
 * what an apply must leave alone as much as what it writes: lens values set elsewhere, a locked
 * camera, and results whose division has no finite value.
 */
#include "zvdx/core/camera_edit.h"

#include <gtest/gtest.h>

#include "zvdx/scene/camera_params.h"

namespace zvdx {
namespace {

// Holds both sides of the exchange, so a test can change either the block or the settings behind
// it between get() and set(). The block persists across calls, which matters for the values a fill
// does not overwrite.
struct Exchange {
  CameraParams camera;
  CameraEdit edit;
  WalkNavigationSettings walk;
  GizmoViewSettings gizmo;

  void get() { fillCameraEdit(edit, &camera, walk, gizmo); }
  bool set() { return applyCameraEdit(edit, &camera, walk, gizmo); }
};

TEST(CameraEdit, OnlyPhysicalValuesRaiseTheCameraSettingsChange) {
  struct Case {
    const char* member;
    // A lambda without captures converts to this plain function pointer, so each row carries its
    // own edit.
    void (*change)(CameraEdit&);
    bool physical;
  };
  const Case cases[] = {
      {"iso", [](CameraEdit& e) { e.iso = 400.0f; }, true},
      {"fNumber", [](CameraEdit& e) { e.fNumber = 2.8f; }, true},
      {"shutterSpeed", [](CameraEdit& e) { e.shutterSpeed = 60.0f; }, true},
      {"exposureMode", [](CameraEdit& e) { e.exposureMode = 2; }, true},
      {"exposureValue", [](CameraEdit& e) { e.exposureValue = 12.0f; }, true},
      {"apertureSizeOverride", [](CameraEdit& e) { e.apertureSizeOverride = 7; }, true},
      {"whiteBalance", [](CameraEdit& e) { e.whiteBalance[1] = 0.9f; }, true},
      {"zoomFactor", [](CameraEdit& e) { e.zoomFactor = 2.0f; }, false},
      {"focusDistance", [](CameraEdit& e) { e.focusDistance = 50.0f; }, false},
      {"fov", [](CameraEdit& e) { e.fov = 45.0f; }, false},
      {"clip", [](CameraEdit& e) { e.clipNear = 1.0f; }, false},
      {"nothing", [](CameraEdit&) {}, false},
  };
  for (const Case& c : cases) {
    Exchange x;
    x.get();
    x.edit.filmGateMM = 36.0f;
    x.edit.focalLengthMM = 50.0f;
    x.set();  // settle the lens conversions first
    // Filling again after the settling apply makes the block agree with the camera, so the next
    // set() sees the one change of the case and nothing left over from the lens.
    x.get();
    c.change(x.edit);
    EXPECT_EQ(x.set(), c.physical) << c.member;
  }
}

TEST(CameraEdit, AnEditOfOneMemberLeavesALensSetElsewhereAsItWas) {
  struct Case {
    const char* member;
    void (*change)(CameraEdit&);
  };
  const Case cases[] = {
      {"moveSpeed", [](CameraEdit& e) { e.moveSpeed = 4.0f; }},
      {"fov", [](CameraEdit& e) { e.fov = 45.0f; }},
      {"zoomFactor", [](CameraEdit& e) { e.zoomFactor = 2.0f; }},
      {"focusDistance", [](CameraEdit& e) { e.focusDistance = 50.0f; }},
      {"nothing", [](CameraEdit&) {}},
  };
  for (const Case& c : cases) {
    Exchange x;
    x.get();
    x.edit.filmGateMM = 24.0f;
    x.edit.focalLengthMM = 85.0f;
    x.set();
    // A slot's lens written into the camera itself, with values no
    // millimetre figure gives back exactly.
    x.camera.filmWidth = 3.6000001f;
    x.camera.focalLength = 4.1234567f;
    x.get();
    // The camera keeps lengths in centimetres and the block shows millimetres: 3.6000001 reads as
    // about 36 and 4.1234567 as about 41.234567.
    EXPECT_NEAR(x.edit.filmGateMM, 36.0f, 1e-4f) << c.member;
    EXPECT_NEAR(x.edit.focalLengthMM, 41.234567f, 1e-4f) << c.member;
    c.change(x.edit);
    x.set();
    // Compared exactly on purpose: writing the millimetre figure back would round the stored
    // value, so an apply may convert a lens member only when that member was edited.
    EXPECT_EQ(x.camera.filmWidth, 3.6000001f) << c.member;
    EXPECT_EQ(x.camera.focalLength, 4.1234567f) << c.member;
  }
  // A lens member changed on its own changes only its own value.
  Exchange x;
  x.camera.filmWidth = 3.6000001f;
  x.get();
  x.edit.focalLengthMM = 35.0f;
  x.set();
  EXPECT_EQ(x.camera.filmWidth, 3.6000001f);
  EXPECT_NEAR(x.camera.focalLength, 3.5f, 1e-6f);
}

TEST(CameraEdit, FovChangeMarksTheCameraButClippingDoesNot) {
  Exchange x;
  x.get();
  // Cleared after the fill so that the check below sees only what the clipping edit does to the
  // mark.
  x.camera.changed = 0;
  x.edit.clipEnabled = 1;
  x.edit.clipNear = 2.0f;
  x.edit.clipFar = 300.0f;
  x.set();
  EXPECT_EQ(x.camera.changed, 0);
  EXPECT_EQ(x.camera.clippingEnabled, 1);
  EXPECT_EQ(x.camera.clipNear, 2.0f);
  x.get();
  x.edit.fov = 30.0f;
  x.set();
  EXPECT_EQ(x.camera.changed, 1);
  EXPECT_EQ(x.camera.fov, 30.0f);
}

TEST(CameraEdit, RoundTripMapsMembersFlagsAndApertureSources) {
  Exchange x;
  x.get();
  x.edit.verticalTilt = 0.1f;
  x.edit.horizontalTilt = 0.2f;
  x.edit.horizontalShift = 0.3f;
  x.edit.verticalShift = 0.4f;
  x.edit.dof = 1;
  x.edit.dofPolygonal = 1;
  x.edit.verticalTiltCorrection = 1;
  x.edit.useFov = 0;
  x.edit.dofNumSides = 7;
  x.edit.dofRotation = 90.0f;
  x.edit.focalLengthMM = 50.0f;
  x.edit.fNumber = 2.0f;
  x.set();
  // The names on the two sides do not line up: the block's tilts land in lensShift and
  // horizontalShift, while its shifts land in the two offsets.
  EXPECT_EQ(x.camera.lensShift, 0.1f);
  EXPECT_EQ(x.camera.horizontalShift, 0.2f);
  EXPECT_EQ(x.camera.horizontalOffset, 0.3f);
  EXPECT_EQ(x.camera.verticalOffset, 0.4f);
  // The three switches set above share the mask 0x70; depth of field is bit 0x10, as clearing it
  // further down shows.
  EXPECT_EQ(x.camera.flags & 0x70u, 0x70u);
  EXPECT_EQ(x.camera.fovDefinesLens, 0);
  EXPECT_EQ(x.camera.bladeCount, 7);
  EXPECT_NEAR(x.camera.bladeRotationRad, 1.5707964f, 1e-6f);
  EXPECT_NEAR(x.camera.aperture, 2.5f, 1e-5f);  // 5 units / f2

  x.get();
  EXPECT_EQ(x.edit.dof, 1);
  EXPECT_EQ(x.edit.verticalTiltCorrection, 1);
  EXPECT_EQ(x.edit.useFov, 0);
  EXPECT_NEAR(x.edit.aperture, 2.5f, 1e-5f);
  x.edit.dof = 0;
  // With the override on, the aperture comes from the given size instead of the focal length over
  // the f-number, which would still give 2.5 here.
  x.edit.apertureSizeOverride = 1;
  x.edit.apertureSizeMM = 20.0f;
  x.set();
  EXPECT_EQ(x.camera.flags & 0x10u, 0u);
  EXPECT_EQ(x.camera.dofFromRenderSettings, 1);
  EXPECT_NEAR(x.camera.aperture, 2.0f, 1e-5f);  // 20 mm in centimetres
}

TEST(CameraEdit, DegenerateDivisionsKeepTheLastFiniteValue) {
  Exchange x;
  x.get();
  x.edit.focalLengthMM = 50.0f;
  x.edit.focusDistance = 500.0f;
  x.edit.fNumber = 4.0f;
  x.set();
  // At 50 mm and f/4 the aperture is 5 / 4 = 1.25; this and the image distance are the values that
  // must survive the next apply.
  const float aperture = x.camera.aperture, image = x.camera.imageDistance;
  x.get();
  // An f-number of zero leaves the aperture without a finite quotient, and a focus distance equal
  // to the focal length does the same to the image distance.
  x.edit.fNumber = 0.0f;
  x.edit.focusDistance = 5.0f;  // the focal length
  x.set();
  EXPECT_EQ(x.camera.aperture, aperture);
  EXPECT_EQ(x.camera.imageDistance, image);
  EXPECT_EQ(x.camera.fNumber, 0.0f);  // the user's value itself is kept
  EXPECT_EQ(x.camera.focusDistance, 5.0f);
}

TEST(CameraEdit, SnapSettingsInTheBlockSurviveAFill) {
  Exchange x;
  x.get();
  x.edit.gizmo.snapRotationEnabled = 1;
  x.edit.gizmo.snapRotationValue = 15.0f;
  x.edit.gizmo.selectionOpacity = 0.5f;
  x.set();
  x.gizmo.snapRotationEnabled = 0;  // the settings record changes elsewhere
  x.gizmo.snapRotationValue = 0.0f;
  x.gizmo.selectionOpacity = 0.75f;
  // Block and record now differ in all three members, so the checks show which side wins: the
  // block for the snap values, the record for the opacity.
  x.edit.gizmo.snapRotationValue = 22.5f;
  x.get();
  EXPECT_EQ(x.edit.gizmo.snapRotationEnabled, 1);
  EXPECT_EQ(x.edit.gizmo.snapRotationValue, 22.5f);
  EXPECT_EQ(x.edit.gizmo.selectionOpacity, 0.75f);
}

TEST(CameraEdit, ToolsFromEightOnAreStoredAsNone) {
  Exchange x;
  x.get();
  x.edit.gizmo.currentTool = 9;
  x.set();
  EXPECT_EQ(x.gizmo.currentTool, 0);
  // 7 passes through unchanged, whereas 9 above was turned into 0.
  x.edit.gizmo.currentTool = 7;
  x.set();
  EXPECT_EQ(x.gizmo.currentTool, 7);
}

TEST(CameraEdit, ALockedCameraKeepsItsValuesWhileNavigationAndGizmosChange) {
  Exchange x;
  // Locked before the fill, so that the block carries the lock as well.
  x.camera.editable = 0;
  x.get();
  EXPECT_EQ(x.edit.editable, 0);
  EXPECT_EQ(x.edit.editing, 1);
  x.edit.fov = 10.0f;
  x.edit.iso = 800.0f;
  x.edit.zoomFactor = 3.0f;
  x.edit.moveSpeed = 5.0f;
  x.edit.gizmo.selectionOutlining = 0;
  // False although iso, a physical value, was edited: the lock keeps that edit from reaching the
  // camera. The walk and gizmo settings are outside the lock and are still written.
  EXPECT_FALSE(x.set());
  EXPECT_EQ(x.camera.fov, 60.0f);
  EXPECT_EQ(x.camera.iso, 200.0f);
  EXPECT_EQ(x.camera.zoomFactor, 1.0f);
  EXPECT_EQ(x.camera.editable, 0);
  EXPECT_EQ(x.walk.moveSpeed, 5.0f);
  EXPECT_EQ(x.gizmo.selectionOutlining, 0);
  // The fill raised this flag and the apply lowers it again, for a locked camera too.
  EXPECT_EQ(x.edit.editing, 0);
}

TEST(CameraEdit, AvatarChangesStartAFallButSpeedsDoNot) {
  struct Case {
    const char* member;
    void (*change)(CameraEdit&);
    bool falls;
  };
  const Case cases[] = {
      {"collisions", [](CameraEdit& e) { e.collisions = 1; }, true},
      {"avatarHeight", [](CameraEdit& e) { e.avatarHeight = 1.6f; }, true},
      {"heightTolerance", [](CameraEdit& e) { e.heightTolerance = 0.2f; }, true},
      {"moveSpeed", [](CameraEdit& e) { e.moveSpeed = 4.0f; }, false},
      {"stepHeightRatio", [](CameraEdit& e) { e.stepHeightRatio = 0.5f; }, false},
      {"gravity", [](CameraEdit& e) { e.gravity = 1.6f; }, false},
  };
  for (const Case& c : cases) {
    Exchange x;
    x.get();
    c.change(x.edit);
    x.set();
    // A fresh Exchange for each row keeps a fall started by one case from showing up in the next.
    EXPECT_EQ(x.walk.falling, c.falls) << c.member;
    x.get();
    // The second fill must bring back what the apply stored, whether or not the case started a
    // fall.
    EXPECT_EQ(x.edit.moveSpeed, x.walk.moveSpeed) << c.member;
    EXPECT_EQ(x.edit.gravity, x.walk.gravity) << c.member;
  }
}

}  // namespace
}  // namespace zvdx
