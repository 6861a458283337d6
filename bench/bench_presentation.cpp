// Presenting 1280 x 720 frames through the software device's swap chain, as
// the presentation renderer does it (Present never waits), against the same
// presents each followed by a wait for the queue (what waiting for the
// display would cost the GUI thread), and a plain copy of one frame's bytes
// (the least any presentation costs). Paused frames add one CopyResource
// between the two buffers before the present.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/d3d12/d3d12.h"

namespace {

constexpr UINT kWidth = 1280, kHeight = 720;

class BenchWindow : public d3d12::WindowSurface {
 public:
  ~BenchWindow() override { detachSurface(); }
  void clientSize(UINT* w, UINT* h) override {
    *w = kWidth;
    *h = kHeight;
  }
  void presentImage(d3d12::PresentedImage image) override {
    m_last = std::move(image);
    frames.fetch_add(1, std::memory_order_release);
  }
  std::atomic<uint64_t> frames{0};

 private:
  d3d12::PresentedImage m_last;
};

struct Presentation {
  Presentation() {
    CreateDXGIFactory1(IID_PPV_ARGS(factory.put()));
    D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()));
    const D3D12_COMMAND_QUEUE_DESC q{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    device->CreateCommandQueue(&q, IID_PPV_ARGS(queue.put()));
    const DXGI_SWAP_CHAIN_DESC1 d{kWidth, kHeight, DXGI_FORMAT_R8G8B8A8_UNORM, 0, {1, 0},
                                  DXGI_USAGE_RENDER_TARGET_OUTPUT, 2, DXGI_SCALING_STRETCH,
                                  DXGI_SWAP_EFFECT_FLIP_DISCARD, DXGI_ALPHA_MODE_UNSPECIFIED, 0};
    IDXGISwapChain1Ptr c1;
    factory->CreateSwapChainForHwnd(queue.get(), window.nativeHandle(), &d, nullptr, nullptr, c1.put());
    chain = c1.as<IDXGISwapChain3>();
    for (UINT i = 0; i < 2; ++i) chain->GetBuffer(i, IID_PPV_ARGS(buffers[i].put()));
    device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(allocator.put()));
    device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.get(), nullptr,
                              IID_PPV_ARGS(list.put()));
    list->Close();
    device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.put()));
  }
  void waitQueue() {
    queue->Signal(fence.get(), ++fenceValue);
    fence->SetEventOnCompletion(fenceValue, nullptr);
  }
  // The paused path: the other buffer gets the last image, then it is presented.
  void copyOtherBuffer() {
    const UINT i = chain->GetCurrentBackBufferIndex();
    allocator->Reset();
    list->Reset(allocator.get(), nullptr);
    list->CopyResource(buffers[i].get(), buffers[1 - i].get());
    D3D12_RESOURCE_BARRIER b{};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    b.Transition = {buffers[i].get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COPY_DEST,
                    D3D12_RESOURCE_STATE_PRESENT};
    list->ResourceBarrier(1, &b);
    list->Close();
    ID3D12CommandList* lists[] = {list.get()};
    queue->ExecuteCommandLists(1, lists);
  }

  BenchWindow window;
  IDXGIFactory4Ptr factory;
  ID3D12DevicePtr device;
  ID3D12CommandQueuePtr queue;
  IDXGISwapChain3Ptr chain;
  ID3D12ResourcePtr buffers[2];
  ID3D12CommandAllocatorPtr allocator;
  ID3D12GraphicsCommandListPtr list;
  ID3D12FencePtr fence;
  UINT64 fenceValue = 0;
};

// Per frame: the caller's time (what the GUI thread spends) and, over the
// run, the frames the window received per second.
void report(benchmark::State& state, Presentation& p, uint64_t framesBefore, double seconds) {
  p.waitQueue();
  const double delivered = double(p.window.frames.load() - framesBefore);
  state.counters["delivered_fps"] = benchmark::Counter(delivered / seconds);
}

void BM_PresentWithoutWaiting(benchmark::State& state) {
  Presentation p;
  const uint64_t before = p.window.frames.load();
  const auto t0 = std::chrono::steady_clock::now();
  uint64_t presented = 0;
  for (auto _ : state) {
    if (state.range(0)) p.copyOtherBuffer();
    p.chain->Present(0, 0);
    // At most three frames in flight, as a display's frame latency allows.
    if (++presented - (p.window.frames.load(std::memory_order_acquire) - before) > 3) p.waitQueue();
  }
  report(state, p, before, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

void BM_PresentThenWaitForQueue(benchmark::State& state) {
  Presentation p;
  const uint64_t before = p.window.frames.load();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (state.range(0)) p.copyOtherBuffer();
    p.chain->Present(0, 0);
    p.waitQueue();
  }
  report(state, p, before, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

void BM_ReferenceCopyOfOneFrame(benchmark::State& state) {
  std::vector<uint8_t> a(size_t(kWidth) * kHeight * 4, 7), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
}

BENCHMARK(BM_PresentWithoutWaiting)->ArgName("paused")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentThenWaitForQueue)->ArgName("paused")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceCopyOfOneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
