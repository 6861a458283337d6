// The application's walks over the object hierarchy on a generated scene of
// 1,000,000 objects, one wide hierarchy (a group with 500,000 children) and
// one deep one (a chain of 500,000): the whole-scene walk, select by
// material, collecting the changed material assignments and restoring them.
// Each runs beside a plain loop over the same graph's connection lists and
// the same object table doing the same comparisons, in the same run.
// Counters: milliseconds per pass of each, their ratio, and the allocations
// per pass (this file counts every operator new).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "app_bench.h"
#include "app/project/sub_states_manager.h"
#include "app/shell/tovira_app.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {
// Measures four ToviraApp operations, each against a hand-written loop over the same data. main
// starts the application, and build fills its scene with the two hierarchies, sets up the object
// table and saves the changed assignments in g_saved for the restore benchmark. Each benchmark
// hands its two passes to sideBySide, which times them in turn and reads this allocation counter
// around them. The globals have to be set before the benchmarks run, so the file has its own main.
std::atomic<int64_t> g_allocations{0};
}  // namespace

// Replaces the allocator for the whole program, so the application's allocations are counted too,
// on whichever thread they happen. Relaxed order is enough for a plain total. malloc(0) may return
// null, so a size of 0 asks for one byte and null can only mean failure.
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both forms must use free, because the memory above comes from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using zvdx::MovableUID;
using Entry = ToviraApp::ObjectEntry;

constexpr int kHalf = 500000;
constexpr int32_t kRare = 1000003;  // a material one object shows

ToviraApp* g_app = nullptr;
MovableUID g_wide = -1, g_deep = -1;
TableOfModifiedMaterialAssignment g_saved;

zvdx::Scene& scene() { return *g_app->core()->scene; }

// Depth first over the "children" slots with its own stack, the loop the
// application's walk is measured against.
template <class Pre>
void plainWalk(MovableUID root, std::vector<const zvdx::Graph::Connection*>& stack, Pre&& pre) {
  zvdx::Graph& graph = scene().graph;
  // The slot name is resolved once; for each object only nodeId is replaced, which keeps the name
  // lookup out of the loop.
  zvdx::Graph::SlotRef slot = graph.resolveSlot({zvdx::Graph::kObjectNode, root, "children"});
  auto first = [&](MovableUID id) {
    slot.nodeId = id;
    const zvdx::Graph::ConnectionList* list = graph.connectionsTo(slot);
    return list ? list->head() : nullptr;
  };
  const size_t rows = g_app->objectEntries().size();
  // A negative root has no table row, so it is not reported and the walk goes straight to its
  // children. If pre refuses a real root, nothing below it is visited.
  if (root >= 0 && size_t(root) < rows && !pre(root)) return;
  // The caller owns the stack, so its capacity carries over and later passes need not allocate. It
  // grows by one entry per level, which for the deep chain means about 500,000 entries, far too
  // many for recursion.
  stack.clear();
  stack.push_back(first(root));
  while (!stack.empty()) {
    const zvdx::Graph::Connection* c = stack.back();
    if (!c) {
      stack.pop_back();
      continue;
    }
    // Moves this level on to the next sibling before going down, so the walk resumes there once
    // the child's subtree is done. It must come before push_back, which changes what back() refers
    // to.
    stack.back() = c->next(zvdx::Graph::kByTargetSlot);
    const MovableUID id = c->sourceId();
    if (c->sourceType() != zvdx::Graph::kObjectNode) continue;
    // Returning false skips the object's subtree only. An id without a table row is not passed to
    // pre, yet its children are still walked.
    if (id >= 0 && size_t(id) < rows && !pre(id)) continue;
    stack.push_back(first(id));
  }
}

