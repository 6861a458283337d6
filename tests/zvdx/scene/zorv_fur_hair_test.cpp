// A fur's hair-generation constants, budgets, chunks, the counting loop's
// capping and warnings, and the update without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/extension_descriptions.h"
#include "zvdx/scene/scene_fixture.h"
#include "zvdx/scene/zorv_fur_ex.h"

namespace zvdx::testing {
namespace {

using HairConstants = ZorvFurEx::HairConstants;

// Gives each test a scene with one fur object "F". Tests change it through its named properties or
// its fields, have it fill a HairConstants, and read that block back by byte offset, which pins
// the layout as well as the values.
class FurHair : public SceneTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, so the descriptions are on the hub by the time the scene creates
    // the fur.
    hub.propertyDescriptions = &extensionDescriptions();
    SceneTest::SetUp();
    // The casts are unchecked; the assertion below catches a null result but not an object of
    // another type.
    fur = static_cast<ZorvFurEx*>(static_cast<MovableObject*>(scene->createExtensionObject(kObjectFur, "F", {})));
    ASSERT_TRUE(fur);
  }
  // A failed ASSERT returns from this helper only, so after an unknown name the test carries on
  // with the property unset.
  void set(const char* name, const Variant& v) {
    Property* p = fur->properties.find(name);
    ASSERT_TRUE(p) << name;
    p->setValue(v);
  }
  // Copies four bytes out instead of casting the pointer, which avoids aliasing trouble. The
  // offset must leave four bytes before the end of the structure.
  static float at(const HairConstants& c, uint32_t offset) {
    float v;
    std::memcpy(&v, reinterpret_cast<const char*>(&c) + offset, 4);
    return v;
  }
  static int32_t intAt(const HairConstants& c, uint32_t offset) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(&c) + offset, 4);
    return v;
  }
  ZorvFurEx* fur = nullptr;
};

TEST_F(FurHair, ThePropertiesFillTheirOffsets) {
  set("gravity_vector", Variant(ZUtils::Vector(0.5f, 0, 2)));
  set("gravity_base", Variant(-3.0f));
  set("thickness_base", Variant(0.25f));
  set("length_base", Variant(12.0f));
  set("scale", Variant(2.0f));
  set("hair_knots", Variant(int32_t(6)));
  set("debug_isolate_shard_idx", Variant(int32_t(3)));
  // The scale of 2 reaches the thickness, 0.25 * 2 = 0.5, and the length, 12 * 2 = 24, but not the
  // gravity: (0.5, 0, 2) * -3 = (-1.5, 0, -6).
  HairConstants c;
  fur->fillConstants(c);
  EXPECT_FLOAT_EQ(at(c, 192), -1.5f);
  EXPECT_FLOAT_EQ(at(c, 196), 0.0f);
  EXPECT_FLOAT_EQ(at(c, 200), -6.0f);
  EXPECT_FLOAT_EQ(at(c, 204), 1.0f);
  EXPECT_FLOAT_EQ(at(c, 208), 0.5f);
  EXPECT_FLOAT_EQ(at(c, 212), 24.0f);
  EXPECT_EQ(intAt(c, 156), 6);
  EXPECT_EQ(intAt(c, 152), 3);
  for (uint32_t o : {292u, 296u, 300u}) EXPECT_EQ(intAt(c, o), 0);
  // Without a texture graph every result slot is absent.
  EXPECT_EQ(intAt(c, 256), -1);
  // Eight consecutive slots, at offsets 260 to 288.
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(intAt(c, 260 + 4 * k), -1);
}

TEST_F(FurHair, TheNormalRowsAreNegatedForAMirroringTransform) {
  struct Case {
    const char* name;
    ZUtils::Matrix m;
    float sign;
  };
  // The first matrix has determinant 8 and keeps its sign; the second has -1, so its rows are
  // negated to keep the normals on the same side of the surface.
  const Case cases[] = {
      {"rotation and scale", ZUtils::Matrix({0, 2, 0}, {-2, 0, 0}, {0, 0, 2}), 1.0f},
      {"mirror in x", ZUtils::Matrix({-1, 0, 0}, {0, 1, 0}, {0, 0, 1}), -1.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HairConstants c;
    fur->fillConstants(c);
    const ZUtils::Transform t(k.m, ZUtils::Vector(1, 2, 3));
    fur->prepareSourceConstants(c, 7, t, false);
    EXPECT_EQ(c.sourceInstance, 7);
    EXPECT_FLOAT_EQ(c.transform[3][0], 1.0f);
    EXPECT_FLOAT_EQ(c.transform[3][2], 3.0f);
    // The fourth lane is 1 in all four entries, unlike a usual homogeneous matrix, where three of
    // them would be 0.
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c.transform[i][3], 1.0f);
    // Row i is column (i+1) x column (i+2), signed.
    for (int i = 0; i < 3; ++i) {
      // For the first case, row 0 is (-2, 0, 0) x (0, 0, 2) = (0, 4, 0). The rows are not
      // normalised: a scale of 2 gives length 4.
      const ZUtils::Vector& a = k.m.c[(i + 1) % 3];
      const ZUtils::Vector& b = k.m.c[(i + 2) % 3];
      const float expected[3] = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
      for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(c.normalRows[i][j], k.sign * expected[j]);
      EXPECT_FLOAT_EQ(c.normalRows[i][3], 1.0f);
    }
  }
}

