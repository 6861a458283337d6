// Finalisation: bypassed nodes replaced by their inputs, the nodes the
// outputs need put in an order where each follows its inputs, and local
// result slots given first-fit, a node's slots freed once its last reader ran.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "zvdx/device/log_handler.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {

namespace {

// Redirect targets can be any int, negatives included, because redirectNode stores an input index
// that names no node just as it is. The "not redirected" mark therefore has to be a value apart
// from those.
constexpr int32_t kStandsForItself = INT_MIN;

// Work state of one finalisation.
struct ShadingGraphScheduler {
  ShadingGraph* graph;
  int32_t nodeCount;
  // Both lists hold distinct entries, so a node reading one input through two rows counts as one
  // reader and later releases it once. The two must stay in step for the reader counts in
  // assignSlots to reach zero.
  std::vector<std::vector<int32_t>> users;   // distinct readers, in first-use order
  std::vector<std::vector<int32_t>> inputs;  // distinct inputs, in first-use order
  // Slots taken while a node's inputs are evaluated, without its own result; -1 until computed.
  std::vector<int32_t> need;
  std::vector<uint8_t> visited;
  bool hasCycle = false;
  std::vector<int32_t> order;
  int32_t maxSlot = 0;
  bool slotsExhausted = false;

  explicit ShadingGraphScheduler(ShadingGraph* g)
      : graph(g), nodeCount(g->nodes.count), users(size_t(nodeCount)), inputs(size_t(nodeCount)),
        need(size_t(nodeCount), -1), visited(size_t(nodeCount), 0) {}

  bool redirected(int32_t i) const { return graph->redirects[i] != kStandsForItself; }
  int32_t width(int32_t i) const { return graph->nodes[i]->outputWidth; }

  // An index outside the node range adds no edge, so unconnected inputs need no check by the
  // caller.
  void addEdge(int32_t reader, int32_t input) {
    if (input < 0 || input >= nodeCount) return;
    auto& u = users[size_t(input)];
    if (std::find(u.begin(), u.end(), reader) == u.end()) u.push_back(reader);
    auto& in = inputs[size_t(reader)];
    if (std::find(in.begin(), in.end(), input) == in.end()) in.push_back(input);
  }

  std::vector<int32_t> byDecreasingNeed(std::vector<int32_t> list) const {
    std::stable_sort(list.begin(), list.end(),
                     [&](int32_t a, int32_t b) { return need[size_t(a)] > need[size_t(b)]; });
    return list;
  }

  // Depth-first over the inputs, taking the neediest first, since each finished result stays held
  // while the next input is evaluated. With input A (need 3, width 1) and B (need 1, width 3), A
  // first peaks at max(3, 1+1) = 3 and both results then hold 4, so the need is 4. B first would
  // take 3+3 = 6.
  void computeNeed(int32_t p) {
    if (visited[size_t(p)]) {
      // Visited but still without a need means the node is further up this same recursion, so it
      // feeds itself.
      if (need[size_t(p)] == -1) hasCycle = true;
      return;
    }
    visited[size_t(p)] = 1;
    for (int32_t q : inputs[size_t(p)]) computeNeed(q);
    if (hasCycle) return;
    int32_t n = 0, sum = 0;
    for (int32_t q : byDecreasingNeed(inputs[size_t(p)])) {
      n = std::max(n, sum + need[size_t(q)]);
      sum += width(q);
    }
    need[size_t(p)] = std::max(n, sum);
  }

  // Must visit inputs in the same order as computeNeed, or the computed needs no longer describe
  // this evaluation.
  void appendPostOrder(int32_t p) {
    if (visited[size_t(p)]) return;
    visited[size_t(p)] = 1;
    for (int32_t q : byDecreasingNeed(inputs[size_t(p)])) appendPostOrder(q);
    order.push_back(p);
  }

  void buildOrder() {
    if (hasCycle) return;
    // computeNeed has marked the nodes it reached; without clearing, nothing would be appended.
    std::fill(visited.begin(), visited.end(), 0);
    std::vector<int32_t> roots;
    // Only what these roots reach enters the order; other nodes are neither evaluated nor given a
    // slot here.
    for (int32_t i = 0; i < nodeCount; ++i)
      if (graph->nodes[i]->isOutput && !redirected(i)) roots.push_back(i);
    for (int32_t r : byDecreasingNeed(roots)) appendPostOrder(r);
  }

