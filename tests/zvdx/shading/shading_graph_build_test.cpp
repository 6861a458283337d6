// Graph building over plug-in networks parsed from scene text: building
// keys, wrapper nodes, found nodes, on-demand sub-graphs, default UV
// generators, networks that feed themselves, the converted types, the
// pass-through fallback, bitmap textures with their key options and frame
// files, and the normal-map test of UVWGenSelect.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "support/zorv_text_scene.h"
#include "utils/core/interned_string_table.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/shading/material_context.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_build_context.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx::testing {
namespace {

// A TexBezierCurveColor with the per-channel curve parameters the
// conversion reads.
const zorv::TypeRow kBuildOwnRows[] = {
    {"TexBezierCurveColor",
     {},
     {{"input_color", 11, "1 1 1 1"},
      {"points_r", 1, nullptr},
      {"points_g", 1, nullptr},
      {"points_b", 1, nullptr},
      {"types_r", 0, nullptr},
      {"types_g", 0, nullptr},
      {"types_b", 0, nullptr},
      {"num_bezier_points_r", 0, "10"},
      {"num_bezier_points_g", 0, "10"},
      {"num_bezier_points_b", 0, "10"},
      {"use_end_tangents_r", 3, "1"},
      {"use_end_tangents_g", 3, "1"},
      {"use_end_tangents_b", 3, "1"},
      {"out_of_range_type_r", 0, "0"},
      {"out_of_range_type_g", 0, "0"},
      {"out_of_range_type_b", 0, "0"}}},
};

// Takes the catalogue's rows but swaps its TexBezierCurveColor for the row above, so the name
// occurs once and carries the curve parameters the conversion reads.
std::vector<zorv::TypeRow> buildRows() {
  std::vector<zorv::TypeRow> rows;
  for (const zorv::TypeRow& row : zorv::catalogue::types())
    if (std::strcmp(row.name, "TexBezierCurveColor") != 0) rows.push_back(row);
  for (const zorv::TypeRow& row : kBuildOwnRows) rows.push_back(row);
  return rows;
}

// Texture requests, answered with new slots; references counted per slot.
class BuildRecordingServices final : public ShadingGraphServices {
 public:
  // Request i belongs to slot i, because textureFromFile appends to both vectors in the same call.
  // Tests can therefore match a slot with the file and options that produced it.
  struct Request {
    std::string file;
    ShadingTextureKeyOptions key;
    ShadingTextureLoadOptions load;
  };
  // Does not reuse slots: asking twice for the same file gives two slots. The new slot starts at
  // one reference, which belongs to the caller, so a graph that keeps the slot must release it
  // once.
  int32_t textureFromFile(const char* file, const MaterialContext*, const ShadingTextureLoadOptions& load,
                          const ShadingTextureKeyOptions& key) override {
    requests.push_back({file, key, load});
    references.push_back(1);
    return int32_t(references.size()) - 1;
  }
  // Raw bitmaps get no slot and are not recorded, so they leave the request counts unchanged.
  int32_t textureFromRawBitmap(ZUtils::ZorvPlugin*, const MaterialContext*,
                               const ShadingTextureLoadOptions&) override {
    return -1;
  }
  // The slot must be one that textureFromFile has handed out. It indexes the counters directly,
  // and -1 has no counter.
  void addTextureReference(int32_t slot, bool) override { ++references[size_t(slot)]; }
  void releaseTexture(int32_t slot, bool) override { --references[size_t(slot)]; }
  // Uses the real substitution, so the recorded file name is the one after the frame number has
  // been put in.
  bool resolveBitmapFrameFile(const MaterialContext*, ZUtils::CharString& file,
                              const BitmapFrameInfo& info) override {
    return substituteBitmapFrame(file, info);
  }
  // A fixed answer that differs from the unset value -1, so the two can be told apart in a node.
  int32_t uvwChannel(UVChannelList*, ZUtils::ZorvPlugin*, int32_t, bool, bool, bool) override { return 5; }

