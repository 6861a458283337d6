// The registry of node types in the shading-graph manager: ids and names,
// callable names, the flags derived from the rows and from the renderer
// library's definitions of each plug-in type, pass-through rows and the
// wrapper parameter maps.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_runtime_host.h"
#include "support/zorv_text_scene.h"
#include "zvdx/kernels/shading_node_kernels.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {
namespace {

// Checks what ShadingGraphManager registers for its node types and what it derives from the
// plug-in descriptions it is given. The fixture builds a manager over the full catalogue, and its
// helpers look up types, rows and catalogue indices for comparison. Where a test must control
// exactly which parameter names a type declares, it builds a second manager from kRegOwnRows
// instead. In both cases the row data has to exist before the manager, whose constructor takes the
// plug-in manager from it. The last test also overwrites registered rows to see which
// constructions touch them.
constexpr const char* kRegCommonNames[] = {
    "compatibility_with", "alpha_from_intensity", "invert",       "invert_alpha", "color_mult",
    "color_offset",       "alpha_mult",           "alpha_offset", "color",        "out_transparency",
    "out_alpha",          "out_intensity"};

// Plug-in types of a test's own: TexChecker with every common and mapped
// name, TexCellular lacking only "out_intensity", TexOutput with all twelve
// common names, TexGrid with the mapped names but the last one misspelt.
const zorv::TypeRow kRegOwnRows[] = {
    {"TexChecker",
     {},
     {{"white_color", 11, "1 1 1 1"},
      {"compatibility_with", 0, "0"},
      {"alpha_from_intensity", 0, "0"},
      {"invert", 3, "0"},
      {"invert_alpha", 3, "0"},
      {"color_mult", 11, "1 1 1 1"},
      {"color_offset", 11, "0 0 0 0"},
      {"alpha_mult", 13, "1"},
      {"alpha_offset", 13, "0"},
      {"color", 11, "1 1 1 1"},
      {"out_transparency", 11, "0 0 0 1"},
      {"out_alpha", 13, "1"},
      {"out_intensity", 13, "1"},
      {"placement_type", 0, "0"},
      {"u", 1, "0"},
      {"v", 1, "0"},
      {"w", 1, "1"},
      {"h", 1, "1"},
      {"jitter", 1, "0"},
      {"tile_u", 3, "1"},
      {"tile_v", 3, "1"},
      {"uv_noise_on", 3, "0"},
      {"uv_noise_animate", 3, "0"},
      {"uv_noise_amount", 1, "1"},
      {"uv_noise_levels", 1, "1"},
      {"uv_noise_size", 1, "1"},
      {"un_noise_phase", 1, "0"},
      {"tile", 0, "1"}}},
    {"TexCellular",
     {},
     {{"compatibility_with", 0, "0"},
      {"alpha_from_intensity", 0, "0"},
      {"invert", 3, "0"},
      {"invert_alpha", 3, "0"},
      {"color_mult", 11, "1 1 1 1"},
      {"color_offset", 11, "0 0 0 0"},
      {"alpha_mult", 13, "1"},
      {"alpha_offset", 13, "0"},
      {"color", 11, "1 1 1 1"},
      {"out_transparency", 11, "0 0 0 1"},
      {"out_alpha", 13, "1"}}},
    {"TexOutput",
     {},
     {{"compatibility_with", 0, "0"},
      {"alpha_from_intensity", 0, "0"},
      {"invert", 3, "0"},
      {"invert_alpha", 3, "0"},
      {"color_mult", 11, "1 1 1 1"},
      {"color_offset", 11, "0 0 0 0"},
      {"alpha_mult", 13, "1"},
      {"alpha_offset", 13, "0"},
      {"color", 11, "1 1 1 1"},
      {"out_transparency", 11, "0 0 0 1"},
      {"out_alpha", 13, "1"},
      {"out_intensity", 13, "1"}}},
    {"TexGrid",
     {},
     {{"placement_type", 0, "0"},
      {"u", 1, "0"},
      {"v", 1, "0"},
      {"w", 1, "1"},
      {"h", 1, "1"},
      {"jitter", 1, "0"},
      {"tile_u", 3, "1"},
      {"tile_v", 3, "1"},
      {"uv_noise_on", 3, "0"},
      {"uv_noise_animate", 3, "0"},
      {"uv_noise_amount", 1, "1"},
      {"uv_noise_levels", 1, "1"},
      {"uv_noise_size", 1, "1"},
      {"uv_noise_phase", 1, "0"}}},
};

// Gives each test a new manager over the full catalogue. The lookup helpers record a failure
// themselves, so a misspelt name in a test shows up with that name in the message.
class NodeTypeRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: the next line passes on the plug-in manager that this object holds.
    rows = std::make_unique<testsupport::RowsManager>(zorv::catalogue::types());
    manager = std::make_unique<ShadingGraphManager>(ZUtils::Table<Device*, 100>(), rows->manager);
  }
  // Returns a default-made type when the name is missing, so callers can read fields without a
  // null check. The failure is recorded with EXPECT because ASSERT macros work only in functions
  // that return void.
  const ShadingNodeType& type(const char* name) const {
    const ShadingNodeType* t = manager->findPlugin(name);
    EXPECT_NE(t, nullptr) << name;
    static const ShadingNodeType none;
    return t ? *t : none;
  }
  // Returns null after recording the failure. The table-driven tests assert on the result before
  // they read it.
  const ShadingNodeParamTemplate* row(const char* typeName, const char* rowName) const {
    const ShadingNodeType& t = type(typeName);
    for (int32_t i = 0; i < t.paramCount; ++i)
      if (std::strcmp(t.params[i].name, rowName) == 0) return &t.params[i];
    ADD_FAILURE() << typeName << " has no row " << rowName;
    return nullptr;
  }
  // The definition index the catalogue gives the name in the type.
  int definitionIndex(const char* typeName, const char* name) const {
    // Asks the catalogue directly and not the shading-graph manager, which gives the tests an
    // independent value to compare with.
    PluginDesc* desc = rows->manager->getPluginDescByName(typeName);
    const auto t = zorv::catalogueTypeDesc(desc);
    // The -2 for a type without a catalogue description differs from the -1 that the rows and maps
    // use for a name without a definition, so a missing type cannot pass as a missing name.
    return t ? t->getParameterListDesc()->findParamDefIndex(name) : -2;
  }

  // Members are destroyed in reverse order, so the shading-graph manager goes before the rows
  // whose plug-in manager it was given. Swapping the two declarations would reverse that.
  std::unique_ptr<testsupport::RowsManager> rows;
  std::unique_ptr<ShadingGraphManager> manager;
};

