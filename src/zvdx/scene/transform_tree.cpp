/*
 * Keeps a scene's objects as records indexed by id and linked into a tree through graph
 * connections, with their transforms, pivots, names, paths, materials and clones. The parent field
 * mirrors the graph link, so changes to the hierarchy must update both. A record under another
 * object holds a world transform in a side table and a local one in itself; edits write the pair
 * through storeWorld and push new worlds down the tree. A hash index maps paths to ids and is
 * re-entered after renames and removals. In detached mode a separate map of unlinked objects
 * answers the simple getters and setters, while hierarchy operations do nothing.
 */
#include "zvdx/scene/transform_tree.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/graph.h"
#include "zvdx/translation/anim_sequence_set.h"

namespace zvdx {
namespace {

constexpr const char* kTreeParentSlot = "parent";
constexpr const char* kTreeChildrenSlot = "children";
constexpr const char* kCloneSourceSlot = "src";
constexpr const char* kClonesSlot = "clones";

// The name getters return references, so a failed lookup needs an empty string that outlives the
// call.
const ZUtils::CharString& sharedEmptyName() {
  static const ZUtils::CharString empty;
  return empty;
}

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Normalises v into out unless it is too short against its own largest
// component (zero, NaN or infinite).
bool normalizeColumn(const double v[3], double out[3]) {
  const double length = std::sqrt(dot3(v, v));
  const double largest = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
  // Zero gives 0 > 0, an infinite component gives inf > inf, and NaN fails the comparison, so all
  // three are refused before the division.
  if (!(length * 1e18 > largest)) return false;
  for (int i = 0; i < 3; ++i) out[i] = v[i] / length;
  return true;
}

// Matrices are indexed column first, then row. The negated comparison makes a NaN element count as
// not near the identity.
bool nearIdentity(const ZUtils::Matrix& m) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      if (!(std::fabs(m[c][r] - (c == r ? 1.0f : 0.0f)) <= 1e-6f)) return false;
  return true;
}

// With kInvalidMovableUID as id this is the slot of the scene root, which has no record of its own
// but owns the top-level objects as children.
GraphSlot childrenSlot(MovableUID id) { return {Graph::kObjectNode, id, kTreeChildrenSlot}; }
GraphSlot parentSlot(MovableUID id) { return {Graph::kObjectNode, id, kTreeParentSlot}; }
GraphSlot sourceSlot(MovableUID id) { return {Graph::kObjectNode, id, kCloneSourceSlot}; }
GraphSlot clonesSlot(MovableUID id) { return {Graph::kObjectNode, id, kClonesSlot}; }
constexpr GraphSlot kNewObjects{Graph::kNewObjectsNode, 0, nullptr};

ZUtils::Matrix transposed(const ZUtils::Matrix& m) {
  return {{m[0][0], m[1][0], m[2][0]}, {m[0][1], m[1][1], m[2][1]}, {m[0][2], m[1][2], m[2][2]}};
}

// inverse(m) x v in double precision; a singular m counts as the identity.
ZUtils::Vector solve(const ZUtils::Matrix& m, const ZUtils::Vector& v) {
  double rows[3][3], inverse[3][3];
  // The matrix stores columns and the inverter is given rows, hence the swapped indices.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rows[r][c] = m[c][r];
  const double det = ZUtils::invert3x3(rows, inverse);
  // NaN fails the first test and infinity the second, so an unusable determinant returns v
  // unchanged.
  if (!(std::fabs(det) >= 1e-30) || !std::isfinite(det)) return v;
  ZUtils::Vector out;
  for (int r = 0; r < 3; ++r) {
    const double x = inverse[r][0] * v.x + inverse[r][1] * v.y + inverse[r][2] * v.z;
    // A nearly singular matrix can give values that fit a double but not a float; these also fall
    // back to v.
    if (!std::isfinite(float(x))) return v;
    out[r] = float(x);
  }
  return out;
}

// format(number) equals text exactly: the inverse of printing the suffix.
bool parsesAsSuffix(const char* text, const char* format, long long& number) {
  int k = 0;
  // Scanning alone is too lenient: for " (%d)" it also accepts "(03)" or a missing closing
  // bracket. Printing the number again and comparing rejects both, because the result would be "
  // (3)".
  if (std::sscanf(text, format, &k) != 1) return false;
  char again[64];
  std::snprintf(again, sizeof again, format, k);
  if (std::strcmp(again, text) != 0) return false;
  number = k;
  return true;
}

std::string formatSuffix(const char* format, long long n) {
  char suffix[32];
  // The format takes an int, so larger counters are capped at INT_MAX instead of wrapping.
  std::snprintf(suffix, sizeof suffix, format, int(std::min<long long>(n, INT_MAX)));
  return suffix;
}

}  // namespace

// Splits the matrix by Gram-Schmidt on its columns, so that rotation x stretch gives it back with
// an upper triangular stretch. Columns (0,2,0), (-3,1,0), (0,0,1) give rotation columns (0,1,0),
// (-1,0,0), (0,0,1) and stretch columns (2,0,0), (1,3,0), (0,0,1): the 1 is the shear of the
// second axis along the first.
DecomposedTransform DecomposedTransform::decompose(const ZUtils::Transform& t) {
  DecomposedTransform d;
  // These starting values remain when the columns are linearly dependent or not finite: the matrix
  // itself as rotation and a stretch of zeros.
  d.rotation = t.m;
  d.stretch = ZUtils::Matrix(ZUtils::Vector(), ZUtils::Vector(), ZUtils::Vector());
  d.offset = t.offset;
  // Double precision keeps the rotation orthonormal to float rounding even
  // for badly conditioned matrices.
  double m[3][3];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m[c][r] = t.m[c][r];
  double r0[3], r1[3], r2[3];
  if (normalizeColumn(m[0], r0)) {
    const double d01 = dot3(r0, m[1]);
    const double v[3] = {m[1][0] - d01 * r0[0], m[1][1] - d01 * r0[1], m[1][2] - d01 * r0[2]};
    if (normalizeColumn(v, r1)) {
      const double d02 = dot3(r0, m[2]), d12 = dot3(r1, m[2]);
      const double w[3] = {m[2][0] - d02 * r0[0] - d12 * r1[0], m[2][1] - d02 * r0[1] - d12 * r1[1],
                           m[2][2] - d02 * r0[2] - d12 * r1[2]};
      if (normalizeColumn(w, r2)) {
        double s22 = dot3(r2, m[2]);
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) -
                           m[1][0] * (m[0][1] * m[2][2] - m[2][1] * m[0][2]) +
                           m[2][0] * (m[0][1] * m[1][2] - m[1][1] * m[0][2]);
        // A reflection goes into the stretch, so the rotation stays proper.
        if (det < 0.0) {
          // Flipping the axis and its stretch entry together leaves the product unchanged. A
          // mirror along z, diag(1, 1, -1), becomes the identity rotation with a stretch entry of
          // -1.
          for (double& x : r2) x = -x;
          s22 = -s22;
        }
        d.rotation = ZUtils::Matrix(ZUtils::Vector(float(r0[0]), float(r0[1]), float(r0[2])),
                                    ZUtils::Vector(float(r1[0]), float(r1[1]), float(r1[2])),
                                    ZUtils::Vector(float(r2[0]), float(r2[1]), float(r2[2])));
        d.stretch = ZUtils::Matrix(ZUtils::Vector(float(dot3(r0, m[0])), 0, 0),
                                   ZUtils::Vector(float(d01), float(dot3(r1, m[1])), 0),
                                   ZUtils::Vector(float(d02), float(d12), float(s22)));
      }
    }
  }
  // Pure rotations and pure stretches come back exactly as given.
  if (nearIdentity(d.stretch)) {
    // Setting the exact identity, not a near one, is what lets applyTransformation detect a
    // missing stretch with ==.
    d.stretch = ZUtils::Matrix();
    d.rotation = t.m;
  } else if (nearIdentity(d.rotation)) {
    d.rotation = ZUtils::Matrix();
    d.stretch = t.m;
  }
  return d;
}

// Computes inverse(parent) x world, the local transform that combineTransforms turns back into
// world. A parent at (1, 0, 0) with scale 2 and a world at (5, 0, 0) with scale 2 give the local
// offset (2, 0, 0) with scale 1.
ZUtils::Transform relativeTransform(const ZUtils::Transform& parent, const ZUtils::Transform& world) {
  double p[3][3], inverse[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) p[r][c] = parent.m[c][r];
  const double det = ZUtils::invert3x3(p, inverse);
  // A parent that cannot be inverted counts as the identity, so the local transform equals the
  // world one.
  if (!(std::fabs(det) >= 1e-30) || !std::isfinite(det)) return world;
  // The inverse's offset is -(inverse x parent offset), so the local offset is
  // inverse x (world offset - parent offset).
  const double shift[3] = {double(world.offset.x) - parent.offset.x, double(world.offset.y) - parent.offset.y,
                           double(world.offset.z) - parent.offset.z};
  ZUtils::Transform out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      out.m[c][r] = float(inverse[r][0] * world.m[c][0] + inverse[r][1] * world.m[c][1] +
                          inverse[r][2] * world.m[c][2]);
    out.offset[r] = float(inverse[r][0] * shift[0] + inverse[r][1] * shift[1] + inverse[r][2] * shift[2]);
  }
  // A parent that is nearly singular overflows the float range: treated as
  // singular.
  for (int k = 0; k < 9; ++k)
    if (!std::isfinite(out.m.element(k))) return world;
  for (int r = 0; r < 3; ++r)
    if (!std::isfinite(out.offset[r])) return world;
  return out;
}

