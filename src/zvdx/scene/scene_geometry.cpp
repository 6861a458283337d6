// Geometry plug-ins into bottom-level structures: wrappers are followed to
// their base geometry, one structure is made per asset, geometry key (name,
// subdivision level and time) and read on background tasks that each fetch
// one array; the last task of a load assembles the geometry.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "utils/core/animation_frame.h"
#include "utils/core/critical_section.h"
#include "utils/core/error_code.h"
#include "utils/core/frame_number.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/accel/hair_geometry_data.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/async_task.h"
#include "zvdx/device/async_task_manager.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/advanced_path_resolver.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {
namespace {

// Wrapper chains deeper than this are taken as broken (a cycle).
constexpr int kMaxWrapperDepth = 64;

// The match is exact and case-sensitive. A plug-in without a type name matches nothing, so it
// fails the base-geometry tests below and can pass only by having a "mesh" parameter.
bool typeIs(Plugin* plugin, const char* name) {
  const char* type = ZUtils::getPluginTypeName(plugin);
  return type && std::strcmp(type, name) == 0;
}

ZUtils::ZorvPlugin* zorvOf(Plugin* plugin) { return ZUtils::ZorvPlugin::fromObject(plugin); }

// Whole-list views and element getters of one element type.
template <class T>
struct ListReader;
// The int and float getters return their value while the vector and color getters fill a
// reference. The specializations hide that difference so that readArray can be written once.
template <>
struct ListReader<int> {
  static void whole(ZUtils::ZorvPluginParameter* p, ZUtils::PtrArray<int>& out, double t) { p->getIntList(out, t); }
  static int one(ZUtils::ZorvPluginParameter* p, int i, double t) { return p->getInt(i, t); }
};
template <>
struct ListReader<float> {
  static void whole(ZUtils::ZorvPluginParameter* p, ZUtils::PtrArray<float>& out, double t) {
    p->getFloatList(out, t);
  }
  static float one(ZUtils::ZorvPluginParameter* p, int i, double t) { return p->getFloat(i, t); }
};
template <>
struct ListReader<ZUtils::Vector> {
  static void whole(ZUtils::ZorvPluginParameter* p, ZUtils::PtrArray<ZUtils::Vector>& out, double t) {
    p->getVectorList(out, t);
  }
  static ZUtils::Vector one(ZUtils::ZorvPluginParameter* p, int i, double t) {
    ZUtils::Vector v;
    p->getVector(v, i, t);
    return v;
  }
};
template <>
struct ListReader<ZUtils::Color> {
  static void whole(ZUtils::ZorvPluginParameter* p, ZUtils::PtrArray<ZUtils::Color>& out, double t) {
    p->getColorList(out, t);
  }
  static ZUtils::Color one(ZUtils::ZorvPluginParameter* p, int i, double t) {
    ZUtils::Color c;
    p->getColor(c, i, t);
    return c;
  }
};

// The whole array shared when the parameter hands one out, else read
// element by element (-1: a single value).
template <class T>
ZUtils::PtrArray<T> readArray(ZUtils::ZorvPluginParameter* param, double time) {
  ZUtils::PtrArray<T> out;
  if (!param) return out;
  ListReader<T>::whole(param, out, time);
  // A non-null data pointer means the whole-list call delivered, so the count is not asked for. A
  // list that came back without data falls through to the element getters.
  if (out.data()) return out;
  const int count = param->getCount(time);
  if (count == -1) {
    ZUtils::PtrArray<T> single(1);
    // The size is checked before the write, so a one-element array that could not be made is
    // returned as it is instead of being written to.
    if (single.count() == 1) single[0] = ListReader<T>::one(param, 0, time);
    return single;
  }
  if (count < 1) return out;
  ZUtils::PtrArray<T> elements(count);
  // The loop runs to the size the array really has, not to the count asked for, so an array that
  // came out shorter is not overrun.
  for (int i = 0; i < elements.count(); ++i) elements[i] = ListReader<T>::one(param, i, time);
  return elements;
}

template <class T>
ZUtils::PtrArray<T> readArray(Plugin* plugin, const char* name, double time) {
  // A plug-in without this interface, or without a parameter of that name, ends as a null
  // parameter and so as an empty array. Callers cannot tell a missing parameter from an empty one
  // and treat both as absent data.
  ZUtils::ZorvPlugin* z = zorvOf(plugin);
  return readArray<T>(z ? z->getParameter(name) : nullptr, time);
}

// Animated: the value answers two or more key times.
bool isParamAnimated(Plugin* plugin, const char* name) {
  ZUtils::ZorvPlugin* z = zorvOf(plugin);
  ZUtils::ZorvPluginParameter* param = z ? z->getParameter(name) : nullptr;
  if (!param) return false;
  auto* keys = static_cast<ZUtils::ZorvKeyTimesInterface*>(param->newInterface(ZUtils::ZORV_KEY_TIMES_INTERFACE_ID));
  if (!keys) return false;
  // The answer is copied out first because the interface has to go back to the parameter that made
  // it before returning. One key counts as constant, two as animated.
  const bool animated = keys->getKeyCount() >= 2;
  param->deleteInterface(keys);
  return animated;
}

// What the tasks of one static mesh read; the last task assembles it.
struct StaticMeshLoadData {
  Scene* scene = nullptr;
  Plugin* plugin = nullptr;
  BLASWrapper* blas = nullptr;
  int32_t primaryUVChannel = 1;
  double time = 0.0;
  // Guards the flags and the assembly, not the arrays. The reading tasks fill different members,
  // so they can run side by side without holding it.
  ZUtils::CriticalSection lock;
  // One flag per task kind: 0 vertices, 1 faces, 2 normals, 3 face normals, 4 map channels. The
  // size must equal the number of tasks queued in queueGeometryLoad. With a flag too many the mesh
  // would not be assembled, and with one too few a task would write past the end.
  bool done[5] = {};
  ZUtils::PtrArray<ZUtils::Vector> positions;
  ZUtils::PtrArray<ZUtils::Vector> normals;
  // Comes from the map channel numbered 400. It has no face list and goes into the geometry as one
  // vector per triangle.
  ZUtils::PtrArray<ZUtils::Vector> channel400;
  ZUtils::PtrArray<int> faces;
  ZUtils::PtrArray<int> faceNormals;
  ZUtils::Table<GeometryChannel> uvChannels;
};

// Same scheme as the mesh data, with seven flags for seven tasks. There is no scene pointer
// because the hair assembly needs just the plug-in, the structure and the arrays.
struct MayaHairLoadData {
  Plugin* plugin = nullptr;
  BLASWrapper* blas = nullptr;
  double time = 0.0;
  ZUtils::CriticalSection lock;
  bool done[7] = {};
  HairStrandData hair;
};

// An entry of the list holds the channel number at 0, the values at 1 and the face indices at 2.
// An enterList that succeeded must be matched by a leaveList on each way out, the early continue
// included, or the following reads would start at the wrong nesting level.
void readMapChannels(StaticMeshLoadData& data) {
  ZUtils::ZorvPlugin* z = zorvOf(data.plugin);
  if (!z) return;
  ZUtils::Table<ZUtils::CharString> names;
  if (ZUtils::ZorvPluginParameter* p = z->getParameter("map_channels_names"))
    getParamStringList(names, p, data.time);
  ZUtils::ZorvPluginParameter* channels = z->getParameter("map_channels");
  if (!channels) return;
  const int n = channels->getCount(data.time);
  for (int i = 0; i < n; ++i) {
    if (!channels->enterList(i, data.time)) continue;
    const int number = channels->getInt(0, data.time);
    ZUtils::PtrArray<ZUtils::Vector> values;
    if (channels->enterList(1, data.time)) {
      values = readArray<ZUtils::Vector>(channels, data.time);
      channels->leaveList();
    }
    // This channel is stored apart and its face indices are not read, so it does not show up among
    // the UV channels.
    if (number == 400) {
      data.channel400 = std::move(values);
      channels->leaveList();
      continue;
    }
    ZUtils::PtrArray<int> faces;
    if (channels->enterList(2, data.time)) {
      faces = readArray<int>(channels, data.time);
      channels->leaveList();
    }
    channels->leaveList();
    // A channel without values is dropped, and so is one whose face list is a single index, which
    // cannot describe a triangle. An empty face list passes.
    if (values.count() < 1 || faces.count() == 1) continue;
    GeometryChannel channel;
    channel.kind = GeometryChannel::kUVs;
    channel.index = number;
    // Names go by place in the list, not by channel number: the third entry takes names[2] even if
    // its number is 7. Skipped entries still use up their place. With fewer names than channels,
    // the later ones stay unnamed.
    if (i < names.count) channel.name = names[i];
    channel.setId = data.scene->uvSets.getIndex(channel.name.ptr());
    channel.primary = number == data.primaryUVChannel;
    channel.role = data.scene->loadStatistics.hostApplication;
    channel.vertices = std::move(values);
    channel.faces = std::move(faces);
    data.uvChannels.append(std::move(channel));
  }
}

// Runs once per load, on the task that set the last flag and with the lock held, so the five
// arrays are complete. Material ids and edge visibility have no task of their own and are read
// here. Returning early leaves the structure without this geometry.
void assembleStaticMesh(StaticMeshLoadData& data) {
  // The division rounds down: ten indices make three triangles. No positions, or fewer than three
  // indices, gives no mesh.
  const int32_t triangles = data.faces.count() / 3;
  if (data.positions.count() == 0 || triangles == 0) return;
  ZUtils::PtrArray<int> materialIds = readArray<int>(data.plugin, "face_mtlIDs", data.time);
  // One id per triangle and two per triangle are both kept as they are. Other counts are cut or
  // padded with 0 to one per triangle: for four triangles, ids 5, 6, 7 become 5, 6, 7, 0, and a
  // list of six keeps its first four.
  if (materialIds.count() != 0 && materialIds.count() != triangles && materialIds.count() != 2 * triangles) {
    ZUtils::PtrArray<int> resized(triangles);
    for (int32_t i = 0; i < resized.count(); ++i) resized[i] = i < materialIds.count() ? materialIds[i] : 0;
    materialIds = std::move(resized);
  }
  ZUtils::PtrArray<int> edges = readArray<int>(data.plugin, "edge_visibility", data.time);
  if (materialIds.count() > 0) {
    const int32_t n = std::min(triangles, materialIds.count());
    // A mesh whose triangles carry material id -1 throughout is left out. With two ids per
    // triangle, just the first half of the list is looked at. A single other id stops the scan and
    // keeps the mesh.
    bool allHidden = true;
    for (int32_t i = 0; i < n && allHidden; ++i) allHidden = materialIds[i] == -1;
    if (allHidden) return;
  }
  // Normals without their own indices are taken to be per vertex and share the face indices. This
  // has to come before the range check below, which then tests those indices against the number of
  // normals.
  if (data.normals.count() > 0 && data.faceNormals.count() == 0) data.faceNormals = data.faces;

  const ZUtils::ZorvPlugin* z = zorvOf(data.plugin);
  const char* meshName = z && z->getName() ? z->getName() : "";
  // An index outside its array would read past it on every device: the mesh
  // is left out, and said so, rather than drawn wrong or dropped silently.
  auto outside = [](const ZUtils::PtrArray<int>& indices, int32_t count, int32_t& bad) {
    // Stops at the first offender and hands its value back through `bad` for the warning. An empty
    // index list passes.
    for (int32_t i = 0; i < indices.count(); ++i)
      if (indices[i] < 0 || indices[i] >= count) return bad = indices[i], true;
    return false;
  };
  int32_t bad = 0;
  if (outside(data.faces, data.positions.count(), bad)) {
    logWarning(&logHandler, "GeomStaticMesh '%s' has the face index %d outside its %d vertices, skipping it!",
               meshName, bad, data.positions.count());
    return;
  }
  // Without normals the indices are not tested, since the normals channel is then not added at
  // all.
  if (data.normals.count() > 0 && outside(data.faceNormals, data.normals.count(), bad)) {
    logWarning(&logHandler, "GeomStaticMesh '%s' has the normal index %d outside its %d normals, skipping it!",
               meshName, bad, data.normals.count());
    return;
  }

  MeshGeometryData desc;
  desc.name = meshName;
  desc.triangleCount = triangles;
  // The level is read from the structure, not passed along with the tasks, so the displacement
  // must be in place before the load is queued. loadMeshOrHairGeometry keeps that order.
  desc.subdivisionLevel = data.blas->displacement ? data.blas->displacement->params.subdivLevel : 0;
  GeometryChannel positions;
  positions.kind = GeometryChannel::kPositions;
  positions.vertices = data.positions;
  positions.faces = data.faces;
  desc.channels.append(std::move(positions));
  if (data.normals.count() >= 1 && data.faceNormals.count() != 1) {
    GeometryChannel normals;
    normals.kind = GeometryChannel::kNormals;
    normals.vertices = data.normals;
    normals.faces = data.faceNormals;
    desc.channels.append(std::move(normals));
  }
  for (GeometryChannel& uv : data.uvChannels) desc.channels.append(uv);
  // The vectors are used when there is exactly one per triangle. With another count the channel is
  // left out and the mesh is still built.
  if (data.channel400.count() > 0 && data.channel400.count() == triangles) {
    FaceDataChannel<ZUtils::Vector> vectors;
    vectors.kind = FaceDataChannel<ZUtils::Vector>::kElementVectors;
    vectors.data = data.channel400;
    desc.faceVectorChannels.append(std::move(vectors));
  }
  if (materialIds.count() > 0) {
    FaceDataChannel<int> ids;
    ids.kind = FaceDataChannel<int>::kMaterialIds;
    ids.data = materialIds;
    desc.faceChannels.append(std::move(ids));
  }
  if (edges.count() > 0) {
    FaceDataChannel<int> visibility;
    visibility.kind = FaceDataChannel<int>::kEdgeVisibility;
    visibility.data = edges;
    desc.faceChannels.append(std::move(visibility));
  }
  // The totals are atomic because several meshes can be assembled at once on different tasks. They
  // are raised after the checks, so a mesh that was skipped is not counted.
  data.scene->loadStatistics.uniqueVertices.fetch_add(data.positions.count());
  data.scene->loadStatistics.uniqueFaces.fetch_add(triangles);
  data.blas->addGeometry(desc, false);
}

void assembleHair(MayaHairLoadData& data) {
  HairStrandData& hair = data.hair;
  const int32_t strands = hair.vertexCounts.count();
  const int32_t vertices = hair.positions.count();
  // Counts must stay within the vertices: a strand never reads past them.
  int64_t total = 0;
  // The sum is 64-bit so that many large counts cannot wrap around and slip under the limit. A
  // negative count sets the total to -1, which the test below turns into a skip.
  for (int32_t s = 0; s < strands; ++s) {
    if (hair.vertexCounts[s] < 0) {
      total = -1;
      break;
    }
    total += hair.vertexCounts[s];
  }
  const ZUtils::ZorvPlugin* z = zorvOf(data.plugin);
  const char* name = z && z->getName() ? z->getName() : "";
  // Fewer claimed than held is accepted: counts 4 and 4 with nine positions leave one unused. The
  // same counts with seven positions claim 8 and the hair is skipped.
  if (total < 0 || total > vertices) {
    logWarning(&logHandler, "Hair '%s' claims %lld vertices but holds %d, skipping it!", name,
               static_cast<long long>(total), vertices);
    return;
  }
  HairGeometryData desc;
  desc.generateWCoord = getParamBoolByName(zorvOf(data.plugin), "generate_w_coord");
  desc.xgenGenerated = getParamBoolByName(zorvOf(data.plugin), "xgen_generated");
  // Must come after the count check, since the strands are laid out from those counts.
  prepareHairStrands(hair, desc);
  // The mesh description carries nothing but the name. The strands themselves go in through the
  // third argument of addGeometry.
  MeshGeometryData named;
  named.name = name;
  data.blas->addGeometry(named, false, &desc);
}

// One reading task; the one that finds every flag set assembles and frees the load data.
class AsyncTask_LoadGeomStaticMesh : public AsyncTask {
 public:
  AsyncTask_LoadGeomStaticMesh(std::shared_ptr<StaticMeshLoadData> data, int32_t kind)
      : m_data(std::move(data)), m_kind(kind) {}
  // The slow read happens before the lock is taken, so the tasks of one mesh can overlap. m_kind
  // selects both the array to read and the flag to set.
  void execute() override {
    StaticMeshLoadData& d = *m_data;
    switch (m_kind) {
      case 0: d.positions = readArray<ZUtils::Vector>(d.plugin, "vertices", d.time); break;
      case 1: d.faces = readArray<int>(d.plugin, "faces", d.time); break;
      case 2: d.normals = readArray<ZUtils::Vector>(d.plugin, "normals", d.time); break;
      case 3: d.faceNormals = readArray<int>(d.plugin, "faceNormals", d.time); break;
      default: readMapChannels(d); break;
    }
    // Setting the flag and testing them together under one lock makes exactly one task see the
    // full set, so the mesh is assembled once. Taking the lock in turn also makes the arrays
    // written by the other tasks visible to that one.
    ZUtils::ScopedCriticalSection guard(d.lock);
    d.done[m_kind] = true;
    if (std::all_of(std::begin(d.done), std::end(d.done), [](bool b) { return b; })) assembleStaticMesh(d);
  }
  // The task owns itself and is gone after this call, so it must come after execute and be the
  // last use of the pointer. The load data lives on until the last task sharing it is deleted.
  void finish() override { delete this; }

