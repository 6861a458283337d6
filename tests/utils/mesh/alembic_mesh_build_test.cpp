/*
 * Builds meshes from Alembic archives and checks the resulting channels by their numeric ids. Most
 * tests go through buildArchive, which opens an archive, lets a callback change its options, moves
 * it to a frame, picks a mesh by name and returns file and geometry together. Tests that need the
 * voxel, the failure text or the allocation counters call openMeshFile, meshNamed and buildAt
 * themselves. The small readers intsOf, floatsOf and vectorAt reinterpret a channel's raw bytes,
 * so a test must know which type a channel holds. Expected values are literals, a text read beside
 * the archive, or a second build made with other options.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <locale>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alembic_mesh_support.h"
#include "alembic_sampler_fixture.h"
#include "platform/zorv/zorv_alloc.h"
#include "test_data_dir.h"
#include "utils/mesh/alembic_archive_info.h"
#include "utils/core/vector.h"
#include "utils/mesh/alembic_mesh.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/alembic_user_attributes.h"
#include "utils/mesh/mesh_voxel.h"

namespace alembicmeshbuildtest {

using alembicmeshsupport::meshFixture;
using alembicmeshsupport::openMeshFile;
using alembicmeshsupport::setMeshOptions;
using alembicsamplertest::sampleArchive;
using ZUtils::AlembicMeshFile;
using ZUtils::AlembicVoxel;
using ZUtils::MeshChannel;
using ZUtils::MeshVoxel;
using ZUtils::Vector;

// The channel data is released by an explicit freeData call, which has to come before the delete.
// unique_ptr does not call its deleter for a null pointer, so a refused build needs no check here.
struct GeometryDeleter {
  void operator()(MeshVoxel* g) const {
    g->freeData();
    delete g;
  }
};
using Geometry = std::unique_ptr<MeshVoxel, GeometryDeleter>;

// Ids keep the order in which the mesh stores its channels, so comparing with a list checks the
// order as well as the presence of each channel.
std::vector<int> idsOf(const MeshVoxel& g) {
  std::vector<int> ids;
  for (int i = 0; i < g.channelCount; ++i) ids.push_back(g.channels[i].id);
  return ids;
}

// The result counts single numbers, not elements: a channel of two triangles gives six. A missing
// channel and one without data both give an empty vector, so tests that care about the difference
// check the pointer as well.
std::vector<int32_t> intsOf(const MeshChannel* c) {
  if (!c || !c->data) return {};
  const int32_t* v = static_cast<const int32_t*>(c->data);
  return std::vector<int32_t>(v, v + c->dataSize() / sizeof(int32_t));
}

std::vector<float> floatsOf(const MeshChannel* c) {
  if (!c || !c->data) return {};
  const float* v = static_cast<const float*>(c->data);
  return std::vector<float>(v, v + c->dataSize() / sizeof(float));
}

// Neither the pointer nor the index is checked, so the caller must already know that the channel
// exists, holds Vectors and has more than i of them.
const Vector& vectorAt(const MeshChannel* c, int32_t i) { return static_cast<const Vector*>(c->data)[i]; }

// The first mesh voxel of a file named `name`, or the first mesh.
AlembicVoxel* meshNamed(AlembicMeshFile& file, const std::string& name = "") {
  for (int i = 0; i < file.voxels.count; ++i) {
    AlembicVoxel* v = file.voxelAt(i);
    if (!(v->getFlags() & ZUtils::kAlembicMeshKind)) continue;
    if (name.empty()) return v;
    // A voxel without an object entry gets an empty name, so it can be found as the first mesh but
    // not by name.
    const std::string full = v->objectEntry ? std::string(v->objectEntry->fullName.ptr()) : std::string();
    // The slash is part of the comparison so that only a whole last path component matches:
    // "plain" finds "/root/plain", compared from position 11 - 5 - 1 = 5, but not "/root/explain".
    // The size test comes first because the unsigned subtraction would wrap for a shorter path.
    if (full.size() >= name.size() + 1 && full.compare(full.size() - name.size() - 1, std::string::npos, "/" + name) == 0)
      return v;
  }
  return nullptr;
}

// Voxels are matched by address. The index is needed because buildVoxel and getVoxelFailure take a
// position in the file's list, and -1 means that the voxel is not in this file.
int indexOf(AlembicMeshFile& file, const AlembicVoxel* voxel) {
  for (int i = 0; i < file.voxels.count; ++i)
    if (file.voxelAt(i) == voxel) return i;
  return -1;
}

// A null voxel gives a null Geometry, so a mesh name that is not found shows up in the caller's
// check of the geometry instead of crashing here. The default step is one frame at 24 frames a
// second, in seconds.
Geometry buildAt(AlembicMeshFile& file, AlembicVoxel* voxel, double time, float step = 1.0f / 24.0f) {
  return Geometry(voxel ? voxel->buildVoxel(indexOf(file, voxel), time, step) : nullptr);
}

// The file at frame `frame` (24 frames a second) and its first mesh built there.
struct Built {
  // Declared before the geometry, because members are destroyed in reverse order: the geometry
  // goes first and the file it was built from goes last.
  std::unique_ptr<AlembicMeshFile> file;
  Geometry geometry;
  // Null stands both for a failed build and for a channel the mesh does not have. Tests that
  // expect a channel to be absent therefore assert the geometry first.
  const MeshChannel* operator[](int id) const { return geometry ? geometry->getChannel(id) : nullptr; }
};

// The callback runs while the file is being opened, after the frame rate is set, so it can
// override that rate and its options are in place before the build. A file that does not open
// leaves both members null.
Built buildArchive(const std::string& path, float frame = 0.0f, const std::function<void(AlembicMeshFile&)>& before = {},
                   const std::string& mesh = "") {
  Built b;
  b.file = openMeshFile(path, [&](AlembicMeshFile& f) {
    f.setFramesPerSecond(24);
    if (before) before(f);
  });
  if (!b.file) return b;
  // The frame is set on the file, and the build then gets the time and step that the file derives
  // from it, so the frame rate set above takes part in the result.
  b.file->setCurrentTime(frame);
  const ZUtils::AlembicSampleTime t = b.file->sampleTime(0);
  b.geometry = buildAt(*b.file, meshNamed(*b.file, mesh), t.time, t.step);
  return b;
}

std::string fixture(const std::string& name) { return meshFixture(name); }

// Id lists are compared whole, while numbers are compared only as far as the expected list goes:
// six expected ints for channel 1 check the first two triangles of the cube's twelve.
TEST(AlembicMeshBuild, RealArchivesGiveTheirChannels) {
  struct Case {
    const char* archive;
    std::function<void(AlembicMeshFile&)> before;
    std::vector<int> ids;
    std::map<int, std::vector<int32_t>> ints;      // channels compared as int32
    std::map<int, std::vector<float>> floats;      // channels compared as floats (prefix)
    std::map<int, uint32_t> counts;                // element counts
  };
  // Run on creases.abc, which appears in the table with and without it: the id list gains channels
  // 4 and 5, and nothing else changes.
  const auto smooth = [](AlembicMeshFile& f) { f.setSmoothNormals(1, 30.0f); };
  const float s = 1.29f;
  const Case cases[] = {
      {"cube.abc", {}, {0, 1, 4, 5, 6, 9, 47, 50},
       {{1, {0, 1, 3, 0, 3, 2}}, {5, {3, 2, 1, 3, 1, 0}}}, {}, {{1, 12}, {4, 24}, {5, 12}, {0, 8}}},
      {"coloredMesh.abc", {}, {0, 1, 6, 9, 47, 50, 1000, 1001, 2000, 2001},
       {{2000, {0, 1, 3, 0, 3, 2}}, {2001, {0, 1, 3, 0, 3, 2}}},
       {{1000, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}}, {1001, {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}}},
       {{1000, 4}, {1001, 4}}},
      {"creases.abc", {}, {0, 1, 6, 9, 40, 41, 47, 50, 1000, 2000},
       {{40, {4, 5, 3, 5, 5, 7}}}, {{41, {s, s, s}}}, {{41, 3}}},
      {"creases.abc", smooth, {0, 1, 4, 5, 6, 9, 40, 41, 47, 50, 1000, 2000}, {}, {}, {{4, 24}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const Built b = buildArchive(sampleArchive(c.archive), 0.0f, c.before);
    ASSERT_TRUE(b.geometry);
    EXPECT_EQ(idsOf(*b.geometry), c.ids);
    for (const auto& [id, want] : c.ints) {
      std::vector<int32_t> got = intsOf(b[id]);
      // Only the surplus is cut off. A channel that is missing or too short keeps a smaller size
      // than the expected list, so the comparison still fails.
      got.resize(std::min(got.size(), want.size()));
      EXPECT_EQ(got, want) << "channel " << id;
    }
    for (const auto& [id, want] : c.floats) {
      std::vector<float> got = floatsOf(b[id]);
      // This must stop the test, since the loop below indexes got by the expected length.
      ASSERT_GE(got.size(), want.size()) << "channel " << id;
      for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << "channel " << id << " at " << i;
    }
    for (const auto& [id, n] : c.counts) {
      ASSERT_NE(b[id], nullptr) << id;
      EXPECT_EQ(b[id]->numElements, n) << "channel " << id;
    }
  }
  // The crease sharpnesses are the stored float32 values, 4 bytes each.
  const Built creases = buildArchive(sampleArchive("creases.abc"));
  ASSERT_NE(creases[41], nullptr);
  EXPECT_EQ(creases[41]->elementSize, 4u);
}

// Channel 7 is present at this frame, so the exact position of vertex 3 shows that the blended
// position was not also shifted by a velocity.
TEST(AlembicMeshBuild, BlendedPositionsDoNotMoveAlongTheirVelocities) {
  const Built b = buildArchive(sampleArchive("animatedCube.abc"), 0.5f);
  ASSERT_TRUE(b.geometry);
  ASSERT_NE(b[0], nullptr);
  EXPECT_NEAR(vectorAt(b[0], 3).y, 0.5833333f, 1e-6f);
  EXPECT_NEAR(vectorAt(b[0], 3).x, 0.5f, 1e-6f);
  EXPECT_NE(b[7], nullptr);
}

// Per corner: the dot product of the triangle's geometric normal with the file normal.
std::vector<float> cornerDots(const Built& b) {
  std::vector<float> dots;
  const MeshChannel *p = b[0], *t = b[1], *n = b[4], *nf = b[5];
  // An empty result means that a channel is missing or that the normals' faces do not match the
  // triangles one to one. Callers have to reject it, because a loop over no dots would pass
  // without checking anything.
  if (!p || !t || !n || !nf || nf->numElements != t->numElements) return dots;
  const int32_t* tri = static_cast<const int32_t*>(t->data);
  const int32_t* ntri = static_cast<const int32_t*>(nf->data);
  for (uint32_t i = 0; i < t->numElements; ++i) {
    const Vector a = vectorAt(p, tri[3 * i]), bb = vectorAt(p, tri[3 * i + 1]), c = vectorAt(p, tri[3 * i + 2]);
    // The cross product of the edges from a to bb and from a to c points to the side from which
    // the corners run counter-clockwise. It is not normalised, since only the sign of the dot
    // product is used.
    const Vector g = ZUtils::cross(bb - a, c - a);
    // Normals have their own index list, so corner k is looked up through ntri and not through the
    // position index.
    for (int k = 0; k < 3; ++k) dots.push_back(ZUtils::dot(g, vectorAt(n, ntri[3 * i + k])));
  }
  return dots;
}

// Three builds of each archive are compared. Without flags the winding agrees with the stored
// normals, flag 4 turns the winding but leaves the normal vectors, and flag 2 negates the vectors.
// Flags 4 and 2 thus reach opposite signs by different routes, and each is checked on its own
// data.
TEST(AlembicMeshBuild, TrianglesAreWoundAsTheExportersNormalsSay) {
  for (const char* archive : {"cube.abc", "animatedCube.abc", "velocityCube.abc", "bool.abc"}) {
    SCOPED_TRACE(archive);
    const Built plain = buildArchive(sampleArchive(archive));
    const std::vector<float> dots = cornerDots(plain);
    ASSERT_FALSE(dots.empty());
    for (float d : dots) EXPECT_GT(d, 0.0f);

    const auto flags = [](int32_t value) {
      // The returned callback holds its own copy of value, because it is called after this lambda
      // has returned.
      return [value](AlembicMeshFile& f) { setMeshOptions(f, 0x101, [&](ZUtils::AlembicOptions& o) { o.meshBuildFlags = value; }); };
    };
    const Built reversed = buildArchive(sampleArchive(archive), 0.0f, flags(4));
    const std::vector<float> flipped = cornerDots(reversed);
    // As dots is known not to be empty, equal sizes also ensure that the loop below has something
    // to check.
    ASSERT_EQ(flipped.size(), dots.size());
    for (float d : flipped) EXPECT_LT(d, 0.0f);
    // The normals' own faces turn with the geometry.
    const std::vector<int32_t> faces = intsOf(plain[5]), turned = intsOf(reversed[5]);
    ASSERT_EQ(faces.size(), turned.size());
    // Reversal swaps the first and third corner of each triangle and keeps the middle one: 3, 2, 1
    // becomes 1, 2, 3.
    for (size_t i = 0; i < faces.size(); i += 3) {
      EXPECT_EQ(turned[i], faces[i + 2]);
      EXPECT_EQ(turned[i + 1], faces[i + 1]);
      EXPECT_EQ(turned[i + 2], faces[i]);
    }

    const Built negated = buildArchive(sampleArchive(archive), 0.0f, flags(2));
    ASSERT_NE(negated[4], nullptr);
    // plain[4] needs no null check here, since cornerDots would have returned no dots without it.
    // Equal counts keep the loop inside both channels.
    ASSERT_EQ(negated[4]->numElements, plain[4]->numElements);
    for (uint32_t i = 0; i < plain[4]->numElements; ++i) {
      EXPECT_EQ(vectorAt(negated[4], int32_t(i)).x, -vectorAt(plain[4], int32_t(i)).x);
      EXPECT_EQ(vectorAt(negated[4], int32_t(i)).y, -vectorAt(plain[4], int32_t(i)).y);
      EXPECT_EQ(vectorAt(negated[4], int32_t(i)).z, -vectorAt(plain[4], int32_t(i)).z);
    }
  }
}

// The fan starts at the last vertex and walks backwards: the quad 0, 1, 2, 3 gives 3, 2, 1 and 3,
// 1, 0, and the quad 1, 4, 5, 2 gives 2, 5, 4 and 2, 4, 1. With flag 4 the triangles keep their
// order and only the corners inside each one are swapped.
TEST(AlembicMeshBuild, AQuadIsAFanAroundItsLastVertexReversedOnRequest) {
  const std::string path = fixture("build.abc");
  ASSERT_FALSE(path.empty());
  // Vertices a, b, c, d = 0, 1, 2, 3; the second quad is 1, 4, 5, 2.
  struct Case {
    int32_t flags;
    std::vector<int32_t> faces;
  } cases[] = {
      {0, {3, 2, 1, 3, 1, 0, 2, 5, 4, 2, 4, 1}},
      {4, {1, 2, 3, 0, 1, 3, 4, 5, 2, 1, 4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const Built b = buildArchive(path, 0.0f, [&](AlembicMeshFile& f) {
      setMeshOptions(f, 0x101, [&](ZUtils::AlembicOptions& o) { o.meshBuildFlags = c.flags; });
    }, "plain");
    ASSERT_TRUE(b.geometry);
    EXPECT_EQ(intsOf(b[1]), c.faces);
  }
}

// The meshes are two quads over six vertices, so the number of values tells how they are meant.
// Six values share the geometry faces, eight are one per corner and use the fan over corner
// numbers, and two are one per face, each repeated for the six corners of its two triangles. Five
// values fit nothing and give no channel. Explicit indices go through the same fan: 0, 1, 2, 0 for
// the first quad becomes 0, 2, 1, 0, 1, 0.
TEST(AlembicMeshBuild, DataIsIndexedByItsIndicesItsCountOrItsScope) {
  const std::string path = fixture("build.abc");
  ASSERT_FALSE(path.empty());
  // Built once only for its name map. The numbers are then used with the separately opened files
  // below, which relies on the same archive numbering its sets the same way each time.
  const Built fileOnly = buildArchive(path);
  ASSERT_TRUE(fileOnly.file);
  const auto number = [&](const char* name) {
    const auto found = fileOnly.file->uvChannelNameMap.find(name);
    return found == fileOnly.file->uvChannelNameMap.end() ? -1 : found.value();
  };
  struct Case {
    const char* mesh;
    const char* set;
    uint32_t values;                // 0: no channel
    int dependent;                  // 1: the geometry faces, else 2000 + c
    std::vector<int32_t> faces;     // of 2000 + c
  };
  const Case cases[] = {
      {"indexed", "st", 3, 2000, {0, 2, 1, 0, 1, 0, 2, 0, 1, 2, 1, 2}},
      {"perVertex", "st", 6, 1, {}},
      {"perCorner", "st", 8, 2000, {3, 2, 1, 3, 1, 0, 7, 6, 5, 7, 5, 4}},
      {"perFace", "st", 2, 2000, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}},
      {"faceVaryingSix", "st", 6, 1, {}},
      {"fiveValues", "st", 0, 0, {}},
      {"pastTheValues", "st", 0, 0, {}},
      // The schema's own "uv" (6 values) before the parameter of that name (8).
      {"schemaUV", "uv", 6, 1, {}},
      // Float64 pairs.
      {"doubles", "wide", 8, 2000, {3, 2, 1, 3, 1, 0, 7, 6, 5, 7, 5, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mesh);
    const Built b = buildArchive(path, 0.0f, {}, c.mesh);
    ASSERT_TRUE(b.geometry);
    const int n = number(c.set);
    // Asserted for the refused sets too: the name has a number in the file, so a missing channel
    // below means that the values were rejected and not that the set was unknown.
    ASSERT_GE(n, 0);
    const MeshChannel* data = b[1000 + n];
    const MeshChannel* faces = b[2000 + n];
    if (c.values == 0) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(faces, nullptr);
      continue;
    }
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->numElements, c.values);
    // Twelve bytes are three floats. Pairs are widened with a zero z, and Float64 pairs arrive as
    // floats as well.
    EXPECT_EQ(data->elementSize, 12u);
    // Value i is (0.5 i, 0.25 i, 0).
    for (uint32_t i = 0; i < c.values; ++i) {
      EXPECT_FLOAT_EQ(vectorAt(data, int32_t(i)).x, 0.5f * float(i));
      EXPECT_FLOAT_EQ(vectorAt(data, int32_t(i)).y, 0.25f * float(i));
      EXPECT_EQ(vectorAt(data, int32_t(i)).z, 0.0f);
    }
    // depId names the channel whose faces index the data: 1 for the geometry's own triangles,
    // which then need no second face channel, otherwise the set's own 2000 + n.
    if (c.dependent == 1) {
      EXPECT_EQ(data->depId, 1);
      EXPECT_EQ(faces, nullptr);
    } else {
      EXPECT_EQ(data->depId, 2000 + n);
      EXPECT_EQ(intsOf(faces), c.faces);
    }
  }
}

// Mesh "third" has its set under number 3, so its data is in channel 1003 and number 0 is filled
// by a single zero vector with faces that all point at it. Mesh "plain" shows that number 0 stays
// empty when there is no such set to accompany it.
TEST(AlembicMeshBuild, AVoxelWithoutMapChannelZeroGetsThePlaceholder) {
  const std::string path = fixture("build.abc");
  ASSERT_FALSE(path.empty());
  struct Case {
    const char* mesh;
    bool placeholder;
  } cases[] = {{"third", true}, {"plain", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mesh);
    const Built b = buildArchive(path, 0.0f, {}, c.mesh);
    ASSERT_TRUE(b.geometry);
    if (!c.placeholder) {
      EXPECT_EQ(b[1000], nullptr);
      continue;
    }
    const auto found = b.file->uvChannelNameMap.find("third");
    ASSERT_NE(found, b.file->uvChannelNameMap.end());
    EXPECT_EQ(found.value(), 3);
    EXPECT_NE(b[1003], nullptr);
    ASSERT_NE(b[1000], nullptr);
    ASSERT_NE(b[2000], nullptr);
    EXPECT_EQ(b[1000]->numElements, 1u);
    EXPECT_EQ(b[1000]->depId, 2000);
    EXPECT_EQ(floatsOf(b[1000]), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(intsOf(b[2000]), (std::vector<int32_t>{0, 0, 0}));
  }
}

TEST(AlembicMeshBuild, BrokenOrCutShortFacesFailOrKeepWhatIsWhole) {
  const std::string path = fixture("build.abc");
  ASSERT_FALSE(path.empty());
  struct Case {
    const char* mesh;
    bool built;
    // A face of two vertices yields no triangle, and the faces beside it are kept: 2, 1, 0 and 5,
    // 4, 2 are one triangle each.
    std::vector<int32_t> faces;
    const char* reason;  // the file's word on a refused mesh, "" for none
  } cases[] = {
      {"badIndex", false, {}, ""},
      {"noFaces", false, {}, ""},
      // Counts claiming more face indices than the mesh holds refuse it, saying where.
      {"shortIndices", false, {}, "face 1 of 2 has 4 vertices, past the 6 face indices"},
      {"twoVertexFace", true, {2, 1, 0, 5, 4, 2}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mesh);
    auto file = openMeshFile(path);
    ASSERT_TRUE(file);
    AlembicVoxel* voxel = meshNamed(*file, c.mesh);
    ASSERT_NE(voxel, nullptr);
    // Taken after the file is open and the voxel is found, so that the difference measures the
    // build alone.
    const int64_t before = zorv::allocCounters().liveBytes;
    Geometry g = buildAt(*file, voxel, 0.0);
    // The GNU ?: operator gives the pointer itself unless it is null. The fallback is needed
    // because a std::string must not be made from a null pointer.
    const std::string reason = file->getVoxelFailure(indexOf(*file, voxel)).ptr() ?: "";
    if (*c.reason) {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      EXPECT_NE(reason.find(c.mesh), std::string::npos) << reason;
    } else {
      EXPECT_EQ(reason, "");
    }
    if (!c.built) {
      EXPECT_EQ(g, nullptr);
      // Everything built on the way was freed.
      EXPECT_EQ(zorv::allocCounters().liveBytes, before);
      continue;
    }
    ASSERT_TRUE(g);
    EXPECT_EQ(intsOf(g->getChannel(1)), c.faces);
    // Channel 6 has one element per triangle, hence three indices for each: six numbers mean two
    // elements.
    EXPECT_EQ(g->getChannel(6)->numElements, uint32_t(c.faces.size() / 3));
  }
}

TEST(AlembicMeshBuild, PositionsBetweenSamplesMoveAlongTheirVelocities) {
  const std::string path = fixture("build.abc");
  ASSERT_FALSE(path.empty());
  auto file = openMeshFile(path);
  ASSERT_TRUE(file);
  AlembicVoxel* voxel = meshNamed(*file, "changing");
  ASSERT_NE(voxel, nullptr);
  // A quarter of a second after the first sample, half a second a step:
  // between two samples the later one is read, three quarters of a second
  // ahead, and its points go back along their velocities.
  Geometry g = buildAt(*file, voxel, 0.25, 0.5f);
  ASSERT_TRUE(g);
  const MeshChannel* p = g->getChannel(0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->numElements, 6u);
  // The later sample lies at second 1 and has this point at x = 1, moving one unit a second. Going
  // back 0.75 seconds gives 0.25.
  EXPECT_FLOAT_EQ(vectorAt(p, 1).x, 1.0f - 0.75f);
  EXPECT_FLOAT_EQ(vectorAt(p, 4).x, 2.0f - 0.75f);
  EXPECT_FLOAT_EQ(vectorAt(p, 4).y, 0.0f);
  ASSERT_NE(g->getChannel(7), nullptr);
  // Channel 7 is scaled to the step and not given per second: one unit a second times a step of
  // half a second is 0.5.
  EXPECT_FLOAT_EQ(vectorAt(g->getChannel(7), 0).x, 0.5f);
  // On a sample nothing moves.
  g = buildAt(*file, voxel, 1.0, 0.5f);
  ASSERT_TRUE(g);
  EXPECT_FLOAT_EQ(vectorAt(g->getChannel(0), 4).x, 2.0f);
}

TEST(AlembicMeshBuild, PreviewsInstancesAndSubdivisionKeepTheirShortLists) {
  // The preview's build stops after the UV sets.
  const Built preview = buildArchive(sampleArchive("coloredMesh.abc"), 0.0f,
                                     [](AlembicMeshFile& f) { f.buildingPreview = 1; });
  ASSERT_TRUE(preview.geometry);
  // Compared with the full build of the same archive in the first test, channel 9 and the second
  // set, 1001 and 2001, are left out.
  EXPECT_EQ(idsOf(*preview.geometry), (std::vector<int>{0, 1, 6, 47, 50, 1000, 2000}));

  // An instance repeats its source: only its own transform, index and offsets.
  const std::string instances = fixture("instances.abc");
  ASSERT_FALSE(instances.empty());
  auto file = openMeshFile(instances, [](AlembicMeshFile& f) {
    setMeshOptions(f, 0x104, [](ZUtils::AlembicOptions& o) { o.instancingMode = 1; });
  });
  ASSERT_TRUE(file);
  AlembicVoxel* instance = file->voxelAt(1);
  ASSERT_EQ(instance->instanceSource, 0);
  // Set relative to the source, so that the distance is 3 whatever base the source has. Channel 58
  // is expected to report that distance.
  instance->materialBase = file->voxelAt(0)->materialBase + 3;
  Geometry g = buildAt(*file, instance, 0.0);
  ASSERT_TRUE(g);
  EXPECT_EQ(idsOf(*g), (std::vector<int>{47, 48, 50, 58}));
  EXPECT_EQ(intsOf(g->getChannel(48)), (std::vector<int32_t>{0}));
  EXPECT_EQ(intsOf(g->getChannel(58)), (std::vector<int32_t>{3}));
  // Until this is set the instance has no channel 52. The change is made between two builds of the
  // same voxel, so it also shows that each build reads the current value.
  instance->previewIndex = 4;
  g = buildAt(*file, instance, 0.0);
  ASSERT_TRUE(g);
  EXPECT_EQ(idsOf(*g), (std::vector<int>{47, 48, 50, 52, 58}));
  EXPECT_EQ(intsOf(g->getChannel(52)), (std::vector<int32_t>{4}));
}

TEST(AlembicMeshBuild, ASubdividedMeshEqualsTheSubdivisionOfItsChannels) {
  const auto subdivided = [](AlembicMeshFile& f) {
    setMeshOptions(f, 0x103, [](ZUtils::AlembicOptions& o) {
      o.subdivisionParams.first = 1;
      const int32_t ints[4] = {0, 1, 1, 0};
      // memcpy puts the four ints into the raw byte field whatever its alignment. They have to ask
      // for the same subdivision as the settings in `how` below, or the two results cannot match.
      std::memcpy(o.subdivisionParams.bytes, ints, sizeof ints);
      o.subdivisionParams.last = 1;
    });
  };
  const Built b = buildArchive(sampleArchive("cube.abc"), 0.0f, subdivided);
  ASSERT_TRUE(b.geometry);
  // No file normals and their faces; the subdivision gives its own per vertex.
  EXPECT_EQ(b[5], nullptr);
  ASSERT_NE(b[0], nullptr);
  ASSERT_NE(b[4], nullptr);
  EXPECT_EQ(b[4]->numElements, b[0]->numElements);
  ASSERT_NE(b[1], nullptr);
  // The cube has 12 triangles before subdivision, so a larger count shows that it took place.
  EXPECT_GT(b[1]->numElements, 12u);

  // The same channels built without subdivision, then subdivided directly.
  Built plain = buildArchive(sampleArchive("cube.abc"), 0.0f, [](AlembicMeshFile& f) {
    f.smoothNormalsMode = 1;
    f.smoothNormalsAngle = 0.0f;  // no normals, as the subdivided build
  });
  ASSERT_TRUE(plain.geometry);
  ZUtils::MeshVoxelSubdivisionSettings how;
  how.scheme = 0;
  how.level = 1;
  how.mapBorderMode = 1;
  how.geometryBorder = false;
  how.subdivideUVs = true;
  plain.geometry->subdivide(how, nullptr);
  // The id lists are compared in stored order, so the channels have to be sorted again once
  // subdivide has changed the mesh.
  plain.geometry->sortChannels();
  ASSERT_EQ(idsOf(*plain.geometry), idsOf(*b.geometry));
  for (int id : idsOf(*b.geometry)) {
    SCOPED_TRACE(id);
    const MeshChannel *x = b[id], *y = plain[id];
    // Equal sizes are asserted first because memcmp reads as many bytes from y as x has. The
    // comparison is bit for bit, with no tolerance for floats.
    ASSERT_EQ(x->dataSize(), y->dataSize());
    EXPECT_EQ(std::memcmp(x->data, y->data, size_t(x->dataSize())), 0);
  }
}

// A null result is accepted at each time. What is built must have positions and triangles, and
// each index must stay below the position count. An ASSERT that fails inside the lambda leaves
// only that call, so the remaining archives are still tried.
TEST(AlembicMeshBuild, EveryMeshOfADamagedArchiveBuildsOrGivesNothing) {
  const int opened = alembicmeshsupport::forEachOpenedDamagedArchive([](AlembicMeshFile& file) {
    for (int i = 0; i < file.voxels.count; ++i) {
      AlembicVoxel* v = file.voxelAt(i);
      if (!(v->getFlags() & ZUtils::kAlembicMeshKind)) continue;
      for (double time : {0.0, 0.5, 1.0}) {
        Geometry g(v->buildVoxel(i, time, 1.0f / 24.0f));
        if (!g) continue;
        const MeshChannel* p = g->getChannel(0);
        const MeshChannel* t = g->getChannel(1);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(t, nullptr);
        for (int32_t index : intsOf(t)) {
          EXPECT_GE(index, 0);
          EXPECT_LT(uint32_t(index), p->numElements);
        }
      }
    }
  });
  // Without this the test would pass even if no damaged archive could be opened.
  EXPECT_GT(opened, 0);
}

// The text of each mesh of attributes.abc, read beside it.
std::map<std::string, std::string> expectedTexts(const std::string& archive) {
  std::map<std::string, std::string> texts;
  // A text file that cannot be opened gives an empty map, which the caller notices by the number
  // of entries.
  std::ifstream in(std::filesystem::path(archive).parent_path() / "attributes.txt");
  std::string line;
  while (std::getline(in, line)) {
    // The first tab separates the mesh name from its text, and later tabs stay in the text.
    // Nothing after the tab is an entry of its own, meaning a mesh that gets no attribute channel.
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) texts[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return texts;
}

TEST(AlembicMeshBuild, UserAttributesBecomeOneTextOfNamedValues) {
  const std::string path = fixture("attributes.abc");
  ASSERT_FALSE(path.empty());
  const std::map<std::string, std::string> texts = expectedTexts(path);
  ASSERT_EQ(texts.size(), 10u);
  for (const auto& [mesh, text] : texts) {
    SCOPED_TRACE(mesh);
    const Built b = buildArchive(path, 0.0f, {}, mesh);
    ASSERT_TRUE(b.geometry);
    const MeshChannel* c = b[13];
    if (text.empty()) {
      EXPECT_EQ(c, nullptr);
      continue;
    }
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->numElements, 1u);
    // The channel is one element as long as the whole text plus its terminating zero, which the
    // std::string made from the data below depends on. A text of 20 characters gives an element
    // size of 21.
    EXPECT_EQ(c->elementSize, text.size() + 1);
    EXPECT_EQ(c->depId, 0);
    EXPECT_EQ(std::string(static_cast<const char*>(c->data)), text);
  }
  // The element size of the first example, as a number.
  EXPECT_EQ(texts.at("gainLabel").size() + 1, 21u);
}

// Falling from 4 to 0, a blended value is 3 after a quarter and 2 halfway. The integer i is
// already 3 at a quarter, taken whole from the later sample even with blending on, and is 1
// exactly on the first sample.
TEST(AlembicMeshBuild, FloatAttributesBlendBetweenSamplesAndIntegersNever) {
  const std::string path = fixture("attributes.abc");
  ASSERT_FALSE(path.empty());
  struct Case {
    double time;
    bool blend;
    const char* text;
  } cases[] = {
      // A quarter of the way from 1 to 3 is 1.5; halfway from 4 to 0 is 2.
      // Unblended reads take the later of the two samples, 0 included.
      {0.25, true, "f=1.5;i=3;falls=3;arrayFalls=3;"},
      {0.5, true, "f=2;i=3;falls=2;arrayFalls=2;"},
      {0.25, false, "f=3;i=3;falls=0;arrayFalls=0;"},
      {0.0, true, "f=1;i=1;falls=4;arrayFalls=4;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.time) + (c.blend ? " blended" : " plain"));
    auto file = openMeshFile(path);
    ASSERT_TRUE(file);
    // dynamic_cast passes null through, so the assertion below covers both a mesh that is not
    // found and a voxel of another type.
    auto* mesh = dynamic_cast<ZUtils::AlembicPolyMeshVoxel*>(meshNamed(*file, "blended"));
    ASSERT_NE(mesh, nullptr);
    ASSERT_TRUE(mesh->blends());
    // Clearing the flag makes the same mesh read unblended. The assertion before it shows that the
    // mesh would blend otherwise, so the two kinds of case really differ.
    if (!c.blend) mesh->flags &= ~AlembicVoxel::kBlendable;
    alembicmeshsupport::OwnedChannel out;
    ASSERT_TRUE(mesh->readUserAttributes(out, c.time));
    EXPECT_EQ(std::string(static_cast<const char*>(out.data)), c.text);
  }
}

TEST(AlembicMeshBuild, AttributeNumbersIgnoreTheProcessLocale) {
  const char* const locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"};
  // A default-constructed std::locale is a copy of the current global one. It is put back after
  // the loop, and the EXPECTs inside do not leave the function, so a failure does not pass a
  // foreign locale on to later tests.
  const std::locale saved;
  for (const char* name : locales) {
    try {
      std::locale::global(std::locale(name));
    } catch (const std::runtime_error&) {
      // A locale that the system does not have makes the constructor throw and is passed over, so
      // the names actually checked depend on the machine.
      continue;
    }
    SCOPED_TRACE(name);
    // German and French write the decimal point as a comma, so a number formatted through the
    // global locale would come out as "2,5".
    EXPECT_EQ(ZUtils::formatAttributeNumber(2.5f), "2.5");
    EXPECT_EQ(ZUtils::formatAttributeNumber(1234567.0f), "1.23457e+06");
  }
  std::locale::global(saved);
}

// Every face count of a real mesh set to a value its 1560 face indices cannot
// hold: the build refuses the mesh at once, before any loop over the counts,
// and the file says which count and which sizes.
TEST(AlembicMeshBuild, FaceCountsThatDoNotFitTheirIndicesRefuseTheMeshWithTheirReason) {
  std::ifstream in(std::string(SOLVANE_TEST_DATA_DIR) + "/alembic/sphereWithShadingGroups.abc", std::ios::binary);
  const std::string sound((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The 400 counts: a data block of its 16-byte key and 1600 bytes, which
  // holds the byte a damaged copy of this file was found with (10936).
  size_t counts = 0;
  // Looks at each offset for an 8-byte size of 16 + 1600 = 1616 whose data, after the key, covers
  // byte 10936. That limits the offset to 9313 through 10912, so an equal number elsewhere in the
  // file is not taken. The first match ends the search, and a file that could not be read leaves
  // counts at 0 for the assertion below.
  for (size_t at = 0; at + 8 <= sound.size() && !counts; ++at) {
    uint64_t size = 0;
    std::memcpy(&size, sound.data() + at, 8);
    if (size == 16 + 400 * 4 && at + 8 + 16 <= 10936 && 10936 < at + 8 + size) counts = at + 8 + 16;
  }
  ASSERT_NE(counts, 0u);
  const struct {
    // INT32_MAX is past the indices with the first face and would overflow an int32 sum at the
    // second. Zero gives no single face to blame, so its message is about the total.
    int32_t value;
    const char* reason;
  } cases[] = {
      {INT32_MAX, "face 0 of 400 has 2147483647 vertices, past the 1560 face indices"},
      {-1, "face 0 of 400 has -1 vertices"},
      {0, "the 400 face counts add up to 0, not to the 1560 face indices"},
  };
  const std::string path = std::filesystem::temp_directory_path() / "face_counts.abc";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string damaged = sound;
    // Only the 1600 bytes of counts are overwritten. The key in front of them keeps its old value,
    // and the file is still expected to open.
    for (int f = 0; f < 400; ++f) std::memcpy(&damaged[counts + 4 * size_t(f)], &c.value, 4);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(path, std::ios::binary) << damaged;
    auto file = openMeshFile(path);
    ASSERT_TRUE(file);
    AlembicVoxel* voxel = meshNamed(*file);
    ASSERT_NE(voxel, nullptr);
    const int64_t before = zorv::allocCounters().liveBytes;
    EXPECT_EQ(buildAt(*file, voxel, 0.0), nullptr);
    EXPECT_EQ(zorv::allocCounters().liveBytes, before);
    const std::string reason = file->getVoxelFailure(indexOf(*file, voxel)).ptr() ?: "";
    EXPECT_NE(reason.find("/pSphere1/pSphereShape1"), std::string::npos) << reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    // The counts the triangle count reads stay bounded as well.
    EXPECT_EQ(voxel->getTriangleCount(0.0), 0);
  }
  std::filesystem::remove(path);
}

}  // namespace alembicmeshbuildtest
