// The node callbacks: bypass rules as finalisation applies them, derived
// rows against oracles computed by Python and numpy, the cases of the
// procedural and compositing types, and the caps on lists whose length a
// file gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "support/run_tool.h"
#include "support/shading_graph_building.h"
#include "support/zorv_text_scene.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/shading/node_callbacks.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_build_context.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx::testing {
namespace {

// Numbers printed by a Python script, one per whitespace-separated token.
std::vector<double> callbackPythonNumbers(const std::string& script) {
  // mkstemp rewrites the six X characters in place, so the path has to be a writable array and not
  // a pointer to a literal.
  char path[] = "/tmp/solvane_callbacks_XXXXXX";
  const int fd = mkstemp(path);
  // A failure to create or write the file ends in an empty result instead of a test failure here.
  // Callers therefore compare the number of values with what they expect before they index into
  // them.
  if (fd < 0) return {};
  const bool written = write(fd, script.data(), script.size()) == ssize_t(script.size());
  close(fd);
  const std::string out = written ? testsupport::runTool(std::string("/usr/bin/python3 ") + path) : "";
  unlink(path);
  std::istringstream in(out);
  std::vector<double> numbers;
  // Reading ends at the first token that does not parse as a number, so a script that stops
  // halfway gives a short list, which the callers' size checks catch.
  for (double x; in >> x;) numbers.push_back(x);
  return numbers;
}

// Copies the list out as plain floats. The row's count is in elements, and a colour or vector
// element holds three floats, so a vector list with count 19 gives 57 floats. Being a copy, the
// result does not change when a later prepare rewrites the row.
std::vector<float> callbackFloats(const ShadingNodeParamValue* v) {
  const int32_t n = v->count * (v->kind == kParamArrColor || v->kind == kParamArrVector ? 3 : 1);
  return std::vector<float>(v->value.floats, v->value.floats + n);
}
// The same for integer lists, where one element is one word. An empty list gives an empty vector.
std::vector<int32_t> callbackInts(const ShadingNodeParamValue* v) {
  return std::vector<int32_t>(v->value.ints, v->value.ints + v->count);
}

// Fixture that calls a type's callbacks directly on single nodes, without finalising the graph. A
// test fills a node's rows by name, calls prepare or bypassed, and reads the derived rows back
// from the same node; few tests go on to finalize. Constants and nodes collect in the one graph
// for the length of a test, so indexes and constant counts depend on the order of creation.
class NodeCallbacks : public ::testing::Test {
 protected:
  // The rows come first because the shading manager is built on rows->manager, and the graph comes
  // last because the manager creates it.
  void SetUp() override {
    rows = std::make_unique<testsupport::RowsManager>(zorv::catalogue::types());
    manager = std::make_unique<ShadingGraphManager>(ZUtils::Table<Device*, 100>(), rows->manager);
    graph = manager->createGraph();
  }
  // Takes things down in the opposite order: the manager and the scene were both constructed from
  // the rows, so the rows go last. The graph pointer is not to be used after this.
  void TearDown() override {
    manager.reset();
    scene.reset();
    rows.reset();
  }

  // A null output selects the node as a whole; tests that name a single output, or use a float
  // type, pass kParamTexFloat as the kind.
  ShadingNodeInstance* node(const char* type, const char* output = nullptr, uint32_t kind = kParamTexAColor) {
    return addShadingNode(*graph, type, output, kind);
  }
  // Runs the type's prepareParams; answers the flag word.
  uint32_t prepare(ShadingNodeInstance* n) {
    uint32_t flags = 0;
    // A type without the callback is reported as a failure, and the test below keeps the run from
    // calling through a null pointer; the answer is then 0.
    EXPECT_NE(n->desc->prepareParams, nullptr) << n->desc->name;
    if (n->desc->prepareParams) n->desc->prepareParams(graph, n, n->values.get(), n->outputIndex, &flags);
    return flags;
  }
  // Asks the type's isIdentity whether the node can be skipped, and through `row` which of its
  // rows would stand in for it. A type without the callback counts as not bypassed, and the row is
  // then -1, as no call has replaced the starting value.
  bool bypassed(ShadingNodeInstance* n, int32_t* row = nullptr) {
    int32_t r = -1;
    const bool result =
        n->desc->isIdentity && n->desc->isIdentity(graph, n, n->values.get(), n->outputIndex, &r);
    if (row) *row = r;
    return result;
  }
  // The count handed over is the number of single floats, so a list of structured entries is given
  // flat, as with the six floats of a curve point.
  void setList(ShadingNodeInstance* n, const char* row, const std::vector<float>& values) {
    n->param(row)->setWords(values.data(), int32_t(values.size()));
  }
  void setIntList(ShadingNodeInstance* n, const char* row, const std::vector<int32_t>& values) {
    n->param(row)->setWords(values.data(), int32_t(values.size()));
  }
  // A texture list of `n` elements fed by float constants.
  void setConstantList(ShadingNodeInstance* n, const char* row, const std::vector<float>& values,
                       bool connected = true) {
    // The list must get its length before its elements are written. Each element then takes a
    // reference to a new constant. With `connected` false it still has that constant as its input
    // but is marked as not connected, a difference some callbacks act on.
    ShadingNodeParamValue* v = n->param(row);
    v->setListCount(int32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
      v->value.elements[i].input = graph->addFloatConstant(values[i]);
      v->value.elements[i].connected = connected;
    }
  }
  // Float keys of a texture list's constants, in list order.
  std::vector<float> listKeys(ShadingNodeInstance* n, const char* row) {
    // Constant references are negative: -1 is constant 0, -4 is constant 3, so -1 - input gives
    // the index. The list must hold constants only, since a node reference would give a negative
    // index. Tests give each element its own key, so the order of the keys shows how a callback
    // moved the elements.
    std::vector<float> keys;
    const ShadingNodeParamValue* v = n->param(row);
    for (int32_t e = 0; e < v->count; ++e)
      keys.push_back(graph->constants[-1 - v->value.elements[e].input][0]);
    return keys;
  }
  // The assertion leaves only this function, not the calling test. The text scene is built on the
  // rows and has to be released before them.
  void parse(const std::string& text) {
    scene = std::make_unique<testsupport::TextScene>(*rows, text);
    ASSERT_FALSE(scene->error);
  }

