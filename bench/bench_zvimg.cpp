// Writing and reading a 3840 x 2160 `.zvimg` render image of six channels (colour, alpha, Z,
// velocity, object ids, colour with alpha): the save sequence and the multi-threaded reader with
// every worker against one worker, in one run. SaveZVIMGFile itself runs with the default worker
// count; the RIFileMT rows take the count as their argument (1 is the single-threaded path).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "utils/imagefile/default_image_writer.h"
#include "utils/renderimage/ri_file.h"
#include "utils/renderimage/ri_file_mt.h"
#include "utils/core/thread_manager.h"
#include "utils/core/win_thread_manager.h"

namespace {

constexpr int kW = 3840, kH = 2160;

// Smooth content with fine noise, so that the channels compress as renders do.
struct ZvimgBenchImage {
  ZUtils::RenderRegionData region;
  std::vector<std::unique_ptr<RIFileRegionChannelCallback>> callbacks;
  ZUtils::DefaultImageWriter writer;
  std::string path = "/tmp/solvane_bench_" + std::to_string(getpid()) + ".zvimg";

  ZvimgBenchImage() {
    RegionRect rect;
    rect.x1 = kW;
    rect.y1 = kH;
    region.setRegion(rect);
    const int types[] = {ZUtils::kChannelColor,   ZUtils::kChannelColor, ZUtils::kChannelFloat,
                         ZUtils::kChannelVector2, ZUtils::kChannelInt,   ZUtils::kChannelAColor};
    const int ids[] = {126, 125, 117, 140, 130, 150};
    const char* names[] = {"RGB color", "Alpha", "Z", "Velocity", "ObjectID", "Beauty"};
    region.setNumChannels(6);
    for (int c = 0; c < 6; ++c) region.setChannel(c, types[c], ids[c], names[c], 0);
    region.allocateAll();
    uint32_t noise = 12345;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int64_t k = int64_t(y) * kW + x;
        noise = noise * 1664525u + 1013904223u;
        const float n = float(noise >> 24) / 4096.0f;
        const float u = float(x) / kW, v = float(y) / kH;
        auto* colour = static_cast<float*>(region.pixel(0, k));
        colour[0] = u + n, colour[1] = v * 1.5f, colour[2] = 0.5f + n;
        auto* alpha = static_cast<float*>(region.pixel(1, k));
        alpha[0] = alpha[1] = alpha[2] = (x / 64 + y / 64) % 3 ? 1.0f : 0.5f;
        *static_cast<float*>(region.pixel(2, k)) = 10.0f + 5.0f * std::sin(u * 6.0f) + n;
        auto* velocity = static_cast<float*>(region.pixel(3, k));
        velocity[0] = 0.01f * float(x % 97), velocity[1] = -0.02f * float(y % 31);
        *static_cast<int32_t*>(region.pixel(4, k)) = (x / 200) + 20 * (y / 150);
        auto* beauty = static_cast<float*>(region.pixel(5, k));
        beauty[0] = colour[0] * 0.8f, beauty[1] = colour[1] * 0.8f, beauty[2] = colour[2],
        beauty[3] = alpha[0];
      }
    writer.setWidth(kW);
    writer.setHeight(kH);
    writer.setPixelAspect(1.0f);
    writer.setRegionData(&region);
    ZUtils::Table<void*, 100> list;
    for (int c = 0; c < 6; ++c) {
      callbacks.push_back(std::make_unique<RIFileRegionChannelCallback>(region.channels[c]));
      list.append(callbacks.back().get());
    }
    writer.setChannelList(&list);
  }
  ~ZvimgBenchImage() { std::remove(path.c_str()); }
};

ZvimgBenchImage& image() {
  static ZvimgBenchImage i;
  return i;
}
ZUtils::ThreadManager* pool() {
  static ZUtils::WinThreadManager* p = ZUtils::newDefaultThreadManager();
  return p;
}
int allWorkers() { return ZUtils::getNumThreads(); }