TEST_F(NodeTypeRegistry, Ids_AreListPositionsAndNamesFindTheirTypeExactly) {
  // Fatal because fixed positions such as 31 and 32 are read below. The ids run from 0 to 107.
  ASSERT_EQ(manager->plugins.count, 108);
  EXPECT_EQ(manager->callableCount(), 108);
  for (int32_t i = 0; i < manager->plugins.count; ++i) {
    const ShadingNodeType* t = manager->plugins[i];
    SCOPED_TRACE(t->name);
    EXPECT_EQ(t->id, uint32_t(i));
    // Compares pointers, so if two types shared a name, the lookup would return the same one for
    // both and the other would fail here.
    EXPECT_EQ(manager->findPlugin(t->name), t);
    EXPECT_EQ(t->origin, i == 31 || i == 32 ? kShadingOriginInternal : kShadingOriginZorv);
  }
  EXPECT_STREQ(manager->plugins[31]->name, "CommonTexture");
  EXPECT_STREQ(manager->plugins[32]->name, "MappedTexture");
  ASSERT_NE(manager->findPlugin("TexChecker"), nullptr);
  EXPECT_EQ(manager->findPlugin("TexChecker")->id, 24u);
  // The lookup distinguishes case, and an empty, null or unregistered name gives null, not some
  // default type.
  EXPECT_EQ(manager->findPlugin("texchecker"), nullptr);
  EXPECT_EQ(manager->findPlugin(""), nullptr);
  EXPECT_EQ(manager->findPlugin(nullptr), nullptr);
  EXPECT_EQ(manager->findPlugin("TexPlanarWorld"), nullptr);
}

TEST_F(NodeTypeRegistry, CallableNames_CarryTheOriginsPrefixAndAreEmptyOutsideTheTypes) {
  EXPECT_EQ(manager->getCallableName(24), u"call_zorv_TexChecker");
  EXPECT_EQ(manager->getCallableName(31), u"call_internal_CommonTexture");
  EXPECT_EQ(manager->getCallableName(107), u"call_zorv_UVWGenSelect");
  // One below the first id and one past the last: both give an empty string, while 107 above is
  // still valid.
  EXPECT_EQ(manager->getCallableName(-1), u"");
  EXPECT_EQ(manager->getCallableName(108), u"");
}

