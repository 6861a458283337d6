// The OptiX denoiser on doubles of the compute driver and the denoiser
// library: which weights each instance takes, the model kind of every flag
// combination, the log callback and the legacy switch of the chain.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "zvdx/device/log_handler.h"
#include "zvdx/post/post_process_fixture.h"
#include "zvdx/post/vendor_doubles.h"

namespace zvdx::testing {
namespace {

using doubles::optixRecord;

// Builds OptiX denoiser instances on doubles and judges them by return values, by their own fields
// and by what reached the global cudaRecord and optixRecord. Those records outlive a test, so they
// are reset and given the fence and the device's LUID before an instance is initialised. A test
// then sets flags, weights or a failing result, calls createModel, resize or denoise, and reads
// the outcome back.
class OptixTest : public RasterTest {
 protected:
  void SetUp() override {
    RasterTest::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function; without this return the lines
    // below could use a null wrapper or device.
    if (HasFatalFailure()) return;
    doubles::resetRecords();
    doubles::cudaRecord.fence = wrapper->fence.get();
    doubles::cudaRecord.luids = {doubles::luidOf(device.get())};
  }
  // Drops a before b because b may have lent a its scratch memory. Resetting an empty pointer does
  // nothing, so tests that make one instance or none need no special case.
  void released() override {
    a.reset();
    b.reset();
    RasterTest::released();
  }
  // The version is set before init, and 53741 gives driver major 537, inside the accepted range. A
  // failed init is recorded but the instance is still returned, since ASSERT needs a void
  // function.
  std::unique_ptr<doubles::OptixOnDoubles> make(int temporal, uint32_t version = 53741) {
    auto d = std::make_unique<doubles::OptixOnDoubles>();
    d->version = version;
    EXPECT_TRUE(d->init(device.get(), temporal));
    return d;
  }

