// Frames reach the viewport: a hub and core built on the presentation
// renderer's devices and queue render the start-up scene into the current
// back buffer, which the swap chain hands to the viewport widget; paused
// frames copy the last image into the other buffer; resizes recreate both
// views; nothing of the device outlives the renderer.
#include "app/presentation/app_renderer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QtTest>

#include <climits>
#include <memory>
#include <vector>

#include "app/shell/renderer_fixture.h"
#include "app/presentation/tovira_gui.h"
#include "support/qt_settle.h"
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
    (void)QTest::qWaitFor([&] { return viewport->framesReceived() >= n; }, 60000);
    QCoreApplication::processEvents();
    return viewport->framesReceived() >= n;
  }
  QImage grabbed() { return viewport->grab().toImage().convertToFormat(QImage::Format_RGBX8888); }

  QImage readBack(int i) { return readBackBuffer(*renderer, i); }
  static int differing(const QImage& a, const QImage& b) { return differingPixels(a, b); }

  std::unique_ptr<ToviraViewportWidget> viewport;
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

TEST_F(FramesTest, Frames_AnOfflinePassBetweenImagesPresentsNothingAndTheViewportKeepsItsImage) {
  ASSERT_NO_FATAL_FAILURE(build(64, 48));
  uint64_t presented = viewport->framesReceived();
  ASSERT_EQ(renderTraced(&presented), 0u) << dump();
  ASSERT_TRUE(waitFrames(presented));
  const UINT drawn = renderer->lastBackBufferIndex;
  const UINT next = renderer->swapChain->GetCurrentBackBufferIndex();
  core->composeIntervalMs = INT32_MAX;
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(renderer->renderFrame(nullptr, core.get(), 0, 0), 5u) << pass;
  EXPECT_EQ(renderer->lastBackBufferIndex, drawn);
  EXPECT_EQ(renderer->swapChain->GetCurrentBackBufferIndex(), next) << "nothing was presented";
  testsupport::settleEvents();  // a frame on its way would have arrived
  EXPECT_EQ(viewport->framesReceived(), presented);
  // The pass asked for is composed and presented.
  core->composeNextFrame();
  EXPECT_EQ(renderer->renderFrame(nullptr, core.get(), 0, 0), 0u);
  EXPECT_EQ(renderer->lastBackBufferIndex, next);
  ASSERT_TRUE(waitFrames(presented + 1));
  EXPECT_EQ(differing(grabbed(), readBack(int(next))), 0);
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
