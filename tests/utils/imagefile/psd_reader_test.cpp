// The PSD reader: merged images of ImageMagick's documents against its own decode, and layered
// documents from tests/data/psd/make_psd_fixtures.py for groups, single layers, alpha channels,
// colour modes, blend modes, masks, clipping and pass-through groups.
#include "utils/imagefile/psd_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/image_oracles.h"
#include "support/image_sink.h"
#include "support/run_tool.h"
#include "test_data_dir.h"
#include "utils/imagefile/image_file.h"
#include "utils/image/img_error.h"

namespace {

using testsupport::RecordingImgBuffer;

struct PsdPixel {
  int r, g, b, a;
  bool operator==(const PsdPixel&) const = default;
};

std::ostream& operator<<(std::ostream& os, const PsdPixel& p) {
  return os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

// The sink's float pixels back as bytes (the reader hands out byte / 255).
std::vector<PsdPixel> psdBytes(const RecordingImgBuffer& sink) {
  std::vector<PsdPixel> out;
  for (int y = 0; y < sink.height; ++y)
    for (int x = 0; x < sink.width; ++x) {
      const ZUtils::AColor c = sink.at(x, y);
      const auto b = [](float v) { return int(std::lround(v * 255.0f)); };
      out.push_back({b(c[0]), b(c[1]), b(c[2]), b(c[3])});
    }
  return out;
}

class PsdFixtures : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new testsupport::ScratchDir;
    ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kPython) +
                                   " " SOLVANE_TEST_DATA_DIR "/psd/make_psd_fixtures.py '" +
                                   folder->file("") + "'"));
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  static std::string path(const char* name) { return folder->file(name); }

  // The image through the dispatch, with the two selection texts.
  static ZUtils::ErrorCode load(const char* name, const char* layer, const char* alpha,
                                std::vector<PsdPixel>& out) {
    RecordingImgBuffer sink;
    const ZUtils::ErrorCode e = LoadImageFile(path(name).c_str(), layer, alpha, &sink, nullptr);
    out = e ? std::vector<PsdPixel>{} : psdBytes(sink);
    return e;
  }
  static std::vector<PsdPixel> pixels(const char* name, const char* layer, const char* alpha) {
    std::vector<PsdPixel> out;
    const ZUtils::ErrorCode e = load(name, layer, alpha, out);
    EXPECT_FALSE(e) << name << " " << (layer ? layer : "-") << ": " << e.toString().ptr();
    return out;
  }

  static testsupport::ScratchDir* folder;
};

testsupport::ScratchDir* PsdFixtures::folder = nullptr;

TEST_F(PsdFixtures, GroupsSingleLayersAndAlphaChannels) {
  const PsdPixel merged{10, 20, 30, 255}, clear{0, 0, 0, 0}, half{99, 0, 128, 255}, red{200, 0, 0, 255},
      deep{0, 255, 0, 255}, white{255, 255, 255, 255};
  const struct {
    const char* layer;
    const char* alpha;
    std::vector<PsdPixel> want;
  } cases[] = {
      {nullptr, nullptr, std::vector<PsdPixel>(8, merged)},
      {"Composite", "Default", std::vector<PsdPixel>(8, merged)},
      // The named alpha channel multiplies the merged image's alpha.
      {"Composite",
       "Matte",
       {{10, 20, 30, 0}, {10, 20, 30, 64}, {10, 20, 30, 128}, merged, merged, merged, merged, merged}},
      // The group keeps its transparency: the nested group's layer shows only on the second row.
      {"Group A", "Default", {half, half, clear, clear, red, red, deep, deep}},
      // Any other alpha text makes empty pixels white and opaque, then multiplies by the channel.
      {"Group A",
       "Matte",
       {{99, 0, 128, 0}, {99, 0, 128, 64}, {255, 255, 255, 128}, white, red, red, deep, deep}},
      {"Red", "ZorvSingleLayer", {red, red, clear, clear, red, red, clear, clear}},
      // A layer away from the origin gives the merged image.
      {"Offset", "ZorvSingleLayer", std::vector<PsdPixel>(8, merged)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pixels("layers.psd", c.layer, c.alpha), c.want)
        << (c.layer ? c.layer : "-") << " / " << (c.alpha ? c.alpha : "-");
  }
  // Only top-level groups are found by name.
  std::vector<PsdPixel> none;
  for (const char* name : {"Inner", "Red", "Nowhere"}) {
    const ZUtils::ErrorCode e = load("layers.psd", name, "Default", none);
    EXPECT_EQ(e.code(), 2) << name;
    EXPECT_STREQ(ZUtils::getImgErrorString(e), "error reading file") << name;
  }
}

