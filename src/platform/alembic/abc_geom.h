/*
 * Binds the named properties of an archive object to typed members and hands them out together,
 * one sample per selector. Wrapping an object first compares its metadata with the schema's title,
 * and only a match builds the schema, which opens its compound by name among the object's
 * properties. Each schema's valid() tests the properties it can't do without; the others may be
 * invalid on a valid schema. Samples hold pointers to arrays, are filled by their schema through
 * get(), and start out empty.
 */
#pragma once
// The geometry schemas of the reading interface: polygon meshes,
// subdivision surfaces, curves, points, face sets and transforms, each
// the compound of an object's properties that its schema names. A schema
// whose compound or required properties are missing, or of another type,
// is invalid; what it reads of a damaged sample is empty.
#include <string>
#include <vector>

#include "platform/alembic/abc_geom_param.h"
#include "platform/alembic/abc_object.h"
#include "platform/alembic/abc_xform.h"

namespace Alembic::AbcGeom {

// A reader can keep its face or strand layout between samples for the first two values. Only the
// last means that the layout itself has to be read again for each sample.
enum MeshTopologyVariance { kConstantTopology = 0, kHomogenousTopology = 1, kHeterogenousTopology = 2 };

// Gives a schema the by-value form of its `get(Sample&, selector)`.
template <class Schema>
class SampleByValue {
 public:
  // The cast holds only when Schema itself derives from SampleByValue<Schema>. The return type is
  // deduced because Schema is still incomplete when this base is instantiated, so naming
  // Schema::Sample in the signature would not compile; the body is instantiated only when called.
  auto getValue(const ISampleSelector& selector = {}) const {
    typename Schema::Sample out;
    static_cast<const Schema*>(this)->get(out, selector);
    return out;
  }
};

// What every schema offers: its compound, sample count, time sampling,
// self bounds, arbitrary geometry parameters and user properties.
class IGeomBaseSchema : public ICompoundProperty {
 public:
  // Stays 0 unless a derived schema sets the count.
  size_t getNumSamples() const { return numSamples_; }
  // Zero samples count as constant too, so true does not promise that there is a sample to read.
  bool isConstant() const { return numSamples_ <= 1; }
  // The identity sampling when the schema has none.
  TimeSamplingPtr getTimeSampling() const;
  // Builds a new property object at each call, as the two compound getters below do. Keep the
  // result when reading many samples.
  IBox3dProperty getSelfBoundsProperty() const { return IBox3dProperty(*this, ".selfBnds"); }
  // On a schema without a compound there is no reader to ask, and the result is an invalid
  // compound rather than an error.
  ICompoundProperty getArbGeomParams() const { return ICompoundProperty(*this, ".arbGeomParams"); }
  ICompoundProperty getUserProperties() const { return ICompoundProperty(*this, ".userProperties"); }
  const IObject& getObject() const { return object_; }

 protected:
  IGeomBaseSchema() = default;
  // Opens only the compound. The sample count and time sampling keep their defaults here, so a
  // derived constructor has to set them once it has opened its own properties; otherwise the
  // schema reports no samples.
  IGeomBaseSchema(const IObject& object, const std::string& name)
      : ICompoundProperty(object.getProperties(), name), object_(object) {}

  // A copy of the handle, not a reference, so the schema does not depend on how long the caller's
  // IObject lives.
  IObject object_;
  size_t numSamples_ = 0;
  TimeSamplingPtr timeSampling_;
};

// Holds a list of face numbers that refer to the faces of the mesh the set belongs to. It is a
// schema of its own, with its own sample count and sampling, which need not agree with the mesh's.
class IFaceSetSchema : public IGeomBaseSchema, public SampleByValue<IFaceSetSchema> {
 public:
  static constexpr const char* info_title = "AbcGeom_FaceSet_v1";
  static constexpr const char* default_name = ".faceset";

  class Sample {
   public:
    const Int32ArraySamplePtr& getFaces() const { return faces_; }
    const Box3d& getSelfBounds() const { return selfBounds_; }
    // The pointer is tested first because it is null in a fresh sample.
    bool valid() const { return faces_ && faces_->valid(); }

   private:
    // Only the schema writes the fields; callers get read access through the getters.
    friend class IFaceSetSchema;
    Int32ArraySamplePtr faces_;
    Box3d selfBounds_;
  };

