// The detail-level decoder of MeshVoxel::load. Level 0 of a voxel lies in
// its ordinary geometry channels, levels 1 and up in channels 30000 to 37039;
// every level splits each triangle i of the level before into its triangles
// 4i to 4i + 3 and keeps the coarser level's vertices under their indices.
//
// Every index taken from the file is checked against the array it indexes
// before it is used; a violation, like a missing channel, leaves the voxel
// without geometry and without an error.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "utils/mesh/mesh_cache_format.h"
#include "utils/mesh/mesh_detail_view.h"
#include "utils/mesh/mesh_voxel.h"
#include "utils/core/p_stream.h"
#include "utils/core/sequence_st.h"

namespace ZUtils {

namespace {

constexpr const char* kDecode = "ZUtils::MeshVoxel::decodeDetailLevels";

constexpr uint64_t roundUp8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

bool isDetailLevelChannel(int id) { return id >= 30000 && id <= 37039; }
bool isMapValues(int id) { return id >= 1000 && id < 1100; }
bool isMapTriangles(int id) { return id >= 2000 && id < 2100; }

int levelCountOf(const MeshChannel& vertices) { return int(vertices.flags >> 26); }

// The 10-bit hundredths of a packed corner value hold at most this.
constexpr float kMaxCornerValue = 10.23f;
constexpr uint32_t kMaxHundredths = 1023;

// One stored channel read into a buffer of the decoder's own.
struct StoredChannel {
  MeshChannel c;
  StoredChannel() = default;
  StoredChannel(const StoredChannel&) = delete;
  StoredChannel& operator=(const StoredChannel&) = delete;
  ~StoredChannel() { c.freeData(); }

  uint32_t count() const { return c.numElements; }
  const float* floats(uint32_t i) const { return static_cast<const float*>(c.data) + size_t(i) * 3; }
  const int32_t* ints(uint32_t i) const { return static_cast<const int32_t*>(c.data) + size_t(i) * 3; }
  const uint8_t* element(uint32_t i) const {
    return static_cast<const uint8_t*>(c.data) + size_t(i) * c.elementSize;
  }
};

int64_t positionOf(const HashMap<int32_t, int64_t>& positions, int id) {
  const auto at = positions.find(id);
  return at == positions.end() ? 0 : at.value();
}

// Reads the stored data of `header` into `into` (an owned copy of the header).
ErrorCode readStored(PStream& stream, const HashMap<int32_t, int64_t>& positions, const MeshChannel& header,
                     StoredChannel& into, int64_t fileSize) {
  into.c.freeData();
  into.c = header;
  into.c.flags &= ~MeshCache::kOwnsData;
  into.c.data = nullptr;
  ErrorCode e = stream.Seek(positionOf(positions, header.id));
  if (!e) e = readChannelData(stream, into.c, false, fileSize);
  return e;
}

// Outcome of a step of the view-dependent decoding that did not fail.
enum class Step { kGoOn, kNoOutput };

// The arrays of one level that the view-dependent decoding reads.
struct DetailLevel {
  StoredChannel vertices, triangles, normals, normalTriangles, info, mapTriangles;
};

// A queued triangle: its index in its level and its three corner values in
// hundredths, corner 0 in bits 20 to 29, corner 1 in 10 to 19, corner 2 in
// 0 to 9. Triangle -1 marks the end of a level.
struct DetailQueueNode {
  int32_t triangle = 0;
  uint32_t corners = 0;
  DetailQueueNode* next = nullptr;
};
static_assert(sizeof(DetailQueueNode) == 16);

// First in, first out; nodes come from a block pool and are reused, so the
// refinement allocates nothing per triangle.
class DetailQueue {
 public:
  void push(int32_t triangle, uint32_t corners) {
    DetailQueueNode* n = free_;
    if (n) {
      free_ = n->next;
    } else {
      n = pool_.allocate(1);
    }
    n->triangle = triangle;
    n->corners = corners;
    n->next = nullptr;
    (tail_ ? tail_->next : head_) = n;
    tail_ = n;
  }
  // False when the queue is empty.
  bool pop(DetailQueueNode& out) {
    DetailQueueNode* n = head_;
    if (!n) return false;
    head_ = n->next;
    if (!head_) tail_ = nullptr;
    out = *n;
    n->next = free_;
    free_ = n;
    return true;
  }
  bool empty() const { return head_ == nullptr; }

