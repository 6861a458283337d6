// The view, hit, hair and multi-texture node callables: TexFresnel against
// the dielectric Fresnel computed by Python, TexFalloff's perpendicular /
// parallel blend, vertex colours of a real OBJ file as Assimp reads them,
// TexMulti's sorted id lists and the hair sampler along a strand.
#include <assimp/mesh.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/shading_graph_building.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {
namespace {

using kernels::PayloadShadingNode;

class SamplerNodes : public ::testing::Test {
 protected:
  ShadingGraphManager manager{ZUtils::Table<Device*, 100>(), nullptr};

  // Finalises and writes `g`, runs it on `p` and answers the output's floats.
  std::vector<float> evaluate(ShadingGraph* g, const ShadingNodeInstance* out, PayloadShadingNode p) {
    g->finalize("samplers test", false);
    ZUtils::Table<int32_t, 0> words;
    EXPECT_TRUE(g->serialize(words, false, nullptr, false));
    const std::vector<int32_t> stream(words.begin(), words.end());
    std::vector<float> slots(128, 0.0f);
    p.nodes = stream.data();
    p.nodeWordCount = uint32_t(stream.size());
    p.localResults = slots.data();
    p.localResultCount = uint32_t(slots.size());
    testing::NodeCallableContext context;
    kernels::evaluateShadingGraph(p, context, g->streamStart);
    return std::vector<float>(slots.begin() + out->slot, slots.begin() + out->slot + out->outputWidth);
  }
  // The hit seen at `degrees` between the normal (0, 0, 1) and the view.
  static PayloadShadingNode seenAt(float degrees) {
    PayloadShadingNode p{};
    const float a = degrees * 3.14159265f / 180.0f;
    p.normal[2] = 1.0f;
    p.viewDir[0] = std::sin(a);
    p.viewDir[2] = std::cos(a);
    return p;
  }
  ShadingNodeInstance* output(ShadingGraph* g, const char* type, const char* name = nullptr,
                              uint32_t kind = kParamTexAColor) {
    return testing::addShadingNode(*g, type, name, kind, true);
  }
  // A sub-graph of one constant colour, for texture lists.
  ShadingGraph* constantSubGraph(ShadingGraph* g, const char* key, float r) {
    ShadingGraph* sub = g->addSubGraph(key);
    ShadingNodeInstance* c = output(sub, "TexColorConstant");
    testing::feedShadingInput(*c, "color", sub->addAColorConstant(r, 0, 0, 1));
    testing::feedShadingInput(*c, "alpha", sub->addFloatConstant(1.0f));
    return sub;
  }
};

TEST_F(SamplerNodes, FresnelFollowsPythonsDielectricFresnelAndFalloffBlendsFacingToGrazing) {
  const float ior = 1.5f;
  const std::string oracle = testsupport::runTool(
      std::string(testsupport::kPython) +
      " -c \"import math\nfor d in (0, 45, 80):\n c = math.cos(math.radians(d)); n = 1.5\n"
      " t = math.sqrt(1 - (1 - c * c) / (n * n))\n rs = (c - n * t) / (c + n * t); rp = (n * c - t) / (n * c + t)\n"
      " print((rs * rs + rp * rp) / 2)\"");
  std::istringstream in(oracle);
  for (const float degrees : {0.0f, 45.0f, 80.0f}) {
    double expected = -1;
    ASSERT_TRUE(in >> expected) << oracle;
    ShadingGraph* g = manager.createGraph();
    ShadingNodeInstance* f = output(g, "TexFresnel");
    f->param("fresnel_ior")->value.f = ior;
    testing::feedShadingInput(*f, "white_color", g->addAColorConstant(1, 1, 1, 1));
    testing::feedShadingInput(*f, "black_color", g->addAColorConstant(0, 0, 0, 1));
    const std::vector<float> got = evaluate(g, f, seenAt(degrees));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[size_t(k)], expected, 1e-5) << degrees << "°";
  }