  std::vector<Request> requests;
  std::vector<int32_t> references;
};

// Holds the rows, the scene parsed from them, the manager and one build context shared by all
// builds of a test. A test changes the context between builds to see what the change does to keys
// and nodes.
class GraphBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    rowList = buildRows();
    rows = std::make_unique<testsupport::RowsManager>(rowList);
    manager = std::make_unique<ShadingGraphManager>(ZUtils::Table<Device*, 100>(), rows->manager);
    // The manager takes ownership of the services, and the fixture keeps a plain pointer for
    // reading the records. That pointer is valid until the manager is reset.
    auto owned = std::make_unique<BuildRecordingServices>();
    services = owned.get();
    manager->services = std::move(owned);
    context.materialContext = &material;
    context.animContext = &anim;
  }
  // Dependents go first: the manager and its graphs were made over the rows' plug-in manager and
  // the scene's plug-ins, so both must still exist while the graphs are torn down.
  void TearDown() override {
    manager.reset();
    scene.reset();
    rows.reset();
  }
  // A failed assertion here leaves this helper but not the calling test, which goes on with the
  // failure recorded.
  void parse(const std::string& text) {
    scene = std::make_unique<testsupport::TextScene>(*rows, text);
    ASSERT_FALSE(scene->error);
  }
  ZUtils::ZorvPlugin* plugin(const char* name) const { return scene->find(name); }
  // The first call creates the graph and later calls add to it, so nodes built earlier in a test
  // can be found again. A test that needs an empty graph sets the member itself or creates a
  // second graph. The requested node is marked as an output.
  ShadingNodeInstance* build(const char* name, const char* output = nullptr,
                             uint32_t kind = kParamTexAColor) {
    if (!graph) graph = manager->createGraph();
    return graph->addTexture(plugin(name), output, kind, true, &context);
  }
  int countType(const ShadingGraph& g, const char* type) const {
    int n = 0;
    for (ShadingNodeInstance* node : g.nodes) n += std::strcmp(node->desc->name, type) == 0;
    return n;
  }
  // Inputs share one integer for nodes and constants: zero and above is a node index, below zero a
  // constant. -1 is constant 0 and -2 is constant 1, hence -1 - ref.
  const float* constantOf(const ShadingGraph& g, int32_t ref) const {
    EXPECT_LT(ref, 0);
    return g.constants[-1 - ref];
  }

  LogCapture log;
  std::vector<zorv::TypeRow> rowList;
  std::unique_ptr<testsupport::RowsManager> rows;
  std::unique_ptr<testsupport::TextScene> scene;
  std::unique_ptr<ShadingGraphManager> manager;
  BuildRecordingServices* services = nullptr;
  MaterialContext material;
  AnimBindContext anim;
  ShadingGraphBuildContext context;
  // Owned by the manager. After deleteGraph it has to be cleared, or the next build would add to a
  // deleted graph.
  ShadingGraph* graph = nullptr;
};

// Both blend inputs name the same plug-in, so the second lookup must find the node made for the
// first and not add a copy.
TEST_F(GraphBuild, OnePluginOutputIsOneNodePerContext) {
  parse(R"(
TexAColor "tex" { texture = acolor (1 0 0 1); }
TexBlend "blend" { color_a = ref "tex"; color_b = ref "tex"; }
)");
  ShadingNodeInstance* blend = build("blend");
  ASSERT_NE(blend, nullptr);
  EXPECT_EQ(countType(*graph, "TexAColor"), 1);
  EXPECT_EQ(blend->param("color_a")->value.tex.input, blend->param("color_b")->value.tex.input);
  EXPECT_TRUE(blend->isOutput);

  // The bump direction is part of the building key, so the same plug-in and output now give a
  // second node in the same graph.
  context.bumpDirection = 1;
  ShadingNodeInstance* bumpU = graph->addTexture(plugin("tex"), nullptr, kParamTexAColor, false, &context);
  EXPECT_NE(int32_t(bumpU->index), blend->param("color_a")->value.tex.input);
  EXPECT_EQ(countType(*graph, "TexAColor"), 2);
  // Both entries stay side by side: the plain node under "tex:" and the one for direction 1 under
  // "tex::bumpU".
  EXPECT_NE(graph->nodesByKey.find("tex::bumpU"), graph->nodesByKey.end());
  EXPECT_NE(graph->nodesByKey.find("tex:"), graph->nodesByKey.end());
}

