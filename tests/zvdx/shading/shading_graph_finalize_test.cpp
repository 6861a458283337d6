// Finalisation of graphs built through the model: slot reuse, needs,
// inputs kept alive by nodes outside the order, cycles, the log line and
// the slots reserved for sub-graphs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/shading_graph_building.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx::testing {
namespace {

class GraphFinalize : public ::testing::Test {
 protected:
  // The tests depend on simple TexAColor chains keeping all their nodes, so the manager is set up
  // for that before a graph is created.
  void SetUp() override { keepPassThroughNodes(manager); }

  // No plug-in manager is given: the graphs are put together node by node, without a scene.
  ShadingGraphManager manager{ZUtils::Table<Device*, 100>(), nullptr};
  LogCapture log;

  ShadingNodeInstance* color(ShadingGraph& g, bool isOutput = false) {
    return addShadingNode(g, "TexAColor", nullptr, kParamTexAColor, isOutput);
  }
  // A chain of `n` TexAColor nodes, the last one the output.
  ShadingGraph* chain(int n) {
    ShadingGraph* g = manager.createGraph();
    ShadingNodeInstance* previous = nullptr;
    for (int i = 0; i < n; ++i) {
      ShadingNodeInstance* node = color(*g, i == n - 1);
      // Node i reads node i - 1. The first node has nothing to read and keeps its default input.
      if (previous) feedShadingInput(*node, "texture", nodeRef(previous));
      previous = node;
    }
    return g;
  }
  // TexBlend over two new TexAColor inputs.
  ShadingNodeInstance* blendOfTwo(ShadingGraph& g, bool isOutput) {
    // The blend is added before its inputs, so in an empty graph it is node 0 and the inputs are
    // nodes 1 and 2. Tests rely on these indices.
    ShadingNodeInstance* blend = addShadingNode(g, "TexBlend", nullptr, kParamTexAColor, isOutput);
    feedShadingInput(*blend, "color_a", nodeRef(color(g)));
    feedShadingInput(*blend, "color_b", nodeRef(color(g)));
    return blend;
  }
};

// A node's slots are free again once its last reader runs, so a reader may write over its own
// input. The chain therefore stays within 4 slots at any length. A blend needs both inputs at
// once, 4 + 4 = 8, and then writes its result at 0.
TEST_F(GraphFinalize, ChainReusesSlotZeroAndTwoLiveInputsTakeTwoRanges) {
  ShadingGraph* c = chain(3);
  c->finalize("chain", false);
  EXPECT_EQ(std::vector<int32_t>(c->evalOrder.begin(), c->evalOrder.end()), (std::vector<int32_t>{0, 1, 2}));
  for (ShadingNodeInstance* node : c->nodes) EXPECT_EQ(node->slot, 0) << node->index;
  EXPECT_EQ(c->ownSlots, 4);
  EXPECT_TRUE(c->usableAsInput);

  ShadingGraph* g = manager.createGraph();
  ShadingNodeInstance* blend = blendOfTwo(*g, true);
  g->finalize("two inputs", false);
  EXPECT_EQ(blend->slot, 0);
  // The sum accepts either input at slot 0, since the order of two equal inputs does not matter
  // here.
  EXPECT_EQ(g->nodes[1]->slot + g->nodes[2]->slot, 4) << "one input at 0, the other at 4";
  EXPECT_EQ(g->ownSlots, 8);
}

TEST_F(GraphFinalize, NeedsOfInputsDecideTheSlotsUsed) {
  // Inputs of need 0 and widths 4 and 1: 5 slots.
  ShadingGraph* mixed = manager.createGraph();
  ShadingNodeInstance* op = addShadingNode(*mixed, "TexAColorOp", "result_a", kParamTexAColor, true);
  feedShadingInput(*op, "color_a", nodeRef(color(*mixed)));
  feedShadingInput(*op, "mult_a", nodeRef(addShadingNode(*mixed, "TexFloat", nullptr, kParamTexFloat)));
  mixed->finalize("mixed", false);
  EXPECT_EQ(mixed->ownSlots, 5);

  // Inputs of needs 8 and 0, both width 4: the needier one first, 8 slots.
  ShadingGraph* g = manager.createGraph();
  // The inner blend needs 8 slots while it runs and keeps 4 afterwards. Run first, it leaves room
  // for the plain colour in 4 to 7, so 8 are enough. Run second, it would have to work above the
  // plain colour's 4, making 12.
  ShadingNodeInstance* outer = addShadingNode(*g, "TexBlend", nullptr, kParamTexAColor, true);
  ShadingNodeInstance* plain = color(*g);
  feedShadingInput(*outer, "color_a", nodeRef(plain));
  feedShadingInput(*outer, "color_b", nodeRef(blendOfTwo(*g, false)));
  g->finalize("needs", false);
  EXPECT_EQ(g->ownSlots, 8);
  // The outer node comes last in the order, so the entry before it is the input that ran second.
  EXPECT_EQ(g->evalOrder[g->evalOrder.count - 2], int32_t(plain->index)) << "need 0 runs after need 8";
}

// The unused node is not reachable from the output, so it never runs and gets no slot. It still
// counts as a reader of the shared node, whose slots are therefore not freed, and the output must
// go to 4 instead of writing over 0.
TEST_F(GraphFinalize, InputSharedWithANodeOutsideTheOrderStaysAlive) {
  ShadingGraph* g = manager.createGraph();
  ShadingNodeInstance* shared = color(*g);
  ShadingNodeInstance* out = color(*g, true);
  ShadingNodeInstance* unused = color(*g);
  feedShadingInput(*out, "texture", nodeRef(shared));
  feedShadingInput(*unused, "texture", nodeRef(shared));
  g->finalize("shared", false);
  EXPECT_EQ(g->evalOrder.count, 2);
  EXPECT_EQ(shared->slot, 0);
  EXPECT_EQ(out->slot, 4);
  EXPECT_EQ(unused->slot, -1);
  EXPECT_FALSE(g->usableAsInput);

  ShadingGraph* two = manager.createGraph();
  color(*two, true);
  color(*two, true);
  // Two results must both survive to the end, so they cannot share slots: 4 + 4 = 8.
  two->finalize("two outputs", false);
  EXPECT_FALSE(two->usableAsInput);
  EXPECT_EQ(two->ownSlots, 8);
}

// Each node waits for the other, so neither enters the order and both keep slot -1. The cycle
// turns the log line into a warning, even for a graph this small.
TEST_F(GraphFinalize, CycleAndSizeAreLogged) {
  ShadingGraph* loop = manager.createGraph();
  ShadingNodeInstance* a = color(*loop, true);
  ShadingNodeInstance* b = color(*loop);
  feedShadingInput(*a, "texture", nodeRef(b));
  feedShadingInput(*b, "texture", nodeRef(a));
  loop->finalize("loop", false);
  EXPECT_TRUE(loop->hasCycle);
  EXPECT_EQ(loop->evalOrder.count, 0);
  EXPECT_EQ(a->slot, -1);
  ASSERT_EQ(log.at(kLogWarning).size(), 1u);
  EXPECT_EQ(log.at(kLogWarning)[0],
            "Shading graph finalize :  2 nodes ( 0 to eval),  0 slots. Cycle detected. Name: loop.\n");

  log.lines.clear();
  // Size alone is logged from 20 nodes on: 19 nodes give no line, 20 give one at debug level. A
  // null name is written as "unknown".
  ShadingGraph* nineteen = chain(19);
  nineteen->finalize("nineteen", false);
  EXPECT_TRUE(log.lines.empty());
  ShadingGraph* twenty = chain(20);
  twenty->finalize(nullptr, false);
  ASSERT_EQ(log.at(kLogDebug).size(), 1u);
  EXPECT_EQ(log.at(kLogDebug)[0], "Shading graph finalize : 20 nodes (20 to eval),  4 slots. Name: unknown.\n");

  // Unsupported types are listed once each and make the line a warning.
  log.lines.clear();
  ShadingGraph* odd = chain(1);
  // An unknown type gives a null pointer and adds no node, so the line below still counts one. The
  // repeated name is listed once, and the empty name is refused without being listed.
  EXPECT_EQ(odd->addNode("NoSuchType"), nullptr);
  EXPECT_EQ(odd->addNode("NoSuchType"), nullptr);
  EXPECT_EQ(odd->addNode(""), nullptr);
  odd->finalize("odd", false);
  ASSERT_EQ(log.at(kLogWarning).size(), 1u);
  EXPECT_EQ(log.at(kLogWarning)[0],
            "Shading graph finalize :  1 nodes ( 1 to eval),  4 slots. Unsupported : NoSuchType. Name: odd.\n");

  // A second call does nothing, whatever its name.
  log.lines.clear();
  odd->finalize("again", false);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_STREQ(odd->name.ptr(), "odd");
}

// totalSlots covers the graph's own slots, those of its sub-graphs and a reserve. The parent's 25
// is 8 + 5 plus 12 more.
TEST_F(GraphFinalize, SubGraphsAndUVWGenIdsReserveSlots) {
  ShadingGraph* g = manager.createGraph();
  blendOfTwo(*g, true);  // own slots 8
  ShadingGraph* sub = g->addSubGraph("input");
  ShadingNodeInstance* op = addShadingNode(*sub, "TexAColorOp", "result_a", kParamTexAColor, true);
  feedShadingInput(*op, "color_a", nodeRef(color(*sub)));
  feedShadingInput(*op, "mult_a", nodeRef(addShadingNode(*sub, "TexFloat", nullptr, kParamTexFloat)));
  // Finalising the parent also finalises the sub-graph, which is why its slots and its joined name
  // can be read below without a call of its own.
  g->finalize("parent", false);
  EXPECT_EQ(g->ownSlots, 8);
  EXPECT_EQ(sub->totalSlots, 5);
  EXPECT_EQ(g->totalSlots, 25);
  EXPECT_TRUE(sub->isSubGraph);
  EXPECT_STREQ(sub->name.ptr(), "parent - input");

  ShadingGraph* ids = manager.createGraph();
  addShadingNode(*ids, "TexVectorOp", "sum", kParamTexVector, true);
  // This flag adds a reserve even without sub-graphs: 17 is the graph's own 3 plus 14.
  ids->usesUVWGenIds = true;
  ids->finalize("ids", false);
  EXPECT_EQ(ids->ownSlots, 3);
  EXPECT_EQ(ids->totalSlots, 17);
}

TEST_F(GraphFinalize, ModelBasics) {
  ShadingGraph* g = manager.createGraph();
  // References count down from -1, so they cannot be mistaken for node indices: the first constant
  // is -1, the second -2.
  EXPECT_EQ(g->addFloatConstant(0.5f), -1);
  EXPECT_EQ(g->addVectorConstant(1, 2, 3), -2);
  EXPECT_EQ(g->constants[0][0], 0.5f);
  EXPECT_EQ(g->constants[0][1], 0.0f) << "a float constant stores its first float only";

  // Named output, a name no row has (row 0 stays), an unnamed row of the kind.
  ShadingNodeInstance* op = addShadingNode(*g, "TexAColorOp", "alpha", kParamTexAColor);
  EXPECT_EQ(op->outputIndex, 12);
  EXPECT_EQ(op->outputWidth, 1);
  // Moves from row 12 back to row 0, so an unknown name does not leave the earlier choice in
  // place.
  op->selectOutput("no such output", kParamTexFloat);
  EXPECT_EQ(op->outputIndex, 0);
  ShadingNodeInstance* v = addShadingNode(*g, "TexVectorOp", nullptr, kParamTexVector);
  EXPECT_EQ(v->outputIndex, 0);
  EXPECT_EQ(v->outputWidth, 3);

  // Defaults by kind.
  ShadingNodeInstance* uvw = addShadingNode(*g, "UVWGenChannel");
  const float* m = uvw->param("invMatrix")->value.matrix;
  EXPECT_EQ(std::vector<float>(m, m + 9), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  const float* t = uvw->param("uvw_transform")->value.matrix;
  EXPECT_EQ(std::vector<float>(t, t + 12), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
  // A texture input without a default stays unconnected and gets no constant.
  EXPECT_EQ(addShadingNode(*g, "TexColorConstant")->param("color")->value.tex.input, kShadingInputNotConnected);

  g->noMipMaps = true;
  // The sub-graph copies the setting when it is created and passes it on to its nodes. Clearing it
  // on the parent later does not reach the copy.
  ShadingGraph* sub = g->addSubGraph("k");
  EXPECT_TRUE(sub->noMipMaps);
  EXPECT_TRUE(color(*sub)->noMipMaps);
  g->noMipMaps = false;
  EXPECT_TRUE(sub->noMipMaps);

  // Cleared first, so the check below shows the effect of markDirty and not of the building above.
  // The mark travels upwards, from the sub-graph to its parent and to the manager.
  manager.nodeParamsDirty = false;
  sub->markDirty();
  EXPECT_TRUE(sub->dirty);
  EXPECT_TRUE(g->dirty);
  EXPECT_TRUE(manager.nodeParamsDirty);
}

}  // namespace
}  // namespace zvdx::testing