// A type without a kernel of its own would run another type's code, or none.
TEST_F(NodeTypeRegistry, EveryType_HasACallableKernelOfItsOwnUnderItsCallableName) {
  const auto callables = kernels::shadingNodeCallables();
  // The loop indexes the kernels by type id, so the two lists must have the same length and the
  // same order.
  ASSERT_EQ(callables.size(), size_t(manager->callableCount()));
  std::set<void (*)(void*, d3d12::rt::ShaderContext&)> functions;
  for (int32_t i = 0; i < manager->callableCount(); ++i) {
    SCOPED_TRACE(manager->plugins[i]->name);
    const d3d12::rt::CallableKernel& k = callables[size_t(i)];
    ASSERT_NE(k.name, nullptr);
    // The kernel's name is a narrow string and the manager's is UTF-16. The range constructor
    // widens it character by character, which is enough for ASCII names like these.
    EXPECT_EQ(std::u16string(k.name, k.name + std::strlen(k.name)), manager->getCallableName(i));
    EXPECT_NE(k.callable, nullptr);
    // insert reports false in second when the function is already in the set, which is how a
    // kernel used for two types is noticed.
    EXPECT_TRUE(functions.insert(k.callable).second) << "shares its kernel with another type";
  }
}

TEST_F(NodeTypeRegistry, HeaderFlags_FollowTheOutputWidthsAndTheOnDemandRows) {
  // TexAColorOp has outputs of different widths, for example "red" with one component and "power"
  // with four. TexFloatOp shows that many outputs alone do not set the flag.
  EXPECT_EQ(type("TexAColorOp").mixedOutputWidths, 1);
  EXPECT_EQ(type("TexFloatOp").mixedOutputWidths, 0);
  EXPECT_EQ(type("TexFloatOp").outputCount, 24);
  EXPECT_EQ(type("TexFloatOp").firstParamWord(), 4u);  // output index word only
  // Listed in id order, because the loop below collects the names in that order and the vectors
  // are compared element by element. An extra type fails just as a missing one does.
  const std::vector<std::string> onDemand = {"TexTriPlanar", "TexTenvorTile", "TexOstrelColor",
                                             "TexMulti",     "TexMultiX",     "UVWGenSelect"};
  std::vector<std::string> found;
  for (const ShadingNodeType* t : manager->plugins)
    if (t->hasOnDemandInputs) {
      found.push_back(t->name);
      // Holds whatever the number of outputs: UVWGenSelect has a single one and still starts at
      // word 6, while TexBitmap, also with one but no on-demand input, starts at word 3.
      EXPECT_EQ(t->firstParamWord(), 6u) << t->name;  // header word 5 is the graph's slot count
    }
  EXPECT_EQ(found, onDemand);
}

TEST_F(NodeTypeRegistry, CatalogueWrapperParams_GiveTheFlagsAndMapsButNeverToTexOutput) {
  // The catalogue declares all twelve common names for TexOutput too.
  for (const char* name : kRegCommonNames) EXPECT_GE(definitionIndex("TexOutput", name), 0) << name;
  // Declaring the names is therefore not enough. TexOutput is an exception by type, and its map
  // stays null along with the flag.
  EXPECT_EQ(type("TexOutput").hasCommonTextureParams, 0);
  EXPECT_EQ(type("TexOutput").commonParamMap, nullptr);

  const ShadingNodeType& bitmap = type("TexBitmap");
  // Fatal because the maps are read next, and a type whose flag is off has a null map.
  ASSERT_EQ(bitmap.hasCommonTextureParams, 1);
  ASSERT_EQ(bitmap.hasMappedTextureParams, 1);
  const ShadingNodeType& common = type("CommonTexture");
  // Entry k of the map belongs to row k of the wrapper type and holds the index of the same-named
  // parameter in TexBitmap's own definitions, or -1 if there is none.
  for (int32_t k = 0; k < common.paramCount; ++k)
    EXPECT_EQ(bitmap.commonParamMap[size_t(k)], definitionIndex("TexBitmap", common.params[k].name))
        << common.params[k].name;
  // These three rows exist only in the wrapper. Fixing their value at -1 also shows that the loop
  // above compared real answers and not the -2 of a failed type lookup.
  EXPECT_EQ(bitmap.commonParamMap[0], -1);   // "input__"
  EXPECT_EQ(bitmap.commonParamMap[1], -1);   // "uvwgen__"
  EXPECT_EQ(bitmap.commonParamMap[10], -1);  // "skip_modifications"
  const ShadingNodeType& mapped = type("MappedTexture");
  for (int32_t k = 0; k < mapped.paramCount; ++k)
    EXPECT_EQ(bitmap.mappedParamMap[size_t(k)], definitionIndex("TexBitmap", mapped.params[k].name))
        << mapped.params[k].name;
  // Without a row known to be found, the loop above would also pass if every name were missing on
  // both sides.
  EXPECT_GE(bitmap.mappedParamMap[16], 0);  // "un_noise_phase"

  // A 3D texture declares neither group.
  EXPECT_EQ(type("TexNoiseMax").hasCommonTextureParams, 0);
  EXPECT_EQ(type("TexNoiseMax").hasMappedTextureParams, 0);
}

