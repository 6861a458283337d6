#pragma once
// GPU memory figures in readable units, for the log.
#include <cstddef>
#include <cstdint>

#include "platform/d3d12/dxgi_types.h"

namespace zvdx {

// "%.2lf%s": above 2^30 bytes in units of 2^30 with " G", below 2^20 in
// units of 2^10 with " K", else in units of 2^20 with " M". Answers the
// length written (cut to fit `size`).
int formatByteSize(char* out, size_t size, int64_t bytes);

// One information line: "<label> Budget : …, Usage : …, Available for
// reservation : …, Current reservation : …".
void printVideoMemoryInfo(const char* label, const DXGI_QUERY_VIDEO_MEMORY_INFO* info);

// "<label> <bytes> (<allocated> alloced) | " into a 256-byte line; answers
// its length.
int formatMemoryPair(char* out, const char* label, const uint64_t pair[2]);

// One debug line of the memory table; `usage` is {dedicated, dedicated
// allocated, shared, shared allocated}. `context` is accepted and not read.
void printMemoryUsage(const void* context, const char* label, const uint64_t usage[4]);

}  // namespace zvdx
