/*
 * Tests the life of a bitmap in DefaultBmpManager. getBitmap finds or makes an entry by a key
 * built from the request and adds a reference, loadBitmap decodes it once and remembers success or
 * failure, and releaseBitmap unloads it with the last reference. Further tests cover transfer
 * functions, sharing by content hash, reloading changed files, buffer providers and the extra
 * interfaces. Each test gets its own manager, scratch folder and log, and most check the log as
 * well as the returned state.
 */
#include "utils/imagefile/default_bmp_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/image_oracles.h"
#include "support/recording_log.h"
#include "utils/image/bmp_float_buf.h"

namespace {

using testsupport::runOk;
using ZUtils::BmpHandle;
using ZUtils::BmpRequest;

class BmpManagerTest : public ::testing::Test {
 protected:
  // A new manager for each test keeps entries and reference counts from leaking into the next.
  void SetUp() override { manager = std::make_unique<ZUtils::DefaultBmpManager>(nullptr, 0, nullptr); }

  // A flat-coloured 8-bit RGB PNG of w x h pixels.
  std::string flatPng(const std::string& name, const char* colour, int w = 4, int h = 4) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(runOk(std::string(testsupport::kConvert) + " -size " + std::to_string(w) + "x" + std::to_string(h) +
                      " xc:'" + colour + "' -depth 8 -alpha off -define png:color-type=2 " + path));
    return path;
  }
  // The request keeps only a pointer to the name, so the string passed in has to outlive it. This
  // is why the tests store paths in named variables.
  BmpRequest request(const std::string& file) {
    BmpRequest r;
    r.fileName = file.c_str();
    return r;
  }
  // Errors come back through the first argument, and messages go to the fixture's log.
  ZUtils::ErrorCode load(BmpHandle* h) {
    ZUtils::ErrorCode e;
    manager->loadBitmap(e, h, nullptr, nullptr, nullptr, &log);
    return e;
  }

  testsupport::ScratchDir dir;
  testsupport::RecordingLog log;
  std::unique_ptr<ZUtils::DefaultBmpManager> manager;
};

