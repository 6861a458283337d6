/*
 * Builds one reduced geometry that stands for a whole Alembic file: thinned triangles, strands and
 * points, each kind with a list of its objects. buildVoxel takes the file's build lock, marks
 * hidden voxels, then lets PreviewBuild handle each kind present. PreviewBuild::run lists the
 * voxels of a kind, builds each source privately, and has a KindBuilder copy a share of its
 * elements, once for the source and once for each instance. The share follows from the file's
 * budget and its primitive count at the requested time. Finished channels gather in one
 * ChannelList, which becomes the geometry at the end.
 */
#include "utils/mesh/alembic_preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "utils/core/vector.h"
#include "utils/mesh/alembic_channel_list.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/alembic_mesh_ids.h"
#include "utils/mesh/alembic_voxel_channels.h"
#include "utils/mesh/alembic_voxel_kinds.h"
#include "utils/mesh/mesh_cache_format.h"
#include "utils/mesh/mesh_preview_object_list.h"
#include "utils/mesh/mesh_preview_string_records.h"
#include "utils/mesh/mesh_voxel.h"

namespace ZUtils {

namespace {

using alembicbuild::ChannelList;
using alembicbuild::PendingChannel;

// Channel data stays below 2 GB: the mesh part's widest channel holds
// 36 bytes an element.
constexpr int64_t kMaxCapacity = 0x7FFFFFFF / 36;
constexpr uint32_t kPreviewPointData = 0x2000;

// The first transform sample of a geometry (channel 47); identity without one.
struct PointTransform {
  // Every three consecutive values are the image of one axis, so x is made from m[0], m[3] and
  // m[6].
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double t[3] = {0, 0, 0};

  // The translation is added in double and the sum narrowed afterwards, so a large offset is not
  // rounded before the addition.
  Vector apply(const Vector& p) const {
    return Vector(float(double(m[0] * p.x + m[3] * p.y + m[6] * p.z) + t[0]),
                  float(double(m[1] * p.x + m[4] * p.y + m[7] * p.z) + t[1]),
                  float(double(m[2] * p.x + m[5] * p.y + m[8] * p.z) + t[2]));
  }
};

PointTransform transformOf(const MeshVoxel& g) {
  PointTransform out;
  const MeshChannel* c = g.getChannel(47);
  if (!c || !c->hasData() || c->elementSize < sizeof(AlembicTransformElement)) return out;
  AlembicTransformElement e;
  // Copied out bytewise, so the channel data needs no particular alignment. Elements larger than
  // the struct are accepted and their tail ignored.
  std::memcpy(&e, c->data, sizeof e);
  std::memcpy(out.m, e.matrix, sizeof out.m);
  std::memcpy(out.t, e.translation, sizeof out.t);
  return out;
}

// A channel with data whose elements are `elementSize` bytes, or null.
const MeshChannel* usableChannel(const MeshVoxel& g, int id, uint32_t elementSize) {
  const MeshChannel* c = g.getChannel(id);
  return c && c->hasData() && c->elementSize == elementSize ? c : nullptr;
}

// A geometry built for the preview alone, outside the file's cache; freed
// at the end of its scope.
struct PrivateGeometry {
  // The geometry may be null when the build gives nothing, so callers test it before use. This
  // object owns it, and copying is deleted because two owners would free it twice.
  PrivateGeometry(AlembicVoxel& voxel, int index, double time, float interval)
      : geometry(voxel.lockedBuild(index, time, interval)) {}
  PrivateGeometry(const PrivateGeometry&) = delete;
  ~PrivateGeometry() {
    if (!geometry) return;
    geometry->freeData();
    delete geometry;
  }
  MeshVoxel* geometry;
};

// A channel of `count` elements, all bytes zero, so that what the preview
// leaves unwritten is degenerate rather than uninitialised.
bool zeroedChannel(PendingChannel& c, uint32_t elementSize, uint32_t count, uint16_t id, uint16_t depId,
                   uint32_t flags) {
  c.init(elementSize, count, id, depId, flags, true);
  if (!c.data) return false;
  std::memset(c.data, 0, size_t(c.dataSize()));
  return true;
}

// Triangle j owns corners 3j to 3j + 2, so triangle 2 gets 6, 7 and 8. No vertex is shared between
// output triangles.
void writeCorners(int32_t* triangle, uint32_t j) {
  for (int c = 0; c < 3; ++c) triangle[c] = int32_t(3 * j + uint32_t(c));
}

// The elements of one kind taken from its sources, emission by emission.
class KindBuilder {
 public:
  explicit KindBuilder(uint32_t capacity) : n(capacity) {}
  virtual ~KindBuilder() = default;
  // Takes the channels of a source geometry; false skips the source.
  virtual bool begin(const MeshVoxel& source) = 0;
  // The source's own vertex and element counts.
  virtual int64_t sourceVertices() const = 0;
  virtual int64_t sourceElements() const = 0;
  // Writes the source's elements again, under `transform`.
  virtual void emit(const PointTransform& transform, int32_t materialOffset) = 0;
  virtual void finish(ChannelList& out) = 0;

