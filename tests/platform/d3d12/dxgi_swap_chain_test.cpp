// Swap chains on a window of our own and the outputs adapters report: the
// buffers are device textures, presents reach the window in queue order
// without waiting, resizes need every buffer reference back, and only the
// colour spaces an SDR display shows are accepted.
#include "platform/d3d12/dxgi_swap_chain.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/d3d12/device_fixture.h"
#include "platform/d3d12/engine/format.h"

namespace d3d12::testing {
namespace {

// A window that keeps the frames it is shown.
class SwapTestWindow : public WindowSurface {
 public:
  // Detaches in this destructor because the lock and the frames that presentImage uses still exist
  // here; by the time the base destructor runs they are gone.
  ~SwapTestWindow() override { detachSurface(); }
  void clientSize(UINT* w, UINT* h) override {
    *w = width;
    *h = height;
  }
  // Frames can arrive from the queue's thread while the test waits on its own, so the push happens
  // under the lock.
  void presentImage(PresentedImage image) override {
    std::lock_guard lock(m_lock);
    frames.push_back(std::move(image));
    m_arrived.notify_all();
  }
  // Waits until `n` frames have arrived.
  bool waitFrames(size_t n) {
    std::unique_lock lock(m_lock);
    // The predicate is checked under the lock before any sleep, so frames that arrived earlier
    // count and a spurious wake is ignored. After ten seconds without enough frames the result is
    // false, and the test fails instead of hanging.
    return m_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return frames.size() >= n; });
  }
  // No test passes 40 x 24 explicitly, so a buffer of that size can only have taken it from the
  // window.
  UINT width = 40, height = 24;
  // Tests read this without the lock, which holds only once waitFrames has seen every frame they
  // presented.
  std::vector<PresentedImage> frames;

 private:
  std::mutex m_lock;
  std::condition_variable m_arrived;
};

