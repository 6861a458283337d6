/*
 * Checks how triangles, polygons and whole objects get their integer ids, and which names a file
 * keeps for its sets. Most tests open an archive, take a voxel as a polygon mesh, read its face
 * counts with facesOf and pass them, with the selector they were read by, to one of the mesh's
 * builders. Settings such as the gate go in through the callback that openMeshFile runs before
 * init; a setting that needs an object's path has to wait until the file is open. Ids that depend
 * on the voxel are compared with its materialBase and materialNumber instead of fixed numbers.
 */
#include "utils/mesh/alembic_mesh_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alembic_mesh_support.h"
#include "alembic_sampler_fixture.h"
#include "utils/mesh/alembic_archive_info.h"
#include "utils/mesh/alembic_mesh.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/mesh_interface.h"
#include "utils/mesh/mesh_sets_data.h"
#include "utils/mesh/mesh_voxel.h"

namespace alembicmeshidstest {

using ZUtils::AlembicMeshFile;
using ZUtils::AlembicPolyMeshVoxel;
using ZUtils::MeshChannel;

using Channel = alembicmeshsupport::OwnedChannel;
using alembicmeshsupport::meshAt;
using alembicmeshsupport::openMeshFile;

std::string sample(const char* name) { return alembicsamplertest::sampleArchive(name); }
std::string idsFixture() { return alembicmeshsupport::meshFixture("ids.abc"); }

// Keeps the selector beside the counts, so that a builder reads the same sample the counts came
// from. Index 0 picks the first stored sample.
struct Faces {
  Alembic::Abc::ISampleSelector selector{int64_t(0)};
  Alembic::Abc::Int32ArraySamplePtr counts;
};

Faces facesOf(AlembicPolyMeshVoxel& mesh) {
  Faces faces;
  Alembic::AbcGeom::IPolyMeshSchema::Sample s;
  mesh.object().getSchema().get(s, faces.selector);
  faces.counts = s.getFaceCounts();
  return faces;
}

// The material id of every triangle.
std::vector<int32_t> materialIds(AlembicPolyMeshVoxel& mesh) {
  const Faces faces = facesOf(mesh);
  Channel info;
  // A function that returns a value cannot use ASSERT, so a failed build is recorded and the
  // helper still returns.
  EXPECT_TRUE(mesh.buildFaceInfo(info, faces.selector, faces.counts));
  EXPECT_EQ(info.id, 6);
  std::vector<int32_t> ids;
  // Face info holds three ints per triangle and the material id is the third, so triangle 4 has
  // its id at index 14.
  for (uint32_t t = 0; t < info.numElements; ++t) ids.push_back(info.ints()[3 * t + 2]);
  return ids;
}

int objectId(AlembicPolyMeshVoxel& mesh) {
  Channel id;
  EXPECT_TRUE(mesh.buildObjectIdChannel(id, 0.0));
  EXPECT_EQ(id.id, 9);
  // Anything but exactly one element gives -999, which matches no id expected here, so the
  // caller's comparison fails without reading the data.
  return id.numElements == 1 ? id.ints()[0] : -999;
}

void setOptions(AlembicMeshFile& file, const std::function<void(ZUtils::AlembicOptions&)>& fill) {
  alembicmeshsupport::setMeshOptions(file, 0x113, fill);
}

TEST(AlembicMeshIds, FirstTrianglesOfPolygonsStopWhereTheirNumbersWouldOverflow) {
  struct Case {
    std::vector<int32_t> counts;
    std::vector<int32_t> first;
  };
  // With counts 3, 4, 2, 5 the polygons make 1, 2, 0 and 3 triangles, so they start at 0, 1, none
  // (-1) and 3. A polygon of INT32_MAX vertices makes INT32_MAX - 2 triangles, which is where the
  // second one starts; after that one the running number no longer fits in 32 bits, so the third
  // gets -1 although it is a plain triangle.
  const Case cases[] = {
      {{3, 4, 2, 5}, {0, 1, -1, 3}},
      {{INT32_MAX, INT32_MAX, 3}, {0, INT32_MAX - 2, -1}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> first;
    ZUtils::firstTriangleOfPolygon(c.counts.data(), c.counts.size(), first);
    EXPECT_EQ(first, c.first);
  }
}

TEST(AlembicMeshIds, FaceInfoMarksPolygonEdgesAndTakesTheDefaultIds) {
  auto file = openMeshFile(sample("cube.abc"));
  ASSERT_TRUE(file);
  AlembicPolyMeshVoxel* mesh = meshAt(*file, 0);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->materialBase, 0);
  const Faces faces = facesOf(*mesh);
  Channel info;
  ASSERT_TRUE(mesh->buildFaceInfo(info, faces.selector, faces.counts));
  ASSERT_EQ(info.numElements, 12u);
  for (uint32_t t = 0; t < 12; ++t) {
    EXPECT_EQ(info.ints()[3 * t], 0);
    // The cube's six quads are split into two triangles each, so the mask alternates. 3 is binary
    // 011 and 6 is binary 110: two polygon edges are marked in each triangle, and the clear bit is
    // the diagonal the pair shares.
    EXPECT_EQ(info.ints()[3 * t + 1], t % 2 ? 6 : 3) << "triangle " << t;
    EXPECT_EQ(info.ints()[3 * t + 2], 0);
  }
  // Without an object id of its own, the mesh answers its materialNumber.
  EXPECT_EQ(objectId(*mesh), mesh->materialNumber);
  EXPECT_EQ(mesh->materialNumber, 1);
}

TEST(AlembicMeshIds, FaceSetsGiveTheirTrianglesTheirIdsWhenTheGateIsOpen) {
  for (int gate : {1, 0}) {
    SCOPED_TRACE(gate);
    auto file = openMeshFile(sample("sphereWithShadingGroups.abc"),
                             [&](AlembicMeshFile& f) { f.setColorSetGate(gate); });
    ASSERT_TRUE(file);
    AlembicPolyMeshVoxel* mesh = meshAt(*file, 0);
    ASSERT_NE(mesh, nullptr);
    const std::vector<int32_t> ids = materialIds(*mesh);
    ASSERT_EQ(ids.size(), 760u);
    const auto count = [&](int32_t id) { return std::count(ids.begin(), ids.end(), id); };
    if (gate) {
      // The set names end in SG and not in digits, so their ids are the base plus the set's
      // position: 380 triangles get the base and the other 380 the base + 1.
      EXPECT_EQ(count(mesh->materialBase), 380);
      EXPECT_EQ(count(mesh->materialBase + 1), 380);
    } else {
      // With the gate at 0 the face sets are passed over and all 760 triangles keep the base id.
      EXPECT_EQ(count(mesh->materialBase), 760);
    }
  }
}

// A voxel with face sets of given names on an object of a given name.
class NamedVoxel : public ZUtils::AlembicVoxel {
 public:
  NamedVoxel(AlembicMeshFile& file, const char* object, std::vector<std::string> sets)
      : AlembicVoxel(file, nullptr), m_sets(std::move(sets)) {
    m_entry.name = ZUtils::CharString(object);
    m_entry.fullName = ZUtils::CharString((std::string("/group/") + object).c_str());
    // The entry is a member, so this pointer stays valid as long as the voxel does.
    objectEntry = &m_entry;
  }
  uint32_t getFlags() override { return ZUtils::kAlembicMeshKind; }
  ZUtils::AlembicBox getBBox(double, float) override { return {}; }
  ZUtils::MeshVoxel* buildVoxel(int, double, float) override { return nullptr; }
  int getFaceSetCount() override { return int(m_sets.size()); }
  ZUtils::CharString getFaceSetName(int i) override { return ZUtils::CharString(m_sets[size_t(i)].c_str()); }

