// Slots, handles, the queue and its waits of the texture manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/image_oracles.h"
#include "utils/core/win_thread_manager.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/translation/advanced_path_resolver.h"

namespace zvdx {
namespace {

using testing::LogCapture;

// One real PNG backs the tests that need a decodable image; the first test expects it to decode to
// DXGI format 28, R8G8B8A8_UNORM.
const std::string kSlotsUV = testsupport::assimpModel("glTF2/textureTransform/UV.png");

// Counts the error lines that begin with "Loading '", the start of a failed load's message. Each
// comparison adds 0 or 1, so errors of another kind do not change the count.
size_t slotsFailures(const LogCapture& log) {
  size_t n = 0;
  for (const std::string& line : log.at(kLogError)) n += line.find("Loading '") == 0;
  return n;
}

// Without a pool the requests stay queued until waitForTextureLoads, so the counts read before
// that call cannot race with a decoder.
TEST(TextureSlots, SamePathIsOneSlotAndMemoryAlwaysANewOne) {
  ZUtils::Table<Device*, 100> devices;
  TextureManager manager(devices, nullptr);  // nothing decodes until the wait
  TextureHandle a = manager.getTextureFromFile(kSlotsUV.c_str(), nullptr, {});
  // Asserted, because the checks below name slot 0 directly.
  ASSERT_EQ(a.index, 0);
  EXPECT_TRUE(a.used);
  EXPECT_EQ(manager.referenceCount(0), 2);  // the handle and the queued request
  EXPECT_EQ(manager.useCount(0), 1);
  EXPECT_EQ(manager.queuedRequests(), 1);
  // The same path and options join slot 0: references go from 2 to 3 and uses from 1 to 2, while
  // the one queued request serves both handles.
  TextureHandle b = manager.getTextureFromFile(kSlotsUV.c_str(), nullptr, {});
  EXPECT_EQ(b.index, 0);
  EXPECT_EQ(manager.referenceCount(0), 3);
  EXPECT_EQ(manager.useCount(0), 2);
  EXPECT_EQ(manager.queuedRequests(), 1);

  // The options are part of the slot's key, so a file read as a tangent-space normal map does not
  // share the slot of the plain image.
  TextureKeyOptions normal;
  normal.forLinearNormalMapInTangentSpace = true;
  TextureHandle c = manager.getTextureFromFile(kSlotsUV.c_str(), nullptr, {}, &normal);
  EXPECT_NE(c.index, a.index);

  const std::string bytes = testsupport::readBytes(kSlotsUV);
  // Memory textures are not matched by content: the same bytes passed twice give two slots.
  TextureHandle m1 = manager.getTextureFromMemory(bytes.data(), int64_t(bytes.size()), "png", {});
  TextureHandle m2 = manager.getTextureFromMemory(bytes.data(), int64_t(bytes.size()), "png", {});
  EXPECT_NE(m1.index, m2.index);

  EXPECT_TRUE(manager.getTextureFromFile(nullptr, nullptr, {}).empty());
  EXPECT_TRUE(manager.getTextureFromFile("", nullptr, {}).empty());
  manager.waitForTextureLoads(false, nullptr, nullptr);
  EXPECT_EQ(manager.queuedRequests(), 0);
  // The finished request has dropped its reference, 3 to 2, which leaves those of a and b.
  EXPECT_EQ(manager.referenceCount(0), 2);
  TextureData data;
  ASSERT_TRUE(manager.getTextureData(m2.index, data));
  EXPECT_EQ(data.dxgiFormat, 28);
}

// Slots are shared by key, so options that change the decoded content must change the key. The
// blue2Z suffix needs the normal-map option: mode 2 without it leaves the plain path.
TEST(TextureSlots, KeysCarryTheContentOptionsWithSignedLast) {
  struct Case {
    bool normal;
    int blue2Z;
    bool isSigned;
    const char* key;
  } cases[] = {{false, 0, false, "p.png"},
               {true, 0, false, "p.png:forLinearNormalMapInTangentSpace"},
               {true, 2, false, "p.png:forLinearNormalMapInTangentSpace:blue2Z_2"},
               {false, 2, false, "p.png"},
               {true, 2, true, "p.png:forLinearNormalMapInTangentSpace:blue2Z_2:signed"},
               {false, 0, true, "p.png:signed"}};
  for (const Case& c : cases) {
    TextureKeyOptions options;
    options.forLinearNormalMapInTangentSpace = c.normal;
    options.blue2ZMode = c.blue2Z;
    options.signedValues = c.isSigned;
    // makeTextureKey extends the string it is given, so the key has to start out as the path.
    ZUtils::CharString key("p.png");
    TextureManager::makeTextureKey(key, options);
    EXPECT_STREQ(key.ptr(), c.key);
  }
  // The arguments are channels, bits per channel and signedness; the results are DXGI_FORMAT
  // numbers, with 0 for UNKNOWN. DXGI has no three-channel 16-bit format, hence this 0.
  EXPECT_EQ(TextureManager::dxgiFormatFor(3, 16, false), 0);
  // Signed 8-bit texels give 31, R8G8B8A8_SNORM, while signed 16-bit texels give 10, the
  // half-float R16G16B16A16_FLOAT, which can hold negative values.
  EXPECT_EQ(TextureManager::dxgiFormatFor(4, 8, true), 31);
  EXPECT_EQ(TextureManager::dxgiFormatFor(4, 16, true), 10);
  EXPECT_EQ(TextureManager::dxgiFormatFor(3, 32, false), 6);
  EXPECT_EQ(TextureManager::dxgiFormatFor(1, 24, false), 0);
}

TEST(TextureSlots, FreedIndicesComeBackAndTheLastReleaseDropsTheKey) {
  ZUtils::Table<Device*, 100> devices;
  TextureManager manager(devices, nullptr);
  testsupport::ScratchDir scratch;
  std::vector<TextureHandle> handles;
  const std::string bytes = testsupport::readBytes(kSlotsUV);
  // The three files have the same bytes but different paths, so they take slots 0, 1 and 2.
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    testsupport::writeBytes(scratch.file(name), bytes);
    handles.push_back(manager.getTextureFromFile(scratch.file(name).c_str(), nullptr, {}));
  }
  // The wait has to come before the releases: a queued request holds a reference too, and the
  // count of slot 1 would otherwise stop at 1 instead of 0.
  manager.waitForTextureLoads(false, nullptr, nullptr);
  handles[1].release();
  EXPECT_EQ(manager.referenceCount(1), 0);
  EXPECT_EQ(manager.slotCount(), 3);
  TextureHandle again = manager.getTextureFromFile(scratch.file("b.png").c_str(), nullptr, {});
  EXPECT_EQ(again.index, 1) << "the freed index is handed out next";
  EXPECT_EQ(manager.queuedRequests(), 1) << "a released file is loaded again";
  // Slots 2 and 0 are now free while again holds 1. Index 0 is both the lowest free one and the
  // last one freed, so the check below fits either rule of reuse.
  handles[2].release();
  handles[0].release();
  TextureHandle next = manager.getTextureFromMemory(bytes.data(), int64_t(bytes.size()), "png", {});
  EXPECT_EQ(next.index, 0);
  EXPECT_EQ(manager.slotCount(), 3) << "the highest index stays";
  // Indices outside the three slots are ignored, and a slot that is already free stays at 0
  // references instead of going to -1.
  manager.releaseTexture(-1, true);
  manager.releaseTexture(99, true);
  manager.releaseTexture(2, true);  // a stray release of a free slot
  EXPECT_EQ(manager.referenceCount(2), 0);
}

TEST(TextureSlots, UseChangedOnFirstUseAndLastRelease) {
  ZUtils::Table<Device*, 100> devices;
  TextureManager manager(devices, nullptr);
  TextureHandle a = manager.getTextureFromFile(kSlotsUV.c_str(), nullptr, {});
  // exchange reads the flag and clears it in one step, so the later checks see only changes made
  // after this first use.
  EXPECT_EQ(manager.useChanged.exchange(0), 1);
  {
    // The use count goes 1, 2, 1 here and never touches 0, so the flag stays clear. The copy gives
    // up its use before its destructor runs, which must not subtract it again.
    TextureHandle copy = a;
    EXPECT_EQ(manager.useCount(a.index), 2);
    copy.setUsed(false);
    EXPECT_EQ(manager.useCount(a.index), 1);
  }
  EXPECT_EQ(manager.useChanged.load(), 0);
  // Nothing has waited, so the queued request still holds a reference to the slot; it is the use
  // count reaching 0 that raises the flag.
  a.release();
  EXPECT_EQ(manager.useChanged.load(), 1);
}

TEST(TextureSlots, SixteenThreadsCopyingHandlesKeepExactCounts) {
  ZUtils::Table<Device*, 100> devices;
  TextureManager manager(devices, nullptr);
  TextureHandle a = manager.getTextureFromFile(kSlotsUV.c_str(), nullptr, {});
  // Decoding first drops the request's reference, so the handle a is the only owner and any lost
  // or doubled update shows as a count other than 1.
  manager.waitForTextureLoads(false, nullptr, nullptr);
  ASSERT_EQ(manager.referenceCount(a.index), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&a, t] {
      // Each turn takes two more references, one by copy construction and one by assignment to an
      // empty handle, and gives both back at its end: 64000 pairs of updates over the 16 threads.
      for (int i = 0; i < 2000; ++i) {
        TextureHandle copy = a;
        TextureHandle other;
        other = copy;
        // About a third of the turns, shifted per thread, drop the use early, so the reference and
        // use counts change at different moments.
        if ((i + t) % 3 == 0) other.setUsed(false);
      }
    });
  // The threads read a by reference, so they must be joined before the counts are read and before
  // a goes out of scope.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(manager.referenceCount(a.index), 1);
  EXPECT_EQ(manager.useCount(a.index), 1);
}

