// The pixel checks of level 0, alpha from luminance, compact copies and the
// buffer's range, pixel and memory queries, on images made here and on PNG
// files checked against Pillow.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "support/run_tool.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/mip_map_buffer_fill.h"
#include "utils/imagefile/mip_map_test_support.h"
#include "utils/core/transfer_function.h"
#include "utils/core/win_thread_manager.h"

namespace {

using namespace ZUtils;

// Later tests pin down these images: the UV test and the partial coating are grey, the texture is
// coloured, and of those three only the partial coating has alpha below 255. The compact copy
// tests rely on this, because it decides which class a copy gets, or that there is none.
const char* const kMipJobsUVTest = "/usr/share/assimp/models/LWO/LWO2/uvtest.png";
const char* const kMipJobsLogo = "/usr/share/assimp/models/glTF/BoxTextured-glTF/CesiumLogoFlat.png";
const char* const kMipJobsTexture = "/usr/share/assimp/models/glTF2/BoxTexcoords-glTF/texture.png";
const char* const kMipJobsPartial = "/usr/share/assimp/models/glTF2/ClearCoat-glTF/PartialCoating_Alpha.png";

// w x h zero texels, then `fill` writes stored values directly.
template <class P>
std::unique_ptr<MipMapBmpBuf<P>> mipJobsImage(int w, int h, const std::function<void(P&, int, int)>& fill,
                                              TransferFunction* transfer = nullptr) {
  // The values are written after initFromImage, so they reach the texels without any conversion.
  // Components that a fill leaves alone stay zero, alpha included, so a case that needs an opaque
  // image must set alpha itself.
  auto b = std::make_unique<MipMapBmpBuf<P>>(nullptr, transfer, 0);
  std::vector<P> zero(size_t(w) * h, P{});
  ErrorCode error;
  b->initFromImage(error, zero.data(), w, h, 0);
  // ASSERT macros need a function returning void, so a failure here is only recorded and the fill
  // still runs.
  EXPECT_EQ(error.code(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) fill(*b->baseLevel->getPixelPtr(x, y), x, y);
  return b;
}

// Loads a file into level 0 only; callers that want more levels call prepareFiltering and
// buildLevels themselves. A load error is recorded with the path, and the buffer is returned all
// the same.
template <class P>
std::unique_ptr<MipMapBmpBuf<P>> mipJobsLoaded(const char* path, TransferFunction* transfer = nullptr) {
  auto b = std::make_unique<MipMapBmpBuf<P>>(nullptr, transfer, 0);
  ErrorCode error;
  b->loadFile(error, path, nullptr, nullptr, nullptr, 1);
  EXPECT_EQ(error.code(), 0) << path;
  return b;
}

// A null buffer gives the text "null", so a missing copy shows up as a name mismatch and not as a
// crash. The std::string result copies the characters before the local array goes away.
std::string mipJobsName(BmpFloatBuf* b) {
  char name[50] = {};
  return b ? b->getName(name, sizeof(name)) : "null";
}

// Runs both level 0 checks over small images of each format. Most failing cases differ from a
// passing one in a single texel or column, which shows that the scan covers every position and
// that the tolerance is as tight as expected.
TEST(MipMapPixelJobs, ChecksFindTheOneTexelThatFails) {
  struct Case {
    const char* what;
    std::function<BmpFloatBufCheckPixels*()> make;
    int opaque, grey;
  };
  // Owns every buffer until the test ends, because the table's functions hand out raw pointers.
  std::vector<std::unique_ptr<BmpFloatBuf>> keep;
  // The parameter is generic because the cast to the check interface starts from the concrete
  // buffer type, which is lost once the buffer is stored as a BmpFloatBuf. The raw pointer is
  // taken before the move empties b.
  auto hold = [&](auto b) {
    auto* raw = b.get();
    keep.push_back(std::move(b));
    return static_cast<BmpFloatBufCheckPixels*>(raw);
  };
  // Each entry holds a function and not a buffer, so an image is built only when its turn comes
  // and a failure while building it is reported under that case's name.
  const Case cases[] = {
      {"RGB32Bmp opaque grey", [&] { return hold(mipJobsImage<RGB32Bmp>(4, 3, [](RGB32Bmp& p, int, int) {
                                        p.data.c[0] = p.data.c[1] = p.data.c[2] = 9, p.data.c[3] = 255;
                                      })); }, 1, 1},
      {"RGB32Bmp one alpha 254", [&] { return hold(mipJobsImage<RGB32Bmp>(4, 3, [](RGB32Bmp& p, int x, int y) {
                                         // One step below full is enough to fail: 254 / 255 is
                                         // about 0.996. The colours stay zero, so the image still
                                         // counts as grey.
                                         p.data.c[3] = (x == 2 && y == 1) ? 254 : 255;
                                       })); }, 0, 1},
      {"RGB64Bmp one alpha 65534", [&] { return hold(mipJobsImage<RGB64Bmp>(4, 3, [](RGB64Bmp& p, int x, int y) {
                                           // The gap is far smaller here, 1 / 65535 or about
                                           // 0.000015, and must still count as translucent. A
                                           // tolerance chosen for bytes would miss it.
                                           p.data.c[3] = (x == 2 && y == 1) ? 65534 : 65535;
                                         })); }, 0, 1},
      {"AColorBmp within 1e-6", [&] { return hold(mipJobsImage<AColorBmp>(4, 3, [](AColorBmp& p, int, int) {
                                        // Green differs by 0.0000005. A float near 0.5 can hold
                                        // that difference, so this tests the tolerance and not
                                        // exact equality.
                                        p.data.c[0] = p.data.c[2] = 0.5f, p.data.c[1] = 0.5000005f, p.data.c[3] = 1;
                                      })); }, 1, 1},
      {"AColorBmp 0.501", [&] { return hold(mipJobsImage<AColorBmp>(4, 3, [](AColorBmp& p, int x, int) {
                                  p.data.c[0] = p.data.c[2] = 0.5f, p.data.c[3] = 1;
                                  p.data.c[1] = x == 3 ? 0.501f : 0.5f;
                                })); }, 1, 0},
      {"RGB32Bmp G 101", [&] { return hold(mipJobsImage<RGB32Bmp>(4, 3, [](RGB32Bmp& p, int x, int y) {
                                 // A single byte step, 1 / 255 or about 0.004, in the first texel
                                 // of the last row makes the image coloured.
                                 p.data.c[0] = p.data.c[2] = 100, p.data.c[3] = 255;
                                 p.data.c[1] = (x == 0 && y == 2) ? 101 : 100;
                               })); }, 1, 0},
      {"Float2Bmp zero", [&] { return hold(mipJobsImage<Float2Bmp>(4, 3, [](Float2Bmp&, int, int) {})); }, 1, 1},
      {"Float2Bmp (0, 0.25)", [&] { return hold(mipJobsImage<Float2Bmp>(4, 3, [](Float2Bmp& p, int x, int) {
                                      p.data.c[1] = x == 1 ? 0.25f : 0.0f;
                                    })); }, 1, 0},
      // No stored alpha: opaque without a look, though the decoded alpha is 0.
      {"MonoU8BmpMaya black", [&] { return hold(mipJobsImage<MonoU8BmpMaya>(4, 3, [](MonoU8BmpMaya&, int, int) {})); },
       1, 1},
      {"RGB24BmpMaya black", [&] { return hold(mipJobsImage<RGB24BmpMaya>(4, 3, [](RGB24BmpMaya&, int, int) {})); },
       1, 1},
      {"RGB24BmpMaya coloured", [&] { return hold(mipJobsImage<RGB24BmpMaya>(4, 3, [](RGB24BmpMaya& p, int, int) {
                                        p.data.c[0] = 3;
                                      })); }, 1, 0},
      {"RGBE32Bmp<1> black", [&] { return hold(mipJobsImage<RGBE32Bmp<1>>(4, 3, [](RGBE32Bmp<1>&, int, int) {})); },
       1, 1},
      {"RGBE32Bmp<1> coloured", [&] { return hold(mipJobsImage<RGBE32Bmp<1>>(4, 3, [](RGBE32Bmp<1>& p, int, int) {
                                        // In the usual RGBE coding an exponent of 0 means black
                                        // whatever the mantissas are, so the exponent is set
                                        // together with the one mantissa.
                                        p.data.m[0] = 128, p.data.e = 129;
                                      })); }, 1, 0},
      {"MonoU8Bmp", [&] { return hold(mipJobsImage<MonoU8Bmp>(4, 3, [](MonoU8Bmp& p, int x, int) {
                            // The texels differ from one another, but grey compares the channels
                            // within a texel, and a single channel has nothing to differ from.
                            p.data.c[0] = uint8_t(x);
                          })); }, 1, 1},
      {"never loaded", [&] { return hold(std::make_unique<MipMapBmpBuf<RGB32Bmp>>(nullptr, nullptr, 0)); }, 0, 0},
      {"tiled TIFF", [&] { return hold(std::make_unique<MipMapTIFBuf<RGB32Bmp>>(
                             nullptr, nullptr, new TIFTileLoaderParams(nullptr), nullptr, 0, nullptr, 0)); }, 0, 0},
      {"tiled OpenEXR", [&] { return hold(std::make_unique<MipMapEXRBuf<HalfBmp>>(
                                nullptr, nullptr, new EXRTileLoaderParams(nullptr), nullptr, 0, nullptr, 0)); }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BmpFloatBufCheckPixels* b = c.make();
    EXPECT_EQ(b->checkOpacity(), c.opaque);
    EXPECT_EQ(b->checkIfMonochrome(), c.grey);
  }
}

// Cuts 3 rows into 16 slices, so most slices have no row to look at. Those must not change the
// answer, whichever row holds the failing texel; failing row -1 stands for an image with none.
TEST(MipMapPixelJobs, FewerRowsThanSlicesAnswerAsOneSliceDoes) {
  std::unique_ptr<WinThreadManager> pool(newDefaultThreadManager());
  using Buf = MipMapBuffer<RGB32Bmp, 0>;
  for (int failingRow = -1; failingRow < 3; ++failingRow) {
    SCOPED_TRACE("failing row " + std::to_string(failingRow));
    // The bad texel sits in the last of the 5 columns, so a row scan that stops early would miss
    // it.
    auto b = mipJobsImage<RGB32Bmp>(5, 3, [&](RGB32Bmp& p, int x, int y) {
      p.data.c[3] = (y == failingRow && x == 4) ? 0 : 255;
    });
    // Sets up the check job by hand in order to choose the slice count, which checkOpacity does
    // not let a caller do. With one slice and a null pool the work runs on the calling thread.
    auto run = [&](int slices, ThreadManager* threads) {
      const Buf::OpaquePredicate predicate;
      Buf::CheckImageMT<Buf::OpaquePredicate> job;
      job.buffer = b.get();
      job.predicate = &predicate;
      job.itemCount = slices;
      // An inline run leaves flush-to-zero set on this thread.
      const unsigned mode = _mm_getcsr();
      MultiThreadedFor::runOnPool(&job, threads, slices, slices, nullptr, 0);
      // Puts the floating-point mode back, so that the runs and tests that follow on this thread
      // do not inherit it.
      _mm_setcsr(mode);
      return job.result.load();
    };
    EXPECT_EQ(run(16, pool.get()), run(1, nullptr));
    // The line above only shows that the two runs agree; this one ties them to the right answer,
    // in case both are wrong.
    EXPECT_EQ(run(16, pool.get()), failingRow < 0 ? 1 : 0);
  }
}

// Pillow's answer: alpha all 255, and R = G = B everywhere.
std::pair<int, int> mipJobsPillowChecks(const char* path) {
  const std::string out = testsupport::runTool(
      std::string("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGBA'); "
                  "r, g, b, a = im.split(); "
                  "sys.stdout.write('%d %d' % (a.getextrema()[0] == 255, list(r.getdata()) == list(g.getdata()) == "
                  "list(b.getdata())))\" ") +
      path);
  // The script prints two digits with a space between, so "1 0" becomes {1, 0}: opaque, not grey.
  return {out[0] - '0', out[2] - '0'};
}

// Pillow is compared with the table first and the buffer second, so a changed sample file can be
// told apart from a wrong check.
TEST(MipMapPixelJobs, RealFilesAgreeWithPillow) {
  const std::pair<const char*, std::pair<int, int>> files[] = {
      {kMipJobsTexture, {1, 0}}, {kMipJobsPartial, {0, 1}}, {kMipJobsUVTest, {1, 1}}};
  for (const auto& [path, expected] : files) {
    SCOPED_TRACE(path);
    EXPECT_EQ(mipJobsPillowChecks(path), expected);
    auto b = mipJobsLoaded<RGB32Bmp>(path);
    EXPECT_EQ(b->checkOpacity(), expected.first);
    EXPECT_EQ(b->checkIfMonochrome(), expected.second);
  }
}

// Covers an opaque image, whose alpha is replaced while its colours stay, a translucent one that
// must stay as it is, and the half and signed formats.
TEST(MipMapPixelJobs, AlphaFromLuminanceOfOpaqueImages) {
  struct Case {
    uint8_t r, g, b, alpha;
  };
  // The expected alphas fit 0.30 R + 0.59 G + 0.11 B on a 0 to 1 scale, times 256, cut to an
  // integer and capped at 255. Pure green gives 0.59 * 256 = 151.04, so 151; (200, 100, 50) gives
  // about 124.99, so 124; white reaches 256 and is capped.
  const Case cases[] = {{255, 0, 0, 76},      {0, 255, 0, 151},     {0, 0, 255, 28}, {200, 100, 50, 124},
                        {128, 128, 128, 128}, {255, 255, 255, 255}, {0, 0, 0, 0}};
  const int n = int(std::size(cases));
  auto b = mipJobsImage<RGB32Bmp>(n, 2, [&](RGB32Bmp& p, int x, int) {
    // The bytes are stored blue first, so red goes to c[2] and blue to c[0].
    p.data.c[2] = cases[x].r, p.data.c[1] = cases[x].g, p.data.c[0] = cases[x].b, p.data.c[3] = 255;
  });
  b->alphaFromLuminance();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < n; ++x) {
      const auto& c = b->baseLevel->getPixelPtr(x, y)->data.c;
      EXPECT_EQ(int(c[3]), cases[x].alpha) << x;
      EXPECT_EQ(c[2], cases[x].r);
      EXPECT_EQ(c[1], cases[x].g);
      EXPECT_EQ(c[0], cases[x].b);
    }

  // One translucent pixel: nothing changes.
  auto translucent = mipJobsImage<RGB32Bmp>(4, 4, [](RGB32Bmp& p, int x, int y) {
    p.data.c[2] = 200, p.data.c[3] = (x == 3 && y == 3) ? 254 : 255;
  });
  translucent->alphaFromLuminance();
  // Red 200 would give about 0.30 * 200 / 255 * 256 = 60, so an alpha still at 255 shows that one
  // translucent texel in the far corner stops the change for the whole image.
  EXPECT_EQ(translucent->baseLevel->getPixelPtr(0, 0)->data.c[3], 255);

  auto half = mipJobsImage<HalfBmp>(2, 2, [](HalfBmp& p, int, int) {
    for (auto& c : p.data.c) c = floatToHalf(1.0f);
  });
  half->alphaFromLuminance();
  // White has luminance 1, so the stored bits must equal those of 1.0 whether the alpha was
  // recomputed or left alone.
  EXPECT_EQ(half->baseLevel->getPixelPtr(1, 1)->data.c[3], floatToHalf(1.0f));

  // Signed colour values come back as they were.
  auto signedBuf = mipJobsImage<RGB32BmpSigned>(3, 1, [](RGB32BmpSigned& p, int x, int) {
    // 127 is the largest signed byte and counts as opaque, as the signed compact copy below also
    // requires. The colours include -1 and -127, which a clamp to 0 would destroy.
    p.data.c[0] = int8_t(x == 0 ? -1 : x == 1 ? -127 : 100), p.data.c[1] = 0, p.data.c[2] = 0, p.data.c[3] = 127;
  });
  signedBuf->alphaFromLuminance();
  EXPECT_EQ(signedBuf->baseLevel->getPixelPtr(0, 0)->data.c[0], -1);
  EXPECT_EQ(signedBuf->baseLevel->getPixelPtr(1, 0)->data.c[0], -127);
  EXPECT_EQ(signedBuf->baseLevel->getPixelPtr(2, 0)->data.c[0], 100);
}

// R, G, B bytes of every pixel, as Pillow decodes the file.
std::vector<uint8_t> mipJobsPillowRGB(const char* path) {
  const std::string hex = testsupport::runTool(
      std::string("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                  "sys.stdout.write(Image.open(sys.argv[1]).convert('RGB').tobytes().hex())\" ") +
      path);
  std::vector<uint8_t> bytes;
  // Two hex digits make one byte: "ff0080" becomes 255, 0, 128. The bound i + 1 leaves out a lone
  // last character.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Grey files must shrink to one channel, coloured ones to three, and a translucent one must give
// no copy. Each copy's texels are compared with Pillow's decoding and not with the source buffer,
// so an error made while loading would show too.
TEST(MipMapPixelJobs, CompactCopiesOfRealFiles) {
  {
    const std::vector<uint8_t> pillow = mipJobsPillowRGB(kMipJobsUVTest);
    auto b = mipJobsLoaded<RGB32Bmp>(kMipJobsUVTest);
    for (int maya : {0, 1}) {
      std::unique_ptr<BmpFloatBuf> copy(b->makeCompactCopy(maya));
      // This must stop the test on a mismatch, because the static_cast below relies on the name to
      // know the class.
      ASSERT_EQ(mipJobsName(copy.get()), maya ? "MipMapBmpBuf<MonoU8BmpMaya>" : "MipMapBmpBuf<MonoU8Bmp>");
      // Each copy is read as its own class.
      auto countMismatches = [&](auto* mono) {
        // The file is grey, so Pillow's red byte stands for all three. Counting the mismatches
        // gives one failure with a total where a check per texel could give thousands.
        int mismatches = 0;
        for (int y = 0; y < b->height; ++y)
          for (int x = 0; x < b->width; ++x)
            mismatches += mono->baseLevel->getPixelPtr(x, y)->data.c[0] != pillow[3 * (size_t(y) * b->width + x)];
        return mismatches;
      };
      MipMapBmpFloatBuf* buffer = static_cast<MipMapBmpFloatBuf*>(copy.get());
      EXPECT_EQ(maya ? countMismatches(static_cast<MipMapBuffer<MonoU8BmpMaya, 0>*>(buffer))
                     : countMismatches(static_cast<MipMapBuffer<MonoU8Bmp, 0>*>(buffer)),
                0);
    }
  }
  {
    const std::vector<uint8_t> pillow = mipJobsPillowRGB(kMipJobsTexture);
    auto b = mipJobsLoaded<RGB32Bmp>(kMipJobsTexture);
    for (int maya : {0, 1}) {
      std::unique_ptr<BmpFloatBuf> copy(b->makeCompactCopy(maya));
      ASSERT_EQ(mipJobsName(copy.get()), maya ? "MipMapBmpBuf<RGB24BmpMaya>" : "MipMapBmpBuf<RGB24Bmp>");
      auto countMismatches = [&](auto* rgb) {
        int mismatches = 0;
        for (int y = 0; y < b->height; ++y)
          for (int x = 0; x < b->width; ++x) {
            const uint8_t* c = rgb->baseLevel->getPixelPtr(x, y)->data.c;
            const uint8_t* e = &pillow[3 * (size_t(y) * b->width + x)];
            // The copy stores blue first and Pillow gives red first, so c[0] is compared with
            // e[2].
            mismatches += c[0] != e[2] || c[1] != e[1] || c[2] != e[0];
          }
        return mismatches;
      };
      MipMapBmpFloatBuf* buffer = static_cast<MipMapBmpFloatBuf*>(copy.get());
      EXPECT_EQ(maya ? countMismatches(static_cast<MipMapBuffer<RGB24BmpMaya, 0>*>(buffer))
                     : countMismatches(static_cast<MipMapBuffer<RGB24Bmp, 0>*>(buffer)),
                0);
    }
  }
  // This file is grey but has translucent texels, and dropping its alpha would lose data.
  EXPECT_EQ(mipJobsLoaded<RGB32Bmp>(kMipJobsPartial)->makeCompactCopy(0), nullptr);
}

// Shows that the class of a copy depends on the source format, on its content and, for some
// formats only, on the maya argument.
TEST(MipMapPixelJobs, CompactCopyChoiceByFormat) {
  // The texels are 0, 40 and 80 in all channels. Both values of maya give the same class here,
  // unlike the RGB32Bmp sources above.
  auto greyRGB24 = mipJobsImage<RGB24Bmp>(3, 2, [](RGB24Bmp& p, int x, int) {
    for (auto& c : p.data.c) c = uint8_t(40 * x);
  });
  for (int maya : {0, 1}) {
    std::unique_ptr<BmpFloatBuf> copy(greyRGB24->makeCompactCopy(maya));
    EXPECT_EQ(mipJobsName(copy.get()), "MipMapBmpBuf<MonoU8Bmp>");
  }
  // Alpha 0.99999 in the last column is only 0.00001 short of 1, yet it must block the copy
  // although the colours are grey.
  auto translucentGrey = mipJobsImage<AColorBmp>(3, 2, [](AColorBmp& p, int x, int) {
    p.data.c[0] = p.data.c[1] = p.data.c[2] = 0.5f, p.data.c[3] = x == 2 ? 0.99999f : 1.0f;
  });
  EXPECT_EQ(translucentGrey->makeCompactCopy(0), nullptr);
  auto opaqueGrey = mipJobsImage<AColorBmp>(3, 2, [](AColorBmp& p, int x, int) {
    p.data.c[0] = p.data.c[1] = p.data.c[2] = 0.25f * x, p.data.c[3] = 1.0f;
  });
  std::unique_ptr<BmpFloatBuf> fp(opaqueGrey->makeCompactCopy(1));
  EXPECT_EQ(mipJobsName(fp.get()), "MipMapBmpBuf<MonoFPBmpMaya>");

  auto signedColour = mipJobsImage<RGB32BmpSigned>(1, 1, [](RGB32BmpSigned& p, int, int) {
    p.data.c[2] = -1, p.data.c[1] = 0, p.data.c[0] = 127, p.data.c[3] = 127;
  });
  std::unique_ptr<BmpFloatBuf> s24(signedColour->makeCompactCopy(0));
  ASSERT_EQ(mipJobsName(s24.get()), "MipMapBmpBuf<RGB24BmpSigned>");
  const auto& c = static_cast<MipMapBuffer<RGB24BmpSigned, 0>*>(static_cast<MipMapBmpFloatBuf*>(s24.get()))
                      ->baseLevel->getPixelPtr(0, 0)
                      ->data.c;
  // The order is reversed on the way: the source held -1 in c[2] and 127 in c[0], while this
  // three-byte signed format has them in c[0] and c[2]. RGB24Bmp, by contrast, keeps blue first.
  EXPECT_EQ(int(c[0]), -1);
  EXPECT_EQ(int(c[1]), 0);
  EXPECT_EQ(int(c[2]), 127);

  std::vector<std::unique_ptr<BmpFloatBuf>> none;
  none.push_back(mipJobsImage<ColorBmp>(2, 2, [](ColorBmp&, int, int) {}));
  none.push_back(mipJobsImage<Float2Bmp>(2, 2, [](Float2Bmp&, int, int) {}));
  // Alpha is set to full, so the null result comes from the format and not from translucency.
  none.push_back(mipJobsImage<RGB64Bmp>(2, 2, [](RGB64Bmp& p, int, int) { p.data.c[3] = 65535; }));
  none.push_back(mipJobsImage<MonoU8Bmp>(2, 2, [](MonoU8Bmp&, int, int) {}));
  none.push_back(mipJobsImage<MonoFPBmp>(2, 2, [](MonoFPBmp&, int, int) {}));
  none.push_back(std::make_unique<MipMapTIFBuf<RGB32Bmp>>(nullptr, nullptr, new TIFTileLoaderParams(nullptr),
                                                           nullptr, 0, nullptr, 0));
  for (auto& b : none) EXPECT_EQ(b->makeCompactCopy(0), nullptr) << mipJobsName(b.get());
}

// Changes many settings on the source before copying and expects them in the copy, while the mip
// levels are not carried over.
TEST(MipMapPixelJobs, ACopyKeepsTheSettingsOfItsSource) {
  std::unique_ptr<TransferFunction> srgb(TransferFunction::create({2, 1.0f}));
  auto b = mipJobsLoaded<RGB32Bmp>(kMipJobsTexture, srgb.get());
  b->prepareFiltering(1);
  // Builds further levels on purpose, so that the single level of the copy below means something.
  b->buildLevels(2);
  b->setInterpolation(2);
  b->setFilterType(1);
  b->setFilterParams({0.5f, 3.0f, 8.0f, 1});
  b->valueScale = 2.0f;
  b->windowMapping.dataX = 3;
  b->windowMapping.windowsDiffer = 1;
  b->unsignedColorSource = 1;
  std::unique_ptr<BmpFloatBuf> copy(b->makeCompactCopy(0));
  auto* c = static_cast<MipMapBuffer<RGB24Bmp, 0>*>(static_cast<MipMapBmpFloatBuf*>(copy.get()));
  // A static_cast leaves a null pointer null, so checking after the casts still catches a missing
  // copy.
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->numLevels, 1);
  EXPECT_EQ(c->levels[0], c->baseLevel);
  EXPECT_EQ(c->levelBuilt[0].load(), 1);
  EXPECT_EQ(c->width, b->width);
  EXPECT_EQ(c->height, b->height);
  EXPECT_EQ(c->levelWidths[0], b->width);
  EXPECT_EQ(c->valueScale, 2.0f);
  EXPECT_EQ(c->interpolation, 2);
  EXPECT_EQ(c->filterType, 1);
  EXPECT_EQ(c->filterParams.gaussAlpha, 3.0f);
  EXPECT_EQ(c->filterParams.singleLevel, 1);
  EXPECT_EQ(c->windowMapping.dataX, 3);
  EXPECT_EQ(c->windowMapping.windowsDiffer, 1);
  EXPECT_EQ(c->unsignedColorSource, 1);
  // The copy shares the transfer function by pointer, so the function has to outlive both buffers;
  // declaring srgb first makes it the last to be destroyed.
  EXPECT_EQ(c->decoder.transfer, srgb.get());
  EXPECT_EQ(c->decoder.lut, srgb->getLUT(1));
  EXPECT_NE(c->decoder.inverseTransfer, nullptr);
  AColor lo, hi, clo, chi;
  // Only the colour channels are compared, since the copy has dropped the alpha channel.
  b->baseLevel->getRange(lo, hi);
  c->baseLevel->getRange(clo, chi);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(clo[k], lo[k]);
    EXPECT_EQ(chi[k], hi[k]);
  }
  // The source used its class's shared pool, so the copy takes its own.
  EXPECT_EQ(b->threadManager, (MipMapBuffer<RGB32Bmp, 0>::sharedThreadManager));
  // The shared pool is a static member of each template instance, so the two classes have separate
  // ones. The extra parentheses keep the comma between the template arguments from splitting the
  // macro's argument.
  EXPECT_EQ(c->threadManager, (MipMapBuffer<RGB24Bmp, 0>::sharedThreadManager));

  std::unique_ptr<WinThreadManager> own(newDefaultThreadManager());
  // A pool given to the source explicitly is passed on to the copy, in place of the shared pool of
  // the copy's class.
  b->threadManager = own.get();
  std::unique_ptr<BmpFloatBuf> second(b->makeCompactCopy(1));
  ASSERT_NE(second, nullptr);
  auto* maya = static_cast<MipMapBuffer<RGB24BmpMaya, 0>*>(static_cast<MipMapBmpFloatBuf*>(second.get()));
  EXPECT_EQ(maya->threadManager, own.get());
  // Locals are destroyed in reverse order, which would end the pool before b, which still points
  // to it. The resets release the buffers while the pool is alive.
  second.reset();
  copy.reset();
  b.reset();
}

TEST(MipMapPixelJobs, CompactCopyAllocationFailureGivesNull) {
  auto b = mipJobsImage<RGB24Bmp>(64, 64, [](RGB24Bmp&, int, int) {});
  // Runs the check once while memory is still available, so that anything set up on first use is
  // not what fails below.
  b->checkIfMonochrome();
  // The copy needs at least 64 * 64 = 4096 bytes for its texels, well above this limit.
  zorv::failAllocationsAbove(1000);
  BmpFloatBuf* copy = b->makeCompactCopy(0);
  // Lifted before the check, so that the test framework can allocate again even when it has to
  // report a failure.
  zorv::clearAllocationFailures();
  EXPECT_EQ(copy, nullptr);
}

std::vector<float> mipJobsPillowExtrema(const char* path) {
  const std::string out = testsupport::runTool(
      std::string("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                  "e = Image.open(sys.argv[1]).convert('RGB').getextrema(); "
                  "sys.stdout.write(' '.join(str(v) for p in e for v in p))\" ") +
      path);
  std::vector<float> v;
  size_t at = 0;
  while (at < out.size()) {
    size_t used = 0;
    // stof skips leading spaces and counts them in used, so adding it to the position lands just
    // after the number. From "0 255" it takes 1 character, then 4 from " 255".
    v.push_back(std::stof(out.substr(at), &used));
    at += used;
  }
  return v;
}

// Compares the value range with Pillow's extremes, with and without a transfer function, then
// checks the answers of buffers that hold no image, and the pixel and memory queries.
TEST(MipMapPixelJobs, ValueRangePixelsAndMemory) {
  const std::vector<float> e = mipJobsPillowExtrema(kMipJobsLogo);
  ASSERT_EQ(e.size(), 6u);
  std::unique_ptr<TransferFunction> srgb(TransferFunction::create({2, 1.0f}));
  for (TransferFunction* t : {static_cast<TransferFunction*>(nullptr), srgb.get()}) {
    SCOPED_TRACE(t ? "sRGB" : "none");
    auto b = mipJobsLoaded<RGB24Bmp>(kMipJobsLogo, t);
    AColor lo, hi;
    b->getValueRange(lo, hi);
    for (int k = 0; k < 3; ++k) {
      // Pillow lists a minimum and a maximum per channel, so channel k sits at 2k and 2k + 1,
      // scaled here by 1 / 255. Both go through the red slot whatever k is, which works because
      // the transfer function is expected to treat the channels alike.
      AColor elo(e[2 * k] * 0.003921569f, 0, 0, 1), ehi(e[2 * k + 1] * 0.003921569f, 0, 0, 1);
      if (t) t->applyTo(elo), t->applyTo(ehi);
      EXPECT_FLOAT_EQ(lo[k], elo[0]);
      EXPECT_FLOAT_EQ(hi[k], ehi[0]);
    }
    EXPECT_EQ(lo.alpha, 1.0f);
    EXPECT_EQ(hi.alpha, 1.0f);
  }
  for (TransferFunction* t : {static_cast<TransferFunction*>(nullptr), srgb.get()}) {
    MipMapTIFBuf<RGB32Bmp> tiled(nullptr, nullptr, new TIFTileLoaderParams(nullptr), nullptr, 0, t, 0);
    AColor lo, hi;
    tiled.getValueRange(lo, hi);
    // A tiled buffer that has loaded nothing answers with the fixed range 0 to 1, and the transfer
    // function does not alter it.
    EXPECT_EQ(lo, AColor(0, 0, 0, 0));
    EXPECT_EQ(hi, AColor(1, 1, 1, 1));
    EXPECT_EQ(tiled.getPixel(0, 0), AColor(0, 0, 0, 0));
    EXPECT_EQ(tiled.getMemUsage(), 0);
  }
  for (TransferFunction* t : {static_cast<TransferFunction*>(nullptr), srgb.get()}) {
    auto b = mipJobsImage<RGB32Bmp>(
        8, 4, [](RGB32Bmp& p, int, int) { p.data.c[0] = 0, p.data.c[1] = 64, p.data.c[2] = 255, p.data.c[3] = 128; },
        t);
    // The expected values are plain byte / 255, such as 64 / 255 = 0.2509804, in both passes:
    // getPixel does not apply the transfer function, while getValueRange does.
    const AColor c = b->getPixel(0, 0);
    EXPECT_FLOAT_EQ(c.color.r, 1.0f);
    EXPECT_FLOAT_EQ(c.color.g, 0.2509804f);
    EXPECT_FLOAT_EQ(c.color.b, 0.0f);
    EXPECT_FLOAT_EQ(c.alpha, 0.5019608f);
    EXPECT_EQ(b->getMemUsage(), 8 * 4 * 4);
    b->prepareFiltering(1);
    b->buildLevels(2);
    // The sum covers every built level: 32 + 8 + 2 = 42 texels of 4 bytes, or 168. Before
    // building, only the 128 bytes of level 0 count.
    EXPECT_EQ(b->getMemUsage(), (8 * 4 + 4 * 2 + 2 * 1) * 4);
  }
  // Without an image there is no level 0 to read, so both queries must answer zero and not follow
  // a missing level.
  MipMapBmpBuf<RGB32Bmp> empty(nullptr, nullptr, 0);
  EXPECT_EQ(empty.getMemUsage(), 0);
  EXPECT_EQ(empty.getPixel(0, 0), AColor(0, 0, 0, 0));
}

}  // namespace