  // Both counters run on over all sources. PreviewBuild::run reads elementsWritten before and
  // after an emit to learn the range that an object received.
  uint32_t elementsWritten = 0;
  uint32_t verticesWritten = 0;
  // Whether the output channels could be made.
  bool ok = false;

 protected:
  const uint32_t n;  // elements the output holds
};

// Every g-th face of each source, one triangle of three corners of its own.
class MeshPartBuilder : public KindBuilder {
 public:
  MeshPartBuilder(uint32_t capacity, int64_t step) : KindBuilder(capacity), g(step) {
    // The output is sized once for the full capacity. At kMaxCapacity, 59652323 triangles, the
    // positions take 36 bytes each, 2147483628 in total, which still fits a signed 32-bit size.
    ok = zeroedChannel(positions, 12, 3 * n, 0, 1, 1) && zeroedChannel(faces, 12, n, 1, 0, 2) &&
         zeroedChannel(info, 12, n, 6, 0, 8) && zeroedChannel(uvs, 12, 3 * n, 1000, 2000, 1) &&
         zeroedChannel(uvFaces, 12, n, 2000, 0, 2);
  }

  bool begin(const MeshVoxel& source) override {
    p = usableChannel(source, 0, 12);
    // The positions name their own triangle channel through depId; without one there is nothing to
    // thin and the source is skipped.
    t = p && p->depId != 0 ? usableChannel(source, p->depId, 12) : nullptr;
    if (!p || !t) return false;
    i = usableChannel(source, 6, 12);
    uv = usableChannel(source, 1000, 12);
    // UV values and UV faces are used together or not at all, because either alone cannot be
    // looked up.
    uvT = uv && uv->depId == 2000 ? usableChannel(source, 2000, 12) : nullptr;
    if (!uvT) uv = nullptr;
    // One source with UVs is enough for finish to hand over the UV channels; triangles from
    // sources without them keep zero UVs.
    anyUVs = anyUVs || uv;
    return true;
  }
  int64_t sourceVertices() const override { return p->numElements; }
  int64_t sourceElements() const override { return t->numElements; }

