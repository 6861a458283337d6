/*
 * Walks an object tree depth first and drives the readers over it, handing each expectation to the
 * caller's `check`. walkSchemaTree takes one object and then its children; walkSchemas tries the
 * schemas on that object, and the ones that fit go on through walkMesh or walkGeomBase to
 * walkParam and checkTyped. One SchemaWalk is passed by reference all the way, so its node budget
 * and sample counter are shared by every branch. The budget is spent and not restored, so a second
 * walk needs a fresh SchemaWalk.
 */
#pragma once
// Reads an archive through the schemas: every object wrapped as each of
// the five geometry and transform schemas, every sample of their
// properties and parameters read, and what the interface promises checked
// through `check(condition, what)`. Shared by the damaged-archive test and
// the fuzz target; the walk bounds its own work, since a damaged file may
// reach one group from many parents or claim billions of samples.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/alembic/abc_geom.h"

namespace alembictest {

namespace abcg = Alembic::AbcGeom;

struct SchemaWalk {
  // Spent by child objects and by arbitrary geometry parameters alike. It has to stay signed: the
  // loops subtract after the recursive call returns, so once an inner loop reaches 0 the outer
  // ones take it below 0 while unwinding, and their `> 0` tests still stop them.
  int nodes = 20000;
  // Caps the reads of one property, not of the whole walk; sampleIndices adds the last sample on
  // top.
  size_t samplesPerProperty = 40;
  // A tally for the caller; nothing here stops on it. Face-set and visibility samples are read
  // without being counted.
  uint64_t samplesRead = 0;
};

// Sample indices 0 … up to the budget, and the last one.
inline std::vector<size_t> sampleIndices(size_t n, const SchemaWalk& walk) {
  // With the default of 40, 100 samples give 0 to 39 and 99, which is 41 indices. Exactly 40
  // samples give 0 to 39 without repeating the last, because the second test is strict.
  std::vector<size_t> out;
  for (size_t i = 0; i < n && i < walk.samplesPerProperty; ++i) out.push_back(i);
  if (n > walk.samplesPerProperty) out.push_back(n - 1);
  return out;
}

template <class Sample, class Check>
void checkTyped(const Sample& s, Check& check) {
  check(s != nullptr, "a typed read always gives a sample");
  check(s->size() == 0 || s->get() != nullptr, "a sample with elements has data");
}

template <class Traits, class Check>
void walkParam(const abcg::ITypedGeomParam<Traits>& param, SchemaWalk& walk, Check& check) {
  const int scope = param.getScope();
  check((scope >= 0 && scope <= 4) || scope == 127, "a scope is one of the five or unknown");
  if (!param.valid()) {
    check(param.getNumSamples() == 0, "an invalid parameter has no samples");
    return;
  }
  // Values and indices are separate properties with their own counts: 1 value sample and 10 index
  // samples make 10.
  if (param.isIndexed())
    check(param.getNumSamples() == std::max(param.getValueProperty().getNumSamples(),
                                            param.getIndexProperty().getNumSamples()),
          "an indexed parameter counts the larger of its two properties");
  for (size_t i : sampleIndices(param.getNumSamples(), walk)) {
    const auto s = param.getIndexedValue(abcg::ISampleSelector(i));
    ++walk.samplesRead;
    checkTyped(s.getVals(), check);
    checkTyped(s.getIndices(), check);
    check(s.isIndexed() == param.isIndexed(), "a sample says whether it is indexed");
    // A plain parameter still hands out indices, and they must be the identity: 4 values need 0,
    // 1, 2, 3. `sequence` starts as the size comparison and doubles as the loop condition, so
    // unequal sizes skip the loop and the first wrong index ends it.
    if (!param.isIndexed()) {
      bool sequence = s.getIndices()->size() == s.getVals()->size();
      for (size_t k = 0; sequence && k < s.getIndices()->size(); ++k) sequence = (*s.getIndices())[k] == k;
      check(sequence, "a plain parameter's indices count its values");
    }
  }
}

template <class Check>
void walkArbGeomParams(const abcg::ICompoundProperty& params, SchemaWalk& walk, Check& check) {
  // A parameter costs one node, not six, and draws on the same budget as the object tree.
  for (size_t i = 0; i < params.getNumProperties() && walk.nodes > 0; ++i, --walk.nodes) {
    const abcg::PropertyHeader* h = params.getPropertyHeader(i);
    check(h != nullptr, "every listed parameter has a header");
    if (!h) continue;
    // The stored type is not consulted first: the parameter is opened as six types in turn, and
    // walkParam accepts valid and invalid results alike.
    walkParam(abcg::IV3fGeomParam(params, h->name, abcg::kNoMatching), walk, check);
    walkParam(abcg::IC4fGeomParam(params, h->name, abcg::kNoMatching), walk, check);
    walkParam(abcg::IV2fGeomParam(params, h->name, abcg::kNoMatching), walk, check);
    walkParam(abcg::IFloatGeomParam(params, h->name, abcg::kNoMatching), walk, check);
    walkParam(abcg::IInt32GeomParam(params, h->name, abcg::kNoMatching), walk, check);
    walkParam(abcg::IStringGeomParam(params, h->name, abcg::kNoMatching), walk, check);
  }
}

template <class Schema, class Check>
void walkGeomBase(const Schema& schema, SchemaWalk& walk, Check& check) {
  check(schema.getTimeSampling() != nullptr, "a schema has a time sampling");
  const size_t n = schema.getNumSamples();
  // A time selector resolves within the samples there are.
  const abcg::index_t near = abcg::ISampleSelector(1e300).getIndex(schema.getTimeSampling(), abcg::index_t(n));
  // 1e300 lies far beyond real sample times, so the selector has to clamp to the samples. With n
  // at 0 just the sign is tested, as no unsigned index is less than 0.
  check(near >= 0 && (n == 0 || size_t(near) < n), "a time selects an existing sample");
  walkArbGeomParams(schema.getArbGeomParams(), walk, check);
  schema.getUserProperties().getNumProperties();
}

template <class Schema, class Check>
void walkMesh(const Schema& schema, SchemaWalk& walk, Check& check) {
  const int variance = schema.getTopologyVariance();
  check(variance >= 0 && variance <= 2, "a topology variance is 0, 1 or 2");
  walkGeomBase(schema, walk, check);
  walkParam(schema.getUVsParam(), walk, check);
  for (size_t i : sampleIndices(schema.getNumSamples(), walk)) {
    const auto s = schema.getValue(abcg::ISampleSelector(i));
    ++walk.samplesRead;
    checkTyped(s.getPositions(), check);
    checkTyped(s.getFaceCounts(), check);
    checkTyped(s.getFaceIndices(), check);
  }
  std::vector<std::string> names;
  schema.getFaceSetNames(names);
  // is_sorted lets equal neighbours pass, so adjacent_find rules them out; in a sorted list
  // duplicates can't be anywhere but side by side.
  check(std::is_sorted(names.begin(), names.end()) &&
            std::adjacent_find(names.begin(), names.end()) == names.end(),
        "face-set names are sorted and unique");
  for (const std::string& name : names) {
    const abcg::IFaceSet set = schema.getFaceSet(name);
    check(set.IObject::valid(), "a listed face set is found");
    for (size_t i : sampleIndices(set.getSchema().getNumSamples(), walk))
      checkTyped(set.getSchema().getValue(abcg::ISampleSelector(i)).getFaces(), check);
  }
}

template <class Check>
void walkSchemas(const abcg::IObject& object, SchemaWalk& walk, Check& check) {
  // The schemas are tried independently, not as alternatives, so an object that passes for two is
  // walked as both. The wrapper declared in an `if` lives to the end of its block, which covers
  // the uses of its schema inside.
  if (const abcg::IPolyMesh mesh(object); mesh.getSchema().valid()) {
    walkMesh(mesh.getSchema(), walk, check);
    walkParam(mesh.getSchema().getNormalsParam(), walk, check);
    check(mesh.getSchema().getNumSamples() == mesh.getSchema().getPositionsProperty().getNumSamples(),
          "a polygon mesh counts its positions' samples");
  }
  if (const abcg::ISubD subd(object); subd.getSchema().valid()) {
    walkMesh(subd.getSchema(), walk, check);
    // These are the samples walkMesh has just counted, so samplesRead is left alone.
    for (size_t i : sampleIndices(subd.getSchema().getNumSamples(), walk)) {
      const auto s = subd.getSchema().getValue(abcg::ISampleSelector(i));
      checkTyped(s.getCreaseIndices(), check);
      checkTyped(s.getCreaseSharpnesses(), check);
      checkTyped(s.getCornerIndices(), check);
    }
  }
  if (const abcg::ICurves curves(object); curves.getSchema().valid()) {
    const abcg::ICurvesSchema& schema = curves.getSchema();
    const int variance = schema.getTopologyVariance();
    check(variance >= 0 && variance <= 2, "a topology variance is 0, 1 or 2");
    walkGeomBase(schema, walk, check);
    walkParam(schema.getWidthsParam(), walk, check);
    walkParam(schema.getUVsParam(), walk, check);
    walkParam(schema.getNormalsParam(), walk, check);
    for (size_t i : sampleIndices(schema.getNumSamples(), walk)) {
      const auto s = schema.getValue(abcg::ISampleSelector(i));
      ++walk.samplesRead;
      checkTyped(s.getPositions(), check);
      checkTyped(s.getCurvesNumVertices(), check);
      checkTyped(s.getKnots(), check);
      checkTyped(s.getOrders(), check);
      abcg::Dimensions dims;
      schema.getNumVerticesProperty().getDimensions(dims, abcg::ISampleSelector(i));
    }
  }
  if (const abcg::IPoints points(object); points.getSchema().valid()) {
    const abcg::IPointsSchema& schema = points.getSchema();
    walkGeomBase(schema, walk, check);
    walkParam(schema.getWidthsParam(), walk, check);
    check(schema.getNumSamples() ==
              std::max(schema.getPositionsProperty().getNumSamples(), schema.getIdsProperty().getNumSamples()),
          "points count the larger of their positions' and ids' samples");
    for (size_t i : sampleIndices(schema.getNumSamples(), walk)) {
      const auto s = schema.getValue(abcg::ISampleSelector(i));
      ++walk.samplesRead;
      checkTyped(s.getPositions(), check);
      checkTyped(s.getIds(), check);
      checkTyped(s.getVelocities(), check);
    }
  }
  if (const abcg::IXform xform(object); xform.getSchema().valid()) {
    const abcg::IXformSchema& schema = xform.getSchema();
    walkGeomBase(schema, walk, check);
    // One sample at least, so that an xform without ".inherits" is read too.
    for (size_t i : sampleIndices(std::max<size_t>(schema.getNumSamples(), 1), walk)) {
      const abcg::XformSample s = schema.getValue(abcg::ISampleSelector(i));
      ++walk.samplesRead;
      // With 5 operations in the schema a sample may hold 5 or 0, but not a partly read 3.
      check(s.getNumOps() == 0 || s.getNumOps() == schema.getNumOps(),
            "a transform sample holds every operation or none");
      check(s.getInheritsXforms() == schema.getInheritsXforms(abcg::ISampleSelector(i)),
            "a sample inherits as its schema says");
      s.getMatrix();
    }
  }
}

template <class Check>
void walkSchemaTree(const abcg::IObject& object, SchemaWalk& walk, Check& check, int depth = 0) {
  walkSchemas(object, walk, check);
  if (const abcg::ICharProperty visible(object.getProperties(), "visible"); visible.valid())
    for (size_t i : sampleIndices(visible.getNumSamples(), walk)) visible.getValue(abcg::ISampleSelector(i));
  // The two limits cover different shapes: depth keeps a long chain or a cycle from exhausting the
  // stack, while nodes keeps wide or shared branches from multiplying. An object at depth 1000 is
  // still read itself, but its children are not visited.
  for (size_t i = 0; i < object.getNumChildren() && walk.nodes > 0 && depth < 1000; ++i, --walk.nodes)
    walkSchemaTree(object.getChild(i), walk, check, depth + 1);
}

}  // namespace alembictest
