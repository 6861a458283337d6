// The stand-in converter run as the program runs it, on Debian's test
// models: what the mesh-cache reader reads back against what Assimp reads,
// its switches, and the failures that must leave no file.
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ply2zvmesh/ply2zvmesh_convert.h"
#include "ply2zvmesh_tool_path.h"
#include "support/temp_folder.h"
#include "utils/mesh/def_mesh_file.h"
#include "utils/mesh/mesh_voxel.h"

namespace {

namespace fs = std::filesystem;
const std::string kModels = "/usr/share/assimp/models";

// Flat arrays with three entries per vertex or triangle. An array stays empty when the file has no
// data for that channel.
struct Read {
  std::vector<float> positions, normals;
  std::vector<int> triangles;
};

// The voxel as the program's reader gives it.
Read readBack(const std::string& path) {
  Read out;
  ZUtils::DefMeshFile file;
  // A false result from init() means success.
  EXPECT_FALSE(file.init(path.c_str()));
  EXPECT_EQ(file.getNumVoxels(), 1);
  // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value, so
  // the early returns keep the code below from using a voxel that is not there.
  if (file.getNumVoxels() != 1) return out;
  uint64_t bytes = 0;
  ZUtils::MeshVoxel* voxel = file.getVoxel(0, &bytes);
  EXPECT_NE(voxel, nullptr);
  if (!voxel) return out;
  // Copies one channel by id: 0 for positions, 1 for triangles, 4 for normals. The element type
  // comes from the target vector and must match what the channel stores, because dataSize() is in
  // bytes and is divided by that type's size: 36 bytes of float become 9 values.
  auto copy = [&](int id, auto& into) {
    if (const ZUtils::MeshChannel* c = voxel->getChannel(id); c && c->hasData()) {
      using T = typename std::decay_t<decltype(into)>::value_type;
      const T* data = static_cast<const T*>(c->data);
      into.assign(data, data + c->dataSize() / sizeof(T));
    }
  };
  copy(0, out.positions);
  copy(1, out.triangles);
  copy(4, out.normals);
  // Released only after the copies, since the channel pointers lead into the voxel's data.
  file.releaseVoxel(voxel, &bytes);
  return out;
}

// The code is -1 when the command could not be started or did not exit normally; output holds
// standard output and standard error together.
struct ToolRun {
  int code;
  std::string output;
};

ToolRun convert(const std::vector<std::string>& args) {
  std::string command = std::string(PLY2ZVMESH_TOOL);
  // Single quotes keep spaces and shell characters in a path literal, so an argument must not
  // contain a single quote itself.
  for (const std::string& a : args) command += " '" + a + "'";
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  // Reads to the end of the output before closing; a tool with much to say would otherwise be cut
  // off by a closed pipe.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(Ply2zvmesh, APlyBecomesOneVoxelWithTheCountsAssimpReads) {
  testsupport::TempFolder folder;
  const std::string ply = kModels + "/PLY/Wuson.ply";
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(ply, aiProcess_Triangulate);
  ASSERT_NE(scene, nullptr);
  size_t vertices = 0, triangles = 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    vertices += scene->mMeshes[m]->mNumVertices;
    // Triangulation leaves points and lines as faces with fewer than three indices, so only faces
    // with exactly three count as triangles.
    for (unsigned f = 0; f < scene->mMeshes[m]->mNumFaces; ++f) triangles += scene->mMeshes[m]->mFaces[f].mNumIndices == 3;
  }
  const std::string out = folder.path() + "/w.zvmesh", flipped = folder.path() + "/wf.zvmesh";
  const ToolRun plain = convert({ply, out});
  ASSERT_EQ(plain.code, 0) << plain.output;
  const Read read = readBack(out);
  EXPECT_EQ(read.positions.size(), vertices * 3);
  EXPECT_EQ(read.triangles.size(), triangles * 3);

  const ToolRun flip = convert({ply, flipped, "-flipYZ"});
  ASSERT_EQ(flip.code, 0) << flip.output;
  const Read turned = readBack(flipped);
  ASSERT_EQ(turned.positions.size(), read.positions.size());
  // The switch exchanges the second and third coordinate, so (1, 2, 3) reads back as (1, 3, 2).
  // Nothing is computed, which is why the comparison can be exact.
  for (size_t i = 0; i < read.positions.size(); i += 3) {
    ASSERT_EQ(turned.positions[i], read.positions[i]) << i;
    ASSERT_EQ(turned.positions[i + 1], read.positions[i + 2]) << i;
    ASSERT_EQ(turned.positions[i + 2], read.positions[i + 1]) << i;
  }
  // The mirror keeps the faces facing out: their winding turns.
  ASSERT_EQ(turned.triangles.size(), read.triangles.size());
  // Only the first triangle is looked at: (a, b, c) becomes (a, c, b), so its second index is the
  // former third.
  EXPECT_EQ(turned.triangles[1], read.triangles[2]);
}