TEST_F(NodeTypeRegistry, WrapperFlags_NeedEveryNameOfTheGroup) {
  // Declared before the manager that uses it, and so destroyed after it.
  testsupport::RowsManager own(kRegOwnRows);
  ShadingGraphManager m(ZUtils::Table<Device*, 100>(), own.manager);
  const struct {
    const char* type;
    uint8_t common, mapped;
  } cases[] = {
      {"TexChecker", 1, 1},   // every name of both groups
      {"TexCellular", 0, 0},  // lacks only "out_intensity"
      {"TexOutput", 0, 0},    // all twelve, but never read this way
      {"TexGrid", 0, 0},      // "uv_noise_phase" is not "un_noise_phase"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const ShadingNodeType* t = m.findPlugin(c.type);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->hasCommonTextureParams, c.common);
    EXPECT_EQ(t->hasMappedTextureParams, c.mapped);
    // Flag and map must agree: the map exists exactly when the flag is 1, so code may test either
    // before reading entries.
    EXPECT_EQ(t->commonParamMap != nullptr, c.common == 1);
    EXPECT_EQ(t->mappedParamMap != nullptr, c.mapped == 1);
  }
  // The maps index the type's own definitions, in the wrapper rows' order.
  const ShadingNodeType* checker = m.findPlugin("TexChecker");
  // "white_color" takes definition 0 in the test's TexChecker, which puts "compatibility_with" at
  // 1. It is row 2 of the wrapper, after "input__" and "uvwgen__".
  EXPECT_EQ(checker->commonParamMap[2], 1);    // "compatibility_with"
  EXPECT_EQ(checker->commonParamMap[10], -1);  // "skip_modifications"
  // Counted in the same list: the thirteen entries up to "out_intensity" take 0 to 12,
  // "placement_type" is 13, and "tile" comes last at 27. The wrapper has "tile" in row 1, so the
  // map follows the wrapper's order and not the plug-in's.
  EXPECT_EQ(checker->mappedParamMap[1], 27);   // "tile"
  // The mapped flag is set although "wrap" is absent, so not every wrapper row counts for the
  // flag. A row without a definition just gets -1.
  EXPECT_EQ(checker->mappedParamMap[2], -1);   // "wrap" is not declared
  EXPECT_EQ(checker->mappedParamMap[3], 13);   // "placement_type"
  EXPECT_EQ(checker->mappedParamMap[17], -1);  // "jitter_cache"
}

TEST_F(NodeTypeRegistry, PassThroughRows_FollowTheTableAndInternalTypesPassOnlyTheirInput) {
  const ShadingNodeType& common = type("CommonTexture");
  for (int32_t i = 0; i < common.paramCount; ++i) {
    SCOPED_TRACE(common.params[i].name);
    // Exactly one row passes through, the first. A second marked row would fail as surely as an
    // unmarked "input__".
    EXPECT_EQ(common.params[i].passThrough, i == 0);  // "input__"
    EXPECT_EQ(common.params[i].definitionIndex, -1);
  }
  const ShadingNodeType& mapped = type("MappedTexture");
  // MappedTexture has no pass-through row at all, its "uvwgen" texture included.
  for (int32_t i = 0; i < mapped.paramCount; ++i) EXPECT_EQ(mapped.params[i].passThrough, 0);

  // Each type appears with rows of both sorts, so a rule that marked all of a type's inputs, or
  // none, would fail.
  const struct {
    const char* type;
    const char* row;
    uint8_t passThrough;
  } cases[] = {
      {"MayaMultiplyDivide", "color1", 1},  // the table's first input
      {"MayaMultiplyDivide", "color2", 1},  // follows "color1"
      {"MayaMultiplyDivide", "operation", 0},
      {"TexChecker", "white_color", 1},  // an average of two inputs
      {"TexChecker", "black_color", 1},
      {"TexChecker", "uvwgen", 0},
      {"TexCellular", "center_color", 1},
      {"TexCellular", "edge_color", 0},
      {"TexOutput", "texmap", 1},
      {"TexOutput", "color_mult", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.row);
    const ShadingNodeParamTemplate* r = row(c.type, c.row);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->passThrough, c.passThrough);
  }
}

