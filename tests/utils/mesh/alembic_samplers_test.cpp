/*
 * Checks what the samplers return once made: how stored numbers become floats, how two samples
 * blend, and what create does with properties that are empty, change size or cannot be blended.
 * The first tests fill first, second, weight and blend by hand from memory, so no archive or time
 * selection takes part. The archive tests go through create, which selects the samples for a time
 * and may turn blending off, and then look at both the values and the sampler's own fields.
 */
#include "utils/mesh/alembic_samplers.h"

#include <gtest/gtest.h>

#include <Imath/ImathQuat.h>
#include <Imath/half.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "alembic_sampler_fixture.h"
#include "platform/alembic/abc_geom.h"

namespace {

namespace abc = Alembic::Abc;
namespace abca = Alembic::AbcCoreAbstract;
namespace samplerfix = alembicsamplertest;
using ZUtils::AlembicSampleSettings;
using ZUtils::CountedPtr;

// A sample made in memory from the stored values, element after element.
template <class Traits, class Stored>
std::shared_ptr<abc::TypedArraySample<Traits>> memorySample(const std::vector<Stored>& stored) {
  const abca::DataType type = Traits::dataType();
  // Counts whole elements from the bytes: three uint16 values for a type of three halves are 6 / 6
  // = 1 element. A trailing part of an element is dropped by the integer division.
  const uint64_t count = stored.size() * sizeof(Stored) / type.numBytes();
  return std::make_shared<abc::TypedArraySample<Traits>>(
      abca::ArraySample::fromNumbers(type, stored.data(), count));
}

// Takes the bits as they are and lets Imath convert them, as a reference for the samplers' own
// results.
float halfBits(uint16_t bits) {
  Imath::half h;
  h.setBits(bits);
  return float(h);
}

std::vector<float> floats(const ZUtils::Vector& v) { return {v.x, v.y, v.z}; }
std::vector<float> floats(const ZUtils::Vector2& v) { return {v.x, v.y}; }
std::vector<float> floats(const ZUtils::AColor& c) { return {c[0], c[1], c[2], c[3]}; }
// Puts w first, the order in which the tests store quaternions.
std::vector<float> floats(const ZUtils::Quaternion& q) { return {q.w, q.x, q.y, q.z}; }
std::vector<float> floats(float f) { return {f}; }

// Element 0 of a sampler over the stored values of one element.
template <template <class> class Sampler, class Traits, class Stored>
std::vector<float> readOne(const std::vector<Stored>& stored) {
  // Leaves second, weight and blend at their defaults, so the sampler reads first alone. The count
  // check catches a row whose numbers make up no element or more than one.
  Sampler<Traits> s;
  s.first = memorySample<Traits>(stored);
  EXPECT_EQ(s.getCount(), 1u);
  return floats(s.getValue(0));
}

struct ConversionCase {
  const char* what;
  std::function<std::vector<float>()> read;
  std::vector<float> expected;
};

TEST(AlembicSamplers, ConvertEveryStoredTypeToFloats) {
  using namespace Alembic::Abc;
  const float inf = std::numeric_limits<float>::infinity();
  // Whole numbers beyond the 24 significant bits of a float round to the nearest float: 4294967295
  // becomes 4294967296. Bytes and other integers are not scaled to a 0 to 1 range.
  const ConversionCase cases[] = {
      {"half 1.0",
       [] { return readOne<AbcScalarSampler, Float16TPTraits>(std::vector<uint16_t>{0x3C00}); },
       {halfBits(0x3C00)}},
      {"half infinity",
       [] { return readOne<AbcScalarSampler, Float16TPTraits>(std::vector<uint16_t>{0x7C00}); },
       {halfBits(0x7C00)}},
      {"half subnormal, not flushed",
       [] { return readOne<AbcScalarSampler, Float16TPTraits>(std::vector<uint16_t>{0x0001}); },
       {halfBits(0x0001)}},
      {"half x 3",
       [] {
         return readOne<AbcVectorSampler, C3hTPTraits>(std::vector<uint16_t>{0x3C00, 0x3800, 0xC000});
       },
       {1.0f, 0.5f, -2.0f}},
      {"half x 4 as a vector drops alpha",
       [] {
         // The dropped fourth value is infinity, which would show at once if it reached another
         // channel.
         return readOne<AbcVectorSampler, C4hTPTraits>(std::vector<uint16_t>{0x3C00, 0x3800, 0xC000, 0x7C00});
       },
       {1.0f, 0.5f, -2.0f}},
      {"half x 4 as a colour",
       [] {
         return readOne<AbcAColorSampler, C4hTPTraits>(std::vector<uint16_t>{0x3C00, 0x3800, 0xC000, 0x7C00});
       },
       {1.0f, 0.5f, -2.0f, inf}},
      {"uint8 255",
       [] { return readOne<AbcScalarSampler, Uint8TPTraits>(std::vector<uint8_t>{255}); },
       {255.0f}},
      {"int8 -1", [] { return readOne<AbcScalarSampler, Int8TPTraits>(std::vector<int8_t>{-1}); }, {-1.0f}},
      {"uint16",
       [] { return readOne<AbcScalarSampler, Uint16TPTraits>(std::vector<uint16_t>{65535}); },
       {65535.0f}},
      {"int16",
       [] { return readOne<AbcScalarSampler, Int16TPTraits>(std::vector<int16_t>{-32768}); },
       {-32768.0f}},
      {"uint32",
       [] { return readOne<AbcScalarSampler, Uint32TPTraits>(std::vector<uint32_t>{4294967295u}); },
       {4294967296.0f}},
      {"int32", [] { return readOne<AbcScalarSampler, Int32TPTraits>(std::vector<int32_t>{-7}); }, {-7.0f}},
      {"uint64 2^64 - 1 stays positive",
       [] { return readOne<AbcScalarSampler, Uint64TPTraits>(std::vector<uint64_t>{UINT64_MAX}); },
       {18446744073709551616.0f}},
      {"int64", [] { return readOne<AbcScalarSampler, Int64TPTraits>(std::vector<int64_t>{-5}); }, {-5.0f}},
      {"float32",
       [] { return readOne<AbcScalarSampler, Float32TPTraits>(std::vector<float>{0.1f}); },
       {0.1f}},
      {"float64",
       [] { return readOne<AbcScalarSampler, Float64TPTraits>(std::vector<double>{0.1}); },
       {float(0.1)}},
      {"float64 x 3",
       [] {
         // 3.0e38 lies below the largest float, about 3.4e38, so it stays finite.
         return readOne<AbcVectorSampler, V3dTPTraits>(std::vector<double>{0.1, 3.0e38, -2.5});
       },
       {float(0.1), float(3.0e38), -2.5f}},
      {"int32 x 3",
       [] {
         // 16777217 is 2^24 + 1, halfway between two floats; rounding to even gives 16777216.
         return readOne<AbcVectorSampler, V3iTPTraits>(std::vector<int32_t>{-1, 2, 16777217});
       },
       {-1.0f, 2.0f, 16777216.0f}},
      {"int16 x 3",
       [] {
         return readOne<AbcVectorSampler, V3sTPTraits>(std::vector<int16_t>{-3, 4, 5});
       },
       {-3.0f, 4.0f, 5.0f}},
      {"uint8 x 3, not normalised",
       [] {
         return readOne<AbcVectorSampler, C3cTPTraits>(std::vector<uint8_t>{255, 0, 128});
       },
       {255.0f, 0.0f, 128.0f}},
      {"uint8 x 4 as a vector drops alpha",
       [] {
         return readOne<AbcVectorSampler, C4cTPTraits>(std::vector<uint8_t>{255, 1, 2, 3});
       },
       {255.0f, 1.0f, 2.0f}},
      {"uint8 x 4 as a colour",
       [] {
         return readOne<AbcAColorSampler, C4cTPTraits>(std::vector<uint8_t>{255, 1, 2, 3});
       },
       {255.0f, 1.0f, 2.0f, 3.0f}},
      {"float32 x 4 as a vector: the first three channels",
       [] {
         return readOne<AbcVectorSampler, C4fTPTraits>(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f});
       },
       {0.1f, 0.2f, 0.3f}},
      {"float32 x 4 as a colour: all four",
       [] {
         return readOne<AbcAColorSampler, C4fTPTraits>(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f});
       },
       {0.1f, 0.2f, 0.3f, 0.4f}},
      {"float32 x 2",
       [] {
         return readOne<AbcVector2Sampler, V2fTPTraits>(std::vector<float>{0.25f, -1.0f});
       },
       {0.25f, -1.0f}},
      {"float64 x 2",
       [] {
         return readOne<AbcVector2Sampler, V2dTPTraits>(std::vector<double>{0.1, 2.0});
       },
       {float(0.1), 2.0f}},
      {"float64 quaternion in stored order, not normalised",
       [] {
         // The first number is w. The length is far from 1, so a sampler that normalised would
         // give other values.
         return readOne<AbcQuatSampler, QuatdTPTraits>(std::vector<double>{2.0, 0.1, -3.0, 4.0});
       },
       {2.0f, float(0.1), -3.0f, 4.0f}},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.read(), c.expected);
  }
  // Several half rows take their expected values from halfBits, so it is checked against known
  // values here; the last line shows that the smallest subnormal does not become 0.
  EXPECT_EQ(halfBits(0x3C00), 1.0f);
  EXPECT_EQ(halfBits(0x7C00), inf);
  EXPECT_GT(halfBits(0x0001), 0.0f);
}

