/*
 * Parses a compound property's group into a list of entries and hands out readers for them. The
 * first query calls parsed(), which goes through the layers in order, decodes each one's packed
 * headers, pairs them with the group's children and stacks them by name. A query by name uses
 * find() to get an index, which then selects the entry. Child readers are made on request and kept
 * in their entry, so repeated requests share one. The mutex guards the parsed list, the name index
 * and the kept readers; parsed() and find() expect it to be held.
 */
#include "platform/alembic/compound_property_reader.h"

#include <unordered_map>

#include "platform/alembic/archive_state.h"
#include "platform/alembic/property_reader.h"

namespace Alembic::AbcCoreAbstract {

// One property after layering. The name() and metadata() members are what stackEntry needs to
// match entries and read their markers. At most one of the two cached readers is ever set,
// depending on whether the header is a compound.
struct PropertyEntry {
  PropertyHeaderPtr header;
  Layer layer;
  std::vector<Layer> more;  // of a compound that layers merged
  // Made on the first request.
  mutable std::shared_ptr<CompoundPropertyReader> compound;
  // Mutable because parsed() hands out the entries as const; the reader's mutex must be held when
  // these are filled.
  mutable std::shared_ptr<PropertyReader> property;
  const std::string& name() const { return header->name; }
  const MetaData& metadata() const { return header->metadata; }
};

namespace {

// One packed property header: the info word, then numbers of the width it gives.
bool parsePropertyHeader(const ArchiveFile& f, ByteReader& in, PropertyHeader& h, std::string& why) {
  uint64_t info = 0;
  if (!in.number(4, info)) {
    why = "a property header runs past the end of its block";
    return false;
  }
  // For example, hex 31A1 reads as kind 1 (scalar), width code 0, data type 10 (float32_t), the
  // sampling flag set, extent 3 and metadata index 0.
  const unsigned kind = info & 3;
  const unsigned widthCode = (info >> 2) & 3;
  const unsigned pod = (info >> 4) & 0xf;
  const bool hasSampling = info & (1u << 8);
  const bool hasChanges = info & (1u << 9);
  const bool allEqual = info & (1u << 11);
  const unsigned extent = (info >> 12) & 0xff;
  const unsigned metadataIndex = (info >> 20) & 0xff;
  if (widthCode == 3) {
    why = "a property header gives the invalid field width code 3";
    return false;
  }
  // Codes 0, 1 and 2 give numbers of 1, 2 and 4 bytes, used for the counts, indices and lengths
  // that follow.
  const unsigned width = 1u << widthCode;
  h.type = kind == 0 ? PropertyType::kCompound : kind == 1 ? PropertyType::kScalar : PropertyType::kArray;
  h.scalarLike = kind == 3;
  h.homogeneous = info & (1u << 10);
  const auto truncated = [&why] {
    why = "a property header runs past the end of its block";
    return false;
  };
  // A compound has none of these fields; its name follows the info word directly. For the others
  // the numbers must be read in exactly this order, since each optional one shifts what comes
  // after it.
  if (kind != 0) {
    if (pod >= kNumPlainOldDataTypes) {
      why = "a property header gives the unknown data type " + std::to_string(pod);
      return false;
    }
    if (extent == 0) {
      why = "a property header gives the extent 0";
      return false;
    }
    h.dataType = DataType{PlainOldDataType(pod), uint8_t(extent)};
    uint64_t count = 0, first = 0, last = 0, sampling = 0;
    if (!in.number(width, count)) return truncated();
    if (hasChanges) {
      if (!in.number(width, first) || !in.number(width, last)) return truncated();
    } else if (!allEqual && count > 0) {
      first = 1;
      last = count - 1;
    }
    if (hasSampling && !in.number(width, sampling)) return truncated();
    // A header without a sampling index uses sampling 0, so this check also catches a file that
    // has no samplings at all.
    if (sampling >= f.samplings.size()) {
      why = "a property header names time sampling " + std::to_string(sampling) + ", which the archive lacks";
      return false;
    }
    h.numSamples = count;
    h.firstChangedIndex = first;
    h.lastChangedIndex = last;
    // The index counts across the whole archive, while the sampling itself is looked up in this
    // file's list: offset 2 and sampling 1 give 3.
    h.timeSamplingIndex = uint32_t(f.samplingOffset + sampling);
    h.timeSampling = f.samplings[sampling];
  }
  uint64_t length = 0;
  if (!in.number(width, length)) return truncated();
  if (length == 0 || !in.text(length, h.name)) {
    why = "a property header has no name or a name past the end of its block";
    return false;
  }
  // 255 means that the metadata text follows inline; any other value is a position in the file's
  // table, so only entries up to 254 can be named.
  if (metadataIndex == 0xff) {
    std::string text;
    if (!in.number(width, length) || !in.text(length, text)) {
      why = "the inline metadata of property \"" + h.name + "\" does not fit its block";
      return false;
    }
    h.metadata = MetaData::parse(text);
  } else if (metadataIndex < f.indexedMetadata.size()) {
    h.metadata = f.indexedMetadata[metadataIndex];
  } else {
    why = "property \"" + h.name + "\" names metadata index " + std::to_string(metadataIndex) +
          ", beyond the table";
    return false;
  }
  return true;
}

}  // namespace

struct CompoundPropertyReader::Parsed {
  std::vector<PropertyEntry> entries;
  mutable std::unordered_map<std::string, size_t> byName;  // built on the first lookup by name
};

CompoundPropertyReader::CompoundPropertyReader(std::shared_ptr<const ArchiveState> archive,
                                               PropertyHeaderPtr header, std::vector<Layer> layers)
    : archive_(std::move(archive)), header_(std::move(header)), layers_(std::move(layers)) {}

CompoundPropertyReader::~CompoundPropertyReader() = default;

const CompoundPropertyReader::Parsed& CompoundPropertyReader::parsed() const {
  // Called with the lock held.
  if (parsed_) return *parsed_;
  // Built aside and stored at the end. A layer that fails is logged and skipped, and the result is
  // kept all the same, so the damage is not parsed or logged again on later queries.
  auto out = std::make_unique<Parsed>();
  const ArchiveState& state = *archive_;
  std::unordered_map<std::string, size_t> index;
  const auto where = [this] {
    return header_->name.empty() ? std::string("a property compound") : "compound \"" + header_->name + "\"";
  };
  for (const Layer& layer : layers_) {
    const ArchiveFile& f = state.files[layer.file];
    std::vector<uint64_t> words;
    std::string why;
    if (!f.file->readGroup(layer.word, words, why)) {
      state.error(layer.file, where() + ": " + why);
      continue;
    }
    // An empty group is a compound without properties, not an error. The check also ensures that
    // back() below has an element.
    if (words.empty()) continue;
    std::vector<uint8_t> block;
    // The last child holds the packed headers; the children before it are the properties, in the
    // same order.
    if (!f.file->readData(words.back(), block, why)) {
      state.error(layer.file, "the property headers of " + where() + ": " + why);
      continue;
    }
    std::vector<PropertyHeader> headers;
    ByteReader in(block.data(), block.size());
    bool sound = true;
    while (in.left() > 0 && sound) {
      headers.emplace_back();
      sound = parsePropertyHeader(f, in, headers.back(), why);
    }
    // A header's length is known only by decoding it, so after a bad one the rest cannot be
    // located and the whole layer is given up.
    if (!sound) {
      state.error(layer.file, where() + ": " + why);
      continue;
    }
    // Three headers need four children. With any other number, headers could be paired with the
    // wrong groups.
    if (headers.size() + 1 != words.size()) {
      state.error(layer.file, where() + " has " + std::to_string(headers.size()) + " property headers for " +
                                  std::to_string(words.size() - 1) + " properties");
      continue;
    }
    for (size_t i = 0; i < headers.size(); ++i) {
      Layer child;
      // From here on a fault costs only the one property. Its entry is left out, so the later ones
      // move down an index.
      if (Ogawa::isData(words[i])) {
        state.error(layer.file,
                    where() + ": property \"" + headers[i].name + "\" is a data block where a group belongs");
        continue;
      }
      // Only compounds hold groups below them; a property's group ends the walk.
      if (headers[i].isCompound() ? !state.descend(layer, words[i], child) : false) continue;
      // A property's layer carries no chain, as nothing descends from it.
      if (!headers[i].isCompound()) child = Layer{layer.file, words[i], nullptr};
      PropertyEntry entry{
          std::make_shared<const PropertyHeader>(std::move(headers[i])), std::move(child), {}};
      stackEntry(out->entries, index, std::move(entry), state.layered,
                 [](PropertyEntry& below, PropertyEntry& over) {
                   // Compounds merge; any other property replaces what lay below.
                   if (!below.header->isCompound() || !over.header->isCompound()) return false;
                   // Headers are shared as const, so the merge works on a copy. The lower header's
                   // fields stay, with the upper metadata laid over them.
                   auto merged = std::make_shared<PropertyHeader>(*below.header);
                   merged->metadata.mergeFrom(over.header->metadata);
                   below.header = std::move(merged);
                   // Appended in stacking order, so the child compound later parses its layers
                   // from the bottom up and the same rules apply one level down.
                   below.more.push_back(over.layer);
                   below.more.insert(below.more.end(), over.more.begin(), over.more.end());
                   return true;
                 });
    }
  }
  parsed_ = std::move(out);
  return *parsed_;
}

size_t CompoundPropertyReader::numProperties() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parsed().entries.size();
}

