// Ctrl+A on the object tree against Qt's own selectAll on the same tree in
// the same run: 50,000 items flat, and 500 parents of 99 children (50,000
// items in all). The tree selects by ranges of consecutive siblings; the
// ratio of the two times (processor time of the GUI thread) is reported
// beside them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTreeWidget>

#include <ctime>
#include <memory>

#include "app_bench.h"
#include "app/shell/tovira_q_tree_widget.h"

namespace {


std::unique_ptr<ToviraQTreeWidget> makeTree(int parents, int children) {
  auto tree = std::make_unique<ToviraQTreeWidget>(nullptr, nullptr);
  tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  QList<QTreeWidgetItem*> tops;
  for (int p = 0; p < parents; ++p) {
    auto* top = new QTreeWidgetItem(QStringList(QStringLiteral("object %1").arg(p)));
    for (int c = 0; c < children; ++c) new QTreeWidgetItem(top, QStringList(QStringLiteral("child %1").arg(c)));
    tops.append(top);
  }
  tree->addTopLevelItems(tops);
  tree->expandAll();
  return tree;
}

void selectAll(benchmark::State& state, int parents, int children) {
  static AppBenchEnvironment environment("bench_tree_select_all");
  // Two equal trees, one for each way: what one leaves behind after it is
  // cleared (Qt's row selection) makes the next selection of that tree
  // slower, whichever way it is made.
  auto own = makeTree(parents, children);
  auto qt = makeTree(parents, children);
  QKeyEvent ctrlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("a"));
  double ownMs = 0, qtMs = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    qt->clearSelection();
    own->clearSelection();
    QCoreApplication::processEvents();
    double start = threadMs();
    qt->selectAll();
    qtMs += threadMs() - start;
    start = threadMs();
    QApplication::sendEvent(own.get(), &ctrlA);
    ownMs += threadMs() - start;
    const int selected = own->selectionModel()->selectedIndexes().size();
    benchmark::DoNotOptimize(selected);
    if (selected != parents * (children + 1)) state.SkipWithError("Ctrl+A did not select every item");
    ++rounds;
  }
  state.counters["ctrl_a_ms"] = ownMs / double(rounds);
  state.counters["select_all_ms"] = qtMs / double(rounds);
  state.counters["ratio"] = qtMs > 0 ? ownMs / qtMs : 0;
}

void BM_CtrlAFlat(benchmark::State& state) { selectAll(state, 50000, 0); }
void BM_CtrlA500Parents(benchmark::State& state) { selectAll(state, 500, 99); }

}  // namespace

BENCHMARK(BM_CtrlAFlat)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CtrlA500Parents)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
