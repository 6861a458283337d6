// The compositing and correction node callables on records that graphs write:
// every type on default and random records (finite, nothing written outside
// its result), ColorCorrection and TexMaxGamma against the block that the
// material's texture walk folds of the same chain, conversions, curves and
// ramps against Python's colorsys and numpy, and tables of conditions, logic,
// arithmetic and layer blends.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/shading_graph_building.h"
#include "zvdx/device/shared_shader_tables.h"
#include "zvdx/kernels/records/hlsl_texture_param.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/shading_node_compositing.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx::testing {
namespace {

// The types whose callables these tests cover, with the kind of the output they select.
const struct {
  // Name under which the node type is looked up in the manager and added to a graph.
  const char* type;
  // Decides how many result slots a test reads back: one for kParamTexFloat, four for
  // kParamTexAColor. A wrong kind here would make the bounds test below look at the wrong slots.
  uint32_t kind;
} kCompTypes[] = {
    {"ColorCorrection", kParamTexAColor},   {"ColorCorrect", kParamTexAColor},     {"TexColorCorrect", kParamTexAColor},
    {"TexFloatCorrect", kParamTexFloat},    {"TexMaxGamma", kParamTexAColor},      {"MayaGamma", kParamTexAColor},
    {"TexMayaContrast", kParamTexAColor},   {"TexClamp", kParamTexAColor},         {"TexSetRange", kParamTexAColor},
    {"TexRGBMultiplyMax", kParamTexAColor}, {"TexRGBTintMax", kParamTexAColor},    {"TexBezierCurve", kParamTexFloat},
    {"TexRamp", kParamTexAColor},           {"TexGradRamp", kParamTexAColor},      {"TexRemap", kParamTexAColor},
    {"TexLayered", kParamTexAColor},        {"TexLayeredMax", kParamTexAColor},    {"TexComposite", kParamTexAColor},
    {"TexFloatComposite", kParamTexFloat},  {"TexCompMax", kParamTexAColor},       {"TexMix", kParamTexAColor},
    {"TexMaskMax", kParamTexAColor},        {"TexColorMask", kParamTexAColor},     {"TexFloatMask", kParamTexFloat},
    {"TexColorAndAlpha", kParamTexAColor},  {"TexCondition", kParamTexAColor},     {"TexCondition2", kParamTexAColor},
    {"TexColorCondition", kParamTexAColor}, {"TexFloatCondition", kParamTexFloat}, {"TexColorLogic", kParamTexFloat},
    {"TexFloatLogic", kParamTexFloat},      {"ColorTextureToMono", kParamTexFloat}, {"TexLuminance", kParamTexFloat},
    {"TexHSVToRGB", kParamTexAColor},       {"TexRGBToHSV", kParamTexAColor},      {"TexMayaConversion", kParamTexFloat},
    {"MayaMultiplyDivide", kParamTexAColor}, {"TexPlusMinusAverage", kParamTexAColor},
    {"TexVectorProduct", kParamTexAColor},  {"TexVectorToColor", kParamTexAColor},
};

// Numbers a Python script prints, one per whitespace-separated token.
std::vector<double> compPython(const std::string& script) {
  // The script goes to the interpreter on standard input, so no temporary file is needed. Reading
  // stops at the first token that is not a number, so a script that breaks off yields a short
  // vector rather than an error. That is why callers assert the expected count before they index
  // the result.
  std::istringstream in(testsupport::runToolOnBytes("/usr/bin/python3 -", script));
  std::vector<double> numbers;
  for (double x; in >> x;) numbers.push_back(x);
  return numbers;
}

// Shared bench for the node tests. A test calls node() for a fresh graph, wires constants with
// feed(), colors(), scalars(), ints() or words(), and then run() finalises, serialises and
// evaluates that graph and returns the slots of one node. `graph`, `noiseTable` and `footprint`
// are state that run() reads, so they must hold their intended values before it is called.
class CompositingNodes : public ::testing::Test {
 protected:
  // The const_cast is needed because the lookup returns a const descriptor. A type that is not
  // found is skipped here without a message; the first test asserts that a node of each listed
  // type can be created.
  void SetUp() override {
    // Finalisation keeps every node, so that each runs even where its values make it neutral.
    for (const auto& t : kCompTypes)
      if (const ShadingNodeType* d = manager.findPlugin(t.type)) const_cast<ShadingNodeType*>(d)->isIdentity = nullptr;
  }

  // The output node of a new graph.
  ShadingNodeInstance* node(const char* type, uint32_t kind = kParamTexAColor, const char* output = nullptr) {
    // Replaces `graph`, so constants made afterwards belong to the new graph. Call this before
    // color() or scalar(), and do not pass a node of an earlier graph to run(), which works on the
    // current one.
    graph = manager.createGraph();
    return addShadingNode(*graph, type, output, kind, true);
  }
  // Returns the input reference that feed() and the list helpers store, valid for the graph that
  // is current at the time of the call.
  int32_t color(float r, float g, float b, float a = 1.0f) { return graph->addAColorConstant(r, g, b, a); }
  int32_t scalar(float v) { return graph->addFloatConstant(v); }
  void feed(ShadingNodeInstance* n, const char* row, int32_t input) { feedShadingInput(*n, row, input); }
  // A texture list of acolor constants.
  void colors(ShadingNodeInstance* n, const char* row, const std::vector<std::vector<float>>& values) {
    // The list is sized before its elements are indexed. Each element then gets its own constant
    // and is marked connected, so that the value comes from the input reference. A colour of three
    // floats gets alpha 1.
    ShadingNodeParamValue* v = n->param(row);
    v->setListCount(int32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
      const std::vector<float>& c = values[i];
      v->value.elements[i].input = color(c[0], c[1], c[2], c.size() > 3 ? c[3] : 1.0f);
      v->value.elements[i].connected = 1;
    }
  }
  // Float counterpart of colors(), for rows whose elements are textures. Rows that hold plain
  // numbers take words() instead: TexRamp's "positions" is filled here, TexGradRamp's "positions"
  // there.
  void scalars(ShadingNodeInstance* n, const char* row, const std::vector<float>& values) {
    ShadingNodeParamValue* v = n->param(row);
    v->setListCount(int32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
      v->value.elements[i].input = scalar(values[i]);
      v->value.elements[i].connected = 1;
    }
  }
  // Stores the values in the row itself, with no constant node behind them.
  void ints(ShadingNodeInstance* n, const char* row, const std::vector<int32_t>& values) {
    n->param(row)->setWords(values.data(), int32_t(values.size()));
  }
  void words(ShadingNodeInstance* n, const char* row, const std::vector<float>& values) {
    n->param(row)->setWords(values.data(), int32_t(values.size()));
  }

  // The graph written and run at one shading point of coordinates `uvw`; the output's `width` values.
  std::vector<float> run(ShadingNodeInstance* out, uint32_t width = 4, std::vector<float> uvw = {0, 0, 0}) {
    // The order matters: the graph is finalised before it is serialised, and `totalSlots`,
    // `streamStart` and the node's `slot` are read only after both steps.
    graph->finalize("compositing", false);
    ZUtils::Table<int32_t, 0> stream;
    bool changed = false;
    EXPECT_TRUE(graph->serialize(stream, false, &changed, false));
    // The four extra floats keep a four-value read inside the vector for any slot below
    // `totalSlots`, even when the last result is a single float.
    std::vector<float> slots(size_t(graph->totalSlots) + 4, 0.0f);
    // Value initialisation zeroes the payload fields that are not set below.
    kernels::PayloadShadingNode p{};
    p.nodes = stream.begin();
    p.nodeWordCount = uint32_t(stream.count);
    p.localResults = slots.data();
    p.localResultCount = uint32_t(slots.size());
    for (int k = 0; k < 3; ++k) p.uvw[0][k] = uvw[k];
    p.noiseTable = noiseTable;
    // One number gives a square footprint: u changes by it along x and v along y, while the cross
    // terms stay 0. At the default 0 there is no footprint to filter over.
    p.dUVWdx[0][0] = footprint;
    p.dUVWdy[0][1] = footprint;
    NodeCallableContext context;
    // Evaluation starts at the graph's own entry point in the stream, not at word 0 as in
    // compRunRecord().
    kernels::evaluateShadingGraph(p, context, graph->streamStart);
    return std::vector<float>(slots.begin() + out->slot, slots.begin() + out->slot + width);
  }
  // For nodes with a float output, which fill a single slot.
  float runFloat(ShadingNodeInstance* out, std::vector<float> uvw = {0, 0, 0}) { return run(out, 1, uvw)[0]; }

