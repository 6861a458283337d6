#pragma once
// Shader blobs: the bytes a D3D12_SHADER_BYTECODE points at are a small
// record naming a registered kernel.
//
// Layout, little-endian: magic "ZKBL" (4 bytes); uint16 version (1); uint16
// kind (KernelKind); uint32 name length n (at least 1); n name bytes; a zero
// byte. Trailing padding is allowed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/d3d12/engine/kernel.h"

namespace d3d12::engine {

inline constexpr uint32_t kKernelBlobMagic = 0x4c424b5au;  // "ZKBL"
inline constexpr uint16_t kKernelBlobVersion = 1;
inline constexpr size_t kKernelBlobHeaderBytes = 12;

// A blob as a constant: `static constexpr auto kBlob = kernelBlob(KernelKind::Pixel, "gridPixel");`
// then {&kBlob, sizeof kBlob} is the bytecode.
template <size_t N>
struct KernelBlobRecord {
  uint32_t magic;
  uint16_t version;
  uint16_t kind;
  uint32_t nameLength;
  char name[N];  // with its terminating zero
};

template <size_t N>
constexpr KernelBlobRecord<N> kernelBlob(KernelKind kind, const char (&name)[N]) {
  static_assert(N > 1, "a kernel blob needs a name");
  KernelBlobRecord<N> r{kKernelBlobMagic, kKernelBlobVersion, uint16_t(kind), uint32_t(N - 1), {}};
  for (size_t i = 0; i < N; ++i) r.name[i] = name[i];
  return r;
}

std::vector<std::byte> makeKernelBlob(KernelKind kind, std::string_view name);

struct KernelBlobInfo {
  KernelKind kind;
  std::string_view name;  // points into the blob
};

// Nothing when the bytes are not a well-formed blob (short, wrong magic or
// version, unknown kind, empty name, name running past the end, missing
// terminator or a zero byte inside the name).
std::optional<KernelBlobInfo> readKernelBlob(const void* data, size_t size);

}  // namespace d3d12::engine