// t2 is applied first and t1 second, so a child's world is combineTransforms(parent world, local).
ZUtils::Transform combineTransforms(const ZUtils::Transform& t1, const ZUtils::Transform& t2) {
  return {t1.m * t2.m, t1.m * t2.offset + t1.offset};
}

ZUtils::Transform inverseTransform(const ZUtils::Transform& t) {
  const ZUtils::Matrix& m = t.m;
  // Cofactors in double precision; columns c[0..2].
  const double a = m.c[0].x, b = m.c[1].x, c = m.c[2].x;
  const double d = m.c[0].y, e = m.c[1].y, f = m.c[2].y;
  const double g = m.c[0].z, h = m.c[1].z, k = m.c[2].z;
  const double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
  // A singular transform yields the default transform, unlike relativeTransform, which falls back
  // to its world argument.
  if (std::fabs(det) < 1e-30) return {};
  const double s = 1.0 / det;
  ZUtils::Matrix inv({float((e * k - f * h) * s), float((f * g - d * k) * s), float((d * h - e * g) * s)},
                     {float((c * h - b * k) * s), float((a * k - c * g) * s), float((b * g - a * h) * s)},
                     {float((b * f - c * e) * s), float((c * d - a * f) * s), float((a * e - b * d) * s)});
  const ZUtils::Vector o = inv * t.offset;
  return {inv, ZUtils::Vector(-o.x, -o.y, -o.z)};
}

ZUtils::Transform makeUpAxisTransform(const TransformTree::UpAxisConversion& conversion) {
  const float s = conversion.scale;
  // A float this close to 1 is exactly 1, so the no-conversion case returns the default transform.
  if (conversion.mode == 0 && std::fabs(double(s) - 1.0) <= 1e-12) return {};
  // The vectors are columns: mode 1 sends +y to +z and +z to -y, so (1, 2, 3) becomes (1, -3, 2)
  // at scale 1. Mode 2 turns the other way and gives (1, 3, -2).
  if (conversion.mode == 1) return {ZUtils::Matrix({s, 0, 0}, {0, 0, s}, {0, -s, 0}), ZUtils::Vector()};
  if (conversion.mode == 2) return {ZUtils::Matrix({s, 0, 0}, {0, 0, -s}, {0, s, 0}), ZUtils::Vector()};
  return {ZUtils::Matrix({s, 0, 0}, {0, s, 0}, {0, 0, s}), ZUtils::Vector()};
}

TransformTree::TransformTree(Scene* scene, Graph& graph, MaterialManager* materials)
    : selection(scene), m_scene(scene), m_graph(graph), m_materials(materials) {}

TransformTree::~TransformTree() { clear(); }

// --- Records ---

MovableUID TransformTree::addObject(const ZUtils::Transform& world, const ZUtils::Vector& pivot,
                                    const ZUtils::CharString& name, const ZUtils::CharString& originalName,
                                    MovableUID parent, bool loadFlag, int32_t instanceId, uint8_t linkKind) {
  if (m_detachedMode) return kInvalidMovableUID;
  // The id is the position the record is about to take. Removal flags a record instead of erasing
  // it, so ids stay valid as indices until clear.
  const MovableUID id = recordCount();
  ObjectRecord record;
  // Starts unlinked so that linkToParent below sees a parent change and updates the path
  // bookkeeping.
  record.parent = kNotLinked;
  record.instanceId = instanceId;
  record.nameIndex = int32_t(m_names.size());
  record.flags = loadFlag ? kLoadFlag : 0;
  record.pivot = pivot;
  m_names.push_back(name);
  m_originalNames.push_back(originalName);
  // An unknown parent puts the object under the scene root; kNotLinked passes through and leaves
  // it outside the tree.
  if (parent != kNotLinked && !validId(parent)) parent = kInvalidMovableUID;
  const DecomposedTransform decomposed = DecomposedTransform::decompose(world);
  if (parent >= 0) {
    record.worldTransformIndex = int32_t(m_worldTransforms.size());
    m_worldTransforms.push_back(decomposed);
    // The local transform is derived from the decomposed world just stored, not from the argument,
    // so both forms in the record describe the same placement.
    record.ownTransform =
        DecomposedTransform::decompose(relativeTransform(getTransform(parent), decomposed.toTransform()));
  } else {
    record.ownTransform = decomposed;
  }
  m_records.push_back(record);
  m_pathStates.emplace_back();
  if (parent != kNotLinked) {
    // Runs after the record and its path state have been pushed, because linking and entering the
    // path index both by id.
    linkToParent(parent, id, linkKind);
    enterPath(id);
  }
  if (instanceId != -1) m_instances[instanceId] = id;
  return id;
}

void TransformTree::updateObject(MovableUID id, const ZUtils::Transform& world, const ZUtils::Vector& pivot,
                                 int32_t instanceId) {
  if (m_detachedMode || !validId(id)) return;
  ObjectRecord& record = m_records[id];
  record.pivot = pivot;
  // Replaces the world alone. For an object under a parent the local transform stays as it was
  // until it is derived again, as recomputeLocalTransforms does; descendants are not moved either.
  worldStorage(record) = DecomposedTransform::decompose(world);
  if (instanceId != -1) {
    record.instanceId = instanceId;
    m_instances[instanceId] = id;
  }
}

const TransformTree::DetachedObject* TransformTree::detached(MovableUID id) const {
  auto it = m_detached.find(id);
  return it == m_detached.end() ? nullptr : &it.value();
}

TransformTree::DetachedObject* TransformTree::findDetachedObject(MovableUID id) {
  auto it = m_detached.find(id);
  return it == m_detached.end() ? nullptr : &it.value();
}

// The storage rule of the records: with an index of 0 or more, the world is in m_worldTransforms
// and ownTransform is relative to the parent. With a negative index ownTransform is itself the
// world, as for objects under the root or unlinked ones.
DecomposedTransform& TransformTree::worldStorage(ObjectRecord& record) {
  return record.worldTransformIndex >= 0 ? m_worldTransforms[record.worldTransformIndex]
                                         : record.ownTransform;
}

const DecomposedTransform& TransformTree::worldStorage(const ObjectRecord& record) const {
  return record.worldTransformIndex >= 0 ? m_worldTransforms[record.worldTransformIndex]
                                         : record.ownTransform;
}

int32_t TransformTree::getInstanceId(MovableUID id) const {
  if (m_detachedMode) {
    const DetachedObject* d = detached(id);
    return d ? d->instanceId : -1;
  }
  return validId(id) ? m_records[id].instanceId : -1;
}

void TransformTree::setInstanceId(MovableUID id, int32_t instanceId) {
  int32_t* field = nullptr;
  if (m_detachedMode) {
    if (DetachedObject* d = findDetachedObject(id)) field = &d->instanceId;
  } else if (validId(id)) {
    field = &m_records[id].instanceId;
  }
  if (!field) return;
  // The old number is released before the new one is mapped, so that calling this with an
  // unchanged number still leaves the object in the map.
  if (*field != -1) eraseInstance(*field, id);
  if (instanceId != -1) m_instances[instanceId] = id;
  *field = instanceId;
}

MovableUID TransformTree::findObjectByInstance(int32_t instanceId) const {
  auto it = m_instances.find(instanceId);
  return it == m_instances.end() ? kInvalidMovableUID : it.value();
}

ZUtils::Transform TransformTree::getTransform(MovableUID id) const {
  if (m_detachedMode) {
    const DetachedObject* d = detached(id);
    return d ? d->world : ZUtils::Transform();
  }
  return validId(id) ? worldStorage(m_records[id]).toTransform() : ZUtils::Transform();
}

ZUtils::Vector TransformTree::getPivot(MovableUID id) const {
  if (m_detachedMode) {
    const DetachedObject* d = detached(id);
    return d ? d->pivot : ZUtils::Vector();
  }
  return validId(id) ? m_records[id].pivot : ZUtils::Vector();
}

const ZUtils::CharString& TransformTree::getName(MovableUID id) const {
  if (m_detachedMode) {
    const DetachedObject* d = detached(id);
    return d ? d->name : sharedEmptyName();
  }
  return validId(id) ? m_names[m_records[id].nameIndex] : sharedEmptyName();
}

const ZUtils::CharString& TransformTree::getOriginalName(MovableUID id) const {
  if (m_detachedMode || !validId(id)) return sharedEmptyName();
  return m_originalNames[m_records[id].nameIndex];
}

bool TransformTree::fullPath(MovableUID id, std::string& out) const {
  out.clear();
  if (!validId(id)) return false;
  // The chain from the top-most linked ancestor down to the object; a broken
  // cycle ends after as many steps as there are records.
  MovableUID inlineChain[32];
  std::vector<MovableUID> longChain;
  int32_t depth = 0;
  for (MovableUID p = id; validId(p) && depth < recordCount(); p = m_records[p].parent) {
    if (depth < 32) {
      inlineChain[depth] = p;
    } else {
      // The first 32 levels stay on the stack. Going deeper copies them once into the vector,
      // which then holds the whole chain.
      if (longChain.empty()) longChain.assign(inlineChain, inlineChain + 32);
      longChain.push_back(p);
    }
    ++depth;
  }
  const MovableUID* chain = longChain.empty() ? inlineChain : longChain.data();
  for (int32_t i = depth - 1; i >= 0; --i) {
    const char* name = m_names[m_records[chain[i]].nameIndex].ptr();
    // The top name is written even when empty, while empty names below it are skipped together
    // with their slash. An empty top with child "b" gives "/b"; "a", "" and "b" give "a/b".
    // pathKey and pathIs must follow the same rule.
    if (i == depth - 1) {
      if (name) out += name;
    } else if (name && name[0]) {
      out += '/';
      out += name;
    }
  }
  return true;
}

