#pragma once
// A post-processing chain on the software device, with test doubles of its
// back ends whose availability a test sets, and core-like input buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/engine/format.h"
#include "utils/image/half_float.h"
#include "zvdx/device/raster_fixture.h"
#include "zvdx/kernels/records/frame_constants.h"
#include "zvdx/post/denoiser_intel.h"
#include "zvdx/post/denoiser_optix.h"
#include "zvdx/post/dlss_feature.h"
#include "zvdx/post/post_process.h"

namespace zvdx::testing {

// Chain-level stand-ins: they accept every size and model as an available
// back end does, without reaching the vendor layers.
class AvailableOptix : public DenoiserOptix {
 public:
  bool isAvailable() const override { return true; }
  bool resize(bool finalFrame, bool upscale2x, int w, int h, void*, uint64_t) override {
    finalFlag = finalFrame;
    upscaleFlag = upscale2x;
    width = w;
    height = h;
    return true;
  }
  bool getScratchBuffer(void** scratch, uint64_t* bytes) override {
    *scratch = nullptr;
    *bytes = 0;
    return true;
  }
  bool createModel(bool finalFrame, bool upscale2x) override {
    finalFlag = finalFrame;
    upscaleFlag = upscale2x;
    return true;
  }
};
class AvailableIntel : public DenoiserIntel {
 public:
  bool isAvailable() const override { return true; }
  bool resize(bool, bool upscale2x, int w, int h, void*, uint64_t) override {
    width = w;
    height = h;
    return !upscale2x;
  }
};
class AvailableDlss : public DlssFeature {
 public:
  bool isAvailable() const override { return true; }
};

class PostProcessTest : public RasterTest {
 protected:
  virtual UINT vendorId() { return d3d12::AdapterConfig::kDefaultVendorId; }
  d3d12::AdapterConfig adapterConfig() override {
    d3d12::AdapterConfig c;
    c.vendorId = vendorId();
    return c;
  }
  void released() override {
    if (chain) {
      run();
      chain.reset();
      wrapper->waitForIdle();
    }
    inputBuffers.clear();
    RasterTest::released();
  }

  // A chain initialised at w x h in `mode`, with the back ends `available`.
  void makeChain(int w, int h, DenoiserMode mode = SOLVANE, DenoiserAvailability available = {}) {
    chain = std::make_unique<PostProcess>(true);
    if (available.optix) chain->optixA = std::make_unique<AvailableOptix>();
    if (available.optix) chain->optixB = std::make_unique<AvailableOptix>();
    if (available.intel) chain->intel = std::make_unique<AvailableIntel>();
    if (available.dlss) chain->dlss = std::make_unique<AvailableDlss>();
    chain->denoiserMode = mode;
    unsigned width = unsigned(w), rtv = 0;
    int height = h;
    chain->init(device.get(), context.get(), &width, &height, &rtv);
  }
  bool recreate(int w, int h, DenoiserMode mode, bool isOffline = false) {
    PostProcessConfig config;
    config.outputWidth = config.renderWidth = w;
    config.outputHeight = config.renderHeight = h;
    config.offline = isOffline;
    config.denoiserMode = mode;
    unsigned rtv = 0, rw = 0;
    int rh = 0;
    return chain->createResources(config, &rtv, &rw, &rh);
  }

  // The core's 25 buffers at the chain's render size (the overlay a texture
  // at the output size), bound with setInputs.
  void bindInputs() {
    static constexpr int kBytes[PostProcess::kInputCount] = {8,  4,  8,  8,  8,  16, 0,  8, 4, 8,  8,  8, 4,
                                                             12, 12, 12, 12, 12, 12, 12, 8, 8, 16, 12, 8};
    inputBuffers.assign(PostProcess::kInputCount, Texture());
    Texture* pointers[PostProcess::kInputCount];
    for (int k = 0; k < PostProcess::kInputCount; ++k) {
      Texture& t = inputBuffers[size_t(k)];
      if (k == PostProcess::kOverlay)
        t = context->createTexture2D(chain->outputWidth, chain->outputHeight, 4, 1, 0.0f, 0, 1,
                                     D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                     D3D12_RESOURCE_STATE_UNORDERED_ACCESS, "Overlay");
      else
        t = context->createBuffer(chain->renderWidth, chain->renderHeight, kBytes[k], false, 0,
                                  D3D12_RESOURCE_STATE_UNORDERED_ACCESS, "input");
      pointers[k] = &t;
    }
    chain->setInputs(pointers, nullptr, nullptr, nullptr);
  }
  static uint8_t* host(const Texture& t) { return d3d12::Resource::from(t.resource.get())->host(); }
  // Writes a half4 element of one of the bound core buffers.
  void setHalf4(PostProcess::Input k, int p, float a, float b, float c, float d) {
    auto* h = reinterpret_cast<uint16_t*>(host(inputBuffers[size_t(k)])) + 4 * p;
    const float v[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) h[i] = ZUtils::floatToHalf(v[i]);
  }
  void setFloats(PostProcess::Input k, int p, std::initializer_list<float> values) {
    std::memcpy(host(inputBuffers[size_t(k)]) + size_t(p) * values.size() * 4, values.begin(), values.size() * 4);
  }
  // Channel c of texel (x, y) of a half-float texture with `channels` channels.
  static float texel(const Texture& t, int x, int y, int c = 0, int channels = 4) {
    return d3d12::engine::halfToFloat(row<uint16_t>(t, y)[channels * x + c]);
  }
  // The r, g, b of every texel of a half4 texture, row by row.
  static std::vector<float> rgbOf(const Texture& t) {
    std::vector<float> out;
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x)
        for (int c = 0; c < 3; ++c) out.push_back(texel(t, x, y, c));
    return out;
  }
  // One frame as the core runs it.
  // `newFrame` false with one sample: a frame of one sample that continues
  // the view (a moving camera), not a restart.
  int64_t frame(int samples, const FrameConstants& constants = {}, bool newFrame = true) {
    chain->setSettings(settings);
    chain->process(samples, samples == 1 && newFrame, constants, PostProcessFrameInfo{}, 30.0f);
    chain->composeOutput(nullptr, nullptr, nullptr, nullptr);
    const int64_t t = chain->readBackTiming(samples);
    chain->finishFrame();
    run();
    return t;
  }

  std::unique_ptr<PostProcess> chain;
  std::vector<Texture> inputBuffers;
  PostProcessSettings settings;
};

}  // namespace zvdx::testing
