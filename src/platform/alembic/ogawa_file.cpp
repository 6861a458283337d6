#include "platform/alembic/ogawa_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Alembic::Ogawa {

namespace {

uint64_t littleEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Bytes read at once where a small group or block is likely.
constexpr uint64_t kFirstRead = 128;
// The most one read of dataHeads takes: a system call costs as much as
// copying a few kilobytes, and a span past this would mostly copy values.
constexpr uint64_t kHeadSpan = 64 * 1024;

std::string at(uint64_t position) { return " at byte " + std::to_string(position); }

// The windows of a thread's WindowedReads: per file the bytes from `start`,
// how many reads the window served and the length of the next. A window
// that served no read after the one that filled it halves the next, one
// that served more doubles it, between kSmallWindow and kWindow: a walk that
// jumps about (a damaged file's shared groups) copies little more than it
// reads.
constexpr uint64_t kWindow = 16 * 1024, kSmallWindow = 512;
struct Window {
  const File* file;
  uint64_t start;
  std::vector<uint8_t> bytes;
  uint64_t served = 0;
  uint64_t next = kWindow;
};
struct ThreadWindows {
  int scopes = 0;
  std::vector<Window> windows;
};
thread_local ThreadWindows tWindows;

}  // namespace

File::WindowedReads::WindowedReads() { ++tWindows.scopes; }

File::WindowedReads::~WindowedReads() {
  if (--tWindows.scopes == 0) tWindows.windows.clear();
}

File::File(const std::string& path) : path_(path) {
  // Without blocking on a FIFO, which fstat then refuses.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    error_ = "cannot open the file: " + std::string(std::strerror(errno));
    return;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = "not a regular file";
    return;
  }
  size_ = uint64_t(st.st_size);
  uint8_t header[16] = {};
  if (size_ >= 8 && readAt(0, header, 8) && std::memcmp(header, "\x89HDF\r\n\x1a\n", 8) == 0) {
    signature_ = Signature::kHdf5;
    error_ = "an archive of the older HDF5-based form, which is not read";
    return;
  }
  if (size_ < 16 || !readAt(0, header, 16)) {
    error_ = "the file is " + std::to_string(size_) + " bytes, shorter than the 16-byte container header";
    return;
  }
  if (std::memcmp(header, "Ogawa", 5) != 0) {
    error_ = "the file does not start with \"Ogawa\"";
    return;
  }
  signature_ = Signature::kOgawa;
  frozen_ = header[5] == 0xff;
  const unsigned version = (unsigned(header[6]) << 8) | header[7];
  if (version != 1) {
    error_ = "the container version is " + std::to_string(version) + ", not 1";
    return;
  }
  root_ = littleEndian64(header + 8);
  if (isData(root_)) error_ = "the root is a data block where a group belongs";
}

File::~File() {
  // Another file may come to live at this address while windows are open.
  auto& w = tWindows.windows;
  w.erase(std::remove_if(w.begin(), w.end(), [this](const Window& x) { return x.file == this; }), w.end());
  if (fd_ >= 0) ::close(fd_);
}

bool File::readAt(uint64_t position, void* out, uint64_t count) const {
  if (tWindows.scopes == 0 || count > kWindow / 4 || position > size_ || count > size_ - position)
    return readDirect(position, out, count);
  Window* window = nullptr;
  for (Window& w : tWindows.windows)
    if (w.file == this) window = &w;
  if (!window) window = &tWindows.windows.emplace_back(Window{this, 0, {}});
  if (position < window->start || position + count > window->start + window->bytes.size()) {
    if (!window->bytes.empty())
      window->next = window->served > 1 ? std::min(kWindow, 2 * window->next) : std::max(kSmallWindow, window->next / 2);
    // A group lies after its children, so a walk reads both ways about the
    // read: the window reaches half its length before it, and the read's
    // end, which is within the file.
    const uint64_t length = std::max(count, window->next);
    const uint64_t start = position - std::min(position, (length - count) / 2);
    window->bytes.resize(std::min(length, size_ - start));
    window->start = start;
    window->served = 0;
    if (!readDirect(start, window->bytes.data(), window->bytes.size())) {
      window->bytes.clear();
      return readDirect(position, out, count);
    }
  }
  std::memcpy(out, window->bytes.data() + (position - window->start), count);
  ++window->served;
  return true;
}