TEST_F(FurHair, TheListsCountOnlyForSourcesReadFromTheRenderersScene) {
  fur->placement = 2;
  fur->fixedAreas = 1;
  fur->materialId = 4;
  ZUtils::PtrArray<int> ids(3);
  ids[0] = 1, ids[1] = 4, ids[2] = 9;
  fur->materialIdList = ids;
  HairConstants c;
  fur->fillConstants(c);
  // With true as the last argument the fur's own settings are kept: placement at 164, fixedAreas
  // at 160, the material id at 184 and the length of the id list at 188.
  fur->prepareSourceConstants(c, 0, ZUtils::Transform(), true);
  EXPECT_EQ(intAt(c, 164), 2);
  EXPECT_EQ(intAt(c, 160), 1);
  EXPECT_EQ(intAt(c, 184), 4);
  EXPECT_EQ(intAt(c, 188), 3);
  // Works on the same block, so the neutral values below must be written over the earlier ones;
  // leaving the fields alone would fail.
  fur->prepareSourceConstants(c, 0, ZUtils::Transform(), false);
  EXPECT_EQ(intAt(c, 160), 0);
  EXPECT_EQ(intAt(c, 164), 0);
  EXPECT_EQ(intAt(c, 184), -1);
  EXPECT_EQ(intAt(c, 188), 0);
}

TEST(FurHairBudgets, BudgetsAndChunksFollowTheLimitsAndTheKnots) {
  struct Budget {
    int32_t limit;
    int64_t segments;
  };
  // The limit counts millions of segments and is held between 1 and 500, so 0 still yields one
  // million and 600 yields 500 million.
  for (const Budget& b : {Budget{0, 1000000}, Budget{1, 1000000}, Budget{50, 50000000}, Budget{600, 500000000}})
    EXPECT_EQ(ZorvFurEx::segmentBudget(b.limit), b.segments) << b.limit;
  EXPECT_EQ(ZorvFurEx::sourceBudget(ZorvFurEx::segmentBudget(50), 5), 10000000);

  struct Chunks {
    int64_t strands;
    int32_t knots, perChunk, chunks;
  };
  // Chunk counts round up: 9000000 / 625000 = 14.4 gives 15. Thirty million strands would need 48
  // such chunks, so the chunk grows to 937500 and the count stays at 32. No strands means no
  // chunks and a chunk size of 0.
  const Chunks cases[] = {
      {9000000, 8, 625000, 15}, {30000000, 8, 937500, 32}, {1, 8, 625000, 1}, {625001, 8, 625000, 2}, {0, 8, 0, 0}};
  for (const Chunks& k : cases) {
    const ZorvFurEx::ChunkPlan plan = ZorvFurEx::planChunks(k.strands, k.knots);
    EXPECT_EQ(plan.strandsPerChunk, k.perChunk) << k.strands;
    EXPECT_EQ(plan.chunkCount, k.chunks) << k.strands;
  }
}

TEST(FurHairBudgets, IsolatingAChunkLeavesItOutAndLaterChunksGetStructuresOfTheirOwn) {
  struct Case {
    std::vector<int64_t> capacities;
    int32_t isolated;
    int64_t held;
    std::vector<int32_t> blases;
  };
  // Each result names the structure a chunk goes to, with -1 for the isolated one; the other
  // chunks keep their numbers. In the last two cases 2000000 segments are already held: adding
  // 3000000 makes 5000000 and still fits, one more does not, and the chunk moves to structure 1.
  const Case cases[] = {
      {{100, 100, 50}, -1, 0, {0, 1, 2}},
      {{100, 100, 50}, 0, 0, {-1, 1, 2}},
      {{100, 100}, 1, 0, {0, -1}},
      // The first chunk joins a structure that holds segments only while the sum stays in bounds.
      {{3000000}, -1, 2000000, {0}},
      {{3000001}, -1, 2000000, {1}},
  };
  for (const Case& k : cases) EXPECT_EQ(ZorvFurEx::assignChunks(k.capacities, k.isolated, k.held), k.blases);
}

class FurCounting : public FurHair {};