TEST_F(BmpManagerTest, KeyOfAVersion1Request) {
  BmpRequest r;
  r.version = 1;
  r.fileName = "a.png";
  r.bufferKind = 0;
  r.filterMode = 1;
  r.dataWindowFlag = 1;
  r.alphaFromLuminance = 0;
  r.transfer = 2;  // not read in version 1
  // Gamma is ignored in version 1 too: the key ends in cs0_g1.000000 in spite of the 2 and 2.2 set
  // here.
  r.gamma = 2.2f;
  BmpHandle* h = manager->getBitmap(&r);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(static_cast<ZUtils::BufferInfo*>(h)->key().ptr(), "a.png_f0_i1_d1_m0_cs0_g1.000000");
  manager->releaseBitmap(h);
  r.fileName = nullptr;
  // A request without a name, or no request at all, gives a null handle, which loadBitmap then
  // reports as error -1 even with no log to write to.
  EXPECT_EQ(manager->getBitmap(&r), nullptr);
  EXPECT_EQ(manager->getBitmap(nullptr), nullptr);
  ZUtils::ErrorCode e;
  manager->loadBitmap(e, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(e.toString().ptr(), "[DefaultBmpManager::loadBitmap] -1: Invalid handle");
}

TEST_F(BmpManagerTest, OnlyKeyFieldsSeparateEntries) {
  // Gives the userData change an address to use. The lambdas capture nothing so that they fit a
  // plain function pointer, and receive it as an argument.
  int userData = 0;
  using Change = void (*)(BmpRequest&, void*);
  const std::pair<const char*, Change> shared[] = {
      {"quiet", [](BmpRequest& r, void*) { r.quiet = 1; }},
      {"lookupMode", [](BmpRequest& r, void*) { r.lookupMode = 2; }},
      {"lookupParams", [](BmpRequest& r, void*) { r.lookupParams.maxAnisotropy = 4.0f; }},
      {"layerNames", [](BmpRequest& r, void*) { r.layerNames = "layer"; }},
      {"layerOptions", [](BmpRequest& r, void*) { r.layerOptions = "alpha"; }},
      {"userData", [](BmpRequest& r, void* u) { r.userData = u; }},
  };
  const std::pair<const char*, Change> separate[] = {
      {"bufferKind", [](BmpRequest& r, void*) { r.bufferKind = 2; }},
      {"filterMode", [](BmpRequest& r, void*) { r.filterMode = 1; }},
      {"dataWindowFlag", [](BmpRequest& r, void*) { r.dataWindowFlag = 1; }},
      {"alphaFromLuminance", [](BmpRequest& r, void*) { r.alphaFromLuminance = 1; }},
      {"transfer", [](BmpRequest& r, void*) { r.transfer = 2; }},
      {"gamma", [](BmpRequest& r, void*) { r.gamma = 2.2f; }},
      {"name case", [](BmpRequest& r, void*) { r.fileName = "A.png"; }},
  };
  BmpRequest base;
  base.fileName = "a.png";
  BmpHandle* first = manager->getBitmap(&base);
  for (const auto& [what, change] : shared) {
    BmpRequest r = base;
    change(r, &userData);
    EXPECT_EQ(manager->getBitmap(&r), first) << what;
  }
  // One reference from the first request and one from each of the six that found the same entry.
  EXPECT_EQ(manager->refCountOf(first), 7);
  for (const auto& [what, change] : separate) {
    BmpRequest r = base;
    change(r, &userData);
    BmpHandle* other = manager->getBitmap(&r);
    EXPECT_NE(other, first) << what;
    manager->releaseBitmap(other);
  }
  // The first request's values stay.
  EXPECT_EQ(static_cast<ZUtils::BufferInfo*>(first)->quiet, 0);
  EXPECT_EQ(static_cast<ZUtils::BufferInfo*>(first)->userData, nullptr);
  // Balances the seven references counted above.
  for (int i = 0; i < 7; ++i) manager->releaseBitmap(first);
}

// A hint in the name beats the file format, and the hints have an order: lin wins over srgb, and
// srgb wins over raw. So wood_lin_srgb.png is raw although it ends in srgb, and x_raw_srgb.png is
// sRGB. Without a hint PNG counts as sRGB and OpenEXR as raw.
TEST_F(BmpManagerTest, AutomaticTransferByNameThenFormat) {
  const std::string exr = dir.file("sky_srgb.exr");
  ASSERT_TRUE(runOk(std::string(testsupport::kConvert) + " -size 4x4 xc:gray " + exr));
  struct Case {
    std::string file;
    const char* resolved;
  } cases[] = {
      {flatPng("wood_lin_srgb.png", "#806040"), "raw based on file name substring"},
      {exr, "sRGB based on file name substring"},
      {flatPng("x_raw_srgb.png", "#806040"), "sRGB based on file name substring"},
      {flatPng("plain.png", "#806040"), "sRGB based on file format"},
      {flatPng("plain_raw.png", "#806040"), "raw based on file name substring"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    log.clear();
    BmpRequest r = request(c.file);
    r.transfer = ZUtils::kTransferAuto;
    BmpHandle* h = manager->getBitmap(&r);
    EXPECT_EQ(load(h).code(), 0);
    const auto lines = log.matching("Auto transfer function");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 39998);
    EXPECT_EQ(lines[0].second, "Auto transfer function for file \"" + c.file + "\" resolved to " + c.resolved);
    manager->releaseBitmap(h);
  }
  // The scanline OpenEXR file itself is linear.
  const std::string linear = dir.file("sky.exr");
  // The same bytes under a name without a hint, so only the format can decide this time.
  ASSERT_TRUE(runOk("cp " + exr + " " + linear));
  BmpRequest r = request(linear);
  r.transfer = ZUtils::kTransferAuto;
  BmpHandle* h = manager->getBitmap(&r);
  log.clear();
  load(h);
  EXPECT_EQ(log.matching("resolved to raw based on file format").size(), 1u);
  manager->releaseBitmap(h);
}

TEST_F(BmpManagerTest, SharedTransferObjects) {
  // A transfer that changes nothing has no object: a gamma this close to 1 counts as 1. Types 0
  // and 3 give null as well, whatever the gamma, so callers must expect null.
  EXPECT_EQ(manager->acquireTransfer({1, 1.0000005f}), nullptr);
  EXPECT_EQ(manager->acquireTransfer({0, 2.2f}), nullptr);
  EXPECT_EQ(manager->acquireTransfer({3, 2.2f}), nullptr);
  ZUtils::TransferFunction* a = manager->acquireTransfer({2, 1.0f});
  // Type 2 does not use gamma, so 1.0 and 3.0 share one object. Type 1 is shared only for the same
  // gamma.
  ZUtils::TransferFunction* b = manager->acquireTransfer({2, 3.0f});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  ZUtils::TransferFunction* g = manager->acquireTransfer({1, 2.2f});
  EXPECT_NE(g, a);
  EXPECT_EQ(manager->acquireTransfer({1, 2.2f}), g);
  EXPECT_EQ(manager->transferCount(), 2);
  // The object has two users, a and b, and is dropped when the second lets go. g was also acquired
  // twice and needs two releases.
  manager->releaseTransfer(a);
  EXPECT_EQ(manager->transferCount(), 2);
  manager->releaseTransfer(b);
  EXPECT_EQ(manager->transferCount(), 1);
  manager->releaseTransfer(g);
  manager->releaseTransfer(g);
  // Releasing null does nothing, which suits callers that got null from acquireTransfer.
  manager->releaseTransfer(nullptr);
  EXPECT_EQ(manager->transferCount(), 0);
}

TEST_F(BmpManagerTest, ContentHashSharesOneDecodedBuffer) {
  const std::string first = dir.file("first.exr"), second = dir.file("second.exr"), plain = dir.file("p.exr");
  ASSERT_TRUE(runOk(std::string(testsupport::kConvert) + " " + testsupport::assimpModel("3DS/IMAGE1.jpg") +
                    " -resize 16x16 " + plain));
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  // Both copies get the same hash attribute, and it is this attribute that marks them as equal
  // content.
  ASSERT_TRUE(runOk("exrstdattr -string oiio:SHA-1 " + hash + " " + plain + " " + first));
  ASSERT_TRUE(runOk("exrstdattr -string oiio:SHA-1 " + hash + " " + plain + " " + second));
  BmpRequest r1 = request(first), r2 = request(second);
  BmpHandle* h1 = manager->getBitmap(&r1);
  BmpHandle* h2 = manager->getBitmap(&r2);
  ASSERT_EQ(load(h1).code(), 0);
  ASSERT_EQ(load(h2).code(), 0);
  // The second entry has no pixels of its own. It points to the first and holds a reference on it,
  // hence the count of 2 below and the single loaded message.
  EXPECT_EQ(manager->getSharedSource(h2), h1);
  EXPECT_EQ(manager->getSharedSource(h1), nullptr);
  ASSERT_NE(manager->getBuffer(h1), nullptr);
  EXPECT_EQ(manager->getBuffer(h2), manager->getBuffer(h1));
  EXPECT_EQ(manager->refCountOf(h1), 2);
  EXPECT_EQ(log.matching("Bitmap file \"" + second + "\" references \"" + first + "\".").size(), 1u);
  EXPECT_EQ(log.matching(" loaded.").size(), 1u);  // decoded once
  // Unloading the borrower gives its reference back, while the first bitmap stays loaded for its
  // own user.
  manager->unloadBitmap(h2);
  const auto unref = log.matching("unreferenced by");
  ASSERT_EQ(unref.size(), 1u);
  EXPECT_EQ(unref[0].second, "Bitmap file \"" + first + "\" unreferenced by \"" + second + "\".");
  EXPECT_EQ(unref[0].first, 39998);
  EXPECT_EQ(manager->refCountOf(h1), 1);
  // A different transfer does not share.
  BmpRequest r3 = request(second);
  // The transfer has to match as well as the hash. The first bitmap is still loaded here, so this
  // entry had a candidate and turned it down.
  r3.transfer = 2;
  BmpHandle* h3 = manager->getBitmap(&r3);
  ASSERT_EQ(load(h3).code(), 0);
  EXPECT_EQ(manager->getSharedSource(h3), nullptr);
  for (BmpHandle* h : {h1, h2, h3}) manager->releaseBitmap(h);
}

TEST_F(BmpManagerTest, MissingFileFailsOnceAndStaysFailed) {
  const std::string missing = dir.file("missing.png");
  // Both passes end in the same error. With the abort setting on, the log also gets the message
  // about the missing asset and the abort call, both before the failure line.
  for (int abortOnMissing = 0; abortOnMissing < 2; ++abortOnMissing) {
    SCOPED_TRACE(abortOnMissing);
    log.clear();
    manager->setAbortOnMissingAsset(abortOnMissing);
    EXPECT_EQ(manager->getAbortOnMissingAsset(), abortOnMissing);
    BmpRequest r = request(missing);
    r.filterMode = abortOnMissing;  // an entry of its own
    BmpHandle* h = manager->getBitmap(&r);
    const ZUtils::ErrorCode e = load(h);
    EXPECT_EQ(e.code(), 2);  // the system's code for a missing file
    EXPECT_STREQ(e.record()->message, "The system cannot find the file specified.");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), abortOnMissing ? 3u : 1u);
    const auto& failed = lines.back();
    EXPECT_EQ(failed.first, 19998);
    EXPECT_EQ(failed.second, "Bitmap file \"" + missing + "\" failed to load: " + e.toString().ptr());
    if (abortOnMissing) {
      EXPECT_EQ(lines[0], std::make_pair(9998, "Missing asset \"" + missing + "\"; aborting render"));
      // The recording log notes an abort call as a pair with -1 in place of a message level.
      EXPECT_EQ(lines[1], std::make_pair(-1, std::string("abort 1")));
    }
    EXPECT_EQ(manager->getBuffer(h), nullptr);
    // Loaded means that loading was attempted, not that a buffer exists. This mark is what makes
    // the second call return the stored error without touching the file, so callers have to check
    // getBuffer.
    EXPECT_EQ(manager->isLoaded(h), 1);
    // Asked again: the same error, and nothing logged.
    log.clear();
    const ZUtils::ErrorCode again = load(h);
    EXPECT_STREQ(again.toString().ptr(), e.toString().ptr());
    EXPECT_TRUE(log.lines().empty());
    manager->releaseBitmap(h);
  }
  // A missing folder is told apart from a missing file.
  const std::string inMissingFolder = dir.file("nofolder/x.png");
  BmpRequest r = request(inMissingFolder);
  BmpHandle* h = manager->getBitmap(&r);
  // A missing folder gives 3 where a missing file gives 2.
  EXPECT_EQ(load(h).code(), 3);
  manager->releaseBitmap(h);
}