  // Made with an empty device table, so the tests run on the host alone.
  ShadingGraphManager manager{ZUtils::Table<Device*, 100>(), nullptr};
  // The graph of the latest node() call; null until then.
  ShadingGraph* graph = nullptr;
  const int32_t* noiseTable = nullptr;  // what run() binds for the noises
  float footprint = 0.0f;               // run()'s UV footprint
};

// The hub's Perlin table, built once.
const int32_t* compPerlin() {
  // A function-local static is initialised on first use and lives until the program ends, so the
  // returned pointer stays valid for all tests and the table is not rebuilt for each record.
  static const ZUtils::Table<int> table = [] {
    ZUtils::Table<int> t;
    buildPerlinNoiseTable(t);
    return t;
  }();
  return table.items;
}

// Runs one record alone over `slots`, the record at the end of its stream (no terminator), so that a read past
// it leaves the allocation.
void compRunRecord(const std::vector<int32_t>& record, std::vector<float>& slots) {
  // A copy usually allocates just the record's size, while the caller's vector may keep spare
  // capacity after its resize. With spare room behind the record, a memory checker could miss a
  // read past the end.
  std::vector<int32_t> stream(record);
  kernels::PayloadShadingNode p{};
  p.nodes = stream.data();
  // The word count given to the evaluator is exactly the record's length, so the bound it sees and
  // the end of the allocation agree.
  p.nodeWordCount = uint32_t(stream.size());
  p.localResults = slots.data();
  p.localResultCount = uint32_t(slots.size());
  p.uvw[0][0] = 0.3f;
  p.uvw[0][1] = 0.7f;
  p.noiseTable = compPerlin();  // so that the ramps' noise runs on the random words too
  NodeCallableContext context;
  kernels::evaluateShadingGraph(p, context, 0);
}

// Fuzzes the callables one type at a time. Trial 0 runs the record as serialised from defaults,
// and the other 299 trials keep only word 0 and overwrite the rest. Word 1 holds the record's
// length and word 2 its result slot, so both are set to consistent values; all later words may be
// nonsense, and the result must still be finite and confined to its slots.
TEST_F(CompositingNodes, EveryTypeStaysInItsRecordAndSlotOnDefaultAndRandomRecords) {
  // A fixed seed repeats the same sequence, so the type and trial number in a failure message lead
  // back to the same record.
  std::mt19937 random(72);
  // The large and small magnitudes are chosen to break intermediate steps as well as inputs: 1e30
  // squared overflows a float to infinity, and 1e-30 squared underflows to 0.
  const float specials[] = {0.0f, 1.0f, -1.0f, 0.5f, 1e30f, -1e30f, std::nanf(""), INFINITY, -INFINITY, 1e-30f};
  for (const auto& t : kCompTypes) {
    ShadingNodeInstance* n = node(t.type, t.kind);
    ASSERT_NE(n, nullptr) << t.type;
    graph->finalize("default", false);
    ZUtils::Table<int32_t, 0> stream;
    bool changed = false;
    ASSERT_TRUE(graph->serialize(stream, false, &changed, false)) << t.type;
    // Word 1 of the stream is the length of its first record, so this cuts out that record and
    // leaves behind whatever serialisation put after it.
    const std::vector<int32_t> record(stream.begin(), stream.begin() + stream[1]);
    const uint32_t width = t.kind == kParamTexFloat ? 1 : 4;
    // Fills the slots that no input uses; a changed guard value shows a stray write.
    constexpr float kGuard = 12345.0f;

    // The default record, then records whose words after the header are random: small
    // numbers (list counts, words of the record, slots), special floats or any bits, with
    // list room after the fixed words.
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<int32_t> r = record;
      if (trial > 0) {
        // Up to 39 extra words give list counts and offsets something to refer to. Word 1 is then
        // updated, because a length that disagrees with the allocation would make the test itself
        // cause reads past the end.
        r.resize(record.size() + random() % 40);
        r[1] = int32_t(r.size());
        for (size_t w = 3; w < r.size(); ++w) {
          switch (random() % 4) {
            // Gives values from -2 to the record size plus 5, so offsets and counts land inside
            // the record, just before it and just past it. A record of 20 words gets -2 to 25.
            case 0: r[w] = int32_t(random() % (r.size() + 8)) - 2; break;
            case 1: r[w] = std::bit_cast<int32_t>(specials[random() % std::size(specials)]); break;
            case 2: r[w] = std::bit_cast<int32_t>(std::uniform_real_distribution<float>(-4, 4)(random)); break;
            default: r[w] = int32_t(random()); break;
          }
        }
        // Slots 0 to 7 keep the whole result in range: a four-value result at slot 7 ends at slot
        // 10, inside the 12 slots.
        r[2] = int32_t(random() % 8);
      }
      std::vector<float> slots(12, kGuard);
      // The first eight slots stand for results of earlier nodes, which random words may name as
      // inputs; the last four keep the guard value.
      for (int k = 0; k < 8; ++k) slots[k] = std::uniform_real_distribution<float>(-2, 2)(random);
      // Trials 3, 10, 17 and so on also put a NaN among those inputs: trial 10 puts it in slot 2.
      // It reaches a node through a connected input, whereas the special values above sit in the
      // record.
      if (trial % 7 == 3) slots[trial % 8] = std::nanf("");
      const std::vector<float> before = slots;
      compRunRecord(r, slots);
      const uint32_t at = uint32_t(r[2]);
      // Slots of the result must be finite, and every other slot must equal its earlier value. NaN
      // compares unequal even to itself, so a slot that was NaN and still is counts as unchanged.
      for (uint32_t k = 0; k < slots.size(); ++k) {
        if (k >= at && k < at + width) {
          if (at + width <= slots.size()) {
            EXPECT_TRUE(std::isfinite(slots[k])) << t.type << " trial " << trial;
          }
        } else if (!(std::isnan(before[k]) && std::isnan(slots[k]))) {
          EXPECT_EQ(slots[k], before[k]) << t.type << " wrote slot " << k << " (trial " << trial << ")";
        }
      }
      // Ends the whole test at the first bad trial, so that one broken callable does not bury its
      // first message under hundreds more.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The value of the block that the material's texture walk makes of a constant colour
// under a ColorCorrection (as the walk sets the block up for it) or a TexMaxGamma.
std::vector<float> compFoldColorCorrection(const std::vector<float>& c, int32_t lightness, float brightness,
                                           float contrast, float advContrast) {
  // Two exclusive setups: a nonzero lightness mode composes only the contrast power and ignores
  // brightness and plain contrast, while mode 0 sets those two with their flag and ignores
  // `advContrast`.
  HLSLTextureParam block;
  block.setDefaults(false, 0.0f);
  if (lightness != 0) {
    block.composeContrastPower(advContrast);
  } else {
    block.flags |= HLSLTextureParam::kBrightnessContrast;
    block.brightness = brightness;
    block.contrast = contrast;
  }
  // Copied out first, because foldConstant() works on the same block whose `value` is read back as
  // the result.
  const float previous[3] = {block.value[0], block.value[1], block.value[2]};
  block.foldConstant(c.data(), previous, block.multiplier, block.contrast, block.brightness, false);
  return {block.value[0], block.value[1], block.value[2]};
}

std::vector<float> compFoldMaxGamma(const std::vector<float>& c, int32_t space, float gamma) {
  // Same procedure as compFoldColorCorrection(), with the colour space and gamma composed into the
  // block as its transfer before the constant is folded.
  HLSLTextureParam block;
  block.setDefaults(false, 0.0f);
  block.composeTransfer(space, gamma);
  const float previous[3] = {block.value[0], block.value[1], block.value[2]};
  block.foldConstant(c.data(), previous, block.multiplier, block.contrast, block.brightness, false);
  return {block.value[0], block.value[1], block.value[2]};
}

// A constant colour can take two routes to its corrected value: through the node callable or
// folded into a texture block. Both must agree, or a material would change its look depending on
// the route. The colours cover 0, 1 and a channel above 1, with three different alphas.
TEST_F(CompositingNodes, ColorCorrectionAndMaxGammaOverAConstantGiveTheFoldedBlock) {
  const std::vector<std::vector<float>> colours = {{0.2f, 0.5f, 0.9f, 1.0f}, {0.0f, 1.0f, 0.03f, 0.5f},
                                                   {1.5f, 0.25f, 0.75f, 0.0f}};
  const struct {
    // Selects which of the other fields matter. The row {1, 0.4, 2, 2.2} gives brightness and
    // contrast values that the folded block ignores, so it also checks that the node ignores them
    // in this mode.
    int32_t lightness;
    float brightness, contrast, advContrast;
  } corrections[] = {{0, 0, 1, 1}, {0, 0.1f, 1.5f, 1}, {0, -0.25f, 0.5f, 1}, {0, 0.3f, 0, 1},
                     {1, 0.4f, 2, 2.2f}, {1, 0, 1, 0.5f}, {1, 0, 1, 1}};
  for (const auto& c : colours) {
    for (const auto& k : corrections) {
      ShadingNodeInstance* n = node("ColorCorrection");
      feed(n, "texture_map", color(c[0], c[1], c[2], c[3]));
      const char* rewire[4] = {"rewire_red", "rewire_green", "rewire_blue", "rewire_alpha"};
      // Output channel w reads input channel w, so the rewiring passes the colour straight through
      // and alpha can be compared with the input's alpha.
      for (int w = 0; w < 4; ++w) n->param(rewire[w])->value.i = w;
      n->param("lightness_mode")->value.i = k.lightness;
      n->param("brightness")->value.f = k.brightness;
      n->param("contrast")->value.f = k.contrast;
      n->param("adv_contrast")->value.f = k.advContrast;
      // The folding helper takes a single advanced contrast, with no counterpart for a contrast
      // per channel or a base. Both are set to 1 here so that they do not enter the comparison.
      n->param("adv_rgb_contrast")->value.v[0] = n->param("adv_rgb_contrast")->value.v[1] =
          n->param("adv_rgb_contrast")->value.v[2] = 1.0f;
      n->param("adv_base")->value.f = 1.0f;
      const std::vector<float> got = run(n), want = compFoldColorCorrection(c, k.lightness, k.brightness, k.contrast,
                                                                         k.advContrast);
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(got[ch], want[ch], 1e-6f) << "lightness_mode " << k.lightness << " b " << k.brightness << " c "
                                              << k.contrast << " adv " << k.advContrast << " colour " << c[0];
      // Exact, unlike the colour channels: the correction must leave alpha alone.
      EXPECT_EQ(got[3], c[3]) << "alpha";
    }
    for (const int32_t space : {1, 2}) {
      for (const float gamma : {0.5f, 2.2f}) {
        ShadingNodeInstance* n = node("TexMaxGamma");
        feed(n, "input", color(c[0], c[1], c[2], c[3]));
        n->param("color_space")->value.i = space;
        n->param("gamma")->value.f = gamma;
        // The helper has no multiplier argument and folds with the block's default, so the node's
        // own multiplier is set to 1.
        n->param("multiplier")->value.f = 1.0f;
        const std::vector<float> got = run(n), want = compFoldMaxGamma(c, space, gamma);
        // The tolerance is absolute up to 1 and relative above it, since the input 1.5 can give
        // results over 1: an expected 2 allows an error of 2e-6.
        for (int ch = 0; ch < 3; ++ch)
          EXPECT_NEAR(got[ch], want[ch], 1e-6f * std::max(1.0f, want[ch])) << "space " << space << " gamma " << gamma;
      }
    }
  }
}

// Each of the 125 grid triples serves twice, once read as RGB and once as HSV. The grid therefore
// includes greys, where hue has no meaning, black, and hue 1, which must give the same colour as
// hue 0.
TEST_F(CompositingNodes, HsvConversionsEqualColorsysAndRoundTrip) {
  const float grid[] = {0.0f, 0.2f, 0.5f, 0.75f, 1.0f};
  std::ostringstream script;
  script << "import colorsys\n";
  std::vector<std::vector<float>> rgbs;
  for (float r : grid)
    for (float g : grid)
      for (float b : grid) {
        rgbs.push_back({r, g, b});
        // One line per triple with six numbers: indices 6i to 6i+2 hold the HSV result, 6i+3 to
        // 6i+5 the RGB result. All triples go into a single script, so the interpreter starts
        // once.
        script << "print(*colorsys.rgb_to_hsv(" << r << "," << g << "," << b << "), *colorsys.hsv_to_rgb(" << r
               << "," << g << "," << b << "))\n";
      }
  const std::vector<double> oracle = compPython(script.str());
  ASSERT_EQ(oracle.size(), rgbs.size() * 6) << "colorsys";
  for (size_t i = 0; i < rgbs.size(); ++i) {
    const std::vector<float>& c = rgbs[i];
    ShadingNodeInstance* toHsv = node("TexRGBToHSV");
    feed(toHsv, "inRgb", color(c[0], c[1], c[2], 0.25f));
    const std::vector<float> hsv = run(toHsv);
    ShadingNodeInstance* toRgb = node("TexHSVToRGB");
    feed(toRgb, "inHsv", color(c[0], c[1], c[2], 0.25f));
    const std::vector<float> rgb = run(toRgb);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(hsv[k], oracle[6 * i + k], 1e-6) << "rgb_to_hsv " << c[0] << " " << c[1] << " " << c[2] << " #" << k;
      EXPECT_NEAR(rgb[k], oracle[6 * i + 3 + k], 1e-6) << "hsv_to_rgb " << c[0] << " " << c[1] << " " << c[2];
    }
    // Alpha is no part of either conversion and must pass through unchanged.
    EXPECT_EQ(hsv[3], 0.25f);
    EXPECT_EQ(rgb[3], 0.25f);
    // Back again through a graph of both nodes.
    ShadingNodeInstance* there = node("TexRGBToHSV");
    feed(there, "inRgb", color(c[0], c[1], c[2], 1.0f));
    // Added with addShadingNode() because node() would start another graph and leave `there`
    // behind in the old one.
    ShadingNodeInstance* back = addShadingNode(*graph, "TexHSVToRGB", nullptr, kParamTexAColor, true);
    // node() made this node an output; clearing the flag leaves `back` as the only one, with
    // `there` as its input.
    there->isOutput = false;
    feed(back, "inHsv", nodeRef(there));
    const std::vector<float> round = run(back);
    // Compares colours, not hues, so greys are no special case: (0.5, 0.5, 0.5) has saturation 0
    // and must come back as it is, whatever hue it was given.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(round[k], c[k], 1e-6f) << "round trip";
  }
}

// The node's curve is compared with an independent solution: Python finds the parameter t at which
// the segment's x equals the input and evaluates y there. Inputs run past both ends to cover the
// held end values too.
TEST_F(CompositingNodes, BezierCurveFromItsSamplesEqualsTheCubicRoots) {
  // Points (x, y, in-tangent, out-tangent); one curve over [0, 4], one of two segments
  // over [0, 2] whose tangents line up at the joint.
  const struct {
    // Six floats per point, with tangents as offsets from their point. In the first curve the
    // out-tangent (1.5, 2) of point (0, 0) puts a control point at (1.5, 2), and the in-tangent
    // (-1, 0.5) of point (4, 1) puts the other at (3, 1.5).
    std::vector<float> points;
    // One entry per point. In the Python solution, 0 collapses the point's control points onto the
    // point itself and any other value applies its tangents.
    std::vector<int32_t> types;
    // Passed as "num_bezier_points"; it grows with the curve, 10 for one segment and 20 for two.
    int32_t bezierPoints;
  } curves[] = {
      {{0, 0, 0, 0, 1.5f, 2, 4, 1, -1, 0.5f, 0, 0}, {1, 1}, 10},
      {{0, 0, 0, 0, 0.3f, 0.6f, 1, 0.5f, -0.3f, -0.2f, 0.3f, 0.2f, 2, 1, -0.5f, 0, 0, 0}, {1, 1, 1}, 20},
  };
  for (const auto& c : curves) {
    std::vector<float> xs;
    // The x of the last point, which starts six floats before the end: index 6 of 12 gives 4,
    // index 12 of 18 gives 2.
    const float hi = c.points[c.points.size() - 6];
    // The range reaches about 5% beyond each end; for the first curve it runs from -0.1827 to
    // 4.2173. The odd offset keeps inputs off the points themselves: at i = 20 the second curve is
    // read at 1.0173, not on its joint at 1.
    for (int i = -2; i <= 42; ++i) xs.push_back(hi * float(i) / 40.0f + 0.0173f);
    std::ostringstream script;
    script << "import numpy as np\npts = np.array([";
    for (float p : c.points) script << p << ",";
    script << "]).reshape(-1, 6)\ntypes = [";
    for (int32_t t : c.types) script << t << ",";
    script << "]\nxs = [";
    // The stream prints six significant digits while the node gets the full float. The difference
    // is far below the tolerance used for the comparison.
    for (float x : xs) script << x << ",";
    // Outside the curve the end values are held. Inside, a, b, c and p[0] - x are the coefficients
    // of x(t) = x in powers of t; of the real roots in [0, 1], with a margin for rounding, the one
    // nearest 0.5 is taken, and the last line of the function gives y at that t.
    script << R"(]
def value(x):
    if x < pts[0, 0] + 1e-6: return pts[0, 1]
    if x > pts[-1, 0] - 1e-6: return pts[-1, 1]
    i = next(k for k in range(1, len(pts)) if x <= pts[k, 0])
    p, q = pts[i - 1, :2], pts[i, :2]
    c1 = p + pts[i - 1, 4:6] if types[i - 1] else p
    c2 = q + pts[i, 2:4] if types[i] else q
    a = -p[0] + 3 * c1[0] - 3 * c2[0] + q[0]
    b = 3 * p[0] - 6 * c1[0] + 3 * c2[0]
    c = -3 * p[0] + 3 * c1[0]
    r = np.roots([a, b, c, p[0] - x])
    t = min((abs(z.real - 0.5), z.real) for z in r if abs(z.imag) < 1e-7 and -1e-6 <= z.real <= 1 + 1e-6)[1]
    return (1 - t) ** 3 * p[1] + 3 * (1 - t) ** 2 * t * c1[1] + 3 * (1 - t) * t ** 2 * c2[1] + t ** 3 * q[1]
for x in xs:
    print(repr(value(x)))
)";
    const std::vector<double> oracle = compPython(script.str());
    ASSERT_EQ(oracle.size(), xs.size()) << "numpy";
    for (size_t i = 0; i < xs.size(); ++i) {
      ShadingNodeInstance* n = node("TexBezierCurve", kParamTexFloat);
      words(n, "points", c.points);
      ints(n, "types", c.types);
      n->param("num_bezier_points")->value.i = c.bezierPoints;
      // The node is rebuilt for each x, because the input is a constant that belongs to its graph.
      feed(n, "input_float", scalar(xs[i]));
      EXPECT_NEAR(runFloat(n), oracle[i], 1e-4) << "x " << xs[i];
    }
  }
}

// Both ramp types must give the piecewise linear curve that numpy computes. At t = 0.275, halfway
// between the keys at 0.1 and 0.45, that is (0.25, 0.625, 0.5). Below 0.1 and above 0.8 the
// nearest key is held, so t = 0 gives (0, 0.25, 1) and t = 1 gives (1, 0, 0.5).
TEST_F(CompositingNodes, RampsInLinearInterpolationEqualNumpyInterpWithTheEndsHeld) {
  // Positions given out of order: graph building sorts them.
  const std::vector<float> positions = {0.8f, 0.1f, 0.45f, 0.6f};
  const std::vector<std::vector<float>> keys = {{1, 0, 0.5f}, {0, 0.25f, 1}, {0.5f, 1, 0}, {0.2f, 0.2f, 0.9f}};
  std::vector<float> ts;
  for (int i = 0; i <= 40; ++i) ts.push_back(float(i) / 40.0f);
  std::ostringstream script;
  script << "import numpy as np\np = np.array([";
  for (float p : positions) script << p << ",";
  script << "])\nc = np.array([";
  for (const auto& k : keys) script << "[" << k[0] << "," << k[1] << "," << k[2] << "],";
  // np.interp needs increasing positions, so the script sorts positions and colours by the same
  // order. The nodes get both lists unsorted, and each colour must stay with its position.
  script << "])\no = np.argsort(p)\nfor t in [";
  for (float t : ts) script << t << ",";
  script << "]:\n    print(*[np.interp(t, p[o], c[o][:, k]) for k in range(3)])\n";
  const std::vector<double> oracle = compPython(script.str());
  ASSERT_EQ(oracle.size(), ts.size() * 3) << "numpy";
  for (size_t i = 0; i < ts.size(); ++i) {
    ShadingNodeInstance* ramp = node("TexRamp");
    scalars(ramp, "positions", positions);
    colors(ramp, "colors", keys);
    ramp->param("type")->value.i = 1;  // along u
    ramp->param("interpolation")->value.i = 1;
    // The v coordinate is fixed at 0.9, far from most values of t, so a ramp that ran along v by
    // mistake would give a constant colour and fail.
    const std::vector<float> r = run(ramp, 4, {ts[i], 0.9f, 0});
    ShadingNodeInstance* grad = node("TexGradRamp");
    words(grad, "positions", positions);
    colors(grad, "colors", keys);
    // A list of one entry, although the ramp has four keys; the same linear result is expected
    // between all of them.
    ints(grad, "interpolation", {1});
    grad->param("gradient_type")->value.i = 4;  // linear along u
    const std::vector<float> g = run(grad, 4, {ts[i], 0.9f, 0});
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(r[k], oracle[3 * i + k], 1e-6) << "TexRamp at " << ts[i];
      EXPECT_NEAR(g[k], oracle[3 * i + k], 1e-6) << "TexGradRamp at " << ts[i];
    }
  }
}

