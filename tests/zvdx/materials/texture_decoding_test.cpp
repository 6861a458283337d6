// Texture decoding against independent decoders: Pillow for the 8-bit
// files, OpenEXR for the half-float one, numpy for 16-bit PNG halves and for
// the normal-map packing.
#include <OpenEXR/ImfRgbaFile.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/run_tool.h"
#include "utils/image/half_float.h"
#include "utils/image/image_decode_limit.h"
#include "utils/renderimage/zvimg_bmp_buffer.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/materials/texture_manager_threads.h"

namespace zvdx {
namespace {

using testsupport::assimpModel;
using testsupport::kPython;
using testsupport::runTool;

// On failure the tests read the text in error and still inspect data, so both are returned
// together.
struct DecodeResult {
  std::string error;
  TextureData data;
};

// The request keeps a raw pointer into path, which stays valid because loadTexture runs to its end
// before this function returns.
DecodeResult decodeFile(const std::string& path, const TextureKeyOptions& key = {}) {
  TextureLoadRequest request;
  request.path = path.c_str();
  request.keyOptions = key;
  DecodeResult out;
  // The data is reset before the load so that a failed decode can be checked against known values:
  // later tests expect bitsPerChannel 0, flags 0 and a null path beside the error.
  out.data.reset(0);
  TextureManagerLoadThread::loadTexture(out.error, out.data, request);
  return out;
}

// Level 0 as rows from the top, tightly packed, in the stored element size.
std::string topDownTexels(const TextureData& d) {
  // The element size selects the pixel array: 8 bits, 16 bits, and floats for anything else. A
  // failed decode with bitsPerChannel 0 would also land on the float array, so callers assert an
  // empty error or expected sizes where that matters.
  const uint8_t* base = d.bitsPerChannel == 8    ? d.pixels8.data()
                        : d.bitsPerChannel == 16 ? reinterpret_cast<const uint8_t*>(d.pixels16.data())
                                                 : reinterpret_cast<const uint8_t*>(d.pixelsFloat.data());
  // Bytes of real pixels in a row, without padding. A 3 pixel wide RGBA float image gives 3 * 4 *
  // 4 = 48 bytes, while rowPitch, also in bytes, is the larger distance between stored rows.
  const size_t row = size_t(d.mipWidth[0]) * size_t(d.channels) * size_t(d.bitsPerChannel / 8);
  std::string out;
  // Rows are stored bottom first, so the loop reads them backwards: with height 2, y = 0 takes
  // stored row 1 and y = 1 takes stored row 0. Pillow, OpenEXR and ImageMagick give the top row
  // first, and this makes the byte strings comparable.
  for (uint32_t y = 0; y < d.mipHeight[0]; ++y)
    out.append(reinterpret_cast<const char*>(base) + size_t(d.mipHeight[0] - 1 - y) * size_t(d.rowPitch[0]), row);
  return out;
}

// Pillow's decode of `path` in `mode`, or a numpy expression over it ("a" is
// the uint8 array of the mode, height x width x channels) written as bytes.
std::string pythonPixels(const std::string& path, const char* mode, const char* expression = "a") {
  // The script sits in double quotes and the path in single quotes on a shell command line, so an
  // expression must not contain double quotes and a path must not contain single quotes. Mode and
  // path reach Python as arguments, whereas the expression is pasted into the script as code.
  return runTool(std::string(kPython) +
                 " -c \"import sys, numpy as np; from PIL import Image; "
                 "a = np.asarray(Image.open(sys.argv[1]).convert(sys.argv[2])).astype(np.uint8); "
                 "sys.stdout.buffer.write(np.ascontiguousarray(" +
                 expression + ").tobytes())\" '" + path + "' " + mode);
}

// Runs in three stages: a table of files checked for format, flags and 8-bit texels, then the EXR
// compared bit by bit, then the 16-bit PNG compared with a tolerance. The last two have a null
// pillowMode in the table because Pillow's 8-bit arrays can't stand in for halves.
TEST(TextureDecodingFiles, RealFilesMatchIndependentDecoders) {
  testsupport::ScratchDir scratch;
  const std::string uv = assimpModel("glTF2/textureTransform/UV.png");
  const std::string uv48 = scratch.file("uv48.png");
  // Makes a 16-bit RGB copy of the 8-bit PNG. Alpha is dropped here, which is why the numpy
  // reference further down appends a column of ones.
  ASSERT_TRUE(testsupport::runOk(std::string(testsupport::kConvert) + " '" + uv + "' -alpha off PNG48:'" + uv48 + "'"));

  // format is a DXGI number: 28 is RGBA8 unorm, 49 RG8 unorm, 61 R8 unorm and 10 RGBA16 float.
  // code is compared with the kTextureChannelCode bits of the flags and is not implied by the
  // format: the EXR and the 16-bit PNG share format 10 but carry codes 3 and 2.
  struct Case {
    std::string path;
    const char* pillowMode;  // null: compared separately
    int channels, format, code;
    bool sRGB;
    int rowPitch;  // 0: not checked
  } cases[] = {
      {uv, "RGBA", 4, 28, 2, true, 0},
      {assimpModel("glTF2/ClearCoat-glTF/PartialCoating_Alpha.png"), "LA", 2, 49, 1, true, 0},
      {assimpModel("SIB/UV Mapping.png"), "L", 1, 61, 0, false, 256},
      {assimpModel("LWO/LWO2/white.bmp"), "L", 1, 61, 0, true, 256},
      {assimpModel("IRRMesh/crackedground_1-6.jpg"), "RGBA", 4, 28, 2, true, 0},
      {testsupport::pythonTestImage("python.exr"), nullptr, 4, 10, 3, false, 0},
      {uv48, nullptr, 4, 10, 2, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const DecodeResult r = decodeFile(c.path);
    // A fatal check, since the channel, pitch and texel comparisons below mean nothing without
    // decoded data. It ends the whole test, so later cases don't run after a failure.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.data.channels, c.channels);
    EXPECT_EQ(r.data.dxgiFormat, c.format);
    EXPECT_EQ(int(r.data.flags & kTextureChannelCode), c.code);
    EXPECT_EQ((r.data.flags & kTextureSRGB) != 0, c.sRGB);
    // Stored rows start at multiples of 256 bytes, so narrow images carry padding that
    // topDownTexels has to skip.
    EXPECT_EQ(r.data.rowPitch[0] % 256, 0);
    if (c.rowPitch) EXPECT_EQ(r.data.rowPitch[0], c.rowPitch);
    EXPECT_EQ(r.data.path.ptr(), c.path);
    if (c.pillowMode) {
      // The comparison is reduced to a bool so that a mismatch prints the short message instead of
      // two long binary strings.
      EXPECT_TRUE(topDownTexels(r.data) == pythonPixels(c.path, c.pillowMode)) << "texels differ from Pillow's";
    }
  }

  // The EXR's halves, exactly.
  {
    const std::string exr = testsupport::pythonTestImage("python.exr");
    Imf::RgbaInputFile file(exr.c_str());
    const Imath::Box2i dw = file.dataWindow();
    // The data window's max corner is inclusive, hence the + 1: a window from 0 to 15 is 16 pixels
    // wide.
    const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
    std::vector<Imf::Rgba> px(size_t(w) * size_t(h));
    // OpenEXR addresses pixel (x, y) as base + x * xStride + y * yStride in absolute window
    // coordinates, so the base is shifted back by the window's origin. With min (2, 3) and w = 10
    // the base is px - 32, and pixel (2, 3) lands on -32 + 2 + 30 = 0, the first element.
    file.setFrameBuffer(px.data() - dw.min.x - size_t(dw.min.y) * size_t(w), 1, size_t(w));
    file.readPixels(dw.min.y, dw.max.y);
    const DecodeResult r = decodeFile(exr);
    ASSERT_EQ(int(r.data.mipWidth[0]), w);
    ASSERT_EQ(int(r.data.mipHeight[0]), h);
    const std::string got = topDownTexels(r.data);
    std::string want;
    for (const Imf::Rgba& p : px)
      for (const half v : {p.r, p.g, p.b, p.a}) {
        // The raw bit pattern is compared, not the value, so a rounding difference or a changed
        // sign of zero would show.
        const uint16_t bits = v.bits();
        want.append(reinterpret_cast<const char*>(&bits), 2);
      }
    EXPECT_TRUE(got == want) << "halves differ from OpenEXR's";
  }

  // 16-bit samples become the half of v / 65535, within one half step.
  {
    // The reference takes the samples as little-endian 16-bit RGB, divides by 65535, adds alpha 1
    // and rounds to float16. A sample of 65535 becomes exactly 1.0.
    const std::string raw = runTool(std::string(kPython) +
                                    " -c \"import sys, numpy as np, subprocess; "
                                    "b = subprocess.run(['" + testsupport::kConvert + "', sys.argv[1], '-depth', '16', "
                                    "'-endian', 'LSB', 'RGB:-'], capture_output=True).stdout; "
                                    "v = np.frombuffer(b, '<u2').reshape(-1, 3) / 65535.0; "
                                    "a = np.concatenate([v, np.ones((v.shape[0], 1))], 1).astype(np.float16); "
                                    "sys.stdout.buffer.write(a.tobytes())\" '" + uv48 + "'");
    const DecodeResult r = decodeFile(uv48);
    const std::string got = topDownTexels(r.data);
    ASSERT_EQ(got.size(), raw.size());
    size_t off = 0;
    // Walks the two byte strings one half at a time. The sizes were asserted equal, so raw can be
    // read at the same offsets as got.
    for (size_t i = 0; i + 1 < got.size(); i += 2) {
      uint16_t a, b;
      std::memcpy(&a, got.data() + i, 2);
      std::memcpy(&b, raw.data() + i, 2);
      // Neighbouring non-negative halves have consecutive bit patterns, even across an exponent
      // change (0x3BFF is followed by 0x3C00 for 1.0), so the integer difference counts half
      // steps. One step allows for different rounding on the two sides.
      if ((a > b ? a - b : b - a) > 1) ++off;
    }
    EXPECT_EQ(off, 0u);
  }
}

// Repeats the packing in numpy for a real normal map: x and y come from red and green as 2v - 1, z
// from blue according to blue2ZMode, the vector is normalised, and x and y are stored as two 8-bit
// channels.
TEST(TextureDecodingFiles, NormalMapsPackAgainstNumpy) {
  const std::string ribs = assimpModel("glTF2/ClearCoat-glTF/RibsNormal.png");
  for (int mode : {0, 2}) {
    SCOPED_TRACE(mode);
    TextureKeyOptions key;
    key.forLinearNormalMapInTangentSpace = true;
    key.blue2ZMode = mode;
    const DecodeResult r = decodeFile(ribs, key);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.data.channels, 2);
    EXPECT_EQ(r.data.dxgiFormat, 49);
    // Format 49 is also what a grey and alpha image gets, but that one has channel code 1. Code 2
    // here is what tells the packed normal apart.
    EXPECT_EQ(int(r.data.flags & kTextureChannelCode), 2);
    // Mode 0 uses blue directly, so z runs from 0 to 1; mode 2 expands it like x and y, from -1 to
    // 1. The expression then raises z to at least 1e-6, so a normal pointing below the surface is
    // flattened onto it and the length never becomes zero.
    const std::string z = mode ? "2*v[...,2]-1" : "v[...,2]";
    // The outer lambda turns 8-bit colour into x, y and z, the inner one divides by the length l.
    // Float32 is used throughout because the result must match byte for byte; adding 0.5 before
    // the floor rounds to the nearest byte.
    const std::string expression =
        "(lambda v: (lambda x, y, z: (lambda l: np.floor(np.clip(np.stack([np.where(l > 1e-12, x / l, x), "
        "np.where(l > 1e-12, y / l, y)], -1) * 0.5 + 0.5, 0, 1) * 255 + 0.5))(np.sqrt(x*x + y*y + z*z)))("
        "2*v[...,0]-1, 2*v[...,1]-1, np.maximum(" + z + ", 1e-6)))(a[..., :3].astype(np.float32) / "
        "np.float32(255)).astype(np.uint8)";
    const std::string want = pythonPixels(ribs, "RGB", expression.c_str());
    const std::string got = topDownTexels(r.data);
    ASSERT_EQ(got.size(), want.size());
    size_t off = 0;
    for (size_t i = 0; i < got.size(); ++i) off += got[i] != want[i];
    EXPECT_EQ(off, 0u);
  }
}

// Small images written with Pillow: pixel values given, then decoded.
class TextureDecodingSmall : public ::testing::Test {
 protected:
  // pixelList is Python source, so a repeated list such as "[128] * 256" works as well as literal
  // pixels. It must yield w * h entries to fill the image, from the top left row by row, each with
  // as many values as the mode has channels.
  std::string writePng(const std::string& name, const char* mode, int w, int h, const std::string& pixelList) {
    const std::string path = scratch.file(name);
    runTool(std::string(kPython) + " -c \"from PIL import Image; im = Image.new('" + mode + "', (" +
            std::to_string(w) + ", " + std::to_string(h) + ")); im.putdata(" + pixelList + "); im.save('" + path +
            "')\"");
    return path;
  }
  // GoogleTest constructs a new fixture for each test, so file names need to be unique only within
  // one test.
  testsupport::ScratchDir scratch;
};

TEST_F(TextureDecodingSmall, NormalMapPixelsPackAsDocumented) {
  const std::string path = writePng("n.png", "RGB", 3, 1, "[(128, 128, 255), (255, 128, 128), (0, 0, 0)]");
  // Second pixel, mode 0: x = 1, y = 0.0039, z = 128 / 255 = 0.502, length 1.119, so x / l = 0.894
  // packs to 241. In mode 2 z is 0.0039, the length is almost 1 and x packs to 255. The black
  // pixel has x = y = -1 and z raised to 1e-6, so both become -0.707 and pack to 37.
  struct Case {
    int mode;
    uint8_t want[6];
  } cases[] = {{0, {128, 128, 241, 128, 37, 37}}, {2, {128, 128, 255, 128, 37, 37}}};
  for (const Case& c : cases) {
    TextureKeyOptions key;
    key.forLinearNormalMapInTangentSpace = true;
    key.blue2ZMode = c.mode;
    const DecodeResult r = decodeFile(path, key);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.data.channels, 2);
    EXPECT_EQ(r.data.dxgiFormat, 49);
    // Six bytes are three pixels of two channels in the single row, so the row's padding stays out
    // of the comparison.
    EXPECT_EQ(std::memcmp(r.data.pixels8.data(), c.want, 6), 0) << "blue2ZMode " << c.mode;
  }
}

// An image of one colour is stored as a single pixel but keeps its four channels. The signed
// option is then tried on a coloured and on a grey image, each with two different pixels so that
// neither collapses.
TEST_F(TextureDecodingSmall, OneColourCollapsesAndSignedAppliesToColourOnly) {
  const std::string flat = writePng("flat.png", "RGBA", 4, 4, "[(10, 20, 30, 255)] * 16");
  DecodeResult r = decodeFile(flat);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.data.mipWidth[0], 1u);
  EXPECT_EQ(r.data.mipHeight[0], 1u);
  EXPECT_EQ(r.data.channels, 4);
  EXPECT_EQ(r.data.dxgiFormat, 28);
  EXPECT_EQ(r.data.rowPitch[0], 256);
  EXPECT_EQ(int(r.data.flags & kTextureChannelCode), 2);
  const uint8_t first[4] = {10, 20, 30, 255};
  EXPECT_EQ(std::memcmp(r.data.pixels8.data(), first, 4), 0);

