// The image writer object: its interfaces and format list, the road a file name takes, what its
// options do to the pixel requests, and the per-channel files it writes, opened with Pillow.
#include "utils/imagefile/default_image_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/writer_test_region.h"
#include "utils/imagefile/get_channel_pixels_cb.h"
#include "utils/imagefile/image_save.h"
#include "utils/image/pixel_buffer_interface.h"
#include "utils/renderimage/render_region_data.h"

namespace {

using ZUtils::DefaultImageWriter;

// A source that serves a region's pixels and keeps every request it was handed, and whether the
// writer's options were on its owner at that moment.
class WriterRecordingSource : public ZUtils::PixelBufferInterface {
 public:
  // The source keeps a reference, so the region must outlive it.
  explicit WriterRecordingSource(ZUtils::RenderRegionData& r) : region(r) {}
  // The region is the owner of this buffer, so options that the writer puts on the owner land on
  // the region.
  PluginBase* getOwner() override { return &region; }
  int getWidth() override { return region.width; }
  int getHeight() override { return region.height; }
  // The request is recorded before it is forwarded, so a request that the region rejects still
  // leaves its entry. The lookup of the options runs inside the call because they are gone again
  // once the write returns.
  ZUtils::ErrorCode getChannelPixelsMT(ZUtils::GetChannelPixelsCb& request) override {
    modes.push_back(request.conversionMode);
    formats.push_back(request.pixelFormat);
    optionsPresent.push_back(ZUtils::getWriterOptions(this) != nullptr);
    return region.getChannelPixelsMT(request);
  }
  // This road forwards without recording. An empty modes list therefore means that no
  // GetChannelPixelsCb request came in, not that no pixels were read.
  int getChannelPixelsSimple(int channel, int alpha, const RegionRect* rect, PixelFormat format, int bytes,
                             void* buffer, int blueFirst, int count, ColCor** cc, int mode) override {
    return region.getChannelPixelsSimple(channel, alpha, rect, format, bytes, buffer, blueFirst, count, cc,
                                         mode);
  }
  int getNumChannels() override { return region.getNumChannels(); }
  int getChannelInfo(int i, ZUtils::ChannelInfo* info) override { return region.getChannelInfo(i, info); }
  int findChannelById(int id) override { return region.findChannelById(id); }
  int getChannelFlags(int i) override { return region.getChannelFlags(i); }
  int findChannelByName(const char* name) override { return region.findChannelByName(name); }

