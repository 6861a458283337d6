// libFuzzer target: the Alembic property samplers and their factories, over
// an archive from a file. Every array property and geometry parameter of
// every object is read through each sampler class whose stored type it has
// and through every factory chain, at a time between its first samples, a
// second after the first and one after the last, with and without
// blending, and what they promise is checked: a sampler counts the elements
// of the sample its time names, a blend uses two samples of one count with
// a weight in [1e-6, 1] and lies between them, the weight of a blending
// choice stays in [0, 1], a chain that makes nothing touches no output, and
// one that makes a sampler takes only its stored types. Every element is
// read, so the sanitizers see any read beyond a sample.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/alembic/abc_geom_param.h"
#include "platform/alembic/abc_object.h"
#include "support/fuzz_expect.h"
#include "support/fuzz_memory_file.h"
#include "utils/mesh/alembic_sample_selection.h"
#include "utils/mesh/alembic_sampler_factories.h"
#include "utils/mesh/alembic_samplers.h"

namespace {

namespace abc = Alembic::Abc;
namespace abca = Alembic::AbcCoreAbstract;
using fuzzsupport::expect;
using ZUtils::AlembicSampleSettings;
using ZUtils::CountedPtr;

constexpr int kMarked = -5;
constexpr uint64_t kElementsRead = 2048;

struct Budget {
  int properties = 3000;
};

std::vector<float> floats(const ZUtils::Vector& v) { return {v.x, v.y, v.z}; }
std::vector<float> floats(const ZUtils::Vector2& v) { return {v.x, v.y}; }
std::vector<float> floats(const ZUtils::AColor& c) { return {c[0], c[1], c[2], c[3]}; }
std::vector<float> floats(float f) { return {f}; }

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A blend A (1 - w) + B w with w in [0, 1] lies between A and B, up to rounding.
void expectBetween(const std::vector<float>& v, const std::vector<float>& a, const std::vector<float>& b) {
  for (size_t k = 0; k < v.size(); ++k) {
    const float lo = std::min(a[k], b[k]), hi = std::max(a[k], b[k]);
    const float scale = std::max(std::abs(a[k]), std::abs(b[k]));
    if (!std::isfinite(v[k]) || !std::isfinite(scale) || scale > 1e30f) continue;
    const float slack = 1e-6f * scale + 1e-30f;
    expect(v[k] >= lo - slack && v[k] <= hi + slack, "a blended component lies between its two samples");
  }
}

// The sampler class over the property at time t, read element by element.
template <class Sampler, class Interface, class Traits>
void checkSampler(const abc::ICompoundProperty& parent, const std::string& name,
                  const AlembicSampleSettings& settings, double t, int blend) {
  const abc::ITypedArrayProperty<Traits> p(parent, name, abc::kNoMatching);
  if (!p.valid()) return;
  CountedPtr<Interface> out;
  Sampler::create(&settings, t, p, blend, out);
  const auto* s = dynamic_cast<const Sampler*>(out.get());
  expect(s != nullptr, "create makes a sampler of its own class");
  const uint64_t n = out->getCount();
  if (p.getNumSamples() == 0)
    expect(n == 0 && !s->first, "a property without samples gives an empty sampler");
  const abc::SampleSelection selection = abc::selectSamples(&settings, t, blend, p);
  if (blend) expect(selection.weight >= 0.0 && selection.weight <= 1.0, "a blending weight lies in [0, 1]");
  abca::Dimensions dims;
  if (s->first && p.getDimensions(dims, selection.first)) {
    uint64_t product = dims.empty() ? 0 : 1;
    for (uint64_t d : dims) product *= d;
    expect(product == n, "a sampler counts the elements of the sample its time names");
  }
  if (s->blend) {
    expect(blend && s->second && s->second->size() == s->first->size(),
           "a blend reads two samples of one count");
    expect(s->weight >= 1e-6 && s->weight <= 1.0, "a blend weighs its second sample within [1e-6, 1]");
  }
  Sampler a, b;
  a.first = s->first;
  b.first = s->blend ? s->second : s->first;
  for (uint64_t i = 0; i < n && i < kElementsRead; ++i) {
    const auto value = out->getValue(int(i));
    if constexpr (requires { floats(value); }) {
      if (s->blend)
        expectBetween(floats(value), floats(a.getValue(int(i))), floats(b.getValue(int(i))));
      else
        expect(sameBits(floats(value), floats(a.getValue(int(i)))),
               "without a blend the first sample is read");
    }
  }
}

void checkSamplers(const abc::ICompoundProperty& parent, const std::string& name,
                   const AlembicSampleSettings& s, double t, int b) {
  using namespace Alembic::Abc;
  checkSampler<AbcVectorSampler<V3fTPTraits>, VectorSampler, V3fTPTraits>(parent, name, s, t, b);
  checkSampler<AbcVectorSampler<V3dTPTraits>, VectorSampler, V3dTPTraits>(parent, name, s, t, b);
  checkSampler<AbcVectorSampler<V3iTPTraits>, VectorSampler, V3iTPTraits>(parent, name, s, t, b);
  checkSampler<AbcVectorSampler<V3sTPTraits>, VectorSampler, V3sTPTraits>(parent, name, s, t, b);
  checkSampler<AbcVectorSampler<C3hTPTraits>, VectorSampler, C3hTPTraits>(parent, name, s, t, b);
  checkSampler<AbcVectorSampler<C3cTPTraits>, VectorSampler, C3cTPTraits>(parent, name, s, t, b);
  checkSampler<AbcVectorSampler<C4fTPTraits>, VectorSampler, C4fTPTraits>(parent, name, s, t, b);
  checkSampler<AbcVectorSampler<C4hTPTraits>, VectorSampler, C4hTPTraits>(parent, name, s, t, b);
  checkSampler<AbcVectorSampler<C4cTPTraits>, VectorSampler, C4cTPTraits>(parent, name, s, t, b);
  checkSampler<AbcVector2Sampler<V2fTPTraits>, Vector2Sampler, V2fTPTraits>(parent, name, s, t, b);
  checkSampler<AbcVector2Sampler<V2dTPTraits>, Vector2Sampler, V2dTPTraits>(parent, name, s, t, b);
  checkSampler<AbcAColorSampler<C4fTPTraits>, AColorSampler, C4fTPTraits>(parent, name, s, t, b);
  checkSampler<AbcAColorSampler<C4hTPTraits>, AColorSampler, C4hTPTraits>(parent, name, s, t, b);
  checkSampler<AbcAColorSampler<C4cTPTraits>, AColorSampler, C4cTPTraits>(parent, name, s, t, b);
  checkSampler<AbcQuatSampler<QuatfTPTraits>, QuatSampler, QuatfTPTraits>(parent, name, s, t, b);
  checkSampler<AbcQuatSampler<QuatdTPTraits>, QuatSampler, QuatdTPTraits>(parent, name, s, t, b);
  checkSampler<AbcScalarSampler<Float16TPTraits>, ScalarSampler, Float16TPTraits>(parent, name, s, t, b);
  checkSampler<AbcScalarSampler<Float32TPTraits>, ScalarSampler, Float32TPTraits>(parent, name, s, t, b);
  checkSampler<AbcScalarSampler<Float64TPTraits>, ScalarSampler, Float64TPTraits>(parent, name, s, t, b);
  checkSampler<AbcScalarSampler<Int8TPTraits>, ScalarSampler, Int8TPTraits>(parent, name, s, t, b);
  checkSampler<AbcScalarSampler<Int16TPTraits>, ScalarSampler, Int16TPTraits>(parent, name, s, t, b);
  checkSampler<AbcScalarSampler<Int32TPTraits>, ScalarSampler, Int32TPTraits>(parent, name, s, t, b);
  checkSampler<AbcScalarSampler<Int64TPTraits>, ScalarSampler, Int64TPTraits>(parent, name, s, t, b);
  checkSampler<AbcScalarSampler<Uint8TPTraits>, ScalarSampler, Uint8TPTraits>(parent, name, s, t, b);
  checkSampler<AbcScalarSampler<Uint16TPTraits>, ScalarSampler, Uint16TPTraits>(parent, name, s, t, b);
  checkSampler<AbcScalarSampler<Uint32TPTraits>, ScalarSampler, Uint32TPTraits>(parent, name, s, t, b);
  checkSampler<AbcScalarSampler<Uint64TPTraits>, ScalarSampler, Uint64TPTraits>(parent, name, s, t, b);
  checkSampler<AbcStringSampler<StringTPTraits>, StringSampler, StringTPTraits>(parent, name, s, t, b);
  checkSampler<AbcDiscreteScalarSampler<Uint64TPTraits, uint64_t>, DiscreteScalarSampler<uint64_t>,
               Uint64TPTraits>(parent, name, s, t, b);
}

// The extent a header stores: an array's own, a parameter compound's "podExtent".
int storedExtent(const abca::PropertyHeader& h) {
  if (h.isArray()) return h.dataType.extent;
  const std::string text = h.metadata.get("podExtent");
  return text.size() == 1 && text[0] >= '0' && text[0] <= '9' ? text[0] - '0' : -1;
}

// One chain with marked outputs: untouched when it makes nothing; else a
// sampler whose elements all read, a known scope, an extent of 0 to 4.
template <class Interface, class Call>
bool runChain(const abca::PropertyHeader& h, const abc::IUInt32ArrayProperty& marker, bool withExtent,
              Call call) {
  CountedPtr<Interface> out;
  abc::IUInt32ArrayProperty indices = marker;
  int scope = kMarked, extent = kMarked;
  const int made = call(&out, &indices, &scope, withExtent ? &extent : nullptr);
  const bool indicesTouched = indices.getPtr() != marker.getPtr();
  if (!made) {
    expect(!out && scope == kMarked && extent == kMarked && !indicesTouched,
           "a chain that makes nothing touches nothing");
    return false;
  }
  expect(made == 1 && out, "a chain that succeeds makes a sampler");
  expect((scope >= 0 && scope <= 4) || scope == 127, "the scope is a known one");
  expect(!withExtent || (extent >= 0 && extent <= 4), "the array extent lies in [0, 4]");
  expect(!indicesTouched || h.isCompound(), "only an indexed parameter hands out indices");
  for (uint64_t i = 0; i < out->getCount() && i < kElementsRead; ++i) out->getValue(int(i));
  return true;
}

void checkChains(const abc::ICompoundProperty& parent, const abca::PropertyHeader& h,
                 const AlembicSampleSettings& s, double t, int b, const abc::IUInt32ArrayProperty& marker) {
  const ZUtils::CharString name(h.name.c_str());
  const int extent = storedExtent(h);
  const std::string pod = h.isArray() ? abca::podName(h.dataType.pod) : h.metadata.get("podName");
  const bool color = (t > 0.0) != (b != 0);
  if (runChain<abc::QuatSampler>(h, marker, false, [&](auto* out, auto* indices, int* scope, int*) {
        return abc::makeQuatSampler(&s, t, parent, name, b, out, indices, scope);
      }))
    expect(extent == 4 && h.metadata.get("interpretation") == "quat",
           "only a \"quat\" of four makes a quaternion");
  if (runChain<abc::VectorSampler>(h, marker, false, [&](auto* out, auto* indices, int* scope, int*) {
        return abc::makeVectorSampler(&s, t, parent, name, color, b, out, indices, scope);
      }))
    expect(extent == 3 || (extent == 4 && color && (s.loadKinds & 8)), "vectors come from three components");
  if (runChain<abc::AColorSampler>(h, marker, false, [&](auto* out, auto* indices, int* scope, int*) {
        return abc::makeAColorSampler(&s, t, parent, name, b, out, indices, scope);
      }))
    expect(extent == 4, "colours come from four channels");
  if (runChain<abc::ScalarSampler>(h, marker, true, [&](auto* out, auto* indices, int* scope, int* e) {
        return abc::makeScalarSampler(&s, t, parent, name, b, out, indices, scope, e);
      }))
    expect(extent == 1 && pod != "string" && pod != "wstring" && pod != "bool_t",
           "scalars are single numbers");
  if (runChain<abc::StringSampler>(h, marker, true, [&](auto* out, auto* indices, int* scope, int* e) {
        return abc::makeStringSampler(&s, t, parent, name, out, indices, scope, e);
      }))
    expect(extent == 1 && pod == "string", "strings come from single strings");
  if (runChain<abc::Vector2Sampler>(h, marker, true, [&](auto* out, auto* indices, int* scope, int* e) {
        return abc::makeGeomParamSampler<abc::V2fTPTraits>(&s, t, parent, name, b, out, indices, scope, e);
      }))
    expect(extent == 2 && pod == "float32_t", "the V2f factory takes two float32 components");
}

// A time between the first two samples, one a second after the first (a
// sampling of damaged times may give no midpoint), and one after the last.
std::vector<double> timesOf(const abca::PropertyHeader& h) {
  if (!h.timeSampling || h.numSamples == 0) return {0.0};
  const double t0 = h.timeSampling->getSampleTime(0);
  const double t1 = h.timeSampling->getSampleTime(h.numSamples > 1 ? 1 : 0);
  const double last = h.timeSampling->getSampleTime(int64_t(std::min<uint64_t>(h.numSamples, INT64_MAX)) - 1);
  return {0.25 * t0 + 0.75 * t1, t0 + 1.0, last + 0.5};
}

void walkCompound(const abc::ICompoundProperty& compound, const abc::IUInt32ArrayProperty& marker,
                  Budget& budget, int depth) {
  for (size_t i = 0; i < compound.getNumProperties() && budget.properties > 0; ++i, --budget.properties) {
    const abca::PropertyHeader* listed = compound.getPropertyHeader(i);
    expect(listed != nullptr, "every listed property has a header");
    // Readers find a property by its name: of two with one name, the first.
    const abca::PropertyHeader* h = compound.getPropertyHeader(listed->name);
    expect(h != nullptr, "a listed property is found by its name");
    const bool parameter = h->isArray() || (h->isCompound() && h->metadata.has("podName"));
    if (parameter) {
      // The values of an indexed parameter, or the array itself.
      const abc::ICompoundProperty values =
          h->isCompound() ? abc::ICompoundProperty(compound, h->name) : compound;
      const std::string valuesName = h->isCompound() ? ".vals" : h->name;
      const abca::PropertyHeader* v = values.getPropertyHeader(valuesName);
      const std::vector<double> times = timesOf(v ? *v : *h);
      for (int k = 0; k < int(times.size()); ++k) {
        const AlembicSampleSettings settings{int(i + k) % 2, (i % 3) ? 15 : 7, 1};
        for (int blend : {0, 1}) {
          if (v) checkSamplers(values, valuesName, settings, times[size_t(k)], blend);
          checkChains(compound, *h, settings, times[size_t(k)], blend, marker);
        }
      }
    }
    if (h->isCompound() && depth < 64)
      walkCompound(abc::ICompoundProperty(compound, h->name), marker, budget, depth + 1);
  }
}

void walkObject(const abc::IObject& object, const abc::IUInt32ArrayProperty& marker, Budget& budget,
                int depth) {
  walkCompound(object.getProperties(), marker, budget, 0);
  for (size_t i = 0; i < object.getNumChildren() && budget.properties > 0 && depth < 256; ++i)
    walkObject(object.getChild(i), marker, budget, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const fuzzsupport::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  try {
    const abc::IArchive archive = Alembic::AbcCoreFactory::IFactory().getArchive(file.path());
    if (archive.getPtr() && archive.getPtr()->valid()) {
      // The index output starts empty: handing out a parameter's indices shows.
      const abc::IUInt32ArrayProperty marker;
      Budget budget;
      walkObject(archive.getTop(), marker, budget, 0);
    }
  } catch (...) {
    expect(false, "nothing throws for bad data");
  }
  return 0;
}