// The noise settings of the two ramp types, as a node's rows (graph building derives the
// final and "_mod" rows from them).
struct CompRampNoise {
  // With the defaults all amounts are 0, so an empty CompRampNoise describes the plain ramp that
  // the tests compare against. The thresholds start at the full range from 0 to 1.
  float amount = 0, size = 0, phase = 0, levels = 1, low = 0, high = 1, smooth = 0;  // TexGradRamp
  int32_t type = 0;
  float frequency = 0, hue = 0, hueFrequency = 0, saturation = 0, saturationFrequency = 0, value = 0,
        valueFrequency = 0;  // TexRamp (amount too)
};

// Adds noise settings and whole-grid comparisons to the base fixture. grid() calls a builder such
// as gradRamp() or ramp() once per point and collects the colours, and differingBits() counts the
// values in which two such images differ.
class CompositingRampNoise : public CompositingNodes {
 protected:
  // 40 by 40 points with four values each give 6400 floats per image.
  static constexpr int kGrid = 40;
  const std::vector<float> positions = {0.8f, 0.1f, 0.45f};
  // In each channel these keys span exactly 0 to 1, and none sets an alpha, so alpha is 1
  // throughout.
  const std::vector<std::vector<float>> keys = {{1, 0, 0.5f}, {0, 0.25f, 1}, {0.5f, 1, 0}};