  ZUtils::RenderRegionData& region;
  // One entry per request, in order of arrival. The tests clear modes between writes but leave
  // optionsPresent to grow, so a later check of it covers the earlier writes as well.
  std::vector<int> modes, formats;
  std::vector<bool> optionsPresent;
};

template <class I>
I* defaultWriterPart(DefaultImageWriter& w, uint64_t id) {
  return static_cast<I*>(w.newInterface(id));
}

TEST(DefaultImageWriterObject, AnswersItsInterfacesAndFormats) {
  DefaultImageWriter writer;
  // Two ids carry the name EXT_EXRSETTINGS2, so a name does not identify an id. The comparison
  // after the loop shows that both lead to the same object.
  const struct {
    uint64_t id;
    const char* name;
  } parts[] = {{2005120902, "EXT_IMAGE_WRITER_INTERFACE"},
               {2021102177, "EXT_EXRSETTINGS2"},
               {2007020801, "EXT_EXRSETTINGS2"},
               {2007101701, "EXT_IMAGE_WRITER_FILENAME_FORMAT"},
               {2007111501, "EXT_PNGSETTINGS"},
               {2007111505, "EXT_JPEGSETTINGS"},
               {2008012306, "EXT_TIFFSETTINGS"},
               {2010050702, "EXT_SGISETTINGS"},
               {2010081801, "EXT_RAW_IMAGE_SETTINGS"},
               {2010110901, "EXT_TGASETTINGS"},
               {2014100901, "EXT_COLOR_CORRECTION_SETTINGS"},
               {2015111116, "EXT_ZORV_INFO"},
               {2021101401, "EXT_IMAGE_WRITER_OPTIONS"}};
  for (const auto& p : parts) {
    PluginInterface* i = writer.newInterface(p.id);
    // A null result has to end the test here, since the next checks call through the pointer.
    ASSERT_NE(i, nullptr) << p.id;
    EXPECT_STREQ(i->getInterfaceName(), p.name);
    EXPECT_EQ(i->getOwner(), static_cast<PluginBase*>(&writer));
  }
  EXPECT_EQ(writer.newInterface(2007020801), writer.newInterface(2021102177));
  EXPECT_EQ(writer.newInterface(42), nullptr);

  // The setters of equal signature stay apart.
  defaultWriterPart<ZUtils::PngSettingsInterface>(writer, EXT_PNGSETTINGS)->setBitsPerChannel(16);
  defaultWriterPart<ZUtils::TiffSettingsInterface>(writer, EXT_TIFFSETTINGS)->setBitsPerChannel(32);
  defaultWriterPart<ZUtils::SgiSettingsInterface>(writer, EXT_SGISETTINGS)->setBitsPerChannel(16);
  defaultWriterPart<ZUtils::ExrSettingsInterface>(writer, EXT_EXRSETTINGS)->setBitsPerChannel(16);
  defaultWriterPart<ZUtils::RawImageSettingsInterface>(writer, EXT_RAW_IMAGE_SETTINGS)->setBitsPerChannel(12);
  // The values are read from the writer's own options, which shows that each setter writes into
  // the field of its format and not into that of a sibling.
  EXPECT_EQ(writer.options.pngBitsPerChannel, 16);
  EXPECT_EQ(writer.options.tiffBitsPerChannel, 32);
  EXPECT_EQ(writer.options.sgiBitsPerChannel, 16);
  EXPECT_EQ(writer.options.exrBitsPerChannel, 16);
  EXPECT_EQ(writer.options.rawBitsPerChannel, 12);

  // With eleven formats the valid indices run from 0 to 10, so 11 and -1 are the nearest values
  // outside.
  EXPECT_EQ(writer.getFormatCount(), 11);
  ImageFormatInfo info;
  EXPECT_FALSE(writer.getFormatInfo(11, &info));
  EXPECT_FALSE(writer.getFormatInfo(-1, &info));
  ASSERT_TRUE(writer.getFormatInfo(8, &info));
  EXPECT_STREQ(info.extensions, "tif;tiff;tx;tex");
  EXPECT_STREQ(info.description, "Tagged image file format (*.tif *.tiff)");

  // The lookup ignores case, takes a bare "bmp" as an extension, and accepts the shortened "ti" as
  // tif. A name that ends in a dot falls to index 0, png. The canonical extension can differ from
  // the given one: rgba is reported as sgi.
  const struct {
    const char* name;
    int index;
    const char* canonical;
  } names[] = {{"a.JPEG", 5, "jpg"}, {"a.tx", 8, "tif"},   {"a.ti", 8, "tif"},       {"a.", 0, "png"},
               {"bmp", 1, "bmp"},    {"a.rgba", 4, "sgi"}, {"a.zvimg", 10, "zvimg"}, {"a.xyz", -1, ""}};
  for (const auto& n : names) {
    // The buffer starts with junk so that the failed lookup of a.xyz proves it is emptied and not
    // just left alone.
    char ext[16] = "junk";
    EXPECT_EQ(ZUtils::findImageFormat(n.name, ext, sizeof ext), n.index) << n.name;
    EXPECT_STREQ(ext, n.canonical) << n.name;
  }
  // A null buffer of size 0 is accepted when the caller wants nothing but the index.
  EXPECT_EQ(ZUtils::findImageFormat(nullptr, nullptr, 0), -1);
  EXPECT_EQ(ZUtils::findImageFormat("", nullptr, 0), -1);

  // The factory returns an interface, and the writer behind it is reached through getOwner. The
  // object goes back through deleteDefaultImageWriter, which also accepts null.
  ZUtils::ImageWriterInterface* made = ZUtils::newDefaultImageWriter();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getOwner()->newInterface(EXT_IMAGE_WRITER_OPTIONS) != nullptr, true);
  ZUtils::deleteDefaultImageWriter(made);
  ZUtils::deleteDefaultImageWriter(nullptr);
}

