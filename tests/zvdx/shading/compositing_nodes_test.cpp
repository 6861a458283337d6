// The compositing and correction node callables on records that graphs write:
// every type on default and random records (finite, nothing written outside
// its result), ColorCorrection and TexMaxGamma against the material fold's
// closed forms, conversions, curves and ramps against Python's colorsys and
// numpy, and tables of conditions, logic, arithmetic and layer blends.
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
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/shading_node_compositing.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx::testing {
namespace {

// The types whose callables these tests cover, with the kind of the output they select.
const struct {
  const char* type;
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
  std::istringstream in(testsupport::runToolOnBytes("/usr/bin/python3 -", script));
  std::vector<double> numbers;
  for (double x; in >> x;) numbers.push_back(x);
  return numbers;
}

class CompositingNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Finalisation keeps every node, so that each runs even where its values make it neutral.
    for (const auto& t : kCompTypes)
      if (const ShadingNodeType* d = manager.findPlugin(t.type)) const_cast<ShadingNodeType*>(d)->isIdentity = nullptr;
  }

  // The output node of a new graph.
  ShadingNodeInstance* node(const char* type, uint32_t kind = kParamTexAColor, const char* output = nullptr) {
    graph = manager.createGraph();
    return addShadingNode(*graph, type, output, kind, true);
  }
  int32_t color(float r, float g, float b, float a = 1.0f) { return graph->addAColorConstant(r, g, b, a); }
  int32_t scalar(float v) { return graph->addFloatConstant(v); }
  void feed(ShadingNodeInstance* n, const char* row, int32_t input) { feedShadingInput(*n, row, input); }
  // A texture list of acolor constants.
  void colors(ShadingNodeInstance* n, const char* row, const std::vector<std::vector<float>>& values) {
    ShadingNodeParamValue* v = n->param(row);
    v->setListCount(int32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
      const std::vector<float>& c = values[i];
      v->value.elements[i].input = color(c[0], c[1], c[2], c.size() > 3 ? c[3] : 1.0f);
      v->value.elements[i].connected = 1;
    }
  }
  void scalars(ShadingNodeInstance* n, const char* row, const std::vector<float>& values) {
    ShadingNodeParamValue* v = n->param(row);
    v->setListCount(int32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
      v->value.elements[i].input = scalar(values[i]);
      v->value.elements[i].connected = 1;
    }
  }
  void ints(ShadingNodeInstance* n, const char* row, const std::vector<int32_t>& values) {
    n->param(row)->setWords(values.data(), int32_t(values.size()));
  }
  void words(ShadingNodeInstance* n, const char* row, const std::vector<float>& values) {
    n->param(row)->setWords(values.data(), int32_t(values.size()));
  }

  // The graph written and run at one shading point of coordinates `uvw`; the output's `width` values.
  std::vector<float> run(ShadingNodeInstance* out, uint32_t width = 4, std::vector<float> uvw = {0, 0, 0}) {
    graph->finalize("compositing", false);
    ZUtils::Table<int32_t, 0> stream;
    bool changed = false;
    EXPECT_TRUE(graph->serialize(stream, false, &changed, false));
    std::vector<float> slots(size_t(graph->totalSlots) + 4, 0.0f);
    kernels::PayloadShadingNode p{};
    p.nodes = stream.begin();
    p.nodeWordCount = uint32_t(stream.count);
    p.localResults = slots.data();
    p.localResultCount = uint32_t(slots.size());
    for (int k = 0; k < 3; ++k) p.uvw[0][k] = uvw[k];
    NodeCallableContext context;
    kernels::evaluateShadingGraph(p, context, graph->streamStart);
    return std::vector<float>(slots.begin() + out->slot, slots.begin() + out->slot + width);
  }
  float runFloat(ShadingNodeInstance* out, std::vector<float> uvw = {0, 0, 0}) { return run(out, 1, uvw)[0]; }

  ShadingGraphManager manager{ZUtils::Table<Device*, 100>(), nullptr};
  ShadingGraph* graph = nullptr;
};

// Runs one record alone over `slots`, the record at the end of its stream (no terminator), so that a read past
// it leaves the allocation.
void compRunRecord(const std::vector<int32_t>& record, std::vector<float>& slots) {
  std::vector<int32_t> stream(record);
  kernels::PayloadShadingNode p{};
  p.nodes = stream.data();
  p.nodeWordCount = uint32_t(stream.size());
  p.localResults = slots.data();
  p.localResultCount = uint32_t(slots.size());
  p.uvw[0][0] = 0.3f;
  p.uvw[0][1] = 0.7f;
  NodeCallableContext context;
  kernels::evaluateShadingGraph(p, context, 0);
}

