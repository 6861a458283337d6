// The program window's scene outliner on a generated scene of 200,000
// objects (1,000 groups of 199 children in the scene's object table and
// graph), each beside a plain QTreeWidget doing the same in the same run:
// - the whole-scene fill, against building the same tree of items (text,
//   tool tip, id, check state) from the same names and adding its top level
//   at once; the outliner also reads each object's "enabled" parameter or
//   visibility, asks the graph for renamable objects and walks it;
// - 10,000 scattered objects selected through updateSelectedObjects (look-up,
//   sort, merge into sibling ranges, one selection call), against
//   QItemSelectionModel::select of the same merged ranges built directly
//   from the known rows.
// Counters: milliseconds of this thread's processor time per pass of each
// and their ratio.
#include <benchmark/benchmark.h>

#include <QItemSelectionModel>
#include <QTreeWidget>

#include <algorithm>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app_bench.h"
#include "app/shell/tovira_q_tree_widget.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "zvdx/core/tovira_core.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

using zvdx::MovableUID;
using Ids = ZUtils::Table<MovableUID, 100>;

constexpr int kGroups = 1000;
constexpr int kChildren = 199;
constexpr int kObjects = kGroups * (kChildren + 1);
constexpr int kPicked = 10000;


struct Fixture {
  AppBenchEnvironment environment{"bench_outliner"};
  std::unique_ptr<ToviraApp> app;
  ToviraQMainWindow* window = nullptr;
  std::vector<MovableUID> groups;  // the group ids; a group's children follow it
  QTreeWidget plain;
  Ids picked;
  std::vector<std::pair<int, int>> pickedRows;  // (group, row), in tree order
  int startupRows = 0;

  Fixture() {
    app = AppBenchEnvironment::startApp([](ToviraApp* a, AppProps* appProps, SceneProps* sceneProps) -> MainWindowServices* {
      return new ToviraQMainWindow(a, appProps, sceneProps);
    });
    if (!app) return;
    window = dynamic_cast<ToviraQMainWindow*>(app->mainWindow());
    // What the start-up scene lists before the generated objects.
    clearOutliner();
    window->fillObjectTree(scene(), zvdx::kInvalidMovableUID, 0);
    startupRows = window->objectItems().size();
    zvdx::TransformTree& tree = app->core()->scene->objects;
    for (int g = 0; g < kGroups; ++g) {
      const std::string group = "Group " + std::to_string(g);
      const MovableUID id = tree.addObject({}, {}, group.c_str(), group.c_str(), zvdx::TransformTree::kNotLinked,
                                           false, -1, 1);
      tree.linkToParent(zvdx::kInvalidMovableUID, id, 1);
      groups.push_back(id);
      for (int c = 0; c < kChildren; ++c) {
        const std::string child = group + "/Part " + std::to_string(c);
        const MovableUID cid = tree.addObject({}, {}, child.c_str(), child.c_str(),
                                              zvdx::TransformTree::kNotLinked, false, -1, 1);
        tree.linkToParent(id, cid, 1);
      }
    }
    plain.setSelectionMode(QAbstractItemView::ExtendedSelection);
    plain.setHeaderHidden(true);
    // Scattered children, each once.
    std::vector<int> all(size_t(kGroups) * kChildren);
    for (size_t i = 0; i < all.size(); ++i) all[i] = int(i);
    std::mt19937 random(160);
    std::shuffle(all.begin(), all.end(), random);
    all.resize(kPicked);
    std::sort(all.begin(), all.end());
    for (int i : all) {
      const int g = i / kChildren, row = i % kChildren;
      pickedRows.push_back({g, row});
      picked.append(groups[size_t(g)] + 1 + row);
    }
    // The viewport hands them over in no particular order.
    std::shuffle(picked.begin(), picked.end(), random);
  }

  zvdx::Scene* scene() const { return app->core()->scene; }