// Gives each test a fresh 9 x 5 region, writer and scratch folder. The region holds the colour as
// channel 0, Alpha as 1 and Diffuse Filter as 2; the tests rely on these indices.
class DefaultImageWriterWrites : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::fillWriterTestRegion(region, 9, 5,
                                      {{ZUtils::kChannelIdAlpha, "Alpha"}, {7, "Diffuse Filter"}});
    unsetenv("ZORV_WRITE_COLOR_CORRECTIONS");
  }
  // Clearing the variable here also covers a test that an ASSERT ends halfway through its
  // environment cases.
  void TearDown() override { unsetenv("ZORV_WRITE_COLOR_CORRECTIONS"); }
  std::string file(const std::string& name) const { return dir.file(name); }
  bool exists(const std::string& name) const { return testsupport::fileThere(dir.file(name)); }

  ZUtils::RenderRegionData region;
  DefaultImageWriter writer;
  testsupport::ScratchDir dir;
};

TEST_F(DefaultImageWriterWrites, RoadsAndOptionsReachTheRequests) {
  WriterRecordingSource source(region);
  // The render-image road takes its pixels from the writer's own region, never through a request;
  // a render-image EXR file of a writer without resolution fails at its channel list.
  EXPECT_FALSE(writer.write(file("a.zvimg").c_str(), -1, &source, 0, 0));
  EXPECT_TRUE(exists("a.zvimg"));
  EXPECT_EQ(writer.write(file("a.EXR").c_str(), -1, &source, 0x100, 0).code(), -4);
  EXPECT_TRUE(source.modes.empty());
  // .EXR without 0x100 takes the per-channel road.
  EXPECT_FALSE(writer.write(file("b.EXR").c_str(), -1, &source, 0, 0));
  EXPECT_TRUE(exists("b.EXR"));
  source.modes.clear();
  // Two ways to miss a format give the same code: an unknown extension with index -1, and index
  // 11, one past the end, which the valid .png extension does not rescue.
  EXPECT_EQ(writer.write(file("a.psd").c_str(), -1, &source, 0, 0).code(), 5);
  EXPECT_EQ(writer.write(file("a.png").c_str(), 11, &source, 0, 0).code(), 5);

  // The colour-correction flag and its environment override.
  const struct {
    const char* env;
    int mode;
  } cases[] = {{nullptr, 4}, {"0", 3}, {"0ff", 3}, {"1", 4}, {"", 4}};
  // A leading zero digit switches to mode 3, so "0ff" acts like "0". An empty value behaves like
  // an unset variable and keeps mode 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    if (c.env)
      setenv("ZORV_WRITE_COLOR_CORRECTIONS", c.env, 1);
    else
      unsetenv("ZORV_WRITE_COLOR_CORRECTIONS");
    source.modes.clear();
    // An ErrorCode tests true on failure, so ASSERT_FALSE means that the write succeeded.
    ASSERT_FALSE(writer.write(file("cc.png").c_str(), -1, &source, 0, 0));
    // Three requests match the three files of this region: the colour, Alpha and Diffuse Filter.
    ASSERT_EQ(source.modes.size(), 3u);
    for (int m : source.modes) EXPECT_EQ(m, c.mode);
  }
  unsetenv("ZORV_WRITE_COLOR_CORRECTIONS");
  // With the variable unset the writer's own flag decides, and 0 turns mode 4 into 3.
  writer.setWriteColourCorrections(0);
  source.modes.clear();
  ASSERT_FALSE(writer.write(file("cc.png").c_str(), -1, &source, 0, 0));
  for (int m : source.modes) EXPECT_EQ(m, 3);

  // The options are on the source's owner during every request and gone after every write.
  for (bool present : source.optionsPresent) EXPECT_TRUE(present);
  EXPECT_EQ(ZUtils::getWriterOptions(&source), nullptr);
  // A write that fails because the folder does not exist must take the options off the owner too.
  EXPECT_TRUE(writer.write("/tmp/solvane-no-such-folder/x.png", -1, &source, 0, 0));
  EXPECT_EQ(ZUtils::getWriterOptions(&source), nullptr);
  writer.write(file("x.zvimg").c_str(), -1, &source, 0, 0);
  EXPECT_EQ(ZUtils::getWriterOptions(&source), nullptr);

  // TIFF bits 24 write 8-bit samples: the requests are floats, the file 8 bits.
  defaultWriterPart<ZUtils::TiffSettingsInterface>(writer, EXT_TIFFSETTINGS)->setBitsPerChannel(24);
  ASSERT_FALSE(writer.write(file("t.tiff").c_str(), -1, &source, 0, 0));
  // The error stream is merged into the text so that a failing tool explains itself in the test
  // message.
  const std::string info = testsupport::runTool("/usr/bin/tiffinfo '" + file("t.tiff") + "' 2>&1");
  EXPECT_NE(info.find("Bits/Sample: 8"), std::string::npos) << info;

  // A name without an extension, written with format index 0: PNG files named as given.
  ASSERT_FALSE(writer.write(file("plain").c_str(), 0, &source, 0, 0));
  // A PNG file starts with a non-ASCII byte followed by the letters PNG, hence the offset of 1.
  EXPECT_EQ(testsupport::readBytes(file("plain")).substr(1, 3), "PNG");
  // With no extension to insert it before, the channel name goes at the end.
  EXPECT_TRUE(exists("plain.Alpha"));
}

