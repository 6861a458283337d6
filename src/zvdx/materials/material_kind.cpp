/*
 * Turns a plug-in type name into a small integer kind, and a kind into a display name. The two
 * tables meet only in the kind number: the pair table maps several types to one kind, and the name
 * table is indexed by it. The pairs are copied once into a hash map, which the lookup fills on
 * first use, so callers need no set-up call. Unknown input gives kind 0 or an empty name rather
 * than an error.
 */
#include "zvdx/materials/material_kind.h"

#include <atomic>
#include <mutex>

#include "utils/core/string_hash_map.h"

namespace zvdx {

namespace {

// The position is the kind, from 0 to 28, so an entry can't be inserted or removed without
// shifting the numbers in the pairs below. Kind 17 has an empty name and no plug-in type.
constexpr const char* kKindNames[] = {"Unknown",
                                      "Generic",
                                      "Emissive",
                                      "Orn Surface",
                                      "Base Reflection",
                                      "Base Diffuse",
                                      "Base Glass",
                                      "Bump",
                                      "Car Paint",
                                      "Layered",
                                      "Scatter Volume",
                                      "Skin",
                                      "Subsurface Scattering",
                                      "Stochastic Flakes",
                                      "Toon",
                                      "Point Particle",
                                      "Hair",
                                      "",
                                      "Single BRDF",
                                      "2-Sided",
                                      "Material ID",
                                      "Multi Material",
                                      "Multi Material for Ostrel Pro Edge",
                                      "Override",
                                      "Ray Type Visibility",
                                      "Round Edges",
                                      "Select Render Element",
                                      "UVW Select",
                                      "Wrapper"};

struct KindPair {
  const char* type;
  MaterialKind kind;
};

// In the order of the kinds; LightMesh last.
constexpr KindPair kKindPairs[] = {
    {"BRDFZorvMtl", 1},          {"BRDFLight", 2},          {"BRDFOrnSurface", 3},
    {"BRDFBlinn", 4},            {"BRDFCookTorrance", 4},   {"BRDFGGX", 4},
    {"BRDFMirror", 4},           {"BRDFPhong", 4},          {"BRDFWard", 4},
    {"BRDFDiffuse", 5},          {"BRDFDiffuse_forSSS", 5}, {"BRDFGlass", 6},
    {"BRDFGlassGlossy", 6},      {"BRDFBump", 7},           {"BRDFCarPaint", 8},
    {"BRDFCarPaint2", 8},        {"BRDFLayered", 9},        {"BRDFScatterVolume", 10},
    {"BRDFSkinComplex", 11},     {"BRDFSSS", 12},           {"BRDFSSS2", 12},
    {"BRDFSSS2Complex", 12},     {"BRDFStochasticFlakes", 13}, {"BRDFToonMtl", 14},
    {"BSDFPointParticle", 15},   {"BRDFHair4", 16},         {"MtlSingleBRDF", 18},
    {"Mtl2Sided", 19},           {"MtlMaterialID", 20},     {"MtlMulti", 21},
    {"MtlOverride", 23},         {"MtlRenderStats", 24},    {"MtlRoundEdges", 25},
    {"MtlSelectRE", 26},         {"MtlUVWSelect", 27},      {"MtlWrapper", 28},
    {"LightMesh", 2},
};
// Adding or removing a pair means changing this number too.
static_assert(sizeof(kKindPairs) / sizeof(kKindPairs[0]) == 37);

// As a function-local static, the map is built on the first call, so it does not depend on the
// order in which globals are initialised.
ZUtils::StringHashMap<MaterialKind>& kindMap() {
  static ZUtils::StringHashMap<MaterialKind> map{10, 0.8f, 0.25f};
  return map;
}
std::once_flag g_kindMapOnce;
std::atomic<int32_t> g_kindMapFills{0};

}  // namespace

const char* materialKindName(MaterialKind kind) {
  // Tested before indexing: a negative kind, or one of 29 and up, gives an empty string.
  if (kind < 0 || kind >= MaterialKind(sizeof(kKindNames) / sizeof(kKindNames[0]))) return "";
  return kKindNames[kind];
}

void initMaterialKindMap() {
  // Threads that arrive during the fill wait for it to end, and after that the code here only
  // reads the map. The counter therefore goes from 0 to 1 and stays there.
  std::call_once(g_kindMapOnce, [] {
    for (const KindPair& p : kKindPairs) kindMap().findOrInsert(p.type, p.kind);
    g_kindMapFills.fetch_add(1);
  });
}

int32_t materialKindMapFills() { return g_kindMapFills.load(); }

MaterialKind materialKindOfPluginType(const char* typeName) {
  // Runs even for a null name, so any call leaves the map filled.
  initMaterialKindMap();
  if (!typeName) return 0;
  const auto& map = kindMap();
  const auto it = map.find(typeName);
  // The same 0 is returned for a null name and for a type that is not in the map.
  return it == map.end() ? 0 : it.value();
}

}  // namespace zvdx
