// HashMap against std::unordered_map on 64-bit keys (pointer-like ids):
// insertion into a default-constructed table, lookups that hit and miss in
// random order, and erasure of every key.
//
// The heap is kept warm (no trimming, large mmap threshold) so that both
// containers are measured as in a long-running process, not by how often
// the kernel hands fresh pages to a benchmark that frees everything per
// iteration.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "utils/core/hash_map.h"

namespace {

using Clock = std::chrono::steady_clock;

struct OurMap {
  using Map = ZUtils::HashMap<uint64_t, uint64_t>;
  static void insert(Map& m, uint64_t k, uint64_t v) { m.findOrInsert(k, v); }
  static bool find(const Map& m, uint64_t k) { return m.contains(k); }
  static void erase(Map& m, uint64_t k) { m.erase(k); }
};

struct StdMap {
  using Map = std::unordered_map<uint64_t, uint64_t>;
  static void insert(Map& m, uint64_t k, uint64_t v) { m.emplace(k, v); }
  static bool find(const Map& m, uint64_t k) { return m.find(k) != m.end(); }
  static void erase(Map& m, uint64_t k) { m.erase(k); }
};

// Present keys are even, absent ones odd; both in random order.
std::vector<uint64_t> makeKeys(size_t n, uint64_t seed, uint64_t lowBit) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> keys(n);
  for (auto& k : keys) k = (rng() & ~uint64_t(1)) | lowBit;
  return keys;
}

// One built table per container kind, kept while the size stays the same.
template <class Ops>
struct Built {
  size_t n = 0;
  std::unique_ptr<typename Ops::Map> map;
  std::vector<uint64_t> keys, shuffled, missing;

  static Built& get(size_t n) {
    static Built b;
    if (b.n != n) {
      b.map.reset();
      b.keys = makeKeys(n, 1, 0);
      b.map = std::make_unique<typename Ops::Map>();
      for (uint64_t k : b.keys) Ops::insert(*b.map, k, k);
      b.shuffled = b.keys;
      std::shuffle(b.shuffled.begin(), b.shuffled.end(), std::mt19937_64(2));
      b.missing = makeKeys(n, 3, 1);
      b.n = n;
    }
    return b;
  }
};

template <class Ops>
void BM_Insert(benchmark::State& state) {
  const std::vector<uint64_t> keys = makeKeys(size_t(state.range(0)), 1, 0);
  for (auto _ : state) {
    auto map = std::make_unique<typename Ops::Map>();
    const auto start = Clock::now();
    for (uint64_t k : keys) Ops::insert(*map, k, k);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    benchmark::DoNotOptimize(map.get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

template <class Ops, bool Hit>
void BM_Find(benchmark::State& state) {
  Built<Ops>& b = Built<Ops>::get(size_t(state.range(0)));
  const std::vector<uint64_t>& probes = Hit ? b.shuffled : b.missing;
  const size_t n = probes.size();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Ops::find(*b.map, probes[i]));
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

template <class Ops>
void BM_Erase(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const std::vector<uint64_t> keys = makeKeys(n, 1, 0);
  std::vector<uint64_t> order = keys;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(4));
  for (auto _ : state) {
    auto map = std::make_unique<typename Ops::Map>();
    for (uint64_t k : keys) Ops::insert(*map, k, k);
    const auto start = Clock::now();
    for (uint64_t k : order) Ops::erase(*map, k);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    benchmark::DoNotOptimize(map.get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void timed(benchmark::internal::Benchmark* b) { b->MinTime(0.1)->UseManualTime(); }

constexpr int64_t kSizes[] = {1000, 10000, 100000, 1000000, 10000000};

// Hits and misses of one size run together so that each table is built once.
void registerAll() {
  for (int64_t n : kSizes)
    timed(benchmark::RegisterBenchmark("BM_Insert<OurMap>", BM_Insert<OurMap>)->Arg(n));
  for (int64_t n : kSizes)
    timed(benchmark::RegisterBenchmark("BM_Insert<StdMap>", BM_Insert<StdMap>)->Arg(n));
  for (int64_t n : kSizes) {
    benchmark::RegisterBenchmark("BM_Hit<OurMap>", BM_Find<OurMap, true>)->Arg(n)->MinTime(0.1);
    benchmark::RegisterBenchmark("BM_Miss<OurMap>", BM_Find<OurMap, false>)->Arg(n)->MinTime(0.1);
    benchmark::RegisterBenchmark("BM_Hit<StdMap>", BM_Find<StdMap, true>)->Arg(n)->MinTime(0.1);
    benchmark::RegisterBenchmark("BM_Miss<StdMap>", BM_Find<StdMap, false>)->Arg(n)->MinTime(0.1);
  }
  for (int64_t n : kSizes) timed(benchmark::RegisterBenchmark("BM_Erase<OurMap>", BM_Erase<OurMap>)->Arg(n));
  for (int64_t n : kSizes) timed(benchmark::RegisterBenchmark("BM_Erase<StdMap>", BM_Erase<StdMap>)->Arg(n));
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