// (1 - w) is formed in double, then everything runs in single precision;
// this weight tells that apart from 1 - float(w) and from A + (B - A) w.
TEST(AlembicSamplers, BlendComponentsInSinglePrecisionWithTheComplementFormedInDouble) {
  const double w = 0.8357651039198697;
  const float expected = 3.0f * float(1.0 - w) + 7.0f * float(w);
  // Guards the test itself: should the chosen weight give the same float under either other
  // formula, the comparison below would prove nothing.
  ASSERT_NE(expected, 3.0f * (1.0f - float(w)) + 7.0f * float(w));
  ASSERT_NE(expected, 3.0f + (7.0f - 3.0f) * float(w));

  abc::AbcScalarSampler<abc::Float64TPTraits> scalar;
  scalar.first = memorySample<abc::Float64TPTraits>(std::vector<double>{3.0});
  scalar.second = memorySample<abc::Float64TPTraits>(std::vector<double>{7.0});
  scalar.weight = w;
  scalar.blend = 1;
  EXPECT_EQ(scalar.getValue(0), expected);

  abc::AbcAColorSampler<abc::C4cTPTraits> color;
  color.first = memorySample<abc::C4cTPTraits>(std::vector<uint8_t>{3, 3, 0, 255});
  color.second = memorySample<abc::C4cTPTraits>(std::vector<uint8_t>{7, 7, 0, 255});
  color.weight = w;
  color.blend = 1;
  // Stored bytes blend as floats and are not rounded back to whole numbers. Channels equal in both
  // samples, 0 and 255, come out unchanged at this weight.
  EXPECT_EQ(floats(color.getValue(0)), (std::vector<float>{expected, expected, 0.0f, 255.0f}));

  // A sampler that does not blend reads its first sample, whatever its weight.
  color.blend = 0;
  EXPECT_EQ(floats(color.getValue(0)), (std::vector<float>{3.0f, 3.0f, 0.0f, 255.0f}));
}