  void emit(const PointTransform& transform, int32_t materialOffset) override {
    const auto* points = static_cast<const Vector*>(p->data);
    const auto* triangles = static_cast<const int32_t*>(t->data);
    auto* outPoints = static_cast<Vector*>(positions.data);
    auto* outFaces = static_cast<int32_t*>(faces.data);
    auto* outInfo = static_cast<int32_t*>(info.data);
    auto* outUVs = static_cast<Vector*>(uvs.data);
    auto* outUVFaces = static_cast<int32_t*>(uvFaces.data);
    // With a step of 4, a source of 10 triangles gives 0, 4 and 8. Each emission starts again at
    // triangle 0, so even a small mesh shows something while capacity remains.
    for (uint64_t k = 0; k < t->numElements && elementsWritten < n; k += uint64_t(g)) {
      const uint32_t j = elementsWritten++;
      for (uint64_t c = 0; c < 3; ++c) {
        const int32_t v = triangles[3 * k + c];
        // A corner whose index is outside the source stays at the zeros written by zeroedChannel
        // instead of reading past the points.
        if (v >= 0 && uint32_t(v) < p->numElements) outPoints[3 * j + c] = transform.apply(points[v]);
        // UV faces may be fewer than triangles; the missing ones keep zero UVs while the positions
        // are still written.
        if (!uv || k >= uvT->numElements) continue;
        const int32_t w = static_cast<const int32_t*>(uvT->data)[3 * k + c];
        if (w >= 0 && uint32_t(w) < uv->numElements)
          outUVs[3 * j + c] = static_cast<const Vector*>(uv->data)[w];
      }
      writeCorners(outFaces + 3 * size_t(j), j);
      writeCorners(outUVFaces + 3 * size_t(j), j);
      if (i && k < i->numElements)
        std::memcpy(outInfo + 3 * size_t(j), static_cast<const int32_t*>(i->data) + 3 * k, 12);
      // The third value of each info element moves by the offset, also when the source has no info
      // and the value was zero.
      outInfo[3 * size_t(j) + 2] += materialOffset;
    }
    verticesWritten = 3 * elementsWritten;
  }

  // The channels keep their full capacity. Faces past elementsWritten are all zero, so their three
  // corners coincide and they cover no area.
  void finish(ChannelList& out) override {
    positions.moveTo(out);
    faces.moveTo(out);
    info.moveTo(out);
    if (!anyUVs) return;
    uvs.moveTo(out);
    uvFaces.moveTo(out);
  }

 private:
  const int64_t g;
  bool anyUVs = false;
  PendingChannel positions, faces, info, uvs, uvFaces;
  const MeshChannel *p = nullptr, *t = nullptr, *i = nullptr, *uv = nullptr, *uvT = nullptr;
};

// Every g-th strand of each source with all its vertices.
class CurvePartBuilder : public KindBuilder {
 public:
  CurvePartBuilder(uint32_t capacity, int64_t step) : KindBuilder(capacity), g(step) {
    // Only the strand counts can be sized in advance. How many vertices the chosen strands bring
    // is unknown until they are read, so those collect in a vector.
    ok = zeroedChannel(counts, 4, n, 15, 0, 2);
  }

  bool begin(const MeshVoxel& source) override {
    p = usableChannel(source, 14, 12);
    // The positions' depId names the channel of per-strand vertex counts.
    c = p ? usableChannel(source, p->depId, 4) : nullptr;
    return p && c;
  }
  int64_t sourceVertices() const override { return p->numElements; }
  int64_t sourceElements() const override { return c->numElements; }

  void emit(const PointTransform& transform, int32_t) override {
    const auto* points = static_cast<const Vector*>(p->data);
    const auto* strands = static_cast<const int32_t*>(c->data);
    auto* outCounts = static_cast<int32_t*>(counts.data);
    // Index of the current strand's first vertex. It must advance over strands that are not taken
    // too: with counts 3, 5, 4 and a step of 2, the strands taken cover vertices 0 to 2 and 8 to
    // 11.
    uint64_t first = 0;
    for (uint64_t s = 0; s < c->numElements && elementsWritten < n; ++s) {
      const int32_t k = strands[s];
      // Strands past the source's vertices are not the source's.
      if (k < 0 || first + uint64_t(k) > p->numElements) break;
      if (s % uint64_t(g) == 0) {
        for (uint64_t v = first; v < first + uint64_t(k); ++v) vertices.push_back(transform.apply(points[v]));
        outCounts[elementsWritten++] = k;
      }
      first += uint64_t(k);
    }
    verticesWritten = uint32_t(vertices.size());
  }