  LogCapture log;
  std::unique_ptr<testsupport::RowsManager> rows;
  std::unique_ptr<testsupport::TextScene> scene;
  std::unique_ptr<ShadingGraphManager> manager;
  // Created by the manager and not freed by the fixture.
  ShadingGraph* graph = nullptr;
};

// Building the node alone creates its four default constants, without any prepare call. References
// count down from -1, so color_mult at -1 is constant 0 and alpha_offset at -4 is constant 3, the
// last of the four.
TEST_F(NodeCallbacks, InitialValuesOfTheWrappersAndChannels) {
  ShadingNodeInstance* c = node("CommonTexture");
  EXPECT_EQ(graph->constants.count, 4);
  EXPECT_EQ(c->param("color_mult")->value.tex.input, -1);
  EXPECT_EQ(c->param("alpha_offset")->value.tex.input, -4);
  EXPECT_EQ(graph->constants[2][0], 1.0f) << "alpha_mult";
  ShadingNodeInstance* m = node("MappedTexture");
  EXPECT_TRUE(m->param("wrap")->value.b);
  EXPECT_FALSE(m->param("uv_noise_on")->value.b);
  EXPECT_TRUE(bypassed(m)) << "a new wrapper is neutral";
  EXPECT_TRUE(bypassed(c));
}

TEST_F(NodeCallbacks, TexOutputStaysWhileANodeFeedsItsColorMult) {
  ShadingNodeInstance* out = node("TexOutput");
  // The alpha parts are deliberately not neutral: a multiplier alpha of 0.5 and an offset alpha of
  // 1 do not stop the bypass, so the colour parts decide here.
  feedShadingInput(*out, "color_mult", graph->addAColorConstant(1, 1, 1, 0.5f));
  feedShadingInput(*out, "color_offset", graph->addAColorConstant(0, 0, 0, 1));
  feedShadingInput(*out, "output_mult", graph->addAColorConstant(1, 1, 1, 1));
  int32_t row = -1;
  EXPECT_TRUE(bypassed(out, &row));
  EXPECT_EQ(row, out->paramIndex("texmap"));
  // A node's value is not known before evaluation, so a connected input cannot count as neutral,
  // whatever it would give.
  feedShadingInput(*out, "color_mult", nodeRef(node("TexAColor")));
  EXPECT_FALSE(bypassed(out)) << "even a white node keeps it";
}

TEST_F(NodeCallbacks, BezierCurveBypassOfTheLinearCurve) {
  ShadingNodeInstance* curve = node("TexBezierCurve", nullptr, kParamTexFloat);
  // Six floats a point: position x and y, then the incoming and the outgoing tangent as offsets.
  // These points are (0, 0) and (1, 1), and type 0 leaves the tangents out, so the curve maps each
  // input in its range to itself.
  setList(curve, "points", {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0});
  setIntList(curve, "types", {0, 0});
  curve->param("use_end_tangents")->value.b = 1;
  int32_t row = -1;
  EXPECT_TRUE(bypassed(curve, &row));
  EXPECT_EQ(row, curve->paramIndex("input_float"));
  // Each condition is broken alone and put back before the next, so every EXPECT_FALSE has one
  // cause: first the behaviour outside the range, then the animated points.
  curve->param("out_of_range_type")->value.i = 1;
  EXPECT_FALSE(bypassed(curve));
  curve->param("out_of_range_type")->value.i = 0;
  curve->param("points")->animated = 1;
  EXPECT_FALSE(bypassed(curve));
  curve->param("points")->animated = 0;
  // Three floats are half of a six-float point, so the curve has nothing to evaluate and the input
  // passes through.
  setList(curve, "points", {0, 0, 0});
  EXPECT_TRUE(bypassed(curve)) << "less than one point";
}

// Variance scales are percentages here, with 100 as the neutral value at both ends. Each case gets
// a new node, so nothing set for one case leaks into the next.
TEST_F(NodeCallbacks, RandomizerBypassByModeAndVariances) {
  struct Case {
    int32_t mode;
    float uscaleMax;
    int32_t vscaleUnlocked;
    float vscaleMax;
    bool bypass;
  };
  const Case cases[] = {
      {0, 50, 1, 3, true},   // mode 0, whatever the variances
      {1, 100, 0, 3, true},  // neutral variances, locked vscale not looked at
      {1, 100.01f, 0, 100, false}, {1, 100, 1, 100, true}, {1, 100, 1, 99, false},
  };
  for (const Case& c : cases) {
    ShadingNodeInstance* r = node("UVWGenRandomizer");
    r->param("mode")->value.i = c.mode;
    r->param("variance_uscale_min")->value.f = 100;
    r->param("variance_uscale_max")->value.f = c.uscaleMax;
    r->param("variance_vscale_unlocked")->value.i = c.vscaleUnlocked;
    r->param("variance_vscale_min")->value.f = 100;
    r->param("variance_vscale_max")->value.f = c.vscaleMax;
    // A variance that is clearly not neutral, set only in mode 0, to show that the mode decides
    // before the variances are looked at.
    if (c.mode == 0) r->param("variance_u_max")->value.f = 0.5f;
    EXPECT_EQ(bypassed(r), c.bypass) << c.mode << " " << c.uscaleMax << " " << c.vscaleMax;
  }
}

// The out_alpha selection is not bypassed even with neutral rows, while color and the whole node
// are. For the whole node, alpha_from_intensity 2 is neutral only when the node wraps a bitmap,
// and 1 is not neutral even then.
TEST_F(NodeCallbacks, CommonTextureBypassBySelectionAndAlphaFromIntensity) {
  struct Case {
    const char* output;
    int32_t alphaFromIntensity;
    bool wrapsBitmap;
    bool bypass;
  };
  const Case cases[] = {
      {nullptr, 0, false, true},  {"color", 0, false, true}, {"out_alpha", 0, false, false},
      {nullptr, 2, false, false}, {nullptr, 2, true, true},  {nullptr, 1, true, false},
  };
  for (const Case& c : cases) {
    ShadingNodeInstance* common =
        node("CommonTexture", c.output, c.output ? kParamTexFloat : kParamTexAColor);
    common->param("alpha_from_intensity")->value.i = c.alphaFromIntensity;
    common->wrapsBitmap = c.wrapsBitmap;
    EXPECT_EQ(bypassed(common), c.bypass) << (c.output ? c.output : "-") << " " << c.alphaFromIntensity;
  }
}

TEST_F(NodeCallbacks, FloatCorrectAndTintBypass) {
  // A gamma of 0 counts as neutral next to gain 1 and offset 0, whereas 2 changes the value and
  // keeps the node.
  ShadingNodeInstance* correct = node("TexFloatCorrect", nullptr, kParamTexFloat);
  feedShadingInput(*correct, "gain", graph->addFloatConstant(1));
  feedShadingInput(*correct, "offset", graph->addFloatConstant(0));
  feedShadingInput(*correct, "gamma", graph->addFloatConstant(0));
  EXPECT_TRUE(bypassed(correct));
  feedShadingInput(*correct, "gamma", graph->addFloatConstant(2));
  EXPECT_FALSE(bypassed(correct));

  ShadingNodeInstance* tint = node("TexRGBTintMax");
  // Red, green and blue tints that form the identity matrix give each channel back unchanged,
  // which is the neutral state of this type.
  const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const char* rows[] = {"red", "green", "blue"};
  for (int k = 0; k < 3; ++k) std::memcpy(tint->param(rows[k])->value.v, identity[k], sizeof identity[k]);
  EXPECT_TRUE(bypassed(tint));
  tint->param("red")->animated = 1;
  EXPECT_FALSE(bypassed(tint)) << "animated, even while (1, 0, 0)";
}

TEST_F(NodeCallbacks, BypassedOutputRedirectsToItsInput) {
  // Nodes are numbered in creation order, so the four blends are 0 to 3 and the output node is 4.
  // Only number 3 is connected; the other three make sure that the redirect holds a real index and
  // not a default of 0.
  ShadingNodeInstance* inputs[4];
  for (ShadingNodeInstance*& n : inputs) n = node("TexBlend");
  ShadingNodeInstance* out = node("TexOutput");
  out->isOutput = true;
  feedShadingInput(*out, "texmap", nodeRef(inputs[3]));
  feedShadingInput(*out, "color_mult", graph->addAColorConstant(1, 1, 1, 1));
  feedShadingInput(*out, "color_offset", graph->addAColorConstant(0, 0, 0, 0));
  feedShadingInput(*out, "output_mult", graph->addAColorConstant(1, 1, 1, 1));
  // Finalisation applies the bypass, so all inputs must be fed before it. The output node then
  // drops out of the evaluation order, and its input takes over both the output mark and the slot.
  // The blends 0 to 2 feed nothing and are not evaluated either.
  graph->finalize("redirect", false);
  EXPECT_EQ(graph->redirects[int32_t(out->index)], 3);
  EXPECT_TRUE(inputs[3]->isOutput);
  EXPECT_EQ(std::vector<int32_t>(graph->evalOrder.begin(), graph->evalOrder.end()),
            (std::vector<int32_t>{3}));
  EXPECT_EQ(out->slot, inputs[3]->slot);
}

// Compares the precomputed table with a separate solution of the same curve. The oracle finds the
// curve parameter t for each x as a root of a cubic and evaluates y there, so an error in the
// callback's own search for t shows up as a difference.
TEST_F(NodeCallbacks, BezierSamplesMatchTheCubicRoots) {
  struct Case {
    std::vector<float> points;
    std::vector<int32_t> types;
    int32_t bezierPoints;
    size_t samples;
  };
  // The cases cover one segment with tangents, two segments of different length with tangents, and
  // a falling curve whose types of 0 switch the tangents off. The last number is the table length
  // expected for that span and num_bezier_points.
  const Case cases[] = {
      {{0, 0, 0, 0, 1.5f, 2, 4, 1, -1, 0.5f, 0, 0}, {1, 1}, 10, 120},
      {{0, 0, 0, 0, 10, 1, 40, 3, -5, 0, 5, 0, 100, 0, -20, 1, 0, 0}, {1, 1, 1}, 10, 1500},
      {{0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0}, {0, 0}, 4, 12},
  };
  for (const Case& c : cases) {
    ShadingNodeInstance* curve = node("TexBezierCurve", nullptr, kParamTexFloat);
    setList(curve, "points", c.points);
    setIntList(curve, "types", c.types);
    curve->param("num_bezier_points")->value.i = c.bezierPoints;
    // The table exists only after prepare, which needs the points, the types and the point count
    // in place.
    prepare(curve);
    const std::vector<float> samples = callbackFloats(curve->param("precomputed"));
    ASSERT_EQ(samples.size(), c.samples);
    // Sample i lies at lo + i / (s - 1) * (hi - lo), so both ends are included. In the first case
    // i = 0 gives x = 0 and the first y, 0, and i = 119 gives x = 4 and the last y, 1. A type of 0
    // puts the control point on the point itself. Of the real roots between 0 and 1 the one
    // nearest to 0.5 is taken.
    std::ostringstream script;
    script << "import numpy as np\npts = np.array([";
    for (float p : c.points) script << p << ",";
    script << "]).reshape(-1, 6)\ntypes = [";
    for (int32_t t : c.types) script << t << ",";
    script << "]\ns = " << c.samples << R"(
lo, hi = pts[:, 0].min(), pts[:, 0].max()
def value(x):
    if x < pts[0, 0] + 1e-6: return pts[0, 1]
    if x > hi - 1e-6: return pts[-1, 1]
    i = next(k for k in range(1, len(pts)) if x <= pts[k, 0])
    p, q = pts[i - 1, :2], pts[i, :2]
    c1 = p + pts[i - 1, 4:6] if types[i - 1] else p
    c2 = q + pts[i, 2:4] if types[i] else q
    # x(t) - x = 0 as a cubic in Bernstein form, solved by numpy's roots
    a = -p[0] + 3 * c1[0] - 3 * c2[0] + q[0]
    b = 3 * p[0] - 6 * c1[0] + 3 * c2[0]
    c = -3 * p[0] + 3 * c1[0]
    r = np.roots([a, b, c, p[0] - x])
    t = min((abs(z.real - 0.5), z.real) for z in r if abs(z.imag) < 1e-7 and -1e-6 <= z.real <= 1 + 1e-6)[1]
    return (1 - t) ** 3 * p[1] + 3 * (1 - t) ** 2 * t * c1[1] + 3 * (1 - t) * t ** 2 * c2[1] + t ** 3 * q[1]
for i in range(s):
    print(repr(value(np.float32(i) / np.float32(s - 1) * np.float32(hi - lo) + np.float32(lo))))
)";
    const std::vector<double> oracle = callbackPythonNumbers(script.str());
    ASSERT_EQ(oracle.size(), samples.size()) << "numpy oracle";
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(samples[i], oracle[i], 1e-5) << i;
  }
}

