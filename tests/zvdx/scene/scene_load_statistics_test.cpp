// The load statistics' one-line text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

TEST(SceneLoadStatistics, MeshCacheRecordPrintsCountersThenTimes) {
  Scene::LoadStatistics stats;
  stats.reset();
  stats.voxels = 3;
  stats.uniqueVertices = 1234567;
  stats.uniqueFaces = 12345678;
  // Times are cut to whole milliseconds, not rounded: 12345678 ns prints as 12 ms. The 1000 ns
  // below print as 0 ms, so a time is left out when it is zero in nanoseconds, not when it prints
  // as zero.
  stats.getVoxelNanoseconds = 12345678;
  stats.addGeomDescNanoseconds = 12345678;
  stats.releaseVoxelNanoseconds = 1000;
  EXPECT_EQ(std::string(stats.print()),
            "1.23 million Unique vertices | 12.35 million Unique faces | 3 Voxels getVoxel: 12 ms | voxel "
            "addGeomDesc: 12 ms | releaseVoxel: 0 ms | ");
  stats.reset();
  EXPECT_EQ(std::string(stats.print()), "");
  stats.lights = 12;
  stats.nodes = 3400;
  EXPECT_EQ(std::string(stats.print()), "12 Lights | 3.40 thousand Nodes ");
}

TEST(SceneLoadStatistics, PieceThatDoesNotFitIsNotCounted) {
  Scene::LoadStatistics stats;
  stats.reset();
  const std::string label(1000, 'x');
  stats.appendCount(label.c_str(), 5);
  const int afterFirst = stats.textLength;
  // One digit, the 1000 characters of the label and the three of " | " make 1004.
  EXPECT_EQ(afterFirst, int(1 + label.size() + 3));
  stats.appendCount(label.c_str(), 7);  // 1004 more characters do not fit
  // The length moves on only when a whole piece fits, so a cut piece leaves it at 1004 and the
  // next one is written over it.
  EXPECT_EQ(stats.textLength, afterFirst);
  EXPECT_LT(std::strlen(stats.text), sizeof stats.text);
  stats.appendCount(" Lights", 2);  // overwrites the cut piece
  EXPECT_EQ(std::string(stats.text + afterFirst), "2 Lights | ");
}

}  // namespace
}  // namespace zvdx::testing