TEST_F(PsdFixtures, ColourModesAndDepths) {
  std::vector<PsdPixel> out;
  // 32 bits: the merged floats only.
  EXPECT_EQ(pixels("float32.psd", "Composite", nullptr),
            (std::vector<PsdPixel>{{127, 255, 0, 255}, {51, 0, 255, 255}}));
  EXPECT_STREQ(ZUtils::getImgErrorString(load("float32.psd", "G", "Default", out)),
               "format is not supported");

  EXPECT_STREQ(ZUtils::getImgErrorString(load("duotone.psd", nullptr, nullptr, out)),
               "format is not supported");
  double light[3];
  labToRGB(99, 0, 0, light);
  const int l = int(light[0] * 255);
  EXPECT_GE(l, 250);
  EXPECT_EQ(pixels("duotone.psd", "Composite", nullptr),
            (std::vector<PsdPixel>{{0, 0, 0, 255}, {l, int(light[1] * 255), int(light[2] * 255), 255}}));

  EXPECT_EQ(pixels("indexed.psd", nullptr, nullptr),
            (std::vector<PsdPixel>{{3, 252, 7, 255}, {250, 5, 7, 255}}));
  EXPECT_STREQ(ZUtils::getImgErrorString(load("indexed_bad.psd", nullptr, nullptr, out)),
               "error in file format");

  const std::vector<PsdPixel> lab = pixels("lab.psd", nullptr, nullptr);
  ASSERT_EQ(lab.size(), 2u);
  for (int v : {lab[0].r, lab[0].g, lab[0].b}) EXPECT_GE(v, 254);
  EXPECT_EQ(lab[1], (PsdPixel{0, 0, 0, 255}));
}

TEST_F(PsdFixtures, PackBitsRowsThatOverrunAreRefused) {
  std::vector<PsdPixel> out;
  EXPECT_STREQ(ZUtils::getImgErrorString(load("packbits_long.psd", nullptr, nullptr, out)),
               "error in file format");
  EXPECT_STREQ(ZUtils::getImgErrorString(load("packbits_layer.psd", "G", "Default", out)),
               "error in file format");

  const struct {
    std::vector<uint8_t> in;
    size_t length;
    int code;
  } cases[] = {
      {{2, 1, 2, 3}, 3, kPSDOk},          {{0xfe, 9}, 3, kPSDOk},
      {{0x80, 1, 5, 6}, 2, kPSDOk},        // -128 is passed over
      {{2, 1, 2, 3}, 2, kPSDFormatError},  // a literal past the row
      {{0xfd, 9}, 3, kPSDFormatError},     // a repeat past the row
      {{3, 1, 2}, 4, kPSDFormatError},     // a literal wanting bytes the row does not have
      {{0xff}, 2, kPSDFormatError},        // a repeat without its byte
      {{0, 1}, 2, kPSDFormatError},        // the input ends before the row is full
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> row(c.length + 1, 7);
    EXPECT_EQ(unpackBits(c.in.data(), c.in.size(), row.data(), c.length), c.code)
        << int(c.in[0]) << " " << c.length;
    EXPECT_EQ(row[c.length], 7) << "nothing past the row";
  }
}

