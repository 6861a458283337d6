// Writing a 3840 x 2160 EXR render image of eight EXR channels (RGB colour, alpha, Z and a colour
// element: R, G, B, A, Z, diffuse.R/G/B) as HALF with ZIP through SaveEXRFile, against
// Imf::OutputFile writing the same channels from interleaved half buffers with the same
// compression and thread count, in one run.
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfThreading.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/exr_file.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/renderimage/ri_file.h"

namespace {

constexpr int kW = 3840, kH = 2160;

// Owns the source pixels, the configured writer and both output paths for the two benchmarks. The
// writer refers to the region and the callbacks, which are declared before it and therefore
// destroyed after it.
struct ExrBenchImage {
  ZUtils::RenderRegionData region;
  std::vector<std::unique_ptr<RIFileRegionChannelCallback>> callbacks;
  ZUtils::DefaultImageWriter writer;
  // The process id keeps two runs at the same time from overwriting each other's files.
  std::string path = "/tmp/solvane_bench_" + std::to_string(getpid()) + ".exr";
  std::string reference = "/tmp/solvane_bench_ref_" + std::to_string(getpid()) + ".exr";

  ExrBenchImage() {
    RegionRect rect;
    rect.x1 = kW;
    rect.y1 = kH;
    region.setRegion(rect);
    // The position in these arrays is the channel index that region.pixel() takes below and in the
    // reference benchmark.
    const int ids[] = {126, 125, 117, 200};
    const int types[] = {ZUtils::kChannelColor, ZUtils::kChannelColor, ZUtils::kChannelFloat, ZUtils::kChannelColor};
    const char* names[] = {"RGB color", "Alpha", "Z", "diffuse"};
    region.setNumChannels(4);
    for (int c = 0; c < 4; ++c) region.setChannel(c, types[c], ids[c], names[c], 0);
    region.allocateAll();
    uint32_t noise = 12345;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int64_t k = int64_t(y) * kW + x;
        // Unsigned arithmetic wraps modulo 2^32, and the fixed seed makes the image the same in
        // every run.
        noise = noise * 1664525u + 1013904223u;
        // The top byte is 0 to 255, so n lies between 0 and about 0.062. It breaks up the smooth
        // gradients, which would otherwise compress far more easily.
        const float n = float(noise >> 24) / 4096.0f;
        const float u = float(x) / kW, v = float(y) / kH;
        auto* colour = static_cast<float*>(region.pixel(0, k));
        colour[0] = u + n, colour[1] = v * 1.5f, colour[2] = 0.5f + n;
        auto* alpha = static_cast<float*>(region.pixel(1, k));
        // Alpha is laid out in 64-pixel blocks: 0.5 where the block sum divides by 3, as in the
        // top left one, and 1.0 in the next two to the right.
        alpha[0] = alpha[1] = alpha[2] = (x / 64 + y / 64) % 3 ? 1.0f : 0.5f;
        *static_cast<float*>(region.pixel(2, k)) = 10.0f + 5.0f * std::sin(u * 6.0f) + n;
        auto* diffuse = static_cast<float*>(region.pixel(3, k));
        diffuse[0] = colour[0] * 0.8f, diffuse[1] = colour[1] * 0.7f, diffuse[2] = colour[2] * 0.6f;
      }
    // Bit depth and compression have to stay in step with Imf::HALF and Imf::ZIP_COMPRESSION in
    // the reference, or the two timings stop being comparable.
    writer.RawImageSettingsPart::setBitsPerChannel(16);
    writer.setWidth(kW);
    writer.setHeight(kH);
    writer.setPixelAspect(1.0f);
    writer.setCropRegion({-1, 0, 0, kW, kH});
    writer.ExrSettingsPart::setCompression(4);
    writer.setRegionData(&region);
    ZUtils::Table<void*, 100> list;
    for (int c = 0; c < 4; ++c) {
      // The list takes raw pointers. Each callback is a separate heap object, so growth of the
      // vector does not move it.
      callbacks.push_back(std::make_unique<RIFileRegionChannelCallback>(region.channels[c]));
      list.append(callbacks.back().get());
    }
    writer.setChannelList(&list);
  }
  ~ExrBenchImage() {
    std::remove(path.c_str());
    std::remove(reference.c_str());
  }
};

