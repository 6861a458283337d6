#pragma once
// What every reader of one archive shares: its files, their tables and the
// error log. Written while the archive opens, read-only afterwards except
// for the log, which takes its own lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/alembic/metadata.h"
#include "platform/alembic/ogawa_file.h"
#include "platform/alembic/time_sampling.h"

namespace Alembic::AbcCoreAbstract {

// One readable file of the archive's stack.
struct ArchiveFile {
  std::unique_ptr<Ogawa::File> file;
  std::string name;  // for the log
  int32_t archiveVersion = 0;
  int32_t libraryVersion = 0;
  MetaData metadata;
  std::vector<std::shared_ptr<const TimeSampling>> samplings;
  std::vector<uint32_t> maxSamples;
  std::vector<MetaData> indexedMetadata;  // index 0, the empty metadata, first
  size_t samplingOffset = 0;              // of its samplings in the archive's list
  uint64_t top = 0;
};

// The groups from the root down to one group, so that a group that reaches
// itself or an ancestor is caught.
struct GroupChain {
  uint64_t word = 0;
  std::shared_ptr<const GroupChain> parent;
  int depth = 0;
};

// Deeper nesting than this is taken for damage: no writer nests so deep.
constexpr int kMaxDepth = 1000;

// One file's group of an object or compound property.
struct Layer {
  size_t file = 0;
  uint64_t word = 0;
  std::shared_ptr<const GroupChain> chain;
};

class ArchiveState {
 public:
  std::vector<ArchiveFile> files;
  // Several files were asked for: the layering markers count.
  bool layered = false;

  void error(size_t file, std::string_view text) const;
  void error(std::string text) const;
  std::vector<std::string> errors() const;

  // The layer of group `word` below `parent` in the same file; false (with
  // the reason logged) when it would close a cycle or nest too deep.
  bool descend(const Layer& parent, uint64_t word, Layer& out) const;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> log_;
};

// A run of little-endian numbers inside one block, each read checked.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  size_t left() const { return size_t(end_ - p_); }
  bool number(unsigned width, uint64_t& out) {
    if (left() < width) return false;
    out = 0;
    for (unsigned i = width; i-- > 0;) out = (out << 8) | p_[i];
    p_ += width;
    return true;
  }
  bool text(uint64_t length, std::string& out) {
    if (length > left()) return false;
    out.assign(reinterpret_cast<const char*>(p_), size_t(length));
    p_ += length;
    return true;
  }
  bool bytes(void* out, size_t n) {
    if (n > left()) return false;
    std::copy(p_, p_ + n, static_cast<uint8_t*>(out));
    p_ += n;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Stacks `incoming` on the entries of the layers below it by the layering
// rule: "prune"="1" in `metadata` removes the entry of that name,
// "replace"="1" or a `merge` that refuses replaces it, else `merge` folds
// it in. Without layering every entry is kept as stored.
template <class Entry, class Merge>
void stackEntry(std::vector<Entry>& entries, std::unordered_map<std::string, size_t>& index, Entry incoming,
                bool layered, Merge merge) {
  if (!layered) {
    entries.push_back(std::move(incoming));
    return;
  }
  const MetaData metadata = incoming.metadata();
  const std::string name = incoming.name();
  const auto found = index.find(name);
  if (metadata.get("prune") == "1") {
    if (found == index.end()) return;
    entries.erase(entries.begin() + ptrdiff_t(found->second));
    index.clear();
    for (size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].name(), i);
    return;
  }
  if (found == index.end()) {
    index.emplace(name, entries.size());
    entries.push_back(std::move(incoming));
    return;
  }
  Entry& existing = entries[found->second];
  if (metadata.get("replace") == "1" || !merge(existing, incoming)) existing = std::move(incoming);
}

}  // namespace Alembic::AbcCoreAbstract
