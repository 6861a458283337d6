/*
 * Opens Alembic archives by name and checks the table built from their objects, along with the
 * visibility and time queries that run on it. A test passes names through open(), which returns
 * the shared archive info and the core type; findObject() then turns a path into the entry that
 * isHidden() and addTransformTimeRange() start from. Entries lie in depth-first order and refer to
 * transforms by index, and transforms refer to their parents the same way. When a file cannot be
 * read, the info still exists but has an invalid archive, no objects and an error text.
 */
#include "utils/mesh/alembic_archive_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "alembic_sampler_fixture.h"

namespace {

using alembicsamplertest::sampleArchive;
using alembicsamplertest::writtenFixture;
using ZUtils::AlembicArchiveInfo;
using ZUtils::CharString;

std::shared_ptr<AlembicArchiveInfo> open(const std::vector<std::string>& names, int32_t* coreType = nullptr) {
  ZUtils::Table<CharString> table;
  for (const auto& n : names) table.append(CharString(n.c_str()));
  // Starts at a value no test expects, so a 1 or 3 seen by a caller was written by the call.
  int32_t type = -1;
  auto info = ZUtils::openAlembicArchive(table, type);
  if (coreType) *coreType = type;
  return info;
}

// Backslashes count as slashes, runs of slashes shrink to one, a trailing slash goes and a leading
// one is added, so "//a///b//" becomes "/a/b". Null and empty input both mean the root.
TEST(AlembicArchiveInfo, ObjectPathsAreNormalisedForLookUp) {
  const struct {
    const char* given;
    const char* normal;
  } cases[] = {
      {"group1/pCube1/", "/group1/pCube1"},
      {"\\group1\\pCube1", "/group1/pCube1"},
      {"//a///b//", "/a/b"},
      {"/", "/"},
      {"", "/"},
      {nullptr, "/"},
      {"a", "/a"},
      {"/a/b/", "/a/b"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(ZUtils::normaliseAlembicObjectPath(c.given).ptr(), c.normal)
        << (c.given ? c.given : "(null)");
}

struct EntryRow {
  const char* path;
  int32_t kind;
  // The entry's own transform, or the nearest one above it if it is geometry; -1 when there is
  // none up to the root.
  int32_t xformIndex;
  // Counts the entry itself, so index + subtreeCount is the first entry after the subtree: in
  // tables.abc "/hidden" is entry 1 with 3, and "/blinking" is entry 4.
  int32_t subtreeCount;
  // True in the rows for geometry; the root and the transform rows keep no object.
  bool keepsObject;
};

void expectTable(const AlembicArchiveInfo& info, const std::vector<EntryRow>& rows) {
  // Leaves the helper on a wrong count, before the loop could index past the end of the table.
  ASSERT_EQ(info.objects.count, int32_t(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].path);
    // The row number is the expected index, so this checks the look-up and the depth-first order
    // together.
    EXPECT_EQ(info.findObjectIndex(rows[i].path), int32_t(i));
    const auto& e = info.objects[int32_t(i)];
    EXPECT_EQ(e.kind, rows[i].kind);
    EXPECT_EQ(e.xformIndex, rows[i].xformIndex);
    EXPECT_EQ(e.subtreeCount, rows[i].subtreeCount);
    EXPECT_EQ(e.object.valid(), rows[i].keepsObject);
    if (rows[i].keepsObject) EXPECT_STREQ(e.fullName.ptr(), rows[i].path);
  }
}

TEST(AlembicArchiveInfo, TheObjectTableHoldsTheTopGroupsAndGeometryInDepthFirstOrder) {
  int32_t type = -1;
  const auto cube = open({sampleArchive("cube.abc")}, &type);
  ASSERT_TRUE(cube && cube->archive.valid());
  EXPECT_EQ(type, 1);
  expectTable(*cube, {{"/", 0, -1, 4, false},
                      {"/group1", 1, 0, 3, false},
                      {"/group1/pCube1", 1, 1, 2, false},
                      {"/group1/pCube1/pCubeShape1", 2, 1, 1, true}});
  ASSERT_EQ(cube->xforms.count, 2);
  // The chain ends with -1 at the topmost transform; pCube1 points to group1 at index 0.
  EXPECT_EQ(cube->xforms[0].parentXformIndex, -1);
  EXPECT_EQ(cube->xforms[1].parentXformIndex, 0);
  EXPECT_TRUE(cube->xforms[1].schema.valid());
  EXPECT_STREQ(cube->objects[3].name.ptr(), "pCubeShape1");

  // A transform without children gets neither an entry nor a transform.
  const auto points = open({sampleArchive("points.abc")});
  ASSERT_TRUE(points && points->archive.valid());
  expectTable(
      *points,
      {{"/", 0, -1, 3, false}, {"/particle1", 1, 0, 2, false}, {"/particle1/particleShape1", 5, 0, 1, true}});
  EXPECT_EQ(points->findObject("/emitter1"), nullptr);
  EXPECT_EQ(points->xforms.count, 1);
}

// Empty names and names of missing files are dropped before anything is opened. Only when none
// remains is the result null, with core type 3.
TEST(AlembicArchiveInfo, NoNameLeftGivesNoArchive) {
  int32_t type = -1;
  EXPECT_EQ(open({}, &type), nullptr);
  EXPECT_EQ(type, 3);
  type = -1;
  EXPECT_EQ(open({"", "/nonexistent/none.abc"}, &type), nullptr);
  EXPECT_EQ(type, 3);
  // Left-out names do not disturb the rest.
  const auto cube = open({"", sampleArchive("cube.abc"), "/nonexistent/none.abc"}, &type);
  ASSERT_TRUE(cube && cube->archive.valid());
  EXPECT_EQ(type, 1);
}

TEST(AlembicArchiveInfo, UnreadableArchivesKeepTheirReason) {
  int32_t type = -1;
  const auto hdf5 = open({sampleArchive("hdf5-cube.abc")}, &type);
  // Unlike a missing file, a file that exists but cannot be read gives an info object, which
  // carries the reason.
  ASSERT_NE(hdf5, nullptr);
  EXPECT_EQ(type, 3);  // only a readable archive reports the core that read it
  EXPECT_FALSE(hdf5->archive.valid());
  EXPECT_EQ(hdf5->objects.count, 0);
  EXPECT_NE(std::string(hdf5->errorText.ptr() ? hdf5->errorText.ptr() : "").find("Ogawa"), std::string::npos);

  int opened = 0;
  int refused = 0;
  // Three outcomes are accepted for a damaged file: a valid archive with an error text, a valid
  // archive without one, or an invalid archive that must have a text and no objects.
  for (const auto& file : std::filesystem::directory_iterator(sampleArchive("damaged"))) {
    SCOPED_TRACE(file.path().string());
    const auto info = open({file.path().string()});
    ASSERT_NE(info, nullptr);
    if (info->archive.valid() && info->errorText.ptr()) {
      // Damage met while walking the objects: named, and the walk stayed bounded.
      ++refused;
      EXPECT_GT(std::strlen(info->errorText.ptr()), 0u);
    } else if (info->archive.valid()) {
      ++opened;
      EXPECT_GE(info->objects.count, 1);
      // The root's subtree is the whole table, so its count must equal the table's even where the
      // file is damaged.
      if (info->objects.count >= 1) EXPECT_EQ(info->objects[0].subtreeCount, info->objects.count);
    } else {
      ++refused;
      ASSERT_NE(info->errorText.ptr(), nullptr);
      EXPECT_GT(std::strlen(info->errorText.ptr()), 0u);
      EXPECT_EQ(info->objects.count, 0);
    }
  }
  EXPECT_GT(refused, 0);
  // Keeps the loop from passing on a directory that holds few or no files.
  EXPECT_GT(opened + refused, 40);
}

// A shape that defers, or has no visibility property, takes the answer of the nearest parent that
// decides, and is visible if none does. "/blinking/shape" uses the last sample at or before the
// time: 0.99 still reads the sample at 0, and 1.5 reads the hidden one at 1.
TEST(AlembicArchiveInfo, VisibilityDefersToTheNearestDecidedParent) {
  const std::string tables = writtenFixture("alembic_archive_fixtures.py", "tables.abc");
  ASSERT_FALSE(tables.empty());
  const auto info = open({tables});
  ASSERT_TRUE(info && info->archive.valid());
  // "/lonely" (a transform without children) and "/other" (no known kind)
  // get no entry; the shape under "/other" hangs from the top.
  expectTable(*info, {{"/", 0, -1, 14, false},
                      {"/hidden", 1, 0, 3, false},
                      {"/hidden/deferred", 2, 0, 1, true},
                      {"/hidden/plain", 2, 0, 1, true},
                      {"/blinking", 1, 1, 2, false},
                      {"/blinking/shape", 2, 1, 1, true},
                      {"/other/shape", 2, -1, 1, true},
                      {"/pivot", 1, 2, 2, false},
                      {"/pivot/shape", 2, 2, 1, true},
                      {"/outer", 1, 3, 5, false},
                      {"/outer/inner", 1, 4, 2, false},
                      {"/outer/inner/shape", 2, 4, 1, true},
                      {"/outer/inheriting", 1, 5, 2, false},
                      {"/outer/inheriting/shape", 2, 5, 1, true}});

  const struct {
    const char* path;
    double time;
    bool hidden;
  } cases[] = {
      {"/hidden/deferred", 0.0, true},  // deferred under a hidden parent
      {"/hidden/plain", 0.0, true},     // no property of its own
      {"/blinking/shape", 0.0, false}, {"/blinking/shape", 0.99, false},
      {"/blinking/shape", 1.5, true},   // the floor sample
      {"/blinking/shape", 2.0, false},  // deferred, nothing decided above
      {"/other/shape", 0.0, false},    {"/", 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " at " + std::to_string(c.time));
    const auto* entry = info->findObject(c.path);
    ASSERT_NE(entry, nullptr);
    // A new memo for each case, so no answer carries over from another time or entry; only the
    // repeated call can find one.
    ZUtils::AlembicVisibilityMemo memo;
    EXPECT_EQ(info->isHidden(*entry, c.time, memo), c.hidden);
    // Asked again through a memo that holds the answer.
    EXPECT_EQ(info->isHidden(*entry, c.time, memo), c.hidden);
  }

  // widthTest.abc: every "visible" is -1, so everything is visible.
  const auto width = open({sampleArchive("widthTest.abc")});
  ASSERT_TRUE(width && width->archive.valid());
  EXPECT_EQ(width->visibilities.count, 6);
  ZUtils::AlembicVisibilityMemo memo;
  for (const auto& e : width->objects) EXPECT_FALSE(width->isHidden(e, 0.0, memo)) << e.fullName.ptr();
}

TEST(AlembicArchiveInfo, TransformsAndVisibilitiesWidenTheTimeRange) {
  const std::string tables = writtenFixture("alembic_archive_fixtures.py", "tables.abc");
  ASSERT_FALSE(tables.empty());
  // Start and end begin inverted, as an empty range that the first contributing sample replaces.
  // If nothing contributes, both come back unchanged.
  constexpr double kNone = 3.4e38;
  const struct {
    const char* what;
    std::string file;
    const char* object;
    bool useVisibility;
    double start, end;
    bool animated;
  } cases[] = {
      {"24 transform samples at 24 per second", sampleArchive("rotatingCube.abc"), "/pCube1/pCubeShape1",
       true, 1.0 / 24, 1.0, true},
      {"a static chain", sampleArchive("cube.abc"), "/group1/pCube1/pCubeShape1", true, 0, 0, false},
      {"an animated pivot", tables, "/pivot/shape", false, 0, 1, true},
      {"visibility samples count", tables, "/blinking/shape", true, 0, 2, false},
      {"unless visibility is off", tables, "/blinking/shape", false, kNone, -kNone, false},
      {"both static transforms of a chain", tables, "/outer/inner/shape", false, 0, 0, false},
      {"nothing above", tables, "/other/shape", false, kNone, -kNone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto info = open({c.file});
    ASSERT_TRUE(info && info->archive.valid());
    const auto* entry = info->findObject(c.object);
    ASSERT_NE(entry, nullptr);
    double start = kNone, end = -kNone;
    // The result reports animated transforms only: visibility samples widen "/blinking/shape" to
    // 0..2 and it still returns false. Static transforms add time 0.
    EXPECT_EQ(info->addTransformTimeRange(*entry, c.useVisibility, start, end), c.animated);
    EXPECT_NEAR(start, c.start, 1e-9);
    EXPECT_NEAR(end, c.end, 1e-9);
  }
}

}  // namespace