TEST_F(FurCounting, APartOverItsBudgetIsCappedOnceAndCountedOnceMore) {
  struct Case {
    const char* name;
    std::vector<int64_t> segmentsPerPass;  // what the devices count, pass by pass (knots 2)
    int64_t budget;
    int32_t passes;
    const char* warning;  // null: none
    int32_t perFace;
  };
  // The cap scales perFace by budget / count and drops the fraction: 10 * 0.5 = 5, and 10 * 0.25 =
  // 2.5 becomes 2. Reaching the budget exactly already counts as over it, though the scale is then
  // 100%. A second pass that is still too large causes neither a third pass nor another warning.
  const Case cases[] = {
      {"over", {20000000, 10000000}, 10000000, 2,
       "ZorvFur hair generation: Limit of 10 million segments exceeded - leaving 50.0% of the strands.", 5},
      {"exactly at the budget", {10000000, 10000000}, 10000000, 2,
       "ZorvFur hair generation: Limit of 10 million segments exceeded - leaving 100.0% of the strands.", 10},
      {"still over after the cap", {40000000, 20000000}, 10000000, 2,
       "ZorvFur hair generation: Limit of 10 million segments exceeded - leaving 25.0% of the strands.", 2},
      {"under", {9999999}, 10000000, 1, nullptr, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    log->lines.clear();
    HairConstants c;
    fur->fillConstants(c);
    // With two knots a strand is a single segment, so the strand counts returned below can be
    // compared with the budget directly.
    c.knots = 2;
    c.perFace = 10;
    c.perArea = 20.0f;
    int32_t pass = 0;
    const ZorvFurEx::PartCount counted =
        ZorvFurEx::countPart(c, k.budget, k.budget, [&](const HairConstants&, std::vector<int32_t>& counts) {
          // Passes beyond the listed ones repeat the last count, so an unexpected extra pass shows
          // up in counted.passes instead of reading past the vector.
          counts = {int32_t(k.segmentsPerPass[size_t(std::min<int32_t>(pass, int32_t(k.segmentsPerPass.size()) - 1))])};
          ++pass;
          return true;
        });
    EXPECT_EQ(counted.passes, k.passes);
    EXPECT_EQ(c.perFace, k.perFace);
    const std::vector<std::string> warnings = log->at(4);
    if (k.warning) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], std::string(k.warning) + "\n");
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST_F(FurCounting, DevicesThatDisagreeAreNamedOnceAndTheLargestCountIsUsed) {
  HairConstants c;
  fur->fillConstants(c);
  const ZorvFurEx::PartCount counted =
      ZorvFurEx::countPart(c, 50000000, 50000000, [](const HairConstants&, std::vector<int32_t>& counts) {
        // Both counts are far below the budget, so the disagreement is the only thing to warn
        // about. The message numbers GPUs from 0, so the second entry is GPU 1.
        counts = {1000, 998};
        return true;
      });
  EXPECT_EQ(counted.strands, 1000);
  const std::vector<std::string> warnings = log->at(4);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "ZorvFur hair generation: GPU 1 computed a different number of strands (1000 vs 998).\n");
}

TEST_F(FurHair, WithoutADeviceNothingIsGrownOrLoggedAndADisabledFurKeepsItsStatistics) {
  BLASWrapper* mesh = makeBLAS();
  const MovableUID source = addInstancedObject("ball", mesh);
  ASSERT_TRUE(scene->graph.connect({Graph::kObjectNode, source}, {Graph::kObjectNode, fur->id, "src_objs"}, 0));
  // Drops what creating and connecting the objects may have logged, so the next check concerns
  // updateSources alone.
  log->lines.clear();
  std::vector<BLASWrapper*> made;
  fur->updateSources(made);
  EXPECT_TRUE(log->lines.empty());
  ASSERT_EQ(made.size(), 1u) << "the source's structure is made and stays empty";
  EXPECT_EQ(made[0]->buildOrder.count, 0);
  EXPECT_STREQ(made[0]->name.ptr(), "F on ball");
  ASSERT_TRUE(fur->generatedGeometry);
  // Kept by value because generatedGeometry is null after the fur is disabled, while the instance
  // must still be looked up.
  const int32_t instance = fur->generatedGeometry->instanceId;
  ASSERT_TRUE(scene->tlas->getInstance(instance));
  EXPECT_EQ(scene->tlas->getInstance(instance)->materialWord, 0x4000005u | ZorvFurEx::kHairInstanceBit);
  EXPECT_EQ(fur->properties.find("stat_num_blases")->value.intValue(), 1);

  // A marker no count in this test would produce: if the disabled update reset or recomputed the
  // statistic, the 77 would be gone.
  fur->properties.find("stat_num_gen_strands")->value = Variant(int32_t(77));
  set("enabled", Variant(false));
  // Emptied so the check below covers the second update only.
  made.clear();
  fur->updateSources(made);
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(fur->generatedGeometry, nullptr) << "the previous hair is released";
  EXPECT_EQ(scene->tlas->getInstance(instance), nullptr);
  EXPECT_EQ(fur->properties.find("stat_num_gen_strands")->value.intValue(), 77);
}

}  // namespace
}  // namespace zvdx::testing
