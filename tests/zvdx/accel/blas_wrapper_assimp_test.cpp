// Meshes of real model files, read by Assimp and converted into indexed
// channels the way a loader would: each attribute's distinct values become
// its vertex table and every corner an index into it.
#include <gtest/gtest.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <array>
#include <assimp/Importer.hpp>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zvdx/accel/blas_geometry_fixture.h"

namespace zvdx {
namespace {

using testing::BLASGeometryTest;

const std::string kModels = "/usr/share/assimp/models/";

template <int N>
using Key = std::array<float, N>;

// Distinct values of one attribute and the index of every Assimp vertex into them.
template <int N>
struct Indexed {
  std::vector<Key<N>> values;
  std::vector<int> indexOfVertex;
  // The index offered to try_emplace is the size of values before the push, which is the slot a
  // new value is about to take; a value seen before keeps its old index. Adding A, B, A leaves
  // values as A, B and indexOfVertex as 0, 1, 0. Keys compare as floats without tolerance, so 0.0
  // and -0.0 share an entry but nearly equal values don't.
  void add(const Key<N>& v) {
    auto [it, fresh] = seen.try_emplace(v, int(values.size()));
    if (fresh) values.push_back(v);
    indexOfVertex.push_back(it->second);
  }
  std::map<Key<N>, int> seen;
};

struct Converted {
  MeshGeometryData mesh;
  std::set<std::vector<int>> cornerTuples;  // counted here, from Assimp's data alone
  // (position, colour) of every corner, for the colour check.
  std::multiset<std::array<float, 7>> coloredCorners;
};

// Walks the vertices once to fill a table per attribute, then lists the corners of the triangles
// and writes each table with its corner indices as a channel. The expected tuples and coloured
// corners come from the same corner list, so they cover just the triangles that the mesh holds.
Converted convert(const aiMesh& am) {
  Converted out;
  Indexed<3> p, n, uv;
  Indexed<4> col;
  const bool hasNormals = am.HasNormals(), hasUV = am.HasTextureCoords(0), hasColors = am.HasVertexColors(0);
  for (unsigned v = 0; v < am.mNumVertices; ++v) {
    p.add({am.mVertices[v].x, am.mVertices[v].y, am.mVertices[v].z});
    if (hasNormals) n.add({am.mNormals[v].x, am.mNormals[v].y, am.mNormals[v].z});
    if (hasUV) uv.add({am.mTextureCoords[0][v].x, am.mTextureCoords[0][v].y, am.mTextureCoords[0][v].z});
    if (hasColors) col.add({am.mColors[0][v].r, am.mColors[0][v].g, am.mColors[0][v].b, am.mColors[0][v].a});
  }
  std::vector<unsigned> corners;
  // Triangulation leaves points and lines as they are, so faces without exactly three indices are
  // passed over.
  for (unsigned f = 0; f < am.mNumFaces; ++f)
    if (am.mFaces[f].mNumIndices == 3)
      corners.insert(corners.end(), am.mFaces[f].mIndices, am.mFaces[f].mIndices + 3);
  // Each channel's faces follow the same corner order, so entry i describes the same corner in all
  // of them.
  auto faces = [&](const std::vector<int>& indexOf) {
    std::vector<int> f;
    for (unsigned c : corners) f.push_back(indexOf[c]);
    return testing::ints(f);
  };
  auto vectors = [](const std::vector<Key<3>>& values) {
    std::vector<ZUtils::Vector> v;
    for (const Key<3>& k : values) v.push_back({k[0], k[1], k[2]});
    return testing::vectors(v);
  };
  MeshGeometryData& m = out.mesh;
  m.name = am.mName.C_Str();
  m.triangleCount = int32_t(corners.size() / 3);
  GeometryChannel positions;
  positions.kind = GeometryChannel::kPositions;
  positions.vertices = vectors(p.values);
  positions.faces = faces(p.indexOfVertex);
  m.channels.append(positions);
  if (hasNormals) {
    GeometryChannel c;
    c.kind = GeometryChannel::kNormals;
    c.vertices = vectors(n.values);
    c.faces = faces(n.indexOfVertex);
    m.channels.append(c);
  }
  if (hasUV) {
    GeometryChannel c;
    c.kind = GeometryChannel::kUVs;
    c.index = 1;
    c.primary = true;
    c.vertices = vectors(uv.values);
    c.faces = faces(uv.indexOfVertex);
    m.channels.append(c);
  }
  if (hasColors) {
    GeometryChannel c;
    c.kind = GeometryChannel::kColors;
    // Colours have four components and go into the separate colorChannels list, not among the
    // vector channels.
    c.colors = ZUtils::PtrArray<ZUtils::AColor>(int32_t(col.values.size()));
    for (size_t i = 0; i < col.values.size(); ++i) {
      const Key<4>& k = col.values[i];
      c.colors[int32_t(i)] = ZUtils::AColor(k[0], k[1], k[2], k[3]);
    }
    c.faces = faces(col.indexOfVertex);
    m.colorChannels.append(c);
  }
  for (unsigned c : corners) {
    // Two corners are the same vertex just when all their attribute indices agree. With normals
    // only, (3, 0) and (3, 1) share a position but count as two vertices. An attribute that the
    // mesh lacks is absent from all tuples, so they stay comparable.
    std::vector<int> tuple = {p.indexOfVertex[c]};
    if (hasNormals) tuple.push_back(n.indexOfVertex[c]);
    if (hasUV) tuple.push_back(uv.indexOfVertex[c]);
    if (hasColors) tuple.push_back(col.indexOfVertex[c]);
    out.cornerTuples.insert(tuple);
    if (hasColors) {
      // Taken straight from Assimp's arrays and not from the tables, so a mistake in the
      // conversion would show up too.
      const aiVector3D& v = am.mVertices[c];
      const aiColor4D& k = am.mColors[0][c];
      out.coloredCorners.insert({v.x, v.y, v.z, k.r, k.g, k.b, k.a});
    }
  }
  return out;
}

// The importer owns the scene and must outlive each use of the returned pointer. The check is an
// EXPECT because a fatal gtest assertion can't be used in a function that returns a value; callers
// test for null themselves.
const aiScene* load(Assimp::Importer& importer, const std::string& file) {
  const aiScene* scene = importer.ReadFile(kModels + file, aiProcess_Triangulate);
  EXPECT_TRUE(scene) << file << ": " << importer.GetErrorString();
  return scene;
}

TEST_F(BLASGeometryTest, BLASWrapper_WeldedCountsOfModelFilesMatchTheirDistinctCorners) {
  for (const char* file : {"PLY/Wuson.ply", "glTF2/BoxTexcoords-glTF/boxTexcoords.gltf"}) {
    SCOPED_TRACE(file);
    Assimp::Importer importer;
    const aiScene* scene = load(importer, file);
    if (!scene) continue;
    ASSERT_GT(scene->mNumMeshes, 0u);
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
      const Converted c = convert(*scene->mMeshes[i]);
      ASSERT_GT(c.mesh.triangleCount, 0);
      // A new wrapper for each mesh, so the expected index is 0 every time.
      BLASWrapper b("b");
      b.perDevice.setCount(1);
      b.perDevice[0].device = device.get();
      const int32_t index = b.addGeometry(c.mesh, false);
      ASSERT_EQ(index, 0);
      const BLASGeometry& g = *b.geometry(index);
      // A lower count would mean that distinct corners were merged, a higher one that equal
      // corners were kept apart.
      EXPECT_EQ(g.vertexCount, int64_t(c.cornerTuples.size()));
      EXPECT_EQ(g.triangleCount, c.mesh.triangleCount);
      // Fewer welded vertices than corners: the file's corners do share vertices.
      EXPECT_LT(g.vertexCount, 3 * g.triangleCount);
      EXPECT_TRUE(warnings().empty());
    }
  }
}

TEST_F(BLASGeometryTest, BLASWrapper_VertexColorsOfAModelFileBecomeTheirDataChannel) {
  Assimp::Importer importer;
  const aiScene* scene = load(importer, "OBJ/cube_with_vertexcolors.obj");
  ASSERT_TRUE(scene);
  ASSERT_EQ(scene->mNumMeshes, 1u);
  ASSERT_TRUE(scene->mMeshes[0]->HasVertexColors(0));
  const Converted c = convert(*scene->mMeshes[0]);
  ASSERT_EQ(blas->addGeometry(c.mesh, false), 0);
  const BLASGeometry& g = *blas->geometry(0);
  EXPECT_EQ(word(g, BLASGeometry::kDataChannelsWord), 1);
  EXPECT_EQ(word(g, BLASGeometry::kChannelRoleWord), 4);
  EXPECT_EQ(word(g, BLASGeometry::kChannelOfRoleWord), 0);
  const int32_t descriptor[4] = {word(g, 28), word(g, 29), word(g, 30), word(g, 31)};
  EXPECT_EQ(descriptor[0], 123456);
  EXPECT_EQ(descriptor[1], -1);
  EXPECT_EQ(descriptor[2], 4);
  EXPECT_EQ(descriptor[3], 0);
  EXPECT_TRUE(blas->hasChannelRole());
  EXPECT_EQ(g.vertexCount, int64_t(c.cornerTuples.size()));

  // Every corner's position and colour, read back from the uploaded buffers.
  const std::vector<float> vertices = read<float>(g, BLASGeometry::kVertices);
  const std::vector<float> colors = read<float>(g, BLASGeometry::kFirstUVSet);
  const std::vector<uint32_t> tris = read<uint32_t>(g, BLASGeometry::kTriangles);
  const int stride = word(g, BLASGeometry::kVertexStrideWord);
  // One colour of four floats per welded vertex, addressed by the same index as the vertex itself.
  ASSERT_EQ(colors.size(), size_t(4 * g.vertexCount));
  std::multiset<std::array<float, 7>> uploaded;
  for (uint32_t v : tris) {
    // The stride counts floats, not bytes, as it is applied to a float pointer.
    const float* p = vertices.data() + v * stride;
    const float* k = colors.data() + 4 * v;
    uploaded.insert({p[0], p[1], p[2], k[0], k[1], k[2], k[3]});
  }
  // Multisets ignore the order of triangles and corners but count repeats, so a lost or doubled
  // corner shows.
  EXPECT_EQ(uploaded, c.coloredCorners);
}

}  // namespace
}  // namespace zvdx
