/*
 * Classifies real image files by path and checks the returned code, the tiling kind and the colour
 * flag. Each case either names an existing file or runs a shell command that makes one in a
 * scratch folder. The file is then classified twice, without and with the variable that asks for
 * 16-bit textures to be treated as 8-bit.
 */
#include "utils/imagefile/bitmap_buffer_type.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "support/image_oracles.h"

namespace {

using testsupport::runOk;

struct BufferTypeCase {
  const char* name;
  // Shell command that makes the file from $SRC into $OUT (empty: $OUT is the file itself).
  std::string make;
  // Existing file to classify; null when the command makes it in the scratch folder under the
  // case's name.
  const char* given;
  int code;
  int code8bit;  // with ZORV_TEXTURES_LOAD_16BIT_AS_8BIT=1
  int tiledKind;
  int colour;
};

TEST(BitmapBufferType, ClassifiesRealFiles) {
  testsupport::ScratchDir dir;
  const std::string convert = std::string(testsupport::kConvert) + " " + testsupport::assimpModel("3DS/IMAGE1.jpg") +
                              " -resize 40x40 ";
  const std::string python = testsupport::pythonTestImage("python.exr");
  ASSERT_TRUE(testsupport::fileThere(python));
  const std::string cut = dir.file("cut.tif");
  // The length is passed because the zero bytes would otherwise end the string after "II*". Bytes
  // 4 to 7 are the little-endian directory offset 0x1000 = 4096, far beyond the 18 bytes written.
  testsupport::writeBytes(cut, std::string("II*\0\0\x10\0\0more bytes", 18));
  const BufferTypeCase cases[] = {
      {"truck.png", "", "/usr/share/assimp/models/glTF/CesiumMilkTruck/CesiumMilkTruck.png", 4, 4, 0, 1},
      {"rgb16.png", convert + "-depth 16 OUT", nullptr, 3, 4, 0, 1},
      {"grey16.png", convert + "-colorspace Gray -depth 16 OUT", nullptr, 3, 7, 0, 0},
      {"greyalpha.png", convert + "-colorspace Gray -alpha opaque -depth 8 -define png:color-type=4 OUT", nullptr, 0,
       0, 0, 0},
      {"python.exr", "", python.c_str(), 5, 5, 0, 0},
      {"pythonmip.exr", "exrmaketiled -m -t 16 16 " + python + " OUT", nullptr, 5, 5, 1, 0},
      {"y.exr", convert + "-colorspace Gray -define exr:color-type=Y OUT", nullptr, 8, 8, 0, 0},
      {"u32grey.tif", convert + "-colorspace Gray -depth 32 -define quantum:format=unsigned OUT", nullptr, 6, 6, 0, 0},
      {"u32rgb.tif", convert + "-depth 32 -define quantum:format=unsigned OUT", nullptr, 1, 1, 0, 0},
      {"rgb16.tif", convert + "-depth 16 -alpha off OUT", nullptr, 3, 4, 0, 1},
      {"mip.tif",
       convert + "-depth 8 -alpha off a.tif && " + convert + "-resize 20x20 -depth 8 -alpha off b.tif && tiffcp -t -w 16 "
                 "-l 16 a.tif b.tif OUT",
       nullptr, 4, 4, 2, 1},
      {"sky.hdr", convert + "OUT", nullptr, 2, 2, 0, 0},
      {"rgb.jpg", convert + "OUT", nullptr, 4, 4, 0, 1},
      {"notes.txt", "echo just some text > OUT", nullptr, 0, 0, 0, 0},
      {"missing.png", "", "/nonexistent/missing.png", 0, 0, 0, 0},
      // Content decides the type: a missing file is no TIFF, a TIFF whose directory lies past its end is
      // one whose header cannot be read.
      {"missing.tif", "", "/nonexistent/missing.tif", 0, 0, 0, 0},
      {"cut.tif", "", cut.c_str(), 1, 1, 0, 0},
  };
  for (const BufferTypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.given ? c.given : dir.file(c.name);
    if (!c.make.empty()) {
      std::string command = c.make;
      // The search starts again from the front after each replacement, so it ends only if the path
      // itself does not contain OUT.
      for (size_t at; (at = command.find("OUT")) != std::string::npos;) command.replace(at, 3, path);
      // Runs inside the scratch folder, so the intermediate a.tif and b.tif of the mip case land
      // there.
      ASSERT_TRUE(runOk("cd '" + dir.file("") + "' && " + command)) << command;
    }
    // Both passes share one process, so the variable has to take effect on the next call:
    // rgb16.png must go from 3 to 4.
    for (int forced = 0; forced < 2; ++forced) {
      if (forced)
        setenv("ZORV_TEXTURES_LOAD_16BIT_AS_8BIT", "1", 1);
      else
        unsetenv("ZORV_TEXTURES_LOAD_16BIT_AS_8BIT");
      // No case expects -7, so an output left unwritten fails, for missing files too.
      int tiledKind = -7, colour = -7;
      EXPECT_EQ(ZUtils::getBitmapBufferType(path.c_str(), &tiledKind, &colour), forced ? c.code8bit : c.code)
          << "forced " << forced;
      EXPECT_EQ(tiledKind, c.tiledKind);
      EXPECT_EQ(colour, c.colour);
    }
    // The last pass leaves the variable set, which would change the results of later tests in this
    // process.
    unsetenv("ZORV_TEXTURES_LOAD_16BIT_AS_8BIT");
  }
  EXPECT_EQ(ZUtils::getBitmapBufferType(nullptr, nullptr, nullptr), 0);
}

}  // namespace
