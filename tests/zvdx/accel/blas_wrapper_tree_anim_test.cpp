// With the tree-animation switch on (it is read once per process, so this
// executable turns it on before any test runs).
#include <gtest/gtest.h>

#include <cstdlib>

#include "zvdx/accel/blas_geometry_fixture.h"

namespace zvdx {
namespace {

const bool kSwitchOn = [] { return setenv("ZVDX_ENABLE_TREE_ANIM", "0x1", 1) == 0; }();

using testing::BLASGeometryTest;
using testing::channel;

TEST_F(BLASGeometryTest, BLASWrapper_WindChannelsTakeTheTreeAnimationRole) {
  ASSERT_TRUE(kSwitchOn);
  MeshGeometryData m = testing::quad("tree");
  const std::vector<ZUtils::Vector> uvs = {{0, 0, 0}, {1, 0, 0.5f}, {0, 1, 0}, {1, 1, 0}};
  const std::vector<int> faces = {0, 1, 2, 2, 1, 3};
  GeometryChannel primary = channel(GeometryChannel::kUVs, uvs, faces, 1);
  primary.primary = true;
  m.channels.append(primary);
  GeometryChannel plain = channel(GeometryChannel::kUVs, uvs, faces, 5);  // no wind role
  m.channels.append(plain);
  GeometryChannel wind = channel(GeometryChannel::kUVs, uvs, faces, 0);
  wind.role = GeometryChannel::kRoleWindCandidate;
  m.channels.append(wind);
  GeometryChannel scalar =
      channel(GeometryChannel::kUVs, uvs, faces, GeometryChannel::kWindAnimationMapChannel);
  scalar.role = GeometryChannel::kRoleWindCandidate;
  m.channels.append(scalar);
  ASSERT_EQ(blas->addGeometry(m, false), 0);
  const BLASGeometry& g = *blas->geometry(0);
  EXPECT_EQ(word(g, BLASGeometry::kDataChannelsWord), 3);
  EXPECT_EQ(word(g, BLASGeometry::kChannelRoleWord), 3);
  EXPECT_EQ(word(g, BLASGeometry::kChannelOfRoleWord), 1);
  EXPECT_EQ(word(g, BLASGeometry::kWindChannelWord), 2);
  EXPECT_EQ(word(g, BLASGeometry::kFirstDataChannelWord + 4 * 1 + 2), 3);  // three components
  EXPECT_EQ(word(g, BLASGeometry::kFirstDataChannelWord + 4 * 2 + 2), 1);  // one float per vertex
  const std::vector<float> scalars = read<float>(g, BLASGeometry::kFirstUVSet + 2);
  ASSERT_EQ(scalars.size(), size_t(g.vertexCount));
  EXPECT_EQ(scalars[1], 1.0f);  // u of the second welded vertex
  EXPECT_TRUE(blas->hasChannelRole());
}

}  // namespace
}  // namespace zvdx
