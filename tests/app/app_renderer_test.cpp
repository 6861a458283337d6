// Frames reach the viewport: a hub and core built on the presentation
// renderer's devices and queue render the start-up scene into the current
// back buffer, which the swap chain hands to the viewport widget; paused
// frames copy the last image into the other buffer; resizes recreate both
// views; nothing of the device outlives the renderer.
#include "app/app_renderer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QtTest>

#include <memory>
#include <vector>

#include "app/renderer_fixture.h"
#include "app/tovira_gui.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"

// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

class FramesTest : public PresentationTest {
 protected:
  void released() override {
    core.reset();
    hub.reset();
    renderer.reset();
    viewport.reset();
  }
  void build(int w, int h) {
    viewport = shownViewport(w, h);
    renderer = std::make_unique<AppRenderer>(viewport->nativeHandle(), w, h, ZUtils::Table<int>());
    ASSERT_TRUE(renderer->swapChain) << dump();
    hub = std::make_unique<zvdx::ToviraHub>(nullptr, renderer->devices, 2, renderer->commandQueue());
    core.reset(hub->createCore(w, h, 1));
    ASSERT_TRUE(core);
    // The start-up scene: the empty main scene under the default sun and its sky.
    zvdx::SceneLoadParams params;
    params.addDefaultSun = true;
    zvdx::SceneLoadResult result;
    ASSERT_TRUE(core->loadScene(nullptr, -1, params, result)) << dump();
    core->scene->sunEnabled = true;
    // A coloured environment, so that the traced frame is told from the
    // zeroed buffers it is drawn into (the sky of the empty scene traces black here).
    core->rendererOptions->env_use_texture->setValue(zvdx::Variant(int32_t(0)));
    core->rendererOptions->env_color->setValue(zvdx::Variant(ZUtils::Color(0.8f, 0.3f, 0.1f)));
  }
  // Renders with the core until it traced and composed a frame: its first
  // frames may only get ready, and the first traced pass is not composed.
  uint32_t renderTraced(uint64_t* presented = nullptr) {
    uint32_t status = 3;
    int traced = 0;
    for (int attempt = 0; attempt < 20 && traced < 2; ++attempt) {
      status = renderer->renderFrame(nullptr, core.get(), 0, 0);
      if (presented) ++*presented;
      if (status == 0) ++traced;
    }
    return status;
  }
  // Waits until `n` frames have reached the widget and it has painted.
  bool waitFrames(uint64_t n) {
    QElapsedTimer t;
    t.start();
    while (viewport->framesReceived() < n && t.elapsed() < 20000) QTest::qWait(5);
    QCoreApplication::processEvents();
    return viewport->framesReceived() >= n;
  }
  QImage grabbed() { return viewport->grab().toImage().convertToFormat(QImage::Format_RGBX8888); }

  // Back buffer i as RGBX rows, read through a read-back buffer on the renderer's queue.
  QImage readBack(int i) {
    ID3D12Resource* buffer = renderer->backBuffers[i].resource.get();
    ID3D12Device* device = renderer->devices[0].get();
    const D3D12_RESOURCE_DESC desc = buffer->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT fp;
    UINT64 total = 0;
    device->GetCopyableFootprints(&desc, 0, 1, 0, &fp, nullptr, nullptr, &total);
    const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                     D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
    const D3D12_RESOURCE_DESC bufferDesc{D3D12_RESOURCE_DIMENSION_BUFFER, 0, total, 1, 1, 1, DXGI_FORMAT_UNKNOWN,
                                         {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR, D3D12_RESOURCE_FLAG_NONE};
    ID3D12ResourcePtr readback;
    EXPECT_EQ(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &bufferDesc,
                                              D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_PPV_ARGS(readback.put())),
              S_OK);
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = readback.get();
    dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    dst.PlacedFootprint = fp;
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = buffer;
    src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    ID3D12CommandAllocatorPtr allocator;
    EXPECT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(allocator.put())), S_OK);
    ID3D12GraphicsCommandListPtr list;
    EXPECT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.get(), nullptr,
                                        IID_PPV_ARGS(list.put())),
              S_OK);
    list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    list->Close();
    ID3D12CommandList* lists[] = {list.get()};
    ID3D12CommandQueuePtr queue = renderer->commandQueue();
    queue->ExecuteCommandLists(1, lists);
    ID3D12FencePtr fence;
    EXPECT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fence.put())), S_OK);
    queue->Signal(fence.get(), 1);
    fence->SetEventOnCompletion(1, nullptr);
    QImage image(int(desc.Width), int(desc.Height), QImage::Format_RGBX8888);
    uint8_t* mapped = nullptr;
    EXPECT_EQ(readback->Map(0, nullptr, reinterpret_cast<void**>(&mapped)), S_OK);
    for (int y = 0; y < image.height(); ++y) {
      uchar* row = image.scanLine(y);
      std::memcpy(row, mapped + size_t(y) * fp.Footprint.RowPitch, size_t(image.width()) * 4);
      for (int x = 0; x < image.width(); ++x) row[x * 4 + 3] = 255;  // the window ignores alpha
    }
    readback->Unmap(0, nullptr);
    return image;
  }
  // Pixels whose colour differs (-1 for another size).
  static int differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return n;
  }

  std::unique_ptr<ViewportWidget> viewport;
  std::unique_ptr<AppRenderer> renderer;
  std::unique_ptr<zvdx::ToviraHub> hub;
  std::unique_ptr<zvdx::ToviraCore> core;
};

