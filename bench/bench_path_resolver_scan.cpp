// The asset path resolver's folder-tree scan against a plain walk of the same
// tree with std::filesystem::recursive_directory_iterator, both reading every
// entry's name, size and write time: a copy of /usr/share/icons (about 5,500
// files, nearly all from adwaita-icon-theme) under a temporary folder, warm in
// the page cache after the first pass. The scan also lower-cases the names,
// converts them and their paths to UTF-16 and fills its index; the walk only
// reads.
//
// BM_SideBySide runs both in turns and reports their milliseconds per pass and
// the scan's time over the walk's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zvdx/translation/advanced_path_resolver.h"

namespace {

namespace fs = std::filesystem;

// The copied tree, made once and removed at exit.
class IconTree {
 public:
  static const IconTree& get() {
    static IconTree tree;
    return tree;
  }
  const std::string& folder() const { return m_folder; }
  std::string sceneFile() const { return m_folder + "/s.zvscene"; }
  size_t files = 0;

 private:
  IconTree() {
    char name[] = "/tmp/solvane_bench_icons_XXXXXX";
    if (!mkdtemp(name)) std::abort();
    m_folder = name;
    const std::string copy = "cp -rp /usr/share/icons '" + m_folder + "/icons'";
    if (!fs::is_directory("/usr/share/icons/Adwaita") || std::system(copy.c_str()) != 0) {
      std::fprintf(stderr, "needs /usr/share/icons from adwaita-icon-theme (scripts/install-deps)\n");
      std::exit(1);
    }
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(m_folder))
      files += e.is_regular_file() ? 1 : 0;
  }
  ~IconTree() {
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }
  std::string m_folder;
};

size_t resolverScan(zvdx::AdvancedPathResolver& resolver, const IconTree& tree) {
  resolver.init(tree.sceneFile().c_str(), nullptr);
  resolver.scanSubfolders();
  return resolver.fileIndex.size();
}

// What the scan learns of each entry, by the standard library.
uint64_t plainWalk(const IconTree& tree) {
  uint64_t sum = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(tree.folder())) {
    sum += e.path().filename().native().size();
    if (e.is_directory()) continue;
    std::error_code error;
    sum += e.file_size(error);
    sum += uint64_t(e.last_write_time(error).time_since_epoch().count());
  }
  return sum;
}

void BM_ResolverScan(benchmark::State& state) {
  const IconTree& tree = IconTree::get();
  zvdx::AdvancedPathResolver resolver;
  for (auto _ : state) benchmark::DoNotOptimize(resolverScan(resolver, tree));
  state.counters["names"] = double(resolver.fileIndex.size());
  state.counters["files"] = double(tree.files);
}

void BM_RecursiveDirectoryIterator(benchmark::State& state) {
  const IconTree& tree = IconTree::get();
  for (auto _ : state) benchmark::DoNotOptimize(plainWalk(tree));
}

// In turns, so that whatever the machine does meanwhile falls on both alike.
void BM_SideBySide(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const IconTree& tree = IconTree::get();
  zvdx::AdvancedPathResolver resolver;
  resolverScan(resolver, tree);  // warm
  plainWalk(tree);
  Clock::duration scan{}, walk{};
  int64_t passes = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const Clock::time_point start = Clock::now();
      if ((turn == 0) == (passes % 2 == 0)) {
        benchmark::DoNotOptimize(resolverScan(resolver, tree));
        scan += Clock::now() - start;
      } else {
        benchmark::DoNotOptimize(plainWalk(tree));
        walk += Clock::now() - start;
      }
    }
    ++passes;
  }
  const double perPass = 1e3 / double(passes);
  state.counters["scan_ms"] = std::chrono::duration<double>(scan).count() * perPass;
  state.counters["walk_ms"] = std::chrono::duration<double>(walk).count() * perPass;
  state.counters["ratio"] =
      std::chrono::duration<double>(scan).count() / std::chrono::duration<double>(walk).count();
  state.counters["files"] = double(tree.files);
}

BENCHMARK(BM_RecursiveDirectoryIterator)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ResolverScan)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_SideBySide)->Unit(benchmark::kMillisecond)->MinTime(10.0);

}  // namespace

BENCHMARK_MAIN();