  std::unique_ptr<doubles::OptixOnDoubles> a, b;
};

TEST_F(OptixTest, DenoiserOptix_WeightsAreTakenOnlyForDriverMajorVersions535To549) {
  const std::vector<uint8_t> weights(64, 7);
  const struct {
    uint32_t version;
    bool accepted;
  } cases[] = {{53499, false}, {53500, true}, {54999, true}, {55000, false}};
  // Integer division gives majors 534, 535, 549 and 550, so both ends of the range are tested from
  // inside and outside.
  for (const auto& c : cases) {
    a = make(0, c.version);
    EXPECT_EQ(a->driverMajor, c.version / 100);
    EXPECT_EQ(a->addUserModel(weights.data(), weights.size(), 8996), c.accepted) << c.version;
    EXPECT_EQ(a->userModels.count(8996), c.accepted ? 1u : 0u) << c.version;
  }
}

TEST_F(OptixTest, DenoiserOptix_AStaticInstanceTakesOnlyStaticWeightsAndTheTemporalOneOnly9000) {
  a = make(0);
  b = make(1);
  const std::vector<uint8_t> weights(32, 1);
  const struct {
    int32_t kind;
    bool a, b;
  } cases[] = {{8996, true, false}, {8999, true, false}, {9000, false, true}, {8998, false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(a->addUserModel(weights.data(), weights.size(), c.kind), c.a) << c.kind;
    EXPECT_EQ(b->addUserModel(weights.data(), weights.size(), c.kind), c.b) << c.kind;
  }
}

TEST_F(OptixTest, DenoiserOptix_ModelKindTableHoldsForEveryFlagCombination) {
  // temporal, legacy, final, upscale -> kind
  const struct {
    bool temporal, legacy, finalFrame, upscale;
    int32_t kind;
  } cases[] = {
      {false, true, false, false, 8995}, {false, true, true, false, 8995},  {false, false, false, false, 8996},
      {false, false, true, false, 8996}, {true, true, true, false, 8997},   {true, true, false, false, 8998},
      {true, false, true, false, 8998},  {true, false, false, false, 8998}, {false, false, false, true, 8999},
      {false, true, true, true, 8999},   {true, false, false, true, 9000},  {true, true, true, true, 9000},
  };
  // In these rows upscaling decides first: 9000 for temporal, 8999 for static, whatever legacy and
  // final say. Without it a static instance gets 8995 in legacy mode and 8996 otherwise, and a
  // temporal one gets 8997 only when legacy and final are both set, else 8998.
  for (const auto& c : cases)
    EXPECT_EQ(DenoiserOptix::modelKind(c.temporal, c.legacy, c.finalFrame, c.upscale), c.kind)
        << c.temporal << c.legacy << c.finalFrame << c.upscale;
  // The instance builds what the table says.
  b = make(1);
  b->legacy = true;
  // The arguments are final frame and upscaling. Setting legacy alone rebuilds nothing here; this
  // call picks the kind from it.
  ASSERT_TRUE(b->createModel(true, false));
  EXPECT_EQ(optixRecord.builtInKinds.back(), 8997);
  EXPECT_EQ(b->modelKindNow, 8997);
}

TEST_F(OptixTest, DenoiserOptix_NewWeightsForTheCurrentKindTakeEffectAtOnce) {
  a = make(0);
  ASSERT_EQ(a->modelKindNow, 8996);
  const std::vector<uint8_t> weights(48, 3);
  // Init already selected 8996, so weights of that kind must rebuild the model without a further
  // createModel call: one user model of 48 bytes.
  ASSERT_TRUE(a->addUserModel(weights.data(), weights.size(), 8996));
  ASSERT_EQ(optixRecord.userModelBytes.size(), 1u);
  EXPECT_EQ(optixRecord.userModelBytes[0], 48u);
  EXPECT_FALSE(a->builtInModel);
}

TEST_F(OptixTest, DenoiserOptix_LegacyWithoutUpscalingUsesTheBuiltInModelDespiteStoredWeights) {
  a = make(0);
  const std::vector<uint8_t> weights(16, 3);
  ASSERT_TRUE(a->addUserModel(weights.data(), weights.size(), 8999));
  a->legacy = true;
  // Emptied so that the final comparison counts from here: the first createModel must add nothing
  // and the second exactly one model of 16 bytes.
  optixRecord.userModelBytes.clear();
  ASSERT_TRUE(a->createModel(false, false));
  EXPECT_TRUE(a->builtInModel);
  EXPECT_EQ(optixRecord.builtInKinds.back(), 8995);
  // With upscaling the weights win even in legacy mode.
  ASSERT_TRUE(a->createModel(false, true));
  EXPECT_FALSE(a->builtInModel);
  EXPECT_EQ(optixRecord.userModelBytes, std::vector<size_t>{16});
}

TEST_F(OptixTest, DenoiserOptix_LogCallbackLevels) {
  LogCapture log;
  const struct {
    unsigned level;
    int logLevel;
    const char* text;
  } cases[] = {{1, kLogError, "Optix FATAL [t]: m\n"},
               {2, kLogError, "Optix [t]: m\n"},
               {3, kLogWarning, "Optix [t]: m\n"},
               {4, kLogDebug, "Optix [t]: m\n"}};
  for (const auto& c : cases) {
    log.lines.clear();
    DenoiserOptix::logCallback(c.level, "t", "m", nullptr);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, c.logLevel) << c.level;
    EXPECT_EQ(log.lines[0].text, c.text) << c.level;
  }
  a = make(0);
  EXPECT_EQ(optixRecord.callback, &DenoiserOptix::logCallback);
}

TEST_F(OptixTest, DenoiserOptix_LentScratchIsUsedOnlyWhenLargeEnough) {
  b = make(1);
  a = make(0);
  ASSERT_TRUE(b->resize(false, false, 8, 8, nullptr, 0));
  void* scratch = nullptr;
  uint64_t bytes = 0;
  ASSERT_TRUE(b->getScratchBuffer(&scratch, &bytes));
  EXPECT_EQ(bytes, 2000u);
  // All 2000 bytes are lent, which just suffices, so the usage of a includes no scratch.
  ASSERT_TRUE(a->resize(false, false, 8, 8, scratch, bytes));
  EXPECT_TRUE(a->scratchLent);
  EXPECT_EQ(a->memoryUsage(), 1000 + DenoiserOptix::kContextBytes);
  // One byte short at the same address: 1999 of 2000 is refused, a uses scratch of its own and its
  // usage grows by 2000.
  ASSERT_TRUE(a->resize(false, false, 8, 8, scratch, bytes - 1));
  EXPECT_FALSE(a->scratchLent);
  EXPECT_EQ(a->memoryUsage(), 1000 + 2000 + DenoiserOptix::kContextBytes);
}

TEST_F(OptixTest, DenoiserOptix_OnlyTheFirstFailedInvocationAfterAResizeIsLogged) {
  a = make(0);
  ASSERT_TRUE(a->resize(false, false, 4, 4, nullptr, 0));
  std::deque<Texture> t;
  for (const char* n : {"c", "a", "n", "out"})
    t.push_back(context->createBuffer(4, 4, 8, true, 0, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, n));
  a->setInputs(&t[0], &t[1], &t[2], nullptr);
  optixRecord.invokeResult = 7001;
  LogCapture log;
  // Both calls fail with result 7001 but only the first writes a line. A resize arms the message
  // again, so the third failure brings the total to two.
  EXPECT_FALSE(a->denoise(&t[3], nullptr, 1, 0));
  EXPECT_FALSE(a->denoise(&t[3], nullptr, 1, 0));
  EXPECT_EQ(log.at(kLogError), std::vector<std::string>{"Optix Denoiser Error #7001 (optixDenoiserInvoke)\n"});
  ASSERT_TRUE(a->resize(false, false, 4, 4, nullptr, 0));
  a->setInputs(&t[0], &t[1], &t[2], nullptr);
  EXPECT_FALSE(a->denoise(&t[3], nullptr, 1, 0));
  EXPECT_EQ(log.at(kLogError).size(), 2u);
  // The instance was given pointers to textures in t, which is destroyed at the end of this body,
  // before released() would drop a.
  a.reset();
}

TEST_F(OptixTest, DenoiserOptix_ATextureInputGivesAnEmptyImage) {
  CudaSharedBuffer record;
  record.texture = context->createTexture2D(4, 4, 4, 2, 0.0f, 0, 1, D3D12_RESOURCE_FLAG_NONE,
                                            D3D12_RESOURCE_STATE_COMMON, "tex");
  // A non-zero address shows that the zero in data comes from the resource being a texture, not
  // from a missing address.
  record.address = 0x1000;
  const OptixImage2D image = DenoiserOptix::imageOf(record);
  EXPECT_EQ(image.data, 0u);
  EXPECT_EQ(image.rowStrideInBytes, 0u);
  CudaSharedBuffer buffer;
  // Width and height differ so that a swap would show; the row stride is 4 pixels of 8 bytes, 32.
  buffer.texture = context->createBuffer(4, 3, 8, true, 0, D3D12_RESOURCE_STATE_COMMON, "buf");
  buffer.address = 0x2000;
  const OptixImage2D b8 = DenoiserOptix::imageOf(buffer);
  EXPECT_EQ(b8.data, 0x2000u);
  EXPECT_EQ(b8.width, 4u);
  EXPECT_EQ(b8.height, 3u);
  EXPECT_EQ(b8.pixelStrideInBytes, 8u);
  EXPECT_EQ(b8.rowStrideInBytes, 32u);
  EXPECT_EQ(b8.format, OPTIX_PIXEL_FORMAT_HALF4);
}

using OptixChainTest = PostProcessTest;

TEST_F(OptixChainTest, PostProcess_LegacySwitchLogsAndResizesBThenA) {
  doubles::resetRecords();
  doubles::cudaRecord.fence = wrapper->fence.get();
  doubles::cudaRecord.luids = {doubles::luidOf(device.get())};
  makeChain(8, 8);
  chain->optixA = std::make_unique<doubles::OptixOnDoubles>();
  chain->optixB = std::make_unique<doubles::OptixOnDoubles>();
  ASSERT_TRUE(chain->optixA->init(device.get(), 0));
  ASSERT_TRUE(chain->optixB->init(device.get(), 1));
  chain->nvidia = true;
  ASSERT_TRUE(recreate(8, 8, OPTIX));
  LogCapture log;
  EXPECT_TRUE(chain->setOptixLegacyMode(true));
  bool switched = false;
  for (const LogLine& l : log.lines) switched = switched || l.text.rfind("Switched temporal OptiX denoiser to", 0) == 0;
  EXPECT_TRUE(switched);
  EXPECT_TRUE(chain->optixB->legacy);
  // B lent its scratch to A, so B was sized first.
  EXPECT_TRUE(chain->optixA->scratchLent);
  EXPECT_GT(chain->optixB->stateBuffer, 0u);
}

}  // namespace
}  // namespace zvdx::testing
