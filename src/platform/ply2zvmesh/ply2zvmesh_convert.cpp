/*
 * Turns a PLY or OBJ model into a mesh cache holding one voxel. run drives the stages in order:
 * the switches are parsed, Assimp reads the model, gather flattens its meshes into a single Mesh,
 * meshCacheBytes encodes that in memory, and writeFileAtomically puts the bytes on disk. A failing
 * stage stops the run, so the output path is not touched until the encoding is complete. The
 * checks on format and PLY header come before Assimp is given the input.
 */
#include "platform/ply2zvmesh/ply2zvmesh_convert.h"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/core/atomic_file_save.h"
#include "platform/zorv/zorv_alloc.h"
#include "utils/core/p_mem_stream.h"
#include "utils/mesh/mesh_cache_format.h"
#include "utils/mesh/mesh_interface.h"
#include "utils/mesh/mesh_voxel.h"

namespace ply2zvmesh {
namespace {

// Looks at the file name alone, so a dot in a folder does not count: "a.b/model" gives an empty
// string and "x.old.PLY" gives "ply". A file named just ".ply" also gives "ply", which
// std::filesystem's own extension() would not.
std::string lowerExtension(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const size_t dot = name.rfind('.');
  std::string e = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  // The unsigned char parameter matters: tolower is undefined for the negative values that plain
  // char can hold.
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return e;
}

// Accepts the text only if all of it is a finite number; "30deg" fails because parsing stops at
// the "d". Empty text is refused first, since strtod would stop at the terminator and look
// successful. On failure out keeps its value.
bool number(const std::string& text, float& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would be
  // taken for a failure.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno || *end || !std::isfinite(v)) return false;
  out = float(v);
  return true;
}

// True means refused, with the reason in error. The comparison is exact, so the extension must
// come in lower case and without its dot.
bool formatError(const std::string& extension, std::string& error) {
  if (extension == "ply" || extension == "obj") return false;
  if (extension == "bin" || extension == "geo" || extension == "hclassic" || extension == "bgeo" ||
      extension == "bhclassic" || extension == "prt" || extension == "abc")
    error = "the ." + extension + " format is not converted by this converter (only .ply and .obj)";
  else
    error = "unknown input format \"" + extension + "\" (only .ply and .obj are converted)";
  return true;
}

// Assimp 5.2.5's PLY reader spins on a header without its end line, so
// such a file is refused before the reader sees it.
constexpr size_t kPlyHeaderLimit = 1 << 16;

// True means refused. The newline in the search makes "end_header" start a line, and only the
// first 65536 bytes are searched, so a header that ends beyond them is refused too.
bool plyHeaderError(const char* bytes, size_t size, std::string& error) {
  const std::string_view head(bytes, std::min(size, kPlyHeaderLimit));
  if (head.substr(0, 3) == "ply" && head.find("\nend_header") != std::string_view::npos) return false;
  error = "not a PLY file: no \"ply\" ... \"end_header\" header";
  return true;
}

bool plyFileHeaderError(const std::string& path, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;  // the reader reports what it cannot open
  std::string head(kPlyHeaderLimit, '\0');
  // Cut to what was really read, so that a short file is not judged with zero padding behind it.
  head.resize(std::fread(head.data(), 1, head.size(), f));
  std::fclose(f);
  return plyHeaderError(head.data(), head.size(), error);
}

// PreTransformVertices bakes the node transforms into the vertices, which lets gather walk the
// mesh list and ignore the node tree. SortByPType splits mixed meshes by primitive type, so that
// the removal set in configure can drop points and lines. ForceGenNormals makes the smoothing step
// replace normals the file already has; without smoothNormals they are kept as read.
unsigned postProcessing(const Options& options) {
  unsigned flags = aiProcess_Triangulate | aiProcess_PreTransformVertices | aiProcess_SortByPType;
  if (options.smoothNormals) flags |= aiProcess_ForceGenNormals | aiProcess_GenSmoothNormals;
  return flags;
}

// Must run before the read, because Assimp consults these properties while it post-processes. An
// angle of 200 becomes 175; it has an effect only when smooth normals are requested.
void configure(Assimp::Importer& importer, const Options& options) {
  importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, std::clamp(options.smoothAngle, 0.0f, 175.0f));
  // Points and lines have no place in a triangle mesh.
  importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
}

// Joins all meshes of the scene into one set of arrays, then applies the flips. Everything is
// copied, so out does not depend on the scene afterwards.
bool gather(const aiScene* scene, const Options& options, Mesh& out, std::string& error) {
  out = Mesh();
  if (!scene || !scene->mRootNode) return false;
  // Normals are kept only if every mesh has them. The array must be empty or match the positions
  // vertex for vertex, and a mesh without normals would shift those after it.
  bool normals = scene->mNumMeshes > 0;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) normals = normals && scene->mMeshes[m]->HasNormals();
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    // Indices in a mesh count from its own first vertex. If 4 vertices are already gathered, base
    // is 4 and the next mesh's index 0 is stored as 4.
    const size_t base = out.positions.size() / 3;
    // Triangles store their indices as int, so the joined vertex count must stay within that
    // range.
    if (base + mesh->mNumVertices > size_t(INT32_MAX)) {
      error = "the model has too many vertices";
      return false;
    }
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D& p = mesh->mVertices[v];
      out.positions.insert(out.positions.end(), {p.x, p.y, p.z});
      if (normals) {
        const aiVector3D& n = mesh->mNormals[v];
        out.normals.insert(out.normals.end(), {n.x, n.y, n.z});
      }
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices != 3) continue;
      bool inside = true;
      // A face with an index past its own mesh is dropped; after adding base it could point at
      // another mesh's vertex or past the array.
      for (int k = 0; k < 3; ++k) inside = inside && face.mIndices[k] < mesh->mNumVertices;
      if (!inside) continue;
      for (int k = 0; k < 3; ++k) out.triangles.push_back(int(base + face.mIndices[k]));
    }
  }
  if (out.triangles.empty()) {
    error = "the model has no triangles";
    return false;
  }
  // Swapping Y and Z mirrors the model, which reverses the winding, and flipping the normals calls
  // for a reversal as well. Both together cancel out, so the winding changes only when exactly one
  // is set: 0, 1, 2 then becomes 0, 2, 1.
  const bool reverse = options.flipYZ != options.flipNormals;
  if (options.flipYZ) {
    for (size_t i = 0; i + 2 < out.positions.size(); i += 3) std::swap(out.positions[i + 1], out.positions[i + 2]);
    for (size_t i = 0; i + 2 < out.normals.size(); i += 3) std::swap(out.normals[i + 1], out.normals[i + 2]);
  }
  if (options.flipNormals)
    for (float& n : out.normals) n = -n;
  // A mirror or a flip turns the faces inside out unless the winding turns too.
  if (reverse)
    for (size_t t = 0; t + 2 < out.triangles.size(); t += 3) std::swap(out.triangles[t + 1], out.triangles[t + 2]);
  return true;
}

