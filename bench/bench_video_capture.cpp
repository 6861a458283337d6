// Encoding throughput of the capture path at 1280 x 720, 30 fps, H.264:
// colour conversion, encodeFrame, the encoding thread and the Matroska
// muxer, against the ffmpeg command line given the same RGBA frames on its
// standard input with the same encoder preset, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/presentation/app_renderer.h"
#include "app/presentation/nvenc_encoder.h"
#include "app/presentation/video_muxer.h"
#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/d3d12_resource.h"

namespace {

// Times two ways of turning the same 150 RGBA frames into video files. frames() makes 30 pictures
// once, and both ways cycle through them. The capture path copies each picture into one of two
// textures and hands it to the encoder, while a second thread runs the encoding loop that feeds
// the muxer; it starts after initialize and is joined after endEncode. The ffmpeg way stores the
// frames in a raw file before timing, then starts a process per iteration.
constexpr int kWidth = 1280, kHeight = 720, kFrames = 150, kDistinct = 30;

// Frames with moving structure, so that the encoder has motion and detail to code.
const std::vector<std::vector<uint8_t>>& frames() {
  // Filled on the first call and shared afterwards, so callers make that call outside their timed
  // loop. It holds 30 x 1280 x 720 x 4 bytes, about 110 MB.
  static const std::vector<std::vector<uint8_t>> all = [] {
    std::vector<std::vector<uint8_t>> out(kDistinct, std::vector<uint8_t>(size_t(kWidth) * kHeight * 4));
    for (int f = 0; f < kDistinct; ++f)
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          uint8_t* p = &out[size_t(f)][(size_t(y) * kWidth + x) * 4];
          // Adding 6f and 3f slides the pattern 6 pixels left and 3 up per frame: pixel (0, 0) of
          // frame 1 gets the u and v of pixel (6, 3) in frame 0.
          const double u = (x + 6.0 * f) / 97.0, v = (y + 3.0 * f) / 61.0;
          p[0] = uint8_t(127 + 120 * std::sin(u) * std::cos(v));
          p[1] = uint8_t((x * 255) / kWidth);
          p[2] = uint8_t(127 + 120 * std::sin(u * 0.37 + v * 1.7 + f * 0.2));
          p[3] = 255;
          // Green is inverted on alternate 40-pixel squares, and f / 10 swaps the squares at
          // frames 10 and 20, which adds hard edges and sudden changes.
          if (((x / 40) + (y / 40) + f / 10) % 2) p[1] = uint8_t(255 - p[1]);
        }
    return out;
  }();
  return all;
}

std::string tempName(const char* suffix) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/solvane_bench_capture" + suffix;
}

ID3D12ResourcePtr makeTexture(ID3D12Device* device) {
  const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                   D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_TEXTURE2D,
                                 0,
                                 UINT64(kWidth),
                                 UINT(kHeight),
                                 1,
                                 1,
                                 DXGI_FORMAT_R8G8B8A8_UNORM,
                                 {1, 0},
                                 D3D12_TEXTURE_LAYOUT_UNKNOWN,
                                 D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET};
  ID3D12ResourcePtr r;
  device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                  IID_PPV_ARGS(r.put()));
  return r;
}

// The frame into the texture's memory, as the renderer's copy leaves it.
void fill(ID3D12Resource* texture, const std::vector<uint8_t>& frame) {
  const d3d12::Resource* r = d3d12::Resource::from(texture);
  const d3d12::SubresourceLayout& level = r->layout().subresources[0];
  // Source rows are packed at 5120 bytes while the texture's rows lie rowPitch apart, so the copy
  // goes row by row.
  for (int y = 0; y < kHeight; ++y)
    std::memcpy(r->host() + level.offset + size_t(y) * level.rowPitch, frame.data() + size_t(y) * kWidth * 4,
                size_t(kWidth) * 4);
}