  // Perpendicular / parallel: t = 1 − |cos|, from color1 facing to color2 grazing.
  const struct {
    float degrees, t;
  } falloff[] = {{0.0f, 0.0f}, {60.0f, 0.5f}, {89.99f, 0.99983f}};
  for (const auto& c : falloff) {
    ShadingGraph* g = manager.createGraph();
    ShadingNodeInstance* f = output(g, "TexFalloff");
    f->param("type")->value.i = 1;
    f->param("direction_type")->value.i = 0;
    testing::feedShadingInput(*f, "color1", g->addAColorConstant(1, 0, 0, 1));
    testing::feedShadingInput(*f, "color2", g->addAColorConstant(0, 0, 1, 1));
    const std::vector<float> got = evaluate(g, f, seenAt(c.degrees));
    EXPECT_NEAR(got[0], 1.0f - c.t, 1e-4f) << c.degrees << "°";
    EXPECT_NEAR(got[2], c.t, 1e-4f) << c.degrees << "°";
  }
}

// Each face of the cube at barycentrics (0.2, 0.3): the three vertex colours
// Assimp reads, weighted 0.5, 0.2, 0.3.
TEST_F(SamplerNodes, MeshVertexColorChannelInterpolatesAssimpsVertexColours) {
  const std::string obj = testsupport::assimpModel("OBJ/cube_with_vertexcolors.obj");
  if (!testsupport::fileThere(obj)) GTEST_SKIP() << "assimp-testmodels missing";
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(obj, aiProcess_Triangulate);
  ASSERT_TRUE(scene && scene->mNumMeshes > 0) << importer.GetErrorString();
  ShadingGraph* g = manager.createGraph();
  ShadingNodeInstance* n = output(g, "TexMeshVertexColorChannel");
  n->param("uv_set_local_idx")->value.i = -1;
  int faces = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    ASSERT_TRUE(mesh->HasVertexColors(0));
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices != 3) continue;
      PayloadShadingNode p{};
      p.hitFlags = kernels::kShadingHitVertexColors;
      p.barycentrics[0] = 0.2f;
      p.barycentrics[1] = 0.3f;
      float expected[4] = {0, 0, 0, 0};
      const float weights[3] = {0.5f, 0.2f, 0.3f};
      for (int k = 0; k < 3; ++k) {
        const aiColor4D& c = mesh->mColors[0][face.mIndices[k]];
        const float rgba[4] = {c.r, c.g, c.b, c.a};
        for (int j = 0; j < 4; ++j) {
          p.vertexColors[k][j] = rgba[j];
          expected[j] += weights[k] * rgba[j];
        }
      }
      const std::vector<float> got = evaluate(g, n, p);
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(got[size_t(j)], expected[j], 1e-6f) << "face " << f << " channel " << j;
      ++faces;
    }
  }
  EXPECT_EQ(faces, 12);
  // Without vertex colours, -1 is the material's default channel, the hit's
  // first; a channel index reads its channel, w included.
  PayloadShadingNode none{};
  const float uvw[2][3] = {{0.25f, 0.5f, 0.75f}, {0.125f, 0.375f, 0.625f}};
  std::memcpy(none.uvw, uvw, sizeof uvw);
  EXPECT_EQ(evaluate(g, n, none), (std::vector<float>{0.25f, 0.5f, 0.75f, 1})) << "a hit without vertex colours";
  n->param("uv_set_local_idx")->value.i = 1;
  EXPECT_EQ(evaluate(g, n, none), (std::vector<float>{0.125f, 0.375f, 0.625f, 1})) << "channel 1";
  PayloadShadingNode coloured = none;
  coloured.hitFlags = kernels::kShadingHitVertexColors;
  EXPECT_EQ(evaluate(g, n, coloured), (std::vector<float>{0.125f, 0.375f, 0.625f, 1})) << "channel 1 beside vertex colours";
}

