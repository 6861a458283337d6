// The material browser's list on 10,000 materials: a full rebuild, and the
// filter, search and sort changes that rebuild it, against adding the same
// 10,000 existing items to a plain QListWidget in the same run. Items are
// made once for the whole run; the counters report how many were made, how
// often each order was sorted, both times (processor time of the GUI
// thread) and their ratio.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>

#include <algorithm>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/panels/materials/material_thumbnail_options.h"
#include "app/panels/materials/tovira_material_browser_widget.h"
#include "app/panels/materials/tovira_material_list_widget.h"
#include "app_bench.h"
#include "zvdx/options/property_descriptions_manager.h"

namespace {

constexpr int kMaterials = 10000;


// One panel for the whole run, filled once, shown at a panel's size; and a
// plain list beside it holding items made once.
struct Fixture {
  Fixture() : environment("bench_material_browser") {
    registerMaterialThumbnailOptions(*zvdx::processPropertyDescriptions());
    panel = std::make_unique<ToviraMaterialBrowserWidget>(nullptr, nullptr, nullptr, nullptr);
    std::mt19937 random(5);
    std::vector<int32_t> creation(kMaterials);
    for (int i = 0; i < kMaterials; ++i) creation[size_t(i)] = i;
    std::shuffle(creation.begin(), creation.end(), random);
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < kMaterials; ++i) {
      ToviraMaterialBrowserWidget::MaterialInfo info;
      info.material = i % 2 == 0 ? i : ~i;
      // Kinds that are listed at start: the first group and kinds 18, 19, 21.
      static constexpr int kKinds[] = {1, 1, 1, 4, 5, 6, 9, 12, 18, 19, 21};
      info.kind = kKinds[size_t(i) % std::size(kKinds)];
      std::string name;
      for (int k = 0; k < 10; ++k) name += letters[random() % (sizeof letters - 1)];
      name += " " + std::to_string(i);
      info.displayName = QByteArray::fromStdString(name);
      info.creationIndex = creation[size_t(i)];
      panel->addMaterial(info);
    }
    panel->rebuildFilterMenu();
    panel->resize(320, 700);
    panel->show();
    panel->rebuildList(true);
    QCoreApplication::processEvents();

    plain = std::make_unique<QListWidget>();
    plain->resize(320, 700);
    plain->show();
    for (int i = 0; i < kMaterials; ++i)
      plainItems.push_back(new QListWidgetItem(QStringLiteral("item %1").arg(i)));
    QCoreApplication::processEvents();
  }
  ~Fixture() {
    while (plain->count() > 0) plain->takeItem(plain->count() - 1);
    for (QListWidgetItem* item : plainItems) delete item;
  }

  // Adding the existing items to the plain list, which is emptied first
  // outside the time taken.
  double plainAddMs() {
    while (plain->count() > 0) plain->takeItem(plain->count() - 1);
    QCoreApplication::processEvents();
    const double start = threadMs();
    for (QListWidgetItem* item : plainItems) plain->addItem(item);
    const double took = threadMs() - start;
    QCoreApplication::processEvents();
    return took;
  }

  AppBenchEnvironment environment;
  std::unique_ptr<ToviraMaterialBrowserWidget> panel;
  std::unique_ptr<QListWidget> plain;
  std::vector<QListWidgetItem*> plainItems;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Runs `change` once per round and compares it with the plain list's adds.
template <class Change>
void measure(benchmark::State& state, Change change) {
  Fixture& f = fixture();
  double ownMs = 0, plainMs = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    plainMs += f.plainAddMs();
    const double start = threadMs();
    change(f, rounds);
    ownMs += threadMs() - start;
    QCoreApplication::processEvents();
    ++rounds;
  }
  if (f.panel->itemsCreated != kMaterials) state.SkipWithError("an item was made twice");
  state.counters["change_ms"] = ownMs / double(rounds);
  state.counters["plain_add_ms"] = plainMs / double(rounds);
  state.counters["ratio"] = plainMs > 0 ? ownMs / plainMs : 0;
  state.counters["items_made"] = double(f.panel->itemsCreated);
  state.counters["name_sorts"] = f.panel->nameSorts;
  state.counters["creation_sorts"] = f.panel->creationSorts;
  state.counters["listed"] = f.panel->listWidget()->count();
}

// Every material listed again: the rebuild's whole cost.
void BM_Rebuild(benchmark::State& state) {
  measure(state, [](Fixture& f, int64_t) { f.panel->rebuildList(true); });
}

void BM_SortChange(benchmark::State& state) {
  measure(state, [](Fixture& f, int64_t round) {
    (round % 2 == 0 ? f.panel->sortByNameAction() : f.panel->sortByCreationAction())->trigger();
  });
}

void BM_OrderChange(benchmark::State& state) {
  measure(state, [](Fixture& f, int64_t round) {
    (round % 2 == 0 ? f.panel->descendingAction() : f.panel->ascendingAction())->trigger();
  });
}

// A search that lists about a tenth, then none.
void BM_SearchChange(benchmark::State& state) {
  measure(state, [](Fixture& f, int64_t round) {
    f.panel->searchField()->setText(round % 2 == 0 ? QStringLiteral("7") : QString());
  });
}

// The generic kind (a quarter of the materials) off, then on again.
void BM_FilterChange(benchmark::State& state) {
  measure(state, [](Fixture& f, int64_t) { f.panel->filterRow(1).checkBox->toggle(); });
}

}  // namespace

BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SortChange)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_OrderChange)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SearchChange)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FilterChange)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
