/*
 * Writes and reads the small record that names a kernel. Both directions copy the fields with
 * memcpy at fixed offsets, so a blob needs no particular alignment, and the assertions tie those
 * offsets to the compile-time record. The name that the reader returns lives only as long as the
 * caller's bytes.
 */
#include "platform/d3d12/engine/kernel_blob.h"

#include <cstring>

namespace d3d12::engine {

static_assert(offsetof(KernelBlobRecord<2>, version) == 4);
static_assert(offsetof(KernelBlobRecord<2>, kind) == 6);
static_assert(offsetof(KernelBlobRecord<2>, nameLength) == 8);
static_assert(offsetof(KernelBlobRecord<2>, name) == kKernelBlobHeaderBytes);

std::vector<std::byte> makeKernelBlob(KernelKind kind, std::string_view name) {
  // The vector starts zeroed, so the last byte is already the terminator.
  std::vector<std::byte> blob(kKernelBlobHeaderBytes + name.size() + 1);
  const uint32_t magic = kKernelBlobMagic, length = uint32_t(name.size());
  const uint16_t version = kKernelBlobVersion, k = uint16_t(kind);
  std::memcpy(blob.data(), &magic, 4);
  std::memcpy(blob.data() + 4, &version, 2);
  std::memcpy(blob.data() + 6, &k, 2);
  std::memcpy(blob.data() + 8, &length, 4);
  if (!name.empty()) std::memcpy(blob.data() + kKernelBlobHeaderBytes, name.data(), name.size());
  return blob;
}

std::optional<KernelBlobInfo> readKernelBlob(const void* data, size_t size) {
  if (!data || size < kKernelBlobHeaderBytes + 2) return std::nullopt;
  const auto* p = static_cast<const char*>(data);
  uint32_t magic, length;
  uint16_t version, kind;
  std::memcpy(&magic, p, 4);
  std::memcpy(&version, p + 4, 2);
  std::memcpy(&kind, p + 6, 2);
  std::memcpy(&length, p + 8, 4);
  if (magic != kKernelBlobMagic || version != kKernelBlobVersion || kind >= kKernelKindCount)
    return std::nullopt;
  // The 1 leaves room for the terminator, and the size check above keeps the subtraction from
  // wrapping. A 20-byte blob allows at most 20 - 12 - 1 = 7 name bytes.
  if (length == 0 || length > size - kKernelBlobHeaderBytes - 1) return std::nullopt;
  const char* name = p + kKernelBlobHeaderBytes;
  if (name[length] != '\0' || std::memchr(name, '\0', length)) return std::nullopt;
  return KernelBlobInfo{KernelKind(kind), std::string_view(name, length)};
}

}  // namespace d3d12::engine
