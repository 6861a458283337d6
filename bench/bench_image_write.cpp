// Saving a 3840 x 2160 RGBA render region through the image writers (PNG at zlib level 5, 16-bit
// planar TIFF, HDR), side by side with libpng, libtiff and a plain RGBE loop writing the same rows
// straight from arrays prepared beforehand. The ratio of the rates shows what the pixel requests
// and row writers cost on top of the encoding.
#include <benchmark/benchmark.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/image_writers.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/imagefile/rgbe.h"

namespace {

constexpr int kW = 3840, kH = 2160;

// A smooth gradient with some fine structure, so that PNG compresses like a render.
struct WriteBenchImage {
  ZUtils::RenderRegionData region;
  std::vector<float> rgba;    // the floats the region delivers, 4 per pixel
  std::vector<uint8_t> bgra;  // their 8-bit form, blue first as the PNG writer asks
  std::vector<float> rgb;

  WriteBenchImage() {
    RegionRect rect;
    rect.x1 = kW;
    rect.y1 = kH;
    region.setRegion(rect);
    region.setNumChannels(2);
    region.setChannel(0, ZUtils::kChannelColor, ZUtils::kChannelIdColor, "RGB color", 0);
    region.setChannel(1, ZUtils::kChannelColor, ZUtils::kChannelIdAlpha, "Alpha", 0);
    region.allocateAll();
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int64_t k = int64_t(y) * kW + x;
        const float n = float((x * 7 + y * 13) % 17) / 170.0f;
        *static_cast<ZUtils::Color*>(region.pixel(0, k)) =
            ZUtils::Color(float(x) / kW + n, float(y) / kH * 1.5f, 0.5f + n);
        const float a = float(x + y) / (kW + kH);
        *static_cast<ZUtils::Color*>(region.pixel(1, k)) = ZUtils::Color(a, a, a);
      }
    rgba = fetch(303, 4);
    rgb = fetch(203, 3);
    std::vector<uint8_t> q(size_t(kW) * kH * 4);
    RegionRect all = whole();
    (void)region.getChannelPixels(0, 1, &all, 300, int64_t(q.size()), q.data(), 1, 0, nullptr, 3, nullptr, 0,
                                  1, nullptr);
    bgra = std::move(q);
  }
  static RegionRect whole() {
    RegionRect all;
    all.x1 = all.width = kW;
    all.y1 = all.height = kH;
    return all;
  }
  std::vector<float> fetch(int format, int comps) {
    std::vector<float> v(size_t(kW) * kH * comps);
    RegionRect all = whole();
    (void)region.getChannelPixels(0, comps == 4 ? 1 : -1, &all, format, int64_t(v.size() * 4), v.data(), 0, 0,
                                  nullptr, 3, nullptr, 0, 1, nullptr);
    return v;
  }
};

WriteBenchImage& image() {
  static WriteBenchImage instance;
  return instance;
}

const std::string kDir = "/tmp/solvane_bench_write_";

void setRates(benchmark::State& state) {
  state.counters["pixels/s"] =
      benchmark::Counter(double(kW) * kH * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The writer options on the region's owner, as a write puts them there.
class WriteBenchOptions : public ImageWriterOptionsInterface {
 public:
  PluginBase* getOwner() override { return nullptr; }
};

// One channel file of the region (colour with its alpha), as the per-channel road writes it.
template <ZUtils::ErrorCode (*Save)(const char*, ZUtils::PixelBufferInterface*, int, int, int)>
void saveThroughWriter(benchmark::State& state, const std::string& name, bool alpha, int tiffBits) {
  WriteBenchOptions options;
  options.options.tiffBitsPerChannel = tiffBits;
  image().region.addInterface(&options, 0);
  for (auto _ : state)
    if (ZUtils::ErrorCode e = Save(name.c_str(), &image().region, 0, alpha ? 1 : -1, 0))
      state.SkipWithError(e.toString().ptr());
  image().region.removeInterface(&options);
  setRates(state);
}

void BM_WriterPng(benchmark::State& state) {
  saveThroughWriter<SavePNGFile_pb>(state, kDir + "w.png", true, 8);
}

void BM_DirectLibpng(benchmark::State& state) {
  const std::vector<uint8_t>& px = image().bgra;
  for (auto _ : state) {
    FILE* f = std::fopen((kDir + "d.png").c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
      state.SkipWithError("libpng");
      break;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 5);
    png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_bgr(png);
    png_write_info(png, info);
    for (int y = 0; y < kH; ++y) png_write_row(png, const_cast<png_bytep>(px.data() + size_t(y) * kW * 4));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
  }
  setRates(state);
}

void BM_WriterTiff16(benchmark::State& state) {
  saveThroughWriter<SaveTIFFile_pb>(state, kDir + "w.tif", true, 16);
}

// The same planar 16-bit file, each plane row converted from the float array and written.
void BM_DirectLibtiff16(benchmark::State& state) {
  const std::vector<float>& px = image().rgba;
  std::vector<uint16_t> line(kW);
  for (auto _ : state) {
    TIFF* tif = TIFFOpen((kDir + "d.tif").c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(kW));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kH));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    for (int y = 0; y < kH; ++y) {
      const float* row = px.data() + size_t(y) * kW * 4;
      for (int s = 0; s < 4; ++s) {
        for (int x = 0; x < kW; ++x)
          line[size_t(x)] = uint16_t(std::clamp(row[4 * x + s], 0.0f, 1.0f) * 65535.0f);
        TIFFWriteScanline(tif, line.data(), uint32_t(y), uint16_t(s));
      }
    }
    TIFFClose(tif);
  }
  setRates(state);
}

void BM_WriterHdr(benchmark::State& state) {
  saveThroughWriter<SaveHDRFile_pb>(state, kDir + "w.hdr", false, 8);
}

// A plain loop: the header, then every float triple encoded and written through stdio.
void BM_DirectRgbeLoop(benchmark::State& state) {
  const std::vector<float>& px = image().rgb;
  std::vector<uint8_t> row(size_t(kW) * 4);
  for (auto _ : state) {
    FILE* f = std::fopen((kDir + "d.hdr").c_str(), "wb");
    std::fprintf(f, "#?RGBE\nGAMMA=1\nEXPOSURE=1\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n", kH, kW);
    for (int y = 0; y < kH; ++y) {
      const float* p = px.data() + size_t(y) * kW * 3;
      for (int x = 0; x < kW; ++x) ZUtils::encodeRGBE(p + 3 * x, row.data() + 4 * x);
      std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
  }
  setRates(state);
}

}  // namespace

BENCHMARK(BM_WriterPng)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DirectLibpng)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_WriterTiff16)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DirectLibtiff16)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_WriterHdr)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DirectRgbeLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_MAIN();