// The resolver goes by file name alone, which is why one byte that is no image can stand for
// wood.png.
TEST(TextureSlots, ResolverFindsTheFileNameInTheSceneFolders) {
  testsupport::ScratchDir scratch;
  testsupport::writeBytes(scratch.file("scene.zvscene"), "");
  testsupport::runOk("mkdir -p '" + scratch.file("maps") + "'");
  testsupport::writeBytes(scratch.file("maps/wood.png"), "x");
  AdvancedPathResolver resolver;
  resolver.init(scratch.file("scene.zvscene").c_str(), nullptr);
  // The folder in the requested path plays no part: wood.png is found in maps, a subfolder beside
  // the scene file. A name found nowhere comes back unchanged, as does the existing path in the
  // last check.
  EXPECT_EQ(std::string(resolver.resolvePath("/elsewhere/wood.png", nullptr).ptr()),
            scratch.file("maps/wood.png"));
  EXPECT_STREQ(resolver.resolvePath("/elsewhere/none.png", nullptr).ptr(), "/elsewhere/none.png");
  EXPECT_STREQ(resolver.resolvePath(kSlotsUV.c_str(), nullptr).ptr(), kSlotsUV.c_str());
}

class TextureSlotsPool : public ::testing::Test {
 protected:
  // The managers are locals of the test bodies, so they are destroyed, and done with the pool's
  // threads, before this destructor ends those threads.
  ~TextureSlotsPool() override { pool->terminateAllThreads(true); }
  std::unique_ptr<ZUtils::WinThreadManager> pool{ZUtils::newDefaultThreadManager()};
  ZUtils::Table<Device*, 100> devices;
};

