// Whole-image reads through LoadImageFile into a sink that stores every
// pixel, side by side with the same files decoded straight into plain
// arrays: libpng's simplified API, libjpeg's scanline loop and OpenEXR's
// RgbaInputFile. The ratio of the rates shows what the per-pixel sink calls
// cost on top of the decoding.
#include <OpenEXR/ImfRgbaFile.h>
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <jpeglib.h>
#include <memory>
#include <string>
#include <vector>

#include "utils/imagefile/image_file.h"

namespace {

// Each path feeds both the sink benchmark and its direct counterpart, so the two rates are for the
// same pixels.
const char* kPng = "/usr/share/assimp/models/glTF/CesiumMilkTruck/CesiumMilkTruck.png";
const char* kJpg = "/usr/share/assimp/models/IQM/Body.jpg";

// Stores packed pixels or four floats, one form per sink. Like a texture
// buffer loaded again, it keeps its storage when the size stays; the direct
// decodes reuse their arrays alike, so that neither side pays for fresh pages.
template <class P>
class BenchSink : public ImgBuffer {
 public:
  // Only records the size; the storage follows in allocate, which must run before a pixel is
  // stored.
  void setSize(int w, int h) override {
    width = w;
    height = h;
  }
  // Compares pixel counts, not shapes, so 4096 x 2048 and 2048 x 4096 would share one array. Kept
  // storage still holds the previous image's pixels.
  int allocate() override {
    const size_t n = size_t(width) * size_t(height);
    if (n != capacity) pixels.reset(new P[n]);
    capacity = n;
    return 1;
  }
  // The capacity must go to zero together with the array, or the next allocate of the same size
  // would keep a null pointer.
  void freeMem() override {
    pixels.reset();
    capacity = 0;
  }
  // Rows are stored top to bottom by y without a bounds check. In a sink of AColor this overload
  // does nothing, so the template argument has to match the form in which the reader delivers
  // pixels.
  void setPixel(int x, int y, uint32_t packed) override {
    if constexpr (std::is_same_v<P, uint32_t>) pixels[size_t(y) * size_t(width) + size_t(x)] = packed;
  }
  void setPixel(int x, int y, const ZUtils::AColor& c) override {
    if constexpr (std::is_same_v<P, ZUtils::AColor>) pixels[size_t(y) * size_t(width) + size_t(x)] = c;
  }
  int width = 0, height = 0;
  size_t capacity = 0;
  std::unique_ptr<P[]> pixels;
};

// Storage kept between iterations of a direct decode.
template <class T>
T* reuse(std::unique_ptr<T[]>& buffer, size_t& capacity, size_t n) {
  // A change of size discards the old contents. The buffer keeps ownership of the returned
  // pointer, which is valid until the next change.
  if (n != capacity) buffer.reset(new T[n]);
  capacity = n;
  return buffer.get();
}

// The file is written on the first call only, through the static's initializer. Both callers ask
// for the path before their timing loop starts, so the writing is not measured.
const std::string& benchExrFile() {
  static const std::string path = [] {
    const std::string p = "/tmp/solvane_bench_image_read.exr";
    const int w = 4096, h = 2048;
    std::vector<Imf::Rgba> pixels(size_t(w) * h);
    // Red and green are ramps, while blue varies from pixel to pixel: x = 5, y = 3 gives 5 ^ 3 =
    // 6, stored as 6 / 255.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        pixels[size_t(y) * w + x] =
            Imf::Rgba(float(x) / w, float(y) / h, float((x ^ y) & 255) / 255.0f, 1.0f);
    Imf::RgbaOutputFile out(p.c_str(), w, h, Imf::WRITE_RGBA);
    out.setFrameBuffer(pixels.data(), 1, size_t(w));
    out.writePixels(h);
    return p;
  }();
  return path;
}

// The sink lives outside the loop so that its array survives from one load to the next. Pixels are
// counted from the size the sink was given, and a failed load ends the benchmark with the reader's
// message.
template <class P>
void loadThroughSink(benchmark::State& state, const char* path) {
  int64_t pixels = 0;
  BenchSink<P> sink;
  for (auto _ : state) {
    IMGINFO info;
    const ZUtils::ErrorCode e = LoadImageFile_wrap(path, &sink, &info);
    if (e) {
      state.SkipWithError(e.toString().ptr());
      return;
    }
    benchmark::DoNotOptimize(sink.pixels.get());
    pixels += int64_t(sink.width) * sink.height;
  }
  state.counters["pixels/s"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsRate);
}

void BM_LoadImageFile_Png(benchmark::State& state) { loadThroughSink<uint32_t>(state, kPng); }
void BM_LoadImageFile_Jpg(benchmark::State& state) { loadThroughSink<uint32_t>(state, kJpg); }
// The EXR load uses the sink of four floats; the PNG and JPEG loads above use packed pixels.
void BM_LoadImageFile_Exr(benchmark::State& state) {
  loadThroughSink<ZUtils::AColor>(state, benchExrFile().c_str());
}

void BM_Direct_PngSimplified(benchmark::State& state) {
  int64_t pixels = 0;
  std::unique_ptr<png_byte[]> buffer;
  size_t capacity = 0;
  for (auto _ : state) {
    // The struct must be zeroed and given its version before each read, since libpng keeps its
    // state for one image in it.
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, kPng)) {
      state.SkipWithError("png_image_begin_read_from_file");
      return;
    }
    // Must stand between the two calls: the first fills in the file's own format, and both the
    // conversion and PNG_IMAGE_SIZE depend on the value set here. BGRA makes four bytes per pixel.
    image.format = PNG_FORMAT_BGRA;
    png_image_finish_read(&image, nullptr, reuse(buffer, capacity, PNG_IMAGE_SIZE(image)), 0, nullptr);
    benchmark::DoNotOptimize(buffer.get());
    pixels += int64_t(image.width) * image.height;
  }
  state.counters["pixels/s"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsRate);
}