// The save sequence's header, channel list, channels and index through RIFileMT.
void writeWith(int workers) {
  ZvimgBenchImage& i = image();
  RIFileMT file(pool(), workers);
  if (file.Create(i.path.c_str()) || file.WriteHeader(32) || file.WTResolution(kW, kH, 1.0f) ||
      file.WTChannelInfoRegion(&i.region) || file.WTRegionMT(&i.region, 0, 0, 0, nullptr) || file.Close())
    std::abort();
}

void BM_ZvimgSave(benchmark::State& state) {
  for (auto _ : state) writeWith(int(state.range(0)));
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 56);
}

void BM_ZvimgSaveZVIMGFile(benchmark::State& state) {
  ZvimgBenchImage& i = image();
  for (auto _ : state)
    if (SaveZVIMGFile(i.path.c_str(), &i.writer, nullptr, false)) std::abort();
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 56);
}

class ZvimgCounter : public RIFileCallback {};

void BM_ZvimgParse(benchmark::State& state) {
  writeWith(allWorkers());
  for (auto _ : state) {
    RIFileMT file(pool(), int(state.range(0)));
    ZvimgCounter sink;
    if (file.Open(image().path.c_str()) || file.ParseFile(&sink)) std::abort();
    (void)file.Close();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 56);
}

// References: zlib alone on the same bytes, every channel one after the other (what one worker
// cannot do faster) and the largest channel alone (what no number of workers can do faster, since
// a channel is one zlib stream).
struct ZvimgRaw {
  std::vector<std::vector<uint8_t>> raw, packed;
  ZvimgRaw() {
    ZvimgBenchImage& i = image();
    for (int c = 0; c < 6; ++c) {
      const int s = ZUtils::channelTypeSize(i.region.channels[c].type);
      std::vector<uint8_t> bytes(size_t(kW) * kH * s);
      for (int64_t k = 0; k < int64_t(kW) * kH; ++k)
        std::memcpy(bytes.data() + k * s, i.region.pixel(c, k), size_t(s));
      std::vector<uint8_t> out(compressBound(uLong(bytes.size())));
      uLongf n = uLongf(out.size());
      compress2(out.data(), &n, bytes.data(), uLong(bytes.size()), Z_DEFAULT_COMPRESSION);
      out.resize(n);
      raw.push_back(std::move(bytes));
      packed.push_back(std::move(out));
    }
  }
};
ZvimgRaw& rawChannels() {
  static ZvimgRaw r;
  return r;
}

void BM_ZvimgCompress2Reference(benchmark::State& state) {
  ZvimgRaw& r = rawChannels();
  std::vector<uint8_t> out(compressBound(uLong(r.raw[5].size())));
  for (auto _ : state)
    for (int c = state.range(0) ? 5 : 0; c < 6; ++c) {
      uLongf n = uLongf(out.size());
      compress2(out.data(), &n, r.raw[size_t(c)].data(), uLong(r.raw[size_t(c)].size()),
                Z_DEFAULT_COMPRESSION);
      benchmark::DoNotOptimize(n);
    }
}

void BM_ZvimgUncompressReference(benchmark::State& state) {
  ZvimgRaw& r = rawChannels();
  std::vector<uint8_t> out(r.raw[5].size());
  for (auto _ : state)
    for (int c = state.range(0) ? 5 : 0; c < 6; ++c) {
      uLongf n = uLongf(r.raw[size_t(c)].size());
      uncompress(out.data(), &n, r.packed[size_t(c)].data(), uLong(r.packed[size_t(c)].size()));
      benchmark::DoNotOptimize(n);
    }
}

void workerArgs(benchmark::internal::Benchmark* b) { b->Arg(1)->Arg(allWorkers()); }

BENCHMARK(BM_ZvimgSave)->Apply(workerArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ZvimgSaveZVIMGFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ZvimgParse)->Apply(workerArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Argument 0: all six channels in turn; 1: the largest channel alone.
BENCHMARK(BM_ZvimgCompress2Reference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZvimgUncompressReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