TEST_F(FramesTest, Frames_CoreFrameReachesTheViewportAndPausedFramesCopyIt) {
  ASSERT_NO_FATAL_FAILURE(build(96, 64));
  EXPECT_EQ(renderer->rtvCount, 2u);
  EXPECT_TRUE(renderer->swapChainChanged);
  const UINT first = renderer->swapChain->GetCurrentBackBufferIndex();
  uint64_t frames = viewport->framesReceived();
  // Each frame is presented, composed or not.
  ASSERT_EQ(renderTraced(&frames), 0u) << dump();
  const UINT drawn = renderer->lastBackBufferIndex;
  EXPECT_EQ(drawn, (first + UINT(frames - 1)) % 2);
  EXPECT_FALSE(renderer->swapChainChanged);
  EXPECT_NE(renderer->swapChain->GetCurrentBackBufferIndex(), drawn) << "presenting flips";
  ASSERT_TRUE(waitFrames(frames));
  const QImage shown = grabbed();
  const QImage buffer = readBack(int(drawn));
  shown.save("/tmp/gpudisc_viewport.png");
  ASSERT_EQ(shown.size(), QSize(96, 64));
  EXPECT_EQ(differing(shown, buffer), 0);
  EXPECT_NE(buffer.pixel(0, 0), qRgb(0, 0, 0)) << "the environment's colour, not the zeroed buffer";

  // Paused: no core, the other buffer gets the same picture.
  EXPECT_EQ(renderer->renderFrame(nullptr, nullptr, 0, 0), 0u);
  ASSERT_TRUE(waitFrames(frames + 1));
  EXPECT_EQ(differing(readBack(int(1 - drawn)), buffer), 0);
  EXPECT_EQ(differing(grabbed(), buffer), 0);
  // Paused again on the buffer rendered last: nothing to copy, the same picture.
  EXPECT_EQ(renderer->renderFrame(nullptr, nullptr, 0, 0), 0u);
  ASSERT_TRUE(waitFrames(frames + 2));
  EXPECT_EQ(differing(grabbed(), buffer), 0);

  // The overlay is handed each frame's time.
  ToviraGUI overlay;
  overlay.lastFrameSeconds = -1.0f;
  renderer->renderFrame(&overlay, nullptr, 0, 0);
  EXPECT_GE(overlay.lastFrameSeconds, 0.0f);
  for (const std::string& m : d3d12::Device::from(renderer->devices[0].get())->validationMessages())
    ADD_FAILURE() << m;
}

TEST_F(FramesTest, Frames_ResizeRecreatesBothViewsAndFramesTakeTheNewSize) {
  ASSERT_NO_FATAL_FAILURE(build(64, 48));
  ASSERT_EQ(renderTraced(), 0u);
  ID3D12Device* device = renderer->devices[0].get();
  const UINT increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  struct Case {
    const char* what;
    int w, h;
  };
  const Case cases[] = {{"a new size", 80, 56}, {"the same size", 80, 56}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ID3D12DescriptorHeapPtr oldHeap = renderer->rtvHeap;  // held, so no new heap can take its address
    renderer->swapChainChanged = false;
    viewport->resize(c.w, c.h);
    renderer->width = c.w;
    renderer->height = c.h;
    core->setViewportSize(c.w, c.h);
    renderer->updateSwapChain();
    EXPECT_TRUE(renderer->swapChainChanged);
    EXPECT_EQ(renderer->rtvCount, 2u);
    ASSERT_TRUE(renderer->rtvHeap);
    EXPECT_NE(renderer->rtvHeap.get(), oldHeap.get()) << "the heap is made again";
    const D3D12_CPU_DESCRIPTOR_HANDLE start = renderer->rtvHeap->GetCPUDescriptorHandleForHeapStart();
    EXPECT_EQ(renderer->backBuffers[0].rtv.ptr, start.ptr);
    EXPECT_EQ(renderer->backBuffers[1].rtv.ptr, start.ptr + increment);
    EXPECT_EQ(renderer->swapChain->GetCurrentBackBufferIndex(), 0u);
    for (const AppRenderer::BackBuffer& b : renderer->backBuffers) {
      EXPECT_EQ(b.resource->GetDesc().Width, UINT64(c.w));
      EXPECT_EQ(b.resource->GetDesc().Height, UINT(c.h));
    }
    const uint64_t before = viewport->framesReceived();
    ASSERT_EQ(renderTraced(), 0u) << dump();
    ASSERT_TRUE(waitFrames(before + 1));
    const QImage shown = grabbed();
    EXPECT_EQ(shown.size(), QSize(c.w, c.h));
    EXPECT_EQ(viewport->presentedImage().size(), QSize(c.w, c.h));
    EXPECT_EQ(differing(shown, readBack(int(renderer->lastBackBufferIndex))), 0);
  }
}

TEST_F(FramesTest, Frames_LiveObjectsReturnToTheStartAfterTheRenderer) {
  const int64_t start = d3d12::liveObjectCount();
  ASSERT_NO_FATAL_FAILURE(build(48, 32));
  ASSERT_EQ(renderTraced(), 0u);
  renderer->renderFrame(nullptr, nullptr, 0, 0);
  EXPECT_GT(d3d12::liveObjectCount(), start);
  core.reset();
  hub.reset();
  renderer.reset();
  EXPECT_EQ(d3d12::liveObjectCount(), start);
}

}  // namespace
}  // namespace apptest