TEST_F(DefaultImageWriterWrites, ChannelFilesAreNamedByTheRule) {
  const std::string rgbaW = std::to_string(9 * 5 * 4), rgbW = std::to_string(9 * 5 * 3);
  ASSERT_FALSE(writer.write(file("beauty.png").c_str(), -1, &region, 0, 0));
  // The colour file carries no channel name, and the space in "Diffuse Filter" becomes an
  // underscore.
  for (const char* name : {"beauty.png", "beauty.Alpha.png", "beauty.Diffuse_Filter.png"})
    EXPECT_TRUE(exists(name)) << name;
  // Mode RGBA shows that Alpha was paired into the colour file, although it is also written as a
  // file of its own.
  EXPECT_EQ(testsupport::runTool(
                std::string(testsupport::kPython) +
                " -c \"import sys; from PIL import Image; print(Image.open(sys.argv[1]).mode)\" '" +
                file("beauty.png") + "'"),
            "RGBA\n");

  // The tag marks the place of the channel name. For the colour file it disappears together with
  // one dot, giving tag.png and not tag..png.
  ASSERT_FALSE(writer.write(file("tag.<reName>.png").c_str(), -1, &region, 0, 0));
  for (const char* name : {"tag.png", "tag.Alpha.png", "tag.Diffuse_Filter.png"})
    EXPECT_TRUE(exists(name)) << name;

  // Each channel gets a folder of its own name, and the colour takes the name rgba. The test makes
  // none of these folders, so the writer has to create them.
  writer.setChannelSubfolders(true);
  writer.setNameColourChannel(true);
  ASSERT_FALSE(writer.write(file("out/beauty.png").c_str(), -1, &region, 0, 0));
  for (const char* name : {"out/rgba/beauty.rgba.png", "out/Alpha/beauty.Alpha.png",
                           "out/Diffuse_Filter/beauty.Diffuse_Filter.png"})
    EXPECT_TRUE(exists(name)) << name;
  // The writer is shared by the rest of the test, so both settings must go back before plain names
  // are expected.
  writer.setChannelSubfolders(false);
  writer.setNameColourChannel(false);

  // Flag 0x4 adds the frame number after the channel name, padded to four digits: 7 becomes 0007.
  ASSERT_FALSE(writer.write(file("f.png").c_str(), -1, &region, 0x4, 7));
  EXPECT_TRUE(exists("f.0007.png"));
  EXPECT_TRUE(exists("f.Alpha.0007.png"));
  // A single # is replaced by the four-digit number, while <frame> gives the bare 7. In both cases
  // no second number is appended.
  ASSERT_FALSE(writer.write(file("h#.png").c_str(), -1, &region, 0x4, 7));
  EXPECT_TRUE(exists("h0007.png"));
  ASSERT_FALSE(writer.write(file("g<frame>.png").c_str(), -1, &region, 0x4, 7));
  EXPECT_TRUE(exists("g7.png"));
  EXPECT_TRUE(exists("g7.Alpha.png"));
  // 0x4000 suppresses the number even though 0x4 is set.
  ASSERT_FALSE(writer.write(file("n.png").c_str(), -1, &region, 0x4 | 0x4000, 7));
  EXPECT_TRUE(exists("n.png"));

  char name[256];
  // The buffer is filled in both calls, but the result is true just for the name with the tag. The
  // second call passes no 0x4, so frame 12 leaves no trace in the name.
  EXPECT_FALSE(writer.getOutputFileName("a/b.png", -1, 0x4, 12, name, sizeof name));
  EXPECT_STREQ(name, "a/b.0012.png");
  EXPECT_TRUE(writer.getOutputFileName("a/b.<reName>.png", -1, 0, 12, name, sizeof name));
  EXPECT_STREQ(name, "a/b.png");

  // Skipping flags and channel flags.
  ASSERT_FALSE(writer.write(file("s.png").c_str(), -1, &region, 0x2 | 0x20, 0));
  // 0x20 drops the colour file and 0x2 the alpha file, which leaves Diffuse Filter.
  EXPECT_FALSE(exists("s.png"));
  EXPECT_FALSE(exists("s.Alpha.png"));
  EXPECT_TRUE(exists("s.Diffuse_Filter.png"));
  // Index 2 is Diffuse Filter. The flag sits on the region's channel, not in the write call, and
  // keeps that channel from being written.
  region.channels[2].flags |= 0x200;
  ASSERT_FALSE(writer.write(file("k.png").c_str(), -1, &region, 0, 0));
  EXPECT_TRUE(exists("k.png"));
  EXPECT_FALSE(exists("k.Diffuse_Filter.png"));
}