  // A TexGradRamp of gradient_type `type`, or a TexRamp of `type` with `interpolation`, with its noise rows.
  ShadingNodeInstance* gradRamp(int32_t type, const CompRampNoise& noise) {
    // The noise settings are written before run(), since the rows that the callable reads are
    // derived from them while the graph is built.
    ShadingNodeInstance* g = node("TexGradRamp");
    words(g, "positions", positions);
    colors(g, "colors", keys);
    ints(g, "interpolation", {1});
    g->param("gradient_type")->value.i = type;
    g->param("noise_amount")->value.f = noise.amount;
    g->param("noise_type")->value.i = noise.type;
    g->param("noise_size")->value.f = noise.size;
    g->param("noise_phase")->value.f = noise.phase;
    g->param("noise_levels")->value.f = noise.levels;
    g->param("noise_treshold_low")->value.f = noise.low;
    g->param("noise_treshold_high")->value.f = noise.high;
    g->param("noise_smooth")->value.f = noise.smooth;
    return g;
  }
  ShadingNodeInstance* ramp(int32_t type, int32_t interpolation, const CompRampNoise& noise) {
    ShadingNodeInstance* r = node("TexRamp");
    // Here positions are connected float textures, one constant each, unlike the plain words of
    // gradRamp().
    scalars(r, "positions", positions);
    colors(r, "colors", keys);
    r->param("type")->value.i = type;
    r->param("interpolation")->value.i = interpolation;
    r->param("noise_amount")->value.f = noise.amount;
    r->param("noise_frequency")->value.f = noise.frequency;
    r->param("hue_noise_amount")->value.f = noise.hue;
    r->param("hue_noise_frequency")->value.f = noise.hueFrequency;
    r->param("saturation_noise_amount")->value.f = noise.saturation;
    r->param("saturation_noise_frequency")->value.f = noise.saturationFrequency;
    r->param("value_noise_amount")->value.f = noise.value;
    r->param("value_noise_frequency")->value.f = noise.valueFrequency;
    return r;
  }
  // The node that `make` builds, run over a grid of (u, v) in [0, 1)^2: four values a point.
  template <class Make>
  std::vector<float> grid(Make&& make) {
    std::vector<float> out;
    for (int j = 0; j < kGrid; ++j)
      for (int i = 0; i < kGrid; ++i) {
        // Points lie at cell centres, from 0.0125 to 0.9875, so none falls on the border of the
        // unit square. `make()` runs anew for each point, as run() finalises the graph that it is
        // given.
        const std::vector<float> c = run(make(), 4, {(i + 0.5f) / kGrid, (j + 0.5f) / kGrid, 0.0f});
        out.insert(out.end(), c.begin(), c.end());
      }
    return out;
  }
  static int differingBits(const std::vector<float>& a, const std::vector<float>& b) {
    int n = 0;
    // Compares bit patterns, not values: 0 and -0 count as different, and two NaNs with the same
    // bits count as equal. This is stricter than == where the tests ask for the very same result.
    for (size_t i = 0; i < a.size(); ++i) n += std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i]);
    return n + int(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
  }
};