TEST_F(TextureSlotsPool, FailuresAreLoggedOnceAndCountAsFinished) {
  LogCapture log;
  testsupport::ScratchDir scratch;
  const std::string missing = scratch.file("missing.png");
  TextureManager manager(devices, pool.get());
  ASSERT_TRUE(manager.threadsRunning());
  TextureHandle a = manager.getTextureFromFile(missing.c_str(), nullptr, {});
  // A failed load has to count as finished, or this wait would not return.
  manager.waitForTextureLoads(false, nullptr, nullptr);
  EXPECT_EQ(slotsFailures(log), 1u);
  EXPECT_NE(log.at(kLogError)[0].find("Loading '" + missing + "' failed ! Error : "), std::string::npos);
  // The failed slot keeps its key while a holds it, so the second request joins it and nothing is
  // queued again.
  TextureHandle b = manager.getTextureFromFile(missing.c_str(), nullptr, {});
  EXPECT_EQ(b.index, a.index) << "the same empty slot, without a new attempt";
  EXPECT_EQ(manager.queuedRequests(), 0);
  manager.waitForTextureLoads(true, nullptr, nullptr);
  EXPECT_EQ(slotsFailures(log), 1u);
  TextureData data;
  ASSERT_TRUE(manager.getTextureData(a.index, data));
  // A slot that was never filled is still readable and reports 0 bits per channel.
  EXPECT_EQ(data.bitsPerChannel, 0);

  const std::string wide = scratch.file("wide.png");
  // Pillow writes an 8-bit grey image 16385 pixels wide, one over the limit of 16384, and one row
  // high to keep it small.
  testsupport::runOk(std::string(testsupport::kPython) + " -c \"from PIL import Image; Image.new('L', (16385, 1)).save('" +
                     wide + "')\"");
  TextureHandle w = manager.getTextureFromFile(wide.c_str(), nullptr, {});
  manager.waitForTextureLoads(false, nullptr, nullptr);
  const std::vector<std::string> errors = log.at(kLogError);
  // The first error is the missing file's, still in the log, so the new one is at index 1.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], "Loading '" + wide +
                           "' failed ! Error : One or both image dimensions (16385 x 1) exceed the maximum allowed "
                           "(16384) !\n");
}