// Two plug-ins without a name would collide if the key were built from the name alone. They must
// get separate nodes, while asking again for the first plug-in must still find its node.
TEST_F(GraphBuild, UnnamedPluginsAreNodesOfTheirOwn) {
  // The parsed plug-in is not used. It gives the test a scene in which to create the unnamed ones.
  parse(R"(TexAColor "red" { texture = acolor (1 0 0 1); })");
  ZUtils::ZorvPlugin* first = scene->scene->createPlugin("TexAColor", nullptr);
  ZUtils::ZorvPlugin* second = scene->scene->createPlugin("TexAColor", nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  graph = manager->createGraph();
  ShadingNodeInstance* a = graph->addTexture(first, nullptr, kParamTexAColor, false, &context);
  ShadingNodeInstance* b = graph->addTexture(second, nullptr, kParamTexAColor, false, &context);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(graph->addTexture(first, nullptr, kParamTexAColor, false, &context), a);
}

// A common output such as out_alpha is computed by a CommonTexture node reading the bitmap's
// default output. An output of the bitmap itself, uvw_coords, is taken from the bitmap node
// directly.
TEST_F(GraphBuild, CommonTextureWrapsARequestedCommonOutputOnly) {
  parse(R"(TexBitmap "bmp" {})");
  ShadingNodeInstance* alpha = build("bmp", "out_alpha", kParamTexFloat);
  ASSERT_NE(alpha, nullptr);
  ASSERT_STREQ(alpha->desc->name, "CommonTexture");
  EXPECT_EQ(alpha->outputIndex, 3) << "out_alpha";
  // Zero or more means the wrapper reads a node and not a constant, which makes the value usable
  // as an index into nodes.
  const int32_t wrapped = alpha->param("input__")->value.tex.input;
  ASSERT_GE(wrapped, 0);
  ShadingNodeInstance* bitmap = graph->nodes[wrapped];
  EXPECT_STREQ(bitmap->desc->name, "TexBitmap");
  EXPECT_EQ(bitmap->outputIndex, 0) << "the default acolor output";
  EXPECT_TRUE(alpha->wrapsBitmap);
  EXPECT_EQ(alpha->param("uvwgen__")->value.tex.input, bitmap->param("uvwgen")->value.tex.input);
  EXPECT_EQ(countType(*graph, "MappedTexture"), 0) << "a neutral placement is dropped";
  // The wrapper and the bitmap point at the same UV generator, so one is enough for both.
  EXPECT_EQ(countType(*graph, "UVWGenChannel"), 1);

  // A fresh graph, so the count below is not disturbed by the wrapper already built in the first
  // one.
  ShadingGraph* other = manager->createGraph();
  ShadingNodeInstance* coords =
      other->addTexture(plugin("bmp"), "uvw_coords", kParamTexVector, true, &context);
  ASSERT_NE(coords, nullptr);
  EXPECT_STREQ(coords->desc->name, "TexBitmap");
  EXPECT_EQ(countType(*other, "CommonTexture"), 0);
}

// A lookup that finds a node returns it as it is. The output chosen by the first request stays,
// even when a later request asks for another kind, because changing it would alter what existing
// consumers read.
TEST_F(GraphBuild, FoundNodeIsReturnedUnchangedForAnotherKind) {
  parse(R"(TexAColorOp "op" {})");
  ShadingNodeInstance* red = build("op", "red", kParamTexFloat);
  ASSERT_NE(red, nullptr);
  const int32_t output = red->outputIndex;
  EXPECT_EQ(output, 9);
  // Cleared by hand, so the next two calls show that a request without the output flag leaves it
  // clear and one with the flag sets it.
  red->isOutput = false;
  EXPECT_EQ(graph->addTexture(plugin("op"), "red", kParamTexAColor, false, &context), red);
  EXPECT_EQ(red->outputIndex, output);
  EXPECT_FALSE(red->isOutput);
  EXPECT_EQ(graph->addTexture(plugin("op"), "red", kParamTexVector, true, &context), red);
  EXPECT_TRUE(red->isOutput);
  EXPECT_EQ(graph->nodes.count, 1);
}

// An on-demand input is not wired to a node of the same graph. Its value becomes a graph of its
// own, stored with the parameter, while the ordinary input stays unconnected.
TEST_F(GraphBuild, OnDemandInputsGetSubGraphsOfTheirConstant) {
  parse(R"(TexTriPlanar "tri" { texture_x = acolor (0.25 0.5 0.75 1); })");
  ShadingNodeInstance* tri = build("tri");
  ASSERT_NE(tri, nullptr);
  ShadingGraph* sub = tri->param("texture_x")->value.tex.subGraph;
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(tri->param("texture_x")->value.tex.input, kShadingInputNotConnected);
  ASSERT_EQ(sub->nodes.count, 1);
  ShadingNodeInstance* color = sub->nodes[0];
  EXPECT_STREQ(color->desc->name, "TexAColor");
  EXPECT_TRUE(color->isOutput);
  // The reference indexes the constants of the sub-graph, not those of the parent, so it has to be
  // resolved against sub.
  const float* c = constantOf(*sub, color->param("texture")->value.tex.input);
  EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
  EXPECT_EQ(tri->param("texture_y")->value.tex.subGraph, nullptr) << "an unset on-demand input has none";
  EXPECT_TRUE(context.triPlanarUsed);

  // A vector request of a constant parameter: an empty sub-graph, never
  // written, so its consumers read -1.
  // (The key does not name the kind: another graph.)
  const int32_t index = getParamIndex(plugin("tri"), "texture_x");
  ShadingGraph* vector =
      manager->createGraph()->getParamSubGraph(plugin("tri"), index, kParamTexVector, &context, 0);
  ASSERT_NE(vector, nullptr);
  EXPECT_EQ(vector->nodes.count, 0);
  vector->finalize("vector", true);
  ZUtils::Table<int32_t, 0> stream;
  EXPECT_FALSE(vector->serialize(stream, false, nullptr, false));
  EXPECT_EQ(vector->streamStart, -1);
}

// A bitmap's uvwgen must be a node. Here it holds a colour constant, reference -1, and
// ensureUVWGen replaces that with the index of a newly added default UVWGenChannel.
TEST_F(GraphBuild, EnsureUVWGenAddsTheDefaultChannelForAConstant) {
  parse("");
  graph = manager->createGraph();
  ShadingNodeInstance* bitmap = graph->addNode("TexBitmap");
  bitmap->param("uvwgen")->value.tex.input = graph->addAColorConstant(0, 0, 0, 1);
  graph->ensureUVWGen(bitmap);
  ASSERT_EQ(graph->nodes.count, 2);
  ShadingNodeInstance* u = graph->nodes[1];
  EXPECT_STREQ(u->desc->name, "UVWGenChannel");
  EXPECT_EQ(bitmap->param("uvwgen")->value.tex.input, 1);
  EXPECT_EQ(u->param("wrap_mode")->value.i, 1);
  // The index stays at -1 and is not the 5 that the recording services answer for a channel.
  EXPECT_EQ(u->param("uv_set_local_idx")->value.i, -1);
  EXPECT_EQ(std::vector<float>(u->param("coverage")->value.v, u->param("coverage")->value.v + 3),
            (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(u->outputIndex, 0);
  // The input is now 1, a node index, so a second call must change nothing.
  graph->ensureUVWGen(bitmap);
  EXPECT_EQ(graph->nodes.count, 2) << "a node input stays";
}

// Covers a plug-in that reads itself, two that read each other, and one that reaches itself
// through an on-demand sub-graph. Building follows references recursively, so without a stop at a
// plug-in already being built it would not return.
TEST_F(GraphBuild, NetworksThatFeedThemselvesEnd) {
  parse(R"(
TexBlend "self" { color_a = ref "self"; color_b = ref "self"; }
TexBlend "a" { color_b = ref "b"; }
TexBlend "b" { color_b = ref "a"; }
TexTriPlanar "tri" { texture_x = ref "tri"; }
)");
  for (const char* name : {"self", "a", "tri"}) {
    // A new graph for each root, so no node from the previous name is found and the recursion is
    // entered afresh.
    graph = manager->createGraph();
    ShadingNodeInstance* node = build(name);
    ASSERT_NE(node, nullptr) << name;
    graph->finalize(name, false);
    // The link back must not remain as an edge between nodes: finalize would then report a cycle
    // and leave the nodes in it unevaluated.
    EXPECT_FALSE(graph->hasCycle) << name;
  }
}

// The conversion splits the colour into channels, runs a scalar curve on each and joins the
// results. The final node is number 0, and each curve follows the TexAColorOp that extracts its
// channel: 1 and 2 for red, 3 and 4 for green, 5 and 6 for blue. Node 7 passes alpha around the
// curves.
TEST_F(GraphBuild, BezierCurveColorBecomesEightNodes) {
  parse(R"(
TexBezierCurveColor "curve" {
  points_r = floats [0 0 0 0 0 0  1 1 0 0 0 0];
  points_g = floats [0 1 0];
  points_b = floats [0 1 0 0 0 0  1 0 0 0 0 0];
  num_bezier_points_r = int 7;
}
)");
  ShadingNodeInstance* f = build("curve");
  ASSERT_NE(f, nullptr);
  const std::vector<std::string> expected = {"Float3ToAColor", "TexAColorOp",    "TexBezierCurve",
                                             "TexAColorOp",    "TexBezierCurve", "TexAColorOp",
                                             "TexBezierCurve", "TexAColorOp"};
  std::vector<std::string> types;
  for (ShadingNodeInstance* node : graph->nodes) types.push_back(node->desc->name);
  EXPECT_EQ(types, expected);
  ASSERT_GE(graph->constants.count, 2);
  EXPECT_EQ(graph->constants[0][0], 1.0f);
  // The unset input_color, taken from its default "1 1 1 1" in the row.
  EXPECT_EQ(std::vector<float>(graph->constants[1], graph->constants[1] + 4),
            (std::vector<float>{1, 1, 1, 1}));
  EXPECT_EQ(f->param("float1")->value.tex.input, 2);
  EXPECT_EQ(f->param("float2")->value.tex.input, 4);
  EXPECT_EQ(f->param("float3")->value.tex.input, 6);
  EXPECT_EQ(f->param("alpha")->value.tex.input, 7);
  EXPECT_EQ(graph->nodes[1]->outputIndex, 9) << "red";
  EXPECT_EQ(graph->nodes[7]->outputIndex, 12) << "alpha";
  EXPECT_EQ(graph->nodes[2]->param("input_float")->value.tex.input, 1);

  // Copies the list out, using the count stored beside the pointer, so two nodes' curves can be
  // compared by value.
  const auto points = [&](int node) {
    const ShadingNodeParamValue* v = graph->nodes[node]->param("points");
    return std::vector<float>(v->value.floats, v->value.floats + v->count);
  };
  // Green has too few floats for a curve, so it takes red's points together with red's count of 7,
  // although its own count defaults to 10. Points and count must come from the same channel.
  EXPECT_EQ(points(4), points(2)) << "three green values: the red curve";
  EXPECT_EQ(graph->nodes[4]->param("num_bezier_points")->value.i, 7);
  EXPECT_NE(points(6), points(2));
  // Blue has a full list of twelve floats, so it keeps its own points and its own default count.
  EXPECT_EQ(graph->nodes[6]->param("num_bezier_points")->value.i, 10);
}

// The fallback returns the mean of the two colours as a constant, in a node that suits the
// requested kind. Grey gives (1 + 0) / 2 = 0.5 in a TexFloat. For a vector, red and blue give
// (0.5, 0, 0.5) in a TexVectorOp.
TEST_F(GraphBuild, TypeWithoutDescriptorAveragesItsTwoInputs) {
  parse(R"(
TexFresnelDRAMEL "grey" { white_color = acolor (1 1 1 1); black_color = acolor (0 0 0 1); }
TexFresnelDRAMEL "fresnel" { white_color = acolor (1 0 0 1); black_color = acolor (0 0 1 0); }
)");
  // The premise of the test: if this type gained a descriptor, it would no longer take the
  // fallback.
  ASSERT_EQ(manager->findPlugin("TexFresnelDRAMEL"), nullptr);
  ShadingNodeInstance* f = build("grey", nullptr, kParamTexFloat);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->desc->name, "TexFloat");
  const float* value = constantOf(*graph, f->param("input")->value.tex.input);
  EXPECT_EQ(value[0], 0.5f);

  ShadingGraph* vectors = manager->createGraph();
  ShadingNodeInstance* v = vectors->addTexture(plugin("fresnel"), nullptr, kParamTexVector, true, &context);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->desc->name, "TexVectorOp");
  const int32_t a = v->param("vector_a")->value.tex.input;
  // Both operands refer to one and the same constant, so the mean is stored once.
  EXPECT_EQ(a, v->param("vector_b")->value.tex.input);
  const float* mean = constantOf(*vectors, a);
  EXPECT_EQ(std::vector<float>(mean, mean + 3), (std::vector<float>{0.5f, 0, 0.5f}));
  EXPECT_EQ(constantOf(*vectors, v->param("mult_a")->value.tex.input)[0], 1.0f);
  // The type is still recorded as unsupported, although the fallback gave a usable node.
  EXPECT_EQ(vectors->unsupportedTypes.count, 1);
}

// Key options in the context apply to the bitmap that is requested directly. A bitmap reached
// through another texture's input gets default options, so it is loaded as an ordinary image even
// during a bump build.
TEST_F(GraphBuild, BitmapsReadThroughAnInputGetNoKeyOptions) {
  parse(R"(
BitmapBuffer "file_a" { file = string "a.png"; color_space = int 2; gamma = float 2; }
BitmapBuffer "file_b" { file = string "b.png"; }
TexBitmap "direct" { bitmap = ref "file_a"; }
TexBitmap "inner" { bitmap = ref "file_b"; }
TexBlend "outer" { color_b = ref "inner"; }
)");
  context.bumpGraph = true;
  context.bumpDirection = 1;
  context.keyOptions.uvFlag = true;
  context.keyOptions.blue2ZMode = 2;
  ShadingNodeInstance* direct = build("direct");
  ASSERT_NE(direct, nullptr);
  // Same graph and same context as before. What differs is that "inner" is reached one level down,
  // through color_b.
  build("outer");
  ASSERT_EQ(services->requests.size(), 2u);
  EXPECT_EQ(services->requests[0].file, "a.png");
  EXPECT_EQ(services->requests[0].key, context.keyOptions);
  EXPECT_EQ(services->requests[0].load.colorSpace, 2);
  EXPECT_EQ(services->requests[0].load.gamma, 2.0f);
  EXPECT_EQ(services->requests[1].file, "b.png");
  EXPECT_EQ(services->requests[1].key, ShadingTextureKeyOptions());
  // The depth has to be back at zero after a build, otherwise the next direct bitmap would be
  // treated as an input.
  EXPECT_EQ(context.inputDepth, 0);

  // The build may return the bitmap itself or a wrapper around it. In the second case the bitmap
  // is found through input__.
  ShadingNodeInstance* bitmap =
      direct->desc->id == 1 ? direct : graph->nodes[direct->param("input__")->value.tex.input];
  EXPECT_EQ(bitmap->param("bitmap_tex_id")->value.i, 0);
  // The node stores the reciprocal of the file's gamma: 1 / 2 = 0.5.
  EXPECT_EQ(bitmap->param("bitmap_inv_gamma")->value.f, 0.5f);
  EXPECT_EQ(graph->textures.size(), 2u);
  EXPECT_EQ(services->references[0], 1) << "the graph holds the one reference";
  // Deleting the graph releases its textures. The counters can still be read afterwards because
  // the services belong to the manager.
  manager->deleteGraph(graph);
  graph = nullptr;
  EXPECT_EQ(services->references, (std::vector<int32_t>{0, 0}));
}

// The frame number replaces the digits of the file name before the texture is requested, keeping
// their width: 0012 with frame 7 becomes 0007.
TEST_F(GraphBuild, FrameSequencesResolveTheirFrameFile) {
  parse(R"(
BitmapBuffer "seq" { file = string "maps/wall_0012.png"; frame_sequence = bool 1; frame_number = int 7; }
TexBitmap "animated" { bitmap = ref "seq"; }
TexBitmap "missing" {}
)");
  build("animated");
  ASSERT_EQ(services->requests.size(), 1u);
  EXPECT_EQ(services->requests[0].file, "maps/wall_0007.png");
  // The graph remembers the texture as animated, and is itself marked as having animated
  // parameters.
  EXPECT_EQ(graph->animatedTextures.size(), 1u);
  EXPECT_TRUE(graph->hasAnimatedParams);

  ShadingGraph* other = manager->createGraph();
  ShadingNodeInstance* missing =
      other->addTexture(plugin("missing"), "color", kParamTexAColor, true, &context);
  ASSERT_NE(missing, nullptr);
  // The request names an output, so the returned node may be a wrapper. The bitmap is node 0 of
  // this new graph.
  ShadingNodeInstance* bitmap = other->nodes[0];
  // Without a bitmap the texture index is -1 and no request is made, so the count stays at one.
  EXPECT_EQ(bitmap->param("bitmap_tex_id")->value.i, -1);
  EXPECT_EQ(services->requests.size(), 1u);
}

TEST(BuildFrameFile, SubstitutesTheFrameNumber) {
  struct Case {
    const char* path;
    int32_t sequence, number, offset, frame;
    const char* expected;
    bool animated;
  };
  // In order: 7 + 5 = 12, padded to the four digits replaced; no sequence, so the path stays; a
  // tag, replaced without padding even when the sequence is off; no digits to replace; digits in
  // the folder name, which do not count; and INT32_MIN, which stands for no number and selects the
  // current frame, 42.
  const Case cases[] = {
      {"a/wall_0099.png", 1, 7, 5, 0, "a/wall_0012.png", true},
      {"a/wall_0012.png", 0, 7, 5, 0, "a/wall_0012.png", false},
      {"a/wall.<frameNum>.png", 0, 3, 0, 9, "a/wall.3.png", true},
      {"a/wall.png", 1, 3, 0, 9, "a/wall.png", false},
      {"b12/wall.png", 1, 3, 0, 9, "b12/wall.png", false},
      {"a/w_01.exr", 1, INT32_MIN, 0, 42, "a/w_42.exr", true},
  };
  for (const Case& c : cases) {
    BitmapFrameInfo info;
    info.sequence = c.sequence;
    info.frameNumber = c.number;
    info.frameOffset = c.offset;
    info.frame = c.frame;
    ZUtils::CharString path(c.path);
    // The path is rewritten in place, and the result tells whether it depends on the frame.
    EXPECT_EQ(substituteBitmapFrame(path, info), c.animated) << c.path;
    EXPECT_STREQ(path.ptr(), c.expected) << c.path;
  }
}

// For a normal map, the build tests whether the transform is a half turn about z, diagonal (-1,
// -1, 1), within a small tolerance. An error of 0.0000005 passes, one of 0.01 does not.
TEST_F(GraphBuild, SelectRotatedFollowsTheNormalMapTransform) {
  parse(R"(
UVWGenSelect "flipped" { uvw_transform = transform (-1 0 0 0 -1 0 0 0 1.0000005; 0 0 0); uvwgen_id = string "b"; }
UVWGenSelect "tilted" { uvw_transform = transform (-1 0 0 0 -0.99 0 0 0 1; 0 0 0); uvwgen_id = string "x"; }
)");
  ZUtils::InternedStringTable ids;
  // These two handles hold one reference each for the whole test, which is the base for the counts
  // below.
  const ZUtils::InternedString a = ids.intern("a"), b = ids.intern("b");
  ASSERT_EQ(b.id(), a.id() + 1);
  context.uvwgenIds = &ids;
  context.normalMap = true;
  ShadingNodeInstance* flipped = build("flipped");
  ASSERT_NE(flipped, nullptr);
  EXPECT_TRUE(context.selectRotated);
  EXPECT_EQ(flipped->param("uvwgen_id_int")->value.i, b.id());
  // One reference is the local handle's, the other the node's. Without the second, the id could be
  // dropped while the node still used it.
  EXPECT_EQ(ids.references(b.id()), 2) << "the node holds the entry";
  EXPECT_EQ(flipped->param("bump_flags__")->value.i, 4);
  EXPECT_TRUE(graph->usesUVWGenIds);
  EXPECT_NE(graph->nodesByKey.find("flipped::normalMap"), graph->nodesByKey.end());

  // Built with the same context, so this also shows that the flag is set anew and does not keep
  // the true of the first build.
  ShadingNodeInstance* tilted = build("tilted");
  EXPECT_FALSE(context.selectRotated);
  // "x" was not interned, and the build does not add it: an unknown name becomes -1.
  EXPECT_EQ(tilted->param("uvwgen_id_int")->value.i, -1);
  // Deleted here and not left to TearDown, because the node's reference must be given back while
  // the local table still exists.
  manager->deleteGraph(graph);
  graph = nullptr;
  EXPECT_EQ(ids.references(b.id()), 1);
}

}  // namespace
}  // namespace zvdx::testing