class SwapChainTest : public DeviceTest {
 protected:
  void SetUp() override {
    // The base set-up must run first: it resets the adapters and expects no live objects, which
    // would fail once the device below exists.
    DeviceTest::SetUp();
    makeDevice(device, adapter);
    // makeDevice drops the factory it uses, so the swap chain calls need one of their own.
    ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())), S_OK);
    const D3D12_COMMAND_QUEUE_DESC q{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    ASSERT_EQ(device->CreateCommandQueue(&q, IID_PPV_ARGS(queue.put())), S_OK);
  }
  // Runs from DeviceTest::TearDown before the objects are counted, so each reference member has to
  // be reset here. The chain goes before the queue and device it was made on. Windows local to a
  // test are already destroyed by then, so a chain can outlive its window.
  void released() override {
    chain.reset();
    queue.reset();
    factory.reset();
    device.reset();
    adapter.reset();
  }
  // A description that creation accepts: two single-sampled buffers in the flip model. Tests for
  // refusals change one field of it at a time.
  static DXGI_SWAP_CHAIN_DESC1 desc(UINT w, UINT h, DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM) {
    return {w,
            h,
            format,
            0,
            {1, 0},
            DXGI_USAGE_RENDER_TARGET_OUTPUT,
            2,
            DXGI_SCALING_STRETCH,
            DXGI_SWAP_EFFECT_FLIP_DISCARD,
            DXGI_ALPHA_MODE_UNSPECIFIED,
            0};
  }
  HRESULT create(const DXGI_SWAP_CHAIN_DESC1& d, HWND hwnd) {
    IDXGISwapChain1Ptr c1;
    const HRESULT hr = factory->CreateSwapChainForHwnd(queue.get(), hwnd, &d, nullptr, nullptr, c1.put());
    // The member changes only on success, so after a refused creation it still holds what it held
    // before. Creation returns the older interface, and the later one is asked for here.
    if (SUCCEEDED(hr)) chain = c1.as<IDXGISwapChain3>();
    return hr;
  }
  // Returns a new reference on each call. Used as a temporary, it is gone at the end of the
  // statement; kept in a variable, it blocks ResizeBuffers.
  ID3D12ResourcePtr buffer(UINT i) {
    ID3D12ResourcePtr r;
    EXPECT_EQ(chain->GetBuffer(i, IID_PPV_ARGS(r.put())), S_OK);
    return r;
  }
  // Fills a buffer resting in PRESENT with one texel value, through a copy.
  void fill(ID3D12Resource* target, const void* texel, UINT texelBytes) {
    const D3D12_RESOURCE_DESC d = target->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT fp;
    UINT64 total = 0;
    // Rows of the upload buffer are RowPitch apart, not width times texel size. Under D3D12's
    // 256-byte row alignment, the 16-byte rows of a 4 x 3 RGBA8 buffer start at 0, 256 and 512.
    device->GetCopyableFootprints(&d, 0, 1, 0, &fp, nullptr, nullptr, &total);
    ID3D12ResourcePtr upload =
        committed(device.get(), D3D12_HEAP_TYPE_UPLOAD, bufferDesc(total), D3D12_RESOURCE_STATE_GENERIC_READ);
    uint8_t* mapped = nullptr;
    ASSERT_EQ(upload->Map(0, nullptr, reinterpret_cast<void**>(&mapped)), S_OK);
    // Texel (2, 1) of that 4 x 3 buffer is written at 1 * 256 + 2 * 4 = 264. The caller's
    // texelBytes has to match the target's format.
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x)
        std::memcpy(mapped + y * fp.Footprint.RowPitch + x * texelBytes, texel, texelBytes);
    upload->Unmap(0, nullptr);
    ID3D12CommandAllocatorPtr alloc;
    ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(alloc.put())), S_OK);
    ID3D12GraphicsCommandListPtr list;
    ASSERT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, alloc.get(), nullptr,
                                        IID_PPV_ARGS(list.put())),
              S_OK);
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = target;
    dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = upload.get();
    src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    src.PlacedFootprint = fp;
    // No barrier comes before the copy: PRESENT is the same state as COMMON, from which a copy
    // promotes the texture to COPY_DEST implicitly. The null box copies the whole footprint.
    list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    D3D12_RESOURCE_BARRIER b{};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    // The promotion left the buffer in COPY_DEST, so that is the state before, and Present needs
    // it back in PRESENT.
    b.Transition = {target, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COPY_DEST,
                    D3D12_RESOURCE_STATE_PRESENT};
    list->ResourceBarrier(1, &b);
    ASSERT_EQ(list->Close(), S_OK);
    ID3D12CommandList* lists[] = {list.get()};
    queue->ExecuteCommandLists(1, lists);
    // The upload buffer and the list live until the queue has run them.
    waitQueue();
  }
  // The signal is queued behind all work submitted so far, so reaching 1 means that work has run.
  // With a null event, SetEventOnCompletion blocks the calling thread until then. A new fence for
  // each call lets the value always start from 0.
  void waitQueue() {
    ID3D12FencePtr fence;
    ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.put())), S_OK);
    ASSERT_EQ(queue->Signal(fence.get(), 1), S_OK);
    ASSERT_EQ(fence->SetEventOnCompletion(1, nullptr), S_OK);
  }
  std::vector<std::string> validation() { return Device::from(device.get())->validationMessages(); }

  ID3D12DevicePtr device;
  IDXGIAdapter3Ptr adapter;
  IDXGIFactory4Ptr factory;
  ID3D12CommandQueuePtr queue;
  IDXGISwapChain3Ptr chain;
};

