// One material thumbnail of 128 x 128 pixels with 30 samples rendered by the
// material browser, against the same core driven by hand in the same run:
// 30 renderFrame calls in a plain loop and one read-back of the final
// image, its frames before the last stopping before the denoiser as the
// panel's do. The difference is the panel's own share (queue, output size,
// image header, pixmap and icon); the counters give both times and their
// ratio, and the plain loop with every frame post-processed in full.
#include <benchmark/benchmark.h>

#include <QListWidgetItem>

#include <chrono>
#include <memory>
#include <vector>

#include "app/panels/materials/material_thumbnail_options.h"
#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/panels/materials/tovira_material_list_widget.h"
#include "app_bench.h"
#include "platform/d3d12/d3d12_device.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/post/post_process.h"

namespace {

constexpr int kSide = 128;
constexpr int kSamples = 30;

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A hub on one software device and a shown panel with one material, its
// thumbnail core made and the default preview scene loaded by a first
// thumbnail.
struct Fixture {
  Fixture() : environment("bench_material_thumbnail") {
    registerMaterialThumbnailOptions(*zvdx::processPropertyDescriptions());
    D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put()));
    devices.append(device);
    hub = std::make_unique<zvdx::ToviraHub>(nullptr, devices, 0, nullptr);
    panel = std::make_unique<ToviraMaterialBrowserWidget>(nullptr, nullptr, nullptr, nullptr);
    panel->attachScene(hub.get(), nullptr);
    ToviraMaterialBrowserWidget::MaterialInfo info;
    info.displayName = "Preview";
    panel->addMaterial(info);
    panel->rebuildList(true);
    panel->resize(300, 400);
    panel->show();
    QCoreApplication::processEvents();
    panel->clearThumbnailRequests();
    thumbnail();
  }
  ~Fixture() {
    panel.reset();
    hub.reset();
  }
  // The panel's work for one outdated item.
  void thumbnail() {
    QListWidgetItem* item = panel->listWidget()->item(0);
    item->setData(ToviraMaterialBrowserWidget::kStampRole + 2, qint64(-1));
    panel->requestThumbnail(panel->listWidget()->model()->index(0, 0), QSize(kSide, kSide), 2);
    panel->renderNextThumbnail();
  }
  // The same frames and read-back by hand; with denoiseLastOnly (the
  // option's default, which the panel follows) the frames before the last
  // stop before the denoiser, as the panel's do.
  void plainLoop(bool denoiseLastOnly) {
    zvdx::ToviraCore& core = *panel->thumbnailCore();
    core.restartRendering(1, true, true);
    for (int i = 0; i < kSamples; ++i) {
      core.postProcess->stopBeforeDenoiser = denoiseLastOnly && i + 1 < kSamples;
      core.renderFrame(kSamples, nullptr, nullptr);
    }
    core.postProcess->stopBeforeDenoiser = false;
    if (core.isReady()) {
      core.reapplyPostProcessing();
      core.copyBeauty(pixels.data(), false, true, false);
    }
  }

  AppBenchEnvironment environment;
  ID3D12DevicePtr device;
  ZUtils::Table<ID3D12DevicePtr, 100> devices;
  std::unique_ptr<zvdx::ToviraHub> hub;
  std::unique_ptr<ToviraMaterialBrowserWidget> panel;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kSide * kSide * 4));
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_MaterialThumbnail(benchmark::State& state) {
  Fixture& f = fixture();
  double panelMs = 0, plainMs = 0, everyFrameMs = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const double t0 = nowMs();
    f.thumbnail();
    const double t1 = nowMs();
    f.plainLoop(true);
    const double t2 = nowMs();
    f.plainLoop(false);
    const double t3 = nowMs();
    panelMs += t1 - t0;
    plainMs += t2 - t1;
    everyFrameMs += t3 - t2;
    ++runs;
  }
  state.counters["panel_ms"] = panelMs / double(runs);
  state.counters["plain_loop_ms"] = plainMs / double(runs);
  state.counters["ratio"] = panelMs / plainMs;
  // What denoising only the last frame saves: every frame post-processed in full.
  state.counters["plain_every_frame_ms"] = everyFrameMs / double(runs);
}
BENCHMARK(BM_MaterialThumbnail)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