TEST(AlembicSamplers, QuaternionsBlendAlongTheShortestArc) {
  const float h = 0.5f;
  abc::AbcQuatSampler<abc::QuatfTPTraits> s;
  s.first = memorySample<abc::QuatfTPTraits>(std::vector<float>{h, h, h, h});
  // q and -q are the same rotation. Mixing the components directly would give 0.5 * 0.5 + 0.5 *
  // -0.5 = 0; the shortest arc flips the second one and so returns the first.
  s.second = memorySample<abc::QuatfTPTraits>(std::vector<float>{-h, -h, -h, -h});
  s.weight = 0.5;
  s.blend = 1;
  const std::vector<float> q = floats(s.getValue(0));
  for (float c : q) EXPECT_NEAR(c, h, 1e-6f);

  const ZUtils::Quaternion a{1.0f, 0.0f, 0.0f, 0.0f}, b{0.0f, -1.0f, 0.0f, 0.0f};
  // At or below 0 slerp returns A itself, so the comparison is exact and the weight is not
  // extrapolated.
  for (float t : {0.0f, -0.5f}) EXPECT_EQ(ZUtils::Quaternion::slerp(a, b, t), a);
  // B unchanged at the end, though the shortest arc would negate it.
  const ZUtils::Quaternion opposite{-0.6f, 0.0f, 0.8f, 0.0f};
  // The dot product with a is -0.6, so an inner weight would flip opposite; from 1 on it is
  // returned as stored.
  for (float t : {1.0f, 2.5f}) EXPECT_EQ(ZUtils::Quaternion::slerp(a, opposite, t), opposite);
}

