// The mesh path of a BLAS geometry: channel validation, welding corners
// into one interleaved vertex stream, neighbour data for subdivision,
// connected components and the per-device uploads.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "utils/core/lookup3.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/mesh_geometry_data.h"
#include "zvdx/device/log_handler.h"

namespace zvdx {
namespace {

// Turns a triangle mesh into the vertex, index and side buffers of a geometry. uploadMesh picks
// and checks the channels, fixes the float layout of a vertex, then walks the triangles: corners
// whose indices match in every stream are welded through KeyMap, and edges are paired by position
// hash for subdivision. Key streams and the code that unpacks a key must follow the same order,
// since only the place in the sequence links them. The welded result gives the counts and the mean
// perimeter, which feed the tessellation rate before the buffers are made. Constants are set on
// the CPU side here; init uploads them.
constexpr uint32_t kSeamBit = 0x20000000;

// The variable is read on the first call and the answer kept for the life of the process, so later
// changes have no effect. %i also accepts hexadecimal and octal, so 0x1 enables it; text that does
// not begin with a number does not.
bool treeAnimationEnabled() {
  static const bool enabled = [] {
    const char* text = std::getenv("ZVDX_ENABLE_TREE_ANIM");
    int value = 0;
    return text && std::sscanf(text, "%i", &value) == 1 && value != 0;
  }();
  return enabled;
}

// A null pointer must not reach a %s conversion, so names go through this before they are logged.
const char* orEmpty(const ZUtils::CharString& s) { return s.ptr() ? s.ptr() : ""; }

uint32_t floatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
// s must be 1 to 31, because shifting a 32-bit value by 32 is undefined.
uint32_t rotl(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }
// Works on bit patterns, so vertices with different indices but bitwise equal coordinates hash
// alike. Without the rotations, (1, 2, 3) and (3, 2, 1) would collide.
uint32_t vertexHash(const ZUtils::Vector& p) {
  return rotl(floatBits(p.z), 11) ^ rotl(floatBits(p.y), 21) ^ floatBits(p.x);
}

bool isFinite(const ZUtils::Vector& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// One indexed stream of the corner key: where its index of corner c of
// triangle t lies in `faces`.
struct KeyStream {
  const int* faces;
  int64_t offset;  // added to 3t + c (the second UV set reads 3 x triangles further on)
};

// The welded vertices' key tuples, K ints each, and an open-addressing map
// from key to welded vertex that grows at a load of 0.8.
class KeyMap {
 public:
  // The number of slots must stay a power of two, because probes wrap with a mask; doubling from
  // 16 keeps it so.
  explicit KeyMap(int keyInts) : m_k(keyInts) { m_slots.assign(16, -1); }

  // The pointer goes stale at the next add, which may move m_keys.
  const int32_t* key(int32_t vertex) const { return m_keys.data() + size_t(vertex) * size_t(m_k); }
  bool equal(int32_t vertex, const int32_t* k) const {
    return std::memcmp(key(vertex), k, size_t(m_k) * 4) == 0;
  }
  // The welded vertex of `k`, or -1.
  int32_t find(const int32_t* k, uint32_t h) const {
    const size_t mask = m_slots.size() - 1;
    // Linear probing without a bound of its own: the loop ends because the load limit in add
    // leaves free slots.
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const int32_t v = m_slots[i];
      if (v < 0) return -1;
      if (equal(v, k)) return v;
    }
  }
  // Adds `k` as welded vertex number count().
  int32_t add(const int32_t* k, uint32_t h) {
    const int32_t v = count();
    m_keys.insert(m_keys.end(), k, k + m_k);
    // With 16 slots the 13th key triggers growth, as 13 * 5 = 65 exceeds 64. grow places all keys,
    // including the one just appended, so add must not place it a second time.
    if (size_t(v + 1) * 5 > m_slots.size() * 4)
      grow();
    else
      place(v, h);
    return v;
  }
  int32_t count() const { return int32_t(m_keys.size() / size_t(m_k)); }
  uint32_t hash(const int32_t* k) const { return ZUtils::hashlittle(k, size_t(m_k) * 4, 0); }

 private:
  // Does not look for an equal key, so the caller must know that the key is new.
  void place(int32_t v, uint32_t h) {
    const size_t mask = m_slots.size() - 1;
    size_t i = h & mask;
    while (m_slots[i] >= 0) i = (i + 1) & mask;
    m_slots[i] = v;
  }
  void grow() {
    m_slots.assign(m_slots.size() * 2, -1);
    for (int32_t v = 0; v < count(); ++v) place(v, hash(key(v)));
  }
  int m_k;
  std::vector<int32_t> m_keys;
  std::vector<int32_t> m_slots;
};

struct DataChannel {
  const GeometryChannel* channel;
  int sets;        // 1 or 2 index sets
  int components;  // per set
  // Appended in the order of the welded vertices, sets * components floats for each.
  std::vector<float> values;
};

}  // namespace

// Union-find over position indices: triangles linked by shared indices get the same number,
// counted from 0 in order of first appearance. The triangles (0, 1, 2), (2, 3, 4) and (5, 6, 7)
// give 0, 0, 1. Indices must already lie between 0 and vertexCount - 1. Empty input gives an empty
// vector and a count of 0.
std::vector<int32_t> computeConnectedComponents(int32_t vertexCount, const int* faces, int32_t triangleCount,
                                                int32_t& componentCount) {
  componentCount = 0;
  std::vector<int32_t> out;
  if (triangleCount < 1 || !faces || vertexCount < 1) return out;
  // One array holds three states: 0 or more is a parent, -1 a root without a number, and -2 - n a
  // root with component number n. A negative value ends the walk in find, so roots can be numbered
  // while find is still in use.
  std::vector<int32_t> parent(size_t(vertexCount), -1);
  auto find = [&](int32_t v) {
    int32_t r = v;
    while (parent[size_t(r)] >= 0) r = parent[size_t(r)];
    // The second pass points the vertices on the path straight at the root, which keeps later
    // lookups short.
    while (parent[size_t(v)] >= 0) {
      const int32_t next = parent[size_t(v)];
      parent[size_t(v)] = r;
      v = next;
    }
    return r;
  };
  auto unite = [&](int32_t a, int32_t b) {
    const int32_t ra = find(a), rb = find(b);
    if (ra != rb) parent[size_t(rb)] = ra;
  };
  for (int32_t t = 0; t < triangleCount; ++t) {
    unite(faces[3 * t], faces[3 * t + 1]);
    unite(faces[3 * t], faces[3 * t + 2]);
  }
  out.resize(size_t(triangleCount));
  for (int32_t t = 0; t < triangleCount; ++t) {
    const int32_t r = find(faces[3 * t]);
    if (parent[size_t(r)] == -1) parent[size_t(r)] = -2 - componentCount++;
    // Undoes the encoding: the root of component 1 holds -3, and 3 - 2 is 1 again.
    out[size_t(t)] = -parent[size_t(r)] - 2;
  }
  return out;
}

// Expects the constants as init prepared them, because words of absent features, such as the
// normal flag, are not written here. Optional channels that fail their checks are logged and left
// out rather than failing the upload.
void BLASGeometry::uploadMesh(const std::vector<Device*>& devices, const MeshGeometryData& input) {
  const int32_t T = input.triangleCount;
  const char* meshName = orEmpty(input.name);

  // The channels the upload reads.
  const GeometryChannel* positions = nullptr;
  const GeometryChannel* normals = nullptr;
  for (const GeometryChannel& c : input.channels) {
    if (!positions && c.kind == GeometryChannel::kPositions) positions = &c;
    if (!normals && c.kind == GeometryChannel::kNormals) normals = &c;
  }
  if (!positions || !hasValidChannel(*positions, T)) return;  // refused by addGeometry already
  const GeometryChannel* colors = nullptr;
  for (const GeometryChannel& c : input.colorChannels)
    if (c.kind == GeometryChannel::kColors) {
      colors = &c;
      break;
    }
  const FaceDataChannel<int>* idChannel = nullptr;
  const FaceDataChannel<int>* edgeVisibility = nullptr;
  for (const FaceDataChannel<int>& f : input.faceChannels) {
    if (!idChannel && f.kind == FaceDataChannel<int>::kMaterialIds) idChannel = &f;
    if (!edgeVisibility && f.kind == FaceDataChannel<int>::kEdgeVisibility) edgeVisibility = &f;
  }

  // Material-id mode: the one id all triangles share, or -(ids per triangle) when they differ.
  const int* ids = nullptr;
  int idsPerTriangle = 0;
  if (idChannel && idChannel->data.data()) {
    // Two ids per triangle lie in two blocks, so triangle t has ids[t] and ids[t + T]. With any
    // other count the ids are not used.
    if (idChannel->data.count() == T)
      idsPerTriangle = 1;
    else if (int64_t(idChannel->data.count()) == 2 * int64_t(T))
      idsPerTriangle = 2;
    if (idsPerTriangle) ids = idChannel->data.data();
  }
  int32_t mode = 0;
  if (ids) {
    bool seen = false;
    for (int32_t i = 0, n = idChannel->data.count(); i < n; ++i) {
      const int id = ids[i];
      // Negative ids have no say in the mode. Ids 4, -1, 4 give 4; ids 4, 7 give -1, or -2 with
      // two ids per triangle; if all are negative the mode stays 0.
      if (id < 0) continue;
      if (!seen) {
        mode = id;
        seen = true;
      } else if (id != mode) {
        mode = -idsPerTriangle;
        break;
      }
    }
  }

  // Normals.
  int floats = 3;
  const bool hasNormals = normals && hasValidChannel(*normals, T);
  if (hasNormals) {
    constants[kHasNormalWord] = 1;
    floats += 3;
  } else if (normals) {
    logWarning(&logHandler, "Invalid normals provided for mesh '%s', they will be ignored !", meshName);
  }

  // UV channels: the primary one goes into the vertex, the others become data channels.
  std::vector<const GeometryChannel*> validUVs;
  for (const GeometryChannel& c : input.channels) {
    if (c.kind != GeometryChannel::kUVs) continue;
    if (hasValidChannel(c, T))
      validUVs.push_back(&c);
    else
      logWarning(&logHandler,
                 "Invalid UVs (idx : %d, name : '%s') provided for mesh '%s', they will be ignored !",
                 c.index, orEmpty(c.name), meshName);
  }
  const GeometryChannel* primary = nullptr;
  for (const GeometryChannel* c : validUVs)
    if (c->primary) {
      primary = c;
      break;
    }
  if (!primary && !validUVs.empty()) primary = validUVs[0];
  // A third component is stored only if some vertex has a z beyond 1e-12, so flat UVs cost one
  // float less per vertex and set.
  auto componentsOf = [](const GeometryChannel& c) {
    for (const ZUtils::Vector& v : c.vertices)
      if (std::fabs(v.z) > 1e-12f) return 3;
    return 2;
  };
  // hasValidChannel has let through only 3T or 6T indices for UVs, so this one test tells the two
  // cases apart.
  auto setsOf = [T](const GeometryChannel& c) { return int64_t(c.faces.count()) == 6 * int64_t(T) ? 2 : 1; };
  int primarySets = 0, primaryComponents = 0;
  if (primary) {
    primarySets = setsOf(*primary);
    primaryComponents = componentsOf(*primary);
    constants[kPrimaryUVSetsWord] = uint32_t(primarySets);
    constants[kPrimaryUVComponentsWord] = uint32_t(primaryComponents);
    // Position, normal and one set of two-component UVs make 3 + 3 + 2 = 8 floats.
    floats += primarySets * primaryComponents;
  }
  std::vector<DataChannel> data;
  const bool tree = treeAnimationEnabled();
  for (const GeometryChannel* c : validUVs) {
    if (c == primary) continue;
    if (int(data.size()) >= kMaxDataChannels) {
      logWarning(&logHandler,
                 "UV channel (idx : %d, name : '%s') in mesh '%s' dropped because the maximum number (%d) of "
                 "supported UV channels was already reached !",
                 c->index, orEmpty(c->name), meshName, kMaxDataChannels);
      continue;
    }
    const int slot = int(data.size());
    DataChannel dc{c, setsOf(*c), componentsOf(*c), {}};
    // Descriptors lie four words apart, one for each slot. The slot is also the position in data
    // and, added to kFirstUVSet, the channel that receives the values.
    uint32_t* descriptor = &constants[kFirstDataChannelWord + 4 * slot];
    descriptor[0] = uint32_t(c->index);
    descriptor[1] = uint32_t(c->setId);
    descriptor[2] = uint32_t(dc.components * dc.sets);
    if (tree && c->role == GeometryChannel::kRoleWindCandidate) {
      if (c->index == 0) {
        constants[kChannelRoleWord] = 3;
        constants[kChannelOfRoleWord] = uint32_t(slot);
      } else if (c->index == GeometryChannel::kWindAnimationMapChannel) {
        constants[kChannelRoleWord] = 3;
        constants[kWindChannelWord] = uint32_t(slot);
        // This channel is cut to one float per vertex. The descriptor was filled above and has to
        // be corrected as well; dc.sets also decides how many key streams the channel adds.
        dc.components = 1;
        dc.sets = 1;
        descriptor[2] = 1;
      }
    }
    data.push_back(std::move(dc));
  }

  // Vertex colours.
  if (colors) {
    const bool valid = colors->kind != GeometryChannel::kNone && colors->vertexCount() > 0 &&
                       colors->hasVertexData() && colors->faces.count() > 0 && colors->faces.data() &&
                       int64_t(colors->faces.count()) == 3 * int64_t(T) &&
                       std::all_of(colors->faces.begin(), colors->faces.end(),
                                   [&](int i) { return i >= 0 && i < colors->vertexCount(); });
    if (!valid) {
      logWarning(&logHandler, "Invalid Vertex Colors provided for mesh '%s', they will be ignored !",
                 meshName);
    } else if (int(data.size()) >= kMaxDataChannels) {
      logWarning(&logHandler,
                 "Vertex color data in mesh '%s' dropped because the maximum number (%d) of supported data "
                 "channels was already reached!",
                 meshName, kMaxDataChannels);
    } else {
      // Colours come after the UV channels, so they get a slot only if one is left, and their role
      // 4 replaces a role set in the loop above.
      const int slot = int(data.size());
      uint32_t* descriptor = &constants[kFirstDataChannelWord + 4 * slot];
      descriptor[0] = uint32_t(kVertexColorChannelId);
      descriptor[1] = uint32_t(-1);
      descriptor[2] = 4;
      constants[kChannelRoleWord] = 4;
      constants[kChannelOfRoleWord] = uint32_t(slot);
      data.push_back(DataChannel{colors, 1, 4, {}});
    }
  }
  constants[kDataChannelsWord] = uint32_t(data.size());

  // Subdivision guard.
  int32_t level = subdivision();
  // A positive level counts 4^level triangles for each input triangle, a negative one level
  // squared. One million triangles pass at level 5 (1.024e9) and fail at 6 (4.096e9); they pass at
  // -40 (1.6e9) and fail at -50 (2.5e9). The local level is cleared too, because the velocity and
  // neighbour choices below depend on it.
  if (level != 0) {
    const double size =
        level > 0 ? double(T) * std::pow(4.0, double(level)) : double(T) * double(level) * level;
    if (size > 2147483647.0) {
      logWarning(&logHandler, "Skipping subdivision for object '%s' which is too large.", meshName);
      setSubdivision(0);
      level = 0;
    }
  }

  // Velocities close the vertex of a mesh that deforms as it is; refined
  // and displaced vertices are made without them.
  const ZUtils::Vector* V = level == 0 && input.velocities.count() == positions->vertices.count()
                                ? input.velocities.data()
                                : nullptr;
  // Offset of the velocity in floats, taken before floats grows: 8 after a position, a normal and
  // two UV floats. 0 can stand for no velocity, since the position occupies that place.
  constants[kVelocityFloatWord] = V ? uint32_t(floats) : 0u;
  if (V) floats += 3;

  // The interleaved vertex.
  constants[kVertexStrideWord] = uint32_t(floats);
  vertexStride = uint32_t(4 * floats);
  const bool neighbours = level != 0;
  std::vector<int32_t> neighbor;
  std::vector<int32_t> seam;
  if (neighbours) {
    // -1 marks an edge for which no partner has been found.
    neighbor.assign(size_t(3) * size_t(T), -1);
    if (primary) seam.assign(size_t(positions->vertices.count()), -1);
  }

  // Weld: corners with the same index in every channel share one vertex.
  std::vector<KeyStream> streams;
  // Positions must be the first stream, because the weld loop reads k[0] as the position index.
  streams.push_back({positions->faces.data(), 0});
  if (hasNormals) streams.push_back({normals->faces.data(), 0});
  for (int s = 0; s < primarySets; ++s) streams.push_back({primary->faces.data(), 3 * int64_t(T) * s});
  for (const DataChannel& dc : data)
    for (int s = 0; s < dc.sets; ++s) streams.push_back({dc.channel->faces.data(), 3 * int64_t(T) * s});
  const int K = int(streams.size());
  KeyMap keys(K);
  const int32_t positionCount = positions->vertices.count();
  const ZUtils::Vector* P = positions->vertices.data();
  const int* PF = positions->faces.data();
  // For each position, the first welded vertex made from it; corners that repeat its key are
  // resolved without hashing.
  std::vector<int32_t> firstWelded(size_t(positionCount), -1);
  std::vector<uint8_t> finite(static_cast<size_t>(positionCount));
  for (int32_t v = 0; v < positionCount; ++v) finite[size_t(v)] = isFinite(P[v]);

  std::vector<float> interleaved;
  interleaved.reserve(size_t(positionCount) * size_t(floats));
  std::vector<uint32_t> tris;
  tris.reserve(size_t(3) * size_t(T));
  std::vector<int32_t> outIds, outSecondIds;
  std::unordered_map<uint64_t, uint32_t> openEdges;
  if (neighbours) openEdges.reserve(size_t(T) * 2);
  int32_t key[64];
  std::vector<int32_t> bigKey;
  // Up to 64 streams fit the stack array. A longer key lives in bigKey, which must not be resized
  // while k points into it.
  int32_t* k = K <= 64 ? key : (bigKey.resize(size_t(K)), bigKey.data());
  int32_t nonFinite = 0;

  for (int32_t t = 0; t < T; ++t) {
    if (ids) {
      // Only -1 drops a triangle; other negative ids are kept.
      const bool dropped = ids[t] == -1 || (idsPerTriangle == 2 && ids[t + T] == -1);
      if (dropped) continue;
    }
    const int a = PF[3 * t], b = PF[3 * t + 1], c = PF[3 * t + 2];
    // A triangle with a non-finite corner cannot be traced; it would also
    // poison the bounds and the tessellation rate.
    if (!finite[size_t(a)] || !finite[size_t(b)] || !finite[size_t(c)]) {
      ++nonFinite;
      continue;
    }
    if (ids && mode < 0) {
      // Pushed only once the triangle is sure to be kept, so the ids stay parallel to tris.
      outIds.push_back(ids[t]);
      if (idsPerTriangle == 2) outSecondIds.push_back(ids[t + T]);
    }
    for (int corner = 0; corner < 3; ++corner) {
      const int64_t at = 3 * int64_t(t) + corner;
      // The offset moves the second UV set on by 3T: with T = 10, corner 1 of triangle 2 reads
      // faces[7] for the first set and faces[37] for the second.
      for (int s = 0; s < K; ++s) k[s] = streams[size_t(s)].faces[at + streams[size_t(s)].offset];
      const int32_t pv = k[0];
      int32_t welded = firstWelded[size_t(pv)];
      // The key starts with the position index, so a position without a welded vertex cannot have
      // this key in the map and find is skipped. Otherwise its first vertex is compared before
      // anything is hashed.
      if (welded < 0 || !keys.equal(welded, k)) {
        const uint32_t h = keys.hash(k);
        const int32_t found = welded < 0 ? -1 : keys.find(k, h);
        if (found >= 0) {
          welded = found;
        } else {
          // The new number equals the vertices added so far, and the floats are appended in the
          // same order, so vertex v starts at v * floats in interleaved.
          const int32_t v = keys.add(k, h);
          if (firstWelded[size_t(pv)] < 0) firstWelded[size_t(pv)] = v;
          welded = v;
          const ZUtils::Vector& p = P[pv];
          interleaved.insert(interleaved.end(), {p.x, p.y, p.z});
          // s walks the key in the order the streams were pushed: position, normal, primary UV
          // sets, data channels. The velocity has no stream; it is read with the position index
          // and so does not split vertices.
          int s = 1;
          if (hasNormals) {
            const ZUtils::Vector& n = normals->vertices[k[s++]];
            interleaved.insert(interleaved.end(), {n.x, n.y, n.z});
          }
          for (int set = 0; set < primarySets; ++set) {
            const ZUtils::Vector& uv = primary->vertices[k[s++]];
            for (int comp = 0; comp < primaryComponents; ++comp) interleaved.push_back(uv[comp]);
          }
          if (V) {
            // A non-finite velocity becomes zero, so it does not cost the triangle.
            const ZUtils::Vector v = isFinite(V[pv]) ? V[pv] : ZUtils::Vector(0.0f, 0.0f, 0.0f);
            interleaved.insert(interleaved.end(), {v.x, v.y, v.z});
          }
          for (DataChannel& dc : data)
            for (int set = 0; set < dc.sets; ++set) {
              const int32_t i = k[s++];
              if (dc.channel->kind == GeometryChannel::kColors) {
                const ZUtils::AColor& col = dc.channel->colors[i];
                dc.values.insert(dc.values.end(), {col.color.r, col.color.g, col.color.b, col.alpha});
              } else {
                const ZUtils::Vector& uv = dc.channel->vertices[i];
                for (int comp = 0; comp < dc.components; ++comp) dc.values.push_back(uv[comp]);
              }
            }
        }
      }
      tris.push_back(uint32_t(welded));
    }

    // A triangle that repeats a position index has a collapsed edge with no neighbour to find. It
    // stays in tris but takes no part in the pairing.
    if (neighbours && a != b && b != c && a != c) {
      const int pc[3] = {a, b, c};
      for (int e = 0; e < 3; ++e) {
        uint32_t seamBit = 0;
        if (!seam.empty()) {
          const int32_t uv = primary->faces[3 * t + e];
          // The first UV index met at a position is the reference; a later corner with another
          // index marks the edge that starts there as a seam.
          int32_t& stored = seam[size_t(pc[e])];
          if (stored == -1)
            stored = uv;
          else if (stored != uv)
            seamBit = kSeamBit;
        }
        const uint32_t h0 = vertexHash(P[pc[e]]), h1 = vertexHash(P[pc[(e + 1) % 3]]);
        // Ordering the two hashes gives the same key from both sides, as neighbours with the same
        // winding run along their shared edge in opposite directions.
        const uint64_t edgeKey = h0 < h1 ? (uint64_t(h0) << 32 | h1) : (uint64_t(h1) << 32 | h0);
        // Bits 0 to 28 hold the triangle, bit 29 the seam mark and bits 30 and 31 the edge.
        // Triangle 5, edge 2 packs to 0x80000005, or 0xA0000005 on a seam. The triangle index
        // therefore has to fit in 29 bits.
        const uint32_t value = uint32_t(t) | (uint32_t(e) << 30) | seamBit;
        auto [it, fresh] = openEdges.try_emplace(edgeKey, value);
        if (!fresh) {
          const uint32_t stored = it->second;
          // The second triangle on an edge links both sides. If edge 1 of triangle 0 was stored as
          // 0x40000000 and triangle 5 arrives with edge 2, neighbor[17] gets 0x40000000 and
          // neighbor[1] gets 0x80000005.
          neighbor[size_t(3 * int64_t(t) + e)] = int32_t(seamBit | stored);
          const size_t partner = size_t(stored & 0x1FFFFFFF) * 3 + (stored >> 30);
          if (partner < neighbor.size()) neighbor[partner] = int32_t(value);
          // A paired edge leaves the map, so a third triangle on it opens a new entry instead of
          // overwriting the first pair.
          openEdges.erase(it);
        }
      }
    }
  }
  if (nonFinite)
    logWarning(&logHandler, "Dropped %d triangles with non-finite vertex positions in mesh '%s'.", nonFinite,
               meshName);

  // Kept triangles and their mean perimeter.
  vertexCount = keys.count();
  // Replaces the input count that init stored, since tris holds the kept triangles only;
  // kInputTrianglesWord still has the input count.
  triangleCount = int64_t(tris.size() / 3);
  // Only a variable rate needs the perimeter. It must be ready before updateTessellationRate
  // below, which divides it by the target length.
  if (subdivision() < 0 && triangleCount > 0) {
    double mean = 0;
    for (int64_t t = 0; t < triangleCount; ++t) {
      const float* q[3];
      for (int c = 0; c < 3; ++c)
        q[c] = interleaved.data() + size_t(tris[size_t(3 * t + c)]) * size_t(floats);
      double perimeter = 0;
      for (int c = 0; c < 3; ++c) {
        const float* u = q[c];
        const float* w = q[(c + 1) % 3];
        perimeter += std::sqrt(double(u[0] - w[0]) * (u[0] - w[0]) + double(u[1] - w[1]) * (u[1] - w[1]) +
                               double(u[2] - w[2]) * (u[2] - w[2]));
      }
      // A running mean avoids a large sum: perimeters 3 and 5 give 3, then 3 + (5 - 3) / 2 = 4.
      mean += (perimeter - mean) / double(t + 1);
    }
    meanPerimeter = float(mean);
  }

  // Variable tessellation rate.
  updateTessellationRate(-1.0f, tessellationLevel, false, true);

  // Buffers.
  resetChannel(kTangents, 12);
  // The element here is a float, not a vertex: 4 vertices of 8 floats count as 32 elements. The
  // data channels below are counted the same way.
  createAndFill(kVertices, devices, interleaved.data(), uint32_t(interleaved.size()), 4,
                " - Interleaved Vertices");
  createAndFill(kTriangles, devices, tris.data(), uint32_t(tris.size()), 4, " - Interleaved Tris");
  // Visits all slots, not just the used ones, so that the others give up buffers of an earlier
  // upload.
  for (int j = 0; j < kMaxDataChannels; ++j) {
    if (j < int(data.size()) && !data[size_t(j)].values.empty())
      createAndFill(kFirstUVSet + j, devices, data[size_t(j)].values.data(),
                    uint32_t(data[size_t(j)].values.size()), 4, " - UV set");
    else
      resetChannel(kFirstUVSet + j, 4);
  }
  if (mode < 0 && !outIds.empty()) {
    // The second ids follow the first as a block, as in the input: 3 kept triangles fill entries 0
    // to 2 and 3 to 5.
    outIds.insert(outIds.end(), outSecondIds.begin(), outSecondIds.end());
    createAndFill(kFaceMaterialIds, devices, outIds.data(), uint32_t(outIds.size()), 4, " - Face Mtl IDs");
  } else {
    resetChannel(kFaceMaterialIds, 4);
  }
  const int32_t kept = int32_t(triangleCount);
  const std::vector<int32_t> components =
      computeConnectedComponents(positionCount, PF, std::min(kept, T), componentCount);
  if (!components.empty())
    createAndFill(kConnectedComponents, devices, components.data(), uint32_t(components.size()), 4,
                  " - Connected Components");
  for (const FaceDataChannel<ZUtils::Vector>& f : input.faceVectorChannels) {
    if (f.kind != FaceDataChannel<ZUtils::Vector>::kElementVectors) continue;
    if (kept >= 1) {
      if (f.data.count() < kept || !f.data.data()) {
        logWarning(&logHandler, "Element data of mesh '%s' has %d entries for %d triangles; it is ignored.",
                   meshName, f.data.count(), kept);
      } else {
        // x and y make up the 8-byte element; z is left out.
        std::vector<float> xy(size_t(2) * size_t(kept));
        for (int32_t t = 0; t < kept; ++t) {
          xy[size_t(2 * t)] = f.data[t].x;
          xy[size_t(2 * t + 1)] = f.data[t].y;
        }
        createAndFill(kElementVectors, devices, xy.data(), uint32_t(kept), 8, " - Grellow/Skendar elements");
      }
    }
    break;
  }
  int32_t edgeWords = 0;
  if (edgeVisibility && edgeVisibility->data.count() > 0 && edgeVisibility->data.data()) {
    edgeWords = edgeVisibility->data.count();
    createAndFill(kEdgeVisibility, devices, edgeVisibility->data.data(), uint32_t(edgeWords), 4,
                  " - Edge visibility");
  }
  if (neighbours) {
    // 6 needs both a primary UV channel and a positive level, so a variable rate, which is stored
    // as a negative value, gets 4.
    constants[kSubdivisionModeWord] = primary && subdivision() > 0 ? 6 : 4;
    for (int kind = 9; kind <= 12; ++kind) resetChannel(kind, 4);
    createAndFill(kNeighborData, devices, neighbor.data(), uint32_t(neighbor.size()), 4, " - Neighbor data");
  }

  // The material-id mode and the edge-visibility word count go into the constants.
  constants[kMaterialIdModeWord] = uint32_t(mode);
  constants[kEdgeVisibilityWordsWord] = uint32_t(edgeWords);
}

}  // namespace zvdx