TEST_F(BmpManagerTest, LastReleaseKeepsEntriesWithoutUserData) {
  const std::string file = flatPng("kept.png", "#20c040");
  BmpRequest r = request(file);
  BmpHandle* h = manager->getBitmap(&r);
  ASSERT_EQ(load(h).code(), 0);
  ASSERT_NE(manager->getBuffer(h), nullptr);
  // The last reference frees the pixels but keeps the entry, so the handle can still be asked
  // about and the next request finds it again.
  manager->releaseBitmap(h);
  EXPECT_EQ(manager->entryCount(), 1);
  EXPECT_EQ(manager->getBuffer(h), nullptr);  // unloaded
  BmpHandle* again = manager->getBitmap(&r);
  EXPECT_EQ(again, h);
  EXPECT_EQ(manager->refCountOf(again), 1);
  // The entry is back with one reference but without pixels, so it must be loaded again before
  // use.
  EXPECT_EQ(manager->isLoaded(again), 0);
  manager->releaseBitmap(again);
  // With userData the entry goes with its last reference.
  int data = 0;
  r.userData = &data;
  // userData is not part of the key. Without a different filter mode this request would find the
  // entry above, which was made without userData.
  r.filterMode = 5;
  BmpHandle* owned = manager->getBitmap(&r);
  ASSERT_EQ(load(owned).code(), 0);
  EXPECT_EQ(manager->entryCount(), 2);
  // Here the entry itself is removed, so the handle must not be used after this line.
  manager->releaseBitmap(owned);
  EXPECT_EQ(manager->entryCount(), 1);
}

