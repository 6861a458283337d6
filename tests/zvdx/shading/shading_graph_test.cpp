// Shading graphs in their manager: indices as graphs come and go, and node
// data that the bake program reads back as the graphs hold it.
#include "zvdx/shading/shading_graph.h"

#include <gtest/gtest.h>

#include "zvdx/kernels/bake_kernels.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {
namespace {

TEST(ShadingGraph, DeletingAGraphMovesTheLaterOnesDownAndTheNodeDataFollows) {
  ShadingGraphManager manager(ZUtils::Table<Device*, 100>(), nullptr);
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 0.5f};
  ShadingGraph* a = manager.createGraph();
  a->addTextureNode(ShadingNode::kConstantColor, red);
  ShadingGraph* b = manager.createGraph();
  b->addTextureNode(ShadingNode::kConstantColor, green);
  ShadingGraph* c = manager.createGraph();
  // The gradient node takes output 0 of its graph, so the blue node after it gets 1 and output 2
  // has no node.
  c->addTextureNode(ShadingNode::kUVGradient, nullptr);
  const ShadingNode* cBlue = c->addTextureNode(ShadingNode::kConstantColor, blue);
  EXPECT_EQ(cBlue->outputIndex, 1);
  EXPECT_EQ(c->output(1), cBlue);
  EXPECT_EQ(c->output(2), nullptr);

  // Building the graphs may have set the flag already; cleared here, it can turn true again only
  // through deleteGraph.
  manager.nodesChanged = false;
  manager.deleteGraph(b);
  EXPECT_TRUE(manager.nodesChanged);
  ASSERT_EQ(manager.graphCount(), 2);
  EXPECT_EQ(a->index(), 0);
  // c was made third, at index 2, and moves down to 1 when b goes. The pointer c stays valid; b
  // must not be used from here on.
  EXPECT_EQ(c->index(), 1);
  EXPECT_EQ(manager.graph(1), c);
  EXPECT_EQ(manager.graph(2), nullptr);

  // The words are taken after the deletion, so blue has to be found under graph 1, output 1, and
  // not under the old index 2.
  const std::vector<uint32_t> words = manager.nodeDataWords();
  const struct {
    const ShadingGraph* graph;
    uint32_t output;
    kernels::BakeColor expected;
  } cases[] = {{a, 0, {1, 0, 0, 1}}, {c, 0, {0.5f, 0.25f, 0, 1}}, {c, 1, {0, 0, 1, 0.5f}}};
  for (const auto& k : cases) {
    // Evaluated at (0.5, 0.25), where the gradient returns the coordinates as red and green. These
    // values are exact in binary, so plain equality works.
    const kernels::BakeColor got = kernels::evaluateBakeNode(
        words.data(), words.size(), uint32_t(k.graph->index()), k.output, 0.5f, 0.25f);
    EXPECT_EQ(got.r, k.expected.r) << k.graph->index() << "/" << k.output;
    EXPECT_EQ(got.g, k.expected.g) << k.graph->index() << "/" << k.output;
    EXPECT_EQ(got.b, k.expected.b) << k.graph->index() << "/" << k.output;
    EXPECT_EQ(got.a, k.expected.a) << k.graph->index() << "/" << k.output;
  }
}

}  // namespace
}  // namespace zvdx