void BM_CapturePath(benchmark::State& state) {
  frames();
  IDXGIFactory4Ptr factory;
  CreateDXGIFactory1(IID_PPV_ARGS(factory.put()));
  IDXGIAdapter1Ptr adapter;
  factory->EnumAdapters1(0, adapter.put());
  ID3D12DevicePtr device;
  D3D12CreateDevice(adapter.get(), D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()));
  ID3D12ResourcePtr textures[2] = {makeTexture(device.get()), makeTexture(device.get())};
  ID3D12Resource* raw[2] = {textures[0].get(), textures[1].get()};
  const std::string file = tempName(".mkv");
  for (auto _ : state) {
    NVENCEncoder encoder;
    if (!encoder.initialize(raw, 2, 30000, 1000, false)) {
      state.SkipWithError("encoder refused the textures");
      return;
    }
    MuxerParams params;
    params.width = kWidth;
    params.height = kHeight;
    params.videoHeader = encoder.sequenceHeader();
    VideoMuxer muxer(file.c_str(), params);
    // The thread holds pointers to encoder and muxer, both locals of this iteration, so it has to
    // be joined before the iteration ends.
    std::thread writer(encodingThreadLoop, &encoder, static_cast<VideoPacketSink*>(&muxer),
                       encoder.bitstreamBufferCount());
    int slot = 0;
    for (int f = 0; f < kFrames; ++f) {
      // Frame 31 takes picture 1 and texture 1; over 150 frames each of the 30 pictures is coded
      // five times.
      fill(raw[f % 2], frames()[size_t(f % kDistinct)]);
      encoder.encodeFrame(f % 2, slot, 1);
    }
    encoder.endEncode();
    writer.join();
    if (muxer.videoFramesWritten() != uint64_t(kFrames)) state.SkipWithError("frames were lost");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  std::remove(file.c_str());
}
// Wall time is used because the writer thread's work does not show in the CPU time of the
// benchmark's own thread.
BENCHMARK(BM_CapturePath)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// `rates` adds the capture's own rate control (average w x h x 8, maximum
// and buffer w x h x 24, no B-frames); without it ffmpeg keeps its default
// constant quality, which codes fewer bits.
void ffmpegCommandLine(benchmark::State& state, bool rates) {
  const std::string raw = tempName(".rgba"), out = tempName("_ffmpeg.mkv");
  {
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    if (!f) {
      state.SkipWithError("cannot write the frames");
      return;
    }
    for (int i = 0; i < kFrames; ++i)
      std::fwrite(frames()[size_t(i % kDistinct)].data(), 1, frames()[0].size(), f);
    std::fclose(f);
  }
  // 921,600 pixels, hence 7,372,800 bits per second on average and 22,118,400 for maximum and
  // buffer.
  const int64_t pixels = int64_t(kWidth) * kHeight;
  const std::string rateOptions = rates ? " -bf 0 -b:v " + std::to_string(pixels * 8) + " -maxrate " +
                                              std::to_string(pixels * 24) + " -bufsize " +
                                              std::to_string(pixels * 24)
                                        : "";
  // Raw video has no header, so size, pixel format and rate are spelled out here and must change
  // together with kWidth, kHeight and the encoder's frame rate.
  const std::string command =
      "ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s 1280x720 -r 30 -i - -c:v libx264 "
      "-preset veryfast -tune zerolatency -pix_fmt yuv420p" +
      rateOptions + " '" + out + "' < '" + raw + "'";
  // The time includes starting the shell and ffmpeg; -y lets each iteration overwrite the file of
  // the one before.
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  state.SetItemsProcessed(state.iterations() * kFrames);
  std::remove(raw.c_str());
  std::remove(out.c_str());
}

void BM_FfmpegCommandLine(benchmark::State& state) { ffmpegCommandLine(state, false); }
BENCHMARK(BM_FfmpegCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_FfmpegCommandLineSameRates(benchmark::State& state) { ffmpegCommandLine(state, true); }
BENCHMARK(BM_FfmpegCommandLineSameRates)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