 private:
  std::shared_ptr<StaticMeshLoadData> m_data;
  int32_t m_kind;
};

// Works like the mesh task with seven kinds: read without the lock, then set the flag and test
// under it. The task that completes the set calls assembleHair.
class AsyncTask_LoadGeomMayaHair : public AsyncTask {
 public:
  AsyncTask_LoadGeomMayaHair(std::shared_ptr<MayaHairLoadData> data, int32_t kind)
      : m_data(std::move(data)), m_kind(kind) {}
  void execute() override {
    MayaHairLoadData& d = *m_data;
    HairStrandData& h = d.hair;
    switch (m_kind) {
      case 0: h.vertexCounts = readArray<int>(d.plugin, "num_hair_vertices", d.time); break;
      case 1: h.positions = readArray<ZUtils::Vector>(d.plugin, "hair_vertices", d.time); break;
      case 2: h.widths = readArray<float>(d.plugin, "widths", d.time); break;
      case 3: h.uvw = readArray<ZUtils::Vector>(d.plugin, "strand_uvw", d.time); break;
      case 4: h.colors = readArray<ZUtils::Color>(d.plugin, "colors", d.time); break;
      case 5: h.incandescence = readArray<ZUtils::Color>(d.plugin, "incandescence", d.time); break;
      default: h.transparency = readArray<ZUtils::Color>(d.plugin, "transparency", d.time); break;
    }
    ZUtils::ScopedCriticalSection guard(d.lock);
    d.done[m_kind] = true;
    if (std::all_of(std::begin(d.done), std::end(d.done), [](bool b) { return b; })) assembleHair(d);
  }
  void finish() override { delete this; }

