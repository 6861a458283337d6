// Load time and peak memory of generated scenes whose objects form one chain
// (a node whose scene path names N nested groups) next to the same number of
// objects side by side at the top, each size loaded in a process of its own.
// Both should grow linearly with N.
//
//   bench_deep_hierarchy              the table for N = 10,000, 100,000 and 200,000
//   bench_deep_hierarchy chain|flat N one load, printed as "seconds peak-kB"
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "scene_translation_bench.h"
#include "zvdx/device/log_handler.h"

namespace {

std::string writeScene(bool chain, int n) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("solvane_bench_" + std::string(chain ? "chain" : "flat") + std::to_string(n) +
                             "_" + std::to_string(getpid()) + ".zvscene"))
                               .string();
  std::ofstream out(path, std::ios::binary);
  out << "GeomStaticMesh \"m\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2]; }\n";
  if (chain) {
    out << "Node \"leaf\" { geometry = ref \"m\"; scene_name = strings [\"leaf\" \"scene";
    for (int i = 0; i < n; ++i) out << "/o" << i;
    out << "/leaf\"]; }\n";
  } else {
    for (int i = 0; i < n; ++i)
      out << "Node \"n" << i << "\" { geometry = ref \"m\"; scene_name = strings [\"o" << i << "\" \"scene/o"
          << i << "\"]; }\n";
  }
  return path;
}

int loadOnce(bool chain, int n) {
  zvdx::logHandler = {&benchsupport::quietLog, nullptr};
  const std::string path = writeScene(chain, n);
  double seconds = -1;
  {
    benchsupport::ParsedSceneFile parsed;
    if (parsed.parse(path)) {
      const double parse = parsed.parseSeconds;
      seconds = benchsupport::timeTranslation(
          path, chain ? 1 : n, [&](zvdx::Scene& scene, zvdx::Scene::LoadTempData& load) {
            scene.loadNodes(parsed.map, load);
            const int want = chain ? n + 1 : n;
            if (scene.objects.recordCount() < want)
              std::fprintf(stderr, "expected %d objects, got %d\n", want, scene.objects.recordCount());
          });
      if (seconds >= 0) seconds += parse;
    }
  }
  std::filesystem::remove(path);
  if (seconds < 0) return 1;
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.3f %ld\n", seconds, usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return loadOnce(std::strcmp(argv[1], "chain") == 0, std::atoi(argv[2]));
  // Rounds alternate the shapes and sizes; each figure is the median of its rounds.
  constexpr int kRounds = 3;
  const int sizes[] = {10000, 100000, 200000};
  const char* shapes[] = {"flat", "chain"};
  double seconds[2][3][kRounds] = {}, megabytes[2][3][kRounds] = {};
  for (int r = 0; r < kRounds; ++r)
    for (int i = 0; i < 3; ++i)
      for (int s = 0; s < 2; ++s) {
        const std::string command = "'" + std::string(argv[0]) + "' " + shapes[s] + " " + std::to_string(sizes[i]);
        FILE* pipe = popen(command.c_str(), "r");
        double t = -1;
        long kb = 0;
        if (!pipe || std::fscanf(pipe, "%lf %ld", &t, &kb) != 2) t = -1;
        if (pipe) pclose(pipe);
        seconds[s][i][r] = t;
        megabytes[s][i][r] = double(kb) / 1024.0;
      }
  const auto median = [](double* v) {
    std::sort(v, v + kRounds);
    return v[kRounds / 2];
  };
  std::printf("%-8s %8s %12s %14s   (median of %d rounds)\n", "shape", "objects", "parse+load s", "peak RSS MB",
              kRounds);
  for (int i = 0; i < 3; ++i)
    for (int s = 0; s < 2; ++s)
      std::printf("%-8s %8d %12.3f %14.1f\n", shapes[s], sizes[i], median(seconds[s][i]), median(megabytes[s][i]));
  return 0;
}