  const std::string colour = writePng("c.png", "RGB", 2, 1, "[(200, 10, 10), (10, 200, 10)]");
  const std::string grey = writePng("g.png", "RGB", 2, 1, "[(7, 7, 7), (9, 9, 9)]");
  TextureKeyOptions signedKey;
  signedKey.signedValues = true;
  r = decodeFile(colour, signedKey);
  // Format 31 is RGBA8 snorm. The option changes how the bytes are to be read, not the bytes: 200
  // is still stored as 200 below, and the missing alpha is filled with 255.
  EXPECT_EQ(r.data.dxgiFormat, 31);
  const uint8_t bytes[8] = {200, 10, 10, 255, 10, 200, 10, 255};
  EXPECT_EQ(std::memcmp(r.data.pixels8.data(), bytes, 8), 0);
  r = decodeFile(grey, signedKey);
  // A grey RGB file is reduced to one channel and stays R8 unorm, even with signedValues set.
  EXPECT_EQ(r.data.dxgiFormat, 61);
  EXPECT_EQ(r.data.channels, 1);
}

// The same image bytes are written under different names, so the name alone decides the flag.
// Unmarked, this PNG is sRGB, as the UV.png case above shows. The two names with two marks agree
// with the first mark deciding, and MAP_SRGB shows that upper case counts.
TEST_F(TextureDecodingSmall, SRGBMarksInThePathOverrideTheDefault) {
  const std::string bytes = testsupport::readBytes(assimpModel("glTF2/textureTransform/UV.png"));
  struct Case {
    const char* name;
    bool sRGB;
  } cases[] = {{"wood_srgb_raw.png", true}, {"wood_lin_srgb.png", false}, {"wood_raw.png", false},
               {"MAP_SRGB.png", true}};
  for (const Case& c : cases) {
    const std::string path = scratch.file(c.name);
    testsupport::writeBytes(path, bytes);
    const DecodeResult r = decodeFile(path);
    ASSERT_EQ(r.error, "") << c.name;
    EXPECT_EQ((r.data.flags & kTextureSRGB) != 0, c.sRGB) << c.name;
  }
}

