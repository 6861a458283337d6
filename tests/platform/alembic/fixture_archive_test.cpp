/*
 * Has a Python script write small archives into a temporary folder once for the suite, then reads
 * them back and compares values, headers, time indices and the result of stacking layers.
 * SetUpTestSuite fills the shared folder and records whether the script succeeded, SetUp stops
 * each test if it did not, and TearDownTestSuite deletes the folder object. Tests name an archive
 * by its bare name and open() turns one or more names into paths, the lowest layer first. The
 * expected values stand in the tests, except in the first, which takes them from the writer's own
 * listing and from a second script.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "archive_listing.h"
#include "platform/alembic/abc_object.h"
#include "platform/alembic/archive_factory.h"
#include "support/temp_folder.h"

namespace {

namespace abca = Alembic::AbcCoreAbstract;
namespace factory = Alembic::AbcCoreFactory;
using alembictest::findObject;
using alembictest::findProperty;
using alembictest::values;

// The macro must expand to a string literal, since it is joined to the text after it at compile
// time. The closing slash lets a script name be appended directly.
const std::string kScripts = SOLVANE_TEST_DATA_DIR "/../platform/alembic/";

// A closing newline adds no empty entry: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Returns what the command wrote to standard output. A command that ends with an error gives a
// "failed:" text in place of its output, so the caller's comparison fails and shows the command; a
// pipe that cannot be opened gives an empty string.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  // The exit status is known only once the pipe is closed, so the output is read to its end first
  // and judged afterwards.
  return pclose(p) == 0 ? out : "failed: " + command;
}

// The folder and the flag are static because the suite's set-up runs once, before the first test,
// and has no fixture object. The tests share the archives and only read them.
class AlembicFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testsupport::TempFolder;
    // The outcome is kept here and asserted in SetUp, so a failed script is reported by each test
    // that depended on it.
    written_ =
        std::system(("/usr/bin/python3 -S " + kScripts + "abc_write.py " + folder_->path()).c_str()) == 0;
  }
  static void TearDownTestSuite() {
    // Cleared after the delete, so no stale pointer is left if the suite is set up again in the
    // same process.
    delete folder_;
    folder_ = nullptr;
  }
  // A fatal failure in SetUp makes the framework skip the test body, so no test goes looking for
  // archives that were not written.
  void SetUp() override { ASSERT_TRUE(written_) << "the fixture writer failed"; }

  static std::string path(const std::string& name) { return *folder_ / (name + ".abc"); }
  // One name opens a plain archive, several open as a stack in which later names lie above earlier
  // ones. A caller that does not need the type leaves the pointer null.
  static std::shared_ptr<abca::ArchiveReader> open(const std::vector<std::string>& names,
                                                   factory::CoreType* type = nullptr) {
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back(path(n));
    factory::CoreType t;
    auto archive = factory::openArchive(paths, t);
    if (type) *type = t;
    return archive;
  }

  static testsupport::TempFolder* folder_;
  static bool written_;
};

testsupport::TempFolder* AlembicFixtures::folder_ = nullptr;
bool AlembicFixtures::written_ = false;

TEST_F(AlembicFixtures, WrittenArchivesReadBackWithTheValuesWritten) {
  for (const char* name : {"topology", "cyclic", "many", "layer_base", "layer_over", "digestless"}) {
    SCOPED_TRACE(name);
    const auto archive = open({name});
    ASSERT_TRUE(archive->valid());
    // This listing is held against two others: the ".expected" file beside the archive, and the
    // output of a script that is given the archive's path. An error shared by writer and reader
    // would have to appear in the script as well to go unnoticed.
    const std::vector<std::string> ours = alembictest::listing(*archive);
    std::ifstream expected(*folder_ / (std::string(name) + ".expected"));
    std::stringstream text;
    text << expected.rdbuf();
    EXPECT_EQ(ours, lines(text.str()));
    EXPECT_EQ(ours, lines(run("/usr/bin/python3 -S " + kScripts + "abc_list.py " + path(name))));
    // Checked after the listing, so errors logged while samples were being read count too.
    EXPECT_EQ(archive->errorLog(), std::vector<std::string>());
  }
}

TEST_F(AlembicFixtures, AMeshWhoseTopologyChangesReadsEachSamplesFaces) {
  const auto archive = open({"topology"});
  const auto counts = findProperty(*archive, "/shape", ".geom/.faceCounts");
  const auto indices = findProperty(*archive, "/shape", ".geom/.faceIndices");
  ASSERT_TRUE(counts && indices);
  EXPECT_FALSE(counts->header().isConstant());
  // One triangle, then two triangles, then one quad. The counts of a sample add up to the length
  // of its corner list below: 3, 3 + 3 = 6, and 4.
  const std::vector<std::vector<double>> faces = {{3}, {3, 3}, {4}};
  const std::vector<std::vector<double>> corners = {{0, 1, 2}, {0, 1, 2, 1, 3, 2}, {0, 1, 2, 3}};
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(values(*counts->sample(i)), faces[i]);
    EXPECT_EQ(values(*indices->sample(i)), corners[i]);
  }
  // The corners of sample 1 go up to index 3, so that sample needs four points.
  EXPECT_EQ(findProperty(*archive, "/shape", ".geom/P")->sample(1)->size(), 4u);
}

TEST_F(AlembicFixtures, HeadersOfEveryFieldWidthAndInlineMetadataRead) {
  const auto archive = open({"many"});
  const auto thing = findObject(*archive, "/thing");
  ASSERT_TRUE(thing);
  EXPECT_EQ(thing->metadata().get("inline"), "object");
  const auto counter = thing->properties()->property("counter");
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->numSamples(), 300u);
  // Samples 100 to 199 differ from their predecessors. Those before repeat the first value and
  // those after repeat the last changed one.
  EXPECT_EQ(counter->header().firstChangedIndex, 100u);
  EXPECT_EQ(counter->header().lastChangedIndex, 199u);
  EXPECT_EQ(counter->header().metadata.get("note"), "inline");
  EXPECT_EQ(counter->header().timeSampling->type(), abca::TimeSampling::Type::kAcyclic);
  // Only the changed samples are stored: 7 before sample 100, 199 from sample 199 on.
  for (const auto& [sample, value] : std::vector<std::pair<uint64_t, double>>{
           {0, 7}, {99, 7}, {100, 100}, {150, 150}, {198, 198}, {199, 199}, {299, 199}})
    EXPECT_EQ(values(*counter->sample(sample)), std::vector<double>{value}) << sample;
  // Sample 0 is stored at place 0, and a changed sample i at i - 99: 100 goes to 1 and 199 to 100.
  // Later samples share that last place, so 300 samples need 101 stored ones.
  EXPECT_EQ(counter->storedIndex(0), 0u);
  EXPECT_EQ(counter->storedIndex(100), 1u);
  EXPECT_EQ(counter->storedIndex(299), 100u);
  const auto always = thing->properties()->property("always");
  EXPECT_TRUE(always->header().isConstant());
  // A constant property has one stored value, and even the last of the 300 indices must lead to
  // it.
  EXPECT_EQ(values(*always->sample(299)), (std::vector<double>{1, 2, 3}));

  const auto colour = thing->properties()->property("colour")->sample(0);
  ASSERT_TRUE(colour);
  // Three half floats make one element, so the two elements below print as six numbers. The last,
  // 65504, is the largest finite half.
  EXPECT_EQ(colour->dataType(), (abca::DataType{abca::kFloat16POD, 3}));
  EXPECT_EQ(colour->size(), 2u);
  EXPECT_EQ(alembictest::sampleValues(*colour), "0.5 0.25 1 -2 0.125 65504");
  const auto label = thing->properties()->property("label")->sample(0);
  ASSERT_TRUE(label);
  // The accented letters must arrive as single 32-bit characters, and the empty string at the end
  // must not be lost.
  EXPECT_EQ(label->wstrings(), (std::vector<std::u32string>{U"wide", U"\u00e9t\u00e9", U""}));
  const auto grid = thing->properties()->property("grid")->sample(0);
  ASSERT_TRUE(grid);
  // The size is the product of the dimensions, 3 * 2 = 6.
  EXPECT_EQ(grid->dimensions(), (abca::Dimensions{3, 2}));
  EXPECT_EQ(grid->size(), 6u);
  const auto deep = thing->properties()->compound("nested");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->header().metadata.get("k"), "v");
  EXPECT_EQ(values(*deep->property("deep")->sample(0)), (std::vector<double>{4, 5}));
}

TEST_F(AlembicFixtures, TimeIndicesFollowTheFloorCeilingAndNearRules) {
  factory::CoreType type;
  const auto animated = factory::openArchive({alembictest::dataPath("animatedCube.abc")}, type);
  const auto velocity = factory::openArchive({alembictest::dataPath("velocityCube.abc")}, type);
  const auto cyclic = open({"cyclic"});
  // The pointer is copied out of the header, as in the next two lines, so the sampling can be used
  // without holding on to the property reader.
  const auto uniform = findProperty(*animated, "/pCube1/pCubeShape1", ".geom/P")->header().timeSampling;
  const auto acyclic = findProperty(*velocity, "/group1/pCube1/object", ".geom/P")->header().timeSampling;
  const auto cycle = findProperty(*cyclic, "/spin", ".xform/.vals")->header().timeSampling;
  ASSERT_EQ(uniform->type(), abca::TimeSampling::Type::kUniform);
  ASSERT_EQ(acyclic->type(), abca::TimeSampling::Type::kAcyclic);
  ASSERT_EQ(cycle->type(), abca::TimeSampling::Type::kCyclic);
  EXPECT_DOUBLE_EQ(acyclic->getSampleTime(0), 0.0416666679084301);
  // Three times are stored per cycle, so index 5 is one whole cycle and the third time in it: 1 +
  // 0.5 = 1.5.
  EXPECT_DOUBLE_EQ(cycle->getSampleTime(5), 1.5);
  // One lookup: a time, the number n of samples that exist, and the index expected from each rule.
  // The sampling is only borrowed from the shared pointers above.
  struct Case {
    const abca::TimeSampling* sampling;
    int64_t n;
    double time;
    int64_t floor, ceil, near;
  };
  const double f = 1.0 / 24;
  // The rows bracket the tolerance: 5e-6 s away from a sample still counts as that sample, while
  // 2e-5 s below sample 2 gives floor 1 and ceiling 2. For the near rule, 3.4 f lies between
  // sample 2 at 3 f and sample 3 at 4 f, 0.4 f from the lower one, so it takes 2; 3.6 f takes 3.
  const Case cases[] = {
      // Uniform, 1/24 s from 1/24 s: sample i at (i + 1) / 24.
      {uniform.get(), 10, 0.0, 0, 0, 0},           // before the first
      {uniform.get(), 10, 1.0, 9, 9, 9},           // after the last
      {uniform.get(), 10, 3 * f, 2, 2, 2},         // at a sample
      {uniform.get(), 10, 3 * f - 5e-6, 2, 2, 2},  // within the tolerance below
      {uniform.get(), 10, 3 * f + 5e-6, 2, 2, 2},  // within the tolerance above
      {uniform.get(), 10, 3 * f - 2e-5, 1, 2, 2},  // just outside it
      {uniform.get(), 10, 3.4 * f, 2, 3, 2},       // between, nearer the floor
      {uniform.get(), 10, 3.6 * f, 2, 3, 3},       // between, nearer the ceiling
      {uniform.get(), 0, 3.6 * f, 0, 0, 0},        // no samples
      // Acyclic, one stored time.
      {acyclic.get(), 1, 0.0, 0, 0, 0},
      {acyclic.get(), 1, 0.0416666679084301, 0, 0, 0},
      {acyclic.get(), 1, 5.0, 0, 0, 0},
      // Cyclic, 0, 0.25 and 0.5 in every cycle of 1 s: 0, .25, .5, 1, 1.25, 1.5, 2.
      {cycle.get(), 7, -1.0, 0, 0, 0},
      {cycle.get(), 7, 3.0, 6, 6, 6},
      {cycle.get(), 7, 1.25, 4, 4, 4},
      {cycle.get(), 7, 1.25 + 5e-6, 4, 4, 4},
      {cycle.get(), 7, 1.25 - 5e-6, 4, 4, 4},
      {cycle.get(), 7, 1.0 - 5e-6, 3, 3, 3},  // a cycle within the tolerance of its end
      {cycle.get(), 7, 0.125, 0, 1, 0},       // a tie takes the floor
      {cycle.get(), 7, 0.75, 2, 3, 2},
      {cycle.get(), 7, 0.9, 2, 3, 3},
      {cycle.get(), 7, 1.9, 5, 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "time " << c.time << " of " << c.n);
    EXPECT_EQ(c.sampling->getFloorIndex(c.time, c.n).first, c.floor);
    EXPECT_EQ(c.sampling->getCeilIndex(c.time, c.n).first, c.ceil);
    EXPECT_EQ(c.sampling->getNearIndex(c.time, c.n).first, c.near);
    const auto floor = c.sampling->getFloorIndex(c.time, c.n);
    // The second member is the time of the index found. With no samples the index 0 is only a
    // fallback, so its time is not compared.
    if (c.n > 0) EXPECT_DOUBLE_EQ(floor.second, c.sampling->getSampleTime(floor.first));
    // Selectors made from the time resolve by the same rules.
    using Alembic::Abc::ISampleSelector;
    // Shares ownership with an empty pointer, so this one points at the sampling without owning it
    // and will not delete it. The selectors take this pointer type, while the table holds raw
    // ones.
    const Alembic::Abc::TimeSamplingPtr sampling(Alembic::Abc::TimeSamplingPtr(), c.sampling);
    EXPECT_EQ(ISampleSelector(c.time, ISampleSelector::kFloorIndex).getIndex(sampling, c.n), c.floor);
    EXPECT_EQ(ISampleSelector(c.time, ISampleSelector::kCeilIndex).getIndex(sampling, c.n), c.ceil);
    EXPECT_EQ(ISampleSelector(c.time, ISampleSelector::kNearIndex).getIndex(sampling, c.n), c.near);
    // Without a rule the selector takes the nearest sample.
    EXPECT_EQ(ISampleSelector(c.time).getIndex(sampling, c.n), c.near);
  }
  // An index selector is clamped to the samples there are.
  const Alembic::Abc::TimeSamplingPtr sampling(Alembic::Abc::TimeSamplingPtr(), uniform.get());
  // With ten samples the indices run from 0 to 9, so 20 becomes 9 and, in the next check, -3
  // becomes 0.
  EXPECT_EQ(Alembic::Abc::ISampleSelector(20).getIndex(sampling, 10), 9);
  EXPECT_EQ(Alembic::Abc::ISampleSelector(-3).getIndex(sampling, 10), 0);
  // Signed and unsigned integers must both be taken as an index, and not be converted to a time.
  EXPECT_EQ(Alembic::Abc::ISampleSelector(4u).getIndex(sampling, 10), 4);
  EXPECT_EQ(Alembic::Abc::ISampleSelector(4).getIndex(sampling, 0), 0);
}

TEST_F(AlembicFixtures, Float16ValuesReadThroughImathHalf) {
  const Alembic::Abc::IArchive archive(open({"digestless"}));
  ASSERT_TRUE(archive.valid());
  const Alembic::Abc::IObject object = archive.getTop().getChild("halves");
  const Alembic::Abc::ITypedArrayProperty<Alembic::Abc::Float16TPTraits> halves(object.getProperties(), "h");
  ASSERT_TRUE(halves.valid());
  const auto sample = halves.getValue();
  ASSERT_EQ(sample->size(), 4u);
  // In a half, 0x3C00 has the exponent bits 01111, which equal the bias of 15, and no fraction
  // bits: 2^0 = 1. With all exponent bits set, 0x7C00 is infinity.
  EXPECT_EQ(sample->get()[0].bits(), 0x3C00);
  EXPECT_EQ(float(sample->get()[0]), 1.0f);
  EXPECT_EQ(sample->get()[1].bits(), 0x7C00);
  EXPECT_TRUE(sample->get()[1].isInfinity());
  EXPECT_EQ(float(sample->get()[2]), -2.0f);
  EXPECT_EQ(float(sample->get()[3]), 0.5f);
  // As float32 they are another type.
  EXPECT_FALSE(Alembic::Abc::IFloatArrayProperty(object.getProperties(), "h").valid());
}

TEST_F(AlembicFixtures, AnObjectWithoutStoredDigestsOffersNone) {
  const Alembic::Abc::IArchive archive(open({"digestless"}));
  ASSERT_TRUE(archive.valid());
  Alembic::Abc::Digest digest;
  // A missing digest belongs to the object and not to the file: "bare" has none while "halves" in
  // the same archive has one, and the properties of "bare" still read.
  EXPECT_FALSE(archive.getTop().getChild("bare").getPropertiesHash(digest));
  EXPECT_EQ(Alembic::Abc::IInt32Property(archive.getTop().getChild("bare").getProperties(), "x").getValue(), 3);
  EXPECT_TRUE(archive.getTop().getChild("halves").getPropertiesHash(digest));
}

// Names in index order, so the layering tests check the order of the merged children as well as
// their presence.
std::vector<std::string> children(const abca::ObjectReader& o) {
  std::vector<std::string> out;
  for (size_t i = 0; i < o.numChildren(); ++i) out.push_back(o.child(i)->name());
  return out;
}

// Takes the names from the headers, so scalars, arrays and compounds are listed alike without
// being opened.
std::vector<std::string> properties(const abca::CompoundPropertyReader& c) {
  std::vector<std::string> out;
  for (size_t i = 0; i < c.numProperties(); ++i) out.push_back(c.propertyHeader(i)->name);
  return out;
}

TEST_F(AlembicFixtures, ALaterLayerReplacesPropertiesMergesCompoundsAndHonoursItsMarkers) {
  factory::CoreType type;
  const auto archive = open({"layer_base", "layer_over"}, &type);
  EXPECT_EQ(type, factory::kLayer);
  ASSERT_TRUE(archive->valid());
  // "/gone" carries "prune": it goes with its child.
  EXPECT_EQ(children(*archive->top()), (std::vector<std::string>{"a", "swap"}));
  const auto a = findObject(*archive, "/a");
  EXPECT_EQ(children(*a), (std::vector<std::string>{"b", "e"}));
  EXPECT_EQ(properties(*a->properties()), (std::vector<std::string>{"x", "y", "c"}));
  // A later scalar replaces the earlier one; a property of another type replaces it too.
  EXPECT_EQ(values(*a->properties()->property("x")->sample(0)), std::vector<double>{5});
  // The value is a scalar in the base file, as the reversed stack below shows, so the header must
  // change along with the data.
  EXPECT_TRUE(a->properties()->propertyHeader("y")->isArray());
  EXPECT_EQ(values(*a->properties()->property("y")->sample(0)), (std::vector<double>{1.5, 2.5}));
  // Compounds merge; "q" of the later file carries "prune".
  EXPECT_EQ(properties(*a->properties()->compound("c")), (std::vector<std::string>{"p", "r"}));
  EXPECT_EQ(values(*findProperty(*archive, "/a", "c/p")->sample(0)), std::vector<double>{1});
  // "/swap" carries "replace": only the later file's object stands.
  const auto swap = findObject(*archive, "/swap");
  EXPECT_EQ(children(*swap), std::vector<std::string>{"new"});
  EXPECT_EQ(properties(*swap->properties()), std::vector<std::string>{"new"});
  // The base's object carries a "tag", seen again in the reversed stack, so "replace" discards the
  // metadata along with children and properties.
  EXPECT_FALSE(swap->metadata().has("tag"));
  EXPECT_EQ(archive->errorLog(), std::vector<std::string>());

  // The other way round: a marker with nothing below it to act on changes nothing.
  const auto reversed = open({"layer_over", "layer_base"});
  // The later file alone lists "gone" between "a" and "swap". Here it comes last: its pruned entry
  // keeps no place in the list, and the base layer adds the object anew.
  EXPECT_EQ(children(*reversed->top()), (std::vector<std::string>{"a", "swap", "gone"}));
  EXPECT_EQ(children(*findObject(*reversed, "/gone")), std::vector<std::string>{"kid"});
  // The base file now lies on top, so its 1 wins over the 5 that won before.
  EXPECT_EQ(values(*findProperty(*reversed, "/a", "x")->sample(0)), std::vector<double>{1});
  EXPECT_TRUE(findProperty(*reversed, "/a", "y")->header().isScalar());
  // The same holds for "q": the marked one leaves no place behind, so the order is "r", then "p"
  // and "q" from the base, and not "r", "q", "p".
  EXPECT_EQ(properties(*findObject(*reversed, "/a")->properties()->compound("c")),
            (std::vector<std::string>{"r", "p", "q"}));
  EXPECT_EQ(children(*findObject(*reversed, "/swap")), (std::vector<std::string>{"new", "old"}));
  EXPECT_EQ(findObject(*reversed, "/swap")->metadata().get("tag"), "base");
}

// Markers act only between layers: "gone" and "q", which disappear when this file lies above the
// base, are both listed when it is opened alone.
TEST_F(AlembicFixtures, OneFileAloneIgnoresTheLayeringMarkers) {
  const auto archive = open({"layer_over"});
  EXPECT_EQ(children(*archive->top()), (std::vector<std::string>{"a", "gone", "swap"}));
  EXPECT_EQ(properties(*findObject(*archive, "/a")->properties()->compound("c")),
            (std::vector<std::string>{"r", "q"}));
}

}  // namespace
