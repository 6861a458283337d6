#pragma once
// What the Alembic mesh tests share: opening a file, reaching its mesh
// voxels, handing it options, and channels freed at the end of a scope.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alembic_sampler_fixture.h"
#include "utils/core/vector.h"
#include "utils/mesh/alembic_archive_info.h"
#include "utils/mesh/alembic_mesh.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/mesh_voxel.h"

namespace alembicmeshsupport {

struct OwnedChannel : ZUtils::MeshChannel {
  OwnedChannel() = default;
  OwnedChannel(const OwnedChannel&) = delete;
  ~OwnedChannel() { freeData(); }
  const ZUtils::Vector& vector(uint32_t i) const { return static_cast<const ZUtils::Vector*>(data)[i]; }
  const int32_t* ints() const { return static_cast<const int32_t*>(data); }
  const int32_t* triple(uint32_t i) const { return ints() + 3 * i; }
};

// An archive written by the mesh-file fixture writer; empty when it failed.
inline std::string meshFixture(const std::string& name) {
  return alembicsamplertest::writtenFixture("alembic_mesh_file_fixtures.py", name);
}

// An archive written by the hair and particle fixture writer; empty when it failed.
inline std::string pointFixture(const std::string& name) {
  return alembicsamplertest::writtenFixture("alembic_point_fixtures.py", name);
}

// A built geometry, freed at the end of its scope.
struct BuiltGeometry {
  explicit BuiltGeometry(ZUtils::MeshVoxel* g) : geometry(g) {}
  BuiltGeometry(const BuiltGeometry&) = delete;
  ~BuiltGeometry() {
    if (!geometry) return;
    geometry->freeData();
    delete geometry;
  }
  ZUtils::MeshVoxel* operator->() const { return geometry; }
  explicit operator bool() const { return geometry != nullptr; }
  // The channel ids, in the geometry's order.
  std::vector<int> ids() const {
    std::vector<int> out;
    for (int i = 0; geometry && i < geometry->channelCount; ++i) out.push_back(geometry->channels[i].id);
    return out;
  }
  template <class T>
  const T* values(int id) const {
    const ZUtils::MeshChannel* c = geometry ? geometry->getChannel(id) : nullptr;
    return c ? static_cast<const T*>(c->data) : nullptr;
  }
  uint32_t count(int id) const {
    const ZUtils::MeshChannel* c = geometry ? geometry->getChannel(id) : nullptr;
    return c ? c->numElements : 0;
  }
  ZUtils::MeshVoxel* geometry;
};

inline std::vector<float> floatsOf(const BuiltGeometry& g, int id) {
  const float* v = g.values<float>(id);
  return v ? std::vector<float>(v, v + g.count(id)) : std::vector<float>();
}

inline std::vector<int32_t> intsOf(const BuiltGeometry& g, int id) {
  const int32_t* v = g.values<int32_t>(id);
  return v ? std::vector<int32_t>(v, v + g.count(id)) : std::vector<int32_t>();
}

// {min x, y, z, max x, y, z} within `tolerance`.
inline void expectBox(const ZUtils::AlembicBox& box, const std::vector<float>& expected,
                      float tolerance = 1e-5f) {
  for (int a = 0; a < 6; ++a) EXPECT_NEAR(box.v[a], expected[size_t(a)], tolerance) << "coordinate " << a;
}

// The voxel whose object path is `path`, or null.
inline ZUtils::AlembicVoxel* voxelNamed(ZUtils::AlembicMeshFile& file, const char* path) {
  for (int i = 0; i < file.getNumVoxels(); ++i) {
    ZUtils::AlembicVoxel* v = file.voxelAt(i);
    if (v->objectEntry && v->objectEntry->fullName.ptr() &&
        std::string(v->objectEntry->fullName.ptr()) == path)
      return v;
  }
  return nullptr;
}

inline int voxelIndex(ZUtils::AlembicMeshFile& file, const ZUtils::AlembicVoxel* voxel) {
  for (int i = 0; i < file.getNumVoxels(); ++i)
    if (file.voxelAt(i) == voxel) return i;
  return -1;
}

// Calls `each` with every archive of the damaged samples that opens, under
// a trace of its name; answers how many opened.
inline int forEachOpenedDamagedArchive(const std::function<void(ZUtils::AlembicMeshFile&)>& each) {
  // Archives damaged in their containers are refused at open; the mesh-file
  // target's seeds add archives whose containers are sound and whose values
  // are not (face counts that do not fit, say), which open and reach the builders.
  const std::filesystem::path data(SOLVANE_TEST_DATA_DIR);
  std::vector<std::filesystem::directory_entry> entries;
  for (const auto& folder : {data / "alembic/damaged", data / "../fuzz/corpus/alembic_mesh_file"})
    for (const auto& entry : std::filesystem::directory_iterator(folder)) entries.push_back(entry);
  int opened = 0;
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.path().filename().string());
    ZUtils::AlembicMeshFile file;
    ZUtils::Table<ZUtils::CharString> names;
    names.append(ZUtils::CharString(entry.path().c_str()));
    if (!file.init(names, "").isEmpty()) continue;
    ++opened;
    each(file);
  }
  return opened;
}

// The opened file, or null after a failed expectation.
inline std::unique_ptr<ZUtils::AlembicMeshFile> openMeshFile(
    const std::string& path, const std::function<void(ZUtils::AlembicMeshFile&)>& before = {}) {
  auto file = std::make_unique<ZUtils::AlembicMeshFile>();
  if (before) before(*file);
  ZUtils::Table<ZUtils::CharString> names;
  names.append(ZUtils::CharString(path.c_str()));
  const ZUtils::ErrorCode error = file->init(names, "");
  EXPECT_TRUE(error.isEmpty()) << path << ": " << (error.isEmpty() ? "" : error.toString().ptr());
  return error.isEmpty() ? std::move(file) : nullptr;
}

inline ZUtils::AlembicPolyMeshVoxel* meshAt(ZUtils::AlembicMeshFile& file, int index) {
  return dynamic_cast<ZUtils::AlembicPolyMeshVoxel*>(file.voxelAt(index));
}

// Only the version and the given fields differ from the file's settings' defaults.
inline void setMeshOptions(ZUtils::AlembicMeshFile& file, int32_t version,
                           const std::function<void(ZUtils::AlembicOptions&)>& fill) {
  ZUtils::AlembicOptions o;
  o.version = version;
  o.loadKinds = file.loadKinds;
  o.useVisibility = file.useVisibility;
  fill(o);
  file.setOptions(o);
}

}  // namespace alembicmeshsupport