// A render image named as a texture reads its colour and alpha as floats,
// and the file keeps every byte (no level is written back).
TEST_F(TextureDecodingSmall, ARenderImageLoadsItsPixelsAndStaysUnchanged) {
  const std::string png = writePng("ri.png", "RGBA", 3, 2,
                                   "[(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 0), (10, 20, 30, 40), "
                                   "(200, 100, 50, 255), (1, 2, 3, 4)]");
  std::string renderImage;
  ASSERT_TRUE(ZUtils::convertToRenderImage(png.c_str(), nullptr, nullptr, renderImage).isEmpty());
  // Taken after the conversion and before the decode, so the comparison below covers just what
  // loading does to the file.
  const std::string before = testsupport::readBytes(renderImage);
  const DecodeResult r = decodeFile(renderImage);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(testsupport::readBytes(renderImage), before);
  ASSERT_EQ(r.data.bitsPerChannel, 32);
  ASSERT_EQ(r.data.channels, 4);
  ASSERT_EQ(r.data.mipWidth[0], 3u);
  ASSERT_EQ(r.data.mipHeight[0], 2u);
  const std::string texels = topDownTexels(r.data);
  // Rows from the top, each value expected as v / 255. The third pixel keeps its blue of 255
  // although its alpha is 0, so colour is neither multiplied by alpha nor put through a gamma
  // curve.
  const uint8_t want[24] = {255, 0,  0,  255, 0,   255, 0,  128, 0, 0, 255, 0,
                            10,  20, 30, 40,  200, 100, 50, 255, 1, 2, 3,   4};
  ASSERT_EQ(texels.size(), sizeof want * sizeof(float));
  for (size_t i = 0; i < sizeof want; ++i) {
    float got = 0.0f;
    // The string holds plain bytes without float alignment, so each value is copied out instead of
    // read through a cast pointer.
    std::memcpy(&got, texels.data() + i * sizeof got, sizeof got);
    EXPECT_NEAR(got, want[i] / 255.0f, 1e-6f) << "value " << i;
  }
}

