// libFuzzer target: the TGA, SGI, PIC, PSD and DDS readers, each on the same input, the PSD reader
// with the selections of its fixtures. A failure carries an image error code; an image fills its
// declared size and nothing outside it; a second read gives the same pixels (dissolve included);
// the header readers agree on the size; and a PIC image written by the PIC writer reads back as it
// was decoded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/fuzz_image_helpers.h"
#include "utils/core/color.h"
#include "utils/imagefile/dds_reader.h"
#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/image_file.h"
#include "utils/imagefile/image_writers.h"
#include "utils/imagefile/psd_reader.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/imagefile/tga_sgi_pic_readers.h"

using fuzzsupport::expect;
using testsupport::RecordingImgBuffer;

namespace {

using LoadFn = ZUtils::ErrorCode (*)(const char*, ImgBuffer*, IMGINFO*);
using HeaderFn = ZUtils::ErrorCode (*)(const char*, IMGINFO*);

// The smallest options object the PIC writer can be given: it has no owning plugin, so getOwner
// answers null.
class FuzzWriterOptions : public ImageWriterOptionsInterface {
 public:
  PluginBase* getOwner() override { return nullptr; }
};

// The decoded pixels through the PIC writer and back.
void picRoundTrip(const RecordingImgBuffer& decoded, const std::string& path) {
  // Empty images and those above 4096 pixels skip the round trip: 64 by 64 still goes through, 64
  // by 65 (4160) does not. Widening to 64 bits first keeps the product from overflowing int.
  if (decoded.width == 0 || decoded.height == 0 || int64_t(decoded.width) * decoded.height > 4096) return;
  ZUtils::RenderRegionData region;
  RegionRect rect;
  rect.x1 = decoded.width;
  rect.y1 = decoded.height;
  region.setRegion(rect);
  // Colour and alpha travel as two separate channels. Both are filled through Color pointers
  // below, so alpha is repeated in all three components.
  region.setNumChannels(2);
  region.setChannel(0, ZUtils::kChannelColor, ZUtils::kChannelIdColor, "RGB color", 0);
  region.setChannel(1, ZUtils::kChannelColor, ZUtils::kChannelIdAlpha, "Alpha", 0);
  region.allocateAll();
  for (int y = 0; y < decoded.height; ++y)
    for (int x = 0; x < decoded.width; ++x) {
      const ZUtils::AColor c = decoded.at(x, y);
      // Row-major index of the pixel: with a width of 5, x = 2 and y = 1 give 7.
      const int64_t k = int64_t(y) * decoded.width + x;
      *static_cast<ZUtils::Color*>(region.pixel(0, k)) = c.color;
      *static_cast<ZUtils::Color*>(region.pixel(1, k)) = ZUtils::Color(c.alpha, c.alpha, c.alpha);
    }
  FuzzWriterOptions options;
  region.addInterface(&options, 0);
  // The suffix is appended, not swapped, so "a.img" gives "a.img.pic" and the input file stays in
  // place for the readers that run after this.
  const std::string written = path + ".pic";
  const bool saved = !SavePICFile_pb(written.c_str(), &region, 0, 1, 0);
  // The options object is declared after the region and so destroyed before it; detaching it here
  // keeps the region from holding a dangling pointer.
  region.removeInterface(&options);
  expect(saved, "a decoded PIC image can be written");
  RecordingImgBuffer back(fuzzsupport::kMaxPixels);
  // The comparison is exact, with no tolerance, on the packed pixels of both sinks.
  expect(LoadPICFile(written.c_str(), &back, nullptr).code() == 0 && back.packed == decoded.packed,
         "the written PIC reads back as decoded");
  std::remove(written.c_str());
}

// Loads the file into two separate sinks, so the second result owes nothing to the first. A
// refused file ends the check once expectShape has seen the code and the sink; the header reader
// is held to the size only after a full load succeeded.
void readTwice(const std::string& path, LoadFn load, HeaderFn header) {
  RecordingImgBuffer first(fuzzsupport::kMaxPixels), second(fuzzsupport::kMaxPixels);
  IMGINFO info, head;
  const ZUtils::ErrorCode a = load(path.c_str(), &first, &info);
  fuzzsupport::expectShape(a, first, "a read image was allocated");
  if (a.code() != 0) return;
  expect(load(path.c_str(), &second, nullptr).code() == 0 && fuzzsupport::samePixels(first, second),
         "a second read gives the same pixels");
  expect(header(path.c_str(), &head).code() == 0 && head.width == info.width && head.height == info.height,
         "the header reader agrees on the size");
  if (load == LoadPICFile) picRoundTrip(first, path);
}

// Gives LoadPSDFile the LoadFn signature by passing null for both selection names, so that
// readTwice can drive it like the other readers.
ZUtils::ErrorCode loadPSDPlain(const char* name, ImgBuffer* sink, IMGINFO* info) {
  return LoadPSDFile(name, nullptr, nullptr, sink, info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // One scratch file serves every reader below, so it is removed only at the end.
  const std::string path = fuzzsupport::writeScratch(data, size, ".img");
  readTwice(path, LoadTGAFile, LoadTGAHeader);
  readTwice(path, LoadSGIFile, LoadSGIHeader);
  readTwice(path, LoadPICFile, LoadPICHeader);
  readTwice(path, LoadDDSFile, LoadDDSHeader);
  readTwice(path, loadPSDPlain, LoadPSDHeader);
  // Each pair is passed to LoadPSDFile as its two selection names, in this order.
  static const char* const kSelections[][2] = {
      {"Composite", "Matte"}, {"Group A", "Default"}, {"Group A", "Matte"}, {"G", "Default"},
      {"Top", "Default"},     {"C", "Default"},       {"T", "Default"},     {"Red", "ZorvSingleLayer"},
  };
  for (const auto& s : kSelections) {
    RecordingImgBuffer first(fuzzsupport::kMaxPixels), second(fuzzsupport::kMaxPixels);
    const ZUtils::ErrorCode a = LoadPSDFile(path.c_str(), s[0], s[1], &first, nullptr);
    fuzzsupport::expectShape(a, first, "a read document was allocated");
    // A selection that fails to load skips only its own second read; the remaining pairs are still
    // tried.
    if (a.code() != 0) continue;
    expect(LoadPSDFile(path.c_str(), s[0], s[1], &second, nullptr).code() == 0 &&
               fuzzsupport::samePixels(first, second),
           "a second read of the selection gives the same pixels");
  }
  std::remove(path.c_str());
  return 0;
}