 private:
  SequenceST<DetailQueueNode, 1000> pool_;
  DetailQueueNode* head_ = nullptr;
  DetailQueueNode* tail_ = nullptr;
  DetailQueueNode* free_ = nullptr;
};

uint32_t packCorners(const uint32_t h[3]) { return (h[0] << 20) | (h[1] << 10) | h[2]; }
void unpackCorners(uint32_t packed, uint32_t h[3]) {
  h[0] = (packed >> 20) & 0x3FF;
  h[1] = (packed >> 10) & 0x3FF;
  h[2] = packed & 0x3FF;
}

// Corner values below one half keep the coarser level; from one half to one
// they sweep a whole level.
float remapCornerValue(float c) {
  if (c < 0.5f) return 0.0f;
  if (c < 1.0f) return 2.0f * c - 1.0f;
  return c;
}

// Per-index state of the vertices (or normals) of the output.
class DetailRemap {
 public:
  explicit DetailRemap(size_t n) : index_(n, -1), pending_(n, 0) {}
  int32_t index(uint32_t v) const { return index_[v]; }
  bool pending(uint32_t v) const { return pending_[v] != 0; }
  void set(uint32_t v, int32_t out, bool pending) {
    index_[v] = out;
    pending_[v] = pending ? 1 : 0;
  }

 private:
  std::vector<int32_t> index_;
  std::vector<uint8_t> pending_;
};

// The view-dependent decoding of one voxel.
class ViewDecoder {
 public:
  ViewDecoder(MeshVoxel& voxel, PStream& stream, const HashMap<int32_t, int64_t>& positions, int64_t fileSize)
      : voxel_(voxel), stream_(stream), positions_(positions), fileSize_(fileSize) {}

  // Decodes into the output arrays; kNoOutput when a channel is missing or
  // an index of the file is out of range.
  ErrorCode decode(MeshDetailViewProvider& view, float detailScale, char argument, Step& step);
  // Places the outputs in a new channel block of `total` more bytes.
  ErrorCode place(uint64_t total, uint64_t& offset);

 private:
  ErrorCode read(int id, StoredChannel& into, uint32_t elementSize, bool& found);
  Step cornerValuesOfLevelZero(const float camera[3], float pixel);
  Step readLevels(ErrorCode& e);
  Step refine();
  Step visitCorners(int lev, uint32_t t, const float r[3], int32_t out[3], int32_t outNormal[3],
                    int32_t outMap[3]);
  bool vertexCorner(const StoredChannel* const* levelArrays, DetailRemap& remap, std::vector<float>& out,
                    int lev, uint32_t v, uint32_t ref, float r, int32_t& outIndex);

  MeshVoxel& voxel_;
  PStream& stream_;
  const HashMap<int32_t, int64_t>& positions_;
  int64_t fileSize_;

  int levelCount_ = 0;  // L
  int deepest_ = 0;     // D
  bool normals_ = false, info_ = false, map_ = false;
  std::vector<const MeshChannel*> mapChannels_;
  std::unique_ptr<DetailLevel[]> levels_;
  StoredChannel errors_;
  std::vector<std::unique_ptr<StoredChannel>> mapValues_;
  uint32_t mapValueCount_ = 0;
  DetailQueue queue_;