ZUtils::CharString TransformTree::getFullPath(MovableUID id) const {
  if (m_detachedMode) {
    const DetachedObject* d = detached(id);
    return d ? d->name : ZUtils::CharString();
  }
  std::string path;
  if (!fullPath(id, path)) return {};
  return ZUtils::CharString(path.c_str());
}

namespace {

// Polynomial hashes modulo 2^61 - 1 with a base drawn per process, so that a
// file cannot be made to collide on purpose; a collision only costs a
// comparison.
constexpr uint64_t kPathHashModulus = (uint64_t(1) << 61) - 1;

// Drawn once and shared by all hashes of the process. Hashes from different runs do not match, so
// they must stay in memory.
uint64_t pathHashBase() {
  static const uint64_t base = [] {
    std::random_device device;
    const uint64_t drawn = (uint64_t(device()) << 32) ^ device();
    // Two 32-bit draws make 64 bits. The result lies between 1000003 and the modulus minus
    // 1000004, away from weak multipliers such as 0, 1 and modulus - 1.
    return 1000003 + drawn % (kPathHashModulus - 2000006);
  }();
  return base;
}

uint64_t appendToPathHash(uint64_t hash, const char* text, size_t length) {
  const uint64_t base = pathHashBase();
  for (size_t i = 0; i < length; ++i) {
    // The product of two values below 2^61 needs 128 bits. Since 2^61 counts as 1 under this
    // modulus, adding the low 61 bits and the rest reduces it, and that sum still fits 64 bits.
    const unsigned __int128 product = static_cast<unsigned __int128>(hash) * base;
    uint64_t h = uint64_t(product & kPathHashModulus) + uint64_t(product >> 61);
    // The + 1 makes a zero byte count too. From hash 0, "/" (code 47) gives 48. Because the hash
    // grows byte by byte, a parent's hash can be continued with "/" and the child's name.
    h += uint64_t(static_cast<unsigned char>(text[i])) + 1;
    while (h >= kPathHashModulus) h -= kPathHashModulus;
    hash = h;
  }
  return hash;
}

size_t textLength(const ZUtils::CharString& s) { return s.ptr() ? std::strlen(s.ptr()) : 0; }

}  // namespace

// Returns the hash and length of the text fullPath would give, caching both per object for the
// current path generation.
std::pair<uint64_t, uint64_t> TransformTree::pathKey(MovableUID id) const {
  // Up to the nearest ancestor whose key is current, then down again: a
  // chain is hashed once, not once per object in it.
  m_pathChain.clear();
  MovableUID p = id;
  while (validId(p) && m_pathStates[size_t(p)].generation != m_pathGeneration) {
    m_pathChain.push_back(p);
    // More links than records means the parent chain loops. Nothing is cached then, as no member
    // has a well-defined path.
    if (m_pathChain.size() > size_t(recordCount())) {
      // A broken cycle: hash what fullPath gives, uncached.
      std::string text;
      fullPath(id, text);
      return {appendToPathHash(0, text.data(), text.size()), text.size()};
    }
    p = m_records[size_t(p)].parent;
  }
  // Tells whether there is already a path to extend. Without one, the first name processed is the
  // top of the tree and gets no slash.
  bool below = validId(p);
  uint64_t hash = below ? m_pathStates[size_t(p)].hash : 0;
  uint64_t length = below ? m_pathStates[size_t(p)].length : 0;
  for (size_t i = m_pathChain.size(); i-- > 0;) {
    const MovableUID x = m_pathChain[i];
    const ZUtils::CharString& name = m_names[size_t(m_records[size_t(x)].nameIndex)];
    const size_t n = textLength(name);
    if (!below) {
      hash = appendToPathHash(0, name.ptr(), n);
      length = n;
      // Set even when the top name is empty, so that the next name is joined with a slash, as
      // fullPath does.
      below = true;
    } else if (n) {
      hash = appendToPathHash(appendToPathHash(hash, "/", 1), name.ptr(), n);
      length += n + 1;
    }
    PathState& state = m_pathStates[size_t(x)];
    state.hash = hash;
    state.length = length;
    state.generation = m_pathGeneration;
  }
  return {m_pathStates[size_t(id)].hash, m_pathStates[size_t(id)].length};
}

// Compares without building the path string. For "a/b" and object b under a, the end starts at 3,
// matches "/b" and drops to 1, and then the top name must equal the remaining "a" exactly.
bool TransformTree::pathIs(const PathEntry& entry, const char* text, size_t length) const {
  if (entry.detached) {
    auto it = m_detached.find(entry.id);
    if (it == m_detached.end()) return false;
    const ZUtils::CharString& name = it.value().name;
    return textLength(name) == length && std::memcmp(name.ptr(), text, length) == 0;
  }
  // From the end of the text up the parent chain, one name at a time.
  size_t end = length;
  MovableUID x = entry.id;
  for (int32_t steps = 0; validId(x) && steps <= recordCount(); ++steps) {
    const ZUtils::CharString& name = m_names[size_t(m_records[size_t(x)].nameIndex)];
    const size_t n = textLength(name);
    const MovableUID parent = m_records[size_t(x)].parent;
    if (!validId(parent)) return end == n && (n == 0 || std::memcmp(text, name.ptr(), n) == 0);
    if (n) {
      if (end < n + 1 || text[end - n - 1] != '/' || std::memcmp(text + end - n, name.ptr(), n) != 0)
        return false;
      end -= n + 1;
    }
    x = parent;
  }
  return false;
}

// Equal hashes are only candidates; the text comparison decides, so a collision cannot return the
// wrong object.
MovableUID TransformTree::findEntered(uint64_t hash, const char* text, size_t length) const {
  const auto [first, last] = m_paths.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (pathIs(it->second, text, length)) return it->second.id;
  return kInvalidMovableUID;
}

MovableUID TransformTree::findObjectByPath(const ZUtils::CharString& path) const {
  if (path.isEmpty()) return kInvalidMovableUID;
  const size_t length = textLength(path);
  return findEntered(appendToPathHash(0, path.ptr(), length), path.ptr(), length);
}

void TransformTree::refreshPlaces() const {
  // The table is rebuilt when either the edit counter or the number of records differs from the
  // last build, so repeated lookups in an unchanged tree cost no rebuild.
  if (m_placesEdits == m_pathEdits && m_placesRecords == m_records.size()) return;
  m_places.clear();
  for (MovableUID id = 0; id < recordCount(); ++id) {
    // Deleted records are not skipped: they keep their place, so removing one does not renumber a
    // later object of the same path. Objects in the new-objects set are left out and do not shift
    // the numbers.
    if (m_records[size_t(id)].parent == kNotLinked || isNewObject(id)) continue;
    const auto [hash, length] = pathKey(id);
    if (length > 0) m_places.emplace_back(hash, id);
  }
  // Sorting by hash and then id puts equal paths next to each other in id order, which both place
  // lookups depend on.
  std::sort(m_places.begin(), m_places.end());
  m_placesEdits = m_pathEdits;
  m_placesRecords = m_records.size();
}

// Numbers objects that share a path by ascending id. If 4, 7 and 9 all have the path "Box", their
// places are 0, 1 and 2. Objects without a numbering get 0.
int32_t TransformTree::pathPlace(MovableUID id) const {
  if (m_detachedMode || !validId(id) || m_records[size_t(id)].parent == kNotLinked || isNewObject(id)) return 0;
  refreshPlaces();
  const auto [hash, length] = pathKey(id);
  std::string text;
  fullPath(id, text);
  int32_t place = 0;
  // kNotLinked sorts before the ids in the table, so the search lands on the first entry with this
  // hash. Entries of other paths with the same hash are not counted.
  for (auto it = std::lower_bound(m_places.begin(), m_places.end(), std::pair{hash, kNotLinked});
       it != m_places.end() && it->first == hash && it->second < id; ++it)
    if (pathIs({it->second, false}, text.data(), text.size())) ++place;
  return place;
}

// The inverse of pathPlace: with ids 4, 7 and 9 sharing "Box", place 1 gives 7. known reports that
// some object has the path even if the wanted place is too high or its object is gone.
MovableUID TransformTree::findObjectByPathPlace(const ZUtils::CharString& path, int32_t place, bool* known) const {
  if (known) *known = false;
  if (path.isEmpty() || place < 0) return kInvalidMovableUID;
  // Detached objects have no place numbering; one id answers for a name, so place 0 is the one
  // that can succeed.
  if (m_detachedMode) {
    const MovableUID id = findObjectByPath(path);
    if (known) *known = id >= 0;
    return place == 0 ? id : kInvalidMovableUID;
  }
  refreshPlaces();
  const size_t length = textLength(path);
  const uint64_t hash = appendToPathHash(0, path.ptr(), length);
  for (auto it = std::lower_bound(m_places.begin(), m_places.end(), std::pair{hash, kNotLinked});
       it != m_places.end() && it->first == hash; ++it) {
    if (!pathIs({it->second, false}, path.ptr(), length)) continue;
    if (known) *known = true;
    // An object that is no longer live still uses up its place, and the search stops there instead
    // of handing out a later namesake.
    if (place-- == 0) return isLiveObject(it->second) ? it->second : kInvalidMovableUID;
  }
  return kInvalidMovableUID;
}