// ids_list (2, 1) with textures (red 0.2, red 0.1): sorted to (1, 2), each id
// picks its own texture by material id (mode 0) and object id (mode 1); an
// unlisted id the default texture, or id modulo the count with loop_textures.
TEST_F(SamplerNodes, MultiPicksTheTexturePairedWithTheHitsIdAfterSorting) {
  for (const int32_t mode : {0, 1}) {
    for (const int32_t loop : {0, 1}) {
      ShadingGraph* g = manager.createGraph();
      ShadingNodeInstance* multi = output(g, "TexMulti");
      multi->param("mode")->value.i = mode;
      multi->param("loop_textures")->value.i = loop;
      const int32_t ids[2] = {2, 1};
      multi->param("ids_list")->setWords(ids, 2);
      ShadingNodeParamValue* list = multi->param("textures_list");
      list->setListCount(2);
      list->value.elements[0].subGraph = constantSubGraph(g, "two", 0.2f);
      list->value.elements[1].subGraph = constantSubGraph(g, "one", 0.1f);
      ShadingNodeParamValue* fallback = multi->param("default_texture");
      fallback->value.tex.subGraph = constantSubGraph(g, "default", 0.9f);
      fallback->present = 1;
      const struct {
        uint32_t id;
        float red;
      } hits[] = {{1, 0.1f}, {2, 0.2f}, {7, loop ? 0.2f : 0.9f}};
      for (const auto& h : hits) {
        PayloadShadingNode p{};
        (mode == 0 ? p.materialId : p.objectId) = h.id;
        (mode == 0 ? p.objectId : p.materialId) = 5;  // the other id does not matter
        EXPECT_FLOAT_EQ(evaluate(g, multi, p)[0], h.red) << "mode " << mode << " loop " << loop << " id " << h.id;
      }
    }
  }
}

// Along a hair strand distance_along_strand goes from 0 at the root to 1 at
// the tip; on a triangle every output answers its default.
TEST_F(SamplerNodes, HairSamplerRunsRootToTipOnHairAndAnswersDefaultsOnTriangles) {
  const struct {
    const char* output;
    uint32_t kind;
    std::vector<float> offHair;
  } outputs[] = {{"distance_along_strand", kParamTexFloat, {0.0f}},
                 {"distance_along_strand_absolute", kParamTexFloat, {0.0f}},
                 {"position_across_strand", kParamTexFloat, {0.5f}},
                 {"hair_color", kParamTexAColor, {1, 1, 1, 1}},
                 {"hair_transparency", kParamTexAColor, {0, 0, 0, 1}},
                 {"random_by_strand", kParamTexFloat, {0.0f}}};
  for (const auto& o : outputs) {
    ShadingGraph* g = manager.createGraph();
    ShadingNodeInstance* s = output(g, "TexHairSampler", o.output, o.kind);
    testing::feedShadingInput(*s, "hair_max_distance", g->addFloatConstant(0.0f));
    PayloadShadingNode triangle{};
    EXPECT_EQ(evaluate(g, s, triangle), o.offHair) << o.output;
  }

  ShadingGraph* g = manager.createGraph();
  ShadingNodeInstance* along = output(g, "TexHairSampler", "distance_along_strand", kParamTexFloat);
  testing::feedShadingInput(*along, "hair_max_distance", g->addFloatConstant(0.0f));
  float previous = -1.0f;
  for (int i = 0; i <= 8; ++i) {
    PayloadShadingNode p{};
    p.hitFlags = kernels::kShadingHitHair;
    p.hairV = float(i) / 8.0f;
    p.hairLength = 3.0f;
    const float value = evaluate(g, along, p)[0];
    EXPECT_GT(value, previous);
    previous = value;
    if (i == 0) EXPECT_EQ(value, 0.0f) << "root";
    if (i == 8) EXPECT_EQ(value, 1.0f) << "tip";
  }
}

}  // namespace
}  // namespace zvdx