  // The plain tree: the same items from the same names.
  void fillPlain() {
    const zvdx::TransformTree& tree = scene()->objects;
    const auto make = [&](MovableUID id) {
      auto* item = new QTreeWidgetItem;
      const QString name = QString::fromUtf8(tree.getName(id).ptr());
      item->setCheckState(0, Qt::Checked);
      item->setText(0, name);
      item->setToolTip(0, name);
      item->setData(0, Qt::UserRole, int(id));
      return item;
    };
    QList<QTreeWidgetItem*> top;
    top.reserve(kGroups);
    for (MovableUID g : groups) {
      QTreeWidgetItem* group = make(g);
      for (int c = 1; c <= kChildren; ++c) group->addChild(make(g + c));
      top.append(group);
    }
    plain.addTopLevelItems(top);
  }

  void clearOutliner() {
    window->updatingSelection = true;
    window->clearSceneUi();
    window->updatingSelection = false;
  }
};

Fixture* fixture() {
  static Fixture f;
  return f.app ? &f : nullptr;
}

void BM_OutlinerFill(benchmark::State& state) {
  Fixture* f = fixture();
  if (!f) return state.SkipWithError("the application did not start");
  double ownMs = 0, plainMs = 0;
  for (auto _ : state) {
    f->clearOutliner();
    f->plain.clear();
    double start = threadMs();
    f->window->fillObjectTree(f->scene(), zvdx::kInvalidMovableUID, kObjects);
    ownMs += threadMs() - start;
    start = threadMs();
    f->fillPlain();
    plainMs += threadMs() - start;
    if (f->window->objectItems().size() != f->startupRows + kObjects)
      state.SkipWithError("the outliner missed objects");
  }
  const double n = double(state.iterations());
  state.counters["outliner_ms"] = ownMs / n;
  state.counters["qtreewidget_ms"] = plainMs / n;
  state.counters["ratio"] = plainMs > 0 ? ownMs / plainMs : 0;
}

void BM_OutlinerScatteredSelection(benchmark::State& state) {
  Fixture* f = fixture();
  if (!f) return state.SkipWithError("the application did not start");
  f->clearOutliner();
  f->plain.clear();
  f->window->fillObjectTree(f->scene(), zvdx::kInvalidMovableUID, kObjects);
  f->fillPlain();
  QTreeWidget* own = f->window->sidePanels().outliner;
  QItemSelectionModel* ownModel = own->selectionModel();
  QItemSelectionModel* plainModel = f->plain.selectionModel();
  const Ids none;
  // The first pass opens the groups; both trees have them open after it.
  f->window->updateSelectedObjects(none, f->picked, none, none);
  f->plain.expandAll();
  double ownMs = 0, plainMs = 0;
  for (auto _ : state) {
    f->window->updatingSelection = true;
    ownModel->clearSelection();
    f->window->updatingSelection = false;
    plainModel->clearSelection();
    double start = threadMs();
    f->window->updateSelectedObjects(none, f->picked, none, none);
    ownMs += threadMs() - start;
    start = threadMs();
    const QAbstractItemModel* model = plainModel->model();
    QItemSelection ranges;
    size_t first = 0;
    const auto& rows = f->pickedRows;
    for (size_t i = 1; i <= rows.size(); ++i) {
      if (i < rows.size() && rows[i].first == rows[i - 1].first && rows[i].second == rows[i - 1].second + 1)
        continue;
      const QModelIndex parent = model->index(rows[first].first, 0);
      ranges.append(QItemSelectionRange(model->index(rows[first].second, 0, parent),
                                        model->index(rows[i - 1].second, 0, parent)));
      first = i;
    }
    plainModel->select(ranges, QItemSelectionModel::Select);
    plainMs += threadMs() - start;
    if (ownModel->selection().size() != ranges.size()) state.SkipWithError("the ranges differ");
  }
  const double n = double(state.iterations());
  state.counters["outliner_ms"] = ownMs / n;
  state.counters["select_ms"] = plainMs / n;
  state.counters["ratio"] = plainMs > 0 ? ownMs / plainMs : 0;
}

}  // namespace

BENCHMARK(BM_OutlinerFill)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OutlinerScatteredSelection)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
