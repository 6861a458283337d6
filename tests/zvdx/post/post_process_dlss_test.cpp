// The two DLSS passes run on the software device, without a DLSS frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d12/engine/format.h"
#include "utils/image/half_float.h"
#include "zvdx/device/dispatch_spy.h"
#include "zvdx/kernels/post_kernels.h"
#include "zvdx/post/post_process_fixture.h"

namespace zvdx::testing {
namespace {

using DlssPassTest = PostProcessTest;

// The copy runs twice: first with a spy pipeline that shows the group counts, then with the real
// one so the copied bits can be compared. 1920 / 8 = 240 and 1080 / 8 = 135, so one dispatch
// covers the image with no partly filled group.
TEST_F(DlssPassTest, PostProcess_DlssCopyDispatchesPerEightByEightAndCopiesEveryTexel) {
  makeChain(16, 16);
  const int w = 1920, h = 1080;
  chain->texDLSSOutput =
      context->createTexture2D(w, h, 4, 2, 0.0f, 0, 2,
                               D3D12_RESOURCE_FLAGS(D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET |
                                                    D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                               D3D12_RESOURCE_STATE_RENDER_TARGET, "texDLSSOutput");
  Texture output =
      context->createBuffer(w, h, 8, true, 0, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, "OptixOutput[0]");
  // Every bit pattern of a half in turn, subnormals and NaNs included.
  for (int y = 0; y < h; ++y) {
    auto* texels = const_cast<uint16_t*>(row<uint16_t>(chain->texDLSSOutput, y));
    // The cast wraps at 65536. A row holds 7680 halves, so the first nine rows already contain all
    // 65536 patterns.
    for (int i = 0; i < w * 4; ++i) texels[i] = uint16_t(y * w * 4 + i);
  }

  // This reference keeps the real pipeline alive while the spy takes its place in the chain.
  const ID3D12PipelineStatePtr real = chain->dlssCopyPipeline;
  {
    DispatchSpy spy;
    // Built on the copy's own root signature, so the arguments dlssCopyOutput binds still fit.
    chain->dlssCopyPipeline = DispatchSpy::pipeline(d3dDevice.get(), chain->dlssCopyRootSignature.get());
    chain->dlssCopyOutput(output);
    run();
    const std::vector<SpiedDispatch> d = spy.dispatches();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].groups.x, 240u);
    EXPECT_EQ(d[0].groups.y, 135u);
    EXPECT_EQ(d[0].groups.z, 1u);
  }
  chain->dlssCopyPipeline = real;
  chain->dlssCopyOutput(output);
  run();
  const auto* copied = reinterpret_cast<const uint16_t*>(host(output));
  for (int y = 0; y < h; ++y) {
    const uint16_t* texels = row<uint16_t>(chain->texDLSSOutput, y);
    // Bits are compared, not floats, because a NaN is unequal to itself. The buffer is packed at 8
    // bytes a texel while row() finds the start of each texture row, so the rows are compared one
    // at a time.
    ASSERT_EQ(std::memcmp(copied + size_t(y) * w * 4, texels, size_t(w) * 8), 0) << "row " << y;
  }
  EXPECT_EQ(chain->texDLSSOutput.state, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(validationMessages(), 0u);
}

// Colour, velocity, depth and roughness vary with the pixel index, so a value written to the wrong
// texel shows up. Odd pixels are metals, even ones are not.
TEST_F(DlssPassTest, PostProcess_DlssPreparationFillsTheSixGuides) {
  makeChain(4, 2, DLSS, {false, false, true});
  ASSERT_EQ(chain->denoiserMode, DLSS);
  ASSERT_NE(chain->texColorDlss.resource, nullptr);
  bindInputs();
  const int n = 8;
  const auto half4 = [&](PostProcess::Input k, int p, float a, float b, float c, float d) {
    auto* h = reinterpret_cast<uint16_t*>(host(inputBuffers[size_t(k)])) + 4 * p;
    h[0] = ZUtils::floatToHalf(a);
    h[1] = ZUtils::floatToHalf(b);
    h[2] = ZUtils::floatToHalf(c);
    h[3] = ZUtils::floatToHalf(d);
  };
  for (int p = 0; p < n; ++p) {
    half4(PostProcess::kSinglePass, p, 0.25f * p, 1.0f, 2.0f, 1.0f);
    half4(PostProcess::kNormalDepth, p, 0.0f, 1.0f, 0.0f,
          p == 3 ? 0.0f : 1.5f * p + 1.0f);  // pixel 3: background
    const float velocity[2] = {0.5f * p, -2.0f};  // float2, the buffer's R32G32_FLOAT
    std::memcpy(host(inputBuffers[PostProcess::kVelocity]) + 8 * p, velocity, 8);
    half4(PostProcess::kAlbedo, p, 0.5f, 0.25f, 1.0f, 1.0f);
    const float material[3] = {0.125f * p, p % 2 ? 1.0f : 0.0f, 0.04f};  // roughness, metalness, F0
    std::memcpy(host(inputBuffers[PostProcess::kMaterialParams]) + 12 * p, material, 12);
  }
  chain->dlssPrepare();
  run();

  const auto h = [](uint16_t v) { return d3d12::engine::halfToFloat(v); };
  for (int p = 0; p < n; ++p) {
    // The inputs are indexed linearly, the textures by row and column: pixel 6 is x 2, y 1.
    const int x = p % 4, y = p / 4;
    const float metal = p % 2 ? 1.0f : 0.0f;
    const uint16_t* color = row<uint16_t>(chain->texColorDlss, y) + 4 * x;
    EXPECT_FLOAT_EQ(h(color[0]), 0.25f * p) << p;
    EXPECT_FLOAT_EQ(h(color[2]), 2.0f);
    const uint16_t* velocity = row<uint16_t>(chain->texVelocityDlss, y) + 2 * x;
    // Both velocity components change sign: pixel 2 goes in as (1, -2) and comes out as (-1, 2).
    EXPECT_FLOAT_EQ(h(velocity[0]), -0.5f * p) << p;
    EXPECT_FLOAT_EQ(h(velocity[1]), 2.0f);
    const uint16_t depth = row<uint16_t>(chain->texDepthDlss, y)[x];
    // Depth passes through, 4.0 at pixel 2, but the 0 of a background pixel has to become the far
    // depth, or it would lie in front of every surface.
    EXPECT_FLOAT_EQ(h(depth), p == 3 ? kernels::kDlssFarDepth : 1.5f * p + 1.0f) << p;
    const uint16_t* diffuse = row<uint16_t>(chain->texDiffAlbedoDlss, y) + 4 * x;
    // Metals have no diffuse part: from an albedo red of 0.5, even pixels keep 0.5 and odd ones
    // get 0.
    EXPECT_FLOAT_EQ(h(diffuse[0]), 0.5f * (1.0f - metal)) << p;
    EXPECT_FLOAT_EQ(h(diffuse[3]), 1.0f);
    const uint16_t* specular = row<uint16_t>(chain->texSpecAlbedoDlss, y) + 4 * x;
    // Metalness moves the specular albedo from F0 to the albedo: 0.04 on even pixels, 0.5 red and
    // 1.0 blue on odd ones. A half cannot hold 0.04 exactly, hence the tolerance.
    EXPECT_NEAR(h(specular[0]), metal ? 0.5f : 0.04f, 1e-4f) << p;
    EXPECT_NEAR(h(specular[2]), metal ? 1.0f : 0.04f, 1e-4f) << p;
    const uint16_t* nr = row<uint16_t>(chain->texNormalsRoughnessDlss, y) + 4 * x;
    EXPECT_FLOAT_EQ(h(nr[1]), 1.0f);
    EXPECT_FLOAT_EQ(h(nr[3]), 0.125f * p) << p;
  }
  EXPECT_EQ(validationMessages(), 0u);
}

}  // namespace
}  // namespace zvdx::testing