// One voxel whose channels point at the mesh's arrays.
class OneVoxelSource final : public ZUtils::MeshInterface {
 public:
  // Vertex channels go in pairs with a face list: positions name channel id 1, normals id 5. Both
  // face lists use the same triangle array, as normals are stored per vertex in the order of the
  // positions. The channels borrow the arrays, so the Mesh must outlive this object and must not
  // be resized meanwhile.
  explicit OneVoxelSource(const Mesh& mesh) {
    const bool normals = !mesh.normals.empty();
    voxel.channelCount = normals ? 4 : 2;
    voxel.channels =
        static_cast<ZUtils::MeshChannel*>(zorv::allocate(sizeof(ZUtils::MeshChannel) * size_t(voxel.channelCount)));
    const uint32_t vertices = uint32_t(mesh.positions.size() / 3), triangles = uint32_t(mesh.triangles.size() / 3);
    // Each item is 12 bytes: three floats for a vertex or normal, three ints for a triangle.
    auto set = [&](int i, uint32_t count, uint16_t id, uint16_t depId, uint32_t flags, const void* data) {
      voxel.channels[i] = ZUtils::MeshChannel();
      voxel.channels[i].init(12, count, id, depId, flags, false);
      voxel.channels[i].data = const_cast<void*>(data);
    };
    set(0, vertices, 0, 1, ZUtils::MeshCache::kPerVertex, mesh.positions.data());
    set(1, triangles, 1, 0, ZUtils::MeshCache::kFaceList, mesh.triangles.data());
    if (normals) {
      set(2, vertices, 4, 5, ZUtils::MeshCache::kPerVertex, mesh.normals.data());
      set(3, triangles, 5, 0, ZUtils::MeshCache::kFaceList, mesh.triangles.data());
    }
    // The flips were applied in gather, so the box bounds the final coordinates.
    for (size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
      for (int a = 0; a < 3; ++a) {
        box.min[a] = std::min(box.min[a], mesh.positions[i + size_t(a)]);
        box.max[a] = std::max(box.max[a], mesh.positions[i + size_t(a)]);
      }
  }
  int getNumVoxels() override { return 1; }
  void getVoxelBBox(ZUtils::MeshBox& out, int) override { out = box; }
  uint32_t getVoxelFlags(int) override { return ZUtils::MeshCache::kMeshVoxel; }
  // Hands out the member itself, valid as long as this source; releaseVoxel therefore has nothing
  // to free.
  ZUtils::MeshVoxel* getVoxel(int, uint64_t* bytes) override {
    if (bytes) *bytes = 0;
    return &voxel;
  }
  void releaseVoxel(ZUtils::MeshVoxel*, uint64_t* bytes) override {
    if (bytes) *bytes = 0;
  }

 private:
  ZUtils::MeshVoxel voxel;
  ZUtils::MeshBox box;
};

}  // namespace