// Entry k is the chance of at most k events in a Poisson distribution with the density as its
// mean, for k from 0 to 10. With density 3 the first two are exp(-3), about 0.050, and 4 *
// exp(-3), about 0.199.
TEST_F(NodeCallbacks, CellularProbabilitiesArePoissonSums) {
  for (float density : {0.0f, 0.05f, 0.5f, 3.0f}) {
    ShadingNodeInstance* cell = node("TexCellular");
    cell->param("density")->value.f = density;
    // A size of zero has no reciprocal; the check at the end of the loop expects the large finite
    // value 1e9 in its place.
    cell->param("size")->value.f = 0;
    prepare(cell);
    const std::vector<float> p = callbackFloats(cell->param("probabilities"));
    // Densities below 0.05 are raised to 0.05, so 0 and 0.05 must give the same table. Its first
    // entry is exp(-0.05), about 0.951, instead of the 1 that a mean of zero would give.
    const std::vector<double> oracle =
        callbackPythonNumbers("import math\nlam = " + std::to_string(density <= 0.05f ? 0.05 : density) +
                              "\ns = 0.0\nfor k in range(11):\n    s += lam ** k * math.exp(-lam) / "
                              "math.factorial(k)\n    print(s)\n");
    ASSERT_EQ(p.size(), 11u);
    ASSERT_EQ(oracle.size(), 11u);
    for (size_t k = 0; k < 11; ++k) EXPECT_NEAR(p[k], oracle[k], 2e-7) << density << " " << k;
    if (density == 0) {
      EXPECT_NEAR(p[0], 0.951, 1e-3);
    }
    EXPECT_EQ(cell->param("size_rcp")->value.f, 1e9f);
  }
}

