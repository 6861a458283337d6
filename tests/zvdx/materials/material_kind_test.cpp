/*
 * Checks two lookups, from a plug-in type name to a material kind and from a kind to its display
 * name, and chains them over a table of types. The spelling must match exactly; an unlisted, empty
 * or null type gives kind 0, whose name is "Unknown". A second test has threads make lookups at
 * the same time and then reads how often the map was filled.
 */
#include "zvdx/materials/material_kind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zvdx {
namespace {

TEST(MaterialKind, EveryTypeOfTheTableMapsToItsKindAndName) {
  struct Case {
    const char* type;
    MaterialKind kind;
    const char* name;
  };
  // Several types may share a kind, as BRDFBlinn and BRDFWard share 4, so a kind does not lead
  // back to one type.
  const Case cases[] = {
      {"BRDFZorvMtl", 1, "Generic"},
      {"BRDFLight", 2, "Emissive"},
      {"LightMesh", 2, "Emissive"},
      {"BRDFOrnSurface", 3, "Orn Surface"},
      {"BRDFBlinn", 4, "Base Reflection"},
      {"BRDFCookTorrance", 4, "Base Reflection"},
      {"BRDFGGX", 4, "Base Reflection"},
      {"BRDFMirror", 4, "Base Reflection"},
      {"BRDFPhong", 4, "Base Reflection"},
      {"BRDFWard", 4, "Base Reflection"},
      {"BRDFDiffuse", 5, "Base Diffuse"},
      {"BRDFDiffuse_forSSS", 5, "Base Diffuse"},
      {"BRDFGlass", 6, "Base Glass"},
      {"BRDFGlassGlossy", 6, "Base Glass"},
      {"BRDFBump", 7, "Bump"},
      {"BRDFCarPaint", 8, "Car Paint"},
      {"BRDFCarPaint2", 8, "Car Paint"},
      {"BRDFLayered", 9, "Layered"},
      {"BRDFScatterVolume", 10, "Scatter Volume"},
      {"BRDFSkinComplex", 11, "Skin"},
      {"BRDFSSS", 12, "Subsurface Scattering"},
      {"BRDFSSS2", 12, "Subsurface Scattering"},
      {"BRDFSSS2Complex", 12, "Subsurface Scattering"},
      {"BRDFStochasticFlakes", 13, "Stochastic Flakes"},
      {"BRDFToonMtl", 14, "Toon"},
      {"BSDFPointParticle", 15, "Point Particle"},
      {"BRDFHair4", 16, "Hair"},
      {"MtlSingleBRDF", 18, "Single BRDF"},
      {"Mtl2Sided", 19, "2-Sided"},
      {"MtlMaterialID", 20, "Material ID"},
      {"MtlMulti", 21, "Multi Material"},
      {"MtlOverride", 23, "Override"},
      {"MtlRenderStats", 24, "Ray Type Visibility"},
      {"MtlRoundEdges", 25, "Round Edges"},
      {"MtlSelectRE", 26, "Select Render Element"},
      {"MtlUVWSelect", 27, "UVW Select"},
      {"MtlWrapper", 28, "Wrapper"},
      // Not in the map.
      {"BRDFHair", 0, "Unknown"},
      {"brdfzorvmtl", 0, "Unknown"},
      {"BRDFZORVMTL", 0, "Unknown"},
      {"", 0, "Unknown"},
      {nullptr, 0, "Unknown"},
  };
  // 37 types that map plus 5 that do not: a row added or dropped has to be counted here too.
  static_assert(sizeof(cases) / sizeof(cases[0]) == 37 + 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type ? c.type : "(null)");
    EXPECT_EQ(materialKindOfPluginType(c.type), c.kind);
    EXPECT_STREQ(materialKindName(materialKindOfPluginType(c.type)), c.name);
  }
  // No row above yields 22, so its name can only be checked directly.
  EXPECT_STREQ(materialKindName(22), "Multi Material for Ostrel Pro Edge");
  // An unused number inside the range (17) and numbers outside it give an empty string, neither
  // null nor the "Unknown" of kind 0.
  for (MaterialKind empty : {17, 29, -1, 1000}) EXPECT_STREQ(materialKindName(empty), "") << empty;
}

TEST(MaterialKind, FirstLookupsFromEightThreadsFillTheMapOnce) {
  // Whichever test runs first makes the first lookup; the count stays 1 either way.
  std::atomic<bool> go{false};
  // Workers only tally mismatches; the test asserts once, after the joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 1000; ++i)
        if (materialKindOfPluginType("MtlWrapper") != 28 || materialKindOfPluginType("LightMesh") != 2) ++wrong;
    });
  // The workers spin until this store, so their first lookups fall close together.
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(materialKindMapFills(), 1);
}

}  // namespace
}  // namespace zvdx