// With an amount of 0 the other noise rows, bound table or not, change no bit of the
// ramps: every TexGradRamp gradient type and every TexRamp type in two interpolations.
TEST_F(CompositingRampNoise, AmountZeroLeavesEveryRampTypeBitExact) {
  // Guards the promise that unused noise costs nothing in the image. If a noise term were mixed in
  // and merely scaled by 0, rounding could still change a last bit, which a tolerance would hide
  // and this comparison shows.
  CompRampNoise idle;
  // Settings that would be active if any amount were nonzero; the amounts themselves keep their
  // default of 0.
  idle.size = 0.3f, idle.phase = 0.7f, idle.levels = 4, idle.low = 0.2f, idle.high = 0.8f, idle.smooth = 0.5f;
  idle.type = 1, idle.frequency = 3, idle.hueFrequency = 2, idle.saturationFrequency = 2, idle.valueFrequency = 2;
  for (int32_t type = 0; type <= 11; ++type) {
    SCOPED_TRACE(type);
    // The reference image has no table bound at all, so a plain ramp must also work without one.
    // The second image has the table bound.
    noiseTable = nullptr;
    const std::vector<float> plain = grid([&] { return gradRamp(type, {}); });
    noiseTable = compPerlin();
    EXPECT_EQ(differingBits(grid([&] { return gradRamp(type, idle); }), plain), 0) << "TexGradRamp";
  }
  for (int32_t type = 0; type <= 8; ++type)
    for (int32_t interpolation : {1, 4}) {
      // Packs both loop variables into one number for the failure message: 31 is type 3 with
      // interpolation 1.
      SCOPED_TRACE(type * 10 + interpolation);
      noiseTable = nullptr;
      const std::vector<float> plain = grid([&] { return ramp(type, interpolation, {}); });
      noiseTable = compPerlin();
      EXPECT_EQ(differingBits(grid([&] { return ramp(type, interpolation, idle); }), plain), 0) << "TexRamp";
    }
}

// With noise the colours stay inside the keys (channel by channel; the value noise may
// raise them by its amount), repeat to the bit, move with the phase, size and frequency,
// and fade back to the plain ramp under a footprint far wider than the noise.
TEST_F(CompositingRampNoise, NoiseStaysInRangeRepeatsMovesWithItsSettingsAndFadesUnderAWideFootprint) {
  noiseTable = compPerlin();
  // Counts the values outside their allowed range instead of reporting each, so a failure is one
  // message with a number. With `above` 0 the range is that of the keys' channel; otherwise it is
  // 0 to 1 + `above`.
  const auto inKeys = [&](const std::vector<float>& values, float above) {
    int outside = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      const int k = int(i % 4);
      if (k == 3) {
        // All keys have alpha 1 and noise must not touch it, so any other value counts as outside,
        // without tolerance.
        outside += values[i] != 1.0f;
        continue;
      }
      float lo = 1e9f, hi = -1e9f;
      for (const auto& c : keys) lo = std::min(lo, c[size_t(k)]), hi = std::max(hi, c[size_t(k)]);
      if (above > 0) lo = 0.0f, hi = 1.0f + above;
      // Written as a negated "inside" test so that a NaN, for which both comparisons are false, is
      // counted as outside.
      outside += !(values[i] >= lo - 1e-6f && values[i] <= hi + 1e-6f);
    }
    return outside;
  };
  // The checks below ask for more than points / 4 = 1600 changed values. Only 4800 of the 6400 can
  // change, so more than a third of the colour values must move; a few stray differences are not
  // enough.
  const int points = kGrid * kGrid * 4;  // of which a quarter, the alphas, never move
  for (int32_t type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    CompRampNoise n;
    // The image with these settings is the reference for the variations below, each of which
    // changes one aspect and leaves the others alone.
    n.amount = 0.3f, n.type = type, n.size = 0.5f, n.levels = 3, n.phase = 0.25f;
    const auto grad = [&](const CompRampNoise& k) { return grid([&] { return gradRamp(0, k); }); };
    const std::vector<float> noisy = grad(n), plain = grad({});
    EXPECT_EQ(inKeys(noisy, 0), 0);
    EXPECT_EQ(differingBits(grad(n), noisy), 0) << "repeats";
    EXPECT_GT(differingBits(noisy, plain), points / 4) << "the noise moves the ramp";
    CompRampNoise moved = n;
    moved.phase = 0.75f;
    EXPECT_GT(differingBits(grad(moved), noisy), points / 4) << "phase";
    moved = n;
    moved.size = 2.0f;
    EXPECT_GT(differingBits(grad(moved), noisy), points / 4) << "size";
    CompRampNoise thresholded = n;
    // Narrows the threshold window from 0..1 to 0.4..0.6 with some smoothing. The result must
    // differ clearly and still stay inside the keys.
    thresholded.low = 0.4f, thresholded.high = 0.6f, thresholded.smooth = 0.5f;
    EXPECT_EQ(inKeys(grad(thresholded), 0), 0);
    EXPECT_GT(differingBits(grad(thresholded), noisy), points / 4) << "thresholds";
    // Gradient noise and its fractal fade to their mean ½, which moves nothing.
    if (type != 2) {
      // run() reads this member on each call, so it is set back to 0 right after the check;
      // otherwise the next noise type would be tested with its noise already faded out.
      footprint = 1e3f;
      EXPECT_EQ(differingBits(grad(n), plain), 0) << "band limit";
      footprint = 0.0f;
    }
  }

  CompRampNoise positionNoise;
  positionNoise.amount = 0.2f, positionNoise.frequency = 0.4f;
  // TexRamp along u with linear interpolation, used for both the position noise and the HSV noise
  // below.
  const auto linear = [&](const CompRampNoise& k) { return grid([&] { return ramp(1, 1, k); }); };
  const std::vector<float> noisy = linear(positionNoise), plain = linear({});
  EXPECT_EQ(inKeys(noisy, 0), 0);
  EXPECT_EQ(differingBits(linear(positionNoise), noisy), 0) << "repeats";
  EXPECT_GT(differingBits(noisy, plain), points / 4);
  CompRampNoise faster = positionNoise;
  faster.frequency = 1.0f;
  EXPECT_GT(differingBits(linear(faster), noisy), points / 4) << "frequency";

  CompRampNoise hsv;
  // The position amount stays 0 here, so all differences from the plain ramp come from the hue,
  // saturation and value noise.
  hsv.hue = 0.1f, hsv.hueFrequency = 0.3f, hsv.saturation = 0.2f, hsv.saturationFrequency = 0.3f;
  hsv.value = 0.25f, hsv.valueFrequency = 0.3f;
  const std::vector<float> shifted = linear(hsv);
  // With a value amount of 0.25 the channels may reach 1.25. The lower limit becomes 0 for all
  // channels, because a shifted hue moves colour between them and the keys' own limits no longer
  // apply.
  EXPECT_EQ(inKeys(shifted, hsv.value), 0) << "HSV noise: channels in [0, 1 + value amount]";
  EXPECT_EQ(differingBits(linear(hsv), shifted), 0) << "repeats";
  EXPECT_GT(differingBits(shifted, plain), points / 4);
  for (float v : shifted) EXPECT_TRUE(std::isfinite(v));

  // Stays set to the end of the test; the framework builds a new fixture for each test, so it does
  // not leak into others.
  footprint = 1e3f;
  EXPECT_EQ(differingBits(linear(positionNoise), plain), 0) << "band limit";
  const std::vector<float> faded = linear(hsv);
  // Held to 1e-6 and not to the bit, unlike the position noise just above.
  for (size_t i = 0; i < faded.size(); ++i) EXPECT_NEAR(faded[i], plain[i], 1e-6) << "band limit, HSV " << i;
}

