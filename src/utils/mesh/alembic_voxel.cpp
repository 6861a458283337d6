/*
 * Provides what the kinds of Alembic voxel have in common: it gathers parameter names, turns
 * parameters into mesh channels and packs finished channels into a geometry. The collecting
 * methods fill name tables in `data`, and user channel indices are positions in those tables, so
 * collecting must come before any channel is counted, named or read. An instance shares `data`
 * with its source, so a change made through one shows in the other. Channel writers append to a
 * caller's table, and makeGeometry finally moves that table's contents into a MeshVoxel.
 */
#include "utils/mesh/alembic_voxel.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "utils/mesh/alembic_mesh_file.h"
#include "utils/mesh/alembic_sampler_factories.h"
#include "utils/mesh/alembic_transform.h"
#include "utils/mesh/alembic_voxel_channels.h"
#include "utils/mesh/mesh_voxel.h"

namespace ZUtils {

namespace {

namespace AbcA = Alembic::AbcCoreAbstract;

// The stored type of a property: its own, or for a geometry parameter
// compound the one its "podName" and "podExtent" name.
AbcA::DataType storedType(const AbcA::PropertyHeader& header) {
  if (!header.isCompound()) return header.dataType;
  AbcA::DataType type;
  const std::string pod = header.metadata.get("podName");
  for (int p = 0; p < AbcA::kNumPlainOldDataTypes; ++p) {
    const char* name = AbcA::podName(AbcA::PlainOldDataType(p));
    // A podName that matches no known type leaves the default type in place.
    if (name && *name && pod == name) type.pod = AbcA::PlainOldDataType(p);
  }
  const std::string extent = header.metadata.get("podExtent");
  // A single digit from 1 to 9 is taken, so "3" gives 3; a missing or longer text counts as 1.
  type.extent = extent.size() == 1 && extent[0] >= '1' && extent[0] <= '9' ? uint8_t(extent[0] - '0') : 1;
  return type;
}

bool isOneOf(AbcA::PlainOldDataType pod, std::initializer_list<AbcA::PlainOldDataType> pods) {
  return std::find(pods.begin(), pods.end(), pod) != pods.end();
}

// Extent 4 accepts fewer number types than extent 3: four 32-bit integers are no vector here,
// three are. With extents 3 and 4 here, 1 for scalars and 2 for UV pairs, the three type tests
// can't overlap.
bool isVectorType(const AbcA::DataType& t) {
  using namespace AbcA;
  if (t.extent == 3)
    return isOneOf(t.pod, {kInt16POD, kInt32POD, kFloat32POD, kFloat64POD, kFloat16POD, kUint8POD});
  if (t.extent == 4) return isOneOf(t.pod, {kFloat16POD, kFloat32POD, kUint8POD});
  return false;
}

bool isScalarType(const AbcA::DataType& t) {
  using namespace AbcA;
  return t.extent == 1 &&
         isOneOf(t.pod, {kFloat16POD, kFloat32POD, kFloat64POD, kInt8POD, kUint8POD, kInt16POD, kUint16POD,
                         kInt32POD, kUint32POD, kInt64POD, kUint64POD});
}

bool isTwoComponentFloat(const AbcA::DataType& t) {
  return t.extent == 2 && (t.pod == AbcA::kFloat32POD || t.pod == AbcA::kFloat64POD);
}

// The strings of a string parameter at time 0; empty when it has none.
Table<CharString> readStrings(const AlembicSampleSettings& settings,
                              const Alembic::Abc::ICompoundProperty& params, const CharString& name) {
  Table<CharString> values;
  CountedPtr<Alembic::Abc::StringSampler> sampler;
  if (!Alembic::Abc::makeStringSampler(&settings, 0.0, params, name, &sampler, nullptr, nullptr, nullptr))
    return values;
  const uint64_t n = sampler->getCount();
  // Table counts in int32_t, so a larger count is refused before the narrowing cast below.
  if (n == 0 || n > uint64_t(INT32_MAX)) return values;
  values.reserve(int32_t(n));
  for (uint64_t i = 0; i < n; ++i) values.append(sampler->getValue(int(i)));
  return values;
}

}  // namespace

// The sampling settings are copied once, so a later change to the owner's values does not reach
// this voxel. With a source, the flags are copied and the name tables shared; vertex count, object
// entry and instance relation keep their defaults until set elsewhere.
AlembicVoxel::AlembicVoxel(AlembicMeshFile& owner, const AlembicVoxel* source) : file(owner) {
  settings.colorSetMode = owner.colorSetMode;
  settings.loadKinds = owner.loadKinds;
  settings.useVisibility = owner.useVisibility;
  if (source) {
    flags = source->flags;
    data = source->data;
  } else {
    data.reset(new AlembicVoxelData);
  }
}

// The mutex is not recursive, so an override of getBBox or buildVoxel must not call either locked
// method on the same voxel, or it would block on itself.
AlembicBox AlembicVoxel::lockedBBox(double time, float interval) {
  std::lock_guard<std::mutex> hold(m_lock);
  return getBBox(time, interval);
}

MeshVoxel* AlembicVoxel::lockedBuild(int index, double time, float interval) {
  std::lock_guard<std::mutex> hold(m_lock);
  return buildVoxel(index, time, interval);
}

// Vectors count one each. Scalars count singly in colour set mode and otherwise in groups of
// three, rounded up: 2 vectors and 4 scalars make 6 channels in the first case and 2 + (4 + 2) / 3
// = 4 in the second.
int AlembicVoxel::getUserChannelCount() const {
  const int32_t scalars = data->scalarChannelNames.count;
  return data->vectorChannelNames.count + (settings.colorSetMode ? scalars : (scalars + 2) / 3);
}

// Vectors come first, then scalars or scalar groups. The result is also the key readUserChannel
// looks up in the file's map-channel names, so a change of its format would break that lookup.
CharString AlembicVoxel::getUserChannelName(int index) const {
  const Table<CharString>& vectors = data->vectorChannelNames;
  const Table<CharString>& scalars = data->scalarChannelNames;
  if (index < 0 || index >= getUserChannelCount()) return CharString();
  if (index < vectors.count) return vectors[index];
  const int j = index - vectors.count;
  if (settings.colorSetMode) return scalars[j];
  static const char* const kPrefixes[3] = {"r_", "g_", "b_"};
  std::string name;
  // The last group may be short. With 2 vectors and scalars a, b, c, d, index 2 gives "r_a; g_b;
  // b_c; " and index 3 gives "r_d; ", trailing space included.
  for (int k = 0; k < 3 && 3 * j + k < scalars.count; ++k) {
    name += kPrefixes[k];
    if (const char* text = scalars[3 * j + k].ptr()) name += text;
    name += "; ";
  }
  return CharString(name.c_str());
}

// Channel order decides, not the order of `names`: the lowest channel that equals any of them
// wins. Null entries are skipped.
int AlembicVoxel::findUserChannel(const char* const* names, int count) const {
  const int n = getUserChannelCount();
  for (int i = 0; i < n; ++i) {
    const CharString name = getUserChannelName(i);
    for (int k = 0; k < count; ++k)
      if (names[k] && name.ptr() && std::strcmp(name.ptr(), names[k]) == 0) return i;
  }
  return -1;
}

void AlembicVoxel::collectChannelNames(const Alembic::Abc::ICompoundProperty& params) {
  const size_t n = params.valid() ? params.getNumProperties() : 0;
  for (size_t i = 0; i < n; ++i) {
    const AbcA::PropertyHeader* header = params.getPropertyHeader(i);
    if (!header) continue;
    const AbcA::DataType type = storedType(*header);
    const CharString name(header->name.c_str());
    // A parameter with several array elements per value goes to the vectors even if its number
    // type is scalar; readUserChannel later packs such elements into a vector.
    if (isVectorType(type) || Alembic::Abc::getArrayExtent(*header) > 1)
      data->vectorChannelNames.append(name);
    else if (isScalarType(type))
      data->scalarChannelNames.append(name);
  }
  // Added after the parameters, so it is the last vector channel. The flag must therefore be set
  // before this call. Its data comes from shareVelocityChannel, not from a parameter.
  if (flags & kHasVelocities) data->vectorChannelNames.append(CharString("velocity"));
}

void AlembicVoxel::collectUVSetNames(const Alembic::Abc::ICompoundProperty& schema,
                                     const Alembic::Abc::ICompoundProperty& params) {
  Table<CharString>& names = data->uvSetNames;
  // Names already in the table keep their place; sorting starts at the first one this call adds.
  const int32_t first = names.count;
  const size_t own = schema.valid() ? schema.getNumProperties() : 0;
  for (size_t i = 0; i < own; ++i) {
    const AbcA::PropertyHeader* header = schema.getPropertyHeader(i);
    if (header && header->name.compare(0, 2, "uv") == 0) names.append(CharString(header->name.c_str()));
  }
  // Null names sort first, which keeps the order consistent for std::sort. The comparison is by
  // bytes, so "uv10" comes before "uv2".
  std::sort(names.items + first, names.items + names.count, [](const CharString& a, const CharString& b) {
    if (!a.ptr() || !b.ptr()) return !a.ptr() && b.ptr();
    return std::strcmp(a.ptr(), b.ptr()) < 0;
  });
  // Pairs of floats among the parameters follow the sorted schema names and stay in property
  // order.
  const size_t n = params.valid() ? params.getNumProperties() : 0;
  for (size_t i = 0; i < n; ++i) {
    const AbcA::PropertyHeader* header = params.getPropertyHeader(i);
    if (header && isTwoComponentFloat(storedType(*header))) names.append(CharString(header->name.c_str()));
  }
}

void AlembicVoxel::readMaterialPaths(const Alembic::Abc::ICompoundProperty& params) {
  if (!params.valid()) return;
  Table<CharString> values = readStrings(settings, params, CharString("shop_materialpath"));
  // When nothing is found, the paths already held are kept.
  if (values.count > 0) data->materialPaths = std::move(values);
}

// Names and values are parallel tables: entry p of one belongs to entry p of the other. Values are
// appended while names are replaced at the end, so the value table has to be empty when this is
// called.
void AlembicVoxel::readStringParams(const Alembic::Abc::ICompoundProperty& params) {
  Table<CharString> names;
  const size_t n = params.valid() ? params.getNumProperties() : 0;
  for (size_t i = 0; i < n; ++i) {
    const AbcA::PropertyHeader* header = params.getPropertyHeader(i);
    if (!header || storedType(*header).pod != AbcA::kStringPOD) continue;
    const CharString name(header->name.c_str());
    Table<CharString> values = readStrings(settings, params, name);
    // Skipping both the name and the values here keeps the two tables aligned.
    if (values.count == 0) continue;
    names.append(name);
    data->stringParamValues.append(std::move(values));
  }
  data->stringParamNames = std::move(names);
}

namespace {

// The channel of `n` elements of `size` bytes, owned, or false.
bool ownChannel(MeshChannel& out, uint32_t size, uint64_t n, uint16_t id, uint32_t flags) {
  // The bound keeps the cast to uint32_t below from cutting off the count.
  if (n == 0 || n > 2147483646u) return false;
  out.init(size, uint32_t(n), id, 0, flags, true);
  return out.data != nullptr;
}

}  // namespace

// Finds the channel's name, maps it to an id, then samples it as a vector-like parameter or as
// scalars, depending on which table the index falls in. An early return of 0 leaves `scopeOut`
// unset; once sampling has been tried it is filled even if nothing was written.
int AlembicVoxel::readUserChannel(MeshChannel& out, const Alembic::Abc::ICompoundProperty& params,
                                  double time, int index, Alembic::Abc::IUInt32ArrayProperty* indices,
                                  int* scopeOut) {
  using namespace Alembic::Abc;
  if (!params.valid()) return 0;
  const uint32_t kind = getFlags();
  const bool mesh = kind & kAlembicMeshKind;
  const uint32_t baseFlags = (kind & kAlembicPointsKind) ? 0x2000 : 1;
  const CharString name = getUserChannelName(index);
  if (name.isEmpty()) return 0;
  // This channel has no parameter behind it; shareVelocityChannel supplies it.
  if ((flags & kHasVelocities) && std::strcmp(name.ptr(), "velocity") == 0) return 0;
  // A name the file has not numbered yields no channel.
  const auto mapped = file.mapChannelNameMap.find(name.ptr());
  if (mapped == file.mapChannelNameMap.end()) return 0;
  const uint16_t id = uint16_t(1000 + mapped.value());
  const Table<CharString>& vectors = data->vectorChannelNames;
  int scope = 127;
  int written = 0;

  if (index < vectors.count) {
    const AbcA::PropertyHeader* header = params.getPropertyHeader(std::string(name.ptr()));
    const std::string interpretation = header ? header->metadata.get("interpretation") : std::string();
    const int color = interpretation == "rgb" || interpretation == "rgba";
    CountedPtr<QuatSampler> quats;
    CountedPtr<VectorSampler> vectorSampler;
    CountedPtr<AColorSampler> colors;
    CountedPtr<ScalarSampler> scalars;
    int extent = 1;
    uint64_t count = 0;
    // The first sampler that can be made decides the layout, so at most one of the four pointers
    // is set. The scalar sampler comes last and also reports how many numbers make up one value.
    if (makeQuatSampler(&settings, time, params, name, 1, &quats, indices, &scope))
      count = quats->getCount();
    else if (makeVectorSampler(&settings, time, params, name, color, 0, &vectorSampler, indices, &scope))
      count = vectorSampler->getCount();
    else if (makeAColorSampler(&settings, time, params, name, 0, &colors, indices, &scope))
      count = colors->getCount();
    else if (makeScalarSampler(&settings, time, params, name, 0, &scalars, indices, &scope, &extent))
      count = scalars->getCount();
    else
      return 0;
    // A mesh takes any nonzero count within the limit, since its values need not be per vertex.
    // Curves with uniform scope in colour set mode need one value per triangle; the rest need one
    // per vertex. The max keeps a negative triangle count from turning into a huge unsigned
    // number.
    const bool accepted = mesh ? count >= 1 && count <= 2147483646u
                          : (kind & kAlembicCurvesKind) && scope == 1 && settings.colorSetMode
                              ? count == uint64_t(std::max(getTriangleCount(time), 0))
                              : count == uint64_t(vertexCount);
    const uint32_t channelFlags = baseFlags | (color ? 0x4000 : 0);
    if (quats && accepted && ownChannel(out, 16, count, id, channelFlags)) {
      auto* q = static_cast<float*>(out.data);
      for (uint64_t i = 0; i < count; ++i) {
        const Quaternion v = quats->getValue(int(i));
        // The channel stores w first, then x, y, z: four floats, hence the 16-byte element.
        q[4 * i] = v.w, q[4 * i + 1] = v.x, q[4 * i + 2] = v.y, q[4 * i + 3] = v.z;
      }
      written = 1;
    } else if (vectorSampler && accepted && ownChannel(out, 12, count, id, channelFlags)) {
      auto* v = static_cast<Vector*>(out.data);
      for (uint64_t i = 0; i < count; ++i) v[i] = vectorSampler->getValue(int(i));
      written = 1;
    } else if (colors && accepted && ownChannel(out, 16, count, id, channelFlags)) {
      auto* c = static_cast<float*>(out.data);
      for (uint64_t i = 0; i < count; ++i) {
        const AColor v = colors->getValue(int(i));
        c[4 * i] = v.color.r, c[4 * i + 1] = v.color.g, c[4 * i + 2] = v.color.b, c[4 * i + 3] = v.alpha;
      }
      written = 1;
    } else if (scalars && extent >= 2 && extent <= 4) {
      // The count is in single numbers here. With 12 numbers and extent 4, n is 3 and element 1
      // takes numbers 4, 5 and 6; the fourth of each is dropped. With extent 2 the third component
      // is 0.
      const uint64_t n = count / uint64_t(extent);
      if (ownChannel(out, 12, n, id, channelFlags)) {
        auto* v = static_cast<Vector*>(out.data);
        for (uint64_t e = 0; e < n; ++e)
          v[e] = Vector(scalars->getValue(int(e * extent)), scalars->getValue(int(e * extent + 1)),
                        extent > 2 ? scalars->getValue(int(e * extent + 2)) : 0.0f);
        written = 1;
      }
    }
  } else {
    // Same numbering as getUserChannelName: j is a scalar in colour set mode, otherwise a group
    // starting at scalar 3 * j.
    const int j = index - vectors.count;
    const Table<CharString>& names = data->scalarChannelNames;
    if (settings.colorSetMode) {
      CountedPtr<ScalarSampler> s;
      if (makeScalarSampler(&settings, time, params, names[j], 0, &s, indices, &scope, nullptr)) {
        const uint64_t n = s->getCount();
        // The scalar is repeated in all three components, giving a grey value.
        if ((mesh ? n != 0 : n == uint64_t(vertexCount)) && ownChannel(out, 12, n, id, baseFlags)) {
          auto* v = static_cast<Vector*>(out.data);
          for (uint64_t e = 0; e < n; ++e) {
            const float x = s->getValue(int(e));
            v[e] = Vector(x, x, x);
          }
          written = 1;
        }
      }
    } else {
      CountedPtr<ScalarSampler> members[3];
      uint64_t n = 0;
      for (int m = 0; m < 3 && 3 * j + m < names.count; ++m) {
        CountedPtr<ScalarSampler> s;
        // The index property is requested only until a member has been accepted, so a later member
        // can't replace the one that goes with the first.
        if (!makeScalarSampler(&settings, time, params, names[3 * j + m], 0, &s, n ? nullptr : indices,
                               &scope, nullptr))
          continue;
        const uint64_t c = s->getCount();
        // On a mesh the first usable member fixes the count and the others must agree: counts 8,
        // 6, 8 keep members 0 and 2. Other kinds need one value per vertex. A rejected member does
        // not spoil the group.
        if (mesh ? (c != 0 && (n == 0 || c == n)) : c == uint64_t(vertexCount)) {
          n = c;
          members[m] = std::move(s);
        }
      }
      if (n != 0 && ownChannel(out, 12, n, id, baseFlags)) {
        auto* v = static_cast<float*>(out.data);
        // Components whose member is missing or was rejected stay 0, as the loop below writes just
        // the accepted ones.
        std::memset(v, 0, size_t(n) * 12);
        for (int m = 0; m < 3; ++m)
          if (members[m])
            for (uint64_t e = 0; e < n; ++e) v[3 * e + uint64_t(m)] = members[m]->getValue(int(e));
        written = 1;
      }
    }
  }
  if (scopeOut) *scopeOut = scope;
  return written;
}

int AlembicVoxel::shareVelocityChannel(MeshChannel& out, const MeshChannel& velocities) const {
  if (!(flags & kHasVelocities) || (velocities.id != 7 && velocities.id != 17 && velocities.id != 32))
    return 0;
  const auto mapped = file.mapChannelNameMap.find("velocity");
  if (mapped == file.mapChannelNameMap.end()) return 0;
  // The last argument marks the data as not owned. The pointer set below is borrowed from
  // `velocities`, so that channel's data must live as long as this one is used.
  out.init(velocities.elementSize, velocities.numElements, uint16_t(1000 + mapped.value()), velocities.depId,
           velocities.flags & ~0x400u, false);
  out.data = velocities.data;
  return 1;
}

void AlembicVoxel::makeStringIndexChannels(Table<MeshChannel>& channels,
                                           const Alembic::Abc::ICompoundProperty& params,
                                           const Alembic::Abc::ISampleSelector& selector,
                                           const Alembic::Abc::Int32ArraySamplePtr& faceCounts) const {
  const size_t faces = faceCounts ? faceCounts->size() : 0;
  const int32_t* counts = faceCounts ? faceCounts->get() : nullptr;
  int c = 0;
  for (int32_t p = 0; p < data->stringParamNames.count && p < data->stringParamValues.count; ++p) {
    // A skipped parameter uses up no channel number, as `c` advances only after a channel is
    // appended. Ids therefore run without gaps but need not equal 4000 + p.
    if (data->stringParamValues[p].count < 1) continue;
    const std::string name = data->stringParamNames[p].ptr() ? data->stringParamNames[p].ptr() : "";
    const Alembic::Abc::ICompoundProperty param(params, name);
    const Alembic::Abc::IUInt32ArrayProperty indexProperty(param, ".indices");
    Alembic::Abc::UInt32ArraySamplePtr indices;
    if (indexProperty.valid()) indices = indexProperty.getValue(selector);
    const size_t e = indices ? indices->size() : 0;
    std::vector<int32_t> list;
    // Damaged face counts may claim any number of triangles: a list that
    // passes the mesh's own count is refused before it grows further.
    const size_t wanted = triangleCount > 0 ? size_t(triangleCount) : 0;
    bool tooMany = false;
    // Without indices each face uses its own number as the index; with at least one index per face
    // it uses that. A shorter index list fills nothing, and the parameter is then dropped by the
    // size test below.
    if (e == 0 || e >= faces) {
      for (size_t f = 0; f < faces && counts && !tooMany; ++f) {
        const int32_t v = e < faces ? int32_t(f) : int32_t((*indices)[f]);
        // A face of n corners fans into n - 2 triangles, and fewer than 3 corners give none. Face
        // counts 4, 3 with indices 5, 2 produce 5, 5, 2, which fits a triangle count of 3.
        const size_t add = counts[f] > 2 ? size_t(counts[f] - 2) : 0;
        // The list is never longer than `wanted`, so this subtraction can't wrap around.
        if (add > wanted - list.size()) tooMany = true;
        else list.insert(list.end(), add, v);
      }
    }
    // The channel is per triangle, so a list of any other length would assign values to the wrong
    // triangles.
    if (tooMany || list.size() != wanted || list.empty()) continue;
    MeshChannel out;
    out.init(sizeof(int32_t), uint32_t(list.size()), uint16_t(4000 + c), 0, 2, true);
    if (!out.data) continue;
    std::memcpy(out.data, list.data(), list.size() * sizeof(int32_t));
    channels.append(out);
    ++c;
  }
}

TransformD AlembicVoxel::getWorldTransform(double time) const {
  // Without an archive there is nothing to sample, so the default transform is returned. Below, an
  // index of -1 stands for a voxel with no object entry.
  if (!file.archive) return TransformD();
  return alembicWorldTransform(*file.archive, objectEntry ? objectEntry->xformIndex : -1, time, &settings,
                               file.useTransforms != 0);
}

void AlembicVoxel::writeCommonChannels(Table<MeshChannel>& channels, int index, double time,
                                       float interval) const {
  MeshChannel c;
  // Stands in when the file has no archive, because the transform writer takes a reference and is
  // called either way.
  static const AlembicArchiveInfo kNoArchive;
  const AlembicArchiveInfo& info = file.archive ? *file.archive : kNoArchive;
  if (writeTransformChannel(info, objectEntry ? objectEntry->xformIndex : -1, time, interval, &settings,
                            file.useTransforms != 0, c))
    channels.append(c);
  // Resetting `c` before each writer matters: the channel just appended shares its data pointer,
  // and the next writer must start from an empty one.
  if (writeVoxelIndexChannel(index, c = MeshChannel())) channels.append(c);
  if (writeInstanceSourceChannel(instanceSource, c = MeshChannel())) channels.append(c);
  if (writeInstancesChannel(instances, c = MeshChannel())) channels.append(c);
}

bool AlembicVoxel::writeInstanceLead(Table<MeshChannel>& channels, bool withPreviewIndex) const {
  MeshChannel c;
  if (withPreviewIndex && previewIndex != -1 && writeIntChannel(52, c, previewIndex)) channels.append(c);
  // -1 means the voxel repeats no other, so the caller goes on to build its own geometry.
  if (instanceSource == -1) return false;
  // If the source can't be found, its base is taken as equal to this one and the difference is 0.
  // Otherwise a base of 5 over a source base of 2 stores 3.
  const AlembicVoxel* source = file.voxelAt(instanceSource);
  if (writeIntChannel(58, c = MeshChannel(), materialBase - (source ? source->materialBase : materialBase)))
    channels.append(c);
  return true;
}

// Moves the channels into a new geometry. On success the table is left empty; on a failed
// allocation the channels' data is freed here, as no geometry exists to take it.
MeshVoxel* AlembicVoxel::makeGeometry(int index, Table<MeshChannel>& channels) const {
  if (channels.count == 0) return nullptr;
  auto* block = static_cast<MeshChannel*>(zorv::allocate(sizeof(MeshChannel) * size_t(channels.count)));
  if (!block) {
    for (MeshChannel& c : channels) c.freeData();
    return nullptr;
  }
  // The geometry takes the channels' data over.
  std::memcpy(static_cast<void*>(block), channels.items, sizeof(MeshChannel) * size_t(channels.count));
  auto* geometry = new MeshVoxel;
  geometry->index = index;
  geometry->channels = block;
  geometry->channelCount = channels.count;
  // The block now holds the same data pointers, so the table has to give them up or the data would
  // have two owners.
  channels.setCount(0);
  // Sorting works on the geometry's own block, so it has to follow the assignment of `channels`
  // and `channelCount`.
  geometry->sortChannels();
  geometry->setUserPointer(file.voxelUserData);
  return geometry;
}

}  // namespace ZUtils