// The limit of 16384 is inclusive, so the tests use one width just above it and one exactly on it.
// The same limit is checked for files and for images in memory, the latter with a palette PNG.
TEST_F(TextureDecodingSmall, SizeLimitAndErrorsLeaveTheDataAlone) {
  const std::string wide = scratch.file("wide.png");
  const std::string edge = scratch.file("edge.png");
  const std::string widePalette = scratch.file("wide_palette.png");
  runTool(std::string(kPython) + " -c \"from PIL import Image; Image.new('L', (16385, 1)).save('" + wide +
          "'); Image.new('L', (16384, 1)).save('" + edge + "'); Image.new('P', (16385, 1)).save('" + widePalette +
          "')\"");
  DecodeResult r = decodeFile(wide);
  EXPECT_EQ(r.error, "One or both image dimensions (16385 x 1) exceed the maximum allowed (16384)");
  EXPECT_EQ(r.data.bitsPerChannel, 0);
  r = decodeFile(edge);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.data.mipWidth[0], 1u) << "a black line collapses";

  r = decodeFile(scratch.file("missing.png"));
  // Only the presence of an error is required for a missing file, not its wording. The flags and
  // path below must still be as reset left them.
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.data.flags, 0u);
  EXPECT_FALSE(r.data.path.ptr());

  const std::string png = testsupport::readBytes(assimpModel("glTF2/textureTransform/UV.png"));
  const std::string jpg = testsupport::readBytes(assimpModel("IRRMesh/crackedground_1-6.jpg"));
  // A palette PNG, as a glTF file embeds it, has no header description.
  const std::string palette = testsupport::readBytes(assimpModel("glTF2/BoxTextured-glTF/CesiumLogoFlat.png"));
  const std::string tooWide = testsupport::readBytes(widePalette);
  ASSERT_FALSE(palette.empty());
  ASSERT_FALSE(tooWide.empty());
  // Format names match without regard to case for the spellings tried, but \"jpeg\" is rejected
  // where \"JPG\" is accepted. bytes points at the strings above, which outlive the loop.
  struct MemoryCase {
    const std::string* bytes;
    const char* format;
    bool ok;
    const char* error;
  } memory[] = {{&png, "Png", true, ""},
                {&jpg, "JPG", true, ""},
                {&jpg, "jpeg", false, "Unsupported format for in-memory file."},
                {&png, "tga", false, "Unsupported format for in-memory file."},
                {&palette, "png", true, ""},
                {&tooWide, "png", false, "One or both image dimensions (16385 x 1) exceed the maximum allowed (16384)"}};
  for (const MemoryCase& m : memory) {
    TextureLoadRequest request;
    request.path = "in_srgb_memory.png";  // names never mark in-memory images
    // The array is sized to the file first, because the memcpy that follows fills it without a
    // bounds check.
    request.memoryFile = ZUtils::PtrArray<uint8_t>(int32_t(m.bytes->size()));
    std::memcpy(request.memoryFile.data(), m.bytes->data(), m.bytes->size());
    request.format = m.format;
    DecodeResult out;
    out.data.reset(0);
    TextureManagerLoadThread::loadTexture(out.error, out.data, request);
    EXPECT_EQ(out.error, m.error) << m.format;
    // Rows that expect an error stop at the message; the channel and flag checks apply to decoded
    // images.
    if (m.ok) {
      EXPECT_EQ(out.data.channels, 4) << m.format;
      // UV.png on disk is sRGB by default, yet from memory the flag is clear even with _srgb in
      // the path. Neither the default nor the name applies here.
      EXPECT_EQ(out.data.flags & kTextureSRGB, 0u) << m.format;
    }
  }
}