// Built on the first call and shared by both benchmarks. They call it ahead of their timed loops,
// so filling the image is not measured; the files are removed when the static is destroyed at
// exit.
ExrBenchImage& image() {
  static ExrBenchImage i;
  return i;
}

void BM_ExrSaveEXRFile(benchmark::State& state) {
  ExrBenchImage& i = image();
  // A non-zero result ends the program, so that a failed write is never timed as a fast one.
  for (auto _ : state)
    if (SaveEXRFile(i.path.c_str(), &i.writer, nullptr, 0)) std::abort();
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

// The reference gets its pixels already interleaved, one buffer per element, as OpenEXR takes them.
void BM_ExrDirectOutputFile(benchmark::State& state) {
  ExrBenchImage& i = image();
  // OpenEXR writes a HALF channel from HALF slices only: the reference's pixels are already halves.
  std::vector<half> rgb(size_t(kW) * kH * 3), a(size_t(kW) * kH), z(size_t(kW) * kH), diffuse(size_t(kW) * kH * 3);
  // This conversion stays outside the timed loop, so the reference does not pay for gathering and
  // converting pixels, whereas SaveEXRFile starts from the float region.
  for (int64_t k = 0; k < int64_t(kW) * kH; ++k) {
    const auto* c = static_cast<const float*>(i.region.pixel(0, k));
    const auto* al = static_cast<const float*>(i.region.pixel(1, k));
    const auto* d = static_cast<const float*>(i.region.pixel(3, k));
    for (int j = 0; j < 3; ++j) rgb[size_t(k) * 3 + j] = half(c[j]), diffuse[size_t(k) * 3 + j] = half(d[j]);
    a[size_t(k)] = half((al[0] + al[1] + al[2]) * 0.33333334f);
    z[size_t(k)] = half(*static_cast<const float*>(i.region.pixel(2, k)));
  }
  Imf::Header header(kW, kH, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
  // These names must match the slices inserted below, since OpenEXR pairs channels and slices by
  // name.
  for (const char* n : {"R", "G", "B", "A", "Z", "diffuse.R", "diffuse.G", "diffuse.B"})
    header.channels().insert(n, Imf::Channel(Imf::HALF));
  Imf::FrameBuffer fb;
  for (int j = 0; j < 3; ++j) {
    // Strides are in bytes: three 2-byte halves make 6 per pixel and 6 x 3840 = 23,040 per row.
    // The offset j selects the component within the pixel.
    fb.insert(std::string(1, "RGB"[j]), Imf::Slice(Imf::HALF, reinterpret_cast<char*>(rgb.data() + j), 6, 6 * kW));
    fb.insert(std::string("diffuse.") + "RGB"[j],
              Imf::Slice(Imf::HALF, reinterpret_cast<char*>(diffuse.data() + j), 6, 6 * kW));
  }
  fb.insert("A", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(a.data()), 2, 2 * kW));
  fb.insert("Z", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(z.data()), 2, 2 * kW));
  for (auto _ : state) {
    // Constructed anew in each iteration, so the timing covers opening the file, writing the
    // header and closing it in the destructor.
    Imf::OutputFile out(i.reference.c_str(), header, Imf::globalThreadCount());
    out.setFrameBuffer(fb);
    out.writePixels(kH);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kW * kH);
}

BENCHMARK(BM_ExrSaveEXRFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ExrDirectOutputFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

// A hand-written main is needed because the pool size must be set before any benchmark runs; the
// reference reads it back through globalThreadCount().
int main(int argc, char** argv) {
  // Both writers compress on OpenEXR's pool; the same count for both.
  Imf::setGlobalThreadCount(4);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