TEST_F(NodeTypeRegistry, DefinitionIndices_AreTheCataloguesAndDerivedRowsHaveNone) {
  const struct {
    const char* type;
    const char* row;
  } cases[] = {
      {"TexChecker", "white_color"}, {"TexChecker", "uvwgen"},         {"UVWGenChannel", "uvw_transform"},
      {"TexFloatOp", "float_a"},     {"TexSampler", "refraction_ior"}, {"UVWGenSelect", "uvw_transform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.row);
    const ShadingNodeParamTemplate* r = row(c.type, c.row);
    ASSERT_NE(r, nullptr);
    // Needed beside the equality below, which would also hold if the row and the catalogue both
    // answered -1.
    EXPECT_GE(r->definitionIndex, 0);
    EXPECT_EQ(r->definitionIndex, definitionIndex(c.type, c.row));
  }
  // These rows have no parameter of that name in the catalogue, so they must carry -1 and not the
  // index of a neighbouring definition.
  for (const char* derived : {"invMatrix", "minUVScale", "bump_flags__", "uv_set_local_idx"})
    EXPECT_EQ(row("UVWGenChannel", derived)->definitionIndex, -1) << derived;
  EXPECT_EQ(row("TexBitmap", "bitmap_tex_id")->definitionIndex, -1);
}

TEST_F(NodeTypeRegistry, UnknownType_KeepsItsRowsAndASecondManagerWritesTheSameValues) {
  // Rows as the full catalogue left them.
  std::vector<std::pair<int32_t, uint8_t>> before;
  // Flattened in id order and then row order, so the comparison at the end catches a changed
  // value, a moved row and a different number of rows.
  for (const ShadingNodeType* t : manager->plugins)
    for (int32_t i = 0; i < t->paramCount; ++i)
      before.emplace_back(t->params[i].definitionIndex, t->params[i].passThrough);

  // A library that knows only the test's four types leaves TexSwirl's rows alone.
  ShadingNodeParamTemplate* swirl = manager->findPlugin("TexSwirl")->params;
  const int32_t swirlRows = manager->findPlugin("TexSwirl")->paramCount;
  for (int32_t i = 0; i < swirlRows; ++i) {
    // Marker values that differ from row to row, so a rewrite or a mix-up of rows shows. The
    // pass-through marker 7 is neither of the values 0 and 1 that the other tests expect.
    swirl[i].definitionIndex = 1000 + i;
    swirl[i].passThrough = 7;
  }
  {
    testsupport::RowsManager own(kRegOwnRows);
    ShadingGraphManager m(ZUtils::Table<Device*, 100>(), own.manager);
    const ShadingNodeType* t = m.findPlugin("TexSwirl");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->hasCommonTextureParams, 0);
    EXPECT_EQ(t->hasMappedTextureParams, 0);
    for (int32_t i = 0; i < swirlRows; ++i) {
      // Reads through the pointer saved earlier and not through the new manager, to catch a
      // constructor that resets or clears rows of types its library does not know.
      EXPECT_EQ(swirl[i].definitionIndex, 1000 + i) << swirl[i].name;
      EXPECT_EQ(swirl[i].passThrough, 7) << swirl[i].name;
    }
  }
  // Without a plug-in manager every type still registers.
  ShadingGraphManager bare(ZUtils::Table<Device*, 100>(), nullptr);
  // Types come from the manager's own list, so their number is still 108. TexBitmap loses the
  // mapped flag it has with the catalogue, as there are no definitions to find the names in.
  EXPECT_EQ(bare.plugins.count, 108);
  EXPECT_EQ(bare.findPlugin("TexBitmap")->hasMappedTextureParams, 0);

  // Built over the full catalogue again, after the markers were written. Any marker still seen
  // through this manager would make its TexSwirl entries differ from those saved at the start, so
  // registration must write the same values each time, whatever the rows held before.
  ShadingGraphManager again(ZUtils::Table<Device*, 100>(), rows->manager);
  std::vector<std::pair<int32_t, uint8_t>> after;
  for (const ShadingNodeType* t : again.plugins)
    for (int32_t i = 0; i < t->paramCount; ++i)
      after.emplace_back(t->params[i].definitionIndex, t->params[i].passThrough);
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace zvdx
