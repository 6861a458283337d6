/*
 * Checks which factory takes a property of a given stored type, and what it hands back. runChain
 * calls one factory with marked outputs, so a refusal can be shown to leave them alone. The table
 * test walks four chains in order up to the one expected to take the property, then tries the
 * string factory on its own. The remaining tests read values, indices, scopes and extents through
 * the samplers made. The fixture opens the archives anew before every test that uses it, and the
 * table points into its members.
 */
#include "utils/mesh/alembic_sampler_factories.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "alembic_sampler_fixture.h"

namespace {

namespace abc = Alembic::Abc;
namespace factoryfix = alembicsamplertest;
using ZUtils::AlembicSampleSettings;
using ZUtils::CountedPtr;

// Differs from the scopes and extents the cases expect, which run from 0 to 4, so an output still
// holding it was not written.
constexpr int kUntouched = -5;

// What one chain gave, and what it left in outputs that start out marked.
struct ChainResult {
  int made = 0;
  // Points at a type_info, which lives until the program ends, so it stays usable after the
  // sampler is released.
  const std::type_info* made_class = nullptr;
  uint64_t count = 0;
  int scope = kUntouched;
  int extent = kUntouched;
  bool indicesTouched = false;
  uint64_t indexCount = 0;
};

// Runs one factory through call, which returns 1 when it takes the property and 0 when it refuses.
// The sampler is released on return, so its class and element count are copied out first.
template <class Interface, class Call>
ChainResult runChain(const abc::IUInt32ArrayProperty& marker, Call call) {
  CountedPtr<Interface> out;
  // Starts as a valid property instead of an empty one, so that an output cleared by a refusing
  // factory would also count as touched.
  abc::IUInt32ArrayProperty indices = marker;
  ChainResult r;
  r.made = call(&out, &indices, &r.scope, &r.extent);
  if (out) {
    r.made_class = &typeid(*out.get());
    r.count = out->getCount();
  }
  // Comparing the underlying pointers detects a replaced property; the index count is read just in
  // that case and otherwise stays 0.
  r.indicesTouched = indices.getPtr() != marker.getPtr();
  if (r.indicesTouched) r.indexCount = indices.getValue()->size();
  return r;
}

// One property and the settings it is asked for with, then the expected taker. With an empty chain
// the four factories must refuse, and made_class is null.
struct FactoryCase {
  const char* what;
  // A pointer to a fixture member: the table is built inside the test body, after SetUp has filled
  // the members.
  const abc::ICompoundProperty* parent;
  ZUtils::CharString name;
  int loadKinds;
  int color;
  // The first chain to make a sampler in the voxel channel reader's order
  // (quat, vector, acolor, scalar), or none.
  const char* chain;
  const std::type_info* made_class;
  uint64_t count;
  int scope;
  int extent;      // of the scalar chain
  int indexCount;  // -1: the index output stays as it was
  bool makesString;
};

class AlembicSamplerFactories : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // archive path.
    ASSERT_FALSE(factoryfix::fixtureArchive().empty()) << "the fixture writer failed";
    fixture = factoryfix::openArchive(factoryfix::fixtureArchive());
    params = factoryfix::fixtureParams(fixture);
    ASSERT_TRUE(params.valid());
    colored = factoryfix::openArchive(factoryfix::sampleArchive("coloredMesh.abc"));
    const abc::IObject plane = factoryfix::findObject(colored, "/pPlane1/pPlaneShape1");
    const abc::ICompoundProperty geom(plane.getProperties(), ".geom");
    coloredParams = abc::ICompoundProperty(geom, ".arbGeomParams");
    // Serves as the mark for index outputs. It belongs to uv, which the cases do not read from
    // this mesh, so a factory's own index property differs from it.
    marker = abc::IUInt32ArrayProperty(abc::ICompoundProperty(geom, "uv"), ".indices");
    ASSERT_TRUE(marker.valid());
    booleans = factoryfix::openArchive(factoryfix::sampleArchive("bool.abc"));
    boolParams = abc::ICompoundProperty(
        abc::ICompoundProperty(factoryfix::findObject(booleans, "/pPlane1/pPlaneShape1").getProperties(),
                               ".geom"),
        ".arbGeomParams");
  }

  abc::IArchive fixture, colored, booleans;
  // invalid is left default-constructed for the case of a parent that does not exist.
  abc::ICompoundProperty params, coloredParams, boolParams, invalid;
  abc::IUInt32ArrayProperty marker;
};

