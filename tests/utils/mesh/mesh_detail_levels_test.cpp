// Detail-level decoding of mesh voxels, on the fixtures of the independent
// Python writer: nested levels of a two-triangle quad whose level-0 errors
// give every corner the value 0.755 seen from DETAIL_CAMERA (1, 1, 10) with
// a pixel factor of 1; detail_plain.zvmesh holds level u as voxel u.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "utils/mesh/def_mesh_file.h"
#include "utils/mesh/mesh_detail_view.h"
#include "utils/mesh/mesh_voxel.h"
#include "utils/mesh/zvmesh_test_support.h"

namespace {

using ZUtils::DefMeshFile;
using ZUtils::MeshChannel;
using ZUtils::MeshVoxel;

// tan(kDetailAngle / 2) is 1 to within a float's rounding.
constexpr float kDetailAngle = 1.5707964f;

class DetailView : public ZUtils::MeshDetailViewProvider {
 public:
  DetailView(float x, float y, float z) : camera_{x, y, z} {}
  void getViewParams(float& angle, float& divisor, float camera[3], char argument) override {
    angle = kDetailAngle;
    divisor = 2.0f;
    std::memcpy(camera, camera_, sizeof camera_);
    seenArgument = argument;
  }
  char seenArgument = -1;

 private:
  float camera_[3];
};

DetailView detailNearCamera() { return DetailView(1, 1, 10); }
DetailView detailFarCamera() { return DetailView(0, 0, 1e6f); }

// One voxel of a fixture, read with the given settings.
struct DetailLoaded {
  DetailLoaded(const char* name, int index, ZUtils::MeshDetailViewProvider* view, int fixedLevel = 0,
               float scale = 1.0f, char flag = 0) {
    error = file.init(zvmeshtest::fixture(name).c_str());
    file.setDetailLevel(&fixedLevel);
    file.setDetailScale(&scale);
    file.setDetailFlag(&flag);
    if (!error) voxel = file.getVoxel(index, nullptr, view);
  }
  ~DetailLoaded() {
    if (voxel) file.releaseVoxel(voxel, nullptr);
  }
  const MeshChannel* channel(int id) const { return voxel ? voxel->getChannel(id) : nullptr; }
  bool has(int id) const {
    const MeshChannel* c = channel(id);
    return c && c->hasData();
  }
  uint32_t count(int id) const { return has(id) ? channel(id)->numElements : 0; }
  const float* floats(int id, uint32_t i) const {
    return static_cast<const float*>(channel(id)->data) + size_t(i) * channel(id)->elementSize / 4;
  }
  const int32_t* ints(int id, uint32_t i) const {
    return static_cast<const int32_t*>(channel(id)->data) + i * 3;
  }