TEST_F(TextureSlotsPool, WaitsLogTheBatchAndNothingWhenIdle) {
  LogCapture log;
  TextureManager manager(devices, pool.get());
  manager.waitForTextureLoads(true, nullptr, nullptr);
  EXPECT_TRUE(log.lines.empty()) << "nothing pending: no line even with forceLog";

  testsupport::ScratchDir scratch;
  const std::string bytes = testsupport::readBytes(kSlotsUV);
  std::vector<TextureHandle> handles;
  // Equal bytes under ten paths give ten slots and so ten loads for the batch line to count.
  for (int i = 0; i < 10; ++i) {
    const std::string path = scratch.file("t" + std::to_string(i) + ".png");
    testsupport::writeBytes(path, bytes);
    handles.push_back(manager.getTextureFromFile(path.c_str(), nullptr, {}));
  }
  struct Progress {
    int calls = 0;
    int64_t lastTotal = 0;
  } progress;
  // The callback captures nothing and reaches its counters through the context pointer, which is
  // the last argument.
  manager.waitForTextureLoads(
      true,
      [](void* context, const char* text, int64_t, int64_t total) {
        auto* p = static_cast<Progress*>(context);
        EXPECT_STREQ(text, "Loading textures...");
        ++p->calls;
        p->lastTotal = total;
        return 0;
      },
      &progress);
  // The workers may finish before any progress is reported, so the total is checked only when the
  // callback ran.
  if (progress.calls) EXPECT_EQ(progress.lastTotal, 10);
  const std::vector<std::string> info = log.at(kLogInfo);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].find("Textures load time : "), std::string::npos);
  EXPECT_NE(info[0].find("Loaded 10 8-bit textures, 0 16-bit textures and 0 32-bit textures !"), std::string::npos);
  for (const TextureHandle& h : handles) {
    TextureData data;
    ASSERT_TRUE(manager.getTextureData(h.index, data));
    EXPECT_EQ(data.bitsPerChannel, 8);
    EXPECT_GT(data.loadTimeNs, 0);
  }
}