// Starts from the defaults and lets a repeated switch override: of two -smoothAngle values the
// last one counts. After a failure out may hold the switches read so far.
bool parseOptions(const std::vector<std::string>& switches, Options& out, std::string& error) {
  out = Options();
  for (size_t i = 0; i < switches.size(); ++i) {
    const std::string& s = switches[i];
    if (s == "-flipYZ") {
      out.flipYZ = true;
    } else if (s == "-flipNormals") {
      out.flipNormals = true;
    } else if (s == "-smoothNormals") {
      out.smoothNormals = true;
    } else if (s == "-smoothAngle") {
      if (i + 1 >= switches.size() || !number(switches[i + 1], out.smoothAngle)) {
        error = "-smoothAngle needs an angle in degrees";
        return false;
      }
      // Steps over the value, which would otherwise be taken for an unknown switch.
      ++i;
    } else {
      error = "unknown switch \"" + s + "\"";
      return false;
    }
  }
  return true;
}

// The importer owns the scene, so gather has to copy it before this function returns. With no file
// name to go by, the extension is passed to Assimp as the format hint.
bool readModelFromMemory(const void* data, size_t size, const std::string& extension, const Options& options,
                         Mesh& out, std::string& error) {
  if (formatError(extension, error)) return false;
  if (extension == "ply" && plyHeaderError(static_cast<const char*>(data), size, error)) return false;
  Assimp::Importer importer;
  configure(importer, options);
  const aiScene* scene = importer.ReadFileFromMemory(data, size, postProcessing(options), extension.c_str());
  if (!scene) {
    error = std::string("cannot read the model: ") + importer.GetErrorString();
    return false;
  }
  return gather(scene, options, out, error);
}

bool readModel(const std::string& path, const Options& options, Mesh& out, std::string& error) {
  if (formatError(lowerExtension(path), error)) return false;
  if (lowerExtension(path) == "ply" && plyFileHeaderError(path, error)) return false;
  Assimp::Importer importer;
  configure(importer, options);
  const aiScene* scene = importer.ReadFile(path, postProcessing(options));
  if (!scene) {
    error = "cannot read " + path + ": " + importer.GetErrorString();
    return false;
  }
  return gather(scene, options, out, error);
}

// An empty result means failure.
std::vector<unsigned char> meshCacheBytes(const Mesh& mesh) {
  OneVoxelSource source(mesh);
  PMemStream stream(1 << 16);
  stream.Open();
  if (!source.writeToStream(&stream)) return {};
  std::vector<unsigned char> bytes(size_t(stream.GetSize()));
  int32_t got = 0;
  // Reads back from the start of the stream; a non-zero result from either call or a short read
  // counts as failure.
  if (stream.Seek(0) || stream.Read(bytes.data(), int32_t(bytes.size()), &got) || size_t(got) != bytes.size())
    return {};
  return bytes;
}

bool writeFileAtomically(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error) {
  ZUtils::AtomicFileSave save(path.c_str());
  if (!save.isOpen()) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare name such as "out" has no parent path; the message then names the current folder.
    if (folder.empty()) folder = ".";
    error = "cannot create a file in " + folder.string() + ": " + std::strerror(save.error());
    return false;
  }
  if (!save.write(bytes.data(), bytes.size())) {
    error = std::string("cannot write the mesh file: ") + std::strerror(save.error());
    return false;
  }
  // The result converts to true when the commit failed.
  if (const ZUtils::ErrorCode e = save.commit()) {
    error = "cannot save the mesh file " + path + ": " + std::strerror(e.code());
    return false;
  }
  return true;
}

// Returns 1 for too few arguments, 2 for a bad switch or unreadable model, and 3 when encoding or
// saving fails.
int run(int argc, const char* const* argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ply2zvmesh INPUT OUTPUT [-flipYZ] [-flipNormals] [-smoothNormals [-smoothAngle DEG]]\n");
    return 1;
  }
  const std::string input = argv[1], output = argv[2];
  std::string error;
  Options options;
  // With just the two paths argc is 3 and this range is empty.
  if (!parseOptions(std::vector<std::string>(argv + 3, argv + argc), options, error)) {
    std::fprintf(stderr, "ply2zvmesh: %s\n", error.c_str());
    return 2;
  }
  Mesh mesh;
  if (!readModel(input, options, mesh, error)) {
    std::fprintf(stderr, "ply2zvmesh: %s\n", error.c_str());
    return 2;
  }
  const std::vector<unsigned char> bytes = meshCacheBytes(mesh);
  if (bytes.empty()) {
    std::fprintf(stderr, "ply2zvmesh: the mesh could not be encoded\n");
    return 3;
  }
  if (!writeFileAtomically(output, bytes, error)) {
    std::fprintf(stderr, "ply2zvmesh: %s\n", error.c_str());
    return 3;
  }
  std::printf("ply2zvmesh: %s: %zu vertices, %zu triangles\n", output.c_str(), mesh.positions.size() / 3,
              mesh.triangles.size() / 3);
  return 0;
}

}  // namespace ply2zvmesh