 private:
  std::shared_ptr<MayaHairLoadData> m_data;
  int32_t m_kind;
};

}  // namespace

// The three base types are ruled out by name first. Of the rest, a plug-in counts as a wrapper
// when it has a "mesh" parameter, whatever its type. Null is not a wrapper.
bool Scene::isGeometryWrapper(Plugin* plugin) {
  if (!plugin || typeIs(plugin, "GeomStaticMesh") || typeIs(plugin, "GeomMeshFile") ||
      typeIs(plugin, "GeomMayaHair"))
    return false;
  ZUtils::ZorvPlugin* z = zorvOf(plugin);
  return z && z->getParameter("mesh");
}

// Returns the base geometry and, through `innermost`, the wrapper right before it. For A wrapping
// B wrapping mesh M, the result is M with B as innermost. When `plugin` is already a base,
// innermost becomes null.
Plugin* Scene::followGeometryWrappers(Plugin* plugin, Plugin** innermost) {
  Plugin* wrapper = nullptr;
  Plugin* current = plugin;
  for (int depth = 0; current && isGeometryWrapper(current); ++depth) {
    // Sixty-four wrappers in a row are followed and the sixty-fifth gives null. In that case
    // `*innermost` is not written, so the caller's initial value stands.
    if (depth >= kMaxWrapperDepth) return nullptr;
    wrapper = current;
    // The link is read at time 0, so the chain is the same whatever time is being loaded.
    ZUtils::ZorvPluginParameter* mesh = zorvOf(current)->getParameter("mesh");
    current = mesh ? ZUtils::ZorvPlugin::fromObject(mesh->getObject(0, 0.0, nullptr)) : nullptr;
  }
  if (innermost) *innermost = wrapper;
  return current;
}