TEST_F(SwapChainTest, SwapChain_BuffersAreRenderTargetTexturesOfTheQueueDevice) {
  SwapTestWindow window;
  ASSERT_EQ(create(desc(32, 16), window.nativeHandle()), S_OK);
  for (UINT i = 0; i < 2; ++i) {
    ID3D12ResourcePtr r = buffer(i);
    const D3D12_RESOURCE_DESC d = r->GetDesc();
    EXPECT_EQ(d.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE2D);
    EXPECT_EQ(d.Width, 32u);
    EXPECT_EQ(d.Height, 16u);
    EXPECT_EQ(d.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_TRUE(d.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
    ID3D12DevicePtr owner;
    ASSERT_EQ(r->GetDevice(IID_PPV_ARGS(owner.put())), S_OK);
    EXPECT_EQ(owner.get(), device.get());
  }
  EXPECT_NE(buffer(0).get(), buffer(1).get());
  ID3D12ResourcePtr none;
  // The chain has two buffers, so index 2 is the first one out of range.
  EXPECT_EQ(chain->GetBuffer(2, IID_PPV_ARGS(none.put())), DXGI_ERROR_INVALID_CALL);
  // A size of 0 takes the window's.
  chain.reset();
  ASSERT_EQ(create(desc(0, 0), window.nativeHandle()), S_OK);
  EXPECT_EQ(buffer(0)->GetDesc().Width, 40u);
  EXPECT_EQ(buffer(0)->GetDesc().Height, 24u);
}

TEST_F(SwapChainTest, SwapChain_CreationRefusesWhatAFlipChainCannotBe) {
  SwapTestWindow window;
  struct Case {
    const char* what;
    DXGI_SWAP_CHAIN_DESC1 d;
    HWND hwnd;
  };
  std::vector<Case> cases;
  // Each case starts again from an accepted description and breaks one thing, so a refusal can
  // only come from that one thing.
  DXGI_SWAP_CHAIN_DESC1 d = desc(8, 8);
  d.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  cases.push_back({"blt model", d, window.nativeHandle()});
  d = desc(8, 8);
  d.BufferCount = 1;
  cases.push_back({"one buffer", d, window.nativeHandle()});
  d = desc(8, 8);
  d.SampleDesc.Count = 4;
  cases.push_back({"multisampled", d, window.nativeHandle()});
  cases.push_back({"format", desc(8, 8, DXGI_FORMAT_R32_FLOAT), window.nativeHandle()});
  // The address of a local stands for a handle that is not null but belongs to no window.
  int notAWindow = 0;
  cases.push_back({"unknown window", desc(8, 8), &notAWindow});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(create(c.d, c.hwnd), DXGI_ERROR_INVALID_CALL);
    // Holds because create leaves the member alone on failure and no case before it succeeded.
    EXPECT_FALSE(chain);
  }
  // The queue must be a direct one.
  const D3D12_COMMAND_QUEUE_DESC cq{D3D12_COMMAND_LIST_TYPE_COPY, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  ID3D12CommandQueuePtr copyQueue;
  ASSERT_EQ(device->CreateCommandQueue(&cq, IID_PPV_ARGS(copyQueue.put())), S_OK);
  const DXGI_SWAP_CHAIN_DESC1 ok = desc(8, 8);
  IDXGISwapChain1Ptr c1;
  // Calls the factory directly because create always passes the fixture's direct queue.
  EXPECT_EQ(factory->CreateSwapChainForHwnd(copyQueue.get(), window.nativeHandle(), &ok, nullptr, nullptr,
                                            c1.put()),
            DXGI_ERROR_INVALID_CALL);
  // Armed only now, so that the refusals above cannot use it up. The description and queue are
  // valid, which leaves the injected failure as the only source of the result.
  injectFailure(Call::CreateSwapChain, E_OUTOFMEMORY);
  EXPECT_EQ(create(ok, window.nativeHandle()), E_OUTOFMEMORY);
}

TEST_F(SwapChainTest, SwapChain_PresentShowsTheBufferInQueueOrderAndFlips) {
  SwapTestWindow window;
  ASSERT_EQ(create(desc(4, 3), window.nativeHandle()), S_OK);
  EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 0u);
  // The colour channels all differ, so a swapped channel order would show. The alpha values 7 and
  // 0 must not reach the window, which gets 255.
  const uint8_t red[4] = {200, 10, 20, 7};
  fill(buffer(0).get(), red, 4);
  ASSERT_EQ(chain->Present(0, 0), S_OK);
  // The index moves on as soon as Present returns, whether or not the frame has arrived. With two
  // buffers it goes 0, 1, 0.
  EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 1u);
  const uint8_t green[4] = {5, 180, 30, 0};
  fill(buffer(1).get(), green, 4);
  ASSERT_EQ(chain->Present(0, 0), S_OK);
  EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 0u);
  UINT presents = 0;
  EXPECT_EQ(chain->GetLastPresentCount(&presents), S_OK);
  EXPECT_EQ(presents, 2u);
  EXPECT_EQ(chain->GetLastPresentCount(nullptr), E_INVALIDARG);
  // Present does not wait for the window, so the frames may be read only after both have arrived.
  ASSERT_TRUE(window.waitFrames(2));
  for (int f = 0; f < 2; ++f) {
    const PresentedImage& image = window.frames[size_t(f)];
    // Each frame names the Present that showed it.
    EXPECT_EQ(image.chain, static_cast<const void*>(static_cast<IDXGISwapChain*>(chain.get())));
    // The count starts at 1, so frame 0 carries 1 and frame 1 carries 2.
    EXPECT_EQ(image.presentCount, UINT(f + 1));
    ASSERT_EQ(image.width, 4u);
    ASSERT_EQ(image.height, 3u);
    const uint8_t* want = f == 0 ? red : green;
    // The 4 x 3 image has 12 pixels of four bytes with no padding between rows, unlike the upload
    // buffer.
    for (size_t p = 0; p < 12; ++p) {
      ASSERT_EQ(image.rgba[p * 4 + 0], want[0]) << "frame " << f << " pixel " << p;
      ASSERT_EQ(image.rgba[p * 4 + 1], want[1]);
      ASSERT_EQ(image.rgba[p * 4 + 2], want[2]);
      ASSERT_EQ(image.rgba[p * 4 + 3], 255) << "the window ignores alpha";
    }
  }
  // No messages means that the implicit promotion and the barrier in fill agreed with the states
  // the queue tracked.
  EXPECT_TRUE(validation().empty());
  // DXGI allows sync intervals from 0 to 4, so 5 is refused.
  EXPECT_EQ(chain->Present(5, 0), DXGI_ERROR_INVALID_CALL);
}

