// The coordinate, bitmap and projection node callables on records the graph
// manager writes: every type of the coordinate, bitmap and sampler set inside
// its record and slots with finite results, the bitmap placement against
// numpy's coordinates through the real texture fetch, the hit's UVW and the
// bump offsets, and the tri-planar and normal-map projections.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/rgba8_fetch_texture.h"
#include "support/shading_graph_building.h"
#include "zvdx/kernels/bake_kernels.h"
#include "zvdx/kernels/material_inputs_at.h"
#include "zvdx/kernels/material_resolve.h"
#include "zvdx/kernels/path_scene.h"
#include "zvdx/kernels/records/texture_info.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/texture_fetch.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {
namespace {

using kernels::PayloadShadingNode;

// Nodes' float parameters lie in the stream as integer words, so hand-written records need the bit
// pattern and not a converted value.
int32_t coordsBits(float v) { return std::bit_cast<int32_t>(v); }

// The types that the random-record test runs one after another; a type added here is picked up
// without further changes.
const char* const kCoordsTypes[] = {
    "UVWGenChannel", "UVWGenRandomizer", "UVWGenObject", "UVWGenTenvor", "UVWGenMayaPlace2dTexture",
    "UVWGenSelect", "MappedTexture", "TexUVW", "TexUVWGenToTexture", "TexBitmap", "TexTriPlanar",
    "TexTenvorTile", "TexNormalMapFlip", "TexFalloff", "TexFresnel", "TexComplexFresnel", "TexThinFilm",
    "TexEdges", "TexSampler", "TexMeshVertexColorChannel", "TexUserColor", "TexHairSampler", "TexMaxHairInfo",
    "TexZorvFurSampler", "TexMulti", "TexMultiX", "TexOstrelColor"};

// Fixture that runs node callables on the CPU: write turns a graph into stream words, run
// evaluates them over a small slot array, and at supplies a plain hit.
class CoordNodes : public ::testing::Test {
 protected:
  // The device table is empty because the streams are read straight from memory and nothing is
  // uploaded.
  ShadingGraphManager manager{ZUtils::Table<Device*, 100>(), nullptr};

