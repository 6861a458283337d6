/*
 * Reads the geometry schemas of an Alembic archive: face sets, meshes, curves, points and
 * transforms. A constructor binds the named properties and settles the sample count and time
 * sampling; get then clears the caller's sample and fills it for the selected time. Polygon and
 * subdivision meshes share their bindings and getMesh through a base class. Transforms differ in
 * that their ops are decoded from bytes and then matched with one flat list of channel values.
 */
#include "platform/alembic/abc_geom.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/alembic/property_reader.h"

namespace Alembic::AbcGeom {

namespace {

const char* const kFaceSetTitle = "AbcGeom_FaceSet_v1:.faceset";

// Changing topology decides first, whatever the shape does. Constant indices with moving positions
// give kHomogenousTopology.
MeshTopologyVariance topologyVariance(bool shapeConstant, bool topologyConstant) {
  if (!topologyConstant) return kHeterogenousTopology;
  return shapeConstant ? kConstantTopology : kHomogenousTopology;
}

// An absent property changes nothing.
bool constantOrAbsent(const IBasicProperty& p) { return !p.valid() || p.isConstant(); }

Box3d selfBounds(const IGeomBaseSchema& schema, const ISampleSelector& selector) {
  return schema.getSelfBoundsProperty().getValue(selector);
}

}  // namespace

// The place in the name table is the enum value, so the table must keep the enum's order: "vtx" at
// index 3 becomes GeometryScope(3). Metadata without the entry means constant scope, while a name
// outside the table means unknown.
GeometryScope GetGeometryScope(const MetaData& metadata) {
  if (!metadata.has("geoScope")) return kConstantScope;
  const std::string scope = metadata.get("geoScope");
  static const char* const names[] = {"con", "uni", "var", "vtx", "fvr"};
  for (int i = 0; i < 5; ++i)
    if (scope == names[i]) return GeometryScope(i);
  return kUnknownScope;
}

// For n = 3 the sample holds 0, 1, 2.
UInt32ArraySamplePtr sequentialIndices(size_t n) {
  std::vector<uint32_t> indices(n);
  std::iota(indices.begin(), indices.end(), 0u);
  return std::make_shared<TypedArraySample<Uint32TPTraits>>(
      AbcA::ArraySample::fromNumbers(Uint32TPTraits::dataType(), indices.data(), n));
}

// Falls back to one shared default sampling, so callers get a usable pointer even when the schema
// has none of its own.
TimeSamplingPtr IGeomBaseSchema::getTimeSampling() const {
  if (timeSampling_) return timeSampling_;
  static const TimeSamplingPtr identity = std::make_shared<const TimeSampling>();
  return identity;
}

IFaceSetSchema::IFaceSetSchema(const IObject& object, const std::string& name) : IGeomBaseSchema(object, name) {
  faces_ = IInt32ArrayProperty(*this, ".faces");
  numSamples_ = faces_.getNumSamples();
  timeSampling_ = faces_.getTimeSampling();
}

void IFaceSetSchema::get(Sample& out, const ISampleSelector& selector) const {
  out = Sample();
  out.faces_ = faces_.getValue(selector);
  out.selfBounds_ = selfBounds(*this, selector);
}

IMeshBaseSchema::IMeshBaseSchema(const IObject& object, const std::string& name)
    : IGeomBaseSchema(object, name) {
  positions_ = IP3fArrayProperty(*this, "P");
  faceIndices_ = IInt32ArrayProperty(*this, ".faceIndices");
  faceCounts_ = IInt32ArrayProperty(*this, ".faceCounts");
  velocities_ = IV3fArrayProperty(*this, ".velocities");
  uvs_ = IV2fGeomParam(*this, "uv");
  // The positions alone set the count and the timing here. ISubDSchema replaces the count in its
  // own constructor but keeps this time sampling.
  numSamples_ = positions_.getNumSamples();
  timeSampling_ = positions_.getTimeSampling();
}

// Velocities and UVs have no say. A mesh with animated positions, constant indices and no face
// counts is homogenous, because an absent property counts as constant.
MeshTopologyVariance IMeshBaseSchema::getTopologyVariance() const {
  return topologyVariance(constantOrAbsent(positions_),
                          constantOrAbsent(faceIndices_) && constantOrAbsent(faceCounts_));
}

// Looks at direct children only and drops whatever `out` held before.
void IMeshBaseSchema::getFaceSetNames(std::vector<std::string>& out) const {
  out.clear();
  for (size_t i = 0; i < object_.getNumChildren(); ++i) {
    const IObject child = object_.getChild(i);
    if (IFaceSet::matches(child.getMetaData())) out.push_back(child.getName());
  }
  // Byte order: std::string compares its chars as unsigned.
  std::sort(out.begin(), out.end());
  // unique removes equal neighbours only, so it relies on the sort before it.
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool IMeshBaseSchema::hasFaceSet(const std::string& name) const {
  const IObject child = object_.getChild(name);
  // Validity is tested first, so the metadata of a child that is not there is not consulted.
  return child.valid() && IFaceSet::matches(child.getMetaData());
}

// A name that is absent, or that belongs to another kind of child, gives a default IFaceSet; such
// a child is not opened with the wrong schema.
IFaceSet IMeshBaseSchema::getFaceSet(const std::string& name) const {
  if (!hasFaceSet(name)) return IFaceSet();
  return IFaceSet(object_.getChild(name));
}

IPolyMeshSchema::IPolyMeshSchema(const IObject& object, const std::string& name) : IMeshBaseSchema(object, name) {
  normals_ = IN3fGeomParam(*this, "N");
}

// Fills the fields both mesh kinds share and does not reset the sample. The callers reset it
// beforehand; doing so afterwards would throw these values away. UVs and normals are not sampled
// here.
void IMeshBaseSchema::getMesh(MeshSample& out, const ISampleSelector& selector) const {
  out.positions_ = positions_.getValue(selector);
  out.faceIndices_ = faceIndices_.getValue(selector);
  out.faceCounts_ = faceCounts_.getValue(selector);
  out.velocities_ = velocities_.getValue(selector);
  out.selfBounds_ = selfBounds(*this, selector);
}

void IPolyMeshSchema::get(Sample& out, const ISampleSelector& selector) const {
  out.reset();
  getMesh(out, selector);
}

ISubDSchema::ISubDSchema(const IObject& object, const std::string& name) : IMeshBaseSchema(object, name) {
  creaseIndices_ = IInt32ArrayProperty(*this, ".creaseIndices");
  creaseLengths_ = IInt32ArrayProperty(*this, ".creaseLengths");
  creaseSharpnesses_ = IFloatArrayProperty(*this, ".creaseSharpnesses");
  cornerIndices_ = IInt32ArrayProperty(*this, ".cornerIndices");
  cornerSharpnesses_ = IFloatArrayProperty(*this, ".cornerSharpnesses");
  // The largest count among the scalar and array properties of the compound.
  numSamples_ = 0;
  for (size_t i = 0; i < getNumProperties(); ++i) {
    const PropertyHeader* header = getPropertyHeader(i);
    if (header && !header->isCompound()) numSamples_ = std::max(numSamples_, size_t(header->numSamples));
  }
}

void ISubDSchema::get(Sample& out, const ISampleSelector& selector) const {
  out.reset();
  getMesh(out, selector);
  out.creaseIndices_ = creaseIndices_.getValue(selector);
  out.creaseLengths_ = creaseLengths_.getValue(selector);
  out.creaseSharpnesses_ = creaseSharpnesses_.getValue(selector);
  out.cornerIndices_ = cornerIndices_.getValue(selector);
  out.cornerSharpnesses_ = cornerSharpnesses_.getValue(selector);
}

ICurvesSchema::ICurvesSchema(const IObject& object, const std::string& name) : IGeomBaseSchema(object, name) {
  positions_ = IP3fArrayProperty(*this, "P");
  numVertices_ = IInt32ArrayProperty(*this, "nVertices");
  const PropertyHeader* basis = getPropertyHeader("curveBasisAndType");
  // Bound only when it is a scalar of exactly four bytes, the size that get copies into
  // basisAndType_. With any other layout the property stays unbound and the sample keeps its reset
  // values.
  if (basis && basis->isScalar() && basis->dataType == DataType{AbcA::kUint8POD, 4})
    basisAndType_ = IScalarProperty(*this, "curveBasisAndType");
  velocities_ = IV3fArrayProperty(*this, ".velocities");
  widths_ = IFloatGeomParam(*this, "width");
  uvs_ = IV2fGeomParam(*this, "uv");
  normals_ = IN3fGeomParam(*this, "N");
  orders_ = IUcharArrayProperty(*this, ".orders");
  knots_ = IFloatArrayProperty(*this, ".knots");
  weights_ = IFloatArrayProperty(*this, "w");
  numSamples_ = positions_.getNumSamples();
  timeSampling_ = positions_.getTimeSampling();
}

// Weights count as shape, vertex counts and the basis as topology. Animated weights with all else
// constant therefore give a homogenous result. Orders and knots are not consulted.
MeshTopologyVariance ICurvesSchema::getTopologyVariance() const {
  return topologyVariance(constantOrAbsent(positions_) && constantOrAbsent(weights_),
                          constantOrAbsent(numVertices_) && constantOrAbsent(basisAndType_));
}

void ICurvesSchema::get(Sample& out, const ISampleSelector& selector) const {
  out.reset();
  out.positions_ = positions_.getValue(selector);
  out.numVertices_ = numVertices_.getValue(selector);
  const AbcA::ArraySamplePtr basis = basisAndType_.getSample(selector);
  if (basis && basis->data() && basis->numBytes() == 4) std::memcpy(out.basisAndType_, basis->data(), 4);
  out.orders_ = orders_.getValue(selector);
  out.knots_ = knots_.getValue(selector);
  out.weights_ = weights_.getValue(selector);
  out.velocities_ = velocities_.getValue(selector);
  out.selfBounds_ = selfBounds(*this, selector);
}

IPointsSchema::IPointsSchema(const IObject& object, const std::string& name) : IGeomBaseSchema(object, name) {
  positions_ = IP3fArrayProperty(*this, "P");
  ids_ = IUInt64ArrayProperty(*this, ".pointIds");
  velocities_ = IV3fArrayProperty(*this, ".velocities");
  widths_ = IFloatGeomParam(*this, ".widths");
  // The ids may have more samples than the positions: 1 and 10 give 10. The time sampling still
  // follows the positions.
  numSamples_ = std::max(positions_.getNumSamples(), ids_.getNumSamples());
  timeSampling_ = positions_.getTimeSampling();
}

void IPointsSchema::get(Sample& out, const ISampleSelector& selector) const {
  out.reset();
  out.positions_ = positions_.getValue(selector);
  out.ids_ = ids_.getValue(selector);
  out.velocities_ = velocities_.getValue(selector);
  out.selfBounds_ = selfBounds(*this, selector);
}

IXformSchema::IXformSchema(const IObject& object, const std::string& name) : IGeomBaseSchema(object, name) {
  opsScalar_ = IUcharProperty(*this, ".ops");
  inherits_ = IBoolProperty(*this, ".inherits");
  numSamples_ = inherits_.getNumSamples();
  // Without .inherits the time sampling stays as the base left it, and getTimeSampling supplies
  // the default if that is null.
  if (inherits_.valid()) timeSampling_ = inherits_.getTimeSampling();
}

// Each op is one byte of the scalar, so its extent is the number of ops and no sample has to be
// read.
size_t IXformSchema::getNumOps() const { return opsScalar_.valid() ? opsScalar_.getDataType().extent : 0; }

// Inheriting is the default: an absent, empty or unreadable property gives true, and only a stored
// zero byte turns it off.
bool IXformSchema::getInheritsXforms(const ISampleSelector& selector) const {
  if (!inherits_.valid() || inherits_.getNumSamples() == 0) return true;
  const AbcA::ArraySamplePtr sample = inherits_.getSample(selector);
  if (!sample || !sample->data() || sample->numBytes() < 1) return true;
  return *static_cast<const uint8_t*>(sample->data()) != 0;
}

// Ops are added only in the last loop, after the op bytes are decoded and the number of values is
// checked. Every early return therefore leaves a sample with the inherits flag and no ops, never
// part of a stack.
void IXformSchema::get(XformSample& out, const ISampleSelector& selector) const {
  out.reset();
  out.setInheritsXforms(getInheritsXforms(selector));
  if (!opsScalar_.valid() || opsScalar_.getNumSamples() == 0) return;
  const AbcA::ArraySamplePtr ops = opsScalar_.getSample(selector);
  if (!ops || !ops->data()) return;
  std::vector<XformOp> decoded(ops->numBytes());
  size_t channels = 0;
  for (size_t i = 0; i < decoded.size(); ++i) {
    if (!XformOp::fromEncoded(static_cast<const uint8_t*>(ops->data())[i], decoded[i])) return;
    channels += decoded[i].getNumChannels();
  }
  // The channels lie in a float64 scalar, or an array when there are too many for its extent.
  const PropertyHeader* header = getPropertyHeader(".vals");
  std::vector<double> values;
  if (header && !header->isCompound() && header->dataType.pod == AbcA::kFloat64POD) {
    // Both branches are converted to IBasicProperty so that scalar and array storage share the one
    // read below.
    const IBasicProperty vals = header->isScalar() ? IBasicProperty(IScalarProperty(*this, ".vals"))
                                                   : IBasicProperty(IArrayProperty(*this, ".vals"));
    if (const AbcA::ArraySamplePtr sample = vals.getSample(selector); sample && sample->data()) {
      values.resize(sample->numBytes() / sizeof(double));
      std::memcpy(values.data(), sample->data(), values.size() * sizeof(double));
    }
  }
  // Too few values would make the last loop read past the end; surplus ones are ignored. A
  // translation followed by a matrix needs 3 + 16 = 19.
  if (values.size() < channels) return;
  // Indexed like `values`, by a channel number that runs on through all ops. If the first op has 3
  // channels, entry 4 of .animChans marks channel 1 of the second op. Numbers beyond the last
  // channel are skipped.
  std::vector<bool> animated(channels, false);
  if (const IUInt32ArrayProperty chans(*this, ".animChans"); chans.valid() && chans.getNumSamples() > 0) {
    const auto sample = chans.getValue(selector);
    for (size_t i = 0; i < sample->size(); ++i)
      if ((*sample)[i] < channels) animated[(*sample)[i]] = true;
  }
  // Not restarted for each op. It advances only after the value is read, so that the flag and the
  // value come from the same channel.
  size_t next = 0;
  for (XformOp& op : decoded) {
    for (size_t c = 0; c < op.getNumChannels(); ++c) {
      op.setChannelAnimated(c, animated[next]);
      op.setChannelValue(c, values[next++]);
    }
    out.addOp(op);
  }
}

}  // namespace Alembic::AbcGeom