void TransformTree::enterPath(MovableUID id) {
  if (!validId(id)) return;
  const auto [hash, length] = pathKey(id);
  // An empty path cannot be looked up, so it is not indexed.
  if (length == 0) return;
  PathState& state = m_pathStates[size_t(id)];
  // Already listed under the current hash: the existing entry stays and the object keeps its claim
  // to the path.
  if (state.entered && state.enteredHash == hash) {
    const auto [first, last] = m_paths.equal_range(hash);
    for (auto it = first; it != last; ++it)
      if (!it->second.detached && it->second.id == id) return;
  }
  // The entry under an earlier path goes even if the new path turns out to be taken, so the index
  // does not answer with a path the object no longer has.
  eraseEnteredPath(id);
  // The first object entered under a path keeps it.
  const auto [first, last] = m_paths.equal_range(hash);
  if (first != last) {
    std::string text;
    fullPath(id, text);
    for (auto it = first; it != last; ++it)
      if (pathIs(it->second, text.data(), text.size())) return;
  }
  m_paths.emplace(hash, PathEntry{id, false});
  state.entered = true;
  state.enteredHash = hash;
}

void TransformTree::eraseEnteredPath(MovableUID id) {
  if (!validId(id) || !m_pathStates[size_t(id)].entered) return;
  PathState& state = m_pathStates[size_t(id)];
  // Looks up the hash noted when the object was entered. By now a rename or a new parent may have
  // changed what pathKey returns, and the old entry would not be found with it.
  const auto [first, last] = m_paths.equal_range(state.enteredHash);
  for (auto it = first; it != last; ++it)
    if (!it->second.detached && it->second.id == id) {
      m_paths.erase(it);
      break;
    }
  state.entered = false;
}

// Detached entries keep no hash, so it is computed from the name again; the flag test keeps a tree
// entry with the same id number untouched.
void TransformTree::eraseDetachedPath(const ZUtils::CharString& name, MovableUID id) {
  if (name.isEmpty()) return;
  const auto [first, last] = m_paths.equal_range(appendToPathHash(0, name.ptr(), textLength(name)));
  for (auto it = first; it != last; ++it)
    if (it->second.detached && it->second.id == id) {
      m_paths.erase(it);
      return;
    }
}

// Collects through the filter callback, which returns true even for a deleted object, so that its
// descendants are still reached.
TransformTree::PathList TransformTree::subtreePaths(MovableUID id, bool withRoot) const {
  PathList ids;
  forEachInSubtree(
      [&](MovableUID d) {
        if ((withRoot || d != id) && !(m_records[d].flags & kDeleted)) ids.push_back(d);
        return true;
      },
      nullptr, id);
  return ids;
}

void TransformTree::reenterPaths(const PathList& ids) {
  // Makes the cached keys stale first, so that enterPath below hashes the current names and
  // parents.
  pathsChanged();
  // All old keys go before any new one enters: a renamed child may take the
  // path its sibling leaves.
  for (MovableUID d : ids) eraseEnteredPath(d);
  for (MovableUID d : ids)
    if (m_records[d].parent != kNotLinked) enterPath(d);
}

void TransformTree::eraseInstance(int32_t instanceId, MovableUID id) {
  auto it = m_instances.find(instanceId);
  // The number may meanwhile have been mapped to another object, whose entry must survive.
  if (it != m_instances.end() && it.value() == id) m_instances.erase(instanceId);
}

MovableObject* TransformTree::getMovableObject(MovableUID id) const {
  if (m_detachedMode) {
    const DetachedObject* d = detached(id);
    return d ? d->object : nullptr;
  }
  return validId(id) ? m_records[id].object : nullptr;
}

void TransformTree::setMovableObject(MovableUID id, MovableObject* object) {
  if (m_detachedMode) {
    if (DetachedObject* d = findDetachedObject(id)) d->object = object;
  } else if (validId(id)) {
    m_records[id].object = object;
  }
}

void TransformTree::setUpAxisConversion(MovableUID id, UpAxisConversion conversion) {
  if (m_detachedMode) {
    if (DetachedObject* d = findDetachedObject(id)) d->upAxis = conversion;
  } else if (validId(id)) {
    m_records[id].upAxis = conversion;
  }
}

bool TransformTree::isHiddenFromOutliner(MovableUID id) const {
  return !m_detachedMode && validId(id) && m_records[id].hiddenFromOutliner != 0;
}

// Ids that do not exist and the whole detached mode count as plain, so the transform edits report
// no callback for them.
bool TransformTree::isPlainNode(MovableUID id) const {
  if (m_detachedMode || !validId(id)) return true;
  return m_records[id].instanceId == -1 && !m_records[id].object;
}

void TransformTree::moveMaterialUse(int32_t from, int32_t to) {
  if (!m_materials) return;
  if (MaterialManager::MaterialEx* old = m_materials->getMaterial(from)) {
    // The count is read before it changes. Going from 1 to 0 marks the materials for upload, while
    // going from 2 to 1 does not; the second block does the same for a use gained.
    const int32_t before = old->useCount;
    m_materials->addMaterialUse(from, -1);
    if (before == 1 || before == 0) m_materials->needsUpload = true;
  }
  if (MaterialManager::MaterialEx* fresh = m_materials->getMaterial(to)) {
    const int32_t before = fresh->useCount;
    m_materials->addMaterialUse(to, 1);
    if (before == -1 || before == 0) m_materials->needsUpload = true;
  }
}

void TransformTree::setMaterial(MovableUID id, int32_t materialIndex) {
  if (m_detachedMode || !validId(id)) return;
  ObjectRecord& record = m_records[id];
  // Without an attached object there is nothing to show the material, so no use is counted.
  // Setting the same index again returns early and leaves the counts alone.
  if (!record.object || record.materialIndex == materialIndex) return;
  moveMaterialUse(record.materialIndex, materialIndex);
  record.materialIndex = materialIndex;
  record.object->setMaterial(materialIndex);
}

MovableUID TransformTree::addDetachedObject(const ZUtils::Transform& world, const ZUtils::Vector& pivot,
                                            int32_t instanceId, const ZUtils::CharString& name) {
  if (!m_detachedMode) return kInvalidMovableUID;
  // Detached ids come from their own counter and are keys of m_detached, not indices into
  // m_records.
  const MovableUID id = m_nextDetachedId++;
  DetachedObject& d = m_detached[id];
  d.instanceId = instanceId;
  d.pivot = pivot;
  d.world = world;
  d.name = name;
  if (!name.isEmpty()) {
    const size_t length = textLength(name);
    const uint64_t hash = appendToPathHash(0, name.ptr(), length);
    // The name serves as the whole path here. As in the tree, the first object under a name keeps
    // it and later ones are reachable by id or instance.
    if (findEntered(hash, name.ptr(), length) == kInvalidMovableUID)
      m_paths.emplace(hash, PathEntry{id, true});
  }
  if (instanceId != -1) m_instances[instanceId] = id;
  return id;
}

// --- Hierarchy ---

void TransformTree::linkToParent(MovableUID parent, MovableUID child, uint8_t kind) {
  if (m_detachedMode || !validId(child)) return;
  // Records the link and the parent field but not the transforms or the path index; addObject
  // stores the transforms before this call and enters the path after it.
  m_graph.connect(parentSlot(child), childrenSlot(parent), kind);
  if (m_records[child].parent != parent) {
    // Drops this object's cached path key, and the edit counter makes the place table stale.
    m_pathStates[size_t(child)].generation = 0;
    ++m_pathEdits;
    // Only a child with children of its own moves other paths.
    if (m_graph.connectionsTo(childrenSlot(child))) pathsChanged();
  }
  m_records[child].parent = parent;
}

void TransformTree::unlinkFromParent(MovableUID child) {
  if (m_detachedMode || !validId(child)) return;
  const MovableUID parent = m_records[child].parent;
  if (parent == kNotLinked) return;
  // The record does not say which kind the link has, so both are tried. The parent field is left
  // unchanged, and the path of a removed object can still be derived from it.
  m_graph.disconnect(parentSlot(child), childrenSlot(parent), 0);
  m_graph.disconnect(parentSlot(child), childrenSlot(parent), 1);
}

// Appends to out without clearing it, in the order of the graph's list. Passing kNotLinked as
// exclude leaves no child out.
void TransformTree::getChildren(MovableUID id, ZUtils::Table<MovableUID, 100>& out,
                                MovableUID exclude) const {
  if (m_detachedMode) return;
  const Graph::ConnectionList* list = m_graph.connectionsTo(childrenSlot(id));
  for (const Graph::Connection* c = list ? list->head() : nullptr; c; c = c->next(Graph::kByTargetSlot))
    if (c->sourceType() == Graph::kObjectNode && c->sourceId() != exclude) out.append(c->sourceId());
}

void TransformTree::collectSubtree(MovableUID id, ZUtils::Table<MovableUID, 100>& out, bool onlyWithPayload) {
  if (m_detachedMode || !validId(id)) return;
  // The marks persist between calls, so several calls with overlapping roots list an object once.
  // Just the newly added part is zeroed here; setting the count to 0, as clear does, starts
  // afresh.
  if (visitedFlags.count < recordCount()) {
    const int32_t old = visitedFlags.count;
    visitedFlags.setCount(recordCount());
    std::memset(visitedFlags.items + old, 0, size_t(recordCount() - old));
  }
  // Pre-order without recursion: children are pushed last to first.
  std::vector<MovableUID> stack{id};
  while (!stack.empty()) {
    const MovableUID next = stack.back();
    stack.pop_back();
    if (visitedFlags[next]) continue;
    visitedFlags[next] = 1;
    // A plain node is left out of the list when payload is asked for, but its children are still
    // visited.
    if (!onlyWithPayload || !isPlainNode(next)) out.append(next);
    const Graph::ConnectionList* list = m_graph.connectionsTo(childrenSlot(next));
    for (const Graph::Connection* c = list ? list->tail() : nullptr; c; c = c->previous(Graph::kByTargetSlot))
      if (c->sourceType() == Graph::kObjectNode && validId(c->sourceId())) stack.push_back(c->sourceId());
  }
}

