#include "zvdx/scene/graph.h"

#include <gtest/gtest.h>

namespace {

using zvdx::Graph;

TEST(Graph, ConnectionsKeepCreationOrderAndAreMadeOnce) {
  Graph g;
  const Graph::Node list{Graph::kMultiMatteListNode, 0};
  EXPECT_TRUE(g.connect({Graph::kObjectNode, 7}, list, 0));
  EXPECT_TRUE(g.connect({Graph::kObjectNode, 2}, list, 0));
  EXPECT_FALSE(g.connect({Graph::kObjectNode, 7}, list, 1));
  EXPECT_EQ(g.connectedIds(list, nullptr), (std::vector<int32_t>{7, 2}));
  EXPECT_TRUE(g.connect({Graph::kObjectNode, 7}, "redExcl", {Graph::kObjectNode, 3}, 0));
  EXPECT_EQ(g.connectedIds({Graph::kObjectNode, 7}, "redExcl"), std::vector<int32_t>{3});
  EXPECT_TRUE(g.connectedIds({Graph::kObjectNode, 7}, "greenExcl").empty());
}

TEST(Graph, IsConnectedCountsKindsZeroAndOneOnly) {
  Graph g;
  g.connect({Graph::kObjectNode, 1}, {Graph::kNewObjectsNode, 0}, 1);
  g.connect({Graph::kObjectNode, 2}, {Graph::kNewObjectsNode, 0}, 2);
  EXPECT_TRUE(g.isConnected({Graph::kObjectNode, 1}, {Graph::kNewObjectsNode, 0}));
  EXPECT_FALSE(g.isConnected({Graph::kObjectNode, 2}, {Graph::kNewObjectsNode, 0}));
  EXPECT_FALSE(g.isConnected({Graph::kNewObjectsNode, 0}, {Graph::kObjectNode, 1}));
}

TEST(Graph, RemovingANodeDropsEveryConnectionFromOrToIt) {
  Graph g;
  const Graph::Node a{Graph::kObjectNode, 1};
  g.connect(a, {Graph::kLightListNode, 0}, 0);
  g.connect(a, "redExcl", {Graph::kObjectNode, 2}, 0);
  g.connect({Graph::kObjectNode, 3}, "redExcl", a, 0);
  g.connect({Graph::kObjectNode, 3}, {Graph::kLightListNode, 0}, 0);
  EXPECT_EQ(g.removeNodeConnections(a), 3);
  EXPECT_EQ(g.connectionCount(), 1);
  EXPECT_FALSE(g.removeConnection(a, nullptr, {Graph::kLightListNode, 0}));
  EXPECT_TRUE(g.removeConnection({Graph::kObjectNode, 3}, nullptr, {Graph::kLightListNode, 0}));
  g.clear();
  EXPECT_EQ(g.connectionCount(), 0);
}

}  // namespace