  void assignSlots() {
    if (hasCycle) return;
    constexpr int32_t kSlots = ShadingGraph::kSlotsPerGraph;
    std::vector<uint8_t> used(size_t(kSlots), 0);
    std::vector<int32_t> readersLeft(static_cast<size_t>(nodeCount));
    for (int32_t i = 0; i < nodeCount; ++i) readersLeft[size_t(i)] = int32_t(users[size_t(i)].size());
    for (int32_t p : order) {
      // Inputs are released before the node's own slots are chosen, so a result may overlap an
      // input read here for the last time. Output nodes are never released, which keeps their
      // results intact to the end.
      for (int32_t q : inputs[size_t(p)]) {
        ShadingNodeInstance& in = *graph->nodes[q];
        if (--readersLeft[size_t(q)] == 0 && !in.isOutput && in.slot >= 0)
          std::fill_n(used.begin() + in.slot, std::clamp(in.outputWidth, 0, kSlots - in.slot), 0);
      }
      const int32_t w = width(p);
      int32_t s = 0;
      if (w > kSlots) {
        slotsExhausted = true;
        break;
      }
      // A node of width zero gets slot 0 without occupying it.
      if (w >= 1) {
        s = -1;
        // First fit: run counts the free slots ending at start. With slots 0, 1 and 3 used and w =
        // 2, the run reaches 2 at start = 5, giving s = 4.
        for (int32_t start = 0, run = 0; start < kSlots; ++start) {
          run = used[size_t(start)] ? 0 : run + 1;
          if (run == w) {
            s = start - w + 1;
            break;
          }
        }
        if (s < 0) {
          slotsExhausted = true;
          break;
        }
        std::fill_n(used.begin() + s, w, 1);
      }
      graph->nodes[p]->slot = s;
      maxSlot = std::max(maxSlot, s + std::max(w, 0));
    }
    if (maxSlot > kSlots) slotsExhausted = true;
    // A bypassed node takes the slot of the node its chain ends at. The step limit also ends a
    // chain that loops, and such a node keeps the slot it had.
    for (int32_t i = 0; i < nodeCount; ++i) {
      if (!redirected(i)) continue;
      int32_t at = graph->redirects[i];
      // A chain of redirects is at most as long as the node count.
      for (int32_t steps = 0; at >= 0 && at < nodeCount && redirected(at) && steps < nodeCount; ++steps)
        at = graph->redirects[at];
      if (at >= 0 && at < nodeCount && !redirected(at)) graph->nodes[i]->slot = graph->nodes[at]->slot;
    }
  }
};

// The rows whose references finalisation follows and rewrites.
template <class F>
void forEachReference(ShadingNodeInstance& node, F&& f) {
  const ShadingNodeType& d = *node.desc;
  for (int32_t r = 0; r < d.paramCount; ++r) {
    const ShadingNodeParamTemplate& row = d.params[r];
    // Inputs of these rows add no edge, so they neither order nor hold their source node, and
    // redirects leave them unchanged.
    if (row.onDemand) continue;
    ShadingNodeParamValue& v = node.values[size_t(r)];
    // Relies on the single-texture kinds being contiguous in the enum.
    if (row.kind >= kParamTexFloat && row.kind <= kParamTexAColor) {
      f(v.value.tex.input);
    } else if (row.kind == kParamArrTexFloat || row.kind == kParamArrTexAColor) {
      for (int32_t e = 0; e < v.count; ++e) f(v.value.elements[e].input);
    }
  }
}

}  // namespace

void ShadingGraph::redirectNode(int32_t from, int32_t to) {
  if (from < 0 || from >= nodes.count) return;
  const bool toNode = to >= 0 && to < nodes.count;
  // An output may only be bypassed in favour of a real node, or the graph would lose that output.
  if (nodes[from]->isOutput && !toNode) return;
  redirects[from] = to;
  // The bypassed node keeps its own flag, so code looking for outputs must also test for
  // redirection.
  if (nodes[from]->isOutput) nodes[to]->isOutput = true;
  for (int32_t i = 0; i < nodes.count; ++i) {
    if (i == from) continue;
    forEachReference(*nodes[i], [&](int32_t& input) {
      if (input == from) input = to;
    });
  }
}