  void finish(ChannelList& out) override {
    // Without vertices neither channel is handed over, since counts with no points behind them
    // would describe nothing. Otherwise the unused tail of the counts stays zero, which reads as
    // strands without vertices.
    if (vertices.empty()) return;
    PendingChannel points;
    points.init(12, uint32_t(vertices.size()), 14, 15, 1, true);
    if (!points.data) return;
    std::memcpy(points.data, vertices.data(), vertices.size() * sizeof(Vector));
    points.moveTo(out);
    counts.moveTo(out);
  }

 private:
  const int64_t g;
  PendingChannel counts;
  std::vector<Vector> vertices;
  const MeshChannel *p = nullptr, *c = nullptr;
};

// Points thinned evenly over the whole file: point h of all emissions is
// taken when floor(h n / c) steps.
class PointPartBuilder : public KindBuilder {
 public:
  PointPartBuilder(uint32_t capacity, uint64_t total) : KindBuilder(capacity), c(total) {
    ok = zeroedChannel(positions, 12, n, 30, 0, kPreviewPointData) &&
         zeroedChannel(values, 4, n, 31, 0, kPreviewPointData);
  }

  bool begin(const MeshVoxel& source) override {
    p = usableChannel(source, 30, 12);
    v = p ? usableChannel(source, 31, 4) : nullptr;
    // Values are matched to points by index, so a channel of another length is ignored and the
    // output values stay zero.
    if (v && v->numElements != p->numElements) v = nullptr;
    return p != nullptr;
  }
  int64_t sourceVertices() const override { return p->numElements; }
  int64_t sourceElements() const override { return p->numElements; }

  void emit(const PointTransform& transform, int32_t) override {
    const auto* points = static_cast<const Vector*>(p->data);
    auto* outPoints = static_cast<Vector*>(positions.data);
    auto* outValues = static_cast<uint32_t*>(values.data);
    using Wide = unsigned __int128;
    // h counts points over all emissions and is not reset, which spreads the choice over the file
    // and not over each source. The bound on elementsWritten protects the output should more
    // points arrive than the total promised.
    for (uint32_t k = 0; k < p->numElements && elementsWritten < n; ++k, ++h) {
      // With n = 2 and c = 5 the floor steps from 0 to 1 at h = 2 and from 1 to 2 at h = 4, so the
      // third and fifth points are taken. The product is formed in 128 bits because h times n
      // could overflow 64. c is not zero, as the builder is made only for a positive total.
      if (Wide(h) * n / c == Wide(h + 1) * n / c) continue;
      const uint32_t j = elementsWritten++;
      outPoints[j] = transform.apply(points[k]);
      // The four bytes are copied as they are, without interpreting them.
      if (v) std::memcpy(outValues + j, static_cast<const uint32_t*>(v->data) + k, 4);
    }
    verticesWritten = elementsWritten;
  }

  void finish(ChannelList& out) override {
    positions.moveTo(out);
    values.moveTo(out);
  }

 private:
  const uint64_t c;
  uint64_t h = 0;
  PendingChannel positions, values;
  const MeshChannel *p = nullptr, *v = nullptr;
};

// The sum is formed in 64 bits, so adding to a total already near INT32_MAX stops there instead of
// wrapping to a negative count.
int32_t clampedSum(int32_t a, int64_t b) { return int32_t(std::min<int64_t>(int64_t(a) + b, INT32_MAX)); }

// A serialised form of `size` bytes as one element of channel `id`.
template <class Form>
void appendForm(ChannelList& out, uint16_t id, uint32_t flags, const Form& form) {
  // The first write, to null, only measures; the second fills a channel of exactly that size. A
  // channel that cannot be made is left out of the list.
  const size_t size = form.write(nullptr);
  PendingChannel c;
  c.init(uint32_t(size), 1, id, 0, flags, true);
  if (!c.data) return;
  form.write(c.data);
  c.moveTo(out);
}

class PreviewBuild {
 public:
  PreviewBuild(AlembicMeshFile& file, double time, float interval)
      : file(file), time(time), interval(interval) {}