  IFaceSetSchema() = default;
  explicit IFaceSetSchema(const IObject& object, const std::string& name = default_name);
  // The base's valid() is named in full because a plain valid() here would call this method again
  // without end.
  bool valid() const { return ICompoundProperty::valid() && faces_.valid(); }
  const IInt32ArrayProperty& getFacesProperty() const { return faces_; }
  void get(Sample& out, const ISampleSelector& selector = {}) const;

 private:
  IInt32ArrayProperty faces_;
};

// An object read through one schema. Wrapping an object of another kind
// leaves the schema invalid.
template <class Schema>
class ISchemaObject : public IObject {
 public:
  using schema_type = Schema;

  ISchemaObject() = default;
  // The flag is unnamed because its value is never read; it only marks the call as wrapping an
  // object that is already open.
  explicit ISchemaObject(const IObject& object, WrapExistingFlag = kWrapExisting,
                         SchemaInterpMatching matching = kStrictMatching)
      : IObject(object) {
    // On a mismatch schema_ keeps its default state, while the IObject part is still set. The
    // name, metadata and children of the object stay reachable even though valid() is false.
    if (object.valid() && matches(object.getMetaData(), matching)) schema_ = Schema(object);
  }

  // For example, "AbcGeom_PolyMesh_v1:.geom" for IPolyMesh and "AbcGeom_Xform_v3:.xform" for
  // IXform.
  static std::string getSchemaObjTitle() { return std::string(Schema::info_title) + ":" + Schema::default_name; }
  // Strictly, the header's "schemaObjTitle" (or without one, its "schema") names this schema.
  static bool matches(const MetaData& metadata, SchemaInterpMatching matching = kStrictMatching) {
    // Accepts an object of any kind; whether the schema is valid then rests on the properties it
    // finds.
    if (matching == kNoMatching) return true;
    // When present, this entry decides alone. An object titled "AbcGeom_SubD_v1:.geom" is refused
    // as a polygon mesh whatever its "schema" entry says.
    if (metadata.has("schemaObjTitle")) return metadata.get("schemaObjTitle") == getSchemaObjTitle();
    return metadata.get("schema") == Schema::info_title;
  }
  // Lets a caller pick children by their headers before wrapping them.
  static bool matches(const ObjectHeader& header, SchemaInterpMatching matching = kStrictMatching) {
    return matches(header.getMetaData(), matching);
  }

  bool valid() const { return IObject::valid() && schema_.valid(); }
  explicit operator bool() const { return valid(); }
  Schema& getSchema() { return schema_; }
  const Schema& getSchema() const { return schema_; }

 private:
  Schema schema_;
};

using IFaceSet = ISchemaObject<IFaceSetSchema>;

// Positions, faces, velocities, "uv" and face sets: what polygon meshes
// and subdivision surfaces share.
class IMeshBaseSchema : public IGeomBaseSchema {
 public:
  const IP3fArrayProperty& getPositionsProperty() const { return positions_; }
  const IInt32ArrayProperty& getFaceIndicesProperty() const { return faceIndices_; }
  const IInt32ArrayProperty& getFaceCountsProperty() const { return faceCounts_; }
  // Optional, like the UVs below: a valid mesh may lack them, so test the property before reading
  // it.
  const IV3fArrayProperty& getVelocitiesProperty() const { return velocities_; }
  const IV2fGeomParam& getUVsParam() const { return uvs_; }

  // What a sample of either mesh holds.
  class MeshSample {
   public:
    const P3fArraySamplePtr& getPositions() const { return positions_; }
    const Int32ArraySamplePtr& getFaceIndices() const { return faceIndices_; }
    const Int32ArraySamplePtr& getFaceCounts() const { return faceCounts_; }
    const V3fArraySamplePtr& getVelocities() const { return velocities_; }
    const Box3d& getSelfBounds() const { return selfBounds_; }
    // Positions must hold valid data, while the two face arrays need only be present. Velocities
    // are not looked at, so test that pointer separately before using it.
    bool valid() const { return positions_ && positions_->valid() && faceIndices_ && faceCounts_; }