// The filter runs on the way down and can cut off a whole subtree; the visitor runs on the way up,
// after the object's children. kInvalidMovableUID as root walks the scene from the top without
// calling either function for the root itself.
void TransformTree::forEachInSubtree(const std::function<bool(MovableUID)>& filter,
                                     const std::function<void(MovableUID)>& visitor, MovableUID root) const {
  if (m_detachedMode || (root != kInvalidMovableUID && !validId(root))) return;
  // Each frame's children are taken when it is entered, so callbacks may
  // change the graph below objects already entered.
  struct Frame {
    MovableUID id;
    size_t begin, next, end;
  };
  std::vector<Frame> frames;
  std::vector<MovableUID> pending;
  // All open frames share one list. With root children 5 and 6 the list is [5, 6] and the root's
  // range is 0 to 2; entering 5 with child 7 makes it [5, 6, 7] with range 2 to 3. Leaving 5 cuts
  // the list back to 2.
  auto enter = [&](MovableUID id) {
    if (id != kInvalidMovableUID && filter && !filter(id)) return;
    const size_t begin = pending.size();
    const Graph::ConnectionList* list = m_graph.connectionsTo(childrenSlot(id));
    for (const Graph::Connection* c = list ? list->head() : nullptr; c; c = c->next(Graph::kByTargetSlot))
      if (c->sourceType() == Graph::kObjectNode && validId(c->sourceId())) pending.push_back(c->sourceId());
    frames.push_back({id, begin, begin, pending.size()});
  };
  enter(root);
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next < top.end) {
      // The id is copied and next is advanced before enter grows the two vectors. top and
      // references into pending may be invalid afterwards, so the loop fetches the frame again.
      enter(pending[top.next++]);
      continue;
    }
    const MovableUID id = top.id;
    pending.resize(top.begin);
    frames.pop_back();
    if (id != kInvalidMovableUID && visitor) visitor(id);
  }
}

// Removes one object and hands its children to its parent without moving them in the world. The
// instance and object are returned because the record forgets both, and this method destroys
// neither.
TransformTree::RemovedObject TransformTree::removeObject(MovableUID id) {
  RemovedObject result;
  if (m_detachedMode) {
    auto it = m_detached.find(id);
    if (it == m_detached.end()) return result;
    const DetachedObject& d = it.value();
    result = {d.instanceId, d.object};
    eraseDetachedPath(d.name, id);
    if (d.instanceId != -1) eraseInstance(d.instanceId, id);
    m_detached.erase(id);
    return result;
  }
  if (!validId(id)) return result;
  result = {m_records[id].instanceId, m_records[id].object};
  const MovableUID parent = m_records[id].parent;

  // The descendants' paths lose the removed object's name (or the "/" an
  // empty name at the top gave them).
  const PathList oldPaths = subtreePaths(id, false);

  unlinkFromParent(id);
  struct ChildLink {
    MovableUID id;
    uint8_t kind;
  };
  // Copied into a list first, because linking the children to their new parent changes the
  // connections being read.
  std::vector<ChildLink> children;
  const Graph::ConnectionList* list = m_graph.connectionsTo(childrenSlot(id));
  for (const Graph::Connection* c = list ? list->head() : nullptr; c; c = c->next(Graph::kByTargetSlot))
    if (c->sourceType() == Graph::kObjectNode && validId(c->sourceId()))
      children.push_back({c->sourceId(), uint8_t(c->kind() != 0 ? 1 : 0)});
  const ZUtils::Transform parentWorld = getTransform(parent);
  for (const ChildLink& child : children) {
    ObjectRecord& record = m_records[child.id];
    // Each child keeps its place in the world, stored as the invariant asks
    // for its new parent.
    const DecomposedTransform world = worldStorage(record);
    if (parent == kNotLinked) {
      record.parent = kNotLinked;
    } else {
      m_graph.connect(parentSlot(child.id), childrenSlot(parent), child.kind);
      record.parent = parent;
    }
    if (parent >= 0) {
      if (record.worldTransformIndex < 0) {
        record.worldTransformIndex = int32_t(m_worldTransforms.size());
        m_worldTransforms.push_back(world);
      }
      record.ownTransform =
          DecomposedTransform::decompose(relativeTransform(parentWorld, world.toTransform()));
    } else {
      // Under the root or unlinked, ownTransform must be the world itself, so the index is
      // dropped. The old table slot is simply left unused.
      record.worldTransformIndex = -1;
      record.ownTransform = world;
    }
  }
  // Cuts the children's old links in one step, after their new ones have been made.
  m_graph.removeAllConnections(childrenSlot(id));
  markObjectDeleted(id);
  // Needs the final parent fields, so it comes last; the removed object is not in the list and
  // does not return to the index.
  reenterPaths(oldPaths);
  return result;
}

// Clears the payload and the index entries but keeps the record, its name, parent field and links,
// so the id stays in range. The object pointer is dropped, not destroyed; a caller that needs it
// must read it first.
void TransformTree::markObjectDeleted(MovableUID id) {
  if (m_detachedMode || !validId(id)) return;
  ObjectRecord& record = m_records[id];
  if (record.instanceId != -1) {
    eraseInstance(record.instanceId, id);
    record.instanceId = -1;
  }
  // Gives back the material use before the index that names it is overwritten.
  moveMaterialUse(record.materialIndex, kInvalidMaterialIndex);
  record.materialIndex = kInvalidMaterialIndex;
  record.object = nullptr;
  eraseEnteredPath(id);
  record.flags |= kDeleted;
}

void TransformTree::removeNestedObjects(ZUtils::Table<MovableUID, 100>& ids) const {
  if (m_detachedMode) return;
  Selection set;
  set.add(ids);
  for (MovableUID id : ids) {
    if (!validId(id)) continue;
    int32_t steps = 0;
    // The climb goes on to the top instead of stopping at the parent. With A, its child B and
    // grandchild C listed, B is removed first, and C is still found to be under A.
    for (MovableUID p = m_records[id].parent; validId(p) && steps < recordCount();
         p = m_records[p].parent, ++steps) {
      if (set.contains(p)) {
        set.remove(id);
        break;
      }
    }
  }
  // The list is rewritten only if the set is smaller, so a list with nothing to drop keeps its
  // order.
  if (set.count() < ids.count) set.getIds(ids);
}

// Has to run before clear, which forgets the object pointers without destroying what they point
// to.
void TransformTree::releaseMovableObjects(AnimSequenceSet& animation) {
  auto release = [&](MovableObject*& object) {
    if (!object) return;
    // Lights belong to the scene's light table.
    if (object->kind != kObjectLight) {
      // The object's animation tracks go first, as the list lives inside the object deleted next.
      animation.destroyList(&object->tracks);
      delete object;
    }
    object = nullptr;
  };
  for (ObjectRecord& record : m_records) {
    // The use is given back while the index is still set. Records without an object hold no use
    // from setMaterial, so they are skipped.
    if (record.object) moveMaterialUse(record.materialIndex, kInvalidMaterialIndex);
    record.materialIndex = kInvalidMaterialIndex;
    release(record.object);
  }
  for (auto it = m_detached.begin(); it != m_detached.end(); ++it) release(it.value().object);
}

// --- Transforms and pivots ---

template <class Visit>
void TransformTree::walkChildren(MovableUID id, Visit&& visit) const {
  // Children pushed last to first so that they come out in creation order.
  std::vector<MovableUID> stack;
  auto pushChildren = [&](MovableUID parent) {
    const Graph::ConnectionList* list = m_graph.connectionsTo(childrenSlot(parent));
    for (const Graph::Connection* c = list ? list->tail() : nullptr; c; c = c->previous(Graph::kByTargetSlot))
      if (c->sourceType() == Graph::kObjectNode && validId(c->sourceId())) stack.push_back(c->sourceId());
  };
  pushChildren(id);
  while (!stack.empty()) {
    const MovableUID next = stack.back();
    stack.pop_back();
    // The visitor decides by its return value whether the walk goes below the object. The starting
    // object itself is not visited.
    if (visit(next)) pushChildren(next);
  }
}

// Writes a new world and keeps the storage rule: without a parent object it goes into
// ownTransform, otherwise into the side table with the local transform derived again. Children are
// not touched, so callers propagate or re-derive them.
void TransformTree::storeWorld(MovableUID id, const DecomposedTransform& world) {
  ObjectRecord& record = m_records[id];
  if (record.parent < 0) {
    record.worldTransformIndex = -1;
    record.ownTransform = world;
    return;
  }
  if (record.worldTransformIndex < 0) {
    record.worldTransformIndex = int32_t(m_worldTransforms.size());
    m_worldTransforms.push_back(world);
  } else {
    m_worldTransforms[record.worldTransformIndex] = world;
  }
  record.ownTransform = DecomposedTransform::decompose(
      relativeTransform(getTransform(record.parent), world.toTransform()));
}

// A null ids means the current selection. The result may refer to temporary, which therefore has
// to live in the caller; order receives the ids to loop over as a separate list.
const Selection& TransformTree::editSet(const ZUtils::Table<MovableUID, 100>* ids, Selection& temporary,
                                        ZUtils::Table<MovableUID, 100>& order) const {
  if (ids) temporary.add(*ids);
  const Selection& set = ids ? temporary : selection;
  set.getIds(order);
  return set;
}