 private:
  ZUtils::AlembicObjectEntry m_entry;
  std::vector<std::string> m_sets;
};

TEST(AlembicMeshIds, FaceSetNamesEndingInDigitsGiveThoseIds) {
  struct Case {
    std::vector<std::string> sets;
    std::vector<int32_t> ids;
  };
  // The result for a "mat" name depends on the whole list and not just on its own digits: mat1
  // gives 0 when it comes first with mat2 after it, but 1 when mat0 comes before it.
  // Max_MaterialID_ names give their number unchanged, even beside a "mat" name.
  const Case cases[] = {
      {{"Max_MaterialID_1", "Max_MaterialID_2"}, {1, 2}},
      {{"mat1", "mat2"}, {0, 1}},
      {{"mat0", "mat1"}, {0, 1}},
      {{"mat01", "Max_MaterialID_5"}, {0, 5}},
      {{"shape3"}, {3}},                               // the object's name, then 3
      {{"/group/shape7"}, {7}},                        // the full path, then 7
      {{"red", "green"}, {5, 6}},                      // no digits: the base and the position
      {{"Max_MaterialID_99999999999"}, {2147483647}},  // saturates
  };
  // This file is never opened; it is there because a voxel needs one to refer to.
  AlembicMeshFile file;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sets.front());
    NamedVoxel voxel(file, "shape", c.sets);
    // A base other than 0 tells the fallback apart from the other rules: red and green become 5 +
    // 0 and 5 + 1.
    voxel.materialBase = 5;
    std::vector<int32_t> ids;
    ZUtils::faceSetMaterialIds(voxel, ids);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST(AlembicMeshIds, PerPolygonIdsObjectIdsAndMaterialPathsComeFromTheirProperties) {
  const std::string path = idsFixture();
  ASSERT_FALSE(path.empty());
  auto file = openMeshFile(path);
  ASSERT_TRUE(file);
  // Placeholders for values that are known once the file is open. They are negative, so they
  // cannot be mistaken for an id in the table.
  constexpr int kBase = -100, kNumber = -200;
  struct Case {
    const char* name;
    int voxel;
    std::vector<int32_t> ids;  // kBase: the voxel's materialBase
    int objectId;              // kNumber: the voxel's materialNumber
    std::vector<int32_t> paths;
  };
  const Case cases[] = {
      {"ids of the polygon count", 0, {4, 4, 9, 9}, kNumber, {}},
      {"ids of another count are ignored", 1, {kBase, kBase, kBase, kBase}, kNumber, {}},
      {"an object id", 2, {kBase, kBase, kBase, kBase}, 42, {}},
      {"an empty object id", 3, {kBase, kBase, kBase, kBase}, kNumber, {}},
      {"material paths numbered by polygon", 4, {kBase, kBase, kBase, kBase}, kNumber, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlembicPolyMeshVoxel* mesh = meshAt(*file, c.voxel);
    ASSERT_NE(mesh, nullptr);
    std::vector<int32_t> expected = c.ids;
    for (int32_t& id : expected)
      if (id == kBase) id = mesh->materialBase;
    EXPECT_EQ(materialIds(*mesh), expected);
    EXPECT_EQ(objectId(*mesh), c.objectId == kNumber ? mesh->materialNumber : c.objectId);
    const Faces faces = facesOf(*mesh);
    Channel paths;
    // The builder returns false when there are no material paths, so the table's empty list
    // doubles as the expected answer.
    ASSERT_EQ(mesh->buildMaterialPathChannel(paths, 0.0, faces.selector, faces.counts), !c.paths.empty());
    if (c.paths.empty()) continue;
    EXPECT_EQ(paths.id, 53);
    // One int per triangle: the first two triangles share path number 0 and the next two share 1.
    EXPECT_EQ(std::vector<int32_t>(paths.ints(), paths.ints() + paths.numElements), c.paths);
  }
}

TEST(AlembicMeshIds, AHostThatKnowsTheObjectGivesEveryTriangleItsIdWhenTheGateIsOpen) {
  for (int gate : {1, 0}) {
    SCOPED_TRACE(gate);
    auto host = std::make_shared<ZUtils::DefaultMeshSetsData>();
    auto file = openMeshFile(sample("cube.abc"), [&](AlembicMeshFile& f) { f.setColorSetGate(gate); });
    ASSERT_TRUE(file);
    AlembicPolyMeshVoxel* mesh = meshAt(*file, 0);
    ASSERT_NE(mesh, nullptr);
    // The host knows objects by their full path, which can be read from the mesh after opening, so
    // the options are handed over after init here.
    host->setExplicitIndex(2, mesh->objectEntry->fullName.ptr(), 7);
    setOptions(*file, [&](ZUtils::AlembicOptions& o) { o.userObject = host; });
    const std::vector<int32_t> ids = materialIds(*mesh);
    // The host's 7 replaces the id of all 12 triangles, but with the gate at 0 it is ignored and
    // the base stays.
    EXPECT_EQ(ids, std::vector<int32_t>(12, gate ? 7 : mesh->materialBase));
  }
}

class Resolver : public ZUtils::MeshSetObjectFactory {
 public:
  ZUtils::NamedValue makeNamedValue(const char* setName) override {
    ZUtils::NamedValue v;
    v.name = ZUtils::CharString((std::string("resolved ") + setName).c_str());
    // Counts from 1, so the value shows which call resolved a set.
    v.value = ++calls;
    return v;
  }
  int calls = 0;
};

TEST(AlembicMeshIds, TheSetsDataNamesMaterialSetsUVSetsAndResolvedIds) {
  struct Case {
    int gate;
    const char* first;
    const char* second;
  };
  // The gate's value also picks how object and set names are joined: 1 puts them side by side, 2
  // puts a slash between them.
  const Case cases[] = {
      {1, "pSphereShape1blinn1SG", "pSphereShape1blinn2SG"},
      {2, "pSphereShape1/blinn1SG", "pSphereShape1/blinn2SG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gate);
    auto file = openMeshFile(sample("sphereWithShadingGroups.abc"),
                             [&](AlembicMeshFile& f) { f.setColorSetGate(c.gate); });
    ASSERT_TRUE(file);
    EXPECT_STREQ(file->setsData.getName(2, 0), c.first);
    EXPECT_STREQ(file->setsData.getName(2, 1), c.second);
    // Without a factory no ids are resolved and the table stays empty.
    EXPECT_EQ(file->idTable.count, 0);
  }
  // Declared before the file, which is given its plain address, so that it is destroyed after the
  // file.
  Resolver resolver;
  auto file = openMeshFile(sample("sphereWithShadingGroups.abc"),
                           [&](AlembicMeshFile& f) { f.setSetObjectFactory(&resolver); });
  ASSERT_TRUE(file);
  ASSERT_EQ(file->idTable.count, 2);
  EXPECT_STREQ(file->idTable[0].name.ptr(), "resolved pSphereShape1blinn1SG");
  // The second set was resolved by the second call, hence 2.
  EXPECT_EQ(file->idTable[1].id, 2);

  auto colored = openMeshFile(sample("coloredMesh.abc"));
  ASSERT_TRUE(colored);
  EXPECT_STREQ(colored->setsData.getName(0, 0), "uv");
}

TEST(AlembicMeshIds, AFaceSetChannelMarksTheTrianglesOfItsSet) {
  auto file = openMeshFile(sample("sphereWithShadingGroups.abc"), [](AlembicMeshFile& f) {
    setOptions(f, [](ZUtils::AlembicOptions& o) { o.colorSetMode = 1; });
  });
  ASSERT_TRUE(file);
  AlembicPolyMeshVoxel* mesh = meshAt(*file, 0);
  ASSERT_NE(mesh, nullptr);
  const auto found = file->mapChannelNameMap.find("set:blinn2SG");
  ASSERT_TRUE(found != file->mapChannelNameMap.end());
  // The set's number n fixes both channel ids: the values are at 1000 + n and the triangles that
  // index them at 2000 + n.
  const int n = found.value();
  const Faces faces = facesOf(*mesh);
  Channel data, triangles;
  ASSERT_TRUE(mesh->buildFaceSetChannel(data, triangles, 1, faces.selector, faces.counts));
  EXPECT_EQ(data.id, 1000 + n);
  EXPECT_EQ(data.depId, 2000 + n);
  ASSERT_EQ(data.numElements, 2u);
  const float* v = static_cast<const float*>(data.data);
  // Two vectors are enough for the whole mesh: element 0 is (0, 0, 0) for triangles outside the
  // set and element 1 is (1, 1, 1) for those inside.
  EXPECT_EQ(std::vector<float>(v, v + 6), std::vector<float>({0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(triangles.id, 2000 + n);
  ASSERT_EQ(triangles.numElements, 760u);
  int inSet = 0;
  for (uint32_t t = 0; t < 760; ++t) {
    const int32_t* tri = triangles.ints() + 3 * t;
    EXPECT_TRUE((tri[0] == 0 && tri[1] == 0 && tri[2] == 0) || (tri[0] == 1 && tri[1] == 1 && tri[2] == 1));
    // The index is 0 or 1, so the sum counts the triangles in the set.
    inSet += tri[0];
  }
  EXPECT_EQ(inSet, 380);
  // The ids of the same set's triangles agree.
  const std::vector<int32_t> ids = materialIds(*mesh);
  for (uint32_t t = 0; t < 760; ++t)
    EXPECT_EQ(ids[t] == mesh->materialBase + 1, triangles.ints()[3 * t] == 1);
}

}  // namespace alembicmeshidstest
