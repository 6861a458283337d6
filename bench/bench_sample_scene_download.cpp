// A sample scene of a 200 MB archive from a loopback server: the whole
// download through the manager (receiving, unpacking, the project file), with
// the growth of the process's peak resident memory over it, and the unpacking
// alone next to `7z x` of the same archive in the same run.
#include <benchmark/benchmark.h>

#include <QSettings>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/home/sample_scene_files.h"
#include "app/home/sample_scene_unpack.h"
#include "app/home/tovira_sample_scene_manager.h"
#include "app/network/configuration_server.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct BenchHome {
  BenchHome() {
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    const std::string made = folder / "made";
    // Incompressible, so that the archive is as large as the scene.
    samplescenes::writeFile(made + "/Big.zvscene", samplescenes::someBytes(200u << 20, 11));
    fs::create_directories(folder / "server");
    samplescenes::sevenZip(folder / "server/Big.7z", made, "-mx0 Big.zvscene");
    fs::remove_all(made);
    samplescenes::writeFile(folder / "server/Big.solvane", "{}");
    server = std::make_unique<samplescenes::SampleServer>(folder / "server");
    samplescenes::writeFile(folder / "server/solvane/sample_scenes.json",
                            "{\"scenes\": [{\"name\": \"Big\", \"creator\": \"c\", \"size\": \"200 MB\", "
                            "\"thumbnail\": \"\", \"downloadURL\": \"" +
                                server->url("Big.7z") + "\"}]}");
    testsupport::testApplication();
    QSettings ini(solvaneIniPath(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Network/ConfigurationServer"),
                 QStringLiteral("http://127.0.0.1:%1").arg(server->port));
  }
  testsupport::TempFolder folder;
  std::unique_ptr<samplescenes::SampleServer> server;
};

BenchHome& home() {
  static BenchHome h;
  return h;
}

// A field of /proc/self/status in kB.
long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

void BM_SampleSceneFullDownload(benchmark::State& state) {
  BenchHome& h = home();
  double growthMb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(h.folder / "data/SampleScenes");
    auto* manager = ToviraSampleSceneManager::instance();
    manager->setSampleScenesFolder(QString::fromStdString(h.folder / "data/SampleScenes"));
    manager->fetchSampleSceneList();
    // The peak so far is forgotten, so that it tells this download's.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKb("VmRSS:");
    state.ResumeTiming();
    manager->startDownload(0, false);
    testsupport::waitUntil([manager] { return manager->runningDownloadCount() == 0; }, 600);
    state.PauseTiming();
    growthMb = std::max(growthMb, double(statusKb("VmHWM:") - before) / 1024.0);
    if (manager->entry(0).state != Ready) state.SkipWithError("the download did not end ready");
    delete manager;
    state.ResumeTiming();
  }
  state.counters["peak_rss_growth_MB"] = growthMb;
  state.SetBytesProcessed(int64_t(state.iterations()) * (200 << 20));
}
BENCHMARK(BM_SampleSceneFullDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Times `extract` into a fresh folder per iteration; false from it is an error.
template <class Extract>
void timeExtraction(benchmark::State& state, Extract extract) {
  BenchHome& h = home();
  const std::string target = h.folder / "unpacked";
  const std::string archive = h.folder / "server/Big.7z";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    state.ResumeTiming();
    if (!extract(archive, target)) state.SkipWithError("the extraction failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * (200 << 20));
}

void BM_SampleSceneUnpack(benchmark::State& state) {
  timeExtraction(state, [](const std::string& archive, const std::string& target) {
    std::string detail;
    return unpackArchive(
               archive, target, [] { return false; }, detail) == UnpackResult::Done;
  });
}
BENCHMARK(BM_SampleSceneUnpack)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The reference: the 7-Zip tool's own extraction of the same archive.
void BM_SampleSceneSevenZipExtract(benchmark::State& state) {
  timeExtraction(state, [](const std::string& archive, const std::string& target) {
    return std::system(("7z x -bd -y -o'" + target + "' '" + archive + "' >/dev/null").c_str()) == 0;
  });
}
BENCHMARK(BM_SampleSceneSevenZipExtract)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