void TransformTree::applyTransformation(const ZUtils::Table<MovableUID, 100>* ids, const ZUtils::Transform& t,
                                        CoordinateSpace space, const TransformCallback& callback) {
  if (m_detachedMode) return;
  Selection temporary;
  ZUtils::Table<MovableUID, 100> order;
  const Selection& set = editSet(ids, temporary, order);
  const DecomposedTransform edit = DecomposedTransform::decompose(t);
  const bool noStretch = edit.stretch == ZUtils::Matrix();
  ZUtils::Matrix iMinusA;
  // I - A is how far a point at the given vector from the origin moves under A. It is used below
  // to cancel the shift of the pivot.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) iMinusA[c][r] = (c == r ? 1.0f : 0.0f) - t.m[c][r];
  for (MovableUID id : order) {
    if (!validId(id) || (m_records[id].flags & kDeleted)) continue;
    // Moved with its ancestor, whichever level that is.
    bool nested = false;
    int32_t steps = 0;
    for (MovableUID p = m_records[id].parent; validId(p) && steps < recordCount(); p = m_records[p].parent, ++steps)
      if (set.contains(p)) {
        nested = true;
        break;
      }
    if (nested) continue;
    const ObjectRecord& record = m_records[id];
    const DecomposedTransform& world = worldStorage(record);
    const ZUtils::Vector& p = record.pivot;
    const bool pivotSet = !(p.x == 0.0f && p.y == 0.0f && p.z == 0.0f);
    DecomposedTransform moved;
    if (space == CoordinateSpace::kWorld) {
      moved.rotation = edit.rotation * world.rotation;
      // The stretch is re-expressed in the new frame: R' x S' = Sa x Ra x R x S.
      moved.stretch = noStretch ? world.stretch
                                   : transposed(moved.rotation) * edit.stretch * moved.rotation * world.stretch;
      moved.offset = world.offset + t.offset;
      // Keeps the pivot in place while turning. With a half turn about z, no stretch and pivot (1,
      // 0, 0), I - A gives (2, 0, 0); the pivot itself turns to (-1, 0, 0) and the added offset
      // brings it back to (1, 0, 0).
      if (pivotSet) moved.offset = moved.offset + iMinusA * (world.toMatrix() * p);
    } else {
      // In local space the edit acts on the object's own axes, so its rotation goes on the right.
      // The offset is turned by the rotation but not scaled, so a step of 1 stays one world unit
      // on a stretched object.
      moved.rotation = world.rotation * edit.rotation;
      moved.stretch = world.stretch * edit.stretch;
      moved.offset = world.offset + world.rotation * t.offset;
      if (pivotSet) moved.offset = moved.offset + world.rotation * (iMinusA * (world.stretch * p));
    }
    storeWorld(id, moved);
    const ZUtils::Transform composed = moved.toTransform();
    if (callback && !isPlainNode(id)) callback(id, composed);
    ZUtils::Table<MovableUID, 100> children;
    getChildren(id, children, kNotLinked);
    // The children's local transforms still hold; their worlds are rebuilt from the parent's new
    // one.
    for (MovableUID child : children)
      if (validId(child)) propagateWorldTransform(child, composed, callback);
  }
}

// Recomputes the world of id and its descendants from unchanged local transforms. A parent is
// handled before its children, which carry its result along on the stack, so stack depth does not
// depend on the tree.
void TransformTree::propagateWorldTransform(MovableUID id, const ZUtils::Transform& parentWorld,
                                            const TransformCallback& callback) {
  struct Step {
    MovableUID id;
    ZUtils::Transform parentWorld;
  };
  std::vector<Step> stack{{id, parentWorld}};
  // The slot name is looked up once for the whole subtree.
  Graph::SlotRef children = m_graph.resolveSlot(childrenSlot(kInvalidMovableUID));
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    ObjectRecord& record = m_records[step.id];
    // Children go on with the product itself, not its decomposed form.
    const ZUtils::Transform world = combineTransforms(step.parentWorld, record.ownTransform.toTransform());
    const DecomposedTransform stored = DecomposedTransform::decompose(world);
    // An object reached here has a parent object, so its world belongs in the side table; a
    // missing slot is created.
    if (record.worldTransformIndex < 0) {
      record.worldTransformIndex = int32_t(m_worldTransforms.size());
      m_worldTransforms.push_back(stored);
    } else {
      m_worldTransforms[record.worldTransformIndex] = stored;
    }
    if (callback && !isPlainNode(step.id)) callback(step.id, stored.toTransform());
    // The slot reference is reused by swapping in the node id. Children are then pushed last to
    // first, so they are handled in list order.
    children.nodeId = step.id;
    const Graph::ConnectionList* list = m_graph.connectionsTo(children);
    for (const Graph::Connection* c = list ? list->tail() : nullptr; c; c = c->previous(Graph::kByTargetSlot)) {
      if (c->sourceType() != Graph::kObjectNode || !validId(c->sourceId())) continue;
      // Records of a large subtree are scattered: fetch them while the walk goes on.
      __builtin_prefetch(&m_records[c->sourceId()]);
      stack.push_back({c->sourceId(), world});
    }
  }
}

// Places the listed objects at the same given world. With descendants, the children follow through
// their unchanged locals; without them, the children stay where they are and get new locals.
void TransformTree::replaceTransformation(const ZUtils::Table<MovableUID, 100>* ids, const ZUtils::Transform& world,
                                          const TransformCallback& callback, bool withDescendants) {
  if (m_detachedMode) return;
  Selection temporary;
  ZUtils::Table<MovableUID, 100> order;
  const Selection& set = editSet(ids, temporary, order);
  const DecomposedTransform stored = DecomposedTransform::decompose(world);
  for (MovableUID id : order) {
    if (!validId(id) || (m_records[id].flags & kDeleted)) continue;
    if (set.contains(m_records[id].parent)) continue;
    // Without descendants the children keep their worlds: their locals are
    // re-derived against the new parent world below.
    storeWorld(id, stored);
    if (callback && !isPlainNode(id)) callback(id, world);
    ZUtils::Table<MovableUID, 100> children;
    getChildren(id, children, kNotLinked);
    for (MovableUID child : children) {
      if (!validId(child)) continue;
      ObjectRecord& record = m_records[child];
      if (withDescendants)
        propagateWorldTransform(child, world, callback);
      else if (record.worldTransformIndex >= 0)
        record.ownTransform = DecomposedTransform::decompose(
            relativeTransform(world, m_worldTransforms[record.worldTransformIndex].toTransform()));
    }
  }
}

// The inverse of propagation: the stored worlds are taken as correct and the local transforms
// below id, and its own, are derived from them. Objects without a side table entry already hold
// their world and are skipped.
void TransformTree::recomputeLocalTransforms(MovableUID id) {
  auto recompute = [&](MovableUID d) {
    ObjectRecord& record = m_records[d];
    if (record.worldTransformIndex >= 0)
      record.ownTransform = DecomposedTransform::decompose(relativeTransform(
          getTransform(record.parent), m_worldTransforms[record.worldTransformIndex].toTransform()));
    return true;
  };
  if (m_detachedMode || !validId(id)) return;
  recompute(id);
  walkChildren(id, recompute);
}

void TransformTree::setPivotRaw(MovableUID id, const ZUtils::Vector& pivot) {
  if (m_detachedMode) {
    if (DetachedObject* d = findDetachedObject(id)) d->pivot = pivot;
  } else if (validId(id)) {
    m_records[id].pivot = pivot;
  }
}

void TransformTree::movePivot(MovableUID id, const ZUtils::Vector& displacement, CoordinateSpace space) {
  if (m_detachedMode || !validId(id)) return;
  ObjectRecord& record = m_records[id];
  const DecomposedTransform& world = worldStorage(record);
  // The pivot is stored in object coordinates, so the displacement is mapped back: at scale 2, a
  // world step of (4, 0, 0) moves it by (2, 0, 0). A local displacement is already along the
  // object's rotated axes, so just the stretch is undone.
  const ZUtils::Matrix& m = space == CoordinateSpace::kWorld ? world.toMatrix() : world.stretch;
  record.pivot = record.pivot + solve(m, displacement);
}

// --- Names ---

ZUtils::CharString TransformTree::makeUniqueName(MovableUID parent, const char* base, const char* format,
                                                 MovableUID exclude, bool keepBaseWhenFree) const {
  if (m_detachedMode) return {};
  const std::string_view prefix = base ? base : "";
  ZUtils::Table<MovableUID, 100> siblings;
  getChildren(parent, siblings, exclude);
  std::unordered_set<std::string_view> taken;
  // n becomes the number after the highest one in use. Siblings "Lamp" and "Lamp (3)" give "Lamp
  // (4)"; a lone "Lamp" gives "Lamp (2)"; with no match it stays 0 and the bare base is returned.
  long long n = 0;
  for (MovableUID sibling : siblings) {
    // Deleted objects keep their links but no longer hold their names.
    if (!validId(sibling) || (m_records[sibling].flags & kDeleted)) continue;
    const char* name = getName(sibling).ptr();
    const std::string_view text = name ? name : "";
    if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size()) continue;
    // The set holds views into the stored names, which is fine while this const method runs
    // because no name changes in between.
    taken.insert(text);
    // With keepBaseWhenFree the numbers in use are ignored: the bare base is tried, then 2, 3 and
    // so on. Siblings "Lamp" and "Lamp (3)" then give "Lamp (2)".
    if (keepBaseWhenFree) continue;
    long long k = 0;
    if (text.size() == prefix.size())
      n = std::max(n, 2LL);
    else if (parsesAsSuffix(text.data() + prefix.size(), format, k) && k < INT_MAX)
      n = std::max(n, k + 1);
  }
  std::string candidate(prefix);
  if (n > 0) candidate += formatSuffix(format, n++);
  else n = 2;
  // Guards against a candidate that is taken after all, and does the counting when
  // keepBaseWhenFree left n at 0.
  while (taken.count(candidate)) {
    candidate.assign(prefix);
    candidate += formatSuffix(format, n++);
  }
  return ZUtils::CharString(candidate.c_str());
}