  // The graph finalised and written; its start in `stream`.
  int32_t write(ShadingGraph* g, std::vector<int32_t>& stream) {
    // Finalising gives the nodes their slots and outputs, so it has to come before the words are
    // written. The start returned is valid for this stream alone, since each call begins with an
    // empty table.
    g->finalize("coords test", false);
    ZUtils::Table<int32_t, 0> words;
    EXPECT_TRUE(g->serialize(words, false, nullptr, false));
    stream.assign(words.begin(), words.end());
    return g->streamStart;
  }
  // Runs the graph at `start`; the output node's `width` floats.
  std::vector<float> run(const std::vector<int32_t>& stream, int32_t start, int32_t slot, PayloadShadingNode p,
                         uint32_t width = 4) {
    // 64 slots are the limit for graphs run this way; `slot` plus `width` must stay within them.
    // They start at zero, so a node that writes nothing reads as zeros.
    std::vector<float> slots(64, 0.0f);
    // The payload is a by-value copy, so these pointers to the caller's stream and the local slots
    // do not outlast the call in the caller's payload.
    p.nodes = stream.data();
    p.nodeWordCount = uint32_t(stream.size());
    p.localResults = slots.data();
    p.localResultCount = uint32_t(slots.size());
    testing::NodeCallableContext context;
    kernels::evaluateShadingGraph(p, context, start);
    return std::vector<float>(slots.begin() + slot, slots.begin() + slot + width);
  }
  // Each UV channel gets the same coordinates, so the result does not depend on the channel a
  // generator picks. Normal and view direction both point along +z.
  static PayloadShadingNode at(float u, float v, float w = 0.0f) {
    PayloadShadingNode p{};
    for (uint32_t c = 0; c < kernels::kShadingUVChannels; ++c) {
      p.uvw[c][0] = u;
      p.uvw[c][1] = v;
      p.uvw[c][2] = w;
    }
    p.normal[2] = 1.0f;
    p.viewDir[2] = 1.0f;
    return p;
  }
  // A channel generator feeding `type` (its "uvwgen" or "input"), the latter the output.
  std::pair<ShadingNodeInstance*, ShadingNodeInstance*> generatorInto(ShadingGraph* g, const char* type,
                                                                       const char* row) {
    // Returned in this order, generator first, so that tests can set the generator's parameters
    // and read the result at the second node's slot.
    ShadingNodeInstance* gen = testing::addShadingNode(*g, "UVWGenChannel");
    ShadingNodeInstance* tex = testing::addShadingNode(*g, type, nullptr, kParamTexAColor, true);
    testing::feedShadingInput(*tex, row, testing::nodeRef(gen));
    return {gen, tex};
  }
};

// Records of default nodes, then the same records with random words (and
// random hit data), each alone in a stream of its exact length (AddressSanitizer
// sees any read past it), in the middle of guarded slots.
TEST_F(CoordNodes, EveryTypeStaysInItsRecordAndSlotsWithFiniteResults) {
  // A fixed seed, so a failing type and round can be run again with the same words.
  std::mt19937 random(67);
  // 2 x 2 texels of 4 bytes each, all mid-range; the content matters little, as the check is for
  // finite results.
  const std::string texels(16, '\x80');
  testing::Rgba8FetchTexture texture(2, 2, texels);
  kernels::TextureFetcher fetcher(texture.bindings);
  for (const char* type : kCoordsTypes) {
    ShadingGraph* g = manager.createGraph();
    ShadingNodeInstance* n = testing::addShadingNode(*g, type, nullptr, kParamTexAColor, true);
    ASSERT_NE(n, nullptr) << type;
    std::vector<int32_t> written;
    const int32_t start = write(g, written);
    ASSERT_GE(start, 0) << type;
    // The second word of a record is its length in words, which bounds the copy made for each
    // round.
    const uint32_t length = uint32_t(written[size_t(start) + 1]);
    const uint32_t width = uint32_t(n->outputWidth);
    // Slots 0 to 7 guard the front, the node writes from 8, and 12 onwards lies behind a node of
    // width 4. The total of 24 leaves room for sub-graphs above 12.
    constexpr uint32_t kSlot = 8, kOwnSlots = 12, kSlots = 24;
    for (int round = 0; round < 200; ++round) {
      // A fresh vector of exactly `length` words, so a read past the record leaves the allocation
      // and does not land in a neighbouring record.
      std::vector<int32_t> record(written.begin() + start, written.begin() + start + length);
      record[2] = kSlot;
      PayloadShadingNode p = at(0.3f, 0.7f, 0.1f);
      if (round > 0) {
        // Round 0 keeps the defaults. Later rounds leave words 0 to 2 alone: the type picks the
        // callable, the length bounds the record and the slot places the output.
        for (uint32_t k = 3; k < length; ++k) {
          if (k == 4 && n->desc->mixedOutputWidths) continue;  // the slot's width, as graph building wrote it
          // Four kinds of word: small integers that pass as indices or modes, ordinary floats,
          // arbitrary bits, and NaN or infinity by turns.
          const uint32_t pick = random() % 4;
          record[k] = pick == 0   ? int32_t(random() % 40)
                      : pick == 1 ? coordsBits(std::uniform_real_distribution<float>(-4, 4)(random))
                      : pick == 2 ? int32_t(random())
                                  : coordsBits(round % 2 ? NAN : INFINITY);
        }
        // Fills the hit as one run of floats, which holds as long as the payload has nothing but
        // floats from position up to objectId. About one in nine becomes NaN.
        float* floats = &p.position[0];
        for (float* f = floats; f < reinterpret_cast<float*>(&p.objectId); ++f)
          *f = random() % 9 == 0 ? NAN : std::uniform_real_distribution<float>(-3, 3)(random);
        // The same for the floats from viewDir up to the textures pointer, with infinity as the
        // odd value. The pointer itself is set below.
        for (float* f = &p.viewDir[0]; f < reinterpret_cast<float*>(&p.textures); ++f)
          *f = random() % 9 == 0 ? INFINITY : std::uniform_real_distribution<float>(-3, 3)(random);
        p.objectId = random();
        p.faceId = random();
        p.materialId = random() % 4;
        p.hitFlags = random() % 4;
        p.strandId = random();
        // Each third round runs without textures, so nodes must cope with a null fetcher too.
        p.textures = round % 3 ? &fetcher : nullptr;
      }
      // Sub-graphs run above the graph's own slots, which hold the node's.
      if (n->desc->hasOnDemandInputs && uint32_t(record[5]) < kOwnSlots) record[5] = int32_t(kOwnSlots);
      // 7 marks an untouched slot; a write outside the node's range shows as another value.
      std::vector<float> slots(kSlots, 7.0f);
      p.nodes = record.data();
      p.nodeWordCount = length;
      p.record = 0;
      p.localResults = slots.data();
      p.localResultCount = kSlots;
      testing::NodeCallableContext context;
      // The record's first word is the index into the table of callables, the same choice that
      // graph evaluation makes for its nodes.
      const d3d12::rt::CallableKernel& k = kernels::shadingNodeCallables()[size_t(record[0])];
      k.callable(&p, context);
      for (uint32_t s = 0; s < kSlots; ++s) {
        if (s >= kSlot && s < kSlot + width)
          EXPECT_TRUE(std::isfinite(slots[s])) << type << " round " << round << " slot " << s;
        else if (!n->desc->hasOnDemandInputs || s < uint32_t(record[5]))
          ASSERT_EQ(slots[s], 7.0f) << type << " round " << round << " wrote slot " << s;
      }
    }
  }
}

// UV.png through a channel generator and a bitmap against the fetch at the
// coordinates numpy computes from repeat, offset, wrap (tile, mirror) and crop.
TEST_F(CoordNodes, BitmapPlacementEqualsTheFetchAtNumpysCoordinates) {
  // The model comes from outside the repository, so its absence skips the test instead of failing
  // it.
  const std::string png = testsupport::assimpModel("glTF2/textureTransform/UV.png");
  if (!testsupport::fileThere(png)) GTEST_SKIP() << "assimp-testmodels missing";
  uint32_t w = 0, h = 0;
  testsupport::pillowSize(png, w, h);
  const std::string rgba = testsupport::pillowPixels(png);
  ASSERT_GT(w, 0u);
  // Four bytes per pixel, which the fetch texture relies on when it reads the string.
  ASSERT_EQ(rgba.size(), size_t(w) * h * 4);
  testing::Rgba8FetchTexture texture(w, h, rgba);
  kernels::TextureFetcher fetcher(texture.bindings);

  std::mt19937 random(2);
  std::vector<std::pair<float, float>> uvs;
  // The range reaches beyond 0 to 1 on both sides, so negative and repeated coordinates meet the
  // wrapping and the crop.
  for (int i = 0; i < 40; ++i)
    uvs.push_back({std::uniform_real_distribution<float>(-1.3f, 2.3f)(random),
                   std::uniform_real_distribution<float>(-1.3f, 2.3f)(random)});
  // Worked examples for u. Tile: 0.7 x 2 + 0.1 = 1.5 wraps to 0.5. Mirror: 1.2 x 1.5 - 0.3 = 1.5
  // folds back to 0.5. Crop: 1.2 x 0.8 + 0.1 = 1.06 is outside, so the fallback colour appears.
  const struct {
    const char* what;
    float repeat[2], offset[2];
    int32_t wrap, crop, wrapMode;
  } cases[] = {
      {"tile", {2.0f, 3.0f}, {0.1f, 0.2f}, 1, 0, 0},
      {"tile, the generator's fast path", {2.0f, 3.0f}, {0.1f, 0.2f}, 1, 0, 1},
      {"mirror", {1.5f, 0.75f}, {-0.3f, 0.05f}, 2, 0, 1},
      {"crop", {0.8f, 1.25f}, {0.1f, -0.2f}, 0, 1, 1},
  };
  for (const auto& c : cases) {
    std::ostringstream script;
    // Nine significant digits carry a float through text and back without loss; fewer would shift
    // the coordinates that the script works with.
    script.precision(9);
    script << "import numpy as np\nuv = np.array([";
    for (const auto& [u, v] : uvs) script << "[" << u << "," << v << "],";
    // The script computes in float32 like the node, so both round in the same precision. Inside is
    // decided before wrapping, on the transformed coordinates.
    script << "], dtype=np.float32)\n"
           << "x = uv * np.array([" << c.repeat[0] << "," << c.repeat[1] << "], dtype=np.float32) + np.array(["
           << c.offset[0] << "," << c.offset[1] << "], dtype=np.float32)\n"
           << "inside = np.all((x >= 0) & (x <= 1), axis=1) if " << c.crop << " else np.ones(len(x), bool)\n"
           << "if " << c.wrap << " == 1: x = x - np.floor(x)\n"
           << "if " << c.wrap << " == 2:\n  t = x - 2 * np.floor(x / 2)\n  x = np.where(t <= 1, t, 2 - t)\n"
           << "for (a, b), i in zip(x, inside): print('%.9g %.9g %d' % (a, b, i))\n";
    testsupport::ScratchDir dir;
    testsupport::writeBytes(dir.file("placement.py"), script.str());
    std::istringstream oracle(testsupport::runTool(std::string(testsupport::kPython) + " " + dir.file("placement.py")));

    ShadingGraph* g = manager.createGraph();
    auto [gen, bitmap] = generatorInto(g, "TexBitmap", "uvwgen");
    // The matrix is three rows of three followed by the translation, so the repeats stand on the
    // diagonal at 0 and 4 and the offsets at 9 and 10.
    float* m = gen->param("uvw_transform")->value.matrix;
    const float transform[12] = {c.repeat[0], 0, 0, 0, c.repeat[1], 0, 0, 0, 1, c.offset[0], c.offset[1], 0};
    std::memcpy(m, transform, sizeof transform);
    for (const char* row : {"wrap_u", "wrap_v"}) gen->param(row)->value.i = c.wrap;
    for (const char* row : {"crop_u", "crop_v"}) gen->param(row)->value.i = c.crop;
    // The two tile cases differ in this value alone and must give the same picture.
    gen->param("wrap_mode")->value.i = c.wrapMode;
    for (int k = 0; k < 3; ++k) gen->param("coverage")->value.v[k] = 1.0f;
    // The colour expected wherever the script reports a point outside the crop.
    testing::feedShadingInput(*bitmap, "nouvw_color", g->addAColorConstant(0.25f, 0.5f, 0.75f, 1.0f));
    bitmap->param("bitmap_tex_id")->value.i = 0;
    // Colour space 0 and an inverse gamma of 1 leave the texels as stored, to match the linear
    // transfer of the reference fetch below.
    bitmap->param("bitmap_color_space")->value.i = 0;
    bitmap->param("bitmap_inv_gamma")->value.f = 1.0f;
    std::vector<int32_t> stream;
    const int32_t start = write(g, stream);
    int cropped = 0;
    for (const auto& [u, v] : uvs) {
      float eu = 0, ev = 0;
      int inside = 0;
      // The script prints one line per point in the order of uvs, so the stream is read in step
      // with this loop.
      ASSERT_TRUE(oracle >> eu >> ev >> inside) << c.what;
      PayloadShadingNode p = at(u, v);
      p.textures = &fetcher;
      const std::vector<float> got = run(stream, start, bitmap->slot, p);
      // The reference goes through the same fetcher as the node, so a difference points at the
      // coordinates and not at the filtering.
      kernels::TextureFetchRequest r;
      r.slot = 0;
      r.u = eu;
      r.v = ev;
      r.transfer = kernels::kTransferLinear;
      const d3d12::engine::Float4 f = fetcher.fetch(r);
      const std::vector<float> expected =
          inside ? std::vector<float>{f.x, f.y, f.z, f.w} : std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f};
      cropped += !inside;
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[size_t(k)], expected[size_t(k)], 2e-3f) << c.what << " at " << u << ", " << v << " channel " << k;
    }
    // Without this, a crop case whose points all fell inside would pass and show nothing about the
    // fallback.
    if (c.crop) EXPECT_GT(cropped, 5) << "some points fall outside the crop";
  }
}