// Random unit pairs, nearly equal pairs among them, at several weights.
TEST(AlembicSamplers, QuaternionBlendsAgreeWithImathsShortestArc) {
  std::mt19937 random(215);
  std::normal_distribution<float> normal;
  // Four normally distributed components, once normalised, give directions spread evenly over the
  // unit quaternions.
  const auto unit = [&] {
    Imath::Quatf q(normal(random), normal(random), normal(random), normal(random));
    return q.normalize();
  };
  std::vector<float> firsts, seconds;
  std::vector<Imath::Quatf> as, bs;
  for (int i = 0; i < 400; ++i) {
    const Imath::Quatf a = unit();
    Imath::Quatf b = unit();
    // Out of every eight pairs one is nearly equal, where the sine of the angle is close to 0 and
    // dividing by it loses accuracy, and one is exactly opposite in sign, where the shortest arc
    // has length 0.
    if (i % 8 == 0) b = Imath::Quatf(a.r + 1e-4f, a.v.x, a.v.y - 1e-4f, a.v.z).normalize();
    if (i % 8 == 1) b = -a;
    as.push_back(a);
    bs.push_back(b);
    firsts.insert(firsts.end(), {a.r, a.v.x, a.v.y, a.v.z});
    seconds.insert(seconds.end(), {b.r, b.v.x, b.v.y, b.v.z});
  }
  for (double w : {0.05, 0.37, 0.5, 0.93}) {
    SCOPED_TRACE(w);
    abc::AbcQuatSampler<abc::QuatfTPTraits> s;
    s.first = memorySample<abc::QuatfTPTraits>(firsts);
    s.second = memorySample<abc::QuatfTPTraits>(seconds);
    s.weight = w;
    s.blend = 1;
    ASSERT_EQ(s.getCount(), as.size());
    for (size_t i = 0; i < as.size(); ++i) {
      // The components are compared with their signs, so the result must also pick the same one of
      // q and -q as Imath does.
      const Imath::Quatf e = Imath::slerpShortestArc(as[i], bs[i], float(w));
      const std::vector<float> got = floats(s.getValue(int(i)));
      const std::vector<float> want{e.r, e.v.x, e.v.y, e.v.z};
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-4f) << "pair " << i << " component " << k;
    }
  }
}

class AlembicArchiveSamplers : public ::testing::Test {
 protected:
  static abc::IP3fArrayProperty positions(const abc::IArchive& archive, const std::string& object) {
    const abc::IObject o = samplerfix::findObject(archive, object);
    return abc::IP3fArrayProperty(abc::ICompoundProperty(o.getProperties(), ".geom"), "P");
  }
  // Reaches the concrete class behind the interface, so that tests can read its fields. The
  // reference does not keep the sampler alive: it holds until out is replaced.
  template <class Sampler>
  static const Sampler& as(const auto& out) {
    const auto* s = dynamic_cast<const Sampler*>(out.get());
    EXPECT_NE(s, nullptr);
    return *s;
  }

  const AlembicSampleSettings settings{};
};

