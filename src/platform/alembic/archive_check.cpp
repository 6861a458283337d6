/*
 * Walks an archive depth first from its top object and describes the first damage met. One Walk
 * goes by reference through the whole recursion, holding the message and the remaining budget. A
 * false from any check unwinds straight to findDamage, so nothing after it is looked at. Running
 * out of budget is no damage: the checks then return true and the loops end early.
 */
#include "platform/alembic/archive_check.h"

#include "platform/alembic/abc_xform.h"
#include "platform/alembic/archive_reader.h"
#include "platform/alembic/compound_property_reader.h"
#include "platform/alembic/property_reader.h"

namespace Alembic::AbcCoreAbstract {

namespace {

// Objects, properties and samples looked at. Groups shared by many parents
// can make a small damaged file name a huge tree; past this the rest is left
// to the readers' checks on request.
constexpr uint64_t kCheckBudget = uint64_t(1) << 22;

struct Walk {
  std::string why;
  uint64_t left = kCheckBudget;
  // Tests before it decrements, so `left` stays at 0 once used up and does not wrap round to a
  // huge budget.
  bool spend() { return left > 0 && left-- > 0; }
};

std::string place(const PropertyReader& p, const ObjectReader& object, const std::string& path, uint64_t index) {
  return p.fileName() + ": object \"" + object.fullName() + "\", property \"" + path + "\", sample " +
         std::to_string(index) + ": ";
}

// Calls `visit` once for each stored sample (the first index stored there);
// stops at the first false.
template <typename Visit>
bool eachStoredSample(const PropertyReader& p, Walk& walk, Visit&& visit) {
  // Suppose 10 samples where 0 to 3 share one stored sample, 4 to 6 are stored apart and 7 to 9
  // repeat 6. Index 0 is visited, 1 repeats it and jumps to 4, then 5 and 6 are visited and 7 ends
  // the loop. A long constant run thus costs two steps, however many samples the header claims.
  const PropertyHeader& h = p.header();
  uint64_t previous = UINT64_MAX;
  for (uint64_t i = 0; i < h.numSamples; ++i) {
    const uint64_t stored = p.storedIndex(i);
    if (stored == previous) {
      // Only the run before the first changed sample and the tail repeat.
      if (i >= h.firstChangedIndex) break;
      // One short of the first changed sample, as the loop's own increment still follows.
      i = h.firstChangedIndex - 1;
      continue;
    }
    previous = stored;
    if (!walk.spend()) return true;
    if (!visit(i)) return false;
  }
  return true;
}

bool checkCompound(const CompoundPropertyReader& c, const ObjectReader& object, const std::string& prefix,
                   Walk& walk) {
  // `prefix` is empty for an object's top compound and grows by a name and a slash at each level,
  // so P inside .geom is reported as ".geom/P".
  std::string& why = walk.why;
  for (size_t i = 0; i < c.numProperties() && walk.spend(); ++i) {
    const PropertyHeaderPtr h = c.propertyHeader(i);
    if (!h) continue;
    const std::string path = prefix + h->name;
    if (h->isCompound()) {
      if (const auto inner = c.compound(i); inner && !checkCompound(*inner, object, path + "/", walk)) return false;
      continue;
    }
    const auto p = c.property(i);
    if (!p) continue;
    const bool sound = eachStoredSample(*p, walk, [&](uint64_t index) {
      std::string what;
      if (p->check(index, what)) return true;
      why = place(*p, object, path, index) + what;
      return false;
    });
    if (!sound) return false;
  }
  return true;
}

// A transform whose operations want more channels than its values hold, or
// whose operation bytes name no operation, is damaged: the schema reader
// would take it for the identity.
bool checkXform(const CompoundPropertyReader& xform, const ObjectReader& object, Walk& walk) {
  std::string& why = walk.why;
  const auto ops = xform.property(".ops");
  if (!ops) return true;
  const std::string opsPath = ".xform/.ops";
  if (!ops->header().isScalar() || ops->header().dataType.pod != kUint8POD) {
    why = ops->fileName() + ": object \"" + object.fullName() + "\", property \"" + opsPath +
          "\": operations are stored as " + std::string(ops->header().isScalar() ? "a scalar" : "an array") +
          " of POD " + std::to_string(int(ops->header().dataType.pod)) + ", not a uint8 scalar";
    return false;
  }
  const auto vals = xform.property(".vals");
  // Adds up the channels one operations sample needs: bytes 0x10, 0x20 and 0x00 (translate, axis
  // rotation, scale) need 3 + 4 + 3 = 10.
  const auto opsSample = [&](uint64_t index, size_t& channels) {
    const ArraySamplePtr s = ops->sample(index);
    channels = 0;
    if (!s) return false;
    const auto* bytes = static_cast<const uint8_t*>(s->data());
    for (size_t k = 0; k < s->numBytes(); ++k) {
      AbcGeom::XformOp op;
      if (!AbcGeom::XformOp::fromEncoded(bytes[k], op)) {
        why = place(*ops, object, opsPath, index) + "operation " + std::to_string(k) + " (byte " +
              std::to_string(int(bytes[k])) + ") is of no known type";
        return false;
      }
      channels += op.getNumChannels();
    }
    return true;
  };
  size_t channels = 0;
  if (!opsSample(0, channels)) return false;
  // An empty operations list needs no values, so a transform without ".vals" is sound in that case
  // alone.
  if (!vals) {
    if (channels == 0) return true;
    why = ops->fileName() + ": object \"" + object.fullName() + "\": its transform operations need " +
          std::to_string(channels) + " values and it has no \".xform/.vals\"";
    return false;
  }
  // Must come before the samples are counted below, which divides their bytes by the size of a
  // double.
  if (vals->header().dataType.pod != kFloat64POD) {
    why = place(*vals, object, ".xform/.vals", 0) + "channel values are of POD " +
          std::to_string(int(vals->header().dataType.pod)) + ", not float64";
    return false;
  }
  return eachStoredSample(*vals, walk, [&](uint64_t index) {
    size_t wanted = channels;
    // A single operations sample serves every values sample, so its count from above is reused.
    // Otherwise the index is clamped: with 2 operations samples, values sample 5 is held against
    // operations sample 1.
    if (ops->header().numSamples > 1 && !opsSample(std::min(index, ops->header().numSamples - 1), wanted))
      return false;
    const ArraySamplePtr s = vals->sample(index);
    const size_t held = s ? s->numBytes() / sizeof(double) : 0;
    // Surplus values are accepted; only too few are damage.
    if (held >= wanted) return true;
    why = place(*vals, object, ".xform/.vals", index) + std::to_string(held) +
          " channel values where the transform operations need " + std::to_string(wanted);
    return false;
  });
}

// The object readers bound how deep objects nest.
bool checkObject(const ObjectReader& object, Walk& walk) {
  // The general property check runs before the transform check, so a damaged ".ops" or ".vals"
  // sample is reported with the reader's own reason first.
  if (const auto props = object.properties()) {
    if (!checkCompound(*props, object, "", walk)) return false;
    if (object.metadata().get("schema") == "AbcGeom_Xform_v3")
      if (const auto xform = props->compound(".xform"); xform && !checkXform(*xform, object, walk)) return false;
  }
  for (size_t i = 0; i < object.numChildren() && walk.spend(); ++i)
    if (const auto child = object.child(i); child && !checkObject(*child, walk)) return false;
  return true;
}

}  // namespace

std::string findDamage(const ArchiveReader& archive, bool* complete) {
  Walk walk;
  if (const ObjectReaderPtr top = archive.top()) checkObject(*top, walk);
  // A walk that uses exactly the whole budget also counts as incomplete, since 0 left cannot be
  // told from having stopped early.
  if (complete) *complete = walk.why.empty() && walk.left > 0;
  return walk.why;
}

}  // namespace Alembic::AbcCoreAbstract