// (u, v, w) of the hit through a channel generator, its bump offsets, and the
// texture bake of the same graph into the UV gradient.
TEST_F(CoordNodes, ChannelToTextureGivesTheHitUvwBumpOffsetsAndTheBakedGradient) {
  ShadingGraph* g = manager.createGraph();
  auto [gen, tex] = generatorInto(g, "TexUVWGenToTexture", "input");
  std::vector<int32_t> stream;
  int32_t start = write(g, stream);
  // Compared exactly: the identity placement must not touch the coordinates, w passes as the third
  // value, and the fourth is 1.
  EXPECT_EQ(run(stream, start, tex->slot, at(0.25f, 0.625f, 0.125f)), (std::vector<float>{0.25f, 0.625f, 0.125f, 1.0f}));

  // A power of two, so the offset itself is exact in a float.
  const float offset = 1.0f / 1024.0f;
  // Bit 1 moves u and bit 2 moves v by the offset. Bit 4 moves nothing by itself, and 5 = 4 + 1
  // still moves u.
  const struct {
    int32_t flags;
    float du, dv;
  } bumps[] = {{1, offset, 0}, {2, 0, offset}, {4, 0, 0}, {5, offset, 0}};
  for (const auto& b : bumps) {
    ShadingGraph* bumped = manager.createGraph();
    auto [bg, bt] = generatorInto(bumped, "TexUVWGenToTexture", "input");
    bg->param("bump_flags__")->value.i = b.flags;
    bg->param("bump_sampling_offset__")->value.f = offset;
    std::vector<int32_t> s;
    const int32_t at0 = write(bumped, s);
    const std::vector<float> got = run(s, at0, bt->slot, at(0.25f, 0.625f));
    EXPECT_FLOAT_EQ(got[0], 0.25f + b.du) << "flags " << b.flags;
    EXPECT_FLOAT_EQ(got[1], 0.625f + b.dv) << "flags " << b.flags;
  }

  // The bake runs the same graph once for each texel. With the whole 0 to 1 region and a graph
  // that returns its coordinates, the image must be the UV gradient.
  kernels::BakeParams bake{};
  bake.tileLimit = 1000;
  bake.tileSize = 8;
  bake.width = 16;
  bake.height = 8;
  const float region[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  std::memcpy(bake.region, region, sizeof region);
  bake.graphStart = start;
  // The bake has to read the output node's slot, and `slots` must cover the whole graph because
  // the evaluation uses that many floats as scratch.
  bake.resultSlot = uint32_t(tex->slot);
  bake.resultWidth = 4;
  bake.slots = uint32_t(g->totalSlots);
  std::vector<float> slots(bake.slots);
  testing::NodeCallableContext context;
  for (uint32_t y = 0; y < bake.height; ++y)
    for (uint32_t x = 0; x < bake.width; ++x) {
      float u, v;
      // The expected value comes from the function that also places the texels, so the test covers
      // the graph's evaluation and not the placement of texels.
      bake.texelUV(x, y, u, v);
      const kernels::BakeColor c =
          kernels::evaluateBakeNode(stream.data(), stream.size(), bake, u, v, slots.data(), nullptr, context);
      EXPECT_FLOAT_EQ(c.r, u) << x << ", " << y;
      EXPECT_FLOAT_EQ(c.g, v) << x << ", " << y;
      // The bake passes u and v alone, so the third coordinate comes out as 0.
      EXPECT_EQ(c.b, 0.0f);
      EXPECT_EQ(c.a, 1.0f);
    }
}

// TexTriPlanar in texture_mode 1 with only texture_x: graph finalisation
// points texture_y and texture_z at the same sub-graph, which shows the
// projected point on each axis. Hand-written: a sub-graph of a
// TexUVWGenToTexture, then the tri-planar record.
TEST_F(CoordNodes, TriPlanarShowsItsOneTextureOnEachAxisAndNormalMapFlipMirrors) {
  // Each record starts with its type and its length: {0, 2}, then {100, 8, ...}, then -1 as the
  // end. That is 2 + 8 + 1 = 11 words, so the tri-planar record begins at 11.
  std::vector<int32_t> stream = {0, 2, 100, 8, 0, 0, 0, 0, 0, 0, -1};
  const int32_t planar = int32_t(stream.size());
  std::vector<int32_t> record(57, 0);
  record[0] = 9;
  record[1] = 57;
  record[2] = 0;
  record[4] = 4;  // the output width
  record[5] = 4;  // the graph's own slots
  record[7] = 1;
  // The starts of the sub-graphs for x, y and z. The shared sub-graph lies at the beginning of the
  // stream, so all three are 0.
  record[8] = record[9] = record[10] = 0;
  record[13] = 0;  // blend: the dominant axis alone
  stream.insert(stream.end(), record.begin(), record.end());
  stream.push_back(-1);
  // The dominant axis drops out and the other two coordinates remain in order. With the point
  // (0.3, 0.55, 0.8), an x normal shows (0.55, 0.8), a y normal (0.3, 0.8) and a z normal (0.3,
  // 0.55). The sign of the normal does not matter here.
  const struct {
    float normal[3];
    float u, v;
  } axes[] = {{{1, 0.2f, 0.1f}, 0.55f, 0.8f}, {{0.1f, -1, 0.3f}, 0.3f, 0.8f}, {{0.2f, 0.1f, 1}, 0.3f, 0.55f}};
  for (const auto& a : axes) {
    PayloadShadingNode p = at(0, 0);
    p.position[0] = 0.3f;
    p.position[1] = 0.55f;
    p.position[2] = 0.8f;
    std::memcpy(p.normal, a.normal, sizeof a.normal);
    // Evaluation starts at the tri-planar record; the sub-graph ahead of it runs when the record
    // asks for it.
    const std::vector<float> got = run(stream, planar, 0, p);
    EXPECT_NEAR(got[0], a.u, 1e-6f) << a.normal[0] << " " << a.normal[1] << " " << a.normal[2];
    EXPECT_NEAR(got[1], a.v, 1e-6f);
    EXPECT_EQ(got[3], 1.0f);
  }

  // TexNormalMapFlip on a constant (0.2, 0.7, 0.9, 0.5).
  const struct {
    int32_t flipRed, flipGreen, swap;
    std::vector<float> expected;
  } flips[] = {{1, 0, 0, {0.8f, 0.7f, 0.9f, 0.5f}},
               {0, 1, 0, {0.2f, 0.3f, 0.9f, 0.5f}},
               {0, 0, 1, {0.7f, 0.2f, 0.9f, 0.5f}},
               {0, 0, 0, {0.2f, 0.7f, 0.9f, 0.5f}}};
  for (const auto& f : flips) {
    // A record of 11 words, type 83: the constant's four floats are words 4 to 7 and the three
    // switches words 8 to 10. The -1 after it ends the graph.
    const std::vector<int32_t> s = {83, 11, 0, 0x4, coordsBits(0.2f), coordsBits(0.7f), coordsBits(0.9f),
                                    coordsBits(0.5f), f.flipRed, f.flipGreen, f.swap, -1};
    const std::vector<float> got = run(s, 0, 0, at(0, 0));
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[size_t(k)], f.expected[size_t(k)], 1e-6f) << f.flipRed << f.flipGreen << f.swap;
  }
}