ZUtils::CharString TransformTree::makeUniqueSiblingName(const ZUtils::CharString& base, MovableUID parent) const {
  std::string text = base.ptr() ? base.ptr() : "";
  // Searches from the end and strips one number, so that copying "Lamp (3)" counts on from "Lamp"
  // instead of giving "Lamp (3) (2)". "Lamp (03)" is not in the printed form and stays whole.
  for (size_t i = text.size(); i-- > 0;) {
    long long k = 0;
    if (parsesAsSuffix(text.c_str() + i, " (%d)", k)) {
      text.resize(i);
      break;
    }
  }
  return makeUniqueName(parent, text.empty() ? nullptr : text.c_str(), " (%d)", kInvalidMovableUID, false);
}

ZUtils::CharString TransformTree::makeCloneName(const ZUtils::CharString& base, MovableUID source,
                                                MovableUID parent) const {
  long long n = 0;
  const Graph::ConnectionList* clones = m_graph.connectionsTo(clonesSlot(source));
  if (clones && clones->tail()) {
    const char* newest = getName(clones->tail()->sourceId()).ptr();
    const char* lastRun = nullptr;
    // Remembers the start of the last run of digits: in "Box2 clone12" that is 12, so counting
    // goes on at 13. The cap one below INT_MAX leaves room for the + 1.
    for (const char* c = newest; c && *c; ++c)
      if (std::isdigit(static_cast<unsigned char>(*c)) && (c == newest || !std::isdigit(static_cast<unsigned char>(c[-1]))))
        lastRun = c;
    if (lastRun) n = std::min(std::strtoll(lastRun, nullptr, 10), (long long)INT_MAX - 1) + 1;
  }
  // Reached when there is no clone yet or the newest one has no digits in its name; the number of
  // clones then gives the start.
  if (n == 0) n = (clones ? clones->count() : 0) + 1;
  std::string prefix;
  if (parent != kInvalidMovableUID && validId(parent)) {
    fullPath(parent, prefix);
    prefix += '/';
  }
  const std::string name = base.ptr() ? base.ptr() : "";
  std::string candidate;
  // The number is a starting guess. The full path is looked up each time, and counting continues
  // until no entered object has it.
  for (;; ++n) {
    candidate = name + formatSuffix(" clone%d", n);
    if (findObjectByPath(ZUtils::CharString((prefix + candidate).c_str())) == kInvalidMovableUID) break;
  }
  return ZUtils::CharString(candidate.c_str());
}

const ZUtils::CharString& TransformTree::renameObject(MovableUID id, const char* text, bool makeUnique) {
  if (m_detachedMode || !text || !text[0] || !validId(id)) return sharedEmptyName();
  ZUtils::CharString name;
  if (makeUnique) {
    std::string cleaned(text);
    // A slash inside a name would read as a path separator, so it becomes a space, as do double
    // quotes. With makeUnique false the text is taken as given.
    std::replace(cleaned.begin(), cleaned.end(), '"', ' ');
    std::replace(cleaned.begin(), cleaned.end(), '/', ' ');
    // The object itself is excluded from the siblings, so renaming it to its present name does not
    // add a number.
    name = makeUniqueName(m_records[id].parent, cleaned.c_str(), " (%d)", id, true);
    if (name.isEmpty()) return sharedEmptyName();
  } else {
    name = ZUtils::CharString(text);
  }
  // The descendants' paths change with the name, not only the object's own.
  const PathList oldPaths = subtreePaths(id, true);
  // The index of the name stays the same, and the original name beside it is not changed.
  m_names[m_records[id].nameIndex] = name;
  reenterPaths(oldPaths);
  return m_names[m_records[id].nameIndex];
}

MovableUID TransformTree::findOrCreateByPath(const ZUtils::CharString& path, const ZUtils::CharString& childName,
                                             bool* childExists) {
  if (m_detachedMode || path.isEmpty()) return kInvalidMovableUID;
  const MovableUID found = findObjectByPath(path);
  if (found != kInvalidMovableUID) {
    // Set to true on a match and otherwise left alone, also when the path has to be created, so
    // the caller must initialise it.
    if (childExists) {
      ZUtils::Table<MovableUID, 100> children;
      getChildren(found, children, kNotLinked);
      const char* wanted = childName.ptr() ? childName.ptr() : "";
      for (MovableUID child : children) {
        const char* name = getName(child).ptr();
        if (std::strcmp(name ? name : "", wanted) == 0) {
          *childExists = true;
          break;
        }
      }
    }
    return found;
  }
  // The longest prefix that exists, then each missing level under it.
  const std::string text = path.ptr();
  std::vector<size_t> cuts;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '/') cuts.push_back(i);
  // Every cut is the end of a prefix. For "a/b/c" the cuts are 1, 3 and 5, and the last one stands
  // for the whole path.
  cuts.push_back(text.size());
  // The hash of each prefix in one pass, so that the search stays linear in
  // the path however deep it is.
  std::vector<uint64_t> prefixHashes(cuts.size());
  uint64_t hash = 0;
  for (size_t i = 0, from = 0; i < cuts.size(); from = cuts[i] + 1, ++i) {
    hash = appendToPathHash(hash, text.data() + from, cuts[i] - from);
    // Stored before the slash is added, so that it equals the key under which an object with that
    // prefix would be entered.
    prefixHashes[i] = hash;
    hash = appendToPathHash(hash, "/", 1);
  }
  MovableUID parent = kInvalidMovableUID;
  size_t level = cuts.size() - 1;
  // Tries the longest prefix first; the full path is already known to be missing. For "a/b/c" with
  // just "a" present, "a/b" fails, "a" is found with level at 1, and the loop below creates "b"
  // and "c".
  while (level > 0) {
    const MovableUID existing = findEntered(prefixHashes[level - 1], text.data(), cuts[level - 1]);
    if (existing != kInvalidMovableUID) {
      parent = existing;
      break;
    }
    --level;
  }
  for (; level < cuts.size(); ++level) {
    const size_t begin = level == 0 ? 0 : cuts[level - 1] + 1;
    const ZUtils::CharString name(text.substr(begin, cuts[level] - begin).c_str());
    const bool loadFlag = validId(parent) && (m_records[parent].flags & kLoadFlag);
    // Created levels get an identity world, no instance and link kind 1, and inherit the load flag
    // of the parent found or made before them.
    parent = addObject(ZUtils::Transform(), ZUtils::Vector(), name, name, parent, loadFlag, -1, 1);
  }
  return parent;
}

// --- Cloning and loading ---

bool TransformTree::isNewObject(MovableUID id) const {
  return m_graph.isConnected({Graph::kObjectNode, id, nullptr}, kNewObjects);
}

MovableUID TransformTree::cloneObject(MovableUID source, MovableUID parent, bool makeName, TLASWrapper& tlas,
                                      ZUtils::Table<ClonePair, 100>& pairs) {
  // The whole source subtree is listed first, so that a clone made inside
  // the source (or under a clone of it) is not cloned again.
  struct Item {
    MovableUID source;
    int32_t parentItem;  // -1: the given parent
  };
  // The list grows while it is read: each item appends its children, which makes it a
  // breadth-first listing with parents before children.
  std::vector<Item> items{{source, -1}};
  for (size_t i = 0; i < items.size(); ++i) {
    ZUtils::Table<MovableUID, 100> children;
    getChildren(items[i].source, children, kNotLinked);
    for (MovableUID child : children)
      if (validId(child) && !(m_records[child].flags & kDeleted)) items.push_back({child, int32_t(i)});
  }
  // Pre-order in creation order: each item's subtree before its next sibling.
  std::vector<std::vector<size_t>> childItems(items.size());
  for (size_t i = 1; i < items.size(); ++i) childItems[size_t(items[i].parentItem)].push_back(i);
  std::vector<MovableUID> made(items.size(), kInvalidMovableUID);
  std::vector<size_t> stack{0};
  while (!stack.empty()) {
    const size_t i = stack.back();
    stack.pop_back();
    const MovableUID x = items[i].source;
    const MovableUID under = items[i].parentItem < 0 ? parent : made[size_t(items[i].parentItem)];
    if (items[i].parentItem >= 0 && under == kInvalidMovableUID) continue;
    // Follows the source links to the first original, so a clone of a clone takes its name from
    // there and is linked to it. The step limit ends a looping chain.
    MovableUID chainSource = x;
    for (int32_t steps = 0; steps < recordCount(); ++steps) {
      const Graph::ConnectionList* link = m_graph.connectionsFrom(sourceSlot(chainSource));
      if (!link || !link->head() || !validId(link->head()->targetId())) break;
      chainSource = link->head()->targetId();
    }
    const ObjectRecord& record = m_records[x];
    const int32_t instance = record.instanceId != -1 ? tlas.cloneInstance(record.instanceId) : -1;
    const bool isNew = isNewObject(chainSource);
    ZUtils::CharString name = getName(chainSource);
    // Just the top clone needs a new name; those below sit under a new parent and can keep their
    // source's name. An original in the new-objects set uses " (2)" numbering, others " clone1".
    if (makeName && items[i].parentItem < 0)
      name = isNew ? makeUniqueSiblingName(name, under) : makeCloneName(name, chainSource, under);
    const MovableUID id = addObject(getTransform(x), record.pivot, name, getOriginalName(chainSource), under,
                                    (record.flags & kLoadFlag) != 0, instance, 0);
    made[i] = id;
    if (id == kInvalidMovableUID) continue;
    // addObject may have moved m_records by growing it, so the source is read by index again
    // instead of through record.
    if (MovableObject* object = m_records[x].object) m_records[id].object = object->clone(id, instance, 1);
    pairs.append({id, x});
    if (!isNew) m_graph.connect(sourceSlot(id), clonesSlot(chainSource), 0);
    // Joining the set marks the clone as new, which isNewObject reports and which keeps it out of
    // the place numbering.
    m_graph.connect({Graph::kObjectNode, id, nullptr}, kNewObjects, 0);
    // Pushed in reverse so that the first child comes off the stack first.
    for (auto it = childItems[i].rbegin(); it != childItems[i].rend(); ++it) stack.push_back(*it);
  }
  return made[0];
}