TEST_F(NodeCallbacks, ChannelInverseMatchesNumpy) {
  struct Case {
    // Nine matrix values, one column after the other, then three for the offset. The oracle's
    // reshape and transpose rely on this layout.
    float uvw[12];
    float tex[12];
  };
  // First a plain scale with an offset, then a rotation with a stretched third axis combined with
  // a sheared texture transform, then a matrix whose second column is twice the first. The last
  // one has no inverse, and the expected result is all zeros.
  const Case cases[] = {
      {{2, 0, 0, 0, 3, 0, 0, 0, 1, 0.5f, 0.25f, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
      {{0.8f, 0.6f, 0, -0.6f, 0.8f, 0, 0, 0, 2, 1, 2, 3}, {1, 0.5f, 0, 0, 1, 0, 0.25f, 0, 1, 0, 0, 0}},
      {{1, 2, 3, 2, 4, 6, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ShadingNodeInstance* u = node("UVWGenChannel");
    std::memcpy(u->param("uvw_transform")->value.matrix, c.uvw, sizeof c.uvw);
    std::memcpy(u->param("tex_transform")->value.matrix, c.tex, sizeof c.tex);
    float* coverage = u->param("coverage")->value.v;
    coverage[0] = coverage[1] = coverage[2] = 1;
    prepare(u);
    const float* inv = u->param("invMatrix")->value.matrix;
    // Floats are written with six significant digits, so 0.8f reaches Python as 0.8. The
    // difference of about 1e-8 is far below the tolerance of 1e-6. The oracle scales each column
    // of the inverse to length 1, so the first case, a pure scale by 2, 3 and 1, comes out as the
    // identity.
    std::ostringstream script;
    script << "import numpy as np\nu = np.array([";
    for (float f : c.uvw) script << f << ",";
    script << "])\nt = np.array([";
    for (float f : c.tex) script << f << ",";
    script << R"(])
U = u[:9].reshape(3, 3).T
T = t[:9].reshape(3, 3).T
M = T @ U
if abs(np.linalg.det(M)) < 1e-12:
    inv = np.zeros((3, 3))
else:
    inv = np.linalg.inv(M)
    inv = inv / np.linalg.norm(inv, axis=0)
for col in inv.T:
    for x in col: print(x)
)";
    const std::vector<double> oracle = callbackPythonNumbers(script.str());
    ASSERT_EQ(oracle.size(), 9u) << "numpy oracle";
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(inv[k], oracle[size_t(k)], 1e-6) << k;
  }
  // Node 0 is the node of the first case, as this test creates no other before it. Its transform
  // only scales and shifts u and v, so the short form applies: multipliers 2 and 3 and offsets 0.5
  // and 0.25, with zeros for the third axis.
  ShadingNodeInstance* fast = graph->nodes[0];
  EXPECT_TRUE(fast->param("fast_uvw_transform")->value.b);
  EXPECT_EQ(
      std::vector<float>(fast->param("fast_uvw_mult")->value.v, fast->param("fast_uvw_mult")->value.v + 3),
      (std::vector<float>{2, 3, 0}));
  EXPECT_EQ(
      std::vector<float>(fast->param("fast_uvw_offs")->value.v, fast->param("fast_uvw_offs")->value.v + 3),
      (std::vector<float>{0.5f, 0.25f, 0}));
  // Element 11 is the third component of the offset, which the short form cannot express. The flag
  // goes off, but the multiplier and offset rows still read as before, so they have a meaning only
  // while the flag is on.
  fast->param("uvw_transform")->value.matrix[11] = 0.1f;
  prepare(fast);
  EXPECT_FALSE(fast->param("fast_uvw_transform")->value.b);
  EXPECT_EQ(fast->param("fast_uvw_mult")->value.v[1], 3.0f);
  EXPECT_EQ(fast->param("fast_uvw_offs")->value.v[0], 0.5f);
  // The smaller of the u and v scales, 2 and 3. The third axis has a scale of 1 and is not
  // counted.
  EXPECT_EQ(fast->param("minUVScale")->value.f, 2.0f);
}

TEST_F(NodeCallbacks, CoordinateAndWrapperCases) {
  ShadingNodeInstance* randomizer = node("UVWGenRandomizer");
  // Four rotation steps divide the full turn into 360 / 4 = 90 degrees, and the inverse row holds
  // 1 / 90. No steps are set for u, so its step size becomes 0 while the inverse keeps the 7
  // placed there beforehand.
  randomizer->param("variance_rot_steps")->value.f = 4;
  randomizer->param("variance_u_step_size_inv")->value.f = 7;
  // 0x85 has three bits set, and three flags come back.
  randomizer->param("mode")->value.i = 0x85;
  EXPECT_EQ(prepare(randomizer), 0x1000000u | 0x2000000u | 0x4000000u);
  EXPECT_EQ(randomizer->param("variance_rot_step_size")->value.f, 90.0f);
  EXPECT_EQ(randomizer->param("variance_rot_step_size_inv")->value.f, 1.0f / 90.0f);
  EXPECT_EQ(randomizer->param("variance_u_step_size")->value.f, 0.0f);
  EXPECT_EQ(randomizer->param("variance_u_step_size_inv")->value.f, 7.0f) << "kept without steps";

  ShadingNodeInstance* tenvor = node("UVWGenTenvor");
  for (const char* row : {"size_x", "size_y", "size_z"}) tenvor->param(row)->value.f = 2;
  // A second offset of -1 is not taken as a variance, and rand_mat alone raises no flag. Only when
  // size_x2 becomes 0.5 does the node report one. The scale row is the reciprocal of the size, 1 /
  // 2.
  tenvor->param("offset_x2")->value.f = -1;
  tenvor->param("rand_mat")->value.i = 1;
  EXPECT_EQ(prepare(tenvor), 0u);
  EXPECT_FALSE(tenvor->param("variance")->value.b);
  EXPECT_EQ(tenvor->param("minUVScale")->value.f, 0.5f);
  tenvor->param("size_x2")->value.f = 0.5f;
  EXPECT_EQ(prepare(tenvor), 0x1000000u);

  ShadingNodeInstance* mapped = node("MappedTexture");
  mapped->param("placement_type")->value.i = 2;
  prepare(mapped);
  EXPECT_EQ(mapped->param("jitter_cache")->count, 0) << "no jitter";
  // The cache holds 64 pairs. The shift has to stay within the room the placed area leaves: a
  // width of 1 leaves none, so the first value is 0, and a height of 0.5 leaves 0.5, which the
  // jitter of 0.5 cuts to below 0.25.
  mapped->param("jitter")->value.f = 0.5f;
  mapped->param("w")->value.f = 1;
  mapped->param("h")->value.f = 0.5f;
  prepare(mapped);
  const std::vector<float> jitter = callbackFloats(mapped->param("jitter_cache"));
  ASSERT_EQ(jitter.size(), 128u);
  for (size_t i = 0; i < 128; i += 2) {
    EXPECT_EQ(jitter[i], 0.0f);
    EXPECT_TRUE(jitter[i + 1] >= 0 && jitter[i + 1] < 0.25f);
  }
  // Guards against a table filled with one repeated value, which would pass the range checks
  // above.
  EXPECT_NE(jitter[1], jitter[3]);

  // invert acts on the colour, so with only the alpha selected there is nothing to change and the
  // modifications can be skipped. The whole node below has the same setting and must not skip
  // them.
  ShadingNodeInstance* common = node("CommonTexture", "out_alpha", kParamTexFloat);
  common->param("invert")->value.b = 1;
  prepare(common);
  EXPECT_TRUE(common->param("skip_modifications")->value.b) << "the alpha side is neutral";
  ShadingNodeInstance* whole = node("CommonTexture");
  whole->param("invert")->value.b = 1;
  prepare(whole);
  EXPECT_FALSE(whole->param("skip_modifications")->value.b);

  ShadingNodeInstance* falloff = node("TexFalloff");
  prepare(falloff);
  EXPECT_EQ(falloff->param("explicit_dir_norm")->value.v[0], 0.0f);
  // The pointer goes straight into the row, so the writes change the node itself. The vector (3,
  // 0, 4) has length 5, and its third component becomes 4 / 5 = 0.8.
  float* dir = falloff->param("explicit_dir")->value.v;
  dir[0] = 3, dir[1] = 0, dir[2] = 4;
  prepare(falloff);
  EXPECT_FLOAT_EQ(falloff->param("explicit_dir_norm")->value.v[2], 0.8f);
}

TEST_F(NodeCallbacks, ProceduralCases) {
  ShadingNodeInstance* smoke = node("TexSmoke");
  // An iteration count above the limit is cut to 19 in the row itself, and the list gets one
  // vector for each iteration. With 0 iterations the list still holds one zero vector, so it is
  // not empty.
  smoke->param("iterations")->value.i = 40;
  prepare(smoke);
  EXPECT_EQ(smoke->param("iterations")->value.i, 19);
  EXPECT_EQ(smoke->param("vel")->count, 19);
  EXPECT_EQ(smoke->param("size")->value.f, 1.0f);
  for (float x : callbackFloats(smoke->param("vel"))) EXPECT_TRUE(x >= -1 && x < 1) << x;
  smoke->param("iterations")->value.i = 0;
  prepare(smoke);
  EXPECT_EQ(callbackFloats(smoke->param("vel")), (std::vector<float>{0, 0, 0}));

  ShadingNodeInstance* ostrel = node("TexOstrelColor");
  setConstantList(ostrel, "maps_list", {0, 0});
  // Weights that add up to zero cannot be normalised, so the two maps share equally and the
  // running sums are 0.5 and 1. The tint limits are given in the wrong order and come back
  // exchanged.
  setList(ostrel, "probabilities_list", {0, 0});
  ostrel->param("tint_min")->value.f = 2;
  ostrel->param("tint_max")->value.f = 1;
  EXPECT_EQ(prepare(ostrel), 0x8000000u);
  EXPECT_EQ(callbackFloats(ostrel->param("cdf")), (std::vector<float>{0.5f, 1.0f}));
  EXPECT_EQ(callbackInts(ostrel->param("g")), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(ostrel->param("tint_min")->value.f, 1.0f);

  ShadingNodeInstance* multi = node("TexMulti");
  // Mode 4 is moved to random_mode, and mode itself becomes 12. The flag depends on a mask of
  // random modes: bit 4 of 0x25D is set, so mode 4 raises it.
  multi->param("mode")->value.i = 4;
  setIntList(multi, "ids_list", {5, 2, 9});
  // Each texture's key is ten times its id, so the check after sorting shows that the textures
  // moved together with their ids.
  setConstantList(multi, "textures_list", {50, 20, 90});
  const uint32_t multiFlags = prepare(multi);
  EXPECT_EQ(multi->param("mode")->value.i, 12);
  EXPECT_EQ(multi->param("random_mode")->value.i, 4);
  EXPECT_EQ(multiFlags, 0x2000000u) << "random mode 4 is in 0x25D";
  EXPECT_EQ(callbackInts(multi->param("ids_list")), (std::vector<int32_t>{2, 5, 9}));
  EXPECT_EQ(listKeys(multi, "textures_list"), (std::vector<float>{20, 50, 90}));

  ShadingNodeInstance* multiX = node("TexMultiX");
  setConstantList(multiX, "textures_list", {0, 0, 0});
  // Each texture index is repeated as often as its weight says: two entries for texture 0, none
  // for texture 1 and one for texture 2, which gives 0, 0, 2.
  setIntList(multiX, "probs_list", {2, 0, 1});
  prepare(multiX);
  EXPECT_EQ(callbackInts(multiX->param("texProbList")), (std::vector<int32_t>{0, 0, 2}));

  ShadingNodeInstance* tiles = node("TexTiles");
  tiles->param("pattern_type")->value.i = 2;
  tiles->param("horizontal_count")->value.f = 4;
  tiles->param("vertical_count")->value.f = 4;
  // prepare replaces row_change by its reciprocal, 2 becoming 0.5, so a second call on the same
  // node starts from a different value. The index count is taken before that replacement.
  tiles->param("row_change")->value.f = 2;
  tiles->param("column_change")->value.f = 1;
  prepare(tiles);
  EXPECT_EQ(tiles->param("max_uindex")->value.i, 2) << "counted with the plug-in's row_change";
  EXPECT_EQ(tiles->param("max_vindex")->value.i, 4);
  EXPECT_EQ(tiles->param("row_change")->value.f, 0.5f);
  EXPECT_EQ(tiles->param("holesBitmap")->count, 0);
  EXPECT_EQ(tiles->param("randomLineShifts")->count, 0);
  tiles->param("holes")->value.i = 50;
  tiles->param("random_shift")->value.f = 0.5f;
  // row_change still holds 0.5 from the first call, so u now counts to 4 / 0.5 = 8. The 5 x 9 = 45
  // hole bits need two 32-bit words, and there is one line shift for each of the 4 + 1 lines.
  prepare(tiles);
  EXPECT_EQ(tiles->param("holesBitmap")->count, 2) << "(4 + 1) x (8 + 1) bits";
  EXPECT_EQ(tiles->param("randomLineShifts")->count, 5);

  // Three layers, the second mask missing, opacities out of range.
  ShadingNodeInstance* layered = node("TexLayeredMax");
  setConstantList(layered, "textures", {1, 2, 3});
  setConstantList(layered, "masks", {4, 5, 6});
  // The element keeps its constant, but the mark is what makes the mask count as missing.
  layered->param("masks")->value.elements[1].connected = 0;
  setIntList(layered, "blend_modes", {0, 1, 2});
  setList(layered, "opacities", {1.5f, 0.5f, -1});
  // A new constant is appended, so the count before the call is the index of the one the callback
  // adds. That one is white, which lets the whole layer through, while the connected mark stays
  // off and the third mask keeps its own input.
  const int32_t constantsBefore = graph->constants.count;
  prepare(layered);
  EXPECT_EQ(callbackFloats(layered->param("opacities")), (std::vector<float>{1, 0.5f, 0}));
  const ShadingNodeParamValue* masks = layered->param("masks");
  ASSERT_EQ(masks->count, 3);
  EXPECT_EQ(masks->value.elements[1].input, shadingConstantRef(constantsBefore));
  EXPECT_EQ(masks->value.elements[1].connected, 0);
  EXPECT_EQ(std::vector<float>(graph->constants[constantsBefore], graph->constants[constantsBefore] + 4),
            (std::vector<float>{1, 1, 1, 1}));
  EXPECT_EQ(listKeys(layered, "masks")[2], 6.0f);

  ShadingNodeInstance* complete = node("TexLayeredMax");
  setConstantList(complete, "textures", {1, 2});
  // One mask for two textures: the list is not filled up to the number of layers, and no constant
  // is added.
  setConstantList(complete, "masks", {4});
  setIntList(complete, "blend_modes", {3, 4});
  setList(complete, "opacities", {0.25f, 1});
  const int32_t constants = graph->constants.count;
  prepare(complete);
  EXPECT_EQ(graph->constants.count, constants) << "complete lists stay as read";
  EXPECT_EQ(listKeys(complete, "masks"), (std::vector<float>{4}));
  EXPECT_EQ(callbackInts(complete->param("blend_modes")), (std::vector<int32_t>{3, 4}));
}

TEST_F(NodeCallbacks, CorrectionAndCompositingCases) {
  ShadingNodeInstance* correction = node("ColorCorrection");
  float* tint = correction->param("hue_tint")->value.v;
  // Green is the largest part, and red and blue are equal, so the hue lies exactly on green at 120
  // degrees.
  tint[0] = 0.2f, tint[1] = 0.6f, tint[2] = 0.2f;
  correction->param("adv_exposure_mode")->value.i = 2;
  correction->param("adv_printer_lights_per")->value.f = -2;
  correction->param("adv_brightness")->value.f = 1;
  // The inverse gamma is the reciprocal of the contrast, 1 / 4.
  correction->param("adv_contrast")->value.f = 4;
  prepare(correction);
  EXPECT_FLOAT_EQ(correction->param("hue_tint_value")->value.f, 120.0f);
  EXPECT_EQ(correction->param("precomputed_base")->value.f, -1.0f) << "a negative base";
  EXPECT_EQ(correction->param("inv_gamma")->value.f, 0.25f);
  EXPECT_EQ(correction->param("inv_pivot")->value.f, 0.0f) << "a zero divisor";
  EXPECT_FALSE(correction->param("have_hsl_correction")->value.b);
  correction->param("adv_exposure_mode")->value.i = 1;
  // In this mode the brightness is an exponent of two, so 3 gives 2 * 2 * 2 = 8.
  correction->param("adv_brightness")->value.f = 3;
  prepare(correction);
  EXPECT_EQ(correction->param("precomputed_base")->value.f, 8.0f);

  ShadingNodeInstance* edges = node("TexEdges");
  EXPECT_EQ(prepare(edges), 0x60000000u);
  // Showing the hidden edges takes the 0x40000000 flag away and leaves 0x20000000.
  edges->param("show_hidden_edges")->value.b = 1;
  EXPECT_EQ(prepare(edges), 0x20000000u);

  ShadingNodeInstance* average = node("TexPlusMinusAverage");
  setConstantList(average, "input1D", {1, 2}, false);
  setConstantList(average, "input2D", {3, 4}, false);
  setConstantList(average, "input3D", {5}, true);
  // Makes input2D a mixed list. Its second element is the one place where an unconnected input is
  // replaced, hence exactly one new constant; input1D is left alone although none of its elements
  // is connected.
  average->param("input2D")->value.elements[0].connected = 1;
  const int32_t before = graph->constants.count;
  prepare(average);
  EXPECT_EQ(graph->constants.count, before + 1);
  EXPECT_EQ(average->param("input2D")->value.elements[1].input, shadingConstantRef(before));
  EXPECT_EQ(listKeys(average, "input1D"), (std::vector<float>{1, 2})) << "input1D is not touched";
  EXPECT_EQ(listKeys(average, "input3D"), (std::vector<float>{5}));

  ShadingNodeInstance* gradient = node("TexGradient");
  // The limits are given in the wrong order, and prepare exchanges them in the rows.
  gradient->param("noise_low")->value.f = 0.8f;
  gradient->param("noise_high")->value.f = 0.2f;
  gradient->param("noise_smooth")->value.f = 1;
  gradient->param("noise_size")->value.f = 4;
  prepare(gradient);
  EXPECT_EQ(gradient->param("noise_low")->value.f, 0.2f);
  EXPECT_FLOAT_EQ(gradient->param("noise_smooth_final")->value.f, 0.3f);
  EXPECT_EQ(gradient->param("noise_size_final")->value.f, 5.0f);

  ShadingNodeInstance* rock = node("TexRock");
  rock->param("mix_ratio")->value.f = 0.15f;
  prepare(rock);
  // Worked through, 0.15 / 0.3 is 0.5, times 0.4 is 0.2, doubled is 0.4, and times 0.55 gives a
  // threshold of 0.22.
  EXPECT_FLOAT_EQ(rock->param("threshold")->value.f, 0.15f / 0.3f * 0.4f * 2 * 0.55f);
  EXPECT_EQ(rock->param("grain_size_mod")->value.f, 2e-9f);
}

TEST_F(NodeCallbacks, RampsSortTheirConstantPositions) {
  ShadingNodeInstance* ramp = node("TexRamp");
  setConstantList(ramp, "positions", {0.7f, 0.2f});
  // Each colour's key is ten times its position, so the result shows that every colour followed
  // its position through the sort.
  setConstantList(ramp, "colors", {7, 2});
  prepare(ramp);
  EXPECT_EQ(listKeys(ramp, "positions"), (std::vector<float>{0.2f, 0.7f}));
  EXPECT_EQ(listKeys(ramp, "colors"), (std::vector<float>{2, 7}));
  EXPECT_FALSE(ramp->param("has_textured_positions")->value.b);

  ShadingNodeInstance* kept = node("TexRamp");
  // Type 7 is exempt from sorting, so the same lists as above come back in their given order.
  kept->param("type")->value.i = 7;
  setConstantList(kept, "positions", {0.7f, 0.2f});
  setConstantList(kept, "colors", {7, 2});
  prepare(kept);
  EXPECT_EQ(listKeys(kept, "positions"), (std::vector<float>{0.7f, 0.2f}));

  // Gradient positions closer than 1e-6 keep their given order.
  ShadingNodeInstance* gradient = node("TexGradRamp");
  // The first two positions differ by about 5e-7 and count as equal, so 0.5000005 stays ahead of
  // 0.5, while 0.2 moves to the front. The colours follow as 3, 1, 2.
  setList(gradient, "positions", {0.5000005f, 0.5f, 0.2f});
  setConstantList(gradient, "colors", {1, 2, 3});
  // A single interpolation value is repeated for all three positions.
  setIntList(gradient, "interpolation", {4});
  gradient->param("noise_treshold_low")->value.f = 0.75f;
  gradient->param("noise_treshold_high")->value.f = 0.25f;
  prepare(gradient);
  EXPECT_EQ(callbackFloats(gradient->param("positions")), (std::vector<float>{0.2f, 0.5000005f, 0.5f}));
  EXPECT_EQ(listKeys(gradient, "colors"), (std::vector<float>{3, 1, 2}));
  EXPECT_EQ(callbackInts(gradient->param("interpolation")), (std::vector<int32_t>{4, 4, 4}));
  EXPECT_EQ(gradient->param("noise_treshold_low")->value.f, 0.25f);

  // A textured colour position: the float curve is sorted, every later one
  // stays as given (and is cut to its shortest list).
  ShadingNodeInstance* remap = node("TexRemap");
  // The curves are listed in the order in which the textured position takes effect: float lies
  // before it and red after it.
  const char* curves[][3] = {{"float_positions", "float_values", "float_types"},
                             {"color_positions", "color_colors", "color_types"},
                             {"red_positions", "red_values", "red_types"}};
  for (const auto& c : curves) {
    setConstantList(remap, c[0], {0.9f, 0.1f, 0.5f});
    setConstantList(remap, c[1], {9, 1, 5});
    setIntList(remap, c[2], {1, 2, 3});
  }
  // A position fed by a node is not known here, so the curve cannot be sorted. It also sets
  // has_textured_positions for the whole node.
  remap->param("color_positions")->value.elements[2].input =
      nodeRef(node("TexFloat", nullptr, kParamTexFloat));
  // One type fewer than positions and values. The red curve is cut to two entries but not sorted,
  // so 0.9 stays before 0.1.
  setIntList(remap, "red_types", {1, 2});
  prepare(remap);
  EXPECT_EQ(listKeys(remap, "float_positions"), (std::vector<float>{0.1f, 0.5f, 0.9f}));
  // The types move with their positions: 0.1 had type 2, 0.5 had type 3 and 0.9 had type 1.
  EXPECT_EQ(callbackInts(remap->param("float_types")), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(listKeys(remap, "color_colors"), (std::vector<float>{9, 1, 5}));
  EXPECT_EQ(listKeys(remap, "red_positions"), (std::vector<float>{0.9f, 0.1f}));
  EXPECT_TRUE(remap->param("has_textured_positions")->value.b);
}

TEST_F(NodeCallbacks, TilePatternsOfStylesAndTexts) {
  struct Case {
    int32_t style;
    const char* text;
    // offsets and totals hold one entry for each row of tiles, and tiles holds the widths of all
    // rows one after another. firstLast holds a pair of indexes into tiles for each row, both
    // inclusive, so {0, -1} is a row without tiles.
    std::vector<float> offsets, totals, tiles;
    std::vector<int32_t> firstLast;
  };
  // Each total is the sum of its row's widths: in the third case row 0 has the single tile 2, and
  // row 1 has 1 + 3 = 4. Where no usable pattern results, one empty row is left, so the row lists
  // are not empty.
  const Case cases[] = {
      {3, nullptr, {0, 0, 0.5f}, {2, 1, 1}, {1, 1, 1, 1}, {0, 1, 2, 2, 3, 3}},
      {0, "1, 2", {0}, {0}, {}, {0, -1}},
      {0, " 0.5, 2, 1, 3 // 7 / 1, 1, 1", {0, 0.5f}, {2, 4}, {2, 1, 3}, {0, 0, 1, 2}},
      {1, "0, 1, 1", {0}, {0}, {}, {0, -1}},
  };
  for (const Case& c : cases) {
    ShadingNodeInstance* tile = node("TexTenvorTile");
    tile->param("tile_style")->value.i = c.style;
    if (c.text) tile->text = ZUtils::CharString(c.text);
    prepare(tile);
    EXPECT_EQ(callbackFloats(tile->param("rows_offset")), c.offsets) << c.style;
    EXPECT_EQ(callbackFloats(tile->param("rows_totalWidth")), c.totals) << c.style;
    EXPECT_EQ(callbackFloats(tile->param("rows_tiles")), c.tiles) << c.style;
    EXPECT_EQ(callbackInts(tile->param("rows_firstAndLastTileIdx")), c.firstLast) << c.style;
    // The herringbone rows do not depend on the style or the text, so every case expects the same
    // values.
    EXPECT_EQ(tile->param("pat_herring_dir")->value.i, 0x936C);
    EXPECT_EQ(tile->param("pat_herring_xy")->count, 32);
  }
}

// Both lists get their length from numbers in the scene, so without a cap one value could ask for
// gigabytes. The two weights add up to 2000000000 entries, which would be about 8 GB at four bytes
// each.
TEST_F(NodeCallbacks, ListsFromFileCountsStayWithinTheCap) {
  ShadingNodeInstance* curve = node("TexBezierCurve", nullptr, kParamTexFloat);
  setList(curve, "points", {0, 0, 0, 0, 0, 0, 100, 1, 0, 0, 0, 0});
  curve->param("num_bezier_points")->value.i = 1000000000;
  prepare(curve);
  EXPECT_EQ(curve->param("precomputed")->count, kShadingCallbackListLimit);

  ShadingNodeInstance* multiX = node("TexMultiX");
  setConstantList(multiX, "textures_list", {0, 0});
  setIntList(multiX, "probs_list", {1000000000, 1000000000});
  prepare(multiX);
  EXPECT_EQ(multiX->param("texProbList")->count, kShadingCallbackListLimit);
}

// Every registered type built from a plug-in with only defaults: its record
// is its fixed words plus its list data, and no row lies past the fixed part.
TEST_F(NodeCallbacks, DefaultPluginsOfEveryTypeWriteBoundedRecords) {
  // One plug-in without any settings for each type that comes from Zorv, named after the type so
  // that the loop below can find it again.
  std::string text;
  for (const ShadingNodeType* type : manager->plugins)
    if (type->origin == kShadingOriginZorv)
      text += std::string(type->name) + " \"p_" + type->name + "\" {}\n";
  parse(text);
  int32_t built = 0;
  for (const ShadingNodeType* type : manager->plugins) {
    if (type->origin != kShadingOriginZorv) continue;
    // The space a row takes depends on its kind and on whether it is loaded on demand. Its end
    // must not pass nodeWords, or it would run into the list data that follows the fixed part.
    for (int32_t r = 0; r < type->paramCount; ++r)
      EXPECT_LE(type->params[r].wordOffset +
                    shadingParamRecordWords(type->params[r].kind, type->params[r].onDemand),
                type->nodeWords)
          << type->name << " " << type->params[r].name;
    // A graph of its own for each type keeps indexes, constants and the stream apart from those of
    // the types before it.
    ShadingGraph* g = manager->createGraph();
    ShadingGraphBuildContext context;
    ShadingNodeInstance* n = g->addTexture(scene->find(("p_" + std::string(type->name)).c_str()), nullptr,
                                           kParamTexAColor, true, &context);
    ASSERT_NE(n, nullptr) << type->name;
    ++built;
    // Serialising needs the evaluation order, which finalisation sets up.
    g->finalize(type->name, false);
    ZUtils::Table<int32_t, 0> stream;
    // A type whose graph does not serialise has no record to check, but it has been counted as
    // built.
    if (!g->serialize(stream, false, nullptr, false)) continue;
    // The order can hold further nodes besides the one asked for, and leaves out bypassed ones, so
    // each record is checked against its own node's type.
    for (int32_t i : g->evalOrder) {
      const ShadingNodeInstance* written = g->nodes[i];
      const ShadingNodeType& t = *written->desc;
      int32_t words = int32_t(t.nodeWords);
      for (int32_t r = 0; r < t.paramCount; ++r) {
        // Relies on the order of the kinds: those before kParamArrInt have no list data, and those
        // from kParamArrTexFloat on are texture lists.
        if (t.params[r].kind < kParamArrInt) continue;
        const int32_t count = std::max(written->values[size_t(r)].count, 0);
        words += count * int32_t(shadingValueBytes(t.params[r].kind, t.params[r].onDemand) / 4);
        // Texture lists carry one extra bit for each element, rounded up to whole words, so 32
        // elements take one more word and 33 take two.
        if (t.params[r].kind >= kParamArrTexFloat) words += (count + 31) / 32;
      }
      // streamEndWord is the position just after the record, so subtracting the computed size has
      // to land on its first word. That word holds the type id and the next one the record length;
      // a wrong size would miss both.
      const int32_t start = written->streamEndWord - words;
      ASSERT_GE(start, 0) << t.name;
      EXPECT_EQ(stream[start], int32_t(t.id)) << t.name << " in " << type->name;
      EXPECT_EQ(stream[start + 1], words) << t.name << " in " << type->name;
    }
  }
  // Without this the test would pass even if the list of types were empty or nearly so.
  EXPECT_GT(built, 90);
}

}  // namespace
}  // namespace zvdx::testing