// Graph finalisation of a tri-planar node in texture_mode 1 with texture_x
// alone gives texture_y and texture_z the same sub-graph word.
TEST_F(CoordNodes, TriPlanarModeOneSharesTheOnlyTextureInItsRecord) {
  ShadingGraph* g = manager.createGraph();
  ShadingNodeInstance* planar = testing::addShadingNode(*g, "TexTriPlanar", nullptr, kParamTexAColor, true);
  planar->param("texture_mode")->value.i = 1;
  ShadingGraph* sub = g->addSubGraph("x");
  testing::addShadingNode(*sub, "TexUVWGenToTexture", nullptr, kParamTexAColor, true);
  // Both the pointer and the present mark are set, as feeding the input from a sub-graph is done
  // by hand here; y and z are left unset for finalisation to fill.
  ShadingNodeParamValue* x = planar->param("texture_x");
  x->value.tex.subGraph = sub;
  x->present = 1;
  std::vector<int32_t> stream;
  const int32_t start = write(g, stream);
  // Writing the parent also writes its sub-graph into the same stream, so its start can be
  // compared with the words of the record.
  ASSERT_GE(sub->streamStart, 0);
  const size_t r = size_t(start);
  EXPECT_EQ(stream[r], 9);
  // Words 8, 9 and 10 are the inputs for x, y and z. An unset y or z would otherwise have no graph
  // to show when its axis dominates.
  EXPECT_EQ(stream[r + 8], sub->streamStart);
  EXPECT_EQ(stream[r + 9], sub->streamStart);
  EXPECT_EQ(stream[r + 10], sub->streamStart);
  PayloadShadingNode p = at(0, 0);
  p.position[0] = 0.3f;
  p.position[1] = 0.55f;
  p.position[2] = 0.8f;
  // The plain hit has its normal along z, so z is cleared as x is set; the x axis then shows the
  // point's (y, z).
  p.normal[0] = 1.0f;
  p.normal[2] = 0.0f;
  const std::vector<float> got = run(stream, start, planar->slot, p);
  EXPECT_NEAR(got[0], 0.55f, 1e-6f);
  EXPECT_NEAR(got[1], 0.8f, 1e-6f);
}

