// The .zvscene reader and writer on one GeomStaticMesh of 2 million vertices
// and 4 million triangles, next to the same numbers read by std::from_chars
// and written by std::to_chars over a plain buffer in the same run, and the
// parsed memory next to the binary size of the arrays.
//
//   bench_zvscene [vertices triangles]
#include <malloc.h>

#include <cfloat>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugins_exporter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/local_plugin_manager.h"

namespace {

// Measures parsing and exporting one random mesh as scene text against bare number conversion
// loops. The main function writes the numbers into a plain buffer, reads them back and checks
// them, then wraps that same text in a scene file, so both readers see the same digits. Each run
// parses the file into a fresh scene, takes the heap growth and exports the scene again. The exit
// code is 0 when all three ratios meet their targets, 2 when one misses and 1 when a step fails.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Adds the bytes in separately mapped blocks to those in the ordinary heap, because malloc usually
// maps large arrays on their own and uordblks leaves them out.
size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Best of `runs`.
template <class F>
double best(int runs, F f) {
  // Starts above any real time, so the first run replaces it. f runs several times and must give
  // the same result each time.
  double t = 1e30;
  for (int i = 0; i < runs; ++i) {
    const double start = now();
    f();
    t = std::min(t, now() - start);
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // The sizes are taken only when both are given; a single argument leaves both defaults.
  const int vertices = argc > 2 ? std::atoi(argv[1]) : 2000000;
  const int triangles = argc > 2 ? std::atoi(argv[2]) : 4000000;
  const int runs = 3;

  // A fixed seed, so that repeated runs measure the same mesh.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
  std::uniform_int_distribution<int> index(0, vertices - 1);
  std::vector<float> v(size_t(vertices) * 3);
  std::vector<int> f(size_t(triangles) * 3);
  for (float& x : v) x = coordinate(rng);
  for (int& i : f) i = index(rng);

  // to_chars over a plain buffer: the numbers separated by spaces.
  std::vector<char> plain(v.size() * 16 + f.size() * 12);
  size_t plainSize = 0;
  const double toChars = best(runs, [&] {
    char* p = plain.data();
    for (float x : v) {
      // Without a precision, to_chars writes the shortest text that reads back as the same float;
      // the bytewise check below relies on it.
      p = std::to_chars(p, p + 32, x).ptr;
      *p++ = ' ';
    }
    for (int i : f) {
      p = std::to_chars(p, p + 16, i).ptr;
      *p++ = ' ';
    }
    plainSize = size_t(p - plain.data());
  });

  // from_chars over the same buffer.
  std::vector<float> v2(v.size());
  std::vector<int> f2(f.size());
  const double fromChars = best(runs, [&] {
    const char* p = plain.data();
    const char* end = p + plainSize;
    // The added 1 steps over the single space that follows each number, the last one included.
    for (float& x : v2) p = std::from_chars(p, end, x).ptr + 1;
    for (int& i : f2) p = std::from_chars(p, end, i).ptr + 1;
  });
  if (std::memcmp(v.data(), v2.data(), v.size() * 4) || std::memcmp(f.data(), f2.data(), f.size() * 4)) {
    std::fprintf(stderr, "from_chars did not read back the numbers\n");
    return 1;
  }

  // The scene file.
  const std::string folder = std::filesystem::temp_directory_path().string() + "/bench_zvscene";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/mesh.zvscene", out = folder + "/out.zvscene";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // Finds where the indices begin by passing one space per float: with two floats, "1.5 2 7 "
    // gives 6, the offset of the 7.
    const size_t floatsBytes = [&] {
      const char* p = plain.data();
      for (size_t n = 0; n < v.size(); ++n) p = std::strchr(p, ' ') + 1;
      return size_t(p - plain.data());
    }();
    std::fputs("GeomStaticMesh \"mesh\" {\n  vertices = vectors [", file);
    std::fwrite(plain.data(), 1, floatsBytes, file);
    std::fputs("];\n  faces = ints [", file);
    std::fwrite(plain.data() + floatsBytes, 1, plainSize - floatsBytes, file);
    std::fputs("];\n}\n", file);
    std::fclose(file);
  }

  DefaultPluginManager* manager = ZUtils::newDefaultPluginManager();
  // Owns the descriptions, which the manager gets as raw pointers; they live until main returns,
  // after the manager is deleted.
  std::vector<std::unique_ptr<zorv::CatalogueTypeDesc>> descs;
  for (const zorv::TypeRow& row : zorv::catalogue::types()) {
    descs.push_back(std::make_unique<zorv::CatalogueTypeDesc>(&row));
    manager->registerPluginDesc(descs.back().get(), zorv::runtimeHost());
  }

  double parse = 1e30, exportTime = 1e30;
  // Holds the last run's growth, while the two times keep the best run.
  size_t parsedBytes = 0;
  for (int r = 0; r < runs; ++r) {
    LocalPluginManager* local = ZUtils::newLocalPluginManager(manager);
    auto* scene = new ZUtils::ZorvScene(local);
    // Gives free memory back before the heap is read, outside the timed part.
    malloc_trim(0);
    const size_t before = heapInUse();
    const double start = now();
    const ZUtils::ErrorCode error = scene->parse(path.c_str(), nullptr, 1, 0);
    parse = std::min(parse, now() - start);
    if (error) {
      std::fprintf(stderr, "parse failed: %s\n", scene->getParser()->getLastErrorMessage());
      return 1;
    }
    malloc_trim(0);
    // Taken while the scene is alive and before the exporter exists, so it counts what parsing
    // left allocated.
    parsedBytes = heapInUse() - before;

    ZUtils::ZorvSettingsHolder holder;
    ZUtils::ZorvParams params;
    params.setDefaults();
    ZUtils::SceneInfoWithPlugMan info(local, &params, &holder);
    ZUtils::ZorvPluginsExporterBase* exporter = ZUtils::newZorvPluginsExporter(&info, out.c_str(), 1, nullptr);
    // Only exportPlugins is timed, not making or deleting the exporter.
    const double startExport = now();
    const int ok = exporter->exportPlugins(1, 0.0, -1e28, DBL_MAX, 0);
    exportTime = std::min(exportTime, now() - startExport);
    ZUtils::deleteZorvPluginsExporter(exporter);
    if (!ok) {
      std::fprintf(stderr, "export failed\n");
      return 1;
    }
    // The scene goes before the local manager it was built on.
    delete scene;
    ZUtils::deletePluginManager(local);
  }
  ZUtils::deletePluginManager(manager);

  // By default 6 million floats and 12 million ints, 72 MB, so the parsed heap may take up to 90
  // MB.
  const double binary = double(v.size() * sizeof(float) + f.size() * sizeof(int));
  const double fileBytes = double(std::filesystem::file_size(path));
  std::printf("mesh: %d vertices, %d triangles; file %.1f MB; best of %d runs\n", vertices, triangles,
              fileBytes / 1e6, runs);
  std::printf("parse        %8.3f s   from_chars loop %8.3f s   ratio %.2f (target <= 2)\n", parse, fromChars,
              parse / fromChars);
  std::printf("export       %8.3f s   to_chars loop   %8.3f s   ratio %.2f (target <= 2)\n", exportTime, toChars,
              exportTime / toChars);
  std::printf("parsed heap  %8.1f MB  arrays          %8.1f MB  ratio %.3f (target <= 1.25)\n", parsedBytes / 1e6,
              binary / 1e6, parsedBytes / binary);
  std::filesystem::remove_all(folder);
  const bool met = parse <= 2 * fromChars && exportTime <= 2 * toChars && parsedBytes <= 1.25 * binary;
  return met ? 0 : 2;
}
