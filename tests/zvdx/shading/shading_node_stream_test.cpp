// The node stream as graphs write it: record layout, inputs fed by nodes,
// constants or nothing, lists, matrices, the size log and incremental
// uploads that keep the words of unchanged records.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "support/shading_graph_building.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx::testing {
namespace {

// The stream keeps floats as raw 32-bit words, so the tests compare bit patterns and not values
// converted to int.
uint32_t streamBits(float f) { return std::bit_cast<uint32_t>(f); }

// Copies the table into a vector, so that a whole record can be compared with one expectation.
std::vector<int32_t> streamWords(const ZUtils::Table<int32_t, 0>& stream) {
  return std::vector<int32_t>(stream.begin(), stream.end());
}

class NodeStream : public ::testing::Test {
 protected:
  void SetUp() override { keepPassThroughNodes(manager); }

  ShadingGraphManager manager{ZUtils::Table<Device*, 100>(), nullptr};
  ZUtils::Table<int32_t, 0> stream;

  // A finalised graph of one output node of the type.
  ShadingGraph* single(const char* type, bool asSubGraph = false) {
    ShadingGraph* g = manager.createGraph();
    addShadingNode(*g, type, nullptr, kParamTexAColor, true);
    g->finalize("single", asSubGraph);
    return g;
  }
};

// A record starts with its type and its length, and the length counts those two words as well. As
// a graph of its own the node takes 18 words plus a closing -1, 19 in all. As a sub-graph the same
// record sits behind two leading words, which makes 2 + 18 + 1 = 21.
TEST_F(NodeStream, OneBitmapNodeAsAGraphAndAsASubGraph) {
  ShadingGraph* g = single("TexBitmap");
  bool changed = false;
  ASSERT_TRUE(g->serialize(stream, false, &changed, false));
  ASSERT_EQ(stream.count, 19);
  EXPECT_EQ(g->streamStart, 0);
  EXPECT_EQ(g->streamEnd, 19);
  EXPECT_EQ(stream[0], 1) << "type";
  EXPECT_EQ(stream[1], 18) << "length";
  EXPECT_EQ(stream[2], 0) << "slot";
  EXPECT_EQ(stream[18], -1);
  // Taken without the closing -1, so it can be matched against the words that follow the two
  // leading ones of the sub-graph.
  const std::vector<int32_t> record(stream.begin(), stream.begin() + 18);

  ZUtils::Table<int32_t, 0> sub;
  ShadingGraph* s = single("TexBitmap", true);
  ASSERT_TRUE(s->serialize(sub, false, &changed, false));
  ASSERT_EQ(sub.count, 21);
  EXPECT_EQ(sub[0], 0);
  EXPECT_EQ(sub[1], 2);
  EXPECT_EQ(std::vector<int32_t>(sub.begin() + 2, sub.begin() + 20), record);
  EXPECT_EQ(sub[20], -1);
}

// Three ways to fail: a graph that was not finalised, one without nodes, and one whose two nodes
// feed each other, so that neither can be placed after its input.
TEST_F(NodeStream, GraphsThatCannotBeWrittenReportFalseAndNoPosition) {
  ShadingGraph* unfinalised = manager.createGraph();
  addShadingNode(*unfinalised, "TexAColor", nullptr, kParamTexAColor, true);
  ShadingGraph* empty = manager.createGraph();
  empty->finalize("empty", false);
  ShadingGraph* loop = manager.createGraph();
  ShadingNodeInstance* a = addShadingNode(*loop, "TexAColor", nullptr, kParamTexAColor, true);
  ShadingNodeInstance* b = addShadingNode(*loop, "TexAColor");
  feedShadingInput(*a, "texture", nodeRef(b));
  feedShadingInput(*b, "texture", nodeRef(a));
  LogCapture log;
  loop->finalize("loop", false);
  for (ShadingGraph* g : {unfinalised, empty, loop}) {
    // Both positions start at 5, a value serialize has to overwrite; with -1 already in place the
    // checks below would pass without any reset.
    g->streamStart = g->streamEnd = 5;
    bool changed = false;
    EXPECT_FALSE(g->serialize(stream, false, &changed, false));
    EXPECT_EQ(g->streamStart, -1);
    EXPECT_EQ(g->streamEnd, -1);
  }
  // The three graphs share one stream, so a count of zero shows that no failed attempt left words
  // behind.
  EXPECT_EQ(stream.count, 0);
}

TEST_F(NodeStream, InputsFedByConstantsNodesOrNothing) {
  ShadingGraph* g = manager.createGraph();
  ShadingNodeInstance* feeder = addShadingNode(*g, "TexAColor");
  // A record names the node that feeds it by slot. The graph is not finalised here, so the slot is
  // set by hand and has to turn up as word 6 of the op.
  feeder->slot = 7;
  ShadingNodeInstance* op = addShadingNode(*g, "TexFloatOp", "product", kParamTexFloat);
  feedShadingInput(*op, "float_a", g->addFloatConstant(0.5f));
  feedShadingInput(*op, "float_b", nodeRef(feeder));
  // The node is written directly and not through its graph, so no -1 follows and the count is the
  // bare record length.
  op->serialize(stream);
  // TexFloatOp: word 4 flags (0x1 float_a fed, 0x2 present, 0x4 float_b fed, 0x8 present), 5 float_a, 6 float_b.
  ASSERT_EQ(stream.count, 8);
  EXPECT_EQ(uint32_t(stream[5]), streamBits(0.5f));
  EXPECT_EQ(stream[6], 7);
  // The sum is 0xE. Bit 0x1 stays clear because float_a holds a constant, whose value is then read
  // from word 5 itself; with the node bit set, the word is a slot, as in word 6.
  EXPECT_EQ(stream[4], 0x2 | 0x4 | 0x8) << "node bit of float_b only";
  EXPECT_EQ(stream[3], 1) << "output index";

  // An acolor input fed by a node takes one word; one never connected is a zero constant.
  stream.setCount(0);
  ShadingNodeInstance* color = addShadingNode(*g, "TexAColor");
  feedShadingInput(*color, "texture", nodeRef(feeder));
  color->serialize(stream);
  // In order: type 13, length 8, slot -1 as none was assigned, the mask with the node bit, and the
  // feeder's slot 7. The three words after it stay zero but still count, so the record has the
  // same length however the input is fed.
  EXPECT_EQ(streamWords(stream), (std::vector<int32_t>{13, 8, -1, 0x2, 7, 0, 0, 0}));
  stream.setCount(0);
  ShadingNodeInstance* unfed = addShadingNode(*g, "TexAColor");
  // Even with present set, an input that is not connected leaves the mask word at 0 and its four
  // value words at zero.
  unfed->param("texture")->present = 1;
  ASSERT_EQ(unfed->param("texture")->value.tex.input, kShadingInputNotConnected);
  unfed->serialize(stream);
  EXPECT_EQ(streamWords(stream), (std::vector<int32_t>{13, 8, -1, 0, 0, 0, 0, 0}));
}

// The mask has one bit per element and 32 bits per word, so element 32 is the first to need a
// second word. This is the smallest list that shows where the second mask word goes and how it
// shifts the elements.
TEST_F(NodeStream, FloatTextureListOf33ElementsHasTwoMaskWords) {
  ShadingGraph* g = manager.createGraph();
  ShadingNodeInstance* feeder = addShadingNode(*g, "TexFloat", nullptr, kParamTexFloat);
  feeder->slot = 9;
  ShadingNodeInstance* node = addShadingNode(*g, "TexPlusMinusAverage");
  ShadingNodeParamValue* list = node->param("input1D");
  list->setListCount(33);
  const int32_t constant = g->addFloatConstant(2.0f);
  // Even elements refer to the feeder and odd ones to the constant, so the first mask word gets
  // bits 0, 2, 4 up to 30, which is 0x55555555.
  for (int e = 0; e < 33; ++e) list->value.elements[e].input = e % 2 ? constant : nodeRef(feeder);
  list->value.elements[32].input = nodeRef(feeder);
  node->serialize(stream);
  // 15 fixed words, masks at 15 and 16, elements from 17.
  ASSERT_EQ(stream.count, 15 + 2 + 33);
  // 15 fixed words, 2 mask words and 33 elements: the length covers the list data too, not just
  // the fixed part.
  EXPECT_EQ(stream[1], 50);
  EXPECT_EQ(stream[6], 33) << "count";
  EXPECT_EQ(stream[7], 17) << "data word";
  EXPECT_EQ(stream[8], 15) << "mask word";
  EXPECT_EQ(uint32_t(stream[15]), 0x55555555u) << "even elements are nodes";
  EXPECT_EQ(stream[16], 1) << "element 32";
  EXPECT_EQ(stream[17], 9);
  EXPECT_EQ(uint32_t(stream[18]), streamBits(2.0f));
  // Element 32 is the last word of the record, at 17 + 32 = 49.
  EXPECT_EQ(stream[17 + 32], 9);
}

TEST_F(NodeStream, MatrixIsWrittenRowByRow) {
  ShadingGraph* g = manager.createGraph();
  ShadingNodeInstance* node = addShadingNode(*g, "UVWGenChannel");
  float* m = node->param("invMatrix")->value.matrix;
  // The nine values all differ, so a transposed or shifted matrix cannot pass by chance.
  for (int i = 0; i < 9; ++i) m[i] = float(i + 1);  // columns (1, 2, 3), (4, 5, 6), (7, 8, 9)
  node->serialize(stream);
  std::vector<uint32_t> words;
  for (int i = 51; i < 60; ++i) words.push_back(uint32_t(stream[i]));
  std::vector<uint32_t> expected;
  // Memory holds the columns one after another, while the stream takes the first entry of each
  // column, then the second, then the third: 1, 4, 7 comes first.
  for (float f : {1, 4, 7, 2, 5, 8, 3, 6, 9}) expected.push_back(streamBits(f));
  EXPECT_EQ(words, expected);
  // Two outputs of widths 4 and 3: words 3 and 4 hold the selection.
  EXPECT_EQ(stream[3], 0);
  EXPECT_EQ(stream[4], 4);
}

TEST_F(NodeStream, SizeIsLoggedAbove30000Bytes) {
  // TexBezierCurve: 17 fixed words, then the "points" list; the graph adds its -1.
  for (const auto& [points, logs] : {std::pair{7482, false}, std::pair{7483, true}}) {
    ShadingGraph* g = manager.createGraph();
    ShadingNodeInstance* node = addShadingNode(*g, "TexBezierCurve", nullptr, kParamTexFloat, true);
    node->param("points")->setListCount(points);
    g->finalize("curve", false);
    // Capturing starts after finalize, so that the lines checked below come from serialize alone.
    LogCapture log;
    stream.setCount(0);
    bool changed = false;
    ASSERT_TRUE(g->serialize(stream, false, &changed, true));
    EXPECT_EQ(g->streamEnd - g->streamStart, 17 + points + 1);
    const std::vector<std::string> lines = log.at(kLogDebug);
    if (logs) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], "Serialized shading graph size : 30004 bytes (curve)\n");
    } else {
      EXPECT_TRUE(lines.empty()) << lines[0];
    }
  }
}