// The script is given the kernel's own weights, so the comparison checks how the nodes apply them
// and not the weights themselves. The colour (2, -1, 0.5) checks that neither values above 1 nor
// negative ones are clamped before the sum.
TEST_F(CompositingNodes, LuminanceAndMonoApplyTheirWeights) {
  const std::vector<std::vector<float>> cs = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.3f, 0.6f, 0.9f}, {2, -1, 0.5f}};
  std::ostringstream script;
  script << "import numpy as np\nlum = np.array([" << kernels::kShadingLuminance[0] << ","
         << kernels::kShadingLuminance[1] << "," << kernels::kShadingLuminance[2] << "], dtype=np.float32)\nmono = np.array(["
         << kernels::kShadingMono[0] << "," << kernels::kShadingMono[1] << "," << kernels::kShadingMono[2]
         << "], dtype=np.float32)\n";
  // Two numbers per colour, luminance first, so colour i has its results at 2i and 2i + 1.
  for (const auto& c : cs)
    script << "x = np.array([" << c[0] << "," << c[1] << "," << c[2] << "], dtype=np.float32)\nprint(lum @ x, mono @ x)\n";
  const std::vector<double> oracle = compPython(script.str());
  ASSERT_EQ(oracle.size(), cs.size() * 2) << "numpy";
  for (size_t i = 0; i < cs.size(); ++i) {
    ShadingNodeInstance* lum = node("TexLuminance", kParamTexFloat);
    feed(lum, "input", color(cs[i][0], cs[i][1], cs[i][2]));
    EXPECT_NEAR(runFloat(lum), oracle[2 * i], 1e-6);
    ShadingNodeInstance* mono = node("ColorTextureToMono", kParamTexFloat);
    feed(mono, "color_texture", color(cs[i][0], cs[i][1], cs[i][2]));
    EXPECT_NEAR(runFloat(mono), oracle[2 * i + 1], 1e-6);
  }
  // Weights that sum to 1 leave a grey at its own value, so white stays 1.
  EXPECT_FLOAT_EQ(kernels::kShadingLuminance[0] + kernels::kShadingLuminance[1] + kernels::kShadingLuminance[2], 1.0f);
  EXPECT_FLOAT_EQ(kernels::kShadingMono[0] + kernels::kShadingMono[1] + kernels::kShadingMono[2], 1.0f);
}