TEST_F(DefaultImageWriterWrites, TheLowerAlphaChannelPairsWithTheColour) {
  // The channels are the colour at 0, Other at 1, First alpha at 2 and Alpha at 3. Ids 2 and
  // kChannelIdAlpha both count as alpha, so position decides which one is paired.
  ZUtils::RenderRegionData two;
  testsupport::fillWriterTestRegion(two, 6, 4,
                                    {{7, "Other"}, {2, "First alpha"}, {ZUtils::kChannelIdAlpha, "Alpha"}});
  // The second alpha differs from the first: the colour file must carry the first.
  for (int64_t k = 0; k < 24; ++k) *static_cast<ZUtils::Color*>(two.pixel(3, k)) = ZUtils::Color(1, 1, 1);
  ASSERT_FALSE(writer.write(file("two.png").c_str(), -1, &two, 0, 0));
  // The expected bytes combine channel 0 with channel 2. Channel 3 was filled with ones, so
  // pairing with it would give a different alpha.
  EXPECT_TRUE(testsupport::pillowPixels(file("two.png"), "RGBA") ==
              testsupport::writerQ8Bytes(testsupport::writerTestFloats(two, 0, 2)));
  // 0x2 skips both alpha channels, not just the one that pairs with the colour.
  ASSERT_FALSE(writer.write(file("skip.png").c_str(), -1, &two, 0x2, 0));
  EXPECT_FALSE(exists("skip.First_alpha.png"));
  EXPECT_FALSE(exists("skip.Alpha.png"));
  EXPECT_TRUE(exists("skip.Other.png"));
  // Without pairing the colour file is RGB.
  ASSERT_FALSE(writer.write(file("np.png").c_str(), -1, &two, 0x8, 0));
  EXPECT_TRUE(testsupport::pillowPixels(file("np.png"), "RGB") ==
              testsupport::writerQ8Bytes(testsupport::writerTestFloats(two, 0, -1)));
}

TEST_F(DefaultImageWriterWrites, TheFirstFailureIsReturnedAndTheOtherChannelsAreWritten) {
  ZUtils::RenderRegionData pair;
  testsupport::fillWriterTestRegion(pair, 4, 4, {{7, "Second"}});
  // The colour file's name is taken by a folder; the second channel's file can be written.
  ASSERT_TRUE(testsupport::runOk("mkdir '" + file("clash.png") + "'"));
  // The colour channel comes first and fails, yet the loop goes on to the second channel. The
  // returned error must still be the first one, with code 1 from the PNG saver.
  const ZUtils::ErrorCode e = writer.write(file("clash.png").c_str(), -1, &pair, 0, 0);
  EXPECT_EQ(e.code(), 1) << e.toString().ptr();
  EXPECT_STREQ(e.record()->where, "SavePNGFile_pb");
  EXPECT_TRUE(exists("clash.Second.png"));
}

}  // namespace