TEST_F(AlembicSamplerFactories, ChainsChooseTheSamplerOfTheStoredType) {
  using namespace Alembic::Abc;
  // loadKinds 15 has bit 3 set (15 & 8 = 8) and 7 does not (7 & 8 = 0): with the colour flag, the
  // vector chain takes rgba under 15 and leaves it to the acolor chain under 7. Without the flag
  // it leaves it under 15 as well. An extent outside the accepted range does not stop the scalar
  // chain: arrayExtent 5 still makes a sampler and reports extent 0.
  const FactoryCase cases[] = {
      {"float32 x 3 rgb", &params, "rgb", 15, 1, "vector", &typeid(AbcVectorSampler<V3fTPTraits>), 2, 3, 0,
       -1, false},
      {"int16 x 3", &params, "int3", 15, 0, "vector", &typeid(AbcVectorSampler<V3sTPTraits>), 1, 2, 0, -1,
       false},
      {"float32 x 4 rgba with loadKinds bit 3", &params, "rgba", 15, 1, "vector",
       &typeid(AbcVectorSampler<C4fTPTraits>), 2, 4, 0, -1, false},
      {"float32 x 4 rgba without loadKinds bit 3", &params, "rgba", 7, 1, "acolor",
       &typeid(AbcAColorSampler<C4fTPTraits>), 2, 4, 0, -1, false},
      {"float32 x 4 without the colour flag", &params, "rgba", 15, 0, "acolor",
       &typeid(AbcAColorSampler<C4fTPTraits>), 2, 4, 0, -1, false},
      {"float32 x 4 quat", &params, "quat", 15, 0, "quat", &typeid(AbcQuatSampler<QuatfTPTraits>), 2, 1, 0,
       -1, false},
      {"float64 x 4 quat", &params, "quatd", 15, 0, "quat", &typeid(AbcQuatSampler<QuatdTPTraits>), 1, 0, 0,
       -1, false},
      {"an indexed parameter", &params, "indexed", 15, 0, "vector", &typeid(AbcVectorSampler<V3fTPTraits>), 3,
       4, 0, 4, false},
      {"colorSet1, indexed rgba", &coloredParams, "colorSet1", 15, 1, "vector",
       &typeid(AbcVectorSampler<C4fTPTraits>), 4, 4, 0, 4, false},
      {"an int32 scalar", &coloredParams, "ABC_int", 15, 0, "scalar",
       &typeid(AbcScalarSampler<Int32TPTraits>), 1, 0, 1, -1, false},
      {"a plain float without scope or extent", &params, "plain", 15, 0, "scalar",
       &typeid(AbcScalarSampler<Float32TPTraits>), 2, 0, 1, -1, false},
      {"arrayExtent 3", &params, "extent3", 15, 0, "scalar", &typeid(AbcScalarSampler<Float32TPTraits>), 3, 0,
       3, -1, false},
      {"arrayExtent 5", &params, "extent5", 15, 0, "scalar", &typeid(AbcScalarSampler<Float32TPTraits>), 1, 0,
       0, -1, false},
      {"arrayExtent 0", &params, "extent0", 15, 0, "scalar", &typeid(AbcScalarSampler<Float32TPTraits>), 1, 0,
       0, -1, false},
      {"arrayExtent abc", &params, "extentAbc", 15, 0, "scalar", &typeid(AbcScalarSampler<Float32TPTraits>),
       1, 0, 0, -1, false},
      {"strings", &params, "names", 15, 0, "", nullptr, 0, 0, 0, -1, true},
      {"two components", &params, "uv", 15, 1, "", nullptr, 0, 0, 0, -1, false},
      {"booleans", &params, "flag", 15, 0, "", nullptr, 0, 0, 0, -1, false},
      {"the true booleans of bool.abc", &boolParams, "abc_testBoolTrue", 15, 0, "", nullptr, 0, 0, 0, -1,
       false},
      {"the false booleans of bool.abc", &boolParams, "abc_testBoolFalse", 15, 0, "", nullptr, 0, 0, 0, -1,
       false},
      {"wide strings", &params, "wide", 15, 0, "", nullptr, 0, 0, 0, -1, false},
      {"a scalar property, no parameter", &params, "single", 15, 1, "", nullptr, 0, 0, 0, -1, false},
      {"an absent property", &params, "absent", 15, 1, "", nullptr, 0, 0, 0, -1, false},
      {"an invalid parent", &invalid, "rgb", 15, 1, "", nullptr, 0, 0, 0, -1, false},
      {"an empty name", &params, "", 15, 1, "", nullptr, 0, 0, 0, -1, false},
      {"no name", &params, ZUtils::CharString(), 15, 1, "", nullptr, 0, 0, 0, -1, false},
  };
  for (const FactoryCase& c : cases) {
    SCOPED_TRACE(c.what);
    const AlembicSampleSettings settings{0, c.loadKinds, 1};
    const ICompoundProperty& parent = *c.parent;
    // The four chains run for every case, but the checks below stop at the expected taker, because
    // a later chain may accept the same property too.
    const ChainResult results[] = {
        runChain<QuatSampler>(marker,
                              [&](auto* out, auto* indices, int* scope, int*) {
                                // This factory has no extent output, nor have the next two, so
                                // their extent must keep its mark.
                                return makeQuatSampler(&settings, 0.0, parent, c.name, 1, out, indices,
                                                       scope);
                              }),
        runChain<VectorSampler>(marker,
                                [&](auto* out, auto* indices, int* scope, int*) {
                                  return makeVectorSampler(&settings, 0.0, parent, c.name, c.color, 0, out,
                                                           indices, scope);
                                }),
        runChain<AColorSampler>(marker,
                                [&](auto* out, auto* indices, int* scope, int*) {
                                  return makeAColorSampler(&settings, 0.0, parent, c.name, 0, out, indices,
                                                           scope);
                                }),
        runChain<ScalarSampler>(marker,
                                [&](auto* out, auto* indices, int* scope, int* extent) {
                                  return makeScalarSampler(&settings, 0.0, parent, c.name, 0, out, indices,
                                                           scope, extent);
                                }),
    };
    const char* const chains[] = {"quat", "vector", "acolor", "scalar"};
    bool reached = false;
    for (int i = 0; i < 4 && !reached; ++i) {
      SCOPED_TRACE(chains[i]);
      const ChainResult& r = results[i];
      // An empty chain matches no name, so such a case goes through the refusal checks for the
      // four chains.
      reached = std::string(chains[i]) == c.chain;
      if (!reached) {
        EXPECT_EQ(r.made, 0);
        EXPECT_EQ(r.made_class, nullptr);
        EXPECT_EQ(r.scope, kUntouched);
        EXPECT_EQ(r.extent, kUntouched);
        EXPECT_FALSE(r.indicesTouched);
        continue;
      }
      EXPECT_EQ(r.made, 1);
      ASSERT_NE(r.made_class, nullptr);
      // Compares the type_info objects and not their addresses, since the language does not
      // promise one address per type.
      EXPECT_EQ(*r.made_class, *c.made_class) << r.made_class->name();
      EXPECT_EQ(r.count, c.count);
      EXPECT_EQ(r.scope, c.scope);
      // Index 3 is the scalar chain, the one factory of the four that writes an extent.
      EXPECT_EQ(r.extent, i == 3 ? c.extent : kUntouched);
      EXPECT_EQ(r.indicesTouched, c.indexCount >= 0);
      if (c.indexCount >= 0) {
        EXPECT_EQ(r.indexCount, uint64_t(c.indexCount));
      }
    }
    // Fails too when a case names a chain that is not in the list, which would otherwise pass as
    // four refusals.
    EXPECT_EQ(reached, c.chain[0] != '\0');

    // The string factory stands outside the order above, so it is tried on each property,
    // including those another chain took.
    const ChainResult text =
        runChain<StringSampler>(marker, [&](auto* out, auto* indices, int* scope, int* extent) {
          return makeStringSampler(&settings, 0.0, parent, c.name, out, indices, scope, extent);
        });
    EXPECT_EQ(text.made, c.makesString ? 1 : 0);
    EXPECT_EQ(text.made_class != nullptr, c.makesString);
    if (!c.makesString) {
      EXPECT_EQ(text.scope, kUntouched);
    }
  }
}