   private:
    // Friendship goes to the shared base because getMesh() fills these fields for both kinds of
    // mesh.
    friend class IMeshBaseSchema;
    P3fArraySamplePtr positions_;
    // The counts cut the indices into faces. With counts 4 and 3, the first face uses indices 0 to
    // 3 of the index array and the second uses 4 to 6.
    Int32ArraySamplePtr faceIndices_, faceCounts_;
    V3fArraySamplePtr velocities_;
    Box3d selfBounds_;
  };

  // Constant when positions and faces are, homogeneous when only the positions change.
  MeshTopologyVariance getTopologyVariance() const;

  // The names of the face-set children, sorted by byte value.
  void getFaceSetNames(std::vector<std::string>& out) const;
  bool hasFaceSet(const std::string& name) const;
  // Invalid when the object has no face set of that name.
  IFaceSet getFaceSet(const std::string& name) const;

 protected:
  IMeshBaseSchema() = default;
  IMeshBaseSchema(const IObject& object, const std::string& name);
  // Takes the base sample by reference, so either schema can pass its own Sample and then add the
  // fields that only it has.
  void getMesh(MeshSample& out, const ISampleSelector& selector) const;
  // Named apart from valid() so that each mesh schema can define its own on top of it. Adding an
  // optional property here would turn meshes that lack it invalid.
  bool meshValid() const {
    return ICompoundProperty::valid() && positions_.valid() && faceIndices_.valid() && faceCounts_.valid();
  }

  IP3fArrayProperty positions_;
  IInt32ArrayProperty faceIndices_;
  IInt32ArrayProperty faceCounts_;
  IV3fArrayProperty velocities_;
  IV2fGeomParam uvs_;
};

class IPolyMeshSchema : public IMeshBaseSchema, public SampleByValue<IPolyMeshSchema> {
 public:
  static constexpr const char* info_title = "AbcGeom_PolyMesh_v1";
  // The subdivision schema uses the same compound name, so only the title tells the two apart.
  // With kNoMatching either kind can be opened as the other.
  static constexpr const char* default_name = ".geom";

  class Sample : public MeshSample {
   public:
    // Assigning a fresh Sample also clears the inherited mesh fields, so nothing of an earlier
    // read is left.
    void reset() { *this = Sample(); }
  };

  IPolyMeshSchema() = default;
  explicit IPolyMeshSchema(const IObject& object, const std::string& name = default_name);
  bool valid() const { return meshValid(); }
  // Normals, like UVs, are not part of Sample. Read them through the parameter with the same
  // selector to get values that belong to the same moment.
  const IN3fGeomParam& getNormalsParam() const { return normals_; }
  void get(Sample& out, const ISampleSelector& selector = {}) const;

 private:
  IN3fGeomParam normals_;
};

// Adds creases and corners to the shared mesh. They are optional: valid() asks for nothing beyond
// the positions and faces.
class ISubDSchema : public IMeshBaseSchema, public SampleByValue<ISubDSchema> {
 public:
  static constexpr const char* info_title = "AbcGeom_SubD_v1";
  static constexpr const char* default_name = ".geom";

  class Sample : public MeshSample {
   public:
    const Int32ArraySamplePtr& getCreaseIndices() const { return creaseIndices_; }
    const Int32ArraySamplePtr& getCreaseLengths() const { return creaseLengths_; }
    const FloatArraySamplePtr& getCreaseSharpnesses() const { return creaseSharpnesses_; }
    const Int32ArraySamplePtr& getCornerIndices() const { return cornerIndices_; }
    const FloatArraySamplePtr& getCornerSharpnesses() const { return cornerSharpnesses_; }
    void reset() { *this = Sample(); }

   private:
    // Needed besides the friend declaration in MeshSample, since friendship is not inherited and
    // does not reach these fields.
    friend class ISubDSchema;
    // Lengths cut the crease indices into creases, each with one sharpness: lengths 2 and 3 take
    // two indices, then three, and go with two sharpnesses. Corners have one sharpness per index.
    Int32ArraySamplePtr creaseIndices_, creaseLengths_, cornerIndices_;
    FloatArraySamplePtr creaseSharpnesses_, cornerSharpnesses_;
  };