// Brings records and graph into agreement in stages: surplus links are dropped, new objects get a
// checked parent, then their paths, clone payloads and finally their local transforms are filled
// in. Later stages rely on the parent fields set earlier.
void TransformTree::fixUpAfterLoad(TLASWrapper& tlas) {
  if (m_detachedMode) return;
  // Slots are compared by index below, which avoids comparing their names for each connection.
  const int32_t parentIndex = m_graph.resolveSlot(parentSlot(0)).slotIndex();
  const int32_t childrenIndex = m_graph.resolveSlot(childrenSlot(-1)).slotIndex();
  auto firstParentLink = [&](MovableUID id) -> const Graph::Connection* {
    const Graph::ConnectionList* list = m_graph.connectionsFrom(parentSlot(id));
    return list ? list->head() : nullptr;
  };
  std::vector<MovableUID> newObjects;
  {
    Graph::ConnectionIterator members(m_graph, kNewObjects, 1);
    while (const Graph::Connection* c = members.next())
      if (c->sourceType() == Graph::kObjectNode && validId(c->sourceId())) newObjects.push_back(c->sourceId());
  }
  std::vector<uint8_t> isNew(size_t(recordCount()), 0);
  for (MovableUID id : newObjects) isNew[size_t(id)] = 1;

  // One parent link per object: a new object keeps its first, an object of
  // the scene file the link to the parent it was translated under. Only
  // parent links may lead into a children slot, so that every walk follows
  // the parent fields.
  std::vector<Graph::ConnectionKey> drop;
  // Starts at -1 to check the children slot of the scene root too, which has no record and no
  // parent links.
  for (MovableUID id = -1; id < recordCount(); ++id) {
    if (id >= 0) {
      const Graph::ConnectionList* links = m_graph.connectionsFrom(parentSlot(id));
      bool kept = false;
      for (const Graph::Connection* c = links ? links->head() : nullptr; c; c = c->next(Graph::kBySourceSlot)) {
        const bool wanted = isNew[size_t(id)] ? !kept : (!kept && c->targetType() == Graph::kObjectNode &&
                                                          c->targetId() == m_records[id].parent &&
                                                          c->key().target.slotIndex() == childrenIndex);
        if (wanted)
          kept = true;
        else
          drop.push_back(c->key());
      }
    }
    const Graph::ConnectionList* inbound = m_graph.connectionsTo(childrenSlot(id));
    for (const Graph::Connection* c = inbound ? inbound->head() : nullptr; c; c = c->next(Graph::kByTargetSlot))
      if (c->sourceType() != Graph::kObjectNode || c->key().source.slotIndex() != parentIndex)
        drop.push_back(c->key());
  }
  // Keys were collected first because removing a connection during the walk would break the list
  // being followed.
  for (const Graph::ConnectionKey& key : drop) m_graph.removeConnection(key);

  // Parents of the new objects: a missing, unknown, deleted or cyclic parent
  // puts the object under the root.
  for (MovableUID id : newObjects) {
    const Graph::Connection* link = firstParentLink(id);
    bool usable = link && link->targetType() == Graph::kObjectNode &&
                  link->key().target.slotIndex() == childrenIndex &&
                  (link->targetId() == kInvalidMovableUID ||
                   (validId(link->targetId()) && !(m_records[link->targetId()].flags & kDeleted)));
    if (usable) {
      MovableUID p = link->targetId();
      // Climbs from the proposed parent; meeting id again means the link would close a loop. The
      // step limit ends a climb caught in a loop that id is not part of.
      for (int32_t steps = 0; validId(p) && steps <= recordCount(); ++steps) {
        if (p == id) {
          usable = false;
          break;
        }
        const Graph::Connection* up = firstParentLink(p);
        p = up ? up->targetId() : kNotLinked;
      }
    }
    if (usable) {
      m_records[id].parent = link->targetId();
      pathsChanged();
      continue;
    }
    // The key is copied so that the removal does not read from the connection it is destroying.
    if (link) m_graph.removeConnection(Graph::ConnectionKey(link->key()));
    logWarning(&logHandler, "Object '%s' is missing its parent, reparenting to the scene root.",
               getName(id).ptr() ? getName(id).ptr() : "");
    linkToParent(kInvalidMovableUID, id, 0);
  }

  std::vector<MovableUID> parented;
  for (MovableUID id : newObjects) {
    // Entered once every parent field is set, so that the index agrees with
    // getFullPath whatever the connection order.
    enterPath(id);
    ObjectRecord& record = m_records[id];
    // A new object linked to a source takes over what it lacks: a cloned instance, a cloned object
    // with its material use, and the source's pivot.
    const Graph::ConnectionList* src = m_graph.connectionsFrom(sourceSlot(id));
    const MovableUID y = src && src->head() ? src->head()->targetId() : kInvalidMovableUID;
    if (validId(y) && y != id) {
      const ObjectRecord& from = m_records[y];
      if (from.instanceId != -1 && record.instanceId == -1) {
        record.instanceId = tlas.cloneInstance(from.instanceId);
        if (record.instanceId != -1) m_instances[record.instanceId] = id;
      }
      if (from.object && !record.object) {
        record.object = from.object->clone(id, record.instanceId, 0);
        moveMaterialUse(record.materialIndex, from.materialIndex);
        record.materialIndex = from.materialIndex;
      }
      record.pivot = from.pivot;
    }
    if (record.parent >= 0 && record.worldTransformIndex < 0) {
      record.worldTransformIndex = int32_t(m_worldTransforms.size());
      // Up to here ownTransform still holds the loaded world. It moves to the side table, and the
      // loop below replaces it with the transform relative to the parent.
      m_worldTransforms.push_back(record.ownTransform);
      parented.push_back(id);
    }
  }
  for (MovableUID id : parented) {
    ObjectRecord& record = m_records[id];
    record.ownTransform = DecomposedTransform::decompose(relativeTransform(
        getTransform(record.parent), m_worldTransforms[record.worldTransformIndex].toTransform()));
  }
}

// --- Selection ---

void TransformTree::modifySelection(Selection& target, const ZUtils::Table<MovableUID, 100>& ids,
                                    SelectionMode mode) {
  if (m_detachedMode) return;
  auto note = [](ZUtils::Table<MovableUID, 100>* changes, MovableUID id) {
    if (changes) changes->append(id);
  };
  // The old selection is noted as deselected in full and the rest runs as an add. An id that was
  // selected before and is selected again therefore appears in both change lists.
  if (mode == kSelectReplace) {
    if (deselectedChanges) target.getIds(*deselectedChanges);
    target.clear();
    mode = kSelectAdd;
  }
  const bool recording = deselectedChanges || selectedChanges;
  switch (mode) {
    case kSelectToggle:
      for (MovableUID id : ids) {
        // remove reports whether the id was present, which decides the direction. An id listed
        // twice is toggled twice and ends as it began.
        if (target.remove(id)) {
          note(deselectedChanges, id);
        } else {
          target.add(id);
          note(selectedChanges, id);
        }
      }
      break;
    case kSelectAdd:
      if (!recording) {
        target.add(ids);
        break;
      }
      for (MovableUID id : ids) {
        // Checked before adding, so that ids already selected are not noted as changes.
        const bool fresh = !target.contains(id);
        target.add(id);
        if (fresh) note(selectedChanges, id);
      }
      break;
    case kSelectRemove:
      if (!recording) {
        target.remove(ids);
        break;
      }
      for (MovableUID id : ids)
        if (target.remove(id)) note(deselectedChanges, id);
      break;
    default:
      break;
  }
}

// Forgets records, names, indices and detached objects and leaves detached mode. Movable objects
// are not destroyed, material uses not given back and graph links not cut here.
void TransformTree::clear() {
  m_records.clear();
  m_worldTransforms.clear();
  m_instances.clear();
  // Swapping with an empty temporary also frees the memory, which clearing the vector alone would
  // not do.
  std::vector<ZUtils::CharString>().swap(m_names);
  std::vector<ZUtils::CharString>().swap(m_originalNames);
  m_paths.clear();
  std::vector<PathState>().swap(m_pathStates);
  // Marks cached path data as stale, so that a later scene with the same number of records does
  // not reuse the old place table.
  pathsChanged();
  selection.clear();
  visitedFlags.setCount(0);
  m_detached.clear();
  m_detachedMode = false;
  m_nextDetachedId = 0;
}

}  // namespace zvdx