  DefMeshFile file;
  ZUtils::ErrorCode error;
  MeshVoxel* voxel = nullptr;
};

// Level u of the fixtures as ordinary geometry.
struct DetailPlainLevel : DetailLoaded {
  explicit DetailPlainLevel(int u) : DetailLoaded("detail_plain.zvmesh", u, nullptr) {}
};

std::string detailBytes(const DetailLoaded& v, int id) {
  const MeshChannel* c = v.channel(id);
  if (!c || !c->hasData()) return "";
  return std::string(static_cast<const char*>(c->data), size_t(c->dataSize()));
}

// Per triangle in output order, its corners' positions, normals, map values
// and its triangle information as text: comparable whatever numbering the
// output vertices got.
std::vector<std::string> detailTriangleSoup(const DetailLoaded& v) {
  std::vector<std::string> out;
  auto add = [](std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); };
  for (uint32_t t = 0; t < v.count(1); ++t) {
    std::string s;
    for (int k = 0; k < 3; ++k) {
      add(s, v.floats(0, uint32_t(v.ints(1, t)[k])), 12);
      add(s, v.floats(4, uint32_t(v.ints(5, t)[k])), 12);
      add(s, v.floats(1000, uint32_t(v.ints(2000, t)[k])), 12);
      add(s, v.floats(1001, uint32_t(v.ints(2000, t)[k])), 16);
    }
    add(s, v.ints(6, t), 12);
    out.push_back(s);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void detailExpectNoFullDetailExtras(const DetailLoaded& v) {
  // Velocities, sets and the preview-level table belong to the full detail.
  for (int id : {7, 8, 10}) EXPECT_FALSE(v.has(id)) << id;
  for (int id : {30000, 30001, 30065}) EXPECT_FALSE(v.has(id)) << id;
  // The load's own channels follow the decoder's in the block.
  ASSERT_TRUE(v.has(9));
  EXPECT_EQ(*static_cast<const int32_t*>(v.channel(9)->data), 7);
}

TEST(MeshDetailLevels, ViewDecodingGivesWholeLevelsWhereNothingBlends) {
  const struct {
    const char* file;
    DetailView view;
    float scale;
    int level;  // expected output
  } cases[] = {
      {"detail_l2.zvmesh", detailFarCamera(), 1.0f, 0},
      {"detail_l3.zvmesh", detailFarCamera(), 1.0f, 0},
      // Corner values of 0.30: below one half nothing moves, though level 1 is read.
      {"detail_l3.zvmesh", detailNearCamera(), 2.5f, 0},
      // Corner values past L: the finest level, unblended.
      {"detail_l2.zvmesh", detailNearCamera(), 0.1f, 1},
      {"detail_l3.zvmesh", detailNearCamera(), 0.1f, 2},
  };
  for (auto c : cases) {
    SCOPED_TRACE(std::string(c.file) + " scale " + std::to_string(c.scale));
    DetailLoaded v(c.file, 0, &c.view, 0, c.scale, 5);
    ASSERT_FALSE(v.error) << v.error.toString().ptr();
    ASSERT_NE(v.voxel, nullptr);
    EXPECT_EQ(c.view.seenArgument, 5);
    DetailPlainLevel level(c.level);
    ASSERT_NE(level.voxel, nullptr);
    EXPECT_EQ(v.count(0), level.count(0));
    EXPECT_EQ(v.count(4), level.count(4));
    // Only the map values in use are kept; the map triangles are the triangles.
    EXPECT_EQ(v.count(1000), level.count(0));
    EXPECT_EQ(v.count(1001), level.count(0));
    EXPECT_EQ(detailTriangleSoup(v), detailTriangleSoup(level));
    // Level 0 keeps its own numbering.
    if (c.level == 0) {
      for (int id : {0, 1, 4, 5, 6, 2000}) EXPECT_EQ(detailBytes(v, id), detailBytes(level, id)) << id;
    }
    detailExpectNoFullDetailExtras(v);
  }
}

// Corner values of 0.75 (75 hundredths) refine each level-0 triangle once.
// Its corners blend halfway (0.75 remaps to 0.5) between levels 0 and 1;
// each edge midpoint, 37 + 37 = 74 hundredths, starts from the mean of its
// edge's blended ends and moves 0.48 of the way to its level-1 position.
TEST(MeshDetailLevels, ThreeQuarterCornersRefineOnceAndBlend) {
  for (const char* name : {"detail_l2.zvmesh", "detail_l3.zvmesh"}) {
    SCOPED_TRACE(name);
    DetailView view = detailNearCamera();
    DetailLoaded v(name, 0, &view);
    ASSERT_NE(v.voxel, nullptr);
    DetailPlainLevel l0(0), l1(1);
    ASSERT_EQ(v.count(1), 8u);
    ASSERT_EQ(v.count(0), l1.count(0));

    const float cornerBlend = 0.5f, midBlend = 2.0f * 0.74f - 1.0f;
    // Per vertex array id (0 positions, 4 normals): the expected output of
    // level-1 vertex w of a child of parent p.
    auto expected = [&](int id, uint32_t p, uint32_t w, int axis) {
      auto blendedCorner = [&](uint32_t a) {
        return (1 - cornerBlend) * l0.floats(id, a)[axis] + cornerBlend * l1.floats(id, a)[axis];
      };
      if (w < l0.count(0)) return blendedCorner(w);
      // The ends of a midpoint: the parent corners it shares a child with.
      float sum = 0;
      for (int k = 0; k < 3; ++k) {
        const int32_t corner = l0.ints(1, p)[k];
        bool shares = false;
        for (uint32_t j = 4 * p; j < 4 * p + 4; ++j) {
          const int32_t* t = l1.ints(1, j);
          const bool hasCorner = t[0] == corner || t[1] == corner || t[2] == corner;
          const bool hasMid = t[0] == int32_t(w) || t[1] == int32_t(w) || t[2] == int32_t(w);
          shares = shares || (hasCorner && hasMid);
        }
        if (shares) sum += 0.5f * blendedCorner(uint32_t(corner));
      }
      return (1 - midBlend) * sum + midBlend * l1.floats(id, w)[axis];
    };

    // Emitted in queue order: per parent the three children holding one of
    // its corners, then the centre child (stored first by the writer).
    const uint32_t order[8] = {1, 2, 3, 0, 5, 6, 7, 4};
    for (uint32_t out = 0; out < 8; ++out) {
      const uint32_t child = order[out], parent = child / 4;
      for (int k = 0; k < 3; ++k) {
        const uint32_t w = uint32_t(l1.ints(1, child)[k]);
        for (int axis = 0; axis < 3; ++axis) {
          EXPECT_NEAR(v.floats(0, uint32_t(v.ints(1, out)[k]))[axis], expected(0, parent, w, axis), 1e-5)
              << "triangle " << out << " corner " << k;
          EXPECT_NEAR(v.floats(4, uint32_t(v.ints(5, out)[k]))[axis], expected(4, parent, w, axis), 1e-5)
              << "normal of triangle " << out << " corner " << k;
        }
        const uint32_t m = uint32_t(v.ints(2000, out)[k]);
        EXPECT_EQ(0, std::memcmp(v.floats(1000, m), l1.floats(1000, w), 12));
        EXPECT_EQ(0, std::memcmp(v.floats(1001, m), l1.floats(1001, w), 16));
      }
      EXPECT_EQ(0, std::memcmp(v.ints(6, out), l1.ints(6, child), 12)) << out;
    }
    detailExpectNoFullDetailExtras(v);
  }
}

TEST(MeshDetailLevels, FixedLevelReadsTheReplacementChannels) {
  const struct {
    const char* file;
    int fixed;
    int level;
    int infoLevel;  // level of channel 6
  } cases[] = {
      {"detail_l3.zvmesh", 9, 2, 2},
      {"detail_l3.zvmesh", 1, 1, 1},
      {"detail_l2.zvmesh", 9, 1, 1},
      {"detail_l3.zvmesh", -1, 0, 0},
      // Level 2 has no triangle information: channel 6 stays at level 0.
      {"detail_partial.zvmesh", 2, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " fixed " + std::to_string(c.fixed));
    DetailLoaded v(c.file, 0, nullptr, c.fixed);
    ASSERT_FALSE(v.error);
    ASSERT_NE(v.voxel, nullptr);
    DetailPlainLevel level(c.level), info(c.infoLevel);
    // 2001 too: every map channel takes the level's shared map triangles.
    for (int id : {0, 1, 4, 5, 1000, 1001, 2000, 2001}) {
      EXPECT_EQ(v.count(id), level.count(id)) << id;
      EXPECT_EQ(detailBytes(v, id), detailBytes(level, id)) << id;
    }
    EXPECT_EQ(detailBytes(v, 6), detailBytes(info, 6));
    detailExpectNoFullDetailExtras(v);
  }
}

TEST(MeshDetailLevels, AnEmptyVoxelDecodesToNothing) {
  DetailView view = detailNearCamera();
  for (ZUtils::MeshDetailViewProvider* v : {static_cast<ZUtils::MeshDetailViewProvider*>(&view),
                                            static_cast<ZUtils::MeshDetailViewProvider*>(nullptr)}) {
    DetailLoaded loaded("detail_empty.zvmesh", 0, v, 1);
    ASSERT_NE(loaded.voxel, nullptr);
    EXPECT_FALSE(loaded.has(0));
  }
}

TEST(MeshDetailLevels, FewerThanTwoLevelsAreNeverDecoded) {
  DetailPlainLevel l0(0);
  for (int index : {0, 1}) {
    DetailView view = detailNearCamera();
    for (bool withView : {true, false}) {
      SCOPED_TRACE("levels " + std::to_string(index) + (withView ? " view" : " fixed"));
      DetailLoaded v("detail_few_levels.zvmesh", index, withView ? &view : nullptr, withView ? 0 : 9, 0.1f);
      ASSERT_NE(v.voxel, nullptr);
      EXPECT_EQ(detailBytes(v, 0), detailBytes(l0, 0));
      EXPECT_EQ(detailBytes(v, 1), detailBytes(l0, 1));
      // Loaded as an ordinary voxel: velocities and sets are there.
      EXPECT_TRUE(v.has(7));
      EXPECT_TRUE(v.has(8));
    }
  }
}

// Damaged levels end the decoding without geometry and without an error;
// the voxel still loads its other channels.
TEST(MeshDetailLevels, IndicesPastTheirArraysEndWithoutOutput) {
  const struct {
    int index;
    const char* what;
    bool output;
  } cases[] = {
      {0, "children 4i to 4i + 3 past the level's triangles", false},
      {1, "a vertex past level 1's vertices", false},
      {2, "a normal past level 1's normals", false},
      {3, "a map value past the map channels' values", false},
      {4, "a level-0 vertex past level 0's vertices", false},
      {5, "fewer errors than level-0 vertices", false},
      {6, "level 1's vertices missing", false},
      {7, "map triangles missing: decoded without map channels", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DetailView view = detailNearCamera();
    DetailLoaded v("detail_damaged.zvmesh", c.index, &view, 0, 0.1f);
    ASSERT_NE(v.voxel, nullptr);
    for (int id : {0, 1, 4, 5, 6}) EXPECT_EQ(v.has(id), c.output) << id;
    for (int id : {1000, 1001, 2000, 2001}) EXPECT_FALSE(v.has(id)) << id;
    if (c.output) {
      DetailPlainLevel l1(1);
      EXPECT_EQ(v.count(0), l1.count(0));
      EXPECT_EQ(v.count(1), l1.count(1));
    }
    ASSERT_TRUE(v.has(9));
  }
}

}  // namespace