  // The object list of `kind` as channel `listId`, the elements `builder`
  // takes (none without one) before it.
  void run(uint32_t kind, uint16_t listId, KindBuilder* builder, ChannelList& out) {
    MeshPreviewObjectList list;
    // Maps a voxel's index to its record, with -1 for voxels of another kind. All records are made
    // before any element is taken, because an instance may refer to a voxel further on in the
    // file.
    std::vector<int32_t> recordOf(size_t(file.voxels.count), -1);
    for (int i = 0; i < file.voxels.count; ++i) {
      AlembicVoxel* voxel = file.voxels[i];
      if (!(voxel->getFlags() & kind)) continue;
      MeshPreviewObject record;
      record.id = voxel->materialNumber;
      record.name = alembicObjectName(*voxel, file.useFullObjectNames != 0);
      record.firstVoxel = i;
      record.voxelEnd = i + 1;
      // The count is read before the append below, so it is the index that the new record is about
      // to get.
      recordOf[size_t(i)] = voxel->previewIndex = list.objects.count;
      voxel->velocityMode = file.colorSetMode == 1 ? file.colorSetValue : 0;
      list.objects.append(record);
    }
    if (builder) {
      for (int i = 0; i < file.voxels.count; ++i) {
        AlembicVoxel* voxel = file.voxels[i];
        const uint32_t flags = voxel->getFlags();
        // Instances are not sources here; they are reached through the voxel they repeat. The
        // masked comparison drops a voxel that carries the hidden bit alone. One with the other
        // masked bit as well is still built, so that its instances can be shown though it is not.
        if (!(flags & kind) || (flags & kAlembicIsInstance) || (flags & 0xA0000000u) == kAlembicHidden)
          continue;
        // Lives to the end of this pass of the loop, as the builder's pointers into it serve the
        // source and all its instances.
        const PrivateGeometry source(*voxel, i, time, interval);
        if (!source.geometry || !builder->begin(*source.geometry)) continue;
        // Records the half-open range firstElement to elementEnd that this emission filled. Once
        // the capacity is used up the range is empty, but the totals still grow by the source's
        // full counts, so a record tells how large the object really is.
        const auto emitInto = [&](int index, const PointTransform& transform, int32_t materialOffset) {
          MeshPreviewObject& record = list.objects[recordOf[size_t(index)]];
          record.firstElement = int32_t(builder->elementsWritten);
          builder->emit(transform, materialOffset);
          record.elementEnd = int32_t(builder->elementsWritten);
          record.vertexTotal = clampedSum(record.vertexTotal, builder->sourceVertices());
          record.elementTotal = clampedSum(record.elementTotal, builder->sourceElements());
        };
        if (!(flags & kAlembicHidden)) emitInto(i, transformOf(*source.geometry), 0);
        // Channel 49 holds voxel indices of the instances that repeat this source.
        const MeshChannel* instances = usableChannel(*source.geometry, 49, 4);
        for (uint32_t k = 0; instances && k < instances->numElements; ++k) {
          const int32_t j = static_cast<const int32_t*>(instances->data)[k];
          AlembicVoxel* instance = file.voxelAt(j);
          // The null test comes first, so recordOf is not indexed with a number that voxelAt
          // refused. The source itself is passed over because it was dealt with above.
          if (!instance || recordOf[size_t(j)] < 0 || j == i) continue;
          PointTransform transform;
          {
            // Built only to learn the instance's transform, and freed at the end of this block,
            // before the source's elements are copied again.
            const PrivateGeometry g(*instance, j, time, interval);
            if (!g.geometry) continue;
            transform = transformOf(*g.geometry);
          }
          if (instance->getFlags() & kAlembicHidden) continue;
          // Shifts the source's material numbers to the instance's own: bases of 3 for the source
          // and 7 for the instance add 4.
          const int32_t offset = file.instancingMode == 2 ? instance->materialBase - voxel->materialBase : 0;
          emitInto(j, transform, offset);
        }
      }
      // These are the counts actually written to the preview, unlike the per-object totals, which
      // describe the sources.
      list.vertexTotal = builder->verticesWritten;
      list.elementTotal = builder->elementsWritten;
      builder->finish(out);
    }
    appendForm(out, listId, MeshCache::kConstant, list);
  }