// Anything that is not a GeomStaticMesh is read as hair, so the caller must have checked the type.
// The tasks keep the bare plug-in and structure pointers, and both have to outlive the load.
// `context` is read during this call and not kept.
void Scene::queueGeometryLoad(BLASWrapper* blas, Plugin* plugin, double time, const LoadedAsset* context) {
  if (!plugin || !blas) return;
  char name[128];
  auto run = [&](AsyncTask* task, int32_t kind) {
    // The address and the kind tell the tasks of one load apart by name.
    std::snprintf(name, sizeof name, "AsyncTask_LoadGeomStaticMeshOrMayaHair:%p:%d", static_cast<void*>(plugin),
                  kind);
    if (asyncTaskManager) {
      asyncTaskManager->addTask(task, name);
    } else {
      // Without a task manager the tasks run here one after another, and the geometry is assembled
      // by the time the function returns. With one, the structure may still be empty at that
      // point.
      task->execute();
      task->finish();
    }
  };
  if (typeIs(plugin, "GeomStaticMesh")) {
    auto data = std::make_shared<StaticMeshLoadData>();
    data->scene = this;
    data->plugin = plugin;
    data->blas = blas;
    data->primaryUVChannel = context ? context->primaryUVChannel : 1;
    data->time = time;
    for (int32_t kind = 0; kind < 5; ++kind) run(new AsyncTask_LoadGeomStaticMesh(data, kind), kind);
    return;
  }
  auto data = std::make_shared<MayaHairLoadData>();
  data->plugin = plugin;
  data->blas = blas;
  data->time = time;
  for (int32_t kind = 0; kind < 7; ++kind) run(new AsyncTask_LoadGeomMayaHair(data, kind), kind);
}