// An image within the texture size but over the decode limit fails with the
// reader's reason, the image's size and the limit, as a job's warning shows it.
TEST_F(TextureDecodingSmall, AnImageOverTheDecodeLimitNamesTheLimit) {
  const std::string grey = writePng("grey.png", "L", 16, 16, "[128] * 256");
  // 16 x 16 grey pixels need 256 bytes, so 255 is the largest limit that still refuses them.
  ZUtils::setImageDecodeLimit(255);
  const DecodeResult r = decodeFile(grey);
  // The limit outlives the call that sets it, so it is put back before any check runs; otherwise
  // later decodes would fail too. The last line of the test decodes the same file again to show
  // that 0 lets it through.
  ZUtils::setImageDecodeLimit(0);
  EXPECT_EQ(r.error,
            "cannot allocate memory: 16 x 16 pixels of 1 x 8 bits need 256 bytes, more than the 255 bytes an image "
            "may take");
  EXPECT_EQ(r.data.bitsPerChannel, 0);
  EXPECT_EQ(decodeFile(grey).error, "");
}

// An image with channels beyond four (a TIFF with two extra samples, as
// paint programs write masks) loads its colour instead of loading nothing
// without a word; the TIFF reader gives such files alpha 1.
TEST_F(TextureDecodingSmall, ExtraChannelsBeyondFourKeepTheColour) {
  // The TIFF is assembled by hand: 8 header bytes, a 2-byte entry count, 12 entries of 12 bytes
  // and a 4-byte end marker put the five bit depths at 158, and their 10 bytes put the strip at
  // 168. Adding a tag moves both offsets, and the entries must stay sorted by tag number.
  const std::string path = scratch.file("five.tif");
  // Two pixels of R, G, B and two unspecified samples, uncompressed, one strip.
  runTool(std::string(kPython) + " -c \"import struct, sys\n"
          "px = bytes([200, 100, 50, 255, 7, 10, 20, 30, 128, 9])\n"
          "bits_at, strip_at = 8 + 2 + 12 * 12 + 4, 8 + 2 + 12 * 12 + 4 + 10\n"
          "e = [(256, 3, 1, 2), (257, 3, 1, 1), (258, 3, 5, bits_at), (259, 3, 1, 1), (262, 3, 1, 2),\n"
          "     (273, 4, 1, strip_at), (277, 3, 1, 5), (278, 3, 1, 1), (279, 4, 1, len(px)), (284, 3, 1, 1),\n"
          "     (338, 3, 2, 0), (339, 3, 1, 1)]\n"
          "out = b'II*\\0' + struct.pack('<IH', 8, len(e))\n"
          "out += b''.join(struct.pack('<HHII', *x) for x in e) + struct.pack('<I', 0)\n"
          "out += struct.pack('<5H', 8, 8, 8, 8, 8) + px\n"
          "open(sys.argv[1], 'wb').write(out)\" '" + path + "'");
  const DecodeResult r = decodeFile(path);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.data.bitsPerChannel, 8);
  ASSERT_EQ(r.data.channels, 4);
  ASSERT_EQ(r.data.mipWidth[0], 2u);
  const std::string texels = topDownTexels(r.data);
  ASSERT_EQ(texels.size(), 8u);
  // The fourth sample of the second pixel is 128, but it is declared as unspecified rather than as
  // alpha, so 255 is expected there.
  const uint8_t want[8] = {200, 100, 50, 255, 10, 20, 30, 255};
  // The cast matters where char is signed: 200 would otherwise compare as -56.
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(uint8_t(texels[size_t(i)]), want[i], 1) << i;
}

