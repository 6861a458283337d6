// libFuzzer target: the Alembic archive reader, from a file. It opens the
// archive, walks every object and property and reads samples of each, and
// checks what the reader promises: nothing throws for bad data, an archive
// that does not open says why, every sample it hands out is as large as its
// dimensions say, every sample of an archive that the whole-archive check
// passes reads, and no allocation exceeds a fixed multiple of the input
// (what the bytes already checked can hold). The input stacked on itself
// opens as a layered archive with the same promises. Every object is also
// read through the five schemas (tests/platform/alembic/schema_walk.h), with
// the promises of the typed interface: typed reads always give a sample,
// plain parameters index their values in order, indexed ones count the
// larger of their properties, face-set names are sorted, a transform sample
// holds all of its operations or none.
#include "support/fuzz_malloc_hooks.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/alembic/abc_object.h"
#include "platform/alembic/archive_check.h"
#include "platform/alembic/archive_factory.h"
#include "platform/alembic/compound_property_reader.h"
#include "platform/alembic/property_reader.h"
#include "platform/alembic/schema_walk.h"
#include "support/fuzz_expect.h"
#include "support/fuzz_memory_file.h"

namespace {

namespace abca = Alembic::AbcCoreAbstract;
namespace factory = Alembic::AbcCoreFactory;
using fuzzsupport::expect;

// A damaged archive may reach one group from many parents, or claim
// billions of samples of one stored block: the walk bounds its own work.
struct Budget {
  int nodes = 20000;
};
constexpr uint64_t kSamplesPerProperty = 40;

// The whole-archive check walked everything and found nothing.
bool g_checkedSound = false;

void checkSample(const abca::PropertyReader& p, uint64_t index) {
  const abca::ArraySamplePtr s = p.sample(index);
  expect(s != nullptr || !g_checkedSound, "every sample of an archive the check passes reads");
  abca::Dimensions dims;
  const bool hasDims = p.dimensions(index, dims);
  abca::Digest key;
  p.key(index, key);
  if (!s) return;
  expect(hasDims, "a sample that reads has dimensions");
  uint64_t product = 1;
  for (uint64_t d : s->dimensions()) product *= d;
  expect(product == s->size(), "a sample holds the product of its dimensions");
  expect(!p.header().isScalar() || s->size() == 1, "a scalar sample holds one element");
  const abca::DataType type = s->dataType();
  expect(type == p.header().dataType, "a sample has its property's data type");
  if (type.pod == abca::kStringPOD)
    expect(s->strings().size() == s->size() * type.extent,
           "a string sample holds extent strings per element");
  else if (type.pod == abca::kWstringPOD)
    expect(s->wstrings().size() == s->size() * type.extent,
           "a wide-string sample holds extent strings per element");
  else
    expect(s->numBytes() == s->size() * type.numBytes(), "a numeric sample holds extent values per element");
  if (hasDims) {
    uint64_t dimsProduct = 1;
    for (uint64_t d : dims) dimsProduct *= d;
    expect(dimsProduct == s->size(), "dimensions read alone agree with the sample");
  }
}

void walkProperties(const abca::CompoundPropertyReader& compound, Budget& budget) {
  for (size_t i = 0; i < compound.numProperties() && budget.nodes > 0; ++i, --budget.nodes) {
    const abca::PropertyHeaderPtr h = compound.propertyHeader(i);
    expect(h != nullptr, "every listed property has a header");
    expect(compound.propertyHeader(h->name) != nullptr, "a property is found by its name");
    if (h->isCompound()) {
      const auto sub = compound.compound(i);
      expect(sub != nullptr && compound.property(i) == nullptr, "a compound reads as a compound");
      walkProperties(*sub, budget);
      continue;
    }
    const abca::PropertyReaderPtr p = compound.property(i);
    expect(p != nullptr && compound.compound(i) == nullptr, "a scalar or array reads as one");
    expect(h->timeSampling != nullptr, "a property has a time sampling");
    const uint64_t n = p->numSamples();
    for (uint64_t s = 0; s < n && s < kSamplesPerProperty; ++s) checkSample(*p, s);
    if (n > kSamplesPerProperty) checkSample(*p, n - 1);
    expect(p->sample(n) == nullptr, "no sample past the last");
  }
}

void walkObjects(const abca::ObjectReader& object, Budget& budget) {
  abca::Digest digest;
  object.propertiesHash(digest);
  object.childrenHash(digest);
  walkProperties(*object.properties(), budget);
  for (size_t i = 0; i < object.numChildren() && budget.nodes > 0; ++i, --budget.nodes) {
    const abca::ObjectReaderPtr child = object.child(i);
    expect(child != nullptr, "every listed child reads");
    expect(!child->name().empty(), "a child has a name");
    const std::string prefix = object.fullName() == "/" ? "/" : object.fullName() + "/";
    expect(child->fullName() == prefix + child->name(), "a child's full name extends its parent's");
    walkObjects(*child, budget);
  }
}

void openAndWalk(const std::vector<std::string>& paths) {
  factory::CoreType type = factory::kUnknown;
  const auto archive = factory::openArchive(paths, type);
  expect(archive != nullptr, "the factory always answers with an archive");
  if (!archive->valid()) {
    expect(archive->top() == nullptr, "an invalid archive has no top object");
    expect(type == factory::kUnknown || type == factory::kHDF5, "an invalid archive has no readable core");
    expect(!archive->errorLog().empty(), "an archive that does not open says why");
    return;
  }
  expect(type == (paths.size() > 1 ? factory::kLayer : factory::kOgawa), "a readable archive names its core");
  expect(archive->top()->fullName() == "/", "the top object is \"/\"");
  bool complete = false;
  const std::string damage = abca::findDamage(*archive, &complete);
  // Damage in headers is logged as the check parses them.
  g_checkedSound = complete && damage.empty() && archive->errorLog().empty();
  Budget budget;
  walkObjects(*archive->top(), budget);
  g_checkedSound = false;
  const Alembic::Abc::IArchive wrapped(archive);
  expect(wrapped.valid() && wrapped.getTop().getFullName() == "/", "a readable archive wraps as valid");
  alembictest::SchemaWalk walk;
  alembictest::walkSchemaTree(wrapped.getTop(), walk, expect);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const fuzzsupport::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  const std::string path = file.path();
  fuzzsupport::startLargestAllocation();
  try {
    openAndWalk({path});
    openAndWalk({path, path});
  } catch (...) {
    expect(false, "nothing throws for bad data");
  }
  const size_t largest = fuzzsupport::stopLargestAllocation();
  // Copies of checked blocks, one string object per stored byte, one header record per header.
  expect(largest <= 64 * size + 65536, "no allocation beyond a fixed multiple of the input");
  return 0;
}