TEST_F(BmpManagerTest, RevalidationReloadsAChangedFile) {
  const std::string file = flatPng("change.png", "#ff0000");
  BmpRequest r = request(file);
  BmpHandle* h = manager->getBitmap(&r);
  ASSERT_EQ(load(h).code(), 0);
  EXPECT_EQ(manager->getBuffer(h)->getPixel(1, 1), ZUtils::AColor(1.0f, 0.0f, 0.0f, 1.0f));
  // Compares the file on disk with the state it was loaded from. An unchanged file keeps its
  // buffer, and a changed one is unloaded but not reloaded.
  manager->revalidateAll();
  EXPECT_NE(manager->getBuffer(h), nullptr);  // unchanged: still loaded
  flatPng("change.png", "#0000ff", 200, 100);  // a size of its own, in bytes too
  manager->revalidateAll();
  EXPECT_EQ(manager->getBuffer(h), nullptr);
  ASSERT_EQ(load(h).code(), 0);
  // The buffer has to be fetched again, since a pointer taken before the revalidation belongs to
  // the old pixels.
  ZUtils::BmpFloatBuf* b = manager->getBuffer(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->getWidth(), 200);
  EXPECT_EQ(b->getPixel(5, 5), ZUtils::AColor(0.0f, 0.0f, 1.0f, 1.0f));
  manager->releaseBitmap(h);
}