TEST_F(PsdFixtures, PassThroughClippingAndEmptyGroups) {
  // The pass-through group multiplies its layer straight onto the layer below it, with its opacity
  // and its mask (left pixel only).
  EXPECT_EQ(pixels("pass.psd", "Top", "Default"),
            (std::vector<PsdPixel>{{128, 63, 63, 255}, {128, 128, 128, 255}}));
  // The hidden first clipped layer is passed over; the second still clips to the base's alpha.
  EXPECT_EQ(pixels("clip.psd", "C", "Default"), (std::vector<PsdPixel>{{49, 49, 177, 255}, {0, 0, 0, 0}}));
  EXPECT_EQ(pixels("empty_groups.psd", "T", "Default"), (std::vector<PsdPixel>{{10, 20, 30, 255}}));
  // A group record is no clipped layer, even with its clipping byte set.
  EXPECT_EQ(pixels("clip_group.psd", "K", "Default"), (std::vector<PsdPixel>{{10, 20, 30, 255}}));
}

TEST_F(PsdFixtures, DissolveRepeatsOnEveryLoad) {
  const std::vector<PsdPixel> first = pixels("dissolve.psd", "G", "Default");
  ASSERT_EQ(first.size(), 256u);
  int shown = 0;
  for (const PsdPixel& p : first) {
    ASSERT_TRUE(p.a == 0 || p.a == 255);
    shown += p.a == 255;
  }
  EXPECT_GT(shown, 80);
  EXPECT_LT(shown, 176);
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) (void)std::rand();
  });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pixels("dissolve.psd", "G", "Default"), first);
  stop = true;
  other.join();
}

// ImageMagick's documents of a 64 x 48 copy of a real picture.
class PsdMagick : public testing::Test {
 protected:
  void SetUp() override {
    image = dir.file("img.png");
    ASSERT_TRUE(magick("'" + testsupport::assimpModel("3DS/IMAGE1.jpg") + "' -resize 64x48! '" + image + "'"))
        << "scripts/install-deps";
  }
  static bool magick(const std::string& args) {
    return testsupport::runOk(std::string(testsupport::kConvert) + " " + args);
  }
  static std::string decode(const std::string& path, const char* options) {
    return testsupport::runTool(std::string(testsupport::kConvert) + " '" + path + "[0]' " + options);
  }
  testsupport::ScratchDir dir;
  std::string image;
};

TEST_F(PsdMagick, MergedImagesEqualImageMagick) {
  const struct {
    const char* name;
    const char* write;
    const char* read;  // ImageMagick's decode of the merged image
    int bytesPerSample, channels, tolerance;
  } cases[] = {
      {"rgb8.psd", "-compress RLE", "-depth 8 rgb:-", 1, 3, 0},
      {"rgb16.psd", "-depth 16", "-endian MSB -depth 16 rgb:-", 2, 3, 0},
      {"gray.psd", "-colorspace gray", "-depth 8 gray:-", 1, 1, 0},
      {"cmyk.psd", "-colorspace cmyk", "-colorspace sRGB -depth 8 rgb:-", 1, 3, 3},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(magick("'" + image + "' " + c.write + " '" + path + "'")) << c.name;
    const std::string want = decode(path, c.read);
    ASSERT_EQ(want.size(), size_t(64 * 48 * c.channels * c.bytesPerSample)) << c.name;
    for (const std::string& copy : {path, dir.file("x.bin")}) {
      if (copy != path) testsupport::writeBytes(copy, testsupport::readBytes(path));
      RecordingImgBuffer sink;
      IMGINFO info;
      const ZUtils::ErrorCode e = LoadImageFile(copy.c_str(), nullptr, nullptr, &sink, &info);
      ASSERT_FALSE(e) << copy << ": " << e.toString().ptr();
      EXPECT_EQ(info.bitsPerPixel, 32);
      const std::vector<PsdPixel> got = psdBytes(sink);
      ASSERT_EQ(got.size(), size_t(64 * 48));
      int worst = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        const int rgb[3] = {got[i].r, got[i].g, got[i].b};
        ASSERT_EQ(got[i].a, 255);
        for (int k = 0; k < 3; ++k) {
          const size_t sample = i * size_t(c.channels) + size_t(c.channels == 1 ? 0 : k);
          const int expected = uint8_t(want[sample * size_t(c.bytesPerSample)]);
          worst = std::max(worst, std::abs(rgb[k] - expected));
        }
      }
      EXPECT_LE(worst, c.tolerance) << copy;
    }
  }
  IMGINFO info;
  ASSERT_FALSE(LoadPSDHeader(dir.file("rgb8.psd").c_str(), &info));
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  EXPECT_EQ(info.bitsPerPixel, 32);
  EXPECT_EQ(info.channels, 4);
}