void ShadingGraph::finalize(const char* graphName, bool asSubGraph) {
  if (finalized) return;
  // Set before any work, so a repeated call returns at once and keeps the first name and results.
  finalized = true;
  isSubGraph = asSubGraph;
  name = graphName ? ZUtils::CharString(graphName) : ZUtils::CharString();
  if (manager) manager->timeDependenceStale = true;
  if (nodes.count == 0) return;

  // Has to precede the identity tests, since redirectNode writes into this array.
  redirects.setCount(nodes.count);
  for (int32_t& r : redirects) r = kStandsForItself;
  for (int32_t i = 0; i < nodes.count; ++i) {
    ShadingNodeInstance& node = *nodes[i];
    if (!node.desc->isIdentity) continue;
    int32_t row = -1;
    // The callback names the row passed through; it is accepted only if that row holds a single
    // texture, not an array.
    if (node.desc->isIdentity(this, &node, node.values.get(), node.outputIndex, &row) && row >= 0 &&
        row < node.desc->paramCount && node.desc->params[row].kind >= kParamTexFloat &&
        node.desc->params[row].kind <= kParamTexAColor)
      redirectNode(i, node.values[size_t(row)].value.tex.input);
  }

  ShadingGraphScheduler s(this);
  // Edges are collected after all bypasses, so they already point at the replacement nodes.
  for (int32_t d = 0; d < nodes.count; ++d) {
    if (s.redirected(d)) continue;
    forEachReference(*nodes[d], [&](int32_t& input) { s.addEdge(d, input); });
    if (nodes[d]->timeDependent) timeDependent = true;
  }
  for (int32_t i = 0; i < nodes.count; ++i)
    if (!s.redirected(i)) s.computeNeed(i);
  s.buildOrder();
  evalOrder.setCount(0);
  for (int32_t i : s.order) evalOrder.append(i);
  s.assignSlots();

  flags = 0;
  if (!s.hasCycle)
    for (int32_t i : evalOrder) {
      // Runs after slot assignment and in evaluation order, so a node's inputs are prepared before
      // it.
      ShadingNodeInstance& node = *nodes[i];
      if (!node.desc->prepareParams) continue;
      uint32_t word = 0;
      node.desc->prepareParams(this, &node, node.values.get(), node.outputIndex, &word);
      flags |= word;
    }
  hasCycle = s.hasCycle;
  ownSlots = s.maxSlot;
  slotsExhausted = s.slotsExhausted;

  int32_t outputs = 0;
  bool atZero = false;
  for (int32_t i = 0; i < nodes.count; ++i)
    if (nodes[i]->isOutput && !s.redirected(i)) {
      ++outputs;
      atZero = nodes[i]->slot == 0;
    }
  // Needs exactly one output, placed at slot 0; with several, the value left in atZero does not
  // matter.
  usableAsInput = outputs == 1 && atZero;

  int32_t reserve = 0;
  for (auto it = subGraphs.begin(); it != subGraphs.end(); ++it) {
    ShadingGraph* sub = it.value();
    const std::string subName =
        std::string(name.length() > 0 ? name.ptr() : "") + " - " + (it.key() ? it.key() : "");
    sub->finalize(subName.c_str(), true);
    flags |= sub->flags;
    // Takes the largest sub-graph, not the sum: with 10 own slots and sub-graphs totalling 6 and
    // 9, the total is 10 + 9 + kSubGraphOverhead.
    reserve = std::max(reserve, sub->totalSlots + kSubGraphOverhead);
    if (sub->timeDependent) timeDependent = true;
  }
  if (usesUVWGenIds) reserve = std::max(reserve, kUVWGenIdMinimum);
  totalSlots = ownSlots + reserve;

  std::string unsupported;
  if (unsupportedTypes.count > 0) {
    unsupported = "Unsupported : ";
    for (int32_t i = 0; i < unsupportedTypes.count; ++i) {
      if (i) unsupported += ", ";
      unsupported += unsupportedTypes[i].ptr() ? unsupportedTypes[i].ptr() : "";
    }
    unsupported += ". ";
  }
  // Problems are logged as warnings; a sound graph is logged only at debug level, and only when
  // large.
  const bool problem = unsupportedTypes.count > 0 || hasCycle || slotsExhausted;
  if (problem || evalOrder.count >= kLogThreshold || ownSlots >= kLogThreshold)
    logMessage(&logHandler, problem ? kLogWarning : kLogDebug,
               "Shading graph finalize : %2d nodes (%2d to eval), %2d slots. %s%s%sName: %s.", nodes.count,
               evalOrder.count, ownSlots, unsupported.c_str(), hasCycle ? "Cycle detected. " : "",
               slotsExhausted ? "Can't fit in local results, won't use. " : "", graphName ? graphName : "unknown");
}

}  // namespace zvdx
