// Graph building through the material layer's services: the UV set rows of
// the channel-reading types take their positions in the material's UV
// channel list, and bitmap nodes hold texture-manager slots until their
// graph goes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/image_oracles.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/material_services_fixture.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/materials/uv_channels.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_build_context.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {
namespace {

// Builds shading graphs from parsed plug-ins and checks the values that the material layer writes
// into their nodes. One build context is shared by all the graphs of a test, so UV channels
// collect in a single list and a node's position depends on what was built before it. Bitmap nodes
// instead take slots in the texture manager, which the graph holds until deleteGraph.
class ShadingServices : public testing::MaterialServicesTest {
 protected:
  // The base class must run first, since the list's registry points into the material manager it
  // creates.
  void SetUp() override {
    MaterialServicesTest::SetUp();
    list.registry = &materials->uvChannelNames;
    context.materialContext = &material;
    context.animContext = &anim;
    context.uvChannels = &list;
  }
  // The node of the plug-in's own type in a graph built for it.
  ShadingNodeInstance* built(ShadingGraph* g, const char* name) {
    ShadingNodeInstance* result = g->addTexture(scene->find(name), nullptr, kParamTexAColor, true, &context);
    EXPECT_NE(result, nullptr) << name;
    // addTexture may answer with a CommonTexture node placed around the plug-in's own. Its input__
    // value is the position of the wrapped node in g->nodes, so one step leads to the node the
    // tests want.
    if (result && std::strcmp(result->desc->name, "CommonTexture") == 0)
      result = g->nodes[result->param("input__")->value.tex.input];
    return result;
  }

  UVChannelList list;
  MaterialContext material;
  AnimBindContext anim;
  ShadingGraphBuildContext context;
};

TEST_F(ShadingServices, UVSetRowsTakeTheirPositionsInTheMaterialList) {
  parse(R"(
UVWGenChannel "channel" { uvw_channel = int 3; }
UVWGenChannel "default" { uvw_channel = int 1; }
TexTenvorTile "tile" { uv_channel = int 4; center_channel = int 5; }
TexMultiX "multi" {}
TexUserColor "user" { user_attribute = string "paint"; }
UVWGenMayaPlace2dTexture "maya" { uv_set_name = string "map2"; }
)");
  ASSERT_NE(graphs->services, nullptr);
  ShadingGraph* g = graphs->createGraph();
  struct Case {
    const char* plugin;
    const char* row;
    int32_t position;
  };
  // The order of the cases matters, because a channel gets the next free position when it is first
  // met. Channel 3 takes 0, channel 1 gets -1 and uses no entry, and the tile's channels 4 and 5
  // take 1 and 2. Building the tile again for its later rows finds the same entries and adds none.
  const Case cases[] = {
      {"channel", "uv_set_local_idx", 0},  {"default", "uv_set_local_idx", -1},
      {"tile", "uv_channel_local_idx", 1}, {"tile", "center_channel_local_idx", 2},
      {"tile", "id_channel_local_idx", 3}, {"multi", "tenvorID_channel_local_idx", 3},
      {"user", "uv_set_local_idx", 4},     {"maya", "uv_set_local_idx", 5},
  };
  for (const Case& c : cases) {
    ShadingNodeInstance* n = built(g, c.plugin);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->param(c.row), nullptr) << c.row;
    EXPECT_EQ(n->param(c.row)->value.i, c.position) << c.plugin << " " << c.row;
  }
  // Positions 0 to 5: channels 3, 4, 5 and 99, then the entries of the two plug-ins that name
  // their set, "paint" and "map2". Entry 99 is shared by the tile's id row and the row of "multi",
  // which is why both expect 3.
  EXPECT_EQ(list.count, 6);
  EXPECT_EQ(list.entries[0].channel, 3);
  EXPECT_EQ(list.entries[3].channel, 99);
}

TEST_F(ShadingServices, BitmapNodesHoldTheirTextureSlots) {
  parse("BitmapBuffer \"file\" { file = string \"" +
        testsupport::assimpModel("glTF2/textureTransform/UV.png") +
        "\"; }\nTexBitmap \"bitmap\" { bitmap = ref \"file\"; }\n");
  ShadingGraph* g = graphs->createGraph();
  ShadingNodeInstance* bitmap = built(g, "bitmap");
  // Copied out of the node now, because the node goes with its graph and the slot is still needed
  // after deleteGraph.
  const int32_t slot = bitmap->param("bitmap_tex_id")->value.i;
  ASSERT_EQ(slot, 0);
  ASSERT_EQ(g->textures.size(), 1u);
  EXPECT_EQ(textures->useCount(slot), 1);
  // Waiting for the loads first means that the count read next is no longer affected by loading,
  // and what is left is the graph's own reference.
  textures->waitForTextureLoads(false, nullptr, nullptr);
  EXPECT_EQ(textures->referenceCount(slot), 1) << "the graph's";
  graphs->deleteGraph(g);
  EXPECT_EQ(textures->referenceCount(slot), 0);
}

// Pixels given inline, with no file behind them, must follow the same ownership: one slot recorded
// in the graph, one reference after loading, none once the graph is deleted.
TEST_F(ShadingServices, RawBitmapBuffersTakeAPluginSlot) {
  parse(R"(
RawBitmapBuffer "raw" { pixels_type = int 0; width = int 1; height = int 1; pixels = ints [-1]; }
TexBitmap "bitmap" { bitmap = ref "raw"; }
)");
  ShadingGraph* g = graphs->createGraph();
  ShadingNodeInstance* bitmap = built(g, "bitmap");
  const int32_t slot = bitmap->param("bitmap_tex_id")->value.i;
  ASSERT_GE(slot, 0);
  EXPECT_EQ(g->textures.size(), 1u);
  EXPECT_FALSE(bitmap->animatedBitmap);
  textures->waitForTextureLoads(false, nullptr, nullptr);
  EXPECT_EQ(textures->referenceCount(slot), 1);
  graphs->deleteGraph(g);
  EXPECT_EQ(textures->referenceCount(slot), 0);
}

}  // namespace
}  // namespace zvdx