  ISubDSchema() = default;
  explicit ISubDSchema(const IObject& object, const std::string& name = default_name);
  bool valid() const { return meshValid(); }
  // Absent ones are invalid.
  const IInt32ArrayProperty& getCreaseIndicesProperty() const { return creaseIndices_; }
  const IInt32ArrayProperty& getCreaseLengthsProperty() const { return creaseLengths_; }
  const IFloatArrayProperty& getCreaseSharpnessesProperty() const { return creaseSharpnesses_; }
  const IInt32ArrayProperty& getCornerIndicesProperty() const { return cornerIndices_; }
  const IFloatArrayProperty& getCornerSharpnessesProperty() const { return cornerSharpnesses_; }
  void get(Sample& out, const ISampleSelector& selector = {}) const;

 private:
  IInt32ArrayProperty creaseIndices_, creaseLengths_, cornerIndices_;
  IFloatArrayProperty creaseSharpnesses_, cornerSharpnesses_;
};

// The values of these three enums are what the file stores as bytes, so they must not be
// renumbered.
enum CurveType { kCubic = 0, kLinear = 1, kVariableOrder = 2 };
enum CurvePeriodicity { kNonPeriodic = 0, kPeriodic = 1 };
enum BasisType { kNoBasis = 0, kBezierBasis, kBsplineBasis, kCatmullromBasis, kHermiteBasis, kPowerBasis };

// The curves lie end to end in one position array, and the strand counts divide it. With counts 4
// and 6, the first curve owns positions 0 to 3 and the second 4 to 9.
class ICurvesSchema : public IGeomBaseSchema, public SampleByValue<ICurvesSchema> {
 public:
  static constexpr const char* info_title = "AbcGeom_Curve_v2";
  static constexpr const char* default_name = ".geom";

  class Sample {
   public:
    const P3fArraySamplePtr& getPositions() const { return positions_; }
    const Int32ArraySamplePtr& getCurvesNumVertices() const { return numVertices_; }
    // A sample without counts gives 0, so a loop over the curves needs no null test of its own.
    size_t getNumCurves() const { return numVertices_ ? numVertices_->size() : 0; }
    // The stored bytes as they are; a damaged file may hold any value.
    uint8_t getType() const { return basisAndType_[0]; }
    // Compare with CurvePeriodicity; the byte before it goes with CurveType and the one after it
    // with BasisType.
    uint8_t getWrap() const { return basisAndType_[1]; }
    uint8_t getBasis() const { return basisAndType_[2]; }
    const UcharArraySamplePtr& getOrders() const { return orders_; }
    const FloatArraySamplePtr& getKnots() const { return knots_; }
    const FloatArraySamplePtr& getPositionWeights() const { return weights_; }
    const V3fArraySamplePtr& getVelocities() const { return velocities_; }
    const Box3d& getSelfBounds() const { return selfBounds_; }
    // Orders, knots, weights and velocities do not affect the result, so each may still be null in
    // a valid sample.
    bool valid() const { return positions_ && positions_->valid() && numVertices_; }
    void reset() { *this = Sample(); }

   private:
    friend class ICurvesSchema;
    P3fArraySamplePtr positions_;
    Int32ArraySamplePtr numVertices_;
    // Zeroed, so a fresh or reset sample reads as cubic, non-periodic and without a basis.
    uint8_t basisAndType_[4] = {};
    UcharArraySamplePtr orders_;
    FloatArraySamplePtr knots_, weights_;
    V3fArraySamplePtr velocities_;
    Box3d selfBounds_;
  };

  ICurvesSchema() = default;
  explicit ICurvesSchema(const IObject& object, const std::string& name = default_name);
  bool valid() const {
    return ICompoundProperty::valid() && positions_.valid() && numVertices_.valid() && basisAndType_.valid();
  }
  const IP3fArrayProperty& getPositionsProperty() const { return positions_; }
  // The strand counts.
  const IInt32ArrayProperty& getNumVerticesProperty() const { return numVertices_; }
  const IScalarProperty& getBasisAndTypeProperty() const { return basisAndType_; }
  const IV3fArrayProperty& getVelocitiesProperty() const { return velocities_; }
  // Widths, UVs and normals are geometry parameters with a scope of their own and are not copied
  // into Sample.
  const IFloatGeomParam& getWidthsParam() const { return widths_; }
  const IV2fGeomParam& getUVsParam() const { return uvs_; }
  const IN3fGeomParam& getNormalsParam() const { return normals_; }
  const IUcharArrayProperty& getOrdersProperty() const { return orders_; }
  const IFloatArrayProperty& getKnotsProperty() const { return knots_; }
  const IFloatArrayProperty& getPositionWeightsProperty() const { return weights_; }
  // Constant when positions, weights, strand counts and basis are;
  // homogeneous when only the positions or weights change.
  MeshTopologyVariance getTopologyVariance() const;
  void get(Sample& out, const ISampleSelector& selector = {}) const;