  // The budget's share of the kind's total at the preview's time: zero
  // when either is zero.
  int64_t taken(uint32_t kind, int64_t budget, uint64_t& total) const {
    // total is set even when zero is returned. With a budget of 1000 and 300 primitives the share
    // is 300, so small files are not thinned.
    total = file.countPrimitivesAt(kind, time);
    if (budget <= 0 || total == 0) return 0;
    return std::min<int64_t>(std::min<int64_t>(budget, int64_t(total)), kMaxCapacity);
  }

  static int64_t stepOf(uint64_t total, int64_t m) {
    // Rounding up keeps the result within budget: 10 elements for a share of 4 give a step of 3,
    // which takes 0, 3, 6 and 9. m must be above zero, which the callers check. Float rounding at
    // large totals cannot overrun the output, since the builders stop at their capacity.
    return std::max<int64_t>(int64_t(std::ceil(float(total) / float(m))), 1);
  }

  void meshes(ChannelList& out) {
    uint64_t c = 0;
    const int64_t m = taken(kAlembicMeshKind, file.previewFaceBudget, c);
    std::unique_ptr<MeshPartBuilder> builder;
    if (m > 0) {
      // One extra triangle is allowed per mesh voxel, because each starts at its own triangle 0
      // and rounds up. Three meshes of 5 triangles with a share of 4 use a step of 4 and give 2
      // each: 6 in all, within 4 + 3.
      builder = std::make_unique<MeshPartBuilder>(uint32_t(std::min(file.meshVoxelCount + m, kMaxCapacity)),
                                                  stepOf(c, m));
      // If the output channels cannot be made, run gets no builder and still writes the object
      // list, just without elements.
      if (!builder->ok) builder.reset();
    }
    run(kAlembicMeshKind, 12, builder.get(), out);

    MeshPreviewStringRecords records;
    for (AlembicVoxel* voxel : file.voxels) {
      if (!(voxel->getFlags() & kAlembicMeshKind)) continue;
      // Appended even for a voxel without data, so the records stay in the same order and number
      // as the mesh object list.
      MeshPreviewStringRecord record;
      if (const AlembicVoxelData* d = voxel->data.get()) {
        record.strings = d->materialPaths;
        for (int p = 0; p < d->stringParamNames.count; ++p) {
          MeshPreviewStringParam param;
          param.name = d->stringParamNames[p];
          // A parameter name without a matching value entry is kept, with no values.
          if (p < d->stringParamValues.count) param.values = d->stringParamValues[p];
          record.params.append(param);
        }
      }
      records.records.append(record);
    }
    appendForm(out, 54, MeshCache::kConstant, records);
  }

  void curves(ChannelList& out) {
    uint64_t c = 0;
    const int64_t m = taken(kAlembicCurvesKind, file.previewStrandBudget, c);
    std::unique_ptr<CurvePartBuilder> builder;
    if (m > 0) {
      // The extra strand per curve voxel covers the same rounding up as for meshes.
      builder = std::make_unique<CurvePartBuilder>(uint32_t(std::min(m + file.curveVoxelCount, kMaxCapacity)),
                                                   stepOf(c, m));
      if (!builder->ok) builder.reset();
    }
    run(kAlembicCurvesKind, 36, builder.get(), out);
  }