TEST(TextureImageBuffers, PitchRowsAndFlags) {
  // The arguments are width, channels and bytes per element; the result counts elements, not
  // bytes. For (17, 4, 4) a row needs 272 bytes, which rounds up to 512 and gives 512 / 4 = 128.
  EXPECT_EQ(texturePitchElements(300, 1, 1), 512);
  EXPECT_EQ(texturePitchElements(17, 4, 4), 128);
  EXPECT_EQ(texturePitchElements(64, 2, 2), 128);
  EXPECT_EQ(texturePitchElements(0, 4, 1), 0);

  TexMgrImgBuffer8bit<4> empty;
  // A zero width is not a failure: allocate answers 1 and leaves an empty pixel array. The width
  // of 16385 below, one over the limit, makes it answer 0.
  empty.setSize(0, 5);
  EXPECT_EQ(empty.pitch, 0);
  EXPECT_EQ(empty.allocate(), 1);
  EXPECT_EQ(empty.pixels.count(), 0);
  TexMgrImgBuffer8bit<1> tooWide;  // whatever the reader's header said
  tooWide.setSize(16385, 1);
  EXPECT_EQ(tooWide.allocate(), 0);

  TexMgrImgBuffer8bit<4> b8;
  // Four RGBA pixels take 16 bytes and are padded to a pitch of 256, so with three rows pixel (0,
  // 0) starts at 512.
  b8.setSize(4, 3);
  ASSERT_EQ(b8.allocate(), 1);
  b8.setPixel(0, 0, ZUtils::AColor(1.0f, 0.5f, 0.0f, 1.0f));
  EXPECT_EQ(b8.pixels[2 * b8.pitch + 0], 255);  // pixel (0, 0) is in the last stored row
  // 0.5 * 255 = 127.5 is rounded up to 128, not cut off.
  EXPECT_EQ(b8.pixels[2 * b8.pitch + 1], 128);
  EXPECT_EQ(b8.pixels[2 * b8.pitch + 2], 0);
  EXPECT_TRUE(b8.opaque);
  EXPECT_FALSE(b8.monochrome);
  // A packed colour is ordered alpha, red, green, blue from the high byte down. Row 2 is the
  // bottom of three and so is stored first, at index 0, and alpha 0x80 clears opaque.
  b8.setPixel(0, 2, 0x80112233u);
  EXPECT_EQ(b8.pixels[0], 0x11);
  EXPECT_FALSE(b8.opaque);

  TexMgrImgBuffer8bit<2> la;
  la.setSize(1, 1);
  la.allocate();
  la.setPixel(0, 0, 0xFF000000u);
  EXPECT_TRUE(la.opaque);
  // Alpha 254 is one step below full and already clears opaque; the 8-bit buffer allows no
  // tolerance.
  la.setPixel(0, 0, 0xFEFFFFFFu);
  EXPECT_EQ(la.pixels[0], 255);
  EXPECT_EQ(la.pixels[1], 254);
  EXPECT_FALSE(la.opaque);

  // The values bracket the two cutoffs: the float buffer's lies between 0.99999 and 0.9999995, the
  // half buffer's between 0.998 and 0.999. Buffers are made anew for each alpha, so a flag cleared
  // by one case can't affect the next.
  struct AlphaCase {
    float alpha;
    bool opaqueFloat, opaqueHalf;
  } alphas[] = {{0.9999995f, true, true}, {0.99999f, false, true}, {0.999f, false, true}, {0.998f, false, false}};
  for (const AlphaCase& a : alphas) {
    TexMgrImgBufferFloat<4> f;
    TexMgrImgBuffer16bit<2> h;
    f.setSize(1, 1);
    h.setSize(1, 1);
    f.allocate();
    h.allocate();
    f.setPixel(0, 0, ZUtils::AColor(0.2f, 0.2f, 0.2f, a.alpha));
    h.setPixel(0, 0, ZUtils::AColor(0.2f, 0.2f, 0.2f, a.alpha));
    EXPECT_EQ(f.opaque, a.opaqueFloat) << a.alpha;
    EXPECT_EQ(h.opaque, a.opaqueHalf) << a.alpha;
  }
  TexMgrImgBufferFloat<3> rgb;
  rgb.setSize(1, 1);
  rgb.allocate();
  // Grey is judged with a tolerance: channels 5e-7 apart still count as monochrome, 1e-4 apart do
  // not. The grey pixel has to come first, while the flag is still set.
  rgb.setPixel(0, 0, ZUtils::AColor(0.5f, 0.5000005f, 0.5f, 1.0f));
  EXPECT_TRUE(rgb.monochrome);
  rgb.setPixel(0, 0, ZUtils::AColor(0.5f, 0.5001f, 0.5f, 1.0f));
  EXPECT_FALSE(rgb.monochrome);

  TexMgrImgBuffer16bit<4> packed;
  packed.setSize(1, 1);
  packed.allocate();
  // Alpha 0xFF has to become exactly 1.0 as a half, with no loss on the way from the 8-bit value;
  // pixels[3] is the alpha of the single pixel.
  packed.setPixel(0, 0, 0xFFFFFFFFu);
  EXPECT_TRUE(packed.opaque);
  EXPECT_EQ(ZUtils::halfToFloatFlushed(packed.pixels[3]), 1.0f);
}

}  // namespace
}  // namespace zvdx