TEST_F(BmpManagerTest, InterfacesAndProviders) {
  // queryInterface returns an untyped pointer, so the cast must name the interface that belongs to
  // the id. Unknown ids give null.
  auto* base = static_cast<ZUtils::SceneBasePathInterface*>(
      manager->queryInterface(EXT_SCENE_BASE_PATH_INTERFACE));
  ASSERT_NE(base, nullptr);
  EXPECT_STREQ(base->getInterfaceName(), "EXT_SCENE_BASE_PATH_INTERFACE");
  auto* addRef = static_cast<ZUtils::BmpManagerAddRefToHandle*>(manager->queryInterface(2023070501));
  ASSERT_NE(addRef, nullptr);
  EXPECT_STREQ(addRef->getInterfaceName(), "LARGE_CONST(2023070501)");
  ASSERT_NE(manager->queryInterface(EXT_BMPMAN_LOCK_BUFFER_ACCESS), nullptr);
  EXPECT_EQ(manager->queryInterface(12345), nullptr);

  // A relative name is found in the scene base folder.
  flatPng("rel.png", "#ffffff");
  base->setSceneBasePath(dir.file("").c_str());
  BmpRequest r;
  r.fileName = "rel.png";
  BmpHandle* h = manager->getBitmap(&r);
  ASSERT_EQ(load(h).code(), 0);
  // Loading replaces the relative name in the entry by the full path where the file was found.
  EXPECT_STREQ(static_cast<ZUtils::BufferInfo*>(h)->fileName.ptr(), dir.file("rel.png").c_str());
  addRef->addRef(h);
  EXPECT_EQ(manager->refCountOf(h), 2);
  // With two references the bitmap counts as used and nothing happens. Once a single reference is
  // left the call unloads it and returns 1.
  EXPECT_EQ(manager->unloadIfUnused(h), 0);
  manager->releaseBitmap(h);
  EXPECT_EQ(manager->unloadIfUnused(h), 1);
  EXPECT_EQ(manager->getBuffer(h), nullptr);
  manager->releaseBitmap(h);

  // Claims names that contain .prov and counts how often it is asked for a buffer. It returns
  // none, which the manager must turn into an error.
  struct Provider : ZUtils::BmpBufferProvider {
    bool takesFile(const char* name, void*) override { return std::string(name).find(".prov") != std::string::npos; }
    ZUtils::BmpFloatBuf* createBuffer(const char*, void*, ZUtils::ResidencyManager*, ZUtils::ThreadManager*,
                                      ZUtils::ProgressCallback*) override {
      ++made;
      return nullptr;
    }
    int made = 0;
  } provider;
  EXPECT_EQ(manager->addBufferProvider(&provider), 1);
  // Adding the same provider twice is refused with 0, so it is not asked twice for one file.
  EXPECT_EQ(manager->addBufferProvider(&provider), 0);
  BmpRequest p;
  p.fileName = "x.prov";
  BmpHandle* ph = manager->getBitmap(&p);
  EXPECT_EQ(load(ph).code(), 1);  // a provider that makes nothing: cannot open
  EXPECT_EQ(provider.made, 1);
  // The provider is a local object and the manager lives on in the fixture, so it has to be
  // removed before the test ends. Removing it a second time has no effect.
  manager->removeBufferProvider(&provider);
  manager->removeBufferProvider(&provider);
  manager->releaseBitmap(ph);

  // A render-image texture of an ordinary image converts it into a companion beside it.
  const std::string relPath = dir.file("rel.png");
  BmpRequest zv = request(relPath);
  // Kind 3 needs a render image, so the manager writes a converted copy named after the original
  // plus .zvimg and reports success.
  zv.bufferKind = 3;
  BmpHandle* zh = manager->getBitmap(&zv);
  EXPECT_EQ(load(zh).code(), 0);
  EXPECT_TRUE(testsupport::fileThere(relPath + ".zvimg"));
  manager->releaseBitmap(zh);
}

TEST_F(BmpManagerTest, AbortedLogMarksLoadedWithoutLoading) {
  const std::string file = flatPng("abort.png", "#ffffff");
  // Must be set before loading, because the loader asks the log whether the user has aborted.
  log.abortAnswer = 1;
  BmpRequest r = request(file);
  BmpHandle* h = manager->getBitmap(&r);
  // An aborted load is not an error: the code is 0 and the entry is marked as loaded, yet there is
  // no buffer. Code that uses the bitmap has to test the buffer and not just the error.
  EXPECT_EQ(load(h).code(), 0);
  EXPECT_EQ(manager->isLoaded(h), 1);
  EXPECT_EQ(manager->getBuffer(h), nullptr);
  manager->releaseBitmap(h);
}

}  // namespace
