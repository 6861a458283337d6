/*
 * Opens a stack of Ogawa files and joins them into one archive. The constructor runs each path
 * through openFile, which checks the root group and fills an ArchiveFile; a file that fails is
 * logged and skipped. Samplings and metadata are gathered as files are added, and only once the
 * stack is complete are the top groups collected as layers for one ObjectReader. That reader
 * shares the ArchiveState, which holds the files, the locked error log and the check against
 * cyclic groups. openArchive wraps the construction and reports which kind of archive came out.
 */
#include "platform/alembic/archive_reader.h"

#include <cmath>
#include <cstring>

#include "platform/alembic/archive_factory.h"
#include "platform/alembic/archive_state.h"

namespace Alembic::AbcCoreAbstract {

namespace {

constexpr size_t kMaxLogEntries = 1000;

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size is checked first so that the four-byte buffer is filled exactly. The bytes are joined
// lowest first whatever the host's byte order: hex 10 27 00 00 gives 10000.
bool readInt32(const Ogawa::File& file, uint64_t word, int32_t& out, const char* what, std::string& why) {
  uint64_t size = 0;
  if (!file.dataSize(word, size, why)) return false;
  if (size != 4) {
    why = std::string("the ") + what + " is " + std::to_string(size) + " bytes, not 4";
    return false;
  }
  uint8_t b[4];
  if (!file.readData(word, 0, b, 4, why)) return false;
  out = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  return true;
}

// Each record is a 4-byte sample maximum, an 8-byte time per cycle, a 4-byte count and that many
// 8-byte times, so a sampling with one time takes 24 bytes. Records added before a failure stay in
// f, but openFile then fails too and the constructor drops f.
bool parseSamplings(const std::vector<uint8_t>& block, ArchiveFile& f, std::string& why) {
  ByteReader in(block.data(), block.size());
  while (in.left() > 0) {
    uint64_t maxSamples = 0, cycleBits = 0, count = 0;
    if (!in.number(4, maxSamples) || !in.number(8, cycleBits) || !in.number(4, count)) {
      why = "a time sampling runs past the end of its block";
      return false;
    }
    double timePerCycle;
    std::memcpy(&timePerCycle, &cycleBits, 8);
    if (count == 0) {
      why = "time sampling " + std::to_string(f.samplings.size()) + " has no times";
      return false;
    }
    // Checked before the vector is sized, so a damaged count cannot cause a huge allocation: 20
    // bytes left hold 2 times, and a count of 3 is refused. It also guarantees that the reads in
    // the loop below do not run short.
    if (count > in.left() / 8) {
      why = "time sampling " + std::to_string(f.samplings.size()) + " claims more times than its block holds";
      return false;
    }
    if (!std::isfinite(timePerCycle) || !(timePerCycle > 0.0)) {
      why = "time sampling " + std::to_string(f.samplings.size()) +
            " has a time per cycle that is not positive";
      return false;
    }
    std::vector<double> times(count);
    for (double& t : times) {
      uint64_t bits = 0;
      in.number(8, bits);
      std::memcpy(&t, &bits, 8);
      if (!std::isfinite(t)) {
        why = "time sampling " + std::to_string(f.samplings.size()) + " has a time that is not finite";
        return false;
      }
    }
    f.samplings.push_back(std::make_shared<TimeSampling>(timePerCycle, std::move(times)));
    f.maxSamples.push_back(uint32_t(maxSamples));
  }
  return true;
}

bool parseIndexedMetadata(const std::vector<uint8_t>& block, ArchiveFile& f, std::string& why) {
  // The block's own entries therefore start at index 1, the numbering that property headers use.
  f.indexedMetadata.assign(1, MetaData());
  ByteReader in(block.data(), block.size());
  while (in.left() > 0) {
    uint64_t length = 0;
    std::string text;
    // The result needs no check, since the loop runs only with a byte left. A single length byte
    // limits an entry to 255 bytes.
    in.number(1, length);
    if (!in.text(length, text)) {
      why = "indexed metadata entry " + std::to_string(f.indexedMetadata.size()) +
            " runs past the end of its block";
      return false;
    }
    f.indexedMetadata.push_back(MetaData::parse(text));
  }
  return true;
}

// Opens one file of the stack; false with the reason when it is no readable archive.
bool openFile(const std::string& path, ArchiveFile& f, bool& hdf5, std::string& why) {
  f.file = std::make_unique<Ogawa::File>(path);
  f.name = baseName(path);
  const Ogawa::File& file = *f.file;
  if (!file.valid()) {
    hdf5 = file.signature() == Ogawa::Signature::kHdf5;
    why = file.error();
    return false;
  }
  std::vector<uint64_t> root;
  if (!file.readGroup(file.rootGroup(), root, why)) {
    why = "the root group: " + why;
    return false;
  }
  if (root.empty()) {
    why = "the root group is empty";
    return false;
  }
  // The children are taken by position: archive version, library version, top object, archive
  // metadata, time samplings, indexed metadata. Further children are ignored.
  if (root.size() < 6) {
    why = "the root group has " + std::to_string(root.size()) + " children, fewer than six";
    return false;
  }
  if (!readInt32(file, root[0], f.archiveVersion, "archive version", why) ||
      !readInt32(file, root[1], f.libraryVersion, "library version", why))
    return false;
  // Read only to prove that the top object is a readable group; the children themselves are not
  // kept.
  std::vector<uint64_t> topChildren;
  if (!file.readGroup(root[2], topChildren, why)) {
    why = "the top object: " + why;
    return false;
  }
  f.top = root[2];
  std::vector<uint8_t> block;
  if (!file.readData(root[3], block, why)) {
    why = "the archive metadata: " + why;
    return false;
  }
  f.metadata = MetaData::parse(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
  if (!file.readData(root[4], block, why)) {
    why = "the time samplings: " + why;
    return false;
  }
  if (!parseSamplings(block, f, why)) return false;
  if (!file.readData(root[5], block, why)) {
    why = "the indexed metadata: " + why;
    return false;
  }
  return parseIndexedMetadata(block, f, why);
}

}  // namespace

void ArchiveState::error(size_t file, std::string_view text) const {
  // The index must name an entry of files. A file that failed to open has none, so the constructor
  // puts the name into the message itself.
  error(files[file].name + ": " + std::string(text));
}

void ArchiveState::error(std::string text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The log stops at 1001 entries: 1000 messages and one closing note. After that neither branch
  // applies and messages are dropped.
  if (log_.size() < kMaxLogEntries)
    log_.push_back(std::move(text));
  else if (log_.size() == kMaxLogEntries)
    log_.push_back("further errors left out");
}

std::vector<std::string> ArchiveState::errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

bool ArchiveState::descend(const Layer& parent, uint64_t word, Layer& out) const {
  // The walk up the parent links compares the word with every ancestor. Word 0 is exempt and may
  // repeat along a chain, where only the depth limit stops it.
  if (word != 0) {
    for (const GroupChain* c = parent.chain.get(); c; c = c->parent.get())
      if (c->word == word) {
        error(parent.file, "the group at byte " + std::to_string(word) + " reaches itself or an ancestor");
        return false;
      }
  }
  // The root has depth 0 and its top object depth 1. Depth 1000 is still accepted, 1001 is
  // refused.
  const int depth = parent.chain ? parent.chain->depth + 1 : 0;
  if (depth > kMaxDepth) {
    error(parent.file, "groups nest deeper than " + std::to_string(kMaxDepth) + " levels");
    return false;
  }
  out.file = parent.file;
  out.word = word;
  out.chain = std::make_shared<const GroupChain>(GroupChain{word, parent.chain, depth});
  return true;
}

ArchiveReader::ArchiveReader(const std::vector<std::string>& fileNames)
    : state_(std::make_shared<ArchiveState>()) {
  // Set from the files asked for, not those that open, so the layering markers count even if only
  // one file of several is readable.
  state_->layered = fileNames.size() > 1;
  for (const std::string& path : fileNames) {
    ArchiveFile f;
    std::string why;
    bool hdf5 = false;
    if (!openFile(path, f, hdf5, why)) {
      hdf5_ = hdf5_ || hdf5;
      state_->error(baseName(path) + ": " + why);
      continue;
    }
    // Taken before the insertion, so it is the number of samplings from the files below. If the
    // first file has 2, the second file's sampling 1 becomes number 3 of the archive.
    f.samplingOffset = samplings_.size();
    samplings_.insert(samplings_.end(), f.samplings.begin(), f.samplings.end());
    maxSamples_.insert(maxSamples_.end(), f.maxSamples.begin(), f.maxSamples.end());
    metadata_.mergeFrom(f.metadata);
    // The move comes last because the lines above still read f. From here on a layer names the
    // file by its position in this list, which differs from the position in fileNames once a file
    // was skipped.
    state_->files.push_back(std::move(f));
  }
  if (state_->files.empty()) return;
  std::vector<Layer> layers;
  for (size_t i = 0; i < state_->files.size(); ++i) {
    const uint64_t root = state_->files[i].file->rootGroup();
    Layer rootLayer{i, root, std::make_shared<const GroupChain>(GroupChain{root, nullptr, 0})};
    Layer top;
    // A top group that is refused only leaves its layer out; the top object is still made, so the
    // archive stays valid.
    if (state_->descend(rootLayer, state_->files[i].top, top)) layers.push_back(top);
  }
  top_ = std::make_shared<ObjectReader>(state_, "ABC", "/", metadata_, std::move(layers));
}

ArchiveReader::~ArchiveReader() = default;

bool ArchiveReader::valid() const { return top_ != nullptr; }

std::vector<std::string> ArchiveReader::errorLog() const { return state_->errors(); }

std::vector<std::string> ArchiveReader::fileNames() const {
  std::vector<std::string> out;
  for (const ArchiveFile& f : state_->files) out.push_back(f.file->path());
  return out;
}

int32_t ArchiveReader::archiveVersion() const {
  return state_->files.empty() ? 0 : state_->files.back().archiveVersion;
}

int32_t ArchiveReader::libraryVersion() const {
  return state_->files.empty() ? 0 : state_->files.back().libraryVersion;
}

std::shared_ptr<const TimeSampling> ArchiveReader::timeSampling(size_t index) const {
  return index < samplings_.size() ? samplings_[index] : nullptr;
}

uint32_t ArchiveReader::maxNumSamples(size_t index) const {
  return index < maxSamples_.size() ? maxSamples_[index] : 0;
}

}  // namespace Alembic::AbcCoreAbstract

namespace Alembic::AbcCoreFactory {

// The archive is returned even when invalid, so that the caller can read its error log. Only a
// single path can yield kHDF5; a stack in which nothing opens is kUnknown.
std::shared_ptr<AbcCoreAbstract::ArchiveReader> openArchive(const std::vector<std::string>& fileNames,
                                                            CoreType& coreType) {
  auto archive = std::make_shared<AbcCoreAbstract::ArchiveReader>(fileNames);
  if (archive->valid())
    coreType = fileNames.size() > 1 ? kLayer : kOgawa;
  else
    coreType = fileNames.size() == 1 && archive->isHdf5() ? kHDF5 : kUnknown;
  return archive;
}

}  // namespace Alembic::AbcCoreFactory