TEST_F(AlembicSamplerFactories, AVectorOfColoursReadsLikeAColourSampler) {
  const AlembicSampleSettings settings;
  CountedPtr<abc::VectorSampler> vector, color;
  ASSERT_EQ(abc::makeVectorSampler(&settings, 0.0, params, "rgb", 1, 0, &vector, nullptr, nullptr), 1);
  ASSERT_EQ((abc::makeGeomParamSampler<abc::C3fTPTraits>(&settings, 0.0, params, "rgb", 0, &color, nullptr,
                                                         nullptr, nullptr)),
            1);
  ASSERT_EQ(vector->getCount(), 2u);
  ASSERT_EQ(color->getCount(), 2u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(vector->getValue(i), color->getValue(i));
  EXPECT_EQ(vector->getValue(1), ZUtils::Vector(1.0f, 2.0f, 3.0f));

  // The vector of a 4-channel colour keeps three channels; the colour all four.
  CountedPtr<abc::AColorSampler> rgba;
  ASSERT_EQ(abc::makeAColorSampler(&settings, 0.0, params, "rgba", 0, &rgba, nullptr, nullptr), 1);
  EXPECT_EQ(rgba->getValue(0), ZUtils::AColor(0.125f, 0.25f, 0.5f, 0.75f));
  ASSERT_EQ(abc::makeVectorSampler(&settings, 0.0, params, "rgba", 1, 0, &vector, nullptr, nullptr), 1);
  EXPECT_EQ(vector->getValue(0), ZUtils::Vector(0.125f, 0.25f, 0.5f));
}

TEST_F(AlembicSamplerFactories, IndexedParametersHandOutTheirStoredValuesAndIndices) {
  const AlembicSampleSettings settings;
  CountedPtr<abc::VectorSampler> vector;
  abc::IUInt32ArrayProperty indices;
  int scope = kUntouched;
  ASSERT_EQ(
      abc::makeVectorSampler(&settings, 0.0, coloredParams, "colorSet1", 1, 0, &vector, &indices, &scope), 1);
  EXPECT_EQ(scope, 4);
  // The sampler hands out the stored values without applying the indices: a reader looks up
  // element i as getValue(order[i]). Element 0 has index 2 and so gets (0, 1, 0); element 3 has
  // index 0 and gets (1, 0, 0).
  ASSERT_EQ(vector->getCount(), 4u);
  const ZUtils::Vector stored[] = {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vector->getValue(i), stored[i]);
  const auto order = indices.getValue();
  ASSERT_EQ(order->size(), 4u);
  EXPECT_EQ(std::vector<uint32_t>(order->get(), order->get() + 4), (std::vector<uint32_t>{2, 3, 1, 0}));
}

// The two-component factories belong to no chain; their readers call them.
TEST_F(AlembicSamplerFactories, TheTwoComponentFactoryTakesWhatNoChainTakes) {
  const AlembicSampleSettings settings;
  CountedPtr<abc::Vector2Sampler> uv;
  int scope = kUntouched, extent = kUntouched;
  ASSERT_EQ(abc::makeGeomParamSampler<abc::V2fTPTraits>(&settings, 0.0, params, "uv", 0, &uv, nullptr, &scope,
                                                        &extent),
            1);
  EXPECT_NE(dynamic_cast<abc::AbcVector2Sampler<abc::V2fTPTraits>*>(uv.get()), nullptr);
  EXPECT_EQ(scope, 4);
  EXPECT_EQ(extent, 1);
  ASSERT_EQ(uv->getCount(), 2u);
  EXPECT_EQ(uv->getValue(1), ZUtils::Vector2(1.0f, 0.25f));
  // The stored floats do not match a double type, and the factory refuses instead of converting.
  EXPECT_EQ(abc::makeGeomParamSampler<abc::V2dTPTraits>(&settings, 0.0, params, "uv", 0, &uv, nullptr,
                                                        nullptr, nullptr),
            0);
}

TEST_F(AlembicSamplerFactories, SamplersAreMadeAtTheTimeAskedAndOutputsAreOptional) {
  const AlembicSampleSettings settings;
  CountedPtr<abc::ScalarSampler> steps;
  ASSERT_EQ(abc::makeScalarSampler(&settings, 0.25, params, "steps", 1, &steps, nullptr, nullptr, nullptr),
            1);
  EXPECT_FLOAT_EQ(steps->getValue(0), 1.5f);
  // The same time without blending takes the later sample, 3.0, where blending gave 1.5.
  ASSERT_EQ(abc::makeScalarSampler(&settings, 0.25, params, "steps", 0, &steps, nullptr, nullptr, nullptr),
            1);
  EXPECT_FLOAT_EQ(steps->getValue(0), 3.0f);
  // A string sampler never blends.
  CountedPtr<abc::StringSampler> names;
  // The time still chooses the sample: 0.25 gives the later one, as for a number read without
  // blending.
  ASSERT_EQ(abc::makeStringSampler(&settings, 0.25, params, "names", &names, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(names->getValue(0).ptr(), "third");
  ASSERT_EQ(abc::makeStringSampler(&settings, 0.0, params, "names", &names, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(names->getValue(0).ptr(), "first");
  // Without outputs a factory only answers whether it takes the property.
  EXPECT_EQ(abc::makeScalarSampler(&settings, 0.0, params, "steps", 0, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(abc::makeQuatSampler(nullptr, 0.0, params, "quat", 0, nullptr, nullptr, nullptr), 1);
  // The colour flag with rgba needs loadKinds bit 3, so taking it here shows that null settings
  // count as having that bit.
  EXPECT_EQ(abc::makeVectorSampler(nullptr, 0.0, params, "rgba", 1, 0, nullptr, nullptr, nullptr), 1);
}

TEST(AlembicArrayExtent, ReadsOneToFourAndRefusesTheRest) {
  // Missing or empty text means 1, and 0 stands for a refused value. The whole text must be the
  // number: 3x and a leading space are refused instead of being read as 3.
  const struct {
    const char* metadata;
    int extent;
  } cases[] = {{"", 1},
               {"arrayExtent=", 1},
               {"arrayExtent=1", 1},
               {"arrayExtent=3", 3},
               {"arrayExtent=4", 4},
               {"arrayExtent=5", 0},
               {"arrayExtent=0", 0},
               {"arrayExtent=-2", 0},
               {"arrayExtent=abc", 0},
               {"arrayExtent=3x", 0},
               {"arrayExtent= 3", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metadata);
    Alembic::AbcCoreAbstract::PropertyHeader header;
    header.metadata = Alembic::AbcCoreAbstract::MetaData::parse(c.metadata);
    EXPECT_EQ(abc::getArrayExtent(header), c.extent);
  }
}

}  // namespace