// A nested on-demand input whose own-slot word would carry the sub-graph's
// base past 2^32 runs nothing instead of wrapping onto the caller's slots.
TEST_F(CoordNodes, OnDemandInputWithACorruptOwnSlotWordLeavesTheCallersSlots) {
  const std::vector<int32_t> stream = {0, 2, 100, 8, 0, 0, 0, 0, 0, 0, -1};
  std::vector<float> slots(32, 7.0f);
  PayloadShadingNode p = at(0.5f, 0.25f);
  p.nodes = stream.data();
  p.nodeWordCount = uint32_t(stream.size());
  p.localResults = slots.data();
  p.localResultCount = uint32_t(slots.size());
  // A base above zero, as for a caller that is itself nested; the own-slot word is added to it to
  // place the sub-graph.
  p.localResultBase = 8;
  testing::NodeCallableContext context;
  float out[4];
  // 8 + 0xFFFFFFFC is 2^32 + 4, which would become 4 in 32 bits and land among the caller's slots.
  // The sum has to be checked before it is narrowed.
  kernels::evaluateOnDemandInput(p, context, 0, 0xFFFFFFFCu, 4, out);
  // The array was not initialised, so the zeros are written by the call even though nothing ran.
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(slots, std::vector<float>(32, 7.0f));
  // The same input with 4 as its own-slot word puts the base at 12, within the 32 slots, so the
  // rejection above is due to the word and not to the stream.
  kernels::evaluateOnDemandInput(p, context, 0, 4, 4, out);
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0.5f, 0.25f, 0.0f, 1.0f})) << "a sound word still runs";
}