  std::vector<float> outVertices_, outNormals_;
  std::vector<int32_t> outTriangles_, outNormalTriangles_, outInfo_, outMapTriangles_;
  std::vector<std::vector<uint8_t>> outMapValues_;
};

ErrorCode ViewDecoder::read(int id, StoredChannel& into, uint32_t elementSize, bool& found) {
  const MeshChannel* h = voxel_.getChannel(id);
  found = h && (elementSize == 0 ? h->elementSize > 0 : h->elementSize == elementSize);
  if (!found) return ErrorCode();
  return readStored(stream_, positions_, *h, into, fileSize_);
}

ErrorCode ViewDecoder::decode(MeshDetailViewProvider& view, float detailScale, char argument, Step& step) {
  step = Step::kNoOutput;
  const MeshChannel* c0 = voxel_.getChannel(0);
  levelCount_ = levelCountOf(*c0);
  for (int i = 0; i < voxel_.channelCount; ++i)
    if (isMapValues(voxel_.channels[i].id)) mapChannels_.push_back(&voxel_.channels[i]);

  float angle = 0.0f, divisor = 1.0f, camera[3] = {0.0f, 0.0f, 0.0f};
  view.getViewParams(angle, divisor, camera, argument);
  const float pixel = std::tan(angle / divisor) * detailScale;

  levels_ = std::make_unique<DetailLevel[]>(size_t(std::max(levelCount_, 1)));
  DetailLevel& zero = levels_[0];
  bool found = false;
  ErrorCode e;
  if ((e = read(0, zero.vertices, 12, found)) || !found) return e;
  if ((e = read(c0->depId, zero.triangles, 12, found)) || !found) return e;
  if ((e = read(30000, errors_, 4, found)) || !found) return e;
  if (const MeshChannel* c4 = voxel_.getChannel(4)) {
    if ((e = read(4, zero.normals, 12, found)) || !found) return e;
    if ((e = read(c4->depId, zero.normalTriangles, 12, found)) || !found) return e;
    normals_ = true;
  }
  if (voxel_.getChannel(6)) {
    if ((e = read(6, zero.info, 12, found)) || !found) return e;
    info_ = true;
  }
  // The output map triangles go to channel 2000, so without it there are no
  // map channels either.
  if (!mapChannels_.empty() && voxel_.getChannel(2000)) {
    map_ = true;
    mapValueCount_ = UINT32_MAX;
    for (const MeshChannel* m : mapChannels_) {
      mapValues_.push_back(std::make_unique<StoredChannel>());
      if ((e = read(m->id, *mapValues_.back(), 0, found))) return e;
      map_ = map_ && found;
      mapValueCount_ = std::min(mapValueCount_, mapValues_.back()->count());
    }
    if (map_) {
      if ((e = read(mapChannels_.back()->depId, zero.mapTriangles, 12, found))) return e;
      map_ = found;
    }
    if (!map_) mapValues_.clear();
  }

  if (cornerValuesOfLevelZero(camera, pixel) == Step::kNoOutput) return ErrorCode();
  if (readLevels(e) == Step::kNoOutput || e) return e;
  if (refine() == Step::kNoOutput) return ErrorCode();
  step = Step::kGoOn;
  return ErrorCode();
}

Step ViewDecoder::cornerValuesOfLevelZero(const float camera[3], float pixel) {
  const DetailLevel& zero = levels_[0];
  const float levels = float(levelCount_);
  float deepest = 0.0f;
  for (uint32_t t = 0; t < zero.triangles.count(); ++t) {
    uint32_t h[3];
    for (int k = 0; k < 3; ++k) {
      const int32_t v = zero.triangles.ints(t)[k];
      if (v < 0 || uint32_t(v) >= zero.vertices.count() || uint32_t(v) >= errors_.count())
        return Step::kNoOutput;
      const float* p = zero.vertices.floats(uint32_t(v));
      const float dx = p[0] - camera[0], dy = p[1] - camera[1], dz = p[2] - camera[2];
      float error;
      std::memcpy(&error, errors_.element(uint32_t(v)), 4);
      float c = error / (std::sqrt(dx * dx + dy * dy + dz * dz) * pixel);
      // A camera on the vertex, or a broken error, gives no number.
      if (!(c >= 0.0f)) c = 0.0f;
      c = std::min({c, levels, kMaxCornerValue});
      if (deepest < c) {
        const float whole = std::trunc(c);
        deepest = whole + (c - whole >= 0.01f ? 1.0f : 0.0f);
      }
      h[k] = std::min(uint32_t(c * 100.0f), kMaxHundredths);
    }
    queue_.push(int32_t(t), packCorners(h));
  }
  queue_.push(-1, 0);
  deepest_ = std::min(levelCount_ - 1, int(deepest));
  return Step::kGoOn;
}

Step ViewDecoder::readLevels(ErrorCode& e) {
  for (int u = 1; u <= deepest_; ++u) {
    DetailLevel& level = levels_[size_t(u)];
    bool found = false;
    const MeshChannel* v = voxel_.getChannel(30000 + u);
    if (!v) return Step::kNoOutput;
    if ((e = read(30000 + u, level.vertices, 12, found)) || !found) return Step::kNoOutput;
    if ((e = read(v->depId, level.triangles, 12, found)) || !found) return Step::kNoOutput;
    if (normals_) {
      const MeshChannel* n = voxel_.getChannel(30128 + u);
      if (!n) return Step::kNoOutput;
      if ((e = read(30128 + u, level.normals, 12, found)) || !found) return Step::kNoOutput;
      if ((e = read(n->depId, level.normalTriangles, 12, found)) || !found) return Step::kNoOutput;
    }
    if (info_ && ((e = read(30256 + u, level.info, 12, found)) || !found)) return Step::kNoOutput;
    if (map_ && ((e = read(30640 + u, level.mapTriangles, 12, found)) || !found)) return Step::kNoOutput;
  }
  return Step::kGoOn;
}

// One vertex (or normal) corner of a triangle of level `lev`. Returns false
// when the file's arrays do not hold the index.
bool ViewDecoder::vertexCorner(const StoredChannel* const* levelArrays, DetailRemap& remap,
                               std::vector<float>& out, int lev, uint32_t v, uint32_t ref, float r,
                               int32_t& outIndex) {
  const float whole = std::trunc(r);
  const int lvl = std::min({levelCount_ - 1, int(whole), deepest_});
  const float frac = r - whole;
  const bool blends = frac > 0.001f && lvl < levelCount_ - 1 && lvl < deepest_;
  const StoredChannel& at = *levelArrays[lvl];
  const StoredChannel* next = blends ? levelArrays[lvl + 1] : nullptr;

  auto blendToward = [&](float* p, const float* q) {
    for (int i = 0; i < 3; ++i) p[i] = (1.0f - frac) * p[i] + frac * q[i];
  };
  // Half the position of the triangle's reference vertex; one that has no
  // output yet (it is this corner) gives its own position at this level.
  auto halfOfReference = [&](float half[3]) {
    const int32_t refOut = remap.index(ref);
    const float* p = refOut >= 0 ? &out[size_t(refOut) * 3] : levelArrays[lev]->floats(ref);
    for (int i = 0; i < 3; ++i) half[i] = 0.5f * p[i];
  };

  const int32_t existing = remap.index(v);
  if (existing < 0) {
    const int32_t index = int32_t(out.size() / 3);
    float p[3];
    bool pending = false;
    if (v < at.count()) {
      std::memcpy(p, at.floats(v), sizeof p);
      if (next) {
        if (v >= next->count()) return false;
        blendToward(p, next->floats(v));
      }
    } else {
      halfOfReference(p);
      pending = true;
    }
    out.insert(out.end(), p, p + 3);
    remap.set(v, index, pending);
    outIndex = index;
  } else if (remap.pending(v)) {
    float half[3];
    halfOfReference(half);
    float* p = &out[size_t(existing) * 3];
    for (int i = 0; i < 3; ++i) p[i] += half[i];
    if (next && v < next->count()) blendToward(p, next->floats(v));
    remap.set(v, existing, false);
    outIndex = existing;
  } else {
    outIndex = existing;
  }
  return true;
}

Step ViewDecoder::refine() {
  size_t vertexSlots = 0, normalSlots = 0;
  for (int u = 0; u <= deepest_; ++u) {
    vertexSlots = std::max<size_t>(vertexSlots, levels_[size_t(u)].vertices.count());
    if (normals_) normalSlots = std::max<size_t>(normalSlots, levels_[size_t(u)].normals.count());
  }
  DetailRemap vertexRemap(vertexSlots), normalRemap(normalSlots);
  std::vector<int32_t> mapRemap(map_ ? mapValueCount_ : 0, -1);
  int32_t mapOutCount = 0;
  outMapValues_.resize(mapValues_.size());

  std::vector<const StoredChannel*> vertexArrays, normalArrays;
  for (int u = 0; u <= deepest_; ++u) {
    vertexArrays.push_back(&levels_[size_t(u)].vertices);
    normalArrays.push_back(&levels_[size_t(u)].normals);
  }

  int lev = 0;
  DetailQueueNode node;
  while (queue_.pop(node)) {
    if (queue_.empty()) break;
    if (node.triangle < 0) {
      ++lev;
      queue_.push(-1, 0);
      continue;
    }
    const DetailLevel& level = levels_[size_t(lev)];
    const uint32_t t = uint32_t(node.triangle);
    uint32_t h[3];
    unpackCorners(node.corners, h);
    float r[3];
    int target = 0;
    for (int k = 0; k < 3; ++k) {
      r[k] = remapCornerValue(float(h[k]) / 100.0f);
      target = std::max(target, int(std::ceil(r[k])));
    }

    // Corners in ascending order of vertex index; the first is the
    // triangle's reference.
    const int32_t* tv = level.triangles.ints(t);
    for (int k = 0; k < 3; ++k)
      if (tv[k] < 0 || uint32_t(tv[k]) >= level.vertices.count()) return Step::kNoOutput;
    int order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&](int a, int b) { return tv[a] < tv[b]; });
    const int refCorner = order[0];