// Hand-worked values of every blend key: backdrop Cb with alpha ab, source Cs with alpha as.
TEST(PsdBlendModes, KeysGiveTheirFormulas) {
  const double cb[3] = {0.2, 0.6, 0.9}, cs[3] = {0.7, 0.3, 0.5};
  struct Case {
    const char* key;
    int r, g, b, a;
  };
  // Opaque over opaque: the result is B(Cb, Cs) itself.
  const Case opaque[] = {
      {"norm", 178, 76, 127, 255},  {"dark", 51, 76, 127, 255},   {"mul ", 35, 45, 114, 255},
      {"idiv", 0, 0, 204, 255},     {"lbrn", 0, 0, 102, 255},     {"dkCl", 178, 76, 127, 255},
      {"lite", 178, 153, 229, 255}, {"scrn", 193, 183, 242, 255}, {"div ", 170, 218, 255, 255},
      {"lddg", 229, 229, 255, 255}, {"lgCl", 51, 153, 229, 255},  {"over", 71, 112, 229, 255},
      {"sLit", 76, 128, 229, 255},  {"hLit", 132, 91, 229, 255},  {"vLit", 85, 85, 229, 255},
      {"lLit", 153, 51, 229, 255},  {"pLit", 102, 153, 229, 255}, {"hMix", 0, 0, 255, 255},
      {"diff", 127, 76, 102, 255},  {"smud", 158, 137, 127, 255}, {"hue ", 229, 51, 140, 255},
      {"sat ", 94, 146, 186, 255},  {"colr", 186, 94, 140, 255},  {"lum ", 28, 141, 226, 255},
      {"????", 178, 76, 127, 255},
  };
  for (const Case& c : opaque) {
    double out[3], ao;
    blendPSDPixel(c.key, cb, 1.0, cs, 1.0, out, ao);
    EXPECT_EQ((PsdPixel{int(out[0] * 255 + 1e-6), int(out[1] * 255 + 1e-6), int(out[2] * 255 + 1e-6),
                        int(ao * 255 + 1e-6)}),
              (PsdPixel{c.r, c.g, c.b, c.a}))
        << c.key;
  }
  // Partial alphas: ao = as + ab - as ab = 0.65, colour (as Cs + ab Cb - as ab (Cs + Cb - B)) / ao.
  const Case partial[] = {
      {"norm", 109, 117, 182, 165}, {"mul ", 76, 110, 179, 165}, {"scrn", 113, 142, 208, 165}};
  for (const Case& c : partial) {
    double out[3], ao;
    blendPSDPixel(c.key, cb, 0.5, cs, 0.3, out, ao);
    EXPECT_EQ((PsdPixel{int(out[0] * 255 + 1e-6), int(out[1] * 255 + 1e-6), int(out[2] * 255 + 1e-6),
                        int(ao * 255 + 1e-6)}),
              (PsdPixel{c.r, c.g, c.b, c.a}))
        << c.key;
  }
}

TEST(PsdBlendModes, Invariants) {
  const double zero[3] = {0, 0, 0}, some[3] = {0.3, 0.5, 0.7}, white[3] = {1, 1, 1};
  for (const char* key : kPSDBlendKeys) {
    double out[3], ao;
    blendPSDPixel(key, some, 0, white, 0, out, ao);
    EXPECT_EQ(ao, 0) << key;
    for (double v : out) EXPECT_EQ(v, 0) << key;
  }
  const struct {
    const char* key;
    const double* source;
    const double* want;
  } cases[] = {{"mul ", white, some}, {"scrn", zero, some}, {"diff", some, zero}};
  for (const auto& c : cases) {
    double out[3], ao;
    blendPSDPixel(c.key, some, 1, c.source, 1, out, ao);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.want[k], 1e-12) << c.key;
    EXPECT_EQ(ao, 1);
  }
}

}  // namespace
