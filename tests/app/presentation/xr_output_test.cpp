// The virtual-reality output without a runtime: the pose and quad-layer
// arithmetic, the eye copies on the software device, the result checks and
// a start that fails cleanly where no OpenXR runtime exists.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/presentation/xr_output.h"
#include "platform/d3d12/d3d12.h"
#include "support/log_capture.h"
#include "support/texture_read_back.h"
#include "utils/core/matrix_interpolation.h"
#include "utils/core/quaternion.h"
#include "zvdx/device/log_handler.h"

// The wrapper names a member "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/device/command_wrapper.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using XrLogCapture = testsupport::LogCapture;

// Each component is checked on its own with a non-fatal expectation, so one call can report up to
// three differences. The tolerance is absolute: near 300, the largest magnitude passed in below,
// neighbouring floats are about 3e-5 apart, which leaves room for only a few rounding steps.
void xrExpectNear(const ZUtils::Vector& a, const ZUtils::Vector& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

// The expected values come from properties rather than a table of matrices: the Y-up rotation
// times the pose's own rotation must give the identity, and the Z-up result must be the Y-up one
// with its axes exchanged.
TEST(XrOutputMath, PoseToTransformInvertsTheOrientationAndSwapsAxesForZUp) {
  // A quaternion holds the sine and cosine of half the angle; for 90 degrees both are sqrt(0.5).
  const float h = std::sqrt(0.5f);
  struct Case {
    const char* name;
    XrQuaternionf orientation;
  } cases[] = {
      {"identity", {0, 0, 0, 1}},
      {"90 degrees about y", {0, h, 0, h}},
      {"90 degrees about x", {h, 0, 0, h}},
      {"tilted", {0.1826f, 0.3651f, 0.5477f, 0.7303f}},
  };
  const XrVector3f position{1.0f, 2.0f, 3.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const XrPosef pose{c.orientation, position};
    // The argument order matters: this constructor takes w first, while XrQuaternionf stores it
    // last.
    const ZUtils::Matrix forward = ZUtils::Matrix::fromQuaternion(
        ZUtils::Quaternion(c.orientation.w, c.orientation.x, c.orientation.y, c.orientation.z));
    // The last argument is the size of a scene unit in metres, so the position is divided by it: 1
    // / 0.01 = 100.
    const XrOutput::PoseTransform yUp = XrOutput::poseToTransform(pose, false, 0.01f);
    // The inverse: undoes the head's rotation.
    const ZUtils::Matrix product = yUp.rotation * forward;
    // A default-constructed matrix serves as the identity here.
    for (int i = 0; i < 3; ++i) xrExpectNear(product[i], ZUtils::Matrix()[i], "R^-1 R = I");
    xrExpectNear(yUp.position, {100.0f, 200.0f, 300.0f}, "metres to scene units");

    const XrOutput::PoseTransform zUp = XrOutput::poseToTransform(pose, true, 0.01f);
    // A vector (x, y, z) becomes (x, -z, y). For the position, (100, 200, 300) turns into (100,
    // -300, 200). The rotation is held to the same rule triple by triple, on top of the inversion
    // already checked.
    for (int i = 0; i < 3; ++i) {
      const ZUtils::Vector& y = yUp.rotation[i];
      xrExpectNear(zUp.rotation[i], {y.x, -y.z, y.y}, "column to Z up");
    }
    xrExpectNear(zUp.position, {100.0f, -300.0f, 200.0f}, "position to Z up");
  }
}

// The expected width is 2 * |tan(left)| * distance, and the height follows from the pixel aspect.
// For left = -0.7 at distance 100 that is about 168.5 wide and, at 1000 x 800, about 134.8 high.
// The right angle of 0.9 differs from each left angle, so a size taken from it or from the sum of
// both would fail. The positive left angle checks that the width does not turn negative.
TEST(XrOutputMath, QuadLayerFillsTheLeftHalfAngleOfViewZero) {
  struct Case {
    float left;
    int width, height;
  } cases[] = {{-0.7f, 1000, 800}, {-0.4f, 1440, 1600}, {0.3f, 100, 100}};
  for (const Case& c : cases) {
    const XrFovf fov{c.left, 0.9f, 0.8f, -0.8f};
    const XrExtent2Df size = XrOutput::quadSize(fov, c.width, c.height, 100.0f);
    const float width = 2.0f * std::fabs(std::tan(c.left)) * 100.0f;
    EXPECT_FLOAT_EQ(size.width, width) << c.left;
    EXPECT_FLOAT_EQ(size.height, width * float(c.height) / float(c.width)) << c.left;
  }
}

// Head orientations as the headset reports them: turns in radians, with
// negative ones, which come back as degrees in [0, 360] and give the roll
// modulo a turn.
TEST(XrOutputMath, EulerAnglesAndRollComeBackFromTheirRotation) {
  const ZUtils::Vector angles[] = {
      {0.1f, 0.2f, 0.3f}, {-0.5f, 0.4f, 1.2f}, {0.0f, 0.0f, 0.0f}, {0.3f, -0.6f, -0.8f}};
  // Compares angles modulo a full turn: std::remainder gives the signed distance to the nearest
  // multiple of 360. An input of -0.5 radians is about -28.65 degrees, so a result of 331.35
  // passes. The range is checked separately, because the remainder alone would also accept -28.65.
  auto sameTurn = [](float degrees, float radians, const char* what) {
    EXPECT_GE(degrees, 0.0f) << what;
    EXPECT_LE(degrees, 360.0f) << what;
    EXPECT_NEAR(std::remainder(degrees - radians * 57.29578f, 360.0f), 0.0f, 1e-3f) << what;
  };
  for (const ZUtils::Vector& a : angles) {
    auto rx =
        ZUtils::Matrix({1, 0, 0}, {0, std::cos(a.x), std::sin(a.x)}, {0, -std::sin(a.x), std::cos(a.x)});
    auto ry =
        ZUtils::Matrix({std::cos(a.y), 0, -std::sin(a.y)}, {0, 1, 0}, {std::sin(a.y), 0, std::cos(a.y)});
    auto rz =
        ZUtils::Matrix({std::cos(a.z), std::sin(a.z), 0}, {-std::sin(a.z), std::cos(a.z), 0}, {0, 0, 1});
    ZUtils::Vector degrees;
    // Rotations about different axes do not commute, so the order of this product has to be the
    // one matrixToEulerAngles takes apart.
    ZUtils::matrixToEulerAngles(rz * ry * rx, degrees);
    for (int k = 0; k < 3; ++k) sameTurn(degrees[k], a[k], "angle");
    sameTurn(XrOutput::headRollDegrees(rz * ry * rx, false), a.z, "roll, Y up");
    // With Z up the roll is read from the y angle and has the opposite sign. As sameTurn wants a
    // value in [0, 360] after the negation, the function itself must return one in [-360, 0]: 0.4
    // radians gives about -22.9.
    sameTurn(-XrOutput::headRollDegrees(rz * ry * rx, true), a.y, "roll, Z up");
  }
}

TEST(XrOutputResults, OnlySuccessCountsAndFailuresAreLogged) {
  XrLogCapture log;
  // Null pointers suffice because checking a result needs neither a device nor a session.
  XrOutput output(nullptr, nullptr);
  EXPECT_TRUE(output.checkResult(XR_SUCCESS));
  // OpenXR gives errors negative codes and qualified successes positive ones. This one is
  // positive, so it must return false without a log line.
  EXPECT_FALSE(output.checkResult(XR_EVENT_UNAVAILABLE));
  EXPECT_TRUE(log.lines.empty()) << "another success code is a silent no";
  EXPECT_FALSE(output.checkResult(XR_ERROR_RUNTIME_FAILURE));
  // Fatal, since the next lines index the first entry.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].second, "XR_RESULT ERROR -2\n");
  EXPECT_EQ(log.lines[0].first, 8);
}

TEST(XrOutputStart, WithoutARuntimeTheInstanceFailsAndIsLogged) {
  // No runtime here; a manifest that does not exist keeps it so on any machine.
  const char* saved = std::getenv("XR_RUNTIME_JSON");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string savedValue = saved ? saved : "";
  setenv("XR_RUNTIME_JSON", "/nonexistent/solvane_runtime.json", 1);
  XrLogCapture log;
  {
    XrOutput output(nullptr, nullptr);
    EXPECT_FALSE(output.createInstance());
    EXPECT_EQ(output.instance, XrInstance(XR_NULL_HANDLE));
    // Called explicitly after the failed start: cleaning up must work with a null instance, and
    // the destructor still runs afterwards.
    output.destroy();
  }
  EXPECT_TRUE(log.has("Failed to create an OpenXR Instance."));
  // The environment belongs to the whole process, so later tests must find it unchanged. A
  // variable that was unset is removed again rather than left empty.
  if (saved)
    setenv("XR_RUNTIME_JSON", savedValue.c_str(), 1);
  else
    unsetenv("XR_RUNTIME_JSON");
}

// A texture on the software device in `state`, filled with `pixels` (RGBA8,
// rows top down) when given.
ID3D12ResourcePtr xrTexture(ID3D12Device* device, zvdx::CommandWrapper& wrapper, int width, int height,
                            D3D12_RESOURCE_STATES state, const std::vector<uint32_t>* pixels) {
  const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                   D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_TEXTURE2D,
                                 0,
                                 UINT64(width),
                                 UINT(height),
                                 1,
                                 1,
                                 DXGI_FORMAT_R8G8B8A8_UNORM,
                                 {1, 0},
                                 D3D12_TEXTURE_LAYOUT_UNKNOWN,
                                 D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET};
  ID3D12ResourcePtr texture;
  // A texture to be filled starts as a copy destination and reaches `state` by a barrier after the
  // upload; an empty one is created in `state` directly and needs no commands.
  EXPECT_EQ(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                            pixels ? D3D12_RESOURCE_STATE_COPY_DEST : state, nullptr,
                                            IID_PPV_ARGS(texture.put())),
            S_OK);
  if (!pixels) return texture;
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT fp;
  UINT64 total = 0;
  // Supplies the row pitch and the total size for the staging buffer. D3D12 aligns rows in a
  // buffer to 256 bytes, so a 12-pixel row of 48 bytes is followed by padding.
  device->GetCopyableFootprints(&desc, 0, 1, 0, &fp, nullptr, nullptr, &total);
  const D3D12_HEAP_PROPERTIES upload{D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                     D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  const D3D12_RESOURCE_DESC bufferDesc{D3D12_RESOURCE_DIMENSION_BUFFER,
                                       0,
                                       total,
                                       1,
                                       1,
                                       1,
                                       DXGI_FORMAT_UNKNOWN,
                                       {1, 0},
                                       D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                                       D3D12_RESOURCE_FLAG_NONE};
  ID3D12ResourcePtr staging;
  EXPECT_EQ(device->CreateCommittedResource(&upload, D3D12_HEAP_FLAG_NONE, &bufferDesc,
                                            D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                            IID_PPV_ARGS(staging.put())),
            S_OK);
  uint8_t* mapped = nullptr;
  EXPECT_EQ(staging->Map(0, nullptr, reinterpret_cast<void**>(&mapped)), S_OK);
  // Copied row by row because the source is tightly packed and the destination is padded.
  for (int y = 0; y < height; ++y)
    std::memcpy(mapped + size_t(y) * fp.Footprint.RowPitch, pixels->data() + size_t(y) * size_t(width),
                size_t(width) * 4);
  staging->Unmap(0, nullptr);
  D3D12_TEXTURE_COPY_LOCATION to{};
  to.pResource = texture.get();
  to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  D3D12_TEXTURE_COPY_LOCATION from{};
  from.pResource = staging.get();
  from.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  from.PlacedFootprint = fp;
  wrapper.commandList->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
  wrapper.transition(texture.get(), D3D12_RESOURCE_STATE_COPY_DEST, state);
  wrapper.execute();
  // A command list does not keep its resources alive, so the staging buffer must outlive the copy;
  // it is released when this function returns.
  wrapper.waitForIdle();
  return texture;
}