// Runs the six comparison operators through six node types that take them in different ways: as an
// integer row "operation" or as a float input "condition". The value equal to the threshold
// separates > from >= and < from <=, which agree at the other two.
TEST_F(CompositingNodes, ConditionsAndLogicAtValuesBelowEqualToAndAboveTheThreshold) {
  // Operators 0 ==, 1 !=, 2 >, 3 >=, 4 <, 5 <=; values 0.25, 0.5, 0.75 against 0.5.
  const bool expected[6][3] = {{false, true, false}, {true, false, true}, {false, false, true},
                               {false, true, true},  {true, false, false}, {true, true, false}};
  const float values[3] = {0.25f, 0.5f, 0.75f};
  // The two colours differ in every channel and in alpha, so no component can come from the wrong
  // branch unnoticed. The comparison is exact because the chosen input is passed on unchanged.
  const std::vector<float> yes = {1, 0.5f, 0, 1}, no = {0, 0.25f, 1, 0.5f};
  for (int op = 0; op < 6; ++op) {
    for (int v = 0; v < 3; ++v) {
      const bool want = expected[op][v];
      const char* what[] = {"==", "!=", ">", ">=", "<", "<="};
      SCOPED_TRACE(std::string(what[op]) + " at " + std::to_string(values[v]));
      ShadingNodeInstance* c = node("TexCondition");
      c->param("operation")->value.i = op;
      feed(c, "op_a", scalar(values[v]));
      feed(c, "op_b", scalar(0.5f));
      feed(c, "result_true", color(yes[0], yes[1], yes[2], yes[3]));
      feed(c, "result_false", color(no[0], no[1], no[2], no[3]));
      EXPECT_EQ(run(c), want ? yes : no) << "TexCondition";

      ShadingNodeInstance* c2 = node("TexCondition2");
      c2->param("operation")->value.i = op;
      feed(c2, "first_term", scalar(values[v]));
      feed(c2, "second_term", scalar(0.5f));
      feed(c2, "color_if_true", color(yes[0], yes[1], yes[2], yes[3]));
      feed(c2, "color_if_false", color(no[0], no[1], no[2], no[3]));
      EXPECT_EQ(run(c2), want ? yes : no) << "TexCondition2";

      ShadingNodeInstance* f = node("TexFloatCondition", kParamTexFloat);
      feed(f, "float_a", scalar(values[v]));
      feed(f, "float_b", scalar(0.5f));
      feed(f, "condition", scalar(float(op)));
      EXPECT_EQ(runFloat(f), want ? 1.0f : 0.0f) << "TexFloatCondition";

      ShadingNodeInstance* cc = node("TexColorCondition");
      feed(cc, "color_a", color(values[v], values[v], values[v]));
      feed(cc, "alpha_a", scalar(0.75f));
      // The channels differ but average 0.5, so the same table of expectations holds for a grey
      // `color_a`. The alphas 0.75 and 0.125 play no part in the comparison and only travel with
      // the chosen colour.
      feed(cc, "color_b", color(0.25f, 0.5f, 0.75f));
      feed(cc, "alpha_b", scalar(0.125f));
      feed(cc, "condition", scalar(float(op)));
      const std::vector<float> a = {values[v], values[v], values[v], 0.75f}, b = {0.25f, 0.5f, 0.75f, 0.125f};
      EXPECT_EQ(run(cc), want ? a : b) << "TexColorCondition compares intensities";

      ShadingNodeInstance* fl = node("TexFloatLogic", kParamTexFloat);
      feed(fl, "float_a", scalar(values[v]));
      feed(fl, "float_b", scalar(0.5f));
      fl->param("operation")->value.i = op;
      EXPECT_EQ(runFloat(fl), want ? 1.0f : 0.0f) << "TexFloatLogic";

      ShadingNodeInstance* cl = node("TexColorLogic", kParamTexFloat);
      // Greys make all channels agree, so the colour form must match the float form here; channels
      // that disagree follow below.
      feed(cl, "color_a", color(values[v], values[v], values[v]));
      feed(cl, "color_b", color(0.5f, 0.5f, 0.5f));
      cl->param("operation")->value.i = op;
      EXPECT_EQ(runFloat(cl), want ? 1.0f : 0.0f) << "TexColorLogic";
    }
  }
  // Colour logic over channels: (0.25, 0.75, 0.5) against 0.5 is neither all below nor
  // all equal, but not equal.
  const struct {
    // Ordering and equality must hold in all channels: >= fails on 0.25 and <= on 0.75. Operator 1
    // is the negation of "all equal", so it is true although the last channels are both 0.5.
    // Operators 6 and -1 lie outside the range and give 0.
    int32_t op;
    float result;
  } mixed[] = {{0, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {-1, 0}};
  for (const auto& m : mixed) {
    ShadingNodeInstance* cl = node("TexColorLogic", kParamTexFloat);
    feed(cl, "color_a", color(0.25f, 0.75f, 0.5f));
    feed(cl, "color_b", color(0.5f, 0.5f, 0.5f));
    cl->param("operation")->value.i = m.op;
    EXPECT_EQ(runFloat(cl), m.result) << "operation " << m.op;
  }
  // An operator out of range is false; "condition" rounds to the nearest operator.
  ShadingNodeInstance* c = node("TexCondition");
  // The terms are left unconnected, since the result must be the false colour whatever they hold.
  c->param("operation")->value.i = 9;
  feed(c, "result_true", color(1, 1, 1, 1));
  feed(c, "result_false", color(0, 0, 0, 0));
  EXPECT_EQ(run(c), (std::vector<float>{0, 0, 0, 0}));
  ShadingNodeInstance* f = node("TexFloatCondition", kParamTexFloat);
  feed(f, "float_a", scalar(0.75f));
  feed(f, "float_b", scalar(0.5f));
  feed(f, "condition", scalar(1.8f));
  EXPECT_EQ(runFloat(f), 1.0f) << "1.8 is operator 2, greater";
}

// Expected values are worked out by hand from small numbers that floats hold exactly, which allows
// exact comparison.
TEST_F(CompositingNodes, MultiplyDivideAndPlusMinusAverageByHand) {
  const struct {
    int32_t op;
    std::vector<float> result;
  } multiply[] = {
      {0, {2, -3, 0.5f, 0.5f}},      // none: color1
      {1, {8, -6, 0, 0.5f}},         // product
      {2, {0.5f, -1.5f, 0, 0.5f}},   // quotient; by 0 gives 0
      {3, {16, 9, 0, 0.5f}},         // power: 2^4, (−3)^2 and 0.5^−0.5 (set below)
  };
  for (const auto& m : multiply) {
    ShadingNodeInstance* n = node("MayaMultiplyDivide");
    feed(n, "color1", color(2, -3, 0.5f, 0.5f));
    // The 0 in blue makes the quotient divide by zero, which must give 0. For the power it becomes
    // -0.5, so that a negative exponent is covered. The alpha 9 must not show up: the result keeps
    // the alpha 0.5 of color1.
    feed(n, "color2", color(4, 2, m.op == 3 ? -0.5f : 0.0f, 9));
    n->param("operation")->value.i = m.op;
    std::vector<float> want = m.result;
    // 0.5 to the power -0.5 is about 1.41421, which has no exact literal, so it is computed.
    if (m.op == 3) want[2] = std::pow(0.5f, -0.5f);
    EXPECT_EQ(run(n), want) << "operation " << m.op;
  }
  // Powers without a finite real value must give 0 and not NaN or infinity, while 1^0 in the third
  // channel is still 1.
  ShadingNodeInstance* negative = node("MayaMultiplyDivide");
  feed(negative, "color1", color(-2, 0, 1, 1));
  feed(negative, "color2", color(0.5f, -1, 0, 1));
  negative->param("operation")->value.i = 3;
  EXPECT_EQ(run(negative), (std::vector<float>{0, 0, 1, 1})) << "(−2)^0.5 and 0^−1 have no finite value: 0";

  const struct {
    // 0 passes the first element, 1 sums, 2 subtracts the later elements from the first, and 3
    // takes the mean.
    int32_t op;
    // For the list 3, 1, 0.5. Difference (3 - 1 - 0.5) and mean (4.5 / 3) are both 1.5 here; the
    // colour lists tell the two operations apart.
    float oneD;
    // From (1, 2) and (0.5, 4): the sum is (1.5, 6), the difference (0.5, -2), the mean (0.75, 3).
    // The 2D results must show 0 in the third channel although the inputs hold 7 there.
    std::vector<float> threeD, twoD;
  } pma[] = {
      {0, 3, {1, 2, 3, 1}, {1, 2, 0, 1}},
      {1, 4.5f, {1.5f, 6, 6, 1}, {1.5f, 6, 0, 1}},
      {2, 1.5f, {0.5f, -2, 0, 1}, {0.5f, -2, 0, 1}},
      {3, 1.5f, {0.75f, 3, 3, 1}, {0.75f, 3, 0, 1}},
  };
  for (const auto& m : pma) {
    const struct {
      // Null selects the node's default output, which must behave like "output3D".
      const char* output;
      uint32_t kind, width;
    } outputs[] = {{"output1D", kParamTexFloat, 1}, {"output2D", kParamTexAColor, 4}, {"output3D", kParamTexAColor, 4},
                   {nullptr, kParamTexAColor, 4}};
    for (const auto& o : outputs) {
      ShadingNodeInstance* n = node("TexPlusMinusAverage", o.kind, o.output);
      n->param("operation")->value.i = m.op;
      // All three lists are filled at once, so an output that read the wrong list would give a
      // wrong number.
      scalars(n, "input1D", {3, 1, 0.5f});
      colors(n, "input2D", {{1, 2, 7}, {0.5f, 4, 7}});
      colors(n, "input3D", {{1, 2, 3}, {0.5f, 4, 3}});
      const std::vector<float> got = run(n, o.width);
      const std::string output = o.output ? o.output : "default";
      if (o.width == 1) {
        EXPECT_EQ(got[0], m.oneD) << "operation " << m.op;
      } else {
        EXPECT_EQ(got, output == "output2D" ? m.twoD : m.threeD) << "operation " << m.op << " " << output;
      }
    }
  }
  // With no elements the mean would be 0 / 0; the node must return 0 instead of NaN.
  ShadingNodeInstance* empty = node("TexPlusMinusAverage", kParamTexFloat, "output1D");
  empty->param("operation")->value.i = 3;
  EXPECT_EQ(runFloat(empty), 0.0f) << "the mean of no element";
}

// Works from the whole to the parts: first layering with the kernel's blend function as reference,
// then that function against numbers worked out by hand, then the nodes that weigh layers by
// opacity and mask or combine two inputs.
TEST_F(CompositingNodes, LayerBlendsAndCompositeOperationsOnTwoLayers) {
  // Lower (0.2, 0.6, 0.8, 1), top (0.5, 0.25, 1, a).
  const float lo[3] = {0.2f, 0.6f, 0.8f}, top[3] = {0.5f, 0.25f, 1.0f};
  for (int32_t mode = 1; mode <= 21; ++mode) {
    for (const float alpha : {0.0f, 0.5f, 1.0f}) {
      ShadingNodeInstance* n = node("TexLayered");
      // The first texture is the top layer and the last the bottom one; "blend_modes" follows the
      // same order.
      colors(n, "textures", {{top[0], top[1], top[2], alpha}, {lo[0], lo[1], lo[2], 1}});
      ints(n, "blend_modes", {mode, 1});
      const std::vector<float> got = run(n);
      for (int k = 0; k < 3; ++k) {
        // Alpha mixes between the lower colour and the blended one. For mode 1 in red at alpha
        // 0.5: 0.2 + (0.5 - 0.2) * 0.5 = 0.35. The blend function itself is the reference here, so
        // this checks the layering only; the table below checks the function.
        const float want = lo[k] + (kernels::shadingBlendChannel(mode, lo[k], top[k]) - lo[k]) * alpha;
        EXPECT_NEAR(got[k], want, 1e-6f) << "mode " << mode << " alpha " << alpha;
        if (alpha == 0.0f) {
          // Exact on purpose: at alpha 0 no rounding from the blend may reach the result.
          EXPECT_EQ(got[k], lo[k]) << "a transparent top leaves the lower layer";
        }
        if (mode == 1 && alpha == 0.5f) {
          EXPECT_FLOAT_EQ(got[k], (lo[k] + top[k]) / 2) << "normal at 0.5: the mean";
        }
      }
      // The bottom layer is opaque, so the stack is opaque whatever the alpha of the top.
      EXPECT_EQ(got[3], 1.0f);
    }
  }
  // The blends by hand at b = 0.2 (lower), t = 0.5 (top) and b = 0.8, t = 0.25.
  const struct {
    int32_t mode;
    // Results are not clamped to 0..1. Mode 7 gives 1 - (1 - 0.2) / 0.5 = -0.6 at the first pair,
    // and mode 11 gives 0.8 / (1 - 0.25) = 1.0666667 at the second.
    float at1, at2;
  } blends[] = {
      {1, 0.5f, 0.25f},  {2, 0.35f, 0.525f}, {3, 0.7f, 1.05f},  {4, -0.3f, 0.55f},  {5, 0.2f, 0.25f},
      {6, 0.1f, 0.2f},   {7, -0.6f, 0.2f},   {8, -0.3f, 0.05f}, {9, 0.5f, 0.8f},    {10, 0.6f, 0.85f},
      {11, 0.4f, 1.0666667f}, {12, 0.7f, 1.05f}, {13, 0.2f, 0.4f}, {14, 0.4f, 1.2f}, {15, 0.2f, 0.7f},
      {16, 0.2f, 0.72f}, {17, 0.2f, 0.4f},   {18, 0.2f, 0.5f},  {19, 0.0f, 1.0f},   {20, 0.3f, 0.55f},
      {21, 0.5f, 0.65f},
  };
  for (const auto& b : blends) {
    EXPECT_NEAR(kernels::shadingBlendChannel(b.mode, 0.2f, 0.5f), b.at1, 1e-6f) << "mode " << b.mode;
    EXPECT_NEAR(kernels::shadingBlendChannel(b.mode, 0.8f, 0.25f), b.at2, 1e-6f) << "mode " << b.mode;
  }
  // Both formulas would divide by zero here, burn by t = 0 and dodge by 1 - t = 0, so fixed limits
  // are expected in place of infinity.
  EXPECT_EQ(kernels::shadingBlendChannel(7, 0.5f, 0.0f), 0.0f) << "colour burn by a black top";
  EXPECT_EQ(kernels::shadingBlendChannel(11, 0.5f, 1.0f), 1.0f) << "colour dodge by a white top";

  // Blend mode 0 leaves the layer out; a short mode list blends normally.
  ShadingNodeInstance* off = node("TexLayered");
  // The left-out layer is opaque white; if it took part at all, the result could not equal the
  // lower colour exactly.
  colors(off, "textures", {{1, 1, 1, 1}, {0.2f, 0.4f, 0.6f, 1}});
  ints(off, "blend_modes", {0, 1});
  EXPECT_EQ(run(off), (std::vector<float>{0.2f, 0.4f, 0.6f, 1}));

  // TexLayeredMax: the top weighed by its opacity and mask.
  const struct {
    float opacity;
    std::vector<float> mask;
    // Expected share of the top layer: opacity times the mean of the mask's channels. The mask
    // (0.5, 0.25, 0.75) at opacity 1 gives 0.5 for all channels, so a mask does not act channel by
    // channel.
    float weight;
  } maxLayers[] = {{1, {1, 1, 1}, 1}, {0, {1, 1, 1}, 0}, {1, {0, 0, 0}, 0}, {0.5f, {1, 1, 1}, 0.5f},
                   {1, {0.5f, 0.25f, 0.75f}, 0.5f}, {0.5f, {0.5f, 0.5f, 0.5f}, 0.25f}};
  for (const auto& l : maxLayers) {
    ShadingNodeInstance* n = node("TexLayeredMax");
    colors(n, "textures", {{top[0], top[1], top[2], 1}, {lo[0], lo[1], lo[2], 1}});
    colors(n, "masks", {l.mask, {1, 1, 1}});
    ints(n, "blend_modes", {1, 1});
    words(n, "opacities", {l.opacity, 1});
    const std::vector<float> got = run(n);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(got[k], lo[k] + (top[k] - lo[k]) * l.weight, 1e-6f) << "opacity " << l.opacity;
  }

  // TexComposite of a = (0.5, 2, −1) alpha 0.5 and b = (0.25, 0, 2) alpha 1, factor 1 and 0.5.
  const struct {
    // Results at factor 1, alpha included. Operation 4 gives 0 in green, where 2 is divided by 0.
    // Operation 7 lays a over b by a's alpha: red is 0.5 * 0.5 + 0.25 * 0.5 = 0.375 and alpha is
    // 0.5 + 1 * 0.5 = 1. Operation 8 returns b.
    int32_t op;
    std::vector<float> result;
  } ops[] = {
      {0, {0.75f, 2, 1, 1.5f}},    {1, {0.25f, 2, -3, -0.5f}},  {2, {0.25f, 2, 3, 0.5f}},
      {3, {0.125f, 0, -2, 0.5f}},  {4, {2, 0, -0.5f, 0.5f}},    {5, {0.25f, 0, -1, 0.5f}},
      {6, {0.5f, 2, 2, 1}},        {7, {0.375f, 1, 0.5f, 1}},   {8, {0.25f, 0, 2, 1}},
  };
  for (const auto& o : ops) {
    for (const float factor : {1.0f, 0.5f}) {
      ShadingNodeInstance* n = node("TexComposite");
      // The 9 in the colours' own alpha must not appear in any result, because the separate alpha
      // inputs supply that channel.
      feed(n, "color_a", color(0.5f, 2, -1, 9));
      feed(n, "alpha_a", scalar(0.5f));
      feed(n, "color_b", color(0.25f, 0, 2, 9));
      feed(n, "alpha_b", scalar(1));
      feed(n, "factor", scalar(factor));
      n->param("operation")->value.i = o.op;
      // The factor mixes between a and the operation's result. For operation 0 in red at factor
      // 0.5: 0.5 + (0.75 - 0.5) * 0.5 = 0.625.
      const std::vector<float> a = {0.5f, 2, -1, 0.5f}, got = run(n);
      for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(got[k], a[k] + (o.result[k] - a[k]) * factor) << "operation " << o.op << " factor " << factor;
      ShadingNodeInstance* f = node("TexFloatComposite", kParamTexFloat);
      feed(f, "float_a", scalar(2));
      feed(f, "float_b", scalar(0));
      feed(f, "factor", scalar(factor));
      f->param("operation")->value.i = o.op;
      // Expected values for a = 2 and b = 0, indexed by operation. Entry 4 is a division by zero
      // and gives 0, as in the colour node; entry 7 gives a, and entry 8 gives b.
      const float floats[] = {2, 2, 2, 0, 0, 0, 2, 2, 0};
      EXPECT_FLOAT_EQ(runFloat(f), 2 + (floats[o.op] - 2) * factor) << "float operation " << o.op;
    }
  }
}

}  // namespace
}  // namespace zvdx::testing