TEST_F(SwapChainTest, SwapChain_HalfFloatBuffersAreShownWithTheSrgbCurve) {
  const float values[] = {0.0f, 0.0031308f, 0.18f, 0.5f, 1.0f, 4.0f, -1.0f};
  // Up to 0.0031308 the curve is linear: 0.0031308 * 12.92 * 255 is about 10. Above it, 0.18 gives
  // 1.055 * 0.18^(1/2.4) - 0.055, about 0.461, which is 118. Values outside 0 to 1 are clamped, so
  // 4 gives 255 and -1 gives 0.
  const int expected[] = {0, 10, 118, 188, 255, 255, 0};
  for (size_t i = 0; i < std::size(values); ++i) {
    const uint16_t h[4] = {engine::floatToHalf(values[i]), engine::floatToHalf(values[i]),
                           engine::floatToHalf(values[i]), engine::floatToHalf(1.0f)};
    // Converts one texel directly, without a chain or window; its single row is 8 bytes, four
    // halves of two bytes.
    const PresentedImage image = displayImage(reinterpret_cast<const uint8_t*>(h), 8, 1, 1,
                                              DXGI_FORMAT_R16G16B16A16_FLOAT);
    // The tolerance of 1 covers rounding, as 0.18 has no exact half-float value.
    EXPECT_NEAR(image.rgba[0], expected[i], 1) << values[i];
    EXPECT_EQ(image.rgba[3], 255);
  }
}