void build() {
  zvdx::TransformTree& tree = scene().objects;
  auto add = [&](MovableUID parent) {
    const MovableUID id = tree.addObject({}, {}, "n", "n", zvdx::TransformTree::kNotLinked, false, -1, 1);
    tree.linkToParent(parent, id, 1);
    return id;
  };
  g_wide = add(zvdx::kInvalidMovableUID);
  // Starts at 1 because the group itself counts towards the 500,000; the chain below does the
  // same.
  for (int i = 1; i < kHalf; ++i) add(g_wide);
  g_deep = add(zvdx::kInvalidMovableUID);
  MovableUID last = g_deep;
  for (int i = 1; i < kHalf; ++i) last = add(last);
  std::vector<Entry>& rows = g_app->objectEntries();
  // The table is indexed by object id, so it needs a row for each record of the tree.
  rows.resize(size_t(tree.recordCount()));
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].currentMaterial = rows[i].sceneMaterial = int32_t(i % 7);
    rows[i].flags = Entry::kValid | Entry::kVisible;
  }
  rows[size_t(last)].currentMaterial = kRare;
  // Changed assignments: every 500th child of the wide group by itself, and
  // the deep chain from its middle down.
  for (int i = 1; i < kHalf; i += 500) {
    // Relies on ids being handed out in sequence, so that the child made in step i has id g_wide +
    // i. Steps 1, 501, ... 499,501 mark 1,000 children.
    Entry& e = rows[size_t(g_wide + i)];
    e.currentMaterial = 5;
    e.flags |= Entry::kMaterialModified;
  }
  // The chain's object number 250,000, so the subtree material covers it and the 249,999 objects
  // below.
  Entry& middle = rows[size_t(g_deep + kHalf / 2)];
  middle.subtreeMaterial = 6;
  middle.flags |= Entry::kMaterialModified;
  // Collects the marked rows, then applies them once, so the benchmarks start from a table in the
  // state a restore leaves behind.
  g_app->collectModifiedMaterialAssignments(g_saved);
  g_app->applyMaterialAssignments(g_saved);
}

// Runs the application's pass and the plain one in turns.
template <class App, class Plain>
void sideBySide(benchmark::State& state, App&& app, Plain&& plain) {
  double appMs = 0, plainMs = 0;
  int64_t appAllocations = 0, plainAllocations = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int64_t a0 = g_allocations.load();
    app();
    auto t1 = std::chrono::steady_clock::now();
    int64_t a1 = g_allocations.load();
    plain();
    auto t2 = std::chrono::steady_clock::now();
    // The count read between the two passes ends the first and starts the second, so each side is
    // charged with its own allocations.
    appAllocations += a1 - a0;
    plainAllocations += g_allocations.load() - a1;
    appMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    plainMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  // The benchmark's own time column covers both passes together; only these per-iteration counters
  // tell them apart. A ratio above 1 means the application's pass is slower.
  const double n = double(state.iterations());
  state.counters["app_ms"] = appMs / n;
  state.counters["plain_ms"] = plainMs / n;
  state.counters["ratio"] = appMs / plainMs;
  state.counters["app_allocs"] = double(appAllocations) / n;
  state.counters["plain_allocs"] = double(plainAllocations) / n;
}

void BM_WalkWholeScene(benchmark::State& state) {
  std::vector<const zvdx::Graph::Connection*> stack;
  int64_t visited = 0;
  sideBySide(
      state,
      [&] {
        // Both sides increase the same counter, which is handed to DoNotOptimize afterwards so the
        // visits cannot be dropped as unused.
        g_app->visitSceneObjects([&](MovableUID) { return ++visited, true; }, nullptr, zvdx::kInvalidMovableUID,
                                 true);
      },
      [&] { plainWalk(zvdx::kInvalidMovableUID, stack, [&](MovableUID) { return ++visited, true; }); });
  benchmark::DoNotOptimize(visited);
}

