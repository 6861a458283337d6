/*
 * Refines a triangle mesh and its map channels with OpenSubdiv and stores the result back into the
 * same mesh. The caller runs init, which settles the scheme and compares the reference mesh, and
 * then subdivide. That call checks the mesh, prepares the geometry's descriptor and runs one job
 * per map channel plus one for the geometry; each job builds a refiner, interpolates values down
 * to the last level and cuts its faces into triangles. Jobs write only to their own results, and
 * the mesh is updated afterwards on the calling thread, once the geometry is known to have
 * succeeded.
 */
#include "utils/mesh/mesh_info_subdivider.h"

#include <opensubdiv/far/error.h>
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>
#include <opensubdiv/far/topologyRefinerFactory.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "utils/mesh/mesh_info.h"
#include "utils/core/multi_threaded.h"
#include "utils/core/progress_callback.h"
#include "utils/core/thread_manager.h"
#include "utils/mesh/topology_descriptor.h"
#include "utils/core/win_thread_manager.h"

namespace Far = OpenSubdiv::Far;
namespace Sdc = OpenSubdiv::Sdc;

namespace {

using ZUtils::PtrArray;
using ZUtils::Vector;

// OpenSubdiv reports through process-wide callbacks; they log to this
// target while a subdivider with a log is running.
std::atomic<ZUtils::ProgressCallback*> openSubdivTarget{nullptr};

void openSubdivError(Far::ErrorType type, const char* message) {
  if (type == Far::FAR_NO_ERROR) return;
  // The pointer is loaded once, so the value tested is the value used even if another thread
  // clears the target in between.
  if (ZUtils::ProgressCallback* target = openSubdivTarget.load()) target->logError("OpenSubdiv: %s", message);
}

void openSubdivWarning(const char* message) {
  if (ZUtils::ProgressCallback* target = openSubdivTarget.load())
    target->logWarning("OpenSubdiv: %s", message);
}

// Without the callbacks OpenSubdiv prints to the console.
void installOpenSubdivCallbacks() {
  // The callbacks belong to the whole process, so one installation serves all subdividers, even
  // when several are initialised at once.
  static std::once_flag once;
  std::call_once(once, [] {
    Far::SetErrorCallback(openSubdivError);
    Far::SetWarningCallback(openSubdivWarning);
  });
}

// What PrimvarRefiner interpolates: three floats, cleared and summed with
// weights.
struct SubdivValueRef {
  // A reference to the value in the array, so that clearing and adding change the array itself
  // although operator[] returns this object by value.
  Vector& v;
  void Clear(void* = nullptr) { v = Vector(); }
  void AddWithWeight(const SubdivValueRef& src, float weight) { v += src.v * weight; }
};
struct SubdivValues {
  Vector* p;
  SubdivValueRef operator[](int i) const { return {p[i]}; }
};

// The input and output of one refinement. `descriptor` points into `faceVertices` and
// `polygonSizes`, so these must stay unchanged while the refiner is created from it. Jobs return
// no status: a null refiner or an empty array is how a failure shows.
struct RefinedTopology {
  std::vector<int32_t> faceVertices;
  std::vector<int32_t> polygonSizes;
  Far::TopologyDescriptor descriptor;
  std::unique_ptr<Far::TopologyRefiner> refiner;
  int32_t level = 0;
  PtrArray<Vector> positions;
  PtrArray<Vector> referencePositions;
  PtrArray<Vector> velocities;
  PtrArray<int32_t> triangles;
  PtrArray<int32_t> faceOrigins;
  PtrArray<int32_t> materialIds;
};

// The work of one map channel. A null `descriptor` means that the channel was passed over and
// stays as it is; `split` records that its vertices were split, which matters when its refinement
// yields nothing.
struct ChannelWork {
  std::unique_ptr<MapChannelDescriptor> descriptor;
  RefinedTopology refined;
  bool split = false;
};

class MeshInfoSubdividerImpl final : public MeshInfoSubdivider {
 public:
  void init(const SubdivisionParams& params) override;
  bool subdivide(ZUtils::ThreadManager* threads) override;