// Follows wrappers to the base and branches on its type: mesh and hair go to
// loadMeshOrHairGeometry, a mesh file to loadZVMesh. Null comes back for a null plug-in, a broken
// chain, another type or a file that failed to load.
BLASWrapper* Scene::loadGeometry(Plugin* plugin, LoadTempData& load, double time, std::shared_ptr<LoadedAsset> asset,
                                 LoadGeometryResult& result, MeshFilePlacement* placement) {
  if (!plugin) return nullptr;
  bool found = false;
  DisplacementSettings settings;
  // Looked up on the plug-in as it was passed in, before wrappers are followed, so that the
  // outermost plug-in decides and not the base.
  loadDisplacement(plugin, load, found, settings);
  // Times snap to whole frames, halves upwards: 2.4 gives 2 and 2.5 gives 3. Fractional times
  // within one frame therefore share one structure.
  const double rounded = std::floor(time + 0.5);
  Plugin* wrapper = nullptr;
  Plugin* base = plugin;
  if (isGeometryWrapper(plugin)) {
    base = followGeometryWrappers(plugin, &wrapper);
    if (!base) return nullptr;
  }
  if (typeIs(base, "GeomStaticMesh") || typeIs(base, "GeomMayaHair"))
    return loadMeshOrHairGeometry(base, wrapper, rounded, settings.params, std::move(asset), result);
  if (!typeIs(base, "GeomMeshFile")) return nullptr;

  // A mesh cache: the frame follows the cache's own animation settings.
  ZUtils::ZorvPlugin* z = zorvOf(base);
  auto intOf = [&](const char* n, double t) { return getParamInt(z, getParamIndex(z, n), 0, t); };
  auto floatOf = [&](const char* n, double t) { return getParamFloat(z, getParamIndex(z, n), 0, t); };
  double frameTime = rounded;
  // The distributed renderer's frame replaces the time just for choosing the cache frame. The
  // parameters are still read at the rounded time.
  if (asset && asset->liveLink && asset->liveLink->distributedRenderer)
    frameTime = double(asset->liveLink->distributedRenderer->currentFrame);
  const int type = intOf("anim_type", rounded), start = intOf("anim_start", rounded);
  const int length = intOf("anim_length", rounded), override_ = intOf("anim_override", rounded);
  const double offset = floatOf("anim_offset", rounded), speed = floatOf("anim_speed", rounded);
  const char* file = getParamString(z, getParamIndex(z, "file"), 0, rounded);
  const std::string pattern = file ? file : "";
  int frame = 0;
  // Override 1 plays the range given by start and length, and with a length of 1 or less it holds
  // frame 0. Override 2 takes anim_frame directly. Other values run over an open-ended range from
  // 0. Floor is used because a plain cast rounds towards zero: -0.5 must become -1, not 0.
  if (override_ == 1 && length > 1) {
    frame = int(std::floor(ZUtils::computeAnimationFrame(frameTime, type, start, length, offset, speed)));
    result.animated = true;
  } else if (override_ == 1) {
    frame = 0;
  } else if (override_ == 2) {
    frame = int(std::floor(floatOf("anim_frame", rounded)));
    result.animated = true;
  } else {
    frame = int(std::floor(ZUtils::computeAnimationFrame(frameTime, type, 0, 2147483647, offset, speed)));
  }
  ZUtils::CharString frameFile = ZUtils::expandFrameNumber(pattern.c_str(), frame);
  // If filling in the frame number altered the name, the file depends on the frame, so the result
  // counts as animated even where the branches above did not say so. This compares against the raw
  // pattern and must come before the path is resolved.
  if (pattern != (frameFile.ptr() ? frameFile.ptr() : "")) result.animated = true;
  // Proxies named where the scene was made are looked for here.
  if (asset && asset->pathResolver && !frameFile.isEmpty())
    frameFile = asset->pathResolver->resolvePath(frameFile.ptr(), nullptr);
  // Axis flip and scale are not applied to the geometry here. They are handed to the caller, read
  // at time 0 and so fixed over the animation.
  if (placement) {
    placement->flipAxis = intOf("flip_axis", 0.0);
    placement->scale = floatOf("scale", 0.0);
  }
  GeomMeshFileParams params;
  params.anim_speed = float(speed);
  params.anim_type = type;
  params.anim_offset = float(offset);
  params.anim_override = override_;
  params.anim_frame = float(floatOf("anim_frame", rounded));
  params.anim_start = start;
  params.anim_length = length;
  params.use_alembic_offset = intOf("use_alembic_offset", rounded) != 0;
  params.time = frameTime;
  const int primaryUVChannel = asset ? asset->primaryUVChannel : 1;
  BLASWrapper* blas = loadZVMesh(frameFile.ptr(), params, result, primaryUVChannel, settings.params);
  if (!blas) {
    // The cache's own reason stays when it gave one.
    if (result.error && !*result.error)
      *result.error = ZUtils::ErrorCode("zvdx::Scene::loadZVMesh", -1, "Cannot load mesh file %s",
                                        frameFile.ptr() ? frameFile.ptr() : "");
    return nullptr;
  }
  // The structure that comes back may already be in the list, so it is searched first to keep one
  // entry per structure.
  if (result.blases) {
    bool listed = false;
    for (BLASWrapper* b : *result.blases) listed = listed || b == blas;
    if (!listed) result.blases->append(blas);
  }
  return blas;
}

