// The Alembic archive reader against plain pread loops over the same bytes,
// in one run, alternating which goes first in each round; each figure is
// the median of the rounds. The archives come from the fixture writer
// (tests/platform/alembic/abc_write.py --bench):
// - BM_SampleReads: every sample of every property of one polygon mesh of
//   1 million points and 2 million triangles over 10 samples, through
//   PropertyReader::sample against pread of each sample's data block into
//   one buffer; `vs_pread`, the reader's rate over the loop's (target 0.8).
// - BM_HeaderWalk: every object and property header of an archive of 10,000
//   objects, opened afresh each round, against pread of every group and
//   header block the walk parses; `time_vs_pread`, the reader's time over
//   the loop's (target at most 2).
// - BM_WholeArchiveCheck: the check an open makes of every stored sample
//   (findDamage) against the open and header walk it follows, on the
//   archives of 10,000 objects and of 1,000 objects of 240 samples each;
//   `check_vs_open`, the check's time over the open's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/alembic/archive_check.h"
#include "platform/alembic/archive_factory.h"
#include "platform/alembic/compound_property_reader.h"
#include "platform/alembic/ogawa_file.h"
#include "platform/alembic/property_reader.h"

namespace {

namespace abca = Alembic::AbcCoreAbstract;
namespace ogawa = Alembic::Ogawa;

struct BenchArchives {
  std::string folder;
  bool ok = false;
  BenchArchives() {
    char name[] = "/tmp/solvane_bench_abc_XXXXXX";
    if (!mkdtemp(name)) return;
    folder = name;
    const std::string command =
        "/usr/bin/python3 -S " SOLVANE_SOURCE_DIR "/tests/platform/alembic/abc_write.py --bench " + folder;
    ok = std::system(command.c_str()) == 0;
  }
  ~BenchArchives() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
};

BenchArchives& archives() {
  static BenchArchives a;
  return a;
}

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Range {
  uint64_t offset, size;
};

// The byte ranges of a data block's bytes and of a group's words.
Range dataRange(const ogawa::File& f, uint64_t word) {
  uint64_t size = 0;
  std::string why;
  f.dataSize(word, size, why);
  return {ogawa::positionOf(word) + 8, size};
}

void collectProperties(const abca::CompoundPropertyReader& c, std::vector<abca::PropertyReaderPtr>& out) {
  for (size_t i = 0; i < c.numProperties(); ++i)
    if (auto sub = c.compound(i))
      collectProperties(*sub, out);
    else
      out.push_back(c.property(i));
}

void BM_SampleReads(benchmark::State& state) {
  if (!archives().ok) return state.SkipWithError("the fixture writer failed");
  const std::string path = archives().folder + "/big_mesh.abc";
  Alembic::AbcCoreFactory::CoreType type;
  const auto archive = Alembic::AbcCoreFactory::openArchive({path}, type);
  if (!archive->valid()) return state.SkipWithError("the archive does not open");
  std::vector<abca::PropertyReaderPtr> props;
  collectProperties(*archive->top()->child(0)->properties(), props);

  // The same samples' data blocks, found through the container alone:
  // top object, its child "mesh", its properties, ".geom", each property's group.
  ogawa::File file(path);
  std::string why;
  std::vector<uint64_t> root, top, mesh, compound, geom, words;
  file.readGroup(file.rootGroup(), root, why);
  file.readGroup(root[2], top, why);
  file.readGroup(top[1], mesh, why);
  file.readGroup(mesh[0], compound, why);
  file.readGroup(compound[0], geom, why);
  std::vector<Range> ranges;
  uint64_t largest = 0;
  for (size_t p = 0; p < props.size(); ++p) {
    file.readGroup(geom[p], words, why);
    for (uint64_t s = 0; s < props[p]->numSamples(); ++s) {
      ranges.push_back(dataRange(file, words[2 * props[p]->storedIndex(s)]));
      largest = std::max(largest, ranges.back().size);
    }
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buffer(largest);

  std::vector<double> ratios, readerRates, preadRates;
  uint64_t bytes = 0;
  int round = 0;
  for (auto _ : state) {
    const bool readerFirst = (round++ & 1) == 0;
    double t[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const int which = readerFirst ? k : 1 - k;  // 0 reader, 1 pread
      const double t0 = seconds();
      uint64_t got = 0;
      if (which == 0) {
        for (const auto& p : props)
          for (uint64_t s = 0; s < p->numSamples(); ++s) {
            const abca::ArraySamplePtr sample = p->sample(s);
            got += sample ? sample->numBytes() + 16 : 0;
            benchmark::DoNotOptimize(sample.get());
          }
      } else {
        for (const Range& r : ranges) got += uint64_t(::pread(fd, buffer.data(), r.size, off_t(r.offset)));
        benchmark::DoNotOptimize(buffer.data());
      }
      t[which] = seconds() - t0;
      bytes = got;
    }
    readerRates.push_back(double(bytes) / t[0]);
    preadRates.push_back(double(bytes) / t[1]);
    ratios.push_back(t[1] / t[0]);
  }
  ::close(fd);
  state.counters["reader_MB_per_s"] = median(readerRates) / 1e6;
  state.counters["pread_MB_per_s"] = median(preadRates) / 1e6;
  state.counters["vs_pread"] = median(ratios);
  state.counters["MB_per_round"] = double(bytes) / 1e6;
}
BENCHMARK(BM_SampleReads)->Unit(benchmark::kMillisecond)->Iterations(15);

uint64_t walkHeaders(const abca::CompoundPropertyReader& c) {
  uint64_t n = c.numProperties();
  for (size_t i = 0; i < c.numProperties(); ++i) {
    benchmark::DoNotOptimize(c.propertyHeader(i).get());
    if (auto sub = c.compound(i)) n += walkHeaders(*sub);
  }
  return n;
}

uint64_t walkHeaders(const abca::ObjectReader& o) {
  uint64_t n = 1 + walkHeaders(*o.properties());
  for (size_t i = 0; i < o.numChildren(); ++i) n += walkHeaders(*o.child(i));
  return n;
}

// Every group the header walk reads and every header block it parses.
void collectCompound(const ogawa::File& f, uint64_t word, std::vector<Range>& out) {
  std::vector<uint64_t> words;
  std::string why;
  if (word == 0 || !f.readGroup(word, words, why) || words.empty()) return;
  out.push_back({word, 8 + 8 * words.size()});
  out.push_back(dataRange(f, words.back()));
  std::vector<uint8_t> headers;
  f.readData(words.back(), headers, why);
  // Compound children are the groups whose header info word says compound.
  size_t at = 0, k = 0;
  while (at + 4 <= headers.size() && k + 1 < words.size()) {
    const uint32_t info = uint32_t(headers[at]) | uint32_t(headers[at + 1]) << 8 |
                          uint32_t(headers[at + 2]) << 16 | uint32_t(headers[at + 3]) << 24;
    const unsigned width = 1u << ((info >> 2) & 3);
    size_t fields = (info & 3) ? 1 + ((info >> 9) & 1) * 2 + ((info >> 8) & 1) : 0;
    at += 4 + fields * width;
    uint64_t length = 0;
    for (unsigned b = 0; b < width; ++b) length |= uint64_t(headers[at + b]) << (8 * b);
    at += width + length;
    if ((info & 3) == 0) collectCompound(f, words[k], out);
    ++k;
  }
}

void collectObject(const ogawa::File& f, uint64_t word, std::vector<Range>& out) {
  std::vector<uint64_t> words;
  std::string why;
  if (!f.readGroup(word, words, why) || words.empty()) return;
  out.push_back({word, 8 + 8 * words.size()});
  out.push_back(dataRange(f, words.back()));
  collectCompound(f, words[0], out);
  for (size_t i = 1; i + 1 < words.size(); ++i) collectObject(f, words[i], out);
}

void BM_HeaderWalk(benchmark::State& state) {
  if (!archives().ok) return state.SkipWithError("the fixture writer failed");
  const std::string path = archives().folder + "/many_objects.abc";
  std::vector<Range> ranges;
  {
    ogawa::File file(path);
    std::vector<uint64_t> root;
    std::string why;
    file.readGroup(file.rootGroup(), root, why);
    collectObject(file, root[2], ranges);
  }
  uint64_t largest = 0;
  for (const Range& r : ranges) largest = std::max(largest, r.size);
  std::vector<uint8_t> buffer(largest);
  std::vector<double> ratios, readerMs, preadMs;
  uint64_t visited = 0;
  int round = 0;
  for (auto _ : state) {
    const bool readerFirst = (round++ & 1) == 0;
    double t[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const int which = readerFirst ? k : 1 - k;
      const double t0 = seconds();
      if (which == 0) {
        Alembic::AbcCoreFactory::CoreType type;
        const auto archive = Alembic::AbcCoreFactory::openArchive({path}, type);
        visited = archive->valid() ? walkHeaders(*archive->top()) : 0;
      } else {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        for (const Range& r : ranges)
          benchmark::DoNotOptimize(::pread(fd, buffer.data(), r.size, off_t(r.offset)));
        ::close(fd);
      }
      t[which] = seconds() - t0;
    }
    readerMs.push_back(t[0] * 1e3);
    preadMs.push_back(t[1] * 1e3);
    ratios.push_back(t[0] / t[1]);
  }
  state.counters["reader_ms"] = median(readerMs);
  state.counters["pread_ms"] = median(preadMs);
  state.counters["time_vs_pread"] = median(ratios);
  state.counters["headers"] = double(visited);
  state.counters["blocks"] = double(ranges.size());
}
BENCHMARK(BM_HeaderWalk)->Unit(benchmark::kMillisecond)->Iterations(21);

void BM_WholeArchiveCheck(benchmark::State& state) {
  if (!archives().ok) return state.SkipWithError("the fixture writer failed");
  const std::string path = archives().folder + (state.range(0) ? "/many_samples.abc" : "/many_objects.abc");
  std::vector<double> ratios, checkMs, openMs;
  int round = 0;
  for (auto _ : state) {
    const bool checkFirst = (round++ & 1) == 0;
    double t[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const int which = checkFirst ? k : 1 - k;  // 0 check, 1 open and header walk
      Alembic::AbcCoreFactory::CoreType type;
      const double t0 = seconds();
      const auto archive = Alembic::AbcCoreFactory::openArchive({path}, type);
      if (!archive->valid()) return state.SkipWithError("the archive does not open");
      if (which == 0) {
        bool complete = false;
        const std::string why = abca::findDamage(*archive, &complete);
        if (!why.empty() || !complete) return state.SkipWithError("the check refused a sound archive");
      } else {
        benchmark::DoNotOptimize(walkHeaders(*archive->top()));
      }
      t[which] = seconds() - t0;
    }
    checkMs.push_back(t[0] * 1e3);
    openMs.push_back(t[1] * 1e3);
    ratios.push_back(t[0] / t[1]);
  }
  state.counters["check_ms"] = median(checkMs);
  state.counters["open_ms"] = median(openMs);
  state.counters["check_vs_open"] = median(ratios);
}
BENCHMARK(BM_WholeArchiveCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(11);

}  // namespace
BENCHMARK_MAIN();