bool File::readDirect(uint64_t position, void* out, uint64_t count) const {
  auto* p = static_cast<uint8_t*>(out);
  while (count > 0) {
    const ssize_t n = ::pread(fd_, p, count, off_t(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    position += uint64_t(n);
    count -= uint64_t(n);
  }
  return true;
}

bool File::readGroup(uint64_t word, std::vector<uint64_t>& children, std::string& why) const {
  children.clear();
  if (isData(word)) {
    why = "a data block where a group belongs" + at(positionOf(word));
    return false;
  }
  if (word == 0) return true;
  if (word > size_ || size_ - word < 8) {
    why = "a group" + at(word) + " lies beyond the end of the file";
    return false;
  }
  // Most groups are small: one read takes the count and the words after it.
  uint8_t head[kFirstRead];
  const uint64_t first = std::min<uint64_t>(kFirstRead, size_ - word);
  if (!readAt(word, head, first)) {
    why = "cannot read the group" + at(word);
    return false;
  }
  const uint64_t count = littleEndian64(head);
  if (count > (size_ - word - 8) / 8) {
    why = "the group" + at(word) + " gives an impossible child count of " + std::to_string(count);
    return false;
  }
  children.resize(count);
  const uint64_t inHead = std::min<uint64_t>(count, (first - 8) / 8);
  for (uint64_t i = 0; i < inHead; ++i) children[i] = littleEndian64(head + 8 + i * 8);
  if (inHead < count) {
    std::vector<uint8_t> raw((count - inHead) * 8);
    if (!readAt(word + 8 + inHead * 8, raw.data(), raw.size())) {
      why = "cannot read the group" + at(word);
      children.clear();
      return false;
    }
    for (uint64_t i = inHead; i < count; ++i) children[i] = littleEndian64(raw.data() + (i - inHead) * 8);
  }
  return true;
}

bool File::dataSize(uint64_t word, uint64_t& size, std::string& why) const {
  size = 0;
  if (!isData(word)) {
    why = "a group where a data block belongs" + at(word);
    return false;
  }
  const uint64_t position = positionOf(word);
  if (position == 0) return true;
  if (position > size_ || size_ - position < 8) {
    why = "a data block" + at(position) + " lies beyond the end of the file";
    return false;
  }
  uint8_t countBytes[8];
  if (!readAt(position, countBytes, 8)) {
    why = "cannot read the data block" + at(position);
    return false;
  }
  const uint64_t count = littleEndian64(countBytes);
  if (count > size_ - position - 8) {
    why = "the data block" + at(position) + " claims " + std::to_string(count) +
          " bytes, more than the file holds";
    return false;
  }
  size = count;
  return true;
}

bool File::readData(uint64_t word, uint64_t offset, void* out, uint64_t count, std::string& why) const {
  uint64_t size = 0;
  if (!dataSize(word, size, why)) return false;
  if (offset > size || size - offset < count) {
    why = "the data block" + at(positionOf(word)) + " is too short";
    return false;
  }
  if (count > 0 && !readAt(positionOf(word) + 8 + offset, out, count)) {
    why = "cannot read the data block" + at(positionOf(word));
    return false;
  }
  return true;
}

bool File::readData(uint64_t word, std::vector<uint8_t>& bytes, std::string& why) const {
  bytes.clear();
  const uint64_t position = positionOf(word);
  uint64_t unused = 0;
  // dataSize gives the reason for a word that names no block in the file.
  if (!isData(word) || position > size_ || size_ - position < 8) return dataSize(word, unused, why);
  if (position == 0) return true;
  // One read for the count and, for a small block, its bytes.
  uint8_t head[kFirstRead];
  const uint64_t first = std::min<uint64_t>(kFirstRead, size_ - position);
  if (!readAt(position, head, first)) {
    why = "cannot read the data block" + at(position);
    return false;
  }
  const uint64_t count = littleEndian64(head);
  if (count > size_ - position - 8) {
    why = "the data block" + at(position) + " claims " + std::to_string(count) +
          " bytes, more than the file holds";
    return false;
  }
  bytes.resize(count);
  const uint64_t inHead = std::min<uint64_t>(count, first - 8);
  if (inHead > 0) std::memcpy(bytes.data(), head + 8, inHead);
  if (inHead < count && !readAt(position + 8 + inHead, bytes.data() + inHead, count - inHead)) {
    why = "cannot read the data block" + at(position);
    bytes.clear();
    return false;
  }
  return true;
}

void File::dataHeads(const std::vector<uint64_t>& words, size_t head, std::vector<uint64_t>& sizes,
                     std::vector<uint8_t>& heads) const {
  sizes.assign(words.size(), kNoSize);
  heads.assign(words.size() * head, 0);
  std::vector<size_t> order;
  order.reserve(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    const uint64_t position = positionOf(words[i]);
    if (!isData(words[i]) || position > size_ || size_ - position < 8) continue;
    if (position == 0)
      sizes[i] = 0;
    else
      order.push_back(i);
  }
  // Writers mostly store a property's blocks in order.
  const auto before = [&](size_t a, size_t b) { return positionOf(words[a]) < positionOf(words[b]); };
  if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
  const auto reach = [&](size_t i) { return std::min<uint64_t>(size_, positionOf(words[i]) + 8 + head); };
  std::vector<uint8_t> span;
  for (size_t a = 0; a < order.size();) {
    const uint64_t start = positionOf(words[order[a]]);
    uint64_t end = reach(order[a]);
    size_t b = a + 1;
    while (b < order.size() && reach(order[b]) - start <= kHeadSpan) end = std::max(end, reach(order[b++]));
    span.resize(end - start);
    if (readAt(start, span.data(), span.size())) {
      for (size_t k = a; k < b; ++k) {
        const size_t i = order[k];
        const uint64_t at = positionOf(words[i]) - start;
        const uint64_t count = littleEndian64(span.data() + at);
        if (count > size_ - positionOf(words[i]) - 8) continue;
        sizes[i] = count;
        std::memcpy(heads.data() + i * head, span.data() + at + 8, std::min<uint64_t>(count, head));
      }
    }
    a = b;
  }
}

}  // namespace Alembic::Ogawa
