// The preview voxel of an Alembic file: decimated meshes, strands and points
// in file space with their object lists and string records, the file's sets,
// preset and frame offset, and sources that never reach the shared cache.
#include "utils/mesh/alembic_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alembic_mesh_support.h"
#include "platform/zorv/zorv_alloc.h"
#include "support/alembic_preview_promises.h"
#include "utils/core/vector.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/alembic_voxel_channels.h"
#include "utils/mesh/mesh_preview_object_list.h"
#include "utils/mesh/mesh_preview_string_records.h"
#include "utils/mesh/mesh_sets_data.h"
#include "utils/mesh/mesh_voxel.h"

namespace {

using alembicmeshsupport::openMeshFile;
using alembicmeshsupport::setMeshOptions;
using alembicpreviewpromises::NameGroup;
using alembicpreviewpromises::ObjectTable;
using alembicsamplertest::sampleArchive;
using ZUtils::AlembicMeshFile;
using ZUtils::MeshChannel;
using ZUtils::MeshVoxel;
using ZUtils::Vector;

// Gives the path of an archive written by the named script; callers treat an empty path as
// failure.
std::string fixture(const std::string& name) {
  return alembicsamplertest::writtenFixture("alembic_preview_fixtures.py", name);
}

// A geometry fetched from its file's cache, released at the end of its scope.
struct Held : alembicmeshsupport::BuiltGeometry {
  // The geometry comes from the cache and must go back to the same file, so the file has to
  // outlive this object.
  Held(AlembicMeshFile& f, int index) : BuiltGeometry(f.getVoxel(index, nullptr)), file(f) {}
  ~Held() {
    if (geometry) file.releaseVoxel(geometry, nullptr);
    // The base destructor runs after this one and must not find a geometry that was already given
    // back.
    geometry = nullptr;
  }
  // Gives null both when the build gave no geometry and when the geometry lacks the channel, so
  // tests can compare with null directly.
  const MeshChannel* channel(int id) const { return geometry ? geometry->getChannel(id) : nullptr; }
  AlembicMeshFile& file;
};

// The preview comes after all other voxels: in a file with one mesh, the mesh is 0 and the preview
// 1.
int previewIndex(AlembicMeshFile& file) { return file.getNumVoxels() - 1; }

// The list is stored as a single element whose size is the length of the whole block, so
// elementSize is the byte count to parse. A failed parse is reported but does not stop the caller,
// which should check the group count before indexing.
ObjectTable objectList(const Held& preview, int id) {
  ObjectTable table;
  const MeshChannel* c = preview.channel(id);
  EXPECT_TRUE(c && c->numElements == 1 &&
              alembicpreviewpromises::parseObjectTable(c->data, c->elementSize, table))
      << "object list " << id;
  return table;
}

std::vector<NameGroup> stringRecords(const Held& preview) {
  std::vector<NameGroup> groups;
  // Channel 54 is packed like the object lists: one element that spans all the bytes.
  const MeshChannel* c = preview.channel(54);
  EXPECT_TRUE(c && c->numElements == 1 &&
              alembicpreviewpromises::parseNameGroups(c->data, c->elementSize, groups));
  return groups;
}

// A point of a geometry under its first transform sample.
Vector inFileSpace(const Held& source, const Vector& p) {
  const auto* t = source.values<ZUtils::AlembicTransformElement>(47);
  // A geometry without channel 47 is taken to be in file space already.
  if (!t) return p;
  // The matrix is stored by columns: m[0] to m[2] are where the x axis goes. The point (1, 0, 0)
  // becomes (m[0], m[1], m[2]) plus the translation.
  const float* m = t->matrix;
  return Vector(m[0] * p.x + m[3] * p.y + m[6] * p.z + float(t->translation[0]),
                m[1] * p.x + m[4] * p.y + m[7] * p.z + float(t->translation[1]),
                m[2] * p.x + m[5] * p.y + m[8] * p.z + float(t->translation[2]));
}

// The tolerance is absolute, which suits the small coordinates of these archives.
void expectNear(const Vector& a, const Vector& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// Every byte of elements [from, count) of channel `id` is zero.
bool tailIsZero(const Held& preview, int id, uint32_t from) {
  const MeshChannel* c = preview.channel(id);
  // A missing channel counts as a failure, not as an empty tail.
  if (!c) return false;
  const auto* bytes = static_cast<const uint8_t*>(c->data);
  // `from` counts elements of this channel, so callers pass corners for channel 0 but triangles
  // for channel 1. With 95 triangles written, the tail starts at element 285 of channel 0 and at
  // element 95 of channel 1.
  return std::all_of(bytes + size_t(from) * c->elementSize, bytes + c->dataSize(),
                     [](uint8_t b) { return b == 0; });
}

TEST(AlembicPreview, ObjectListAndStringRecordsWriteTheirLayouts) {
  ZUtils::MeshPreviewObjectList list;
  list.vertexTotal = 30;
  list.elementTotal = 10;
  ZUtils::MeshPreviewObject a;
  a.id = 7;
  a.name = ZUtils::CharString(std::string(1500, 'n').c_str());
  // Six different values, so that two fields written in swapped order would show.
  a.vertexTotal = 1, a.elementTotal = 2, a.firstElement = 3, a.elementEnd = 4, a.firstVoxel = 5,
  a.voxelEnd = 6;
  list.objects.append(a);
  list.objects.append(ZUtils::MeshPreviewObject());
  // With a null target, write only measures; the caller allocates that many bytes and calls it
  // again.
  const size_t size = list.write(nullptr);
  // The name is cut to 1024 bytes; an object without a name has length 0.
  ASSERT_EQ(size, 24u + 32 + 1024 + 32);
  std::vector<uint8_t> bytes(size);
  ASSERT_EQ(list.write(bytes.data()), size);
  ObjectTable table;
  ASSERT_TRUE(alembicpreviewpromises::parseObjectTable(bytes.data(), size, table));
  // The header is six words: the two totals, three zeros and the number of objects.
  EXPECT_EQ(std::vector<uint32_t>(table.header, table.header + 6),
            (std::vector<uint32_t>{30, 10, 0, 0, 0, 2}));
  EXPECT_EQ(table.groups[0].id, 7);
  EXPECT_EQ(table.groups[0].name, std::string(1024, 'n'));
  // The six numbers follow the name in the order in which they were set above: totals, element
  // range, voxel range.
  EXPECT_EQ(std::vector<int32_t>(table.groups[0].values, table.groups[0].values + 6),
            (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(table.groups[1].name, "");

  ZUtils::MeshPreviewStringRecords records;
  ZUtils::MeshPreviewStringRecord r;
  r.strings.append(ZUtils::CharString("/shop/a"));
  ZUtils::MeshPreviewStringParam p;
  p.name = ZUtils::CharString(std::string(1500, 'p').c_str());
  p.values.append(ZUtils::CharString("x"));
  // A default-built string still takes its place among the values, so two must be read back.
  p.values.append(ZUtils::CharString());
  r.params.append(p);
  records.records.append(r);
  // A record without strings or parameters must still be written, because records are matched to
  // meshes by position.
  records.records.append(ZUtils::MeshPreviewStringRecord());
  const size_t n = records.write(nullptr);
  std::vector<uint8_t> form(n);
  ASSERT_EQ(records.write(form.data()), n);
  std::vector<NameGroup> groups;
  ASSERT_TRUE(alembicpreviewpromises::parseNameGroups(form.data(), n, groups));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].names, (std::vector<std::string>{"/shop/a"}));
  ASSERT_EQ(groups[0].items.size(), 1u);
  // Strings of the records are written whole.
  EXPECT_EQ(groups[0].items[0].name, std::string(1500, 'p'));
  EXPECT_EQ(groups[0].items[0].names, (std::vector<std::string>{"x", ""}));
  // The bare record comes back as a group of its own, with nothing in it.
  EXPECT_TRUE(groups[1].names.empty() && groups[1].items.empty());
}

TEST(AlembicPreview, SphereMeshesTakeEveryStepFaceWithinTheCapacity) {
  struct Case {
    int budget;  // 0 keeps the default
    // The step is the face count over the budget, rounded up: 760 / 100 gives 8, and 760 / 8 gives
    // 95 faces taken. The capacity is the smaller of budget and face count, plus one for the
    // single mesh voxel: 101 here, 761 with the default budget.
    uint32_t capacity, taken, step;
  };
  for (const Case& c : {Case{0, 761, 760, 1}, Case{100, 101, 95, 8}}) {
    SCOPED_TRACE(c.budget);
    auto file = openMeshFile(sampleArchive("sphereWithShadingGroups.abc"), [&](AlembicMeshFile& f) {
      if (c.budget) f.setPreviewFaceBudget(c.budget);
    });
    ASSERT_TRUE(file);
    const Held preview(*file, previewIndex(*file));
    ASSERT_TRUE(preview.geometry);
    // The sphere's samples start after 0 s: it has a frame offset.
    EXPECT_EQ(preview.ids(), (std::vector<int>{0, 1, 6, 8, 12, 45, 54}));
    ASSERT_EQ(preview.count(1), c.capacity);
    // Triangles share no corners, so channel 0 has room for three points for each triangle of the
    // capacity.
    EXPECT_EQ(preview.count(0), 3 * c.capacity);
    EXPECT_EQ(preview.count(6), c.capacity);
    // The full mesh is fetched from the same file to serve as the reference for the thinned one.
    const Held source(*file, 0);
    ASSERT_TRUE(source.geometry);
    ASSERT_EQ(source.count(1), 760u);
    const auto* corners = preview.values<Vector>(0);
    const auto* triangles = preview.values<int32_t>(1);
    const auto* info = preview.values<int32_t>(6);
    for (uint32_t j = 0; j < c.taken; ++j) {
      // Preview triangle j is source face j times the step: with step 8, the last one, j = 94, is
      // face 752.
      const uint32_t k = j * c.step;
      for (uint32_t v = 0; v < 3; ++v) {
        // Corners are written in order, so the indices simply count up.
        EXPECT_EQ(triangles[3 * j + v], int32_t(3 * j + v));
        expectNear(corners[3 * j + v],
                   inFileSpace(source, source.values<Vector>(0)[source.values<int32_t>(1)[3 * k + v]]));
        // Channel 6 holds three ints for each triangle; they must come from the same source face
        // as the corners.
        EXPECT_EQ(info[3 * j + v], source.values<int32_t>(6)[3 * k + v]);
      }
    }
    // What is not written stays zero: degenerate triangles at the origin.
    for (int id : {0, 1, 6}) EXPECT_TRUE(tailIsZero(preview, id, id == 0 ? 3 * c.taken : c.taken)) << id;

    const ObjectTable list = objectList(preview, 12);
    // The header counts what was written, not the capacity: 285 corners and 95 triangles for a
    // budget of 100.
    EXPECT_EQ(list.header[0], 3 * c.taken);
    EXPECT_EQ(list.header[1], c.taken);
    ASSERT_EQ(list.groups.size(), 1u);
    EXPECT_EQ(list.groups[0].name, "pSphereShape1");
    EXPECT_EQ(list.groups[0].id, 1);
    // The first two numbers describe the untouched source, its points and its 760 faces. The next
    // two are the half-open range of preview triangles taken from it, [0, 95) for a budget of 100.
    EXPECT_EQ(std::vector<int32_t>(list.groups[0].values, list.groups[0].values + 6),
              (std::vector<int32_t>{int32_t(source.count(0)), 760, 0, int32_t(c.taken), 0, 1}));
    EXPECT_EQ(file->voxelAt(0)->previewIndex, 0);

    // The sets read back are those the file built.
    ZUtils::DefaultMeshSetsData sets;
    ASSERT_TRUE(sets.readSets(preview.channel(8)->data, size_t(preview.channel(8)->dataSize())));
    // Makes sure the comparison below has names to compare for at least one type.
    ASSERT_GT(file->setsData.getCount(2), 0);
    for (int type = 0; type < 3; ++type) {
      ASSERT_EQ(sets.getCount(type), file->setsData.getCount(type)) << type;
      for (int i = 0; i < sets.getCount(type); ++i)
        EXPECT_STREQ(sets.getName(type, i), file->setsData.getName(type, i)) << type << " " << i;
    }
  }
}

TEST(AlembicPreview, RealMeshesKeepFileSpaceOffsetsUVsAndStringRecords) {
  {
    auto cube = openMeshFile(sampleArchive("cube.abc"));
    ASSERT_TRUE(cube);
    const Held preview(*cube, previewIndex(*cube));
    ASSERT_TRUE(preview.geometry);
    // No frame offset here, so channel 45 is left out rather than written as 0.
    EXPECT_EQ(preview.channel(45), nullptr);
    // The number written is read from the list because channel 1 also has spare, zeroed triangles.
    // A cube has 6 faces of 2 triangles.
    const uint32_t written = objectList(preview, 12).header[1];
    ASSERT_EQ(written, 12u);
    // Starts inverted, so that the first corner sets both limits.
    Vector lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
    for (uint32_t v = 0; v < 3 * written; ++v) {
      const Vector& p = preview.values<Vector>(0)[v];
      lo = Vector(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
      hi = Vector(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    expectNear(lo, Vector(-2, -2, -2));
    expectNear(hi, Vector(2, 2, 2));
  }
  {
    auto animated = openMeshFile(sampleArchive("animatedCube.abc"));
    ASSERT_TRUE(animated);
    const Held preview(*animated, previewIndex(*animated));
    ASSERT_NE(preview.channel(45), nullptr);
    // The offset keeps its sign.
    EXPECT_FLOAT_EQ(*preview.values<float>(45), -1.0f);
  }
  {
    auto colored = openMeshFile(sampleArchive("coloredMesh.abc"));
    ASSERT_TRUE(colored);
    const Held preview(*colored, previewIndex(*colored));
    ASSERT_NE(preview.channel(1000), nullptr);
    ASSERT_NE(preview.channel(2000), nullptr);
    // Channel 1000 holds the UV values and names 2000 as the channel with their indices.
    EXPECT_EQ(preview.channel(1000)->depId, 2000);
    const Held source(*colored, 0);
    const uint32_t written = objectList(preview, 12).header[1];
    // The mesh fits the default budget, so every face is taken and preview face j is source face j
    // below.
    ASSERT_EQ(written, source.count(2000));
    for (uint32_t j = 0; j < written; ++j)
      for (uint32_t v = 0; v < 3; ++v) {
        // UVs are unshared like the corners, which lets both use the same running index.
        EXPECT_EQ(preview.values<int32_t>(2000)[3 * j + v], int32_t(3 * j + v));
        expectNear(preview.values<Vector>(1000)[3 * j + v],
                   source.values<Vector>(1000)[source.values<int32_t>(2000)[3 * j + v]]);
      }
    // The UV values have three entries for each triangle and the index channel one, hence the two
    // different starts.
    EXPECT_TRUE(tailIsZero(preview, 1000, 3 * written));
    EXPECT_TRUE(tailIsZero(preview, 2000, written));
    const std::vector<NameGroup> records = stringRecords(preview);
    ASSERT_EQ(records.size(), 1u);
    // The mesh has no strings, yet its record is there and empty.
    EXPECT_TRUE(records[0].names.empty() && records[0].items.empty());
  }
  {
    auto named = openMeshFile(sampleArchive("noTopLevelStoredBounds.abc"));
    ASSERT_TRUE(named);
    const Held preview(*named, previewIndex(*named));
    const std::vector<NameGroup> records = stringRecords(preview);
    // One record for each mesh voxel, so record i belongs to mesh i.
    ASSERT_EQ(records.size(), size_t(named->meshVoxelCount));
    ASSERT_FALSE(records.empty());
    ASSERT_EQ(records[0].items.size(), 1u);
    EXPECT_EQ(records[0].items[0].name, "name");
    EXPECT_EQ(records[0].items[0].names, std::vector<std::string>(80, ""));
  }
}

TEST(AlembicPreview, RealStrandsAndPointsComeInFileSpaceWithTheirLists) {
  {
    auto curves =
        openMeshFile(sampleArchive("curves.abc"), [](AlembicMeshFile& f) { f.setFramesPerSecond(24); });
    ASSERT_TRUE(curves);
    // The preview and the sources below must be fetched at the same current time, or their points
    // would not match.
    curves->setCurrentTime(0.0f);
    const Held preview(*curves, previewIndex(*curves));
    ASSERT_TRUE(preview.geometry);
    // Three strands plus one spare entry for each of the three curve voxels; the spares stay 0.
    // Each entry is a strand's vertex count.
    ASSERT_EQ(preview.count(15), 3u + 3u);
    EXPECT_EQ(std::vector<int32_t>(preview.values<int32_t>(15), preview.values<int32_t>(15) + 6),
              (std::vector<int32_t>{11, 4, 2, 0, 0, 0}));
    // Vertices have no spare room: 11 + 4 + 2 = 17.
    ASSERT_EQ(preview.count(14), 17u);
    EXPECT_EQ(preview.channel(14)->depId, 15);
    // Runs on across the sources, because their strands follow one another in voxel order: the
    // second begins at vertex 11, the third at 15.
    uint32_t at = 0;
    for (int i = 0; i < 3; ++i) {
      const Held source(*curves, i);
      ASSERT_TRUE(source.geometry);
      for (uint32_t v = 0; v < source.count(14); ++v, ++at)
        expectNear(preview.values<Vector>(14)[at], inFileSpace(source, source.values<Vector>(14)[v]));
    }
    const ObjectTable list = objectList(preview, 36);
    ASSERT_EQ(list.groups.size(), 3u);
    EXPECT_EQ(list.header[0], 17u);
    EXPECT_EQ(list.header[1], 3u);
    for (int i = 0; i < 3; ++i) {
      // Each voxel has one strand here, so voxel i owns the half-open range [i, i + 1).
      EXPECT_EQ(list.groups[size_t(i)].values[2], i);
      EXPECT_EQ(list.groups[size_t(i)].values[3], i + 1);
    }
  }
  {
    auto points = openMeshFile(sampleArchive("points.abc"), [](AlembicMeshFile& f) {
      f.setFramesPerSecond(30);
      // Fewer than the archive's 9 points, to force thinning.
      f.setPreviewPointBudget(4);
    });
    ASSERT_TRUE(points);
    points->setCurrentTime(9.0f);
    const Held preview(*points, previewIndex(*points));
    ASSERT_TRUE(preview.geometry);
    // Unlike triangles and strands, points get no spare entries: the count equals the budget.
    ASSERT_EQ(preview.count(30), 4u);
    ASSERT_EQ(preview.count(31), 4u);
    const ObjectTable list = objectList(preview, 37);
    EXPECT_EQ(list.header[1], 4u);
    ASSERT_EQ(list.groups.size(), 1u);
    // The record keeps the source's own 9 points although only 4 were taken.
    EXPECT_EQ(list.groups[0].values[1], 9);
    const Held source(*points, 0);
    ASSERT_EQ(source.count(30), 9u);
    // Even thinning of 9 into 4 takes points 2, 4, 6 and 8.
    for (uint32_t j = 0; j < 4; ++j)
      expectNear(preview.values<Vector>(30)[j], inFileSpace(source, source.values<Vector>(30)[2 * j + 2]));
  }
  {
    auto width = openMeshFile(sampleArchive("widthTest.abc"));
    ASSERT_TRUE(width);
    const Held preview(*width, previewIndex(*width));
    // This archive gives strands and points but no mesh, so the triangle channels, the mesh object
    // list 12 and the string records 54 must all be absent.
    EXPECT_EQ(preview.ids(), (std::vector<int>{8, 14, 15, 30, 31, 36, 37, 45}));
    EXPECT_EQ(objectList(preview, 36).groups.size(), 2u);
    EXPECT_EQ(objectList(preview, 37).groups.size(), 1u);
  }
}

TEST(AlembicPreview, FixturesThinInstanceHideAndChooseTheirChannels) {
  struct Case {
    const char* name;
    const char* archive;
    // `before` is handed to the opening of the file; `after` runs on the open file, before its
    // preview is fetched.
    std::function<void(AlembicMeshFile&)> before, after;
    std::function<void(AlembicMeshFile&, const Held&)> check;
  };
  const Case cases[] = {
      {"40,000 points give every second one",
       "points40000.abc",
       {},
       {},
       [](AlembicMeshFile&, const Held& p) {
         // Here 40,000 points are cut to 20,000. Each point's x is its own index, so output j must
         // show 2j + 1: the second point of each pair.
         ASSERT_EQ(p.count(30), 20000u);
         EXPECT_EQ(objectList(p, 37).header[1], 20000u);
         // A stride of 997 samples the whole range without 20,000 checks.
         for (uint32_t j = 0; j < 20000; j += 997) EXPECT_EQ(p.values<Vector>(30)[j].x, float(2 * j + 1));
       }},
      {"500 points give all",
       "points500.abc",
       {},
       {},
       [](AlembicMeshFile&, const Held& p) {
         ASSERT_EQ(p.count(30), 500u);
         // Below the budget nothing is thinned, and the order is kept.
         for (uint32_t j = 0; j < 500; ++j) EXPECT_EQ(p.values<Vector>(30)[j].x, float(j));
       }},
      {"25,000 visible triangles give every third",
       "faces25000.abc",
       {},
       {},
       [](AlembicMeshFile& f, const Held& p) {
         ASSERT_EQ(f.meshVoxelCount, 2);
         // A budget of 10,000 plus one spare triangle for each of the two mesh voxels. The hidden
         // mesh adds a spare although none of its faces are drawn.
         ASSERT_EQ(p.count(1), 10002u);
         const ObjectTable list = objectList(p, 12);
         // 25,000 / 10,000 rounds up to a step of 3. Faces 0, 3, 6 up to 24,999 make 8,334, one
         // more than 25,000 / 3 rounded down.
         EXPECT_EQ(list.header[1], 8334u);
         ASSERT_EQ(list.groups.size(), 2u);
         // Fan triangle k, wound in reverse, starts at point k + 2, at x = k + 1.
         for (uint32_t j = 0; j < 8334; j += 101) EXPECT_EQ(p.values<Vector>(0)[3 * j].x, float(3 * j + 1));
         // The remaining 1,668 triangles of the capacity were never written.
         EXPECT_TRUE(tailIsZero(p, 1, 8334));
         // The hidden fan has its record, and nothing of it is drawn.
         EXPECT_EQ(std::vector<int32_t>(list.groups[1].values, list.groups[1].values + 4),
                   (std::vector<int32_t>{0, 0, 0, 0}));
       }},
      {"a mesh instanced twice is drawn three times",
       "instanced.abc",
       [](AlembicMeshFile& f) {
         setMeshOptions(f, 0x104, [](ZUtils::AlembicOptions& o) { o.instancingMode = 1; });
       },
       {},
       [](AlembicMeshFile& f, const Held& p) {
         // Confirms that the option took effect: voxels 1 and 2 point to voxel 0 for their
         // geometry. Without this the test would also pass on three separate meshes.
         ASSERT_EQ(f.voxelAt(1)->instanceSource, 0);
         ASSERT_EQ(f.voxelAt(2)->instanceSource, 0);
         const ObjectTable list = objectList(p, 12);
         // Instances keep records of their own, so there are four groups although only three
         // triangles are drawn.
         ASSERT_EQ(list.groups.size(), 4u);
         EXPECT_EQ(list.header[1], 3u);
         // Four mesh voxels and the three visible copies.
         EXPECT_EQ(p.count(1), 7u);
         // Where each copy's transform puts it, one axis for each, so that a mixed-up transform
         // shows.
         const Vector offsets[3] = {{5, 0, 0}, {0, 7, 0}, {0, 0, 9}};
         for (int i = 0; i < 3; ++i) {
           const auto& v = list.groups[size_t(i)].values;
           // Each copy reports the source's 3 points and 1 triangle, and owns preview triangle i
           // alone.
           EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{3, 1, i, i + 1})) << i;
           // Corner 1 of the triangle is (1, 0, 0) in the mesh's own space, so copy 0 must show it
           // at (6, 0, 0).
           expectNear(p.values<Vector>(0)[3 * i + 1], offsets[i] + Vector(1, 0, 0));
         }
         // The hidden mesh without instances keeps a record of zero counts.
         const auto& hidden = list.groups[3].values;
         EXPECT_EQ(std::vector<int32_t>(hidden, hidden + 4), (std::vector<int32_t>{0, 0, 0, 0}));
         EXPECT_TRUE(f.getVoxelFlags(3) & ZUtils::kAlembicHidden);
         // With no UV set anywhere, no UV channels.
         EXPECT_EQ(p.channel(1000), nullptr);
         EXPECT_EQ(p.channel(2000), nullptr);
       }},
      {"a frame offset of 0.0005 writes no channel 45",
       "instanced.abc",
       {},
       [](AlembicMeshFile& f) { f.alembicFrameOffset = 0.0005f; },
       [](AlembicMeshFile&, const Held& p) { EXPECT_EQ(p.channel(45), nullptr); }},
      {"a frame offset of 24 writes it, a preset name channel 39", "instanced.abc",
       [](AlembicMeshFile& f) {
         // The preset name is set while the file opens, whereas the frame offset is overwritten
         // afterwards.
         setMeshOptions(f, 0x103, [](ZUtils::AlembicOptions& o) { o.presetName = "look"; });
       },
       [](AlembicMeshFile& f) { f.alembicFrameOffset = 24.0f; },
       [](AlembicMeshFile&, const Held& p) {
         ASSERT_NE(p.channel(45), nullptr);
         // The offset is stored as given, as a single float.
         EXPECT_EQ(*p.values<float>(45), 24.0f);
         ASSERT_NE(p.channel(39), nullptr);
         EXPECT_STREQ(p.values<char>(39), "look");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fixture(c.archive);
    ASSERT_FALSE(path.empty());
    auto file = openMeshFile(path, c.before);
    ASSERT_TRUE(file);
    // An empty std::function throws when called, so cases without this step are skipped. It has to
    // come before the fetch below, which builds the preview from the file's current offset.
    if (c.after) c.after(*file);
    const Held preview(*file, previewIndex(*file));
    ASSERT_TRUE(preview.geometry);
    // The general promises are checked for every case first; the case's own check then looks at
    // exact numbers.
    const char* broken = alembicpreviewpromises::brokenPreviewPromise(*preview.geometry);
    EXPECT_EQ(broken, nullptr) << broken;
    c.check(*file, preview);
  }
}

// Live blocks of the allocator that the call leaves behind.
int64_t blocksLeftBy(const std::function<void()>& call) {
  // This is a difference of live counts, so blocks that the call frees lower the result, and
  // temporary ones cancel out.
  const int64_t before = zorv::allocCounters().liveBlocks;
  call();
  return zorv::allocCounters().liveBlocks - before;
}

TEST(AlembicPreview, SourcesAreBuiltOutsideTheCacheAndFreed) {
  const std::string cube = sampleArchive("cube.abc");
  // The blocks of a preview geometry alone, held.
  auto plain = openMeshFile(cube);
  ASSERT_TRUE(plain);
  std::unique_ptr<Held> held;
  // The geometry is kept alive past the call, so its blocks are still counted; this gives the
  // number to compare with below.
  const int64_t previewBlocks = blocksLeftBy([&] { held = std::make_unique<Held>(*plain, 1); });
  ASSERT_TRUE(held->geometry);
  ASSERT_GT(previewBlocks, 0);

  auto file = openMeshFile(cube);
  ASSERT_TRUE(file);
  // Released geometries now stay in the cache instead of being freed.
  file->setKeepVoxels(true);
  // Built and parked: what stays is the preview, nothing of its source.
  EXPECT_EQ(blocksLeftBy([&] { Held preview(*file, 1); }), previewBlocks);
  // The preview was built from mesh 0, yet the cache has no cell for that mesh: its source was
  // made apart from the cache.
  EXPECT_EQ(file->findCell(0, 0), nullptr);
  const AlembicMeshFile::VoxelCacheCell* cell = file->findCell(1, 0);
  ASSERT_NE(cell, nullptr);
  // The preview itself was released but is still held as built.
  EXPECT_EQ(cell->state.load(), AlembicMeshFile::kPresent);
  {
    const Held mesh(*file, 0);
    ASSERT_TRUE(mesh.geometry);
    // These channels belong to the mesh's normal build. Finding them after the preview shows that
    // a renderer does not receive the reduced source made for it.
    for (int id : {4, 5, 9}) EXPECT_NE(mesh.channel(id), nullptr) << id;
  }
  // Must be back at 0 once the preview is done, or later builds would still run as if for a
  // preview.
  EXPECT_EQ(file->buildingPreview, 0);
  // Frees the parked geometries before the file goes.
  file->setKeepVoxels(false);
}

TEST(AlembicPreview, ARendererFetchingTheMeshDuringThePreviewGetsTheFullGeometry) {
  auto file = openMeshFile(sampleArchive("cube.abc"));
  ASSERT_TRUE(file);
  file->setKeepVoxels(true);
  // Repeated because the overlap of the two fetches depends on thread timing.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Lets both threads go at the same moment.
    std::barrier start(2);
    // Filled by the renderer thread and read here only after the join, so it needs no lock.
    std::vector<int> meshIds;
    bool previewBuilt = false;
    std::thread renderer([&] {
      start.arrive_and_wait();
      // Asks once the preview's build has begun: its cell exists, not built yet.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!file->findCell(1, 0) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      // Fetches mesh 0 the ordinary way, while the preview may be building its own source from the
      // same mesh.
      const Held mesh(*file, 0);
      meshIds = mesh.ids();
    });
    {
      start.arrive_and_wait();
      // Held only within this block, so the preview is released before the join.
      const Held preview(*file, 1);
      previewBuilt = preview.channel(12) != nullptr;
    }
    renderer.join();
    EXPECT_TRUE(previewBuilt);
    // Each channel must be there exactly once: 0 would mean the reduced build, 2 a channel added
    // twice.
    for (int id : {4, 5, 9}) EXPECT_EQ(std::count(meshIds.begin(), meshIds.end(), id), 1) << "channel " << id;
    // Both built afresh next round.
    file->setKeepVoxels(false);
    file->setKeepVoxels(true);
    // Turning the keeping off and on empties the cell but leaves it in place: it is still found,
    // with its state back at 0.
    ASSERT_EQ(file->findCell(1, 0)->state.load(), 0u);
  }
  file->setKeepVoxels(false);
}

TEST(AlembicPreview, EveryDamagedArchiveThatOpensBuildsItsPreviewOrSkipsItsSources) {
  int built = 0, withVoxels = 0;
  const int opened = alembicmeshsupport::forEachOpenedDamagedArchive([&](AlembicMeshFile& file) {
    // An archive whose objects are none this reader makes voxels of opens without a preview.
    if (file.getNumVoxels() == 0) return;
    // Counted apart from the opened archives, because those without voxels build nothing and must
    // not enter the final sum.
    ++withVoxels;
    // 0 stands for the default budgets; 3 is then set for faces, strands and points alike, to
    // force thinning on small archives too.
    for (int budget : {0, 3}) {
      // The released preview is freed, so the next one is built afresh.
      if (budget) {
        file.setPreviewFaceBudget(budget);
        file.setPreviewStrandBudget(budget);
        file.setPreviewPointBudget(budget);
      }
      const Held preview(file, previewIndex(file));
      // This leaves only the lambda, for this archive; the count at the end then falls short as
      // well.
      ASSERT_TRUE(preview.geometry);
      ++built;
      const char* broken = alembicpreviewpromises::brokenPreviewPromise(*preview.geometry);
      EXPECT_EQ(broken, nullptr) << broken;
    }
  });
  EXPECT_GT(opened, 0);
  // Two previews for each archive with voxels, one for each budget.
  EXPECT_EQ(built, 2 * withVoxels);
}

}  // namespace
