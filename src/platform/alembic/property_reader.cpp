/*
 * Finds and decodes the samples of one scalar or array property. A sample index is first mapped to
 * a stored position, since repeated samples at either end are not stored again, and then to words
 * of the property's group, which is read once and kept. read() does the decoding for both sample()
 * and check(), and hands failures back as text: sample() reports that text to the archive, check()
 * returns it to its caller. An index past the last sample fails with no reason set, which keeps it
 * apart from damage.
 */
#include "platform/alembic/property_reader.h"

#include <cstring>

#include "platform/alembic/archive_state.h"

namespace Alembic::AbcCoreAbstract {

namespace {

// The product of the dimensions, false when it overflows.
bool product(const Dimensions& dims, uint64_t& out) {
  // No dimensions at all give 1, so callers must look for an empty list before they compare the
  // product with a count.
  out = 1;
  for (uint64_t d : dims) {
    // Dividing first finds the overflow before it happens; a zero dimension skips the division and
    // makes the product 0.
    if (d != 0 && out > UINT64_MAX / d) return false;
    out *= d;
  }
  return true;
}

}  // namespace

PropertyReader::PropertyReader(std::shared_ptr<const ArchiveState> archive, PropertyHeaderPtr header,
                               const Layer& layer)
    : archive_(std::move(archive)), header_(std::move(header)), file_(layer.file), word_(layer.word) {}

PropertyReader::~PropertyReader() = default;

const std::string& PropertyReader::fileName() const { return archive_->files[file_].name; }

uint64_t PropertyReader::storedIndex(uint64_t index) const {
  const uint64_t first = header_->firstChangedIndex, last = header_->lastChangedIndex;
  // Samples before the first change share stored position 0. With first 2 and last 5, indices 0
  // and 1 give 0, indices 2 to 4 give 1 to 3, and index 5 and later give 4.
  if (index < first || (first == 0 && last == 0)) return 0;
  // A damaged header may give a last changed sample before the first.
  if (last + 1 < first) return UINT64_MAX;
  if (index >= last) return last - first + 1;
  return index - first + 1;
}

void PropertyReader::damaged(uint64_t index, const std::string& why) const {
  archive_->error(file_, "property \"" + header_->name + "\", sample " + std::to_string(index) + ": " + why);
}

bool PropertyReader::sampleWords(uint64_t index, uint64_t& data, uint64_t& dims, std::string& why) const {
  // `why` stays untouched here, which the callers read as "no such sample" and not as damage.
  if (index >= header_->numSamples) return false;
  // Threads share one read of the group. A failure is kept as well, so later calls give the same
  // reason without reading again.
  std::call_once(read_, [this] {
    std::string groupWhy;
    wordsValid_ = archive_->files[file_].file->readGroup(word_, words_, groupWhy);
    if (!wordsValid_) groupError_ = groupWhy;
  });
  if (!wordsValid_) {
    why = groupError_;
    return false;
  }
  const uint64_t stored = storedIndex(index);
  // A scalar stores a data word per sample, an array a data word and then a dimensions word:
  // stored sample 3 of an array is words 6 and 7.
  const uint64_t perSample = header_->isScalar() ? 1 : 2;
  // The division counts whole samples only, so five words of an array hold two samples and
  // position 2 is refused.
  if (stored == UINT64_MAX || stored >= words_.size() / perSample) {
    why = "its stored position " + std::to_string(stored) + " is not among the " +
          std::to_string(words_.size() / perSample) + " stored samples";
    return false;
  }
  data = words_[stored * perSample];
  dims = perSample == 2 ? words_[stored * perSample + 1] : 0;
  return true;
}

// The form that reports damage itself. read() uses the other one, so that check() can fail without
// a report.
bool PropertyReader::sampleWords(uint64_t index, uint64_t& data, uint64_t& dims) const {
  std::string why;
  if (sampleWords(index, data, dims, why)) return true;
  if (!why.empty()) damaged(index, why);
  return false;
}

// The rank is the block's size over 8. An empty block succeeds with no dimensions, so only the
// return value tells it from a failure.
bool PropertyReader::readDimensions(uint64_t dims, Dimensions& out) const {
  const Ogawa::File& file = *archive_->files[file_].file;
  std::vector<uint8_t> bytes;
  std::string why;
  out.clear();
  if (!file.readData(dims, bytes, why)) return false;
  if (bytes.size() % 8 != 0) return false;
  out.resize(bytes.size() / 8);
  ByteReader in(bytes.data(), bytes.size());
  for (uint64_t& d : out) in.number(8, d);
  return true;
}

bool PropertyReader::dimensions(uint64_t index, Dimensions& out) const {
  uint64_t data = 0, dims = 0;
  if (!sampleWords(index, data, dims)) return false;
  if (header_->isScalar()) {
    out.assign(1, 1);
    return true;
  }
  if (!readDimensions(dims, out)) {
    damaged(index, "its dimensions do not read");
    return false;
  }
  if (!out.empty()) return true;
  // Rank 1 without stored dimensions: the count follows from the data size.
  uint64_t size = 0;
  std::string why;
  const size_t element = header_->dataType.numBytes();
  // The first 16 bytes of a block are its key. With 12-byte elements a block of 136 bytes gives
  // (136 - 16) / 12 = 10. The zero test on `element` has to precede the remainder.
  if (!archive_->files[file_].file->dataSize(data, size, why) || (size > 0 && size < 16) || element == 0 ||
      (size > 0 && (size - 16) % element != 0)) {
    damaged(index, "its data size gives no element count");
    return false;
  }
  out.assign(1, size == 0 ? 0 : (size - 16) / element);
  return true;
}

// Reads the key without the values. A block too short to hold one, an empty block included, gives
// false without a report.
bool PropertyReader::key(uint64_t index, Digest& out) const {
  uint64_t data = 0, dims = 0;
  std::string why;
  if (!sampleWords(index, data, dims)) return false;
  uint64_t size = 0;
  if (!archive_->files[file_].file->dataSize(data, size, why) || size < 16) return false;
  return archive_->files[file_].file->readData(data, 0, out.data(), 16, why);
}

ArraySamplePtr PropertyReader::sample(uint64_t index) const {
  std::string why;
  ArraySamplePtr out = read(index, true, why);
  if (!out && !why.empty()) damaged(index, why);
  return out;
}

bool PropertyReader::check(uint64_t index, std::string& why) const {
  if (read(index, false, why)) return true;
  if (why.empty()) why = "it is past the last sample";
  return false;
}

ArraySamplePtr PropertyReader::read(uint64_t index, bool withValues, std::string& why) const {
  // Hides the member of the same name: here a failure only fills `why`, and the caller decides
  // whether to report it.
  const auto damaged = [&why](uint64_t, const std::string& text) { why = text; };
  uint64_t data = 0, dimsWord = 0;
  if (!sampleWords(index, data, dimsWord, why)) return nullptr;
  const Ogawa::File& file = *archive_->files[file_].file;
  const DataType type = header_->dataType;
  const bool scalar = header_->isScalar();
  uint64_t size = 0;
  if (!file.dataSize(data, size, why)) {
    damaged(index, why);
    return nullptr;
  }
  Dimensions dims;
  if (scalar) {
    dims.assign(1, 1);
  } else if (!readDimensions(dimsWord, dims)) {
    damaged(index, "its dimensions do not read");
    return nullptr;
  }
  uint64_t declared = 0;
  if (!product(dims, declared)) {
    damaged(index, "its dimensions overflow");
    return nullptr;
  }
  auto out = std::make_shared<ArraySample>(type, dims);
  if (size == 0) {
    // An empty block is a sample of no elements.
    if (scalar || (!dims.empty() && declared != 0)) {
      damaged(index, "its data block is empty");
      return nullptr;
    }
    out->dimensions_.assign(dims.empty() ? 1 : dims.size(), 0);
    return out;
  }
  if (size < 16) {
    damaged(index, "its data block of " + std::to_string(size) + " bytes is shorter than its key");
    return nullptr;
  }
  if (!file.readData(data, 0, out->key_.data(), 16, why)) {
    damaged(index, why);
    return nullptr;
  }
  const uint64_t payload = size - 16;
  const size_t element = type.numBytes();
  if (element > 0) {
    if (payload % element != 0) {
      damaged(index, "its " + std::to_string(payload) + " bytes are no whole number of elements");
      return nullptr;
    }
    const uint64_t count = payload / element;
    // Absent dimensions mean rank 1 and take the count from the data. Otherwise both must agree:
    // 24 bytes of 12-byte elements are 2, which fits {2} or {1, 2} but no scalar.
    if (dims.empty())
      dims.assign(1, count);
    else if (declared != count && scalar) {
      damaged(index, "its " + std::to_string(payload) + " bytes hold " + std::to_string(count) +
                         " values where a scalar holds one of " + std::to_string(element) + " bytes");
      return nullptr;
    } else if (declared != count) {
      damaged(index, "its dimensions give " + std::to_string(declared) + " elements for data of " +
                         std::to_string(count));
      return nullptr;
    }
    // A check needs the sizes only.
    if (!withValues) return out;
    // Left uninitialised because the read below fills all of it, and a failed read drops the
    // sample.
    out->bytes_ = std::make_unique_for_overwrite<uint8_t[]>(payload);
    if (!file.readData(data, 16, out->bytes_.get(), payload, why)) {
      damaged(index, why);
      return nullptr;
    }
    out->numBytes_ = payload;
    out->elements_ = count;
    out->dimensions_ = std::move(dims);
    return out;
  }
  // Strings: values one after another, each ended by a zero (a 32-bit zero for wide ones).
  std::vector<uint8_t> bytes(payload);
  // Read for a check too, since only the terminators tell how many strings there are.
  if (!file.readData(data, 16, bytes.data(), payload, why)) {
    damaged(index, why);
    return nullptr;
  }
  uint64_t values = 0;
  if (type.pod == kStringPOD) {
    if (bytes.back() != 0) {
      damaged(index, "its last string has no terminating zero");
      return nullptr;
    }
    const char* p = reinterpret_cast<const char*>(bytes.data());
    // The bytes a, b, 0, c, 0 give "ab" and "c"; two zeros in a row give an empty string between
    // them.
    for (uint64_t i = 0, start = 0; i < payload; ++i)
      if (bytes[i] == 0) {
        out->strings_.emplace_back(p + start, size_t(i - start));
        start = i + 1;
      }
    values = out->strings_.size();
  } else {
    if (payload % 4 != 0) {
      damaged(index, "its wide strings are no whole number of code units");
      return nullptr;
    }
    std::u32string value;
    for (uint64_t i = 0; i < payload; i += 4) {
      char32_t unit;
      std::memcpy(&unit, bytes.data() + i, 4);
      if (unit == 0) {
        out->wstrings_.push_back(std::move(value));
        // A moved-from string has no specified content, so it is cleared before the next one is
        // collected.
        value.clear();
      } else {
        value.push_back(unit);
      }
    }
    // Units left here were not followed by a zero.
    if (!value.empty()) {
      damaged(index, "its last wide string has no terminating zero");
      return nullptr;
    }
    values = out->wstrings_.size();
  }
  // An element is made of `extent` strings: with an extent of 3, six strings are two elements and
  // seven are refused.
  if (values % type.extent != 0) {
    damaged(index, "its " + std::to_string(values) + " strings are no whole number of elements");
    return nullptr;
  }
  const uint64_t count = values / type.extent;
  // The same rule as for fixed-size values. A scalar declares 1, so it needs exactly `extent`
  // strings.
  if (dims.empty())
    dims.assign(1, count);
  else if (declared != count) {
    damaged(index,
            "its dimensions give " + std::to_string(declared) + " elements for " + std::to_string(count));
    return nullptr;
  }
  out->elements_ = count;
  out->dimensions_ = std::move(dims);
  return out;
}

}  // namespace Alembic::AbcCoreAbstract
