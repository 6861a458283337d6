/*
 * Builds an object's child readers and property compound from the groups the object has in one or
 * more layers. The work happens in parsed(), on the first query that needs it: a layer's group
 * gives a property word, the child words and a last word for the block of child headers and
 * digests, and headers and child words are matched by position. A layer that does not read is
 * reported to the archive state and skipped, so the others still count. New child readers hold
 * only names, metadata and layers, so a tree is read one level at a time.
 */
#include "platform/alembic/object_reader.h"

#include <cstring>
#include <unordered_map>

#include "platform/alembic/archive_state.h"
#include "platform/alembic/compound_property_reader.h"

namespace Alembic::AbcCoreAbstract {

namespace {

// A child as its parent's header block gives it, with its group in each layer.
struct ChildEntry {
  std::string childName;
  MetaData childMetadata;
  // Holds one layer at first. When two entries are joined in parsed(), the upper one's layers are
  // appended, so lower layers come first.
  std::vector<Layer> layers;
  const std::string& name() const { return childName; }
  const MetaData& metadata() const { return childMetadata; }
};

// The child headers of one object group: {uint32 name length, name, uint8
// metadata index, inline metadata when 0xff}. False when they do not fit.
bool parseChildHeaders(const ArchiveFile& f, const uint8_t* data, size_t size,
                       std::vector<std::pair<std::string, MetaData>>& out, std::string& why) {
  ByteReader in(data, size);
  while (in.left() > 0) {
    uint64_t length = 0, index = 0;
    std::string name;
    // An empty name is refused like a short block. A child "ab" with table index 3 takes 4 + 2 + 1
    // = 7 bytes; bytes left over after it are read as another header.
    if (!in.number(4, length) || length == 0 || !in.text(length, name) || !in.number(1, index)) {
      why = "child header " + std::to_string(out.size()) + " has no name or does not fit its block";
      return false;
    }
    MetaData metadata;
    // Tested before the table size, so 0xff means inline text however long the table is.
    if (index == 0xff) {
      std::string text;
      if (!in.number(4, length) || !in.text(length, text)) {
        why = "the inline metadata of child \"" + name + "\" does not fit its block";
        return false;
      }
      metadata = MetaData::parse(text);
    } else if (index < f.indexedMetadata.size()) {
      metadata = f.indexedMetadata[index];
    } else {
      why = "child \"" + name + "\" names metadata index " + std::to_string(index) + ", beyond the table";
      return false;
    }
    out.emplace_back(std::move(name), std::move(metadata));
  }
  return true;
}

}  // namespace

// Complete before parsed_ points to it. Afterwards only byName changes, under its once flag, so
// references into it stay usable without the mutex.
struct ObjectReader::Parsed {
  std::vector<ObjectReaderPtr> children;
  // Built on the first lookup by name.
  std::once_flag byNameBuilt;
  std::unordered_map<std::string, size_t> byName;
  std::shared_ptr<CompoundPropertyReader> properties;
  bool hasDigests = false;
  Digest propertiesHash{};
  Digest childrenHash{};
};

ObjectReader::ObjectReader(std::shared_ptr<const ArchiveState> archive, std::string name,
                           std::string fullName, MetaData metadata, std::vector<Layer> layers)
    : archive_(std::move(archive)),
      name_(std::move(name)),
      fullName_(std::move(fullName)),
      metadata_(std::move(metadata)),
      layers_(std::move(layers)) {}

// Defined here because destroying the unique_ptr needs the complete Parsed, which the header only
// declares.
ObjectReader::~ObjectReader() = default;

const ObjectReader::Parsed& ObjectReader::parsed() const {
  // Held for the whole parse, so a second thread waits for the result instead of parsing too. The
  // returned reference outlives the lock because parsed_ is not replaced once set.
  std::lock_guard<std::mutex> lock(mutex_);
  if (parsed_) return *parsed_;
  auto out = std::make_unique<Parsed>();
  const ArchiveState& state = *archive_;
  std::vector<ChildEntry> entries;
  std::unordered_map<std::string, size_t> index;
  std::vector<Layer> propertyLayers;
  int digestLayers = 0;
  for (const Layer& layer : layers_) {
    const ArchiveFile& f = state.files[layer.file];
    std::vector<uint64_t> words;
    std::string why;
    if (!f.file->readGroup(layer.word, words, why)) {
      state.error(layer.file, "object \"" + fullName_ + "\": " + why);
      continue;
    }
    // An empty group has no last word to take a header block from, and it does not count as a
    // digest layer.
    if (words.empty()) continue;
    std::vector<uint8_t> block;
    if (!f.file->readData(words.back(), block, why)) {
      state.error(layer.file, "the child headers of object \"" + fullName_ + "\": " + why);
      continue;
    }
    // Counted before the size check, so a second layer without digests still withdraws those of
    // the first.
    ++digestLayers;
    Layer props;
    // A sole word is the header block, so word 0 names properties only when another follows. This
    // comes before the headers are parsed: bad headers cost the layer its children but not its
    // properties.
    if (words.size() >= 2 && state.descend(layer, words[0], props)) propertyLayers.push_back(props);
    if (block.size() < 32) continue;
    // The digests are the last 32 bytes. In a block of 100 bytes the headers fill bytes 0 to 67,
    // the properties' digest starts at 68 and the children's at 84.
    std::memcpy(out->propertiesHash.data(), block.data() + block.size() - 32, 16);
    std::memcpy(out->childrenHash.data(), block.data() + block.size() - 16, 16);
    out->hasDigests = true;
    std::vector<std::pair<std::string, MetaData>> headers;
    if (!parseChildHeaders(f, block.data(), block.size() - 32, headers, why)) {
      state.error(layer.file, "object \"" + fullName_ + "\": " + why);
      continue;
    }
    // The 2 stands for the property word and the header block: three headers need five words, with
    // the children at words[1] to words[3]. This keeps words[1 + i] in range below.
    if (headers.size() + 2 != words.size() && !headers.empty()) {
      state.error(layer.file, "object \"" + fullName_ + "\" has " + std::to_string(headers.size()) +
                                  " child headers for " + std::to_string(words.size()) + " group children");
      continue;
    }
    for (size_t i = 0; i < headers.size(); ++i) {
      ChildEntry child{std::move(headers[i].first), std::move(headers[i].second), {}};
      Layer childLayer;
      if (Ogawa::isData(words[1 + i])) {
        state.error(layer.file, "object \"" + fullName_ + "\": child \"" + child.childName +
                                    "\" is a data block where a group belongs");
        continue;
      }
      if (!state.descend(layer, words[1 + i], childLayer)) continue;
      child.layers.push_back(std::move(childLayer));
      stackEntry(entries, index, std::move(child), state.layered, [](ChildEntry& below, ChildEntry& over) {
        below.childMetadata.mergeFrom(over.childMetadata);
        below.layers.insert(below.layers.end(), over.layers.begin(), over.layers.end());
        return true;
      });
    }
  }
  // Several files' groups make one object: no stored digest describes it.
  if (digestLayers != 1) out->hasDigests = false;
  const std::string prefix = fullName_ == "/" ? "/" : fullName_ + "/";
  out->children.reserve(entries.size());
  for (ChildEntry& e : entries) {
    // Must come before childName is moved into the new reader.
    std::string full = prefix + e.childName;
    out->children.push_back(std::make_shared<ObjectReader>(archive_, std::move(e.childName), std::move(full),
                                                           std::move(e.childMetadata), std::move(e.layers)));
  }
  auto header = std::make_shared<PropertyHeader>();
  // The default header describes a compound without a name; the layers carry what there is to
  // read.
  out->properties =
      std::make_shared<CompoundPropertyReader>(archive_, std::move(header), std::move(propertyLayers));
  parsed_ = std::move(out);
  return *parsed_;
}

size_t ObjectReader::numChildren() const { return parsed().children.size(); }

ObjectReaderPtr ObjectReader::child(size_t index) const {
  const Parsed& p = parsed();
  return index < p.children.size() ? p.children[index] : nullptr;
}

ObjectReaderPtr ObjectReader::child(std::string_view name) const {
  Parsed& p = const_cast<Parsed&>(parsed());
  // The lock in parsed() is released by now, so the once flag keeps two threads from filling the
  // map together. For a repeated name, emplace keeps the first child.
  std::call_once(p.byNameBuilt, [&p] {
    for (size_t i = 0; i < p.children.size(); ++i) p.byName.emplace(p.children[i]->name(), i);
  });
  const auto found = p.byName.find(std::string(name));
  return found == p.byName.end() ? nullptr : p.children[found->second];
}

std::shared_ptr<CompoundPropertyReader> ObjectReader::properties() const { return parsed().properties; }

bool ObjectReader::propertiesHash(Digest& out) const {
  const Parsed& p = parsed();
  // `out` is left as it was when there is no digest to give.
  if (p.hasDigests) out = p.propertiesHash;
  return p.hasDigests;
}

bool ObjectReader::childrenHash(Digest& out) const {
  const Parsed& p = parsed();
  if (p.hasDigests) out = p.childrenHash;
  return p.hasDigests;
}

}  // namespace Alembic::AbcCoreAbstract
