#pragma once
// The conversion behind the ply2zvmesh tool: the command line, a PLY or OBJ
// model read through Assimp, and the one-voxel mesh cache it becomes.
#include <cstddef>
#include <string>
#include <vector>

namespace ply2zvmesh {

struct Options {
  bool flipYZ = false;
  bool flipNormals = false;
  bool smoothNormals = false;
  float smoothAngle = 30.0f;
};

struct Mesh {
  std::vector<float> positions;  // x, y, z per vertex
  std::vector<float> normals;    // empty, or x, y, z per vertex
  std::vector<int> triangles;    // three vertex indices each
};

// The switches after the two paths. False with the reason for a switch it
// does not know or a value that is missing or no number.
bool parseOptions(const std::vector<std::string>& switches, Options& out, std::string& error);

// False with the reason for a format it does not convert (by the path's
// extension) or an input Assimp cannot read as a model with triangles.
bool readModel(const std::string& path, const Options& options, Mesh& out, std::string& error);
// The same from bytes in memory; `extension` names the format ("ply", "obj").
bool readModelFromMemory(const void* data, size_t size, const std::string& extension, const Options& options,
                         Mesh& out, std::string& error);

// The mesh-cache bytes of one mesh voxel.
std::vector<unsigned char> meshCacheBytes(const Mesh& mesh);

// Writes the bytes to a temporary file in the output's folder and renames
// it onto the output; on any failure no file is left and the reason given.
bool writeFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error);

// The whole tool: argv[1] input, argv[2] output, then switches. Messages go
// to standard output (success) or standard error. The exit code.
int run(int argc, const char* const* argv);

}  // namespace ply2zvmesh