    const int32_t* tn = nullptr;
    if (normals_) {
      if (t >= level.normalTriangles.count()) return Step::kNoOutput;
      tn = level.normalTriangles.ints(t);
      for (int k = 0; k < 3; ++k)
        if (tn[k] < 0 || uint32_t(tn[k]) >= level.normals.count()) return Step::kNoOutput;
    }
    const int32_t* tm = nullptr;
    if (map_) {
      if (t >= level.mapTriangles.count()) return Step::kNoOutput;
      tm = level.mapTriangles.ints(t);
      for (int k = 0; k < 3; ++k)
        if (tm[k] < 0 || uint32_t(tm[k]) >= mapValueCount_) return Step::kNoOutput;
    }

    int32_t outV[3], outN[3], outM[3];
    for (int k : order) {
      if (!vertexCorner(vertexArrays.data(), vertexRemap, outVertices_, lev, uint32_t(tv[k]),
                        uint32_t(tv[refCorner]), r[k], outV[k]))
        return Step::kNoOutput;
      if (normals_ && !vertexCorner(normalArrays.data(), normalRemap, outNormals_, lev, uint32_t(tn[k]),
                                    uint32_t(tn[refCorner]), r[k], outN[k]))
        return Step::kNoOutput;
      if (map_) {
        const uint32_t m = uint32_t(tm[k]);
        if (mapRemap[m] < 0) {
          mapRemap[m] = mapOutCount++;
          for (size_t j = 0; j < mapValues_.size(); ++j) {
            const uint8_t* value = mapValues_[j]->element(m);
            outMapValues_[j].insert(outMapValues_[j].end(), value, value + mapValues_[j]->c.elementSize);
          }
        }
        outM[k] = mapRemap[m];
      }
    }