  void refineGeometry(GeometryDescriptor& geometry, RefinedTopology& refined);
  void refineChannel(int index, const GeometryDescriptor& geometry, ChannelWork& work);

 private:
  bool createRefiner(TopologyDescriptor& d, RefinedTopology& r);
  void interpolate(TopologyDescriptor& d, RefinedTopology& r, bool withReference);
  void buildTriangles(RefinedTopology& r, bool geometry);
  void store(MeshInfoSubdiv& mesh, RefinedTopology& r, const PtrArray<Vector>& positions, bool reference);

  SubdivisionParams m_params;
  // 1 when the reference mesh has the same triangles as the mesh, so that its vertices can go
  // through the mesh's refiner. It can be 1 only with a non-null reference mesh.
  int32_t m_sameTopology = 0;
  int32_t m_vertexBoundaryInterpolation = 0;
  // Noted before the mesh is overwritten; decides whether store sets material ids.
  bool m_hadMaterialIds = false;
};

class MultiThreadedSubdivision final : public ZUtils::MultiThreadedFor {
 public:
  MultiThreadedSubdivision(MeshInfoSubdividerImpl* s, GeometryDescriptor* g, RefinedTopology* r,
                           std::vector<ChannelWork>* c)
      : subdivider(s), geometry(g), refined(r), channels(c) {}
  void processIndex(int index, int*, int, int) override {
    // The geometry takes the index after the last channel: with 3 channels, indices 0 to 2 refine
    // channels and 3 the geometry. Each index has its own result object, so no lock is needed.
    if (index == int(channels->size())) {
      subdivider->refineGeometry(*geometry, *refined);
    } else {
      subdivider->refineChannel(index, *geometry, (*channels)[size_t(index)]);
    }
  }
  const char* getName() override { return "MultiThreadedSubdivision"; }