// Needs the lock, because it may parse and fill the name index. A miss returns the number of
// entries, which the callers' range checks turn into null. If a name occurs twice, emplace keeps
// the first.
size_t CompoundPropertyReader::find(std::string_view name) const {
  const Parsed& p = parsed();
  if (p.byName.empty())
    for (size_t i = 0; i < p.entries.size(); ++i) p.byName.emplace(p.entries[i].name(), i);
  const auto found = p.byName.find(std::string(name));
  return found == p.byName.end() ? p.entries.size() : found->second;
}

PropertyHeaderPtr CompoundPropertyReader::propertyHeader(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Parsed& p = parsed();
  return index < p.entries.size() ? p.entries[index].header : nullptr;
}

PropertyHeaderPtr CompoundPropertyReader::propertyHeader(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t i = find(name);
  return i < parsed().entries.size() ? parsed().entries[i].header : nullptr;
}

std::shared_ptr<CompoundPropertyReader> CompoundPropertyReader::compound(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Parsed& p = parsed();
  if (index >= p.entries.size() || !p.entries[index].header->isCompound()) return nullptr;
  const PropertyEntry& e = p.entries[index];
  if (!e.compound) {
    // The child gets its own layer first and the merged ones after it, and parses nothing until it
    // is queried.
    std::vector<Layer> layers{e.layer};
    layers.insert(layers.end(), e.more.begin(), e.more.end());
    e.compound = std::make_shared<CompoundPropertyReader>(archive_, e.header, std::move(layers));
  }
  return e.compound;
}

std::shared_ptr<CompoundPropertyReader> CompoundPropertyReader::compound(std::string_view name) const {
  size_t i;
  {
    // The lock is released before the overload by index takes it again, since std::mutex is not
    // recursive. The index stays valid in between because the parsed list is never rebuilt.
    std::lock_guard<std::mutex> lock(mutex_);
    i = find(name);
  }
  return compound(i);
}

std::shared_ptr<PropertyReader> CompoundPropertyReader::property(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Parsed& p = parsed();
  if (index >= p.entries.size() || p.entries[index].header->isCompound()) return nullptr;
  const PropertyEntry& e = p.entries[index];
  if (!e.property) e.property = std::make_shared<PropertyReader>(archive_, e.header, e.layer);
  return e.property;
}

std::shared_ptr<PropertyReader> CompoundPropertyReader::property(std::string_view name) const {
  size_t i;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    i = find(name);
  }
  return property(i);
}

}  // namespace Alembic::AbcCoreAbstract
