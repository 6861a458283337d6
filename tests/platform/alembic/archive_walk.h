/*
 * Gives the Alembic tests their way into an archive: one set of functions walks it completely, the
 * other finds a single object or property by path. objectTree collects names as text, while
 * walkObjects and walkProperties read the samples and add up the results in a WalkCounts supplied
 * by the caller. findProperty builds on findObject, and both answer null when a part of the path
 * does not exist.
 */
#pragma once
// Walks a whole archive for the tests: every object, every property, every
// sample, as lines of text a test compares.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/alembic/archive_reader.h"
#include "platform/alembic/compound_property_reader.h"
#include "platform/alembic/property_reader.h"
#include "test_data_dir.h"

namespace alembictest {

namespace abca = Alembic::AbcCoreAbstract;

// "fullName schemaObjTitle" for each object below the top, in depth-first order.
inline void objectTree(const abca::ObjectReader& object, std::vector<std::string>& out) {
  for (size_t i = 0; i < object.numChildren(); ++i) {
    const abca::ObjectReaderPtr child = object.child(i);
    out.push_back(child->fullName() + " " + child->metadata().get("schemaObjTitle"));
    objectTree(*child, out);
  }
}

inline std::vector<std::string> objectTree(const abca::ArchiveReader& archive) {
  std::vector<std::string> out;
  if (archive.top()) objectTree(*archive.top(), out);
  return out;
}

// Reads every sample of every property below `compound`; counts what it read.
struct WalkCounts {
  // The walk just adds to these, so a caller starts with a fresh object. Compounds are included in
  // properties, but samples come from simple properties alone.
  uint64_t objects = 0, properties = 0, samples = 0, unreadSamples = 0;
};

inline void walkProperties(const abca::CompoundPropertyReader& compound, WalkCounts& counts, int depth = 0) {
  for (size_t i = 0; i < compound.numProperties(); ++i) {
    ++counts.properties;
    // A null result from compound(i) is what tells a simple property from a compound.
    if (auto sub = compound.compound(i)) {
      // The limit ends the recursion on compounds nested too deeply. One found at depth 64 is
      // still counted, but its contents are not read.
      if (depth < 64) walkProperties(*sub, counts, depth + 1);
      continue;
    }
    const abca::PropertyReaderPtr p = compound.property(i);
    for (uint64_t s = 0; s < p->numSamples(); ++s) {
      abca::Dimensions dims;
      abca::Digest key;
      // The results of these two calls are ignored. They are made so that a walk also runs the
      // code for dimensions and keys, while sample(s) alone decides how the sample is counted.
      p->dimensions(s, dims);
      p->key(s, key);
      if (p->sample(s))
        ++counts.samples;
      else
        ++counts.unreadSamples;
    }
  }
}

inline void walkObjects(const abca::ObjectReader& object, WalkCounts& counts, int depth = 0) {
  ++counts.objects;
  abca::Digest digest;
  object.propertiesHash(digest);
  walkProperties(*object.properties(), counts);
  // The check comes after the object has been counted and its properties read, so at depth 64 just
  // the children are left out.
  if (depth >= 64) return;
  for (size_t i = 0; i < object.numChildren(); ++i) walkObjects(*object.child(i), counts, depth + 1);
}

}  // namespace alembictest

namespace alembictest {

inline std::string dataPath(const std::string& name) {
  return std::string(SOLVANE_TEST_DATA_DIR "/alembic/") + name;
}

// The values of a numeric sample, converted to double.
inline std::vector<double> values(const abca::ArraySample& s) {
  std::vector<double> out;
  const auto* p = static_cast<const uint8_t*>(s.data());
  // This counts single numbers and not elements: eight points of three floats take 96 bytes, and
  // 96 / 4 gives 24 values.
  const size_t n = s.numBytes() / abca::podNumBytes(s.dataType().pod);
  for (size_t i = 0; i < n; ++i) {
    switch (s.dataType().pod) {
// Each case copies the bytes into a variable of the stored type, so the data need not be aligned
// for it. 64-bit integers are exact as doubles up to 2^53.
#define ALEMBICTEST_POD(code, type)                      \
  case abca::code: {                                     \
    type v;                                              \
    std::memcpy(&v, p + i * sizeof(type), sizeof(type)); \
    out.push_back(double(v));                            \
    break;                                               \
  }
      ALEMBICTEST_POD(kBooleanPOD, uint8_t)
      ALEMBICTEST_POD(kUint8POD, uint8_t)
      ALEMBICTEST_POD(kInt8POD, int8_t)
      ALEMBICTEST_POD(kUint16POD, uint16_t)
      ALEMBICTEST_POD(kInt16POD, int16_t)
      ALEMBICTEST_POD(kUint32POD, uint32_t)
      ALEMBICTEST_POD(kInt32POD, int32_t)
      ALEMBICTEST_POD(kUint64POD, uint64_t)
      ALEMBICTEST_POD(kInt64POD, int64_t)
      ALEMBICTEST_POD(kFloat32POD, float)
      ALEMBICTEST_POD(kFloat64POD, double)
#undef ALEMBICTEST_POD
      default:
        // Types without a case, such as half floats, end here on the first value with an empty
        // result.
        return out;
    }
  }
  return out;
}

// The object at a full name such as "/a/b", or null.
inline abca::ObjectReaderPtr findObject(const abca::ArchiveReader& archive, const std::string& fullName) {
  abca::ObjectReaderPtr o = archive.top();
  // Starting at 1 skips the leading slash. For "/" the loop never runs and the top object itself
  // is returned.
  size_t start = 1;
  while (o && start < fullName.size()) {
    // For "/a/b" the first round takes 1 to 2, "a", and the second 3 to 4, "b", where the missing
    // slash is replaced by the length of the name. A child that is not found makes o null and ends
    // the loop.
    const size_t end = std::min(fullName.find('/', start), fullName.size());
    o = o->child(std::string_view(fullName).substr(start, end - start));
    start = end + 1;
  }
  return o;
}

// The property at a path of compound names below an object, "/a/b" + ".geom/P".
inline abca::PropertyReaderPtr findProperty(const abca::ArchiveReader& archive, const std::string& object,
                                            const std::string& path) {
  const abca::ObjectReaderPtr o = findObject(archive, object);
  if (!o) return nullptr;
  abca::CompoundPropertyReaderPtr c = o->properties();
  size_t start = 0;
  // All names before the last slash are compounds and the rest is the property. With ".geom/P" the
  // slash is at 5, so .geom is opened and P is looked up from 6. A path without a slash goes
  // straight to the object's own properties.
  for (size_t slash; c && (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
    c = c->compound(std::string_view(path).substr(start, slash - start));
  return c ? c->property(std::string_view(path).substr(start)) : nullptr;
}

}  // namespace alembictest