 private:
  IP3fArrayProperty positions_;
  IInt32ArrayProperty numVertices_;
  IScalarProperty basisAndType_;
  IV3fArrayProperty velocities_;
  IFloatGeomParam widths_;
  IV2fGeomParam uvs_;
  IN3fGeomParam normals_;
  IUcharArrayProperty orders_;
  IFloatArrayProperty knots_, weights_;
};

// Ids are required here along with positions, and the two arrays run in parallel: the id at place
// n names the point at place n.
class IPointsSchema : public IGeomBaseSchema, public SampleByValue<IPointsSchema> {
 public:
  static constexpr const char* info_title = "AbcGeom_Points_v1";
  static constexpr const char* default_name = ".geom";

  class Sample {
   public:
    const P3fArraySamplePtr& getPositions() const { return positions_; }
    const UInt64ArraySamplePtr& getIds() const { return ids_; }
    const V3fArraySamplePtr& getVelocities() const { return velocities_; }
    const Box3d& getSelfBounds() const { return selfBounds_; }
    // Unlike the count arrays of meshes and curves, the ids must be valid as well as present.
    bool valid() const { return positions_ && positions_->valid() && ids_ && ids_->valid(); }
    void reset() { *this = Sample(); }

   private:
    friend class IPointsSchema;
    P3fArraySamplePtr positions_;
    UInt64ArraySamplePtr ids_;
    V3fArraySamplePtr velocities_;
    Box3d selfBounds_;
  };

  IPointsSchema() = default;
  explicit IPointsSchema(const IObject& object, const std::string& name = default_name);
  bool valid() const { return ICompoundProperty::valid() && positions_.valid() && ids_.valid(); }
  const IP3fArrayProperty& getPositionsProperty() const { return positions_; }
  const IUInt64ArrayProperty& getIdsProperty() const { return ids_; }
  const IV3fArrayProperty& getVelocitiesProperty() const { return velocities_; }
  const IFloatGeomParam& getWidthsParam() const { return widths_; }
  void get(Sample& out, const ISampleSelector& selector = {}) const;

 private:
  IP3fArrayProperty positions_;
  IUInt64ArrayProperty ids_;
  IV3fArrayProperty velocities_;
  IFloatGeomParam widths_;
};

// Uses XformSample as its Sample, which is the name SampleByValue looks for. isConstantIdentity()
// asks only whether its marker property exists, not what it holds, so a schema without a compound
// answers true too.
class IXformSchema : public IGeomBaseSchema, public SampleByValue<IXformSchema> {
 public:
  static constexpr const char* info_title = "AbcGeom_Xform_v3";
  static constexpr const char* default_name = ".xform";
  using Sample = XformSample;

  IXformSchema() = default;
  explicit IXformSchema(const IObject& object, const std::string& name = default_name);
  // An empty compound is a valid identity.
  bool valid() const { return ICompoundProperty::valid(); }
  size_t getNumOps() const;
  // True without ".inherits".
  bool getInheritsXforms(const ISampleSelector& selector = {}) const;
  // Without "isNotConstantIdentity" the transform is the identity at every sample.
  bool isConstantIdentity() const { return !getPropertyHeader("isNotConstantIdentity"); }
  // Separate from the self bounds that the base offers under ".selfBnds".
  IBox3dProperty getChildBoundsProperty() const { return IBox3dProperty(*this, ".childBnds"); }
  // A damaged sample reads as the identity (no operations).
  void get(XformSample& out, const ISampleSelector& selector = {}) const;

 private:
  IUcharProperty opsScalar_;
  // May be invalid on a valid schema, since valid() asks only for the compound.
  IBoolProperty inherits_;
};

using IPolyMesh = ISchemaObject<IPolyMeshSchema>;
using ISubD = ISchemaObject<ISubDSchema>;
using ICurves = ISchemaObject<ICurvesSchema>;
using IPoints = ISchemaObject<IPointsSchema>;
using IXform = ISchemaObject<IXformSchema>;

}  // namespace Alembic::AbcGeom