TEST_F(AlembicArchiveSamplers, PositionsBlendHalfwayOrTakeTheLaterSample) {
  const abc::IArchive archive = samplerfix::openArchive(samplerfix::sampleArchive("animatedCube.abc"));
  const abc::IP3fArrayProperty p = positions(archive, "/pCube1/pCubeShape1");
  ASSERT_TRUE(p.valid());
  using Sampler = abc::AbcVectorSampler<abc::P3fTPTraits>;
  CountedPtr<abc::VectorSampler> out;

  // 1.5/24 s is halfway between samples at 1/24 s and 2/24 s. Vertex 3 has y = 0.5 and 0.6666667
  // there, so the blend is 0.5833333.
  Sampler::create(&settings, 1.5 / 24, p, 1, out);
  ASSERT_EQ(out->getCount(), 8u);
  EXPECT_EQ(as<Sampler>(out).blend, 1);
  const ZUtils::Vector blended = out->getValue(3);
  EXPECT_NEAR(blended.x, 0.5f, 1e-6f);
  EXPECT_NEAR(blended.y, 0.5833333f, 1e-6f);
  EXPECT_NEAR(blended.z, 0.5f, 1e-6f);

  Sampler::create(&settings, 1.5 / 24, p, 0, out);
  EXPECT_EQ(as<Sampler>(out).blend, 0);
  // The later sample lies at 2/24 s, so the weight is 1.5/24 - 2/24 = -0.5/24 seconds.
  EXPECT_NEAR(as<Sampler>(out).weight, -0.5 / 24, 1e-12);
  EXPECT_NEAR(out->getValue(3).y, 0.6666667f, 1e-6f);
}

TEST_F(AlembicArchiveSamplers, AChangedElementCountTurnsBlendingOff) {
  const abc::IArchive archive = samplerfix::openArchive(samplerfix::sampleArchive("points.abc"));
  const abc::IP3fArrayProperty p = positions(archive, "/particle1/particleShape1");
  ASSERT_TRUE(p.valid());
  using Sampler = abc::AbcVectorSampler<abc::P3fTPTraits>;
  CountedPtr<abc::VectorSampler> out;
  // Samples every 1/30 s from 1/30 s; sample k holds k points.
  Sampler::create(&settings, 4.5 / 30, p, 1, out);
  const Sampler& s = as<Sampler>(out);
  // 4.5/30 s falls between sample 3 at 4/30 s and sample 4 at 5/30 s, with 3 and 4 points. Points
  // cannot be paired, so create clears blend although 1 was asked; second stays loaded, and the
  // values and count come from first.
  EXPECT_EQ(s.blend, 0);
  ASSERT_NE(s.second, nullptr);
  EXPECT_EQ(s.second->size(), 4u);
  ASSERT_EQ(out->getCount(), 3u);
  const auto earlier = p.getValue(abc::ISampleSelector(int64_t(3)));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out->getValue(i).x, (*earlier)[i].x);
    EXPECT_EQ(out->getValue(i).y, (*earlier)[i].y);
    EXPECT_EQ(out->getValue(i).z, (*earlier)[i].z);
  }
}

TEST_F(AlembicArchiveSamplers, AnInvalidOrEmptyPropertyGivesAnEmptySamplerThatReplacesTheOld) {
  const abc::IArchive archive = samplerfix::openArchive(samplerfix::sampleArchive("coloredMesh.abc"));
  const abc::IObject transform = samplerfix::findObject(archive, "/pPlane1");
  // A property that exists but holds no samples, unlike the default-constructed one, which does
  // not exist.
  const abc::IUInt32ArrayProperty noSamples(abc::ICompoundProperty(transform.getProperties(), ".xform"),
                                            ".animChans");
  ASSERT_TRUE(noSamples.valid());
  ASSERT_EQ(noSamples.getNumSamples(), 0u);

  struct Case {
    const char* what;
    abc::IUInt32ArrayProperty property;
  } const cases[] = {{"invalid", abc::IUInt32ArrayProperty()}, {"without samples", noSamples}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountedPtr<abc::ScalarSampler> out;
    abc::AbcScalarSampler<abc::Uint32TPTraits>::create(&settings, 0.0, noSamples, 0, out);
    // A second handle keeps the old sampler alive. Its counter of 2 must fall to 1 when create
    // replaces the one in out, and its address cannot be reused, so the unequal pointers below
    // prove a new object.
    const CountedPtr<abc::ScalarSampler> old = out;
    ASSERT_EQ(*old.counter, 2);
    abc::AbcScalarSampler<abc::Uint32TPTraits>::create(&settings, 0.0, c.property, 1, out);
    // Even without data out gets a sampler, with count 0, so callers can ask getCount without
    // testing for null.
    ASSERT_NE(out.get(), nullptr);
    EXPECT_NE(out.get(), old.get());
    EXPECT_EQ(*old.counter, 1);
    EXPECT_EQ(out->getCount(), 0u);
  }
}

