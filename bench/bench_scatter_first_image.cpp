// A scatter made in the program's window on the sample room, the floor its
// target and the sphere its model, picked through the scatter panel's lists
// as the user picks them: the time from the model's pick to the first
// presented image that shows the instances, against the time a headless job
// of the same scatter, render size and thread count takes for one sample
// (two jobs of FEW and MANY samples; their difference leaves out start-up
// and the final save), in alternating rounds of one run. Pin it with taskset
// and give ZORV_NUM_THREADS to match: the jobs inherit both
// (bench/scatter_first_image.sh).
//
//   bench_scatter_first_image CONSOLE [rounds=5] [few=1] [many=4] [width height]
#include <QAction>
#include <QImage>
#include <QMainWindow>
#include <QStackedWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/shell/viewport_widget.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/widgets/tovira_side_bar.h"
#include "utils/core/thread_manager.h"
#include "window_bench.h"
#include "zvdx/core/tovira_core.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// The share of the bottom strip's pixels that are the model's blue: the
// floor's checker and the crates have none.
double blueShare(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  int blue = 0, all = 0;
  for (int y = rgb.height() * 85 / 100; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x, ++all) blue += qBlue(rgb.pixel(x, y)) > qRed(rgb.pixel(x, y)) + 40;
  return all ? double(blue) / all : 0.0;
}

ToviraObjectListWidget* listOf(QWidget* panel, const char* slot) {
  for (auto* list : panel->findChildren<ToviraObjectListWidget*>())
    if (list->slotName().ptr() && std::string(list->slotName().ptr()) == slot) return list;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_scatter_first_image CONSOLE [rounds] [few] [many] [width height]\n");
    return 2;
  }
  const std::string console = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int few = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  const int many = argc > 4 ? std::max(few + 1, std::atoi(argv[4])) : 4;
  // 0: the window keeps the size it opens with.
  const int width = argc > 5 ? std::atoi(argv[5]) : 0, height = argc > 6 ? std::atoi(argv[6]) : 0;
  AppBenchEnvironment environment("bench_scatter_first_image");
  std::unique_ptr<ToviraApp> app = startWindowWithRoom();
  if (!app) return 1;
  auto* window = dynamic_cast<ToviraQMainWindow*>(app->mainWindow());
  if (!window) return 1;
  zvdx::ToviraCore& core = *app->core();
  zvdx::Scene& scene = *core.scene;
  const zvdx::MovableUID floor = scene.objects.findObjectByPath("Room/Floor");
  const zvdx::MovableUID sphere = scene.objects.findObjectByPath("Props/Sphere");
  if (floor < 0 || sphere < 0) return 1;
  SidePanelWidgets& panels = window->sidePanels();
  panels.rightStack->setCurrentWidget(panels.objectsTab);
  app->idleTimer()->start(0);
  if (width > 0 && height > 0) resizeViewportTo(*app, QSize(width, height));
  const auto warm = std::chrono::steady_clock::now();
  while (core.samplesDone < 4 && secondsSince(warm) < 600) runEventLoop(200);
  ToviraViewportWidget* viewport = app->mainWindow()->viewportWidget();
  const double blueBefore = blueShare(viewport->presentedImage());
  const int w = app->renderResolution.width(), h = app->renderResolution.height();
  std::printf("threads %d, viewport %dx%d, render %dx%d, %d rounds: headless %d and %d samples\n",
              ZUtils::getNumThreads(), viewport->width(), viewport->height(), w, h, rounds, few, many);
  std::fflush(stdout);

  const std::string folder = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  const std::string sceneFile = folder + "/bench_scatter_room.zvscene", output = folder + "/bench_scatter_room.png";
  std::ofstream(sceneFile) << "include \"" SOLVANE_SOURCE_DIR "/data/samples/room/room.zvscene\";\n"
                           << "GeomScatter \"scatter\" { targets = refs [\"node_floor_tiles\"]; "
                              "models = refs [\"node_sphere\"]; }\n"
                           << "GeomInstancer \"scattered\" { instances_generator = ref \"scatter\"; }\n"
                           << "Node \"node_scattered\" { geometry = ref \"scattered\"; }\n";
  const auto headless = [&](int samples) {
    const std::string command = quoted(console) + " -sceneFile " + quoted(sceneFile) + " -outputFile " +
                                quoted(output) + " -ow " + std::to_string(w) + " -oh " + std::to_string(h) +
                                " -samples " + std::to_string(samples) + " -headless >/dev/null 2>&1";
    const auto t0 = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    return status == 0 ? secondsSince(t0) : -1.0;
  };

  std::vector<double> shown, sample;
  for (int r = 0; r < rounds; ++r) {
    app->idleTimer()->start(0);
    runEventLoop(1000);
    window->createScatterAction()->trigger();
    runEventLoop(200);
    QWidget* panel = window->detailsPanel();
    ToviraObjectListWidget* targets = panel ? listOf(panel, "targets") : nullptr;
    ToviraObjectListWidget* models = panel ? listOf(panel, "models") : nullptr;
    if (!targets || !models) return 1;
    targets->onPickClicked();
    targets->pickObject(floor, false);
    targets->onPickClicked();
    runEventLoop(200);
    models->onPickClicked();
    const auto picked = std::chrono::steady_clock::now();
    models->pickObject(sphere, false);
    models->onPickClicked();
    double at = -1.0;
    while (secondsSince(picked) < 300) {
      runEventLoop(10);
      if (blueShare(viewport->presentedImage()) > blueBefore + 0.2) {
        at = secondsSince(picked);
        break;
      }
    }
    // The scatter goes again before the next round; the jobs run while the
    // window is idle.
    const zvdx::MovableUID made = scene.objects.findObjectByPath("Morva Scatter");
    if (made >= 0) app->onObjectsDelete(made, false, false);
    runEventLoop(500);
    app->idleTimer()->stop();
    while (core.devicesBusy()) core.waitForDevicesFor(10);
    const double tFew = headless(few), tMany = headless(many);
    const double perSample = tFew > 0.0 && tMany > tFew ? (tMany - tFew) / double(many - few) : -1.0;
    if (at >= 0.0) shown.push_back(at);
    if (perSample > 0.0) sample.push_back(perSample);
    std::printf("round %d: instances shown after %.3f s; headless %.3f s per sample (%d in %.2f s, %d in %.2f s)\n",
                r + 1, at, perSample, few, tFew, many, tMany);
    std::fflush(stdout);
  }
  std::printf("median: instances shown after %.3f s, headless sample %.3f s, ratio %.2f\n", median(shown),
              median(sample), median(sample) > 0.0 ? median(shown) / median(sample) : 0.0);
  return 0;
}