    if (lev == levelCount_ - 1 || lev >= target || lev == deepest_) {
      outTriangles_.insert(outTriangles_.end(), outV, outV + 3);
      if (normals_) outNormalTriangles_.insert(outNormalTriangles_.end(), outN, outN + 3);
      if (info_) {
        if (t >= level.info.count()) return Step::kNoOutput;
        const int32_t* i = level.info.ints(t);
        outInfo_.insert(outInfo_.end(), i, i + 3);
      }
      if (map_) outMapTriangles_.insert(outMapTriangles_.end(), outM, outM + 3);
      continue;
    }

    // Children 4t to 4t + 3 of the next level: a corner shared with the
    // parent keeps its value, an edge midpoint gets the mean of its edge's
    // ends (half of each parent corner it shares a child with).
    const DetailLevel& finer = levels_[size_t(lev) + 1];
    if (uint64_t(t) * 4 + 3 >= finer.triangles.count()) return Step::kNoOutput;
    const uint32_t first = t * 4;
    bool hasParentCorner[4] = {};
    uint32_t childValues[4][3];
    for (int j = 0; j < 4; ++j) {
      const int32_t* cv = finer.triangles.ints(first + uint32_t(j));
      for (int k = 0; k < 3; ++k) {
        int parent = -1;
        for (int p = 0; p < 3; ++p)
          if (cv[k] == tv[p]) parent = p;
        if (parent >= 0) {
          childValues[j][k] = h[parent];
          hasParentCorner[j] = true;
          continue;
        }
        uint32_t sum = 0;
        for (int p = 0; p < 3; ++p) {
          bool shares = false;
          for (int j2 = 0; j2 < 4 && !shares; ++j2) {
            const int32_t* other = finer.triangles.ints(first + uint32_t(j2));
            const bool hasCorner = other[0] == tv[p] || other[1] == tv[p] || other[2] == tv[p];
            const bool hasMid = other[0] == cv[k] || other[1] == cv[k] || other[2] == cv[k];
            shares = hasCorner && hasMid;
          }
          if (shares) sum += h[p] / 2;
        }
        childValues[j][k] = std::min(sum, kMaxHundredths);
      }
    }
    for (bool withCorner : {true, false})
      for (int j = 0; j < 4; ++j)
        if (hasParentCorner[j] == withCorner)
          queue_.push(int32_t(first + uint32_t(j)), packCorners(childValues[j]));
  }
  return Step::kGoOn;
}