void BM_SelectByMaterial(benchmark::State& state) {
  std::vector<const zvdx::Graph::Connection*> stack;
  const std::vector<Entry>& rows = g_app->objectEntries();
  ToviraApp::ObjectIdTable users;
  sideBySide(
      state, [&] { g_app->onMaterialSelectBy(kRare); },
      [&] {
        // Emptied in each pass, or the matches of earlier iterations would pile up.
        users.setCount(0);
        plainWalk(zvdx::kInvalidMovableUID, stack, [&](MovableUID id) {
          if (rows[size_t(id)].currentMaterial == kRare) users.append(id);
          return true;
        });
      });
}

void BM_CollectAssignments(benchmark::State& state) {
  std::vector<const zvdx::Graph::Connection*> stack;
  const std::vector<Entry>& rows = g_app->objectEntries();
  TableOfModifiedMaterialAssignment out, plainOut;
  sideBySide(
      state, [&] { g_app->collectModifiedMaterialAssignments(out); },
      [&] {
        plainOut.records.clear();
        plainWalk(zvdx::kInvalidMovableUID, stack, [&](MovableUID id) {
          const Entry& e = rows[size_t(id)];
          // The flag alone is not enough: a row with neither an own nor a subtree material has
          // nothing to save.
          if ((e.flags & Entry::kMaterialModified) &&
              (e.currentMaterial != zvdx::kInvalidMaterialIndex || e.subtreeMaterial != zvdx::kInvalidMaterialIndex))
            plainOut.records.push_back({QString(), id, e.currentMaterial, e.subtreeMaterial});
          return true;
        });
      });
}

void BM_RestoreAssignments(benchmark::State& state) {
  std::vector<const zvdx::Graph::Connection*> stack;
  std::vector<Entry>& rows = g_app->objectEntries();
  sideBySide(
      state, [&] { g_app->applyMaterialAssignments(g_saved); },
      [&] {
        // Back to the scene's materials, then the saved rows again.
        plainWalk(zvdx::kInvalidMovableUID, stack, [&](MovableUID id) {
          Entry& e = rows[size_t(id)];
          if (e.currentMaterial != e.sceneMaterial) e.currentMaterial = e.sceneMaterial;
          e.subtreeMaterial = zvdx::kInvalidMaterialIndex;
          e.flags &= ~Entry::kMaterialModified;
          return true;
        });
        for (const ModifiedMaterialAssignment& r : g_saved.records) {
          // The subtree material goes first because its walk also overwrites the record's own
          // object; the object's own material, set after it, then wins. For the middle of the
          // chain, 6 is written to the object and all below it, then the object gets its saved
          // currentMaterial back.
          if (r.subtreeMaterial != zvdx::kInvalidMaterialIndex) {
            bool first = true;
            plainWalk(r.objectId, stack, [&](MovableUID id) {
              Entry& e = rows[size_t(id)];
              e.currentMaterial = r.subtreeMaterial;
              // The walk reports its root first, so only the root keeps the subtree material and
              // the flag. Objects below just show the material, and any assignment of their own is
              // cleared.
              e.subtreeMaterial = first ? r.subtreeMaterial : zvdx::kInvalidMaterialIndex;
              if (first)
                e.flags |= Entry::kMaterialModified;
              else
                e.flags &= ~Entry::kMaterialModified;
              first = false;
              return true;
            });
          }
          if (r.currentMaterial != zvdx::kInvalidMaterialIndex) {
            Entry& e = rows[size_t(r.objectId)];
            e.currentMaterial = r.currentMaterial;
            e.flags |= Entry::kMaterialModified;
          }
        }
      });
}

}  // namespace

BENCHMARK(BM_WalkWholeScene)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SelectByMaterial)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CollectAssignments)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RestoreAssignments)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
  AppBenchEnvironment environment("bench_object_walks");
  // Declared after the environment, so the application is destroyed before it.
  std::unique_ptr<ToviraApp> app = AppBenchEnvironment::startApp();
  if (!app || !app->core() || !app->core()->scene) return 1;
  g_app = app.get();
  // Must run before the benchmarks, which read the ids, rows and saved records it makes.
  build();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Cleared while the application still exists, so the pointer never dangles.
  g_app = nullptr;
  return 0;
}