// `state` must be the texture's current state, as it is the starting point of the first barrier.
// The second barrier restores it, so a caller can go on using the texture.
std::vector<uint32_t> xrReadBack(ID3D12Device* device, zvdx::CommandWrapper& wrapper, ID3D12Resource* texture,
                                 D3D12_RESOURCE_STATES state) {
  const testsupport::TextureReadback r = testsupport::prepareTextureReadback(device, texture);
  wrapper.transition(texture, state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  wrapper.commandList->CopyTextureRegion(&r.dst, 0, 0, 0, &r.src, nullptr);
  wrapper.transition(texture, D3D12_RESOURCE_STATE_COPY_SOURCE, state);
  wrapper.execute();
  wrapper.waitForIdle();
  // Read only after the wait, when the copy has finished. The result has no row padding, which
  // lets callers index it as y * width + x.
  const std::vector<uint8_t> rows = r.packedRows();
  std::vector<uint32_t> pixels(rows.size() / 4);
  std::memcpy(pixels.data(), rows.data(), pixels.size() * 4);
  return pixels;
}

TEST(XrOutputCopies, EachEyeGetsExactlyItsHalfOfTheSideBySideImage) {
  ID3D12DevicePtr device;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put())), S_OK);
  {
    zvdx::CommandWrapper wrapper(device, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
    constexpr int kEye = 6, kHeight = 4;
    std::vector<uint32_t> sideBySide(size_t(2 * kEye * kHeight));
    // Multiplying by a large odd constant spreads the index over the colour bits, so all 48 pixels
    // differ and a shift by even one column or row shows. Index 0 gives 0xff000000 and index 1
    // gives 0xff9e3779; alpha stays opaque.
    for (size_t i = 0; i < sideBySide.size(); ++i)
      sideBySide[i] = 0xff000000u | uint32_t(i * 2654435761u >> 8);
    ID3D12ResourcePtr final = xrTexture(device.get(), wrapper, 2 * kEye, kHeight,
                                        D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, &sideBySide);
    XrOutput output(&wrapper, nullptr);
    // Set by hand because no session is started here; the copy is tested on its own.
    output.viewWidth = kEye;
    output.viewHeight = kHeight;
    output.mode = 1;
    output.swapchainFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
    for (int eye = 0; eye < 2; ++eye) {
      SCOPED_TRACE(eye == 0 ? "left eye" : "right eye");
      ID3D12ResourcePtr image =
          xrTexture(device.get(), wrapper, kEye, kHeight, D3D12_RESOURCE_STATE_RENDER_TARGET, nullptr);
      ASSERT_TRUE(output.copyToSwapchainImage(output.viewRegion(eye), image.get(), final.get()));
      wrapper.waitForIdle();
      const std::vector<uint32_t> got =
          xrReadBack(device.get(), wrapper, image.get(), D3D12_RESOURCE_STATE_RENDER_TARGET);
      int wrong = 0;
      // The source row is twice as wide as the eye's. For the right eye at x = 2, y = 1, pixel 8
      // of the result must equal pixel 12 + 6 + 2 = 20 of the source.
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kEye; ++x)
          wrong += got[size_t(y * kEye + x)] != sideBySide[size_t(y * 2 * kEye + eye * kEye + x)] ? 1 : 0;
      EXPECT_EQ(wrong, 0);
    }
    // The final image is back in its resting state for the next frame.
    const std::vector<uint32_t> again =
        xrReadBack(device.get(), wrapper, final.get(), D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    EXPECT_EQ(again, sideBySide);
  }
}

}  // namespace
}  // namespace apptest