TEST_F(TextureSlotsPool, DestroyingTheManagerDecodesWhatIsQueued) {
  LogCapture log;
  testsupport::ScratchDir scratch;
  {
    TextureManager manager(devices, pool.get());
    // The returned handles die at once, which leaves the queued requests as owners of the slots.
    // The files do not exist, so each decode leaves one error line to count.
    for (int i = 0; i < 6; ++i) manager.getTextureFromFile(scratch.file("gone" + std::to_string(i)).c_str(), nullptr, {});
  }
  EXPECT_EQ(slotsFailures(log), 6u) << "each queued request was decoded (and failed) before the manager went";
}

class TextureSlotsGpu : public testing::GpuTest {
 protected:
  // The base class has to set up the device first, as the wrapper is built on it. The device gets
  // a raw pointer only; the fixture keeps ownership.
  void SetUp() override {
    GpuTest::SetUp();
    wrapper = std::make_unique<CommandWrapper>(d3dDevice, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
    device->directWrapper = wrapper.get();
  }
  // The wrapper goes first, before the base class carries out its own part of the release.
  void released() override {
    wrapper.reset();
    GpuTest::released();
  }
  std::unique_ptr<CommandWrapper> wrapper;
  ZUtils::Table<Device*, 100> deviceTable() {
    ZUtils::Table<Device*, 100> t;
    t.append(device.get());
    return t;
  }
};

TEST_F(TextureSlotsGpu, SetTexturePixelsNeedsA256BytePitch) {
  TextureManager manager(deviceTable(), nullptr);
  ZUtils::Table<ID3D12ResourcePtr, 100> resources;
  // A row is 64 texels of four floats, 64 * 16 = 1024 bytes, so the 1024 floats below are exactly
  // four rows.
  TextureHandle h = manager.createTexture(64, 4, 4, 32, true, &resources, false, false);
  ASSERT_FALSE(h.empty());
  ZUtils::PtrArray<float> pixels(256 * 4);
  const int64_t before = manager.version.load();
  // 1000 is not a multiple of 256, so the call is refused: the version stays and the GPU resource
  // is kept.
  manager.setTexturePixels(h, pixels, 1000);
  EXPECT_EQ(manager.version.load(), before);
  EXPECT_TRUE(manager.getTextureResource(h.index, 0));
  manager.setTexturePixels(h, pixels, 1024);
  EXPECT_GT(manager.version.load(), before);
  TextureData data;
  ASSERT_TRUE(manager.getTextureData(h.index, data));
  EXPECT_EQ(data.rowPitch[0], 1024);
  // The slot shares the caller's pixel array instead of copying it.
  EXPECT_EQ(data.pixelsFloat.data(), pixels.data());
  EXPECT_FALSE(manager.getTextureResource(h.index, 0)) << "the GPU copies go with the old pixels";
  EXPECT_EQ(manager.referenceCount(h.index), 1) << "the handle passed by value was released";
}

TEST_F(TextureSlotsGpu, DecodedSlotsInUseReachTheDevice) {
  TextureManager manager(deviceTable(), nullptr);
  TextureHandle h = manager.getTextureFromFile(kSlotsUV.c_str(), nullptr, {});
  manager.waitForTextureLoads(false, nullptr, nullptr);
  EXPECT_FALSE(manager.getTextureResource(h.index, 0)) << "the wait only decodes";
  bool modeChanged;
  // Uploading is a separate step after decoding, and true reports that something changed on the
  // device.
  EXPECT_TRUE(manager.uploadTexturesToGPU(false, false, modeChanged));
  const ID3D12ResourcePtr texture = manager.getTextureResource(h.index, 0);
  ASSERT_TRUE(texture);
  const D3D12_RESOURCE_DESC desc = texture->GetDesc();
  TextureData data;
  ASSERT_TRUE(manager.getTextureData(h.index, data));
  EXPECT_EQ(int(desc.Format), data.dxgiFormat);
  EXPECT_EQ(desc.Width, data.mipWidth[0]);
  EXPECT_EQ(desc.Height, data.mipHeight[0]);
}

}  // namespace
}  // namespace zvdx