// A UVW-select material's generator tables reach UVWGenSelect through the
// resolution and the input evaluation: the id's generator (its normal-map
// variant in a normal-map graph), the default channel for an id without an
// entry or without a select around the record.
TEST_F(CoordNodes, UVWGenSelectRunsTheGeneratorTheMaterialListsForItsId) {
  constexpr int32_t kId = 5;
  // Both variants are written one after the other into this table, and each case copies it and
  // appends its own graph. The starts noted below therefore stay valid in each copy.
  ZUtils::Table<int32_t, 0> words;
  // The two variants of the listed generator: repeat 2 and repeat 3.
  int32_t variantStart[2];
  for (int variant = 0; variant < 2; ++variant) {
    ShadingGraph* sub = manager.createGraph();
    ShadingNodeInstance* gen = testing::addShadingNode(*sub, "UVWGenChannel", nullptr, kParamTexAColor, true);
    // Different repeats for the two variants, so the resulting checker tells which of them ran.
    const float r = variant == 0 ? 2.0f : 3.0f;
    const float transform[12] = {r, 0, 0, 0, r, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(gen->param("uvw_transform")->value.matrix, transform, sizeof transform);
    for (int k = 0; k < 3; ++k) gen->param("coverage")->value.v[k] = 1.0f;
    sub->finalize("listed generator", true);
    ASSERT_TRUE(sub->serialize(words, false, nullptr, false));
    variantStart[variant] = sub->streamStart;
  }
  struct Case {
    const char* what;
    int32_t id;
    bool normalMapGraph;
    int32_t material;  // the wrapper resolved; -1 the bare record
    float repeat;
  };
  // Each row gives the repeat that must show in the checker. A value of 1 stands for the default
  // channel, used when no listed generator applies.
  const Case cases[] = {
      {"listed id", kId, false, 0, 2.0f},
      {"listed id in a normal-map graph", kId, true, 0, 3.0f},
      {"id without an entry", kId + 1, false, 0, 1.0f},
      {"select under a material id", kId, false, 1, 2.0f},
      {"no select around the record", kId, false, -1, 1.0f},
  };
  // Tables A and B of the select: one dense entry each.
  const std::vector<int32_t> extra = {1, kId, variantStart[0], 1, kId, variantStart[1]};
  // Wrapper 0 is the select; its primary ~0 is negative and so names BRDF record 0. Wrapper 1 has
  // the non-negative primary 0 and leads to wrapper 0, so resolution must carry the select's
  // tables through one more level.
  HLSLMaterialData wrappers[2];
  wrappers[0].setEmpty();
  wrappers[0].flags = 4;
  wrappers[0].primary = ~0;
  wrappers[0].extraOffsetA = 0;
  wrappers[0].extraOffsetB = 3;
  wrappers[1].setEmpty();
  wrappers[1].flags = 7;
  wrappers[1].primary = 0;
  HLSLBRDFData brdf;
  brdf.setDefaults();
  // The tables are built over the address of brdf, whose inputGraph is set anew in each case
  // before the resolution runs.
  const kernels::MaterialTables tables{wrappers, extra, {&brdf, 1}};
  for (const Case& c : cases) {
    ShadingGraph* g = manager.createGraph();
    ShadingNodeInstance* select = testing::addShadingNode(*g, "UVWGenSelect");
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(select->param("uvw_transform")->value.matrix, identity, sizeof identity);
    select->param("uvwgen_id_int")->value.i = c.id;
    // The value 4 marks the graph as a normal-map one, which makes the node look in table B
    // instead of A.
    select->param("bump_flags__")->value.i = c.normalMapGraph ? 4 : 0;
    ShadingNodeInstance* checker = testing::addShadingNode(*g, "TexChecker", nullptr, kParamTexAColor, true);
    testing::feedShadingInput(*checker, "uvwgen", testing::nodeRef(select));
    // White 1, black 0 and full contrast give a result of exactly 0 or 1, so one float shows the
    // parity of the checker's cell.
    testing::feedShadingInput(*checker, "white_color", g->addAColorConstant(1, 1, 1, 1));
    testing::feedShadingInput(*checker, "black_color", g->addAColorConstant(0, 0, 0, 1));
    testing::feedShadingInput(*checker, "contrast", g->addFloatConstant(1.0f));
    g->finalize("select test", false);
    ZUtils::Table<int32_t, 0> stream = words;
    ASSERT_TRUE(g->serialize(stream, false, nullptr, false)) << c.what;
    brdf.inputGraph = g->streamStart;
    const std::vector<int32_t> nodeWords(stream.begin(), stream.end());

    // -1 for both offsets means that no select surrounds the record; the bare-record case keeps
    // it, and a resolution overwrites it.
    int32_t offsets[2] = {-1, -1};
    if (c.material >= 0) {
      const kernels::ResolvedMaterial r = kernels::resolveMaterial(tables, c.material, {});
      EXPECT_EQ(r.brdf, 0) << c.what;
      std::copy_n(r.uvwSelect, 2, offsets);
    }
    testing::NodeCallableContext context;
    kernels::MaterialInputsAt inputs(context, nodeWords.data(), uint32_t(nodeWords.size()), nullptr);
    // Must come before contextAt, which runs the graph and so needs the tables by then.
    inputs.setUvwSelect(extra, offsets);
    int differs = 0;
    // Points chosen so that no coordinate falls on a cell border at any of the repeats used, where
    // rounding could turn the parity.
    for (const float u : {0.05f, 0.2f, 0.3f, 0.45f, 0.6f, 0.7f, 0.85f, 0.95f}) {
      for (const float v : {0.1f, 0.35f, 0.65f, 0.9f}) {
        kernels::SurfaceHit hit;
        hit.uvSets = 1;
        hit.uv[0][0] = u;
        hit.uv[0][1] = v;
        const kernels::MaterialInputContext got = inputs.contextAt(hit, brdf);
        ASSERT_NE(got.graphResults, nullptr) << c.what;
        const float value = got.graphResults[checker->slot];
        // The checker at its own frequency, at the generator's coordinates.
        const int parity = (int(std::floor(2.0f * u * c.repeat)) + int(std::floor(2.0f * v * c.repeat))) & 1;
        const int plain = (int(std::floor(2.0f * u)) + int(std::floor(2.0f * v))) & 1;
        EXPECT_FLOAT_EQ(value, parity ? 0.0f : 1.0f) << c.what << " at " << u << ", " << v;
        differs += parity != plain;
      }
    }
    // Guards the choice of points: if both patterns agreed everywhere, a node that ignored the
    // material's tables would pass as well.
    if (c.repeat != 1.0f) EXPECT_GT(differs, 4) << c.what << ": the points tell the repeat from the default";
  }
}

}  // namespace
}  // namespace zvdx