ErrorCode ViewDecoder::place(uint64_t total, uint64_t& offset) {
  struct Output {
    int id;
    const void* data;
    uint64_t bytes;
    uint32_t count;
  };
  std::vector<Output> outputs;
  auto add = [&](int id, const void* data, uint64_t bytes, uint32_t elementSize) {
    outputs.push_back({id, data, bytes, uint32_t(bytes / elementSize)});
  };
  add(0, outVertices_.data(), outVertices_.size() * 4, 12);
  add(1, outTriangles_.data(), outTriangles_.size() * 4, 12);
  if (normals_) {
    add(4, outNormals_.data(), outNormals_.size() * 4, 12);
    add(5, outNormalTriangles_.data(), outNormalTriangles_.size() * 4, 12);
  }
  if (info_) add(6, outInfo_.data(), outInfo_.size() * 4, 12);
  if (map_) {
    add(2000, outMapTriangles_.data(), outMapTriangles_.size() * 4, 12);
    for (size_t j = 0; j < mapChannels_.size(); ++j)
      add(mapChannels_[j]->id, outMapValues_[j].data(), outMapValues_[j].size(),
          mapChannels_[j]->elementSize);
  }

  uint64_t own = 0;
  for (const Output& o : outputs) own += roundUp8(o.bytes);
  if (own + total) {
    voxel_.cache->channelMemory = zorv::allocate(size_t(own + total));
    if (!voxel_.cache->channelMemory)
      return ErrorCode(kDecode, -1, "Memory allocation failed for %llu bytes",
                       static_cast<unsigned long long>(own + total));
  }
  auto* block = static_cast<uint8_t*>(voxel_.cache->channelMemory);
  offset = 0;
  for (const Output& o : outputs) {
    MeshChannel* c = voxel_.getChannel(o.id);
    if (!c) continue;
    c->freeData();
    c->data = block + offset;
    c->numElements = o.count;
    if (o.bytes) std::memcpy(c->data, o.data, size_t(o.bytes));
    offset += roundUp8(o.bytes);
  }
  return ErrorCode();
}