  MeshInfoSubdividerImpl* subdivider;
  GeometryDescriptor* geometry;
  RefinedTopology* refined;
  std::vector<ChannelWork>* channels;
};

void MeshInfoSubdividerImpl::init(const SubdivisionParams& params) {
  m_params = params;
  installOpenSubdivCallbacks();
  if (m_params.progress) openSubdivTarget.store(m_params.progress);
  m_vertexBoundaryInterpolation = 1;
  MeshInfoSubdiv* mesh = m_params.mesh;
  if (!mesh) return;
  if (m_params.scheme == 1) {
    const PolygonRecord* p = mesh->getPolygons();
    bool triangular = true;
    // The loop stops at the first polygon that is not a triangle; one is enough to give up Loop
    // for the whole mesh.
    for (int i = 0, n = mesh->getNumPolygons(); i < n && triangular; ++i) triangular = p[i].vertexCount == 3;
    if (!triangular) {
      if (m_params.progress)
        m_params.progress->logWarning(
            "Loop subdivision is supported only for triangular meshes. Switching %s to Catmull-Clark "
            "subdivision.",
            m_params.name ? m_params.name : "");
      m_params.scheme = 0;
    }
  }
  MeshInfoSubdiv* ref = m_params.referenceMesh;
  m_sameTopology = 0;
  if (ref && ref->getNumFaces() == mesh->getNumFaces() && ref->getNumVertices() == mesh->getNumVertices()) {
    const int32_t* a = mesh->getFaces();
    const int32_t* b = ref->getFaces();
    const int64_t n = int64_t(mesh->getNumFaces()) * 3;
    // Equal counts are not enough: the index arrays must match entry by entry. Two meshes without
    // triangles count as the same, while a missing array with triangles present does not.
    m_sameTopology = (n == 0 || (a && b && std::equal(a, a + n, b))) ? 1 : 0;
  }
}

bool MeshInfoSubdividerImpl::createRefiner(TopologyDescriptor& d, RefinedTopology& r) {
  const int np = d.numPolygons();
  const PolygonRecord* polys = d.polygons();
  r.faceVertices.clear();
  r.faceVertices.reserve(size_t(std::max(d.totalFaceVertices, 0)));
  r.polygonSizes.resize(size_t(std::max(np, 0)));
  for (int p = 0; p < np; ++p) {
    r.polygonSizes[size_t(p)] = polys[p].vertexCount;
    // The loops are laid end to end: polygons (0,1,2,3) and (3,2,4) give sizes 4, 3 and vertices
    // 0,1,2,3,3,2,4.
    r.faceVertices.insert(r.faceVertices.end(), polys[p].vertices, polys[p].vertices + polys[p].vertexCount);
  }
  Far::TopologyDescriptor& td = r.descriptor;
  td.numVertices = d.numVertices();
  td.numFaces = np;
  // These pointers are taken only after the loop, when the vectors no longer grow and move their
  // storage.
  td.numVertsPerFace = r.polygonSizes.data();
  td.vertIndicesPerFace = r.faceVertices.data();
  td.numCreases = d.creaseSharpness.count();
  td.creaseVertexIndexPairs = d.creaseVertices.data();
  td.creaseWeights = d.creaseSharpness.data();
  td.numCorners = d.cornerSharpness.count();
  td.cornerVertexIndices = d.cornerVertices.data();
  td.cornerWeights = d.cornerSharpness.data();

  Sdc::SchemeType type = Sdc::SCHEME_CATMARK;
  if (m_params.scheme == 1) type = Sdc::SCHEME_LOOP;
  if (m_params.scheme == 2) type = Sdc::SCHEME_BILINEAR;
  Sdc::Options options;
  // Open borders are refined as smooth curves of their own; a border corner stays sharp only if
  // the descriptor gives it sharpness. The descriptor has no face-varying channels, because map
  // channels are refined as separate topologies.
  options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
  options.SetFVarLinearInterpolation(Sdc::Options::FVAR_LINEAR_ALL);
  options.SetCreasingMethod(Sdc::Options::CREASE_UNIFORM);
  options.SetTriangleSubdivision(Sdc::Options::TRI_SUB_CATMARK);
  using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
  r.refiner.reset(Factory::Create(td, Factory::Options(type, options)));
  if (!r.refiner) return false;
  // Only the low four bits count, so the level lies between 0 and 15; 18 would give 2.
  r.level = m_params.level & 0xF;
  Far::TopologyRefiner::UniformOptions uniform(r.level);
  uniform.orderVerticesFromFacesFirst = false;
  // The last level then keeps only part of its topology; buildTriangles needs just its face
  // vertices and parent faces.
  uniform.fullTopologyInLastLevel = false;
  r.refiner->RefineUniform(uniform);
  openSubdivTarget.store(nullptr);
  return true;
}

void MeshInfoSubdividerImpl::interpolate(TopologyDescriptor& d, RefinedTopology& r, bool withReference) {
  const int levels = r.refiner->GetMaxLevel();
  // Leaves `positions` empty, which the callers treat as a failure.
  if (levels == 0) return;
  const Far::PrimvarRefiner primvar(*r.refiner);
  const int finest = r.refiner->GetLevel(levels).GetNumVertices();
  // Each source goes level by level through two scratch buffers.
  auto refine = [&](const Vector* source, int extra) {
    // The extra places follow the refined vertices and are zeroed at the end. If the allocation
    // falls short, the empty result marks the failure.
    PtrArray<Vector> out(finest + extra);
    if (out.count() != finest + extra) return PtrArray<Vector>();
    std::vector<Vector> a, b;
    const Vector* src = source;
    for (int level = 1; level <= levels; ++level) {
      const int n = r.refiner->GetLevel(level).GetNumVertices();
      Vector* dst;
      if (level == levels) {
        dst = out.data();
      } else {
        // Odd levels write to `a` and even ones to `b`, so a level never overwrites its own
        // source. With three levels the values go source, `a`, `b`, `out`; with one level they go
        // straight to `out`.
        std::vector<Vector>& scratch = level % 2 ? a : b;
        scratch.resize(size_t(n));
        dst = scratch.data();
      }
      // The cast is only there to share one accessor type; the source side is read, not written.
      SubdivValues from{const_cast<Vector*>(src)}, to{dst};
      primvar.Interpolate(level, from, to);
      src = dst;
    }
    std::fill(out.begin() + finest, out.end(), Vector());
    return out;
  };
  r.positions = refine(d.vertices(), d.numExtraVertices());
  // The reference mesh has no refiner of its own. This works only because its triangles index
  // vertices exactly as the mesh's do.
  if (withReference)
    r.referencePositions = refine(m_params.referenceMesh->getVertices(), d.numExtraVertices());
  // Velocities are refined only when there is one per vertex; otherwise the array stays empty and
  // store passes it on empty.
  if (d.numVelocities() == d.numVertices() && d.numVelocities() > 0) r.velocities = refine(d.velocities(), 0);
}

void MeshInfoSubdividerImpl::buildTriangles(RefinedTopology& r, bool geometry) {
  const int levels = r.refiner->GetMaxLevel();
  const Far::TopologyLevel& last = r.refiner->GetLevel(levels);
  const int nf = last.GetNumFaces();
  // Every scheme but Loop ends in quads.
  const bool quads = m_params.scheme != 1;
  const int per = quads ? 2 : 1;
  // Sized for a fixed number of triangles per face, so that face f always starts at triangle f *
  // per: 10 quads give 20 triangles and 60 indices.
  r.triangles = PtrArray<int32_t>(nf * per * 3);
  if (r.triangles.count() != nf * per * 3) return;
  int32_t* t = r.triangles.data();
  for (int f = 0; f < nf; ++f) {
    const Far::ConstIndexArray fv = last.GetFaceVertices(f);
    const int n = fv.size();
    *t++ = fv[0];
    *t++ = fv[1];
    *t++ = fv[2];
    // Quad (0,1,2,3) becomes (0,1,2) and (0,2,3), with the diagonal as edge 2 of the first and
    // edge 0 of the second. The visibility pattern in store relies on this order.
    if (quads) {
      *t++ = fv[0];
      *t++ = fv[2];
      *t++ = fv[n > 3 ? 3 : 0];
    }
  }
  if (!geometry) return;

  MeshInfoSubdiv& mesh = *m_params.mesh;
  const PolygonRecord* polys = mesh.getPolygons();
  const int np = mesh.getNumPolygons();
  const int32_t* materials = mesh.getMaterialIDs();
  // Origins are made only if every polygon has 3 or 4 vertices, since at most two triangle ids per
  // polygon are used below. One pentagon, cut into three triangles, leaves the whole mesh without
  // origins.
  bool originsMade = np > 0;
  for (int p = 0; p < np && originsMade; ++p)
    originsMade = polys[p].vertexCount == 3 || polys[p].vertexCount == 4;
  const bool materialsMade = materials && polys && np > 0;
  if (!originsMade && !materialsMade) return;
  if (originsMade) r.faceOrigins = PtrArray<int32_t>(nf * per);
  if (materialsMade) r.materialIds = PtrArray<int32_t>(nf * per);
  for (int f = 0; f < nf; ++f) {
    int base = f;
    // Climbs from the last level to the polygon: with two levels, a face leads to its level 1
    // parent, and that one to the polygon it was split from.
    for (int level = levels; level >= 1; --level) base = r.refiner->GetLevel(level).GetFaceParentFace(base);
    const PolygonRecord& p = polys[base];
    // The polygon's own triangle ids, so that origins stay right when a
    // polygon's triangles are not stored next to each other.
    if (r.faceOrigins.count()) {
      // For a polygon cut into triangles 8 and 12, the two halves of each refined quad get origins
      // 8 and 12. A triangular polygon gives its single id to both.
      r.faceOrigins[f * per] = p.triangles[0];
      if (quads) r.faceOrigins[f * per + 1] = p.vertexCount == 4 ? p.triangles[1] : p.triangles[0];
    }
    if (r.materialIds.count()) {
      // The whole polygon takes the material of its first triangle.
      const int32_t m = materials[p.triangles[0]];
      r.materialIds[f * per] = m;
      if (quads) r.materialIds[f * per + 1] = m;
    }
  }
}

void MeshInfoSubdividerImpl::refineGeometry(GeometryDescriptor& geometry, RefinedTopology& refined) {
  // Returning early leaves the results empty; subdivide tests them after all jobs have ended.
  if (!createRefiner(geometry, refined)) return;
  interpolate(geometry, refined, m_sameTopology != 0);
  buildTriangles(refined, true);
}

void MeshInfoSubdividerImpl::refineChannel(int index, const GeometryDescriptor& geometry, ChannelWork& work) {
  MeshInfoSubdiv* mesh = m_params.mesh;
  MapChannelBase* channel = mesh->getMapChannel(index);
  // Only channels with one face per mesh triangle can follow the mesh's polygons. For the others
  // the descriptor stays null and subdivide skips them.
  if (!channel || channel->getChannelNumber() < 0 || channel->getNumFaces() != mesh->getNumFaces() ||
      channel->getNumVertices() < 0)
    return;
  work.descriptor = std::make_unique<MapChannelDescriptor>(mesh, channel, index);
  MapChannelDescriptor& d = *work.descriptor;
  d.buildChannelPolygons();
  // Written back only once the geometry has been refined too.
  work.split = d.splitNonManifoldVertices(false);
  if (m_params.subdivideUVs) {
    // `geometry` is shared by all channel jobs and is only read here; its edge tables were built
    // before the jobs started.
    d.transferCorners(geometry);
    d.transferCreases(geometry);
    d.pinMapBorders(geometry, m_params.preserveMapBordersMode);
  } else {
    // The count is read after the split, so the vertices it added are pinned too.
    const int n = d.numVertices();
    d.allocCorners(n);
    for (int v = 0; v < n; ++v) {
      d.cornerVertices[v] = v;
      d.cornerSharpness[v] = TopologyDescriptor::kPinned;
    }
  }
  if (!createRefiner(d, work.refined)) return;
  interpolate(d, work.refined, false);
  if (work.refined.positions.count()) buildTriangles(work.refined, false);
}

// Replaces the contents of a mesh by the refined ones. The reference mesh gets the same triangles,
// origins, velocities and material ids as the mesh; only the positions differ.
void MeshInfoSubdividerImpl::store(MeshInfoSubdiv& mesh, RefinedTopology& r,
                                   const PtrArray<Vector>& positions, bool reference) {
  // The old polygons index the old vertices and would not fit the new ones. Nothing may need them
  // any more at this point; buildTriangles has already read them.
  mesh.clearPolygons();
  mesh.setVertices(positions);
  mesh.setFaces(r.triangles);
  mesh.setFaceOrigins(r.faceOrigins);
  mesh.setVelocities(r.velocities);
  mesh.computeNormals();
  if (m_hadMaterialIds) mesh.setMaterialIDs(r.materialIds);
  // Loop makes no quads, so there are no diagonals to hide.
  if (m_params.scheme == 1) {
    mesh.clearEdgeVisibility();
  } else {
    // Ten triangles go into a word: 24 triangles take 24 / 10 + 1 = 3 words. A multiple of ten
    // gets one spare word.
    const int32_t words = r.triangles.count() / 3 / 10 + 1;
    PtrArray<uint32_t> visibility(words);
    // The low six bits, 110011, show edges 0 and 1 of the first triangle and edges 1 and 2 of the
    // second, which hides the diagonal of a quad. A word holds five such pairs, so the same value
    // fits every word.
    std::fill(visibility.begin(), visibility.end(), 0x33CF3CF3u);
    mesh.setEdgeVisibility(visibility);
  }
  mesh.endUpdate();
  if (reference) mesh.clearCaches();
}

// Returns true only if the mesh was refined and stored. init must have run before, since without a
// mesh this returns false.
bool MeshInfoSubdividerImpl::subdivide(ZUtils::ThreadManager* threads) {
  ZUtils::ProgressCallback* const log = m_params.progress;
  // The target never outlives this call, whatever the refinements did.
  struct ClearTarget {
    ZUtils::ProgressCallback* mine;
    ~ClearTarget() {
      // The exchange clears the target only if it is still this log, so one set by another
      // subdivider stays.
      if (mine) openSubdivTarget.compare_exchange_strong(mine, nullptr);
    }
  } clearTarget{log};

  MeshInfoSubdiv* mesh = m_params.mesh;
  if (!mesh || (m_params.level & 0xF) == 0) return false;
  // This has to come before the descriptors are built, because they and the refiners follow the
  // indices without checking them again.
  if (!meshIndicesFit(*mesh) || mesh->getNumPolygons() <= 0 || !mesh->getPolygons()) {
    if (log)
      log->logWarning("Mesh %s is left unsubdivided: its indices do not fit its vertex and channel counts.",
                      m_params.name ? m_params.name : "");
    return false;
  }
  m_hadMaterialIds = mesh->getMaterialIDs() != nullptr;

  GeometryDescriptor geometry(mesh);
  if (m_params.preserveGeomBorders) geometry.pinBorderVertices();
  // A reference mesh keeps the old numbering, so it is not refined along.
  if (geometry.splitNonManifoldVertices()) m_sameTopology = 0;

  // Owns only a pool made here, which is deleted on return; a pool passed in stays with the
  // caller.
  std::unique_ptr<ZUtils::ThreadManager> ownThreads;
  if (!threads) {
    ownThreads.reset(ZUtils::newDefaultThreadManager());
    threads = ownThreads.get();
  }
  RefinedTopology refined;
  const int n = std::max(mesh->getNumMapChannels(), 0);
  // Only the seam pins of map channels read the geometry's edges.
  if (m_params.subdivideUVs && n > 0) {
    // Built after the split and before the jobs start, because the channel jobs receive the
    // geometry as const and share it between threads.
    geometry.buildFaceEdgeTable();
    geometry.buildEdgeTable();
  }
  std::vector<ChannelWork> channels(static_cast<size_t>(n));
  MultiThreadedSubdivision job(this, &geometry, &refined, &channels);
  ZUtils::MultiThreadedFor::runOnPool(&job, threads, n + 1, 0, log, 1);

  // The geometry decides for the whole mesh: if it failed, no refined channel is stored either.
  if (!refined.refiner || !refined.positions.count() || !refined.triangles.count()) {
    geometry.restore();
    return false;
  }
  for (int i = 0; i < n; ++i) {
    ChannelWork& w = channels[size_t(i)];
    if (!w.descriptor) continue;
    if (w.refined.positions.count() && w.refined.triangles.count()) {
      MapChannelBase* channel = mesh->getMapChannel(i);
      // The channels are replaced before store, so they are in place when it calls endUpdate on
      // the mesh.
      channel->setVertices(w.refined.positions);
      channel->setFaces(w.refined.triangles);
    } else if (w.split) {
      w.descriptor->writeBack();
    }
  }
  store(*mesh, refined, refined.positions, false);
  if (m_sameTopology) store(*m_params.referenceMesh, refined, refined.referencePositions, true);
  return true;
}

}  // namespace

// Returns null instead of throwing when memory runs out, so the caller has to test the result.
MeshInfoSubdivider* newMeshInfoSubdivider() { return new (std::nothrow) MeshInfoSubdividerImpl(); }