TEST_F(AlembicArchiveSamplers, StringsAndIdsAskedToBlendReadTheFirstSample) {
  const std::string& path = samplerfix::fixtureArchive();
  ASSERT_FALSE(path.empty()) << "the fixture writer failed";
  const abc::IArchive archive = samplerfix::openArchive(path);
  const abc::ICompoundProperty params = samplerfix::fixtureParams(archive);

  CountedPtr<abc::StringSampler> names;
  // Asking to blend at 0.5 selects the earlier sample as first, and strings cannot be mixed, so
  // the earlier text is returned. Without the blend flag a time between samples would select the
  // later one.
  abc::AbcStringSampler<abc::StringTPTraits>::create(&settings, 0.5,
                                                     abc::IStringArrayProperty(params, "names"), 1, names);
  ASSERT_EQ(names->getCount(), 2u);
  EXPECT_STREQ(names->getValue(0).ptr(), "first");
  EXPECT_STREQ(names->getValue(1).ptr(), "second");

  using Ids = abc::AbcDiscreteScalarSampler<abc::Uint64TPTraits, uint64_t>;
  CountedPtr<abc::DiscreteScalarSampler<uint64_t>> ids;
  Ids::create(&settings, 0.5, abc::IUInt64ArrayProperty(params, "ids"), 1, ids);
  // The second sample was read, and is not used.
  EXPECT_NE(as<Ids>(ids).second, nullptr);
  ASSERT_EQ(ids->getCount(), 2u);
  EXPECT_EQ(ids->getValue(0), 1u);
  // Returned as uint64_t: a float would round this id to 2^64 and lose it.
  EXPECT_EQ(ids->getValue(1), UINT64_MAX);

  // The same times blend a number.
  CountedPtr<abc::ScalarSampler> steps;
  abc::AbcScalarSampler<abc::Float32TPTraits>::create(&settings, 0.25,
                                                      abc::IFloatArrayProperty(params, "steps"), 1, steps);
  EXPECT_FLOAT_EQ(steps->getValue(0), 1.5f);
  EXPECT_FLOAT_EQ(steps->getValue(1), 12.5f);
}

// 0.5 s into an interval of 1e6 s weighs 5e-7: too little to read the second sample.
TEST_F(AlembicArchiveSamplers, ATinyWeightReadsTheEarlierSampleAlone) {
  const std::string& path = samplerfix::fixtureArchive();
  ASSERT_FALSE(path.empty()) << "the fixture writer failed";
  const abc::IArchive archive = samplerfix::openArchive(path);
  using Sampler = abc::AbcScalarSampler<abc::Float32TPTraits>;
  CountedPtr<abc::ScalarSampler> out;
  Sampler::create(&settings, 0.5, abc::IFloatArrayProperty(samplerfix::fixtureParams(archive), "long"), 1,
                  out);
  // selectSamples keeps both samples at this weight; create then drops the second one, leaving it
  // null, and clears blend, while the weight keeps its small value.
  EXPECT_EQ(as<Sampler>(out).blend, 0);
  EXPECT_EQ(as<Sampler>(out).second, nullptr);
  EXPECT_NEAR(as<Sampler>(out).weight, 5e-7, 1e-15);
  EXPECT_EQ(out->getValue(0), 1.0f);
}

}  // namespace
