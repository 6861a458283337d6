// DLSS ray reconstruction on a double of the neural graphics runtime: the
// result rule, the parameter-block fallback, the driver check, optimal sizes,
// feature creation and the evaluation's values.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "zvdx/device/log_handler.h"
#include "zvdx/post/dlss_feature.h"
#include "zvdx/post/post_process_fixture.h"

namespace zvdx::testing {
namespace {

// Runs the DLSS feature against a function table whose entries note their calls in the global
// ngxRecord and hand out one shared parameter block. offerDlss refills the record and its block
// before a test; the test may then change a result or a value, and only after that make an
// instance, because query acts on them. InitializeDLSSFeature creates the feature for the current
// preset, and evaluate writes its values into the same block, where the tests read them back.
class NgxBlock : public NVSDK_NGX_Parameter {
 public:
  using Value = std::variant<int, unsigned, float, void*>;
  void Set(const char* n, int v) override { values[n] = v; }
  void Set(const char* n, unsigned v) override { values[n] = v; }
  void Set(const char* n, float v) override { values[n] = v; }
  void Set(const char* n, void* v) override { values[n] = v; }
  NVSDK_NGX_Result Get(const char* n, int* v) const override { return read(n, v); }
  NVSDK_NGX_Result Get(const char* n, unsigned* v) const override { return read(n, v); }
  NVSDK_NGX_Result Get(const char* n, float* v) const override { return read(n, v); }
  NVSDK_NGX_Result Get(const char* n, void** v) const override { return read(n, v); }
  // Finds a value whatever number type it was stored as: an int 1 reads as unsigned 1. An unknown
  // name fails and leaves *v untouched, so callers preset it.
  template <class T>
  NVSDK_NGX_Result read(const char* n, T* v) const {
    auto it = values.find(n);
    if (it == values.end()) return NVSDK_NGX_Result_FAIL_InvalidParameter;
    std::visit(
        [v](auto x) {
          // Numbers convert to numbers and pointers to pointers; a mix is skipped, and without if
          // constexpr the cast between float and void* would not compile.
          if constexpr (std::is_pointer_v<T> == std::is_pointer_v<decltype(x)>) *v = static_cast<T>(x);
        },
        it->second);
    return NVSDK_NGX_Result_Success;
  }
  std::map<std::string, Value> values;
};

struct NgxRecord {
  NVSDK_NGX_Result initResult = NVSDK_NGX_Result_Success;
  unsigned long long applicationId = 0;
  NVSDK_NGX_Result capabilityResult = NVSDK_NGX_Result_Success;
  bool capabilityUsed = false, parametersUsed = false;
  int destroyed = 0, shutdowns = 0, created = 0, released = 0, evaluations = 0;
  // Both parameter getters hand out this one block, so a test can prepare and inspect it without
  // asking the feature.
  NgxBlock block;
};
NgxRecord ngxRecord;

NVSDK_NGX_Result ngxOptimal(NVSDK_NGX_Parameter* p) {
  unsigned w = 0, h = 0;
  int preset = 0;
  p->Get("Width", &w);
  p->Get("Height", &h);
  p->Get("PerfQualityValue", &preset);
  // Preset 4 is given no optimal size: its factor is forced to 0, and the checks below then write
  // 0 instead of dividing. For 1920 x 1080 at preset 1, 1920 / 1.724 rounds to 1114 and 1080 /
  // 1.724 to 626.
  const float r = preset == 4 ? 0.0f : upscaleFactorForDlssPreset(preset);
  p->Set("OutWidth", r > 0 ? unsigned(std::lround(float(w) / r)) : 0u);
  p->Set("OutHeight", r > 0 ? unsigned(std::lround(float(h) / r)) : 0u);
  return NVSDK_NGX_Result_Success;
}

ngx::Runtime ngxDouble() {
  ngx::Runtime r = ngx::shippedRuntime();
  r.init = [](unsigned long long id, const wchar_t*, ID3D12Device*, const void*, uint32_t v) {
    EXPECT_EQ(v, 0x15u);
    ngxRecord.applicationId = id;
    return ngxRecord.initResult;
  };
  r.getCapabilityParameters = [](NVSDK_NGX_Parameter** out) {
    ngxRecord.capabilityUsed = true;
    *out = NVSDK_NGX_SUCCEED(ngxRecord.capabilityResult) ? &ngxRecord.block : nullptr;
    return ngxRecord.capabilityResult;
  };
  r.getParameters = [](NVSDK_NGX_Parameter** out) {
    ngxRecord.parametersUsed = true;
    *out = &ngxRecord.block;
    return NVSDK_NGX_Result_Success;
  };
  r.destroyParameters = [](NVSDK_NGX_Parameter*) {
    ++ngxRecord.destroyed;
    return NVSDK_NGX_Result_Success;
  };
  r.createFeature = [](ID3D12GraphicsCommandList*, int feature, NVSDK_NGX_Parameter*, NVSDK_NGX_Handle** out) {
    EXPECT_EQ(feature, 13);
    // The count also makes the handle, a made-up non-null number, 0x101 for the first; the doubles
    // never dereference it.
    ++ngxRecord.created;
    *out = reinterpret_cast<NVSDK_NGX_Handle*>(uintptr_t(0x100 + ngxRecord.created));
    return NVSDK_NGX_Result_Success;
  };
  r.evaluateFeature = [](ID3D12GraphicsCommandList*, const NVSDK_NGX_Handle*, const NVSDK_NGX_Parameter*) {
    ++ngxRecord.evaluations;
    return NVSDK_NGX_Result_Success;
  };
  r.releaseFeature = [](NVSDK_NGX_Handle*) {
    ++ngxRecord.released;
    return NVSDK_NGX_Result_Success;
  };
  r.shutdown = [](ID3D12Device*) {
    ++ngxRecord.shutdowns;
    return NVSDK_NGX_Result_Success;
  };
  return r;
}

// DLSS offered, driver recent enough.
void offerDlss() {
  // Assigning a fresh record clears counts, results and the block together, so it must come before
  // the values are set.
  ngxRecord = NgxRecord();
  ngxRecord.block.Set("SuperSampling.Available", 1);
  ngxRecord.block.Set("SuperSamplingDenoising.NeedsUpdatedDriver", 0);
  ngxRecord.block.Set("SuperSamplingDenoising.MinDriverVersionMajor", 535u);
  ngxRecord.block.Set("SuperSamplingDenoising.MinDriverVersionMinor", 21u);
  ngxRecord.block.Set("DLSSDOptimalSettingsCallback", reinterpret_cast<void*>(&ngxOptimal));
}

class DlssOnDouble : public DlssFeature {
 public:
  DlssOnDouble() { runtime = ngxDouble(); }
};

class DlssTest : public PostProcessTest {
 protected:
  void SetUp() override {
    PostProcessTest::SetUp();
    offerDlss();
  }
  std::unique_ptr<DlssOnDouble> make(int w, int h) {
    auto d = std::make_unique<DlssOnDouble>();
    d->setDevice(device.get());
    d->query(w, h);
    return d;
  }
};

TEST(DlssResults, NgxFailuresAreResultsWithTopTwelveBits0xBad) {
  const struct {
    NVSDK_NGX_Result r;
    bool failed;
  } cases[] = {{0x1, false}, {0xBAD00001, true}, {0xBAD0000C, true}, {0xBADFFFFF, true}, {0xBAE00000, false},
               {0xBAC00001, false}, {0x0BAD0000, false}};
  // Masking with 0xFFF00000 turns 0xBADFFFFF into 0xBAD00000, a failure, while the neighbours
  // 0xBAC and 0xBAE and the shifted 0x0BAD do not match.
  for (const auto& c : cases) EXPECT_EQ(NVSDK_NGX_FAILED(c.r), c.failed) << std::hex << c.r;
}

TEST(DlssResults, UpscaleFactorOfEachPreset) {
  const struct {
    int preset;
    float factor;
  } cases[] = {{0, 2.0f}, {1, 1.724f}, {2, 1.5f}, {3, 3.0f}, {4, 1.0f}, {5, 1.0f}, {-1, 1.0f}, {6, 1.0f}};
  // The factor is output size over render size; 4, 5 and the numbers outside the presets give 1.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(upscaleFactorForDlssPreset(c.preset), c.factor) << c.preset;
}

TEST_F(DlssTest, DlssFeature_TheRuntimeGetsTheApplicationsIdCurrentAtInitialisation) {
  EXPECT_EQ(dlssApplicationId(), DlssFeature::kDefaultApplicationId);
  auto d = make(64, 32);
  EXPECT_EQ(ngxRecord.applicationId, DlssFeature::kDefaultApplicationId);
  setDlssApplicationId(0x1234);
  auto other = make(64, 32);
  // The id outlives this test and is not part of ngxRecord, so offerDlss would not put it back for
  // the tests that follow.
  setDlssApplicationId(DlssFeature::kDefaultApplicationId);
  EXPECT_EQ(ngxRecord.applicationId, 0x1234u);
}

TEST_F(DlssTest, DlssFeature_CapabilityQueryFallsBackToGetParametersOnOutOfDate) {
  ngxRecord.capabilityResult = NVSDK_NGX_Result_FAIL_OutOfDate;
  auto d = make(64, 32);
  EXPECT_TRUE(ngxRecord.capabilityUsed);
  EXPECT_TRUE(ngxRecord.parametersUsed);
  EXPECT_FALSE(d->parametersOwned);
  EXPECT_TRUE(d->isAvailable());
  // Destroys the instance so that the count below is final, and before offerDlss replaces the
  // record.
  d.reset();
  EXPECT_EQ(ngxRecord.destroyed, 0);  // not owned, never destroyed
  // Another failure does not fall back.
  offerDlss();
  ngxRecord.capabilityResult = NVSDK_NGX_Result_FAIL_PlatformError;
  LogCapture log;
  d = make(64, 32);
  EXPECT_FALSE(ngxRecord.parametersUsed);
  EXPECT_FALSE(d->isAvailable());
  EXPECT_EQ(log.at(kLogError).size(), 1u);
}

TEST_F(DlssTest, DlssFeature_AnOutdatedDriverIsReportedWithTheReportedMinimum) {
  ngxRecord.block.Set("SuperSamplingDenoising.NeedsUpdatedDriver", 1);
  ngxRecord.block.Set("SuperSamplingDenoising.MinDriverVersionMajor", 537u);
  ngxRecord.block.Set("SuperSamplingDenoising.MinDriverVersionMinor", 58u);
  LogCapture log;
  auto d = make(64, 32);
  EXPECT_EQ(log.at(kLogWarning),
            std::vector<std::string>{
                "NVIDIA DLSS cannot be loaded due to outdated driver. Minimum Driver Version required : 537.58\n"});
  EXPECT_FALSE(d->isAvailable());
  EXPECT_FALSE(d->initialised);
  // The instance is still alive here, so this shutdown came from query and not from the
  // destructor.
  EXPECT_EQ(ngxRecord.shutdowns, 1);
}

TEST_F(DlssTest, DlssFeature_ChainPicksPresetsAndRendersAtTheirOptimalSize) {
  const struct {
    int renderWidth;
    int preset;
    int optimalWidth, optimalHeight;
  } cases[] = {{1113, 1, 1114, 626}, {768, 5, 1920, 1080}};  // 1920 / 768 = 2.5 matches no ratio
  for (const auto& c : cases) {
    makeChain(16, 16, SOLVANE, {false, false, true});
    auto d = std::make_unique<DlssOnDouble>();
    d->setDevice(device.get());
    d->query(1920, 1080);
    chain->dlss = std::move(d);
    PostProcessConfig config;
    config.outputWidth = 1920;
    config.outputHeight = 1080;
    config.renderWidth = c.renderWidth;
    config.renderHeight = 1080 * c.renderWidth / 1920;
    config.denoiserMode = DLSS;
    unsigned rtv = 0, rw = 0;
    int rh = 0;
    // 1920 / 1113 is about 1.725, close enough to preset 1's 1.724, and the render width then
    // moves from 1113 to that preset's 1114. At 768 preset 5 applies and the chain renders at the
    // full output size.
    ASSERT_TRUE(chain->createResources(config, &rtv, &rw, &rh));
    EXPECT_EQ(chain->dlssPreset, c.preset) << c.renderWidth;
    EXPECT_EQ(chain->dlss->currentPreset, c.preset);
    EXPECT_EQ(chain->renderWidth, c.optimalWidth);
    EXPECT_EQ(chain->renderHeight, c.optimalHeight);
    run();
    chain.reset();
    wrapper->waitForIdle();
  }
}

TEST_F(DlssTest, DlssFeature_APresetWithoutOptimalSizeRendersAtTheOutputSizeWithoutAFeature) {
  auto d = make(200, 100);
  // ngxOptimal reports 0 x 0 for preset 4, so creation is refused and the size falls back to the
  // 200 x 100 output.
  d->currentPreset = 4;
  EXPECT_FALSE(d->InitializeDLSSFeature());
  int w = 0, h = 0;
  d->optimalRenderSize(&w, &h);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(ngxRecord.created, 0);
}

TEST_F(DlssTest, DlssFeature_FrameIndexZeroSetsResetAndLaterOnesDoNot) {
  auto d = make(64, 32);
  d->currentPreset = 0;
  ASSERT_TRUE(d->InitializeDLSSFeature());
  // Preset 0 halves 64 x 32, hence the 32 x 16 textures below.
  EXPECT_EQ(d->optimalWidths[0], 32);
  std::deque<Texture> t;
  for (int i = 0; i < 7; ++i)
    t.push_back(context->createTexture2D(32, 16, 4, 2, 0.0f, 0, 1, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                         D3D12_RESOURCE_STATE_COMMON, "dlss"));
  // The second 0 shows that reset follows the index and not the first call; the jump to 5 shows
  // that a gap does not cause one.
  for (int frame : {0, 1, 2, 0, 5}) {
    ASSERT_TRUE(d->evaluate(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], frame));
    // With -1 the check fails if nothing was written. The block keeps values between calls, so
    // Reset must be written as 0 too: left alone, frame 1 would still read frame 0's 1.
    int reset = -1;
    ngxRecord.block.Get("Reset", &reset);
    EXPECT_EQ(reset, frame == 0 ? 1 : 0) << frame;
  }
  EXPECT_EQ(t[0].state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  EXPECT_EQ(t[3].state, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  unsigned sw = 0;
  ngxRecord.block.Get("DLSS.Render.Subrect.Dimensions.Width", &sw);
  EXPECT_EQ(sw, 32u);
  EXPECT_EQ(ngxRecord.evaluations, 5);
  // The textures are locals, so the commands recorded on them are run before they go.
  run();
}

}  // namespace
}  // namespace zvdx::testing