TEST_F(SwapChainTest, SwapChain_ResizeNeedsTheBuffersBackAndMakesNewOnes) {
  SwapTestWindow window;
  ASSERT_EQ(create(desc(8, 8), window.nativeHandle()), S_OK);
  // Moves the current index to 1, so that the 0 expected after the resize shows it was reset.
  ASSERT_EQ(chain->Present(0, 0), S_OK);
  {
    // One outstanding reference is enough to refuse the resize. It ends with this block, and the
    // same call then succeeds.
    ID3D12ResourcePtr held = buffer(0);
    EXPECT_EQ(chain->ResizeBuffers(2, 16, 12, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_INVALID_CALL);
  }
  // Nothing waits for the queue first, so a present that is still pending must not make the resize
  // fail.
  ASSERT_EQ(chain->ResizeBuffers(2, 16, 12, DXGI_FORMAT_UNKNOWN, 0), S_OK);
  EXPECT_EQ(chain->GetCurrentBackBufferIndex(), 0u);
  DXGI_SWAP_CHAIN_DESC1 d;
  ASSERT_EQ(chain->GetDesc1(&d), S_OK);
  EXPECT_EQ(d.Width, 16u);
  EXPECT_EQ(d.Height, 12u);
  // DXGI_FORMAT_UNKNOWN keeps the format the buffers already had.
  EXPECT_EQ(d.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(buffer(1)->GetDesc().Width, 16u);

  // Half floats take the linear colour space; 8-bit buffers only sRGB.
  EXPECT_EQ(chain->SetColorSpace1(DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709), E_INVALIDARG);
  ASSERT_EQ(chain->ResizeBuffers(2, 0, 0, DXGI_FORMAT_R16G16B16A16_FLOAT, 0), S_OK);
  EXPECT_EQ(buffer(0)->GetDesc().Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  EXPECT_EQ(buffer(0)->GetDesc().Width, 40u) << "size 0 takes the window's";
  EXPECT_EQ(chain->SetColorSpace1(DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709), S_OK);
  EXPECT_EQ(chain->SetColorSpace1(DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020), E_INVALIDARG);
  // Starts at a value that is not an answer, so the 0 below proves the call wrote it. The
  // half-float buffers no longer take the sRGB space.
  UINT support = 9;
  ASSERT_EQ(chain->CheckColorSpaceSupport(DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709, &support), S_OK);
  EXPECT_EQ(support, 0u);

  EXPECT_EQ(chain->SetFullscreenState(0, nullptr), S_OK);
  EXPECT_EQ(chain->SetFullscreenState(1, nullptr), DXGI_ERROR_NOT_CURRENTLY_AVAILABLE);
  // Lets the queued present run before the local window is destroyed.
  waitQueue();
}

TEST_F(SwapChainTest, SwapChain_AFrameForAWindowThatWentIsDropped) {
  // Held by pointer so that the window can be destroyed while the chain still exists.
  auto window = std::make_unique<SwapTestWindow>();
  ASSERT_EQ(create(desc(8, 8), window->nativeHandle()), S_OK);
  window.reset();
  // Still succeeds, because a missing window only costs the frame, not the call.
  EXPECT_EQ(chain->Present(0, 0), S_OK);
  waitQueue();
  chain.reset();  // the buffers go after the present that still held one
}

TEST_F(SwapChainTest, Outputs_DefaultAdapterHasOneSdrOutputAndTestsCanGiveHdr10) {
  IDXGIOutputPtr out;
  ASSERT_EQ(adapter->EnumOutputs(0, out.put()), S_OK);
  // GetDesc1, with its colour space and bit depth, belongs to IDXGIOutput6, so the basic output is
  // converted first.
  IDXGIOutput6Ptr out6 = out.as<IDXGIOutput6>();
  DXGI_OUTPUT_DESC1 d;
  ASSERT_EQ(out6->GetDesc1(&d), S_OK);
  EXPECT_EQ(std::u16string(d.DeviceName), u"\\\\.\\DISPLAY1");
  EXPECT_EQ(d.ColorSpace, DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709);
  EXPECT_EQ(d.BitsPerColor, 8u);
  EXPECT_FLOAT_EQ(d.WhitePoint[0], 0.3127f);
  IDXGIOutputPtr second;
  EXPECT_EQ(adapter->EnumOutputs(1, second.put()), DXGI_ERROR_NOT_FOUND);

  AdapterConfig hdr;
  // The default configuration already has one output, which is edited in place.
  hdr.outputs[0].colorSpace = DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
  hdr.outputs[0].bitsPerColor = 10;
  AdapterConfig none;
  none.outputs.clear();
  configureAdapters({hdr, none});
  // The fixture's factory keeps its old adapter list, so the new configuration is reached only
  // through a factory made after it.
  IDXGIFactory4Ptr f;
  ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(f.put())), S_OK);
  IDXGIAdapter1Ptr a0, a1;
  ASSERT_EQ(f->EnumAdapters1(0, a0.put()), S_OK);
  ASSERT_EQ(f->EnumAdapters1(1, a1.put()), S_OK);
  IDXGIOutputPtr o;
  ASSERT_EQ(a0->EnumOutputs(0, o.put()), S_OK);
  ASSERT_EQ(o.as<IDXGIOutput6>()->GetDesc1(&d), S_OK);
  EXPECT_EQ(d.ColorSpace, DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020);
  EXPECT_EQ(d.BitsPerColor, 10u);
  IDXGIOutputPtr n;
  // An adapter without outputs already ends the enumeration at index 0.
  EXPECT_EQ(a1->EnumOutputs(0, n.put()), DXGI_ERROR_NOT_FOUND);
}

}  // namespace
}  // namespace d3d12::testing