BLASWrapper* Scene::loadMeshOrHairGeometry(Plugin* base, Plugin* wrapper, double time,
                                           const DisplacementParams& displacement, std::shared_ptr<LoadedAsset> asset,
                                           LoadGeometryResult& result) {
  ZUtils::ZorvPlugin* z = zorvOf(base);
  const char* pluginName = z && z->getName() ? z->getName() : "";
  char key[1024];
  // At time 0 without subdivision the key is the bare name. Otherwise level and time are added:
  // "plane" at level 2 and time 12 becomes "plane:2:12.00". A static mesh asked for at another
  // time thus gets a structure of its own.
  if (std::fabs(time) > 1e-6 || displacement.subdivLevel != 0)
    std::snprintf(key, sizeof key, "%s:%d:%.2f", pluginName, displacement.subdivLevel, time);
  else
    std::snprintf(key, sizeof key, "%s", pluginName);

  // The map belongs to the asset, so without an asset a new structure is made on each call.
  if (asset) {
    auto hit = asset->geometryMap.find(key);
    if (hit != asset->geometryMap.end()) {
      BLASWrapper* blas = hit.value();
      // A structure the live link dropped since is made again.
      if (tlas && tlas->getBLASRecord(blas)) {
        // A hit skips the scan of the parameters below, so whether it is animated comes from the
        // set filled when the structure was made.
        if (animatedBLASes.contains(blas)) result.animated = true;
        return blas;
      }
      asset->geometryMap.erase(key);
    }
  }
  static const char* const kMeshParams[] = {"vertices", "normals", "faceNormals", "map_channels",
                                            "map_channels_names", "faces", "face_mtlIDs", "edge_visibility"};
  static const char* const kHairParams[] = {"num_hair_vertices", "hair_vertices", "velocities",
                                            "widths", "colors", "incandescence",
                                            "transparency", "opacity", "strand_uvw"};
  const bool mesh = typeIs(base, "GeomStaticMesh");
  if (mesh) {
    // One animated parameter is enough, so the scan stops at the first.
    for (const char* n : {"vertices", "faces", "face_mtlIDs", "edge_visibility", "normals", "faceNormals",
                          "map_channels", "map_channels_names"})
      if (isParamAnimated(base, n)) {
        result.animated = true;
        break;
      }
  } else {
    for (const char* n : kHairParams)
      if (isParamAnimated(base, n)) {
        result.animated = true;
        break;
      }
  }
  (void)kMeshParams;
  if (result.animatedPlugins) result.animatedPlugins->insert(base);

  // The structure is created through tlas, which may not exist yet on the first load. The hit test
  // above checks the pointer for the same reason.
  createMainTLAS();
  BLASWrapper* blas = tlas->createBLAS(ZUtils::CharString(key), nullptr);
  if (asset) blas->label = asset->path;
  // The set is corrected both ways, so an earlier entry for the same pointer cannot mark a static
  // structure as animated.
  if (result.animated)
    animatedBLASes.insert(blas);
  else
    animatedBLASes.erase(blas);
  // Has to come before the load is queued: the assembling task reads the level from the structure,
  // perhaps at once on another thread. A level below zero also enters the structure for the
  // scene's displacement pass, while a positive level just stores the settings.
  if (displacement.subdivLevel != 0) blas->ensureDisplacement().setDisplacement(displacement, materialManager);
  if (displacement.subdivLevel < 0) {
    displacedBLASes[blas] = 1;
    displacementPending = true;
    displacementMaterials[displacement.textureMaterial] = blas;
  }
  queueGeometryLoad(blas, base, time, asset.get());
  if (result.blases) result.blases->append(blas);

  // The geometry is registered under the wrapper nearest to it when there is one, else under the
  // base itself. The id is -1 if the structure has no record.
  if (asset && asset->liveLink && asset->liveLink->distributedRenderer) {
    const int32_t id = tlas->getBLASRecord(blas) ? tlas->getBLASRecord(blas)->id : -1;
    asset->liveLink->distributedRenderer->registerPlugin(wrapper ? wrapper : base,
                                                         ToviraZorvDistributedRenderer::kGeometryNode, id);
  }
  // Stored while the reading tasks may still be running, so a later hit can return a structure
  // whose geometry has yet to arrive.
  if (asset) asset->geometryMap[key] = blas;
  return blas;
}

}  // namespace zvdx