void BM_Direct_JpgScanlines(benchmark::State& state) {
  int64_t pixels = 0;
  std::unique_ptr<JSAMPLE[]> buffer;
  size_t capacity = 0;
  for (auto _ : state) {
    FILE* f = std::fopen(kJpg, "rb");
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output size and component count are final only after jpeg_start_decompress, so the row
    // length is taken here.
    const size_t row = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    reuse(buffer, capacity, row * cinfo.output_height);
    // jpeg_read_scanlines advances output_scanline itself, which both ends the loop and selects
    // the destination row.
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW p = buffer.get() + row * cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, &p, 1);
    }
    pixels += int64_t(cinfo.output_width) * cinfo.output_height;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    benchmark::DoNotOptimize(buffer.get());
  }
  state.counters["pixels/s"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsRate);
}

void BM_Direct_ExrRgbaInputFile(benchmark::State& state) {
  const std::string& path = benchExrFile();
  int64_t pixels = 0;
  std::unique_ptr<Imf::Rgba[]> buffer;
  size_t capacity = 0;
  for (auto _ : state) {
    Imf::RgbaInputFile file(path.c_str());
    const Imath::Box2i dw = file.dataWindow();
    // The data window includes both its corners, hence the + 1: 0 to 4095 is 4096 pixels.
    const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
    reuse(buffer, capacity, size_t(w) * size_t(h));
    // OpenEXR addresses pixels by their absolute coordinates, so the base is shifted back to put
    // the window's first pixel at the start of the buffer. For a window that starts at 0, 0 the
    // shift is zero.
    file.setFrameBuffer(buffer.get() - dw.min.x - dw.min.y * w, 1, size_t(w));
    file.readPixels(dw.min.y, dw.max.y);
    benchmark::DoNotOptimize(buffer.get());
    pixels += int64_t(w) * h;
  }
  state.counters["pixels/s"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsRate);
}

}  // namespace

// Registered in pairs, sink first and direct decode second, so that the two rates to compare are
// reported next to each other.
BENCHMARK(BM_LoadImageFile_Png)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Direct_PngSimplified)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadImageFile_Jpg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Direct_JpgScanlines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadImageFile_Exr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Direct_ExrRgbaInputFile)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