  void points(ChannelList& out) {
    uint64_t c = 0;
    const int64_t n = taken(kAlembicPointsKind, file.previewPointBudget, c);
    std::unique_ptr<PointPartBuilder> builder;
    if (n > 0) {
      // No allowance per voxel is needed: the thinning runs over the whole file and reaches
      // exactly n once all c points have passed.
      builder = std::make_unique<PointPartBuilder>(uint32_t(n), c);
      if (!builder->ok) builder.reset();
    }
    run(kAlembicPointsKind, 37, builder.get(), out);
  }

 private:
  AlembicMeshFile& file;
  const double time;
  const float interval;
};

// The file's flag for the voxel builds, set for the life of the guard.
struct BuildingPreview {
  // Clearing the flag in the destructor covers every way out of the build, including an exception.
  explicit BuildingPreview(int32_t& flag) : flag(flag) { flag = 1; }
  BuildingPreview(const BuildingPreview&) = delete;
  ~BuildingPreview() { flag = 0; }
  int32_t& flag;
};

}  // namespace

AlembicBox AlembicPreview::getBBox(double time, float interval) {
  AlembicBox box = emptyAlembicBox();
  for (int i = 0; i < file.voxels.count; ++i) {
    AlembicVoxel* voxel = file.voxels[i];
    // The preview is itself among the file's voxels, so it must skip itself or the call could come
    // back to it.
    if (voxel == this || !(voxel->getFlags() & (kAlembicMeshKind | kAlembicCurvesKind | kAlembicPointsKind)))
      continue;
    joinBox(box, voxel->lockedBBox(time, interval));
  }
  return box;
}

MeshVoxel* AlembicPreview::buildVoxel(int index, double time, float interval) {
  // Every build of the file waits here, so none of them sees the flag
  // below; the sources' reduced builds never reach the cache.
  const ScopedCriticalSection hold(file.buildLock);
  // Declared after the lock, so it is destroyed first: the flag is back to 0 before another build
  // can enter.
  const BuildingPreview building(file.buildingPreview);

  // Must run before the builds, since PreviewBuild decides from the voxel flags what to emit. Bits
  // are only added here, so a voxel already hidden is not asked about again.
  if (file.useVisibility &&
      (file.meshVoxelCount > 0 || file.curveVoxelCount > 0 || file.pointVoxelCount > 0) && file.archive) {
    AlembicVisibilityMemo memo;
    for (AlembicVoxel* voxel : file.voxels)
      if (!(voxel->getFlags() & kAlembicHidden) && voxel->objectEntry &&
          file.archive->isHidden(*voxel->objectEntry, time, memo))
        voxel->voxelFlags |= kAlembicHidden;
  }

  ChannelList channels;
  PreviewBuild build(file, time, interval);
  if (file.meshVoxelCount >= 1) build.meshes(channels);
  if (file.curveVoxelCount > 0) build.curves(channels);
  if (file.pointVoxelCount > 0) build.points(channels);

  PendingChannel c;
  // Measured with a null target first, then written into a channel of that size.
  const size_t size = file.setsData.writeSets(nullptr);
  c.init(uint32_t(size), 1, 8, 0, MeshCache::kRawBytes, true);
  if (c.data) {
    file.setsData.writeSets(c.data);
    c.moveTo(channels);
  }
  if (!file.presetName.isEmpty()) {
    c.initString(39, file.presetName.ptr());
    if (c.data) c.moveTo(channels);
  }
  // An offset within 0.001 of zero counts as none and gets no channel.
  if (std::fabs(file.alembicFrameOffset) > 0.001f) {
    c.init(sizeof(float), 1, 45, 0, MeshCache::kConstant, true);
    if (c.data) {
      std::memcpy(c.data, &file.alembicFrameOffset, sizeof(float));
      c.moveTo(channels);
    }
  }
  return makeGeometry(index, channels.items);
}

}  // namespace ZUtils