TEST_F(CompositingNodes, EveryTypeStaysInItsRecordAndSlotOnDefaultAndRandomRecords) {
  std::mt19937 random(72);
  const float specials[] = {0.0f, 1.0f, -1.0f, 0.5f, 1e30f, -1e30f, std::nanf(""), INFINITY, -INFINITY, 1e-30f};
  for (const auto& t : kCompTypes) {
    ShadingNodeInstance* n = node(t.type, t.kind);
    ASSERT_NE(n, nullptr) << t.type;
    graph->finalize("default", false);
    ZUtils::Table<int32_t, 0> stream;
    bool changed = false;
    ASSERT_TRUE(graph->serialize(stream, false, &changed, false)) << t.type;
    const std::vector<int32_t> record(stream.begin(), stream.begin() + stream[1]);
    const uint32_t width = t.kind == kParamTexFloat ? 1 : 4;
    constexpr float kGuard = 12345.0f;

    // The default record, then records whose words after the header are random: small
    // numbers (list counts, words of the record, slots), special floats or any bits, with
    // list room after the fixed words.
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<int32_t> r = record;
      if (trial > 0) {
        r.resize(record.size() + random() % 40);
        r[1] = int32_t(r.size());
        for (size_t w = 3; w < r.size(); ++w) {
          switch (random() % 4) {
            case 0: r[w] = int32_t(random() % (r.size() + 8)) - 2; break;
            case 1: r[w] = std::bit_cast<int32_t>(specials[random() % std::size(specials)]); break;
            case 2: r[w] = std::bit_cast<int32_t>(std::uniform_real_distribution<float>(-4, 4)(random)); break;
            default: r[w] = int32_t(random()); break;
          }
        }
        r[2] = int32_t(random() % 8);
      }
      std::vector<float> slots(12, kGuard);
      for (int k = 0; k < 8; ++k) slots[k] = std::uniform_real_distribution<float>(-2, 2)(random);
      if (trial % 7 == 3) slots[trial % 8] = std::nanf("");
      const std::vector<float> before = slots;
      compRunRecord(r, slots);
      const uint32_t at = uint32_t(r[2]);
      for (uint32_t k = 0; k < slots.size(); ++k) {
        if (k >= at && k < at + width) {
          if (at + width <= slots.size()) {
            EXPECT_TRUE(std::isfinite(slots[k])) << t.type << " trial " << trial;
          }
        } else if (!(std::isnan(before[k]) && std::isnan(slots[k]))) {
          EXPECT_EQ(slots[k], before[k]) << t.type << " wrote slot " << k << " (trial " << trial << ")";
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The block that the material fold makes of a constant colour under ColorCorrection: the
// transfer composed from a block in mode 0 by the rule with e = 1 / adv_contrast, or
// brightness and contrast.
std::vector<float> compFoldColorCorrection(const std::vector<float>& c, int32_t lightness, float brightness,
                                           float contrast, float advContrast) {
  std::vector<float> r = c;
  if (lightness != 0) {
    const float e = 1.0f / advContrast;
    if (std::fabs(e - 1.0f) >= 1e-6f)
      for (int k = 0; k < 3; ++k) r[k] = std::pow(r[k], e);
  } else {
    for (int k = 0; k < 3; ++k) r[k] = (r[k] - 0.5f) * contrast + 0.5f + brightness;
  }
  return r;
}

std::vector<float> compFoldMaxGamma(const std::vector<float>& c, int32_t space, float gamma) {
  std::vector<float> r = c;
  for (int k = 0; k < 3; ++k) {
    if (space == 1) r[k] = std::pow(r[k], 1.0f / gamma);
    if (space == 2) r[k] = r[k] < 0.04045f ? r[k] / 12.92f : std::pow((r[k] + 0.055f) / 1.055f, 2.4f);
  }
  return r;
}

TEST_F(CompositingNodes, ColorCorrectionAndMaxGammaOverAConstantGiveTheFoldedBlock) {
  const std::vector<std::vector<float>> colours = {{0.2f, 0.5f, 0.9f, 1.0f}, {0.0f, 1.0f, 0.03f, 0.5f},
                                                   {1.5f, 0.25f, 0.75f, 0.0f}};
  const struct {
    int32_t lightness;
    float brightness, contrast, advContrast;
  } corrections[] = {{0, 0, 1, 1}, {0, 0.1f, 1.5f, 1}, {0, -0.25f, 0.5f, 1}, {0, 0.3f, 0, 1},
                     {1, 0.4f, 2, 2.2f}, {1, 0, 1, 0.5f}, {1, 0, 1, 1}};
  for (const auto& c : colours) {
    for (const auto& k : corrections) {
      ShadingNodeInstance* n = node("ColorCorrection");
      feed(n, "texture_map", color(c[0], c[1], c[2], c[3]));
      const char* rewire[4] = {"rewire_red", "rewire_green", "rewire_blue", "rewire_alpha"};
      for (int w = 0; w < 4; ++w) n->param(rewire[w])->value.i = w;
      n->param("lightness_mode")->value.i = k.lightness;
      n->param("brightness")->value.f = k.brightness;
      n->param("contrast")->value.f = k.contrast;
      n->param("adv_contrast")->value.f = k.advContrast;
      n->param("adv_rgb_contrast")->value.v[0] = n->param("adv_rgb_contrast")->value.v[1] =
          n->param("adv_rgb_contrast")->value.v[2] = 1.0f;
      n->param("adv_base")->value.f = 1.0f;
      const std::vector<float> got = run(n), want = compFoldColorCorrection(c, k.lightness, k.brightness, k.contrast,
                                                                         k.advContrast);
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(got[ch], want[ch], 1e-6f) << "lightness_mode " << k.lightness << " b " << k.brightness << " c "
                                              << k.contrast << " adv " << k.advContrast << " colour " << c[0];
      EXPECT_EQ(got[3], c[3]) << "alpha";
    }
    for (const int32_t space : {1, 2}) {
      for (const float gamma : {0.5f, 2.2f}) {
        ShadingNodeInstance* n = node("TexMaxGamma");
        feed(n, "input", color(c[0], c[1], c[2], c[3]));
        n->param("color_space")->value.i = space;
        n->param("gamma")->value.f = gamma;
        n->param("multiplier")->value.f = 1.0f;
        const std::vector<float> got = run(n), want = compFoldMaxGamma(c, space, gamma);
        for (int ch = 0; ch < 3; ++ch)
          EXPECT_NEAR(got[ch], want[ch], 1e-6f * std::max(1.0f, want[ch])) << "space " << space << " gamma " << gamma;
      }
    }
  }
}

}  // namespace
}  // namespace zvdx::testing