// Follows one stream through three uploads: a full one, one where a constant changes but no length
// does, and one where a record grows. Marks written into the stream by hand tell a kept record
// from one written again, since rewriting would replace them.
TEST_F(NodeStream, IncrementalUploadRewritesOnlyChangedRecords) {
  // Two graphs: a float op over constants, then a TexBezierCurve whose list can grow.
  ShadingGraph* first = manager.createGraph();
  ShadingNodeInstance* color = addShadingNode(*first, "TexAColor");
  ShadingNodeInstance* op = addShadingNode(*first, "TexFloatOp", "product", kParamTexFloat, true);
  feedShadingInput(*color, "texture", first->addAColorConstant(1, 2, 3, 4));
  feedShadingInput(*op, "float_a", first->addFloatConstant(0.5f));
  feedShadingInput(*op, "float_b", first->addFloatConstant(3.0f));
  // The colour node feeds no other node, so it is made an output beside the op. That gives the
  // first graph a second record, which must stay untouched when the op changes.
  color->isOutput = true;
  first->finalize("first", false);
  ShadingGraph* second = manager.createGraph();
  ShadingNodeInstance* curve = addShadingNode(*second, "TexBezierCurve", nullptr, kParamTexFloat, true);
  curve->param("points")->setListCount(2);
  second->finalize("second", false);
  LogCapture log;
  bool changed = false;
  ASSERT_TRUE(manager.uploadNodes(true, &changed, false, nullptr, nullptr));
  EXPECT_TRUE(changed) << "the first upload is a full one";
  // streamEndWord is one past the last word of a record. The op takes 8 words, so going back 8
  // reaches its type word, checked on the next line.
  const int32_t opRecord = op->streamEndWord - 8;
  ASSERT_EQ(manager.nodeStream[opRecord], 62);

  // Marks in words of unchanged records show whether they were written again.
  const int32_t colorWord = color->streamEndWord - 1, curveWord = curve->streamEndWord - 1;
  manager.nodeStream[colorWord] = 12345;
  manager.nodeStream[curveWord] = 12345;
  ShadingNodeParamValue* a = op->param("float_a");
  // Constants are referred to by negative numbers, -1 for row 0, -2 for row 1 and so on; -1 -
  // input turns the reference back into the row.
  first->constants[-1 - a->value.tex.input][0] = 0.25f;
  // The constant was edited in place, so both levels are flagged by hand: the node for its record
  // and the graph for the upload to look into it. The upload clears both flags again, as checked
  // below.
  op->paramsChanged = true;
  first->markDirty();
  ASSERT_TRUE(manager.uploadNodes(true, &changed, false, nullptr, nullptr));
  // The record keeps its length, so nothing in the stream moves and no layout change is reported.
  EXPECT_FALSE(changed);
  EXPECT_EQ(uint32_t(manager.nodeStream[opRecord + 5]), streamBits(0.25f));
  EXPECT_EQ(manager.nodeStream[colorWord], 12345) << "an unchanged record of the same graph is kept";
  EXPECT_EQ(manager.nodeStream[curveWord], 12345) << "an unchanged graph is kept";
  EXPECT_FALSE(first->dirty);
  EXPECT_FALSE(op->paramsChanged);

  // A list that grew moves what follows: reported, and the rest written again.
  manager.nodeStream[curveWord] = 12345;
  const int32_t end = manager.nodeStream.count;
  curve->param("points")->setListCount(5);
  curve->paramsChanged = true;
  second->markDirty();
  ASSERT_TRUE(manager.uploadNodes(true, &changed, false, nullptr, nullptr));
  EXPECT_TRUE(changed);
  // The list grows from 2 to 5 elements at one word each, so the record goes from 19 to 22 words
  // and the stream grows by 3.
  EXPECT_EQ(manager.nodeStream.count, end + 3);
  // streamEndWord is read again because the record now ends three words later; curveWord would
  // point inside the list.
  EXPECT_EQ(manager.nodeStream[curve->streamEndWord - 1], 0) << "the grown record is written in full";
  EXPECT_EQ(manager.nodeStream[second->streamEnd - 1], -1);
}

}  // namespace
}  // namespace zvdx::testing