// The channel a channel of level 0 is replaced by at level u, or -1.
int replacementAtLevel(int id, int u) {
  switch (id) {
    case 0:
      return 30000 + u;
    case 1:
      return 30064 + u;
    case 4:
      return 30128 + u;
    case 5:
      return 30192 + u;
    case 6:
      return 30256 + u;
    default:
      break;
  }
  if (isMapValues(id)) return id;
  // Every map channel shares the map triangles of a level.
  if (isMapTriangles(id)) return 30640 + u;
  return -1;
}

}  // namespace

ErrorCode MeshVoxel::decodeDetailLevels(PStream& stream, const HashMap<int32_t, int64_t>& positions,
                                        uint64_t total, uint64_t& offset, int detailLevel, float detailScale,
                                        char detailFlag, int64_t fileSize) {
  offset = 0;
  // The preview-level table belongs to the full-detail geometry that the
  // decoding replaces.
  if (MeshChannel* table = getChannel(10)) {
    table->freeData();
    table->data = nullptr;
  }
  for (int i = 0; i < channelCount; ++i) {
    if (!isDetailLevelChannel(channels[i].id)) continue;
    channels[i].freeData();
    channels[i].data = nullptr;
  }
  const MeshChannel* vertices = getChannel(0);
  if (!vertices) return ErrorCode();
  const int levels = levelCountOf(*vertices);

  if (userData) {
    ViewDecoder decoder(*this, stream, positions, fileSize);
    Step step = Step::kNoOutput;
    ErrorCode e =
        decoder.decode(*static_cast<MeshDetailViewProvider*>(userData), detailScale, detailFlag, step);
    if (e) return e;
    if (step == Step::kNoOutput) {
      if (total) {
        cache->channelMemory = zorv::allocate(size_t(total));
        if (!cache->channelMemory) return ErrorCode(kDecode, -1, "Memory allocation failed");
      }
      return ErrorCode();
    }
    return decoder.place(total, offset);
  }

  // One fixed level: each geometry channel takes the data of its
  // replacement, read by the replacement's own header. A missing
  // replacement, or one of another element size, keeps level 0. The map
  // channels share the map triangles of a level, so a replacement may serve
  // several channels: each takes its stored count.
  const int u = std::min(detailLevel, levels - 1);
  struct Replaced {
    MeshChannel* channel;
    const MeshChannel* from;
    uint32_t storedCount;
  };
  std::vector<Replaced> replaced;
  for (int i = 0; i < channelCount; ++i) {
    MeshChannel& k = channels[i];
    const int r = replacementAtLevel(k.id, u);
    if (r < 0) continue;
    const MeshChannel* from = u >= 1 ? getChannel(r) : nullptr;
    if (!from || from->elementSize != k.elementSize) from = &k;
    replaced.push_back({&k, from, from->numElements});
  }
  uint64_t own = 0;
  for (Replaced& x : replaced) {
    x.channel->numElements = x.storedCount;
    own += roundUp8(x.channel->dataSize());
  }
  if (own + total) {
    cache->channelMemory = zorv::allocate(size_t(own + total));
    if (!cache->channelMemory)
      return ErrorCode(kDecode, -1, "Memory allocation failed for %llu bytes",
                       static_cast<unsigned long long>(own + total));
  }
  auto* block = static_cast<uint8_t*>(cache->channelMemory);
  for (const Replaced& x : replaced) {
    MeshChannel& k = *x.channel;
    k.freeData();
    k.data = block + offset;
    offset += roundUp8(k.dataSize());
    // An empty channel has no place in the block to read into.
    if (!k.dataSize()) continue;
    MeshChannel stored = *x.from;
    stored.numElements = x.storedCount;
    stored.flags &= ~MeshCache::kOwnsData;
    stored.data = k.data;
    ErrorCode e = stream.Seek(positionOf(positions, x.from->id));
    if (!e) e = readChannelData(stream, stored, false, fileSize);
    if (e) return e;
  }
  return ErrorCode();
}

}  // namespace ZUtils