TEST(Ply2zvmesh, SmoothedNormalsAreOnePerVertexOfUnitLength) {
  testsupport::TempFolder folder;
  const std::string out = folder.path() + "/obj.zvmesh";
  const ToolRun run = convert({kModels + "/OBJ/WusonOBJ.obj", out, "-smoothNormals", "-smoothAngle", "30"});
  ASSERT_EQ(run.code, 0) << run.output;
  const Read read = readBack(out);
  // With no positions the size check and the loop below would pass without testing anything.
  ASSERT_FALSE(read.positions.empty());
  // Both arrays hold three floats per vertex, so equal sizes mean one normal for each.
  ASSERT_EQ(read.normals.size(), read.positions.size());
  for (size_t i = 0; i < read.normals.size(); i += 3) {
    const float length = std::sqrt(read.normals[i] * read.normals[i] + read.normals[i + 1] * read.normals[i + 1] +
                                   read.normals[i + 2] * read.normals[i + 2]);
    ASSERT_NEAR(length, 1.0f, 1e-3f) << i / 3;
  }
}

TEST(Ply2zvmesh, WhatItCannotConvertFailsWithAReasonAndLeavesNoFile) {
  testsupport::TempFolder folder;
  const std::string abc = folder.path() + "/shot.abc";
  // The contents are an ordinary PLY, so the .abc name is what makes this an input to refuse.
  fs::copy_file(kModels + "/PLY/cube.ply", abc);
  struct Case {
    const char* label;
    std::vector<std::string> args;
    // A fragment that the tool's output must contain, so that a failure for some other reason does
    // not pass.
    const char* said;
  } cases[] = {
      {"alembic", {abc, folder.path() + "/a.zvmesh"}, "not converted"},
      {"missing input", {folder.path() + "/none.ply", folder.path() + "/b.zvmesh"}, "cannot read"},
      {"unknown switch", {kModels + "/PLY/cube.ply", folder.path() + "/c.zvmesh", "-explode"}, "unknown switch"},
      {"angle without a number", {kModels + "/PLY/cube.ply", folder.path() + "/d.zvmesh", "-smoothAngle", "x"},
       "-smoothAngle"},
      {"output folder missing", {kModels + "/PLY/cube.ply", folder.path() + "/no/such/e.zvmesh"}, "cannot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ToolRun run = convert(c.args);
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    // In every case the second argument is the output path.
    EXPECT_FALSE(fs::exists(c.args[1]));
  }
  // Nothing but the input is left in the folder: no temporary files either.
  int entries = 0;
  // Each comparison adds 0 or 1, so this counts the entries other than the copied input, over all
  // the failed runs together.
  for (const auto& e : fs::directory_iterator(folder.path())) entries += e.path() != abc;
  EXPECT_EQ(entries, 0);

  // The first two arguments are the paths, whatever they begin with.
  const std::string dashed = folder.path() + "/-x.ply";
  fs::copy_file(kModels + "/PLY/cube.ply", dashed);
  const ToolRun run = convert({dashed, folder.path() + "/-x.zvmesh"});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_FALSE(readBack(folder.path() + "/-x.zvmesh").triangles.empty());
}

TEST(Ply2zvmesh, AFailedWriteLeavesNoFileBehind) {
  testsupport::TempFolder folder;
  std::string error;
  const std::string target = folder.path() + "/out.zvmesh";
  EXPECT_TRUE(ply2zvmesh::writeFileAtomically(target, {1, 2, 3}, error)) << error;
  EXPECT_EQ(fs::file_size(target), 3u);
  // The parent folder does not exist, and the call must report that instead of creating it.
  EXPECT_FALSE(ply2zvmesh::writeFileAtomically(folder.path() + "/missing/out.zvmesh", {1}, error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  int entries = 0;
  // Counts what is left by both calls, the one that succeeded and the one that failed, apart from
  // the finished target.
  for (const auto& e : fs::directory_iterator(folder.path())) entries += e.path() != target;
  EXPECT_EQ(entries, 0) << "no temporary file stays";
}

}  // namespace
