#pragma once
// A host's scene stream converted the way the command queue converts it:
// every whole record logged, the scene file appended unless a record
// appends one, one change buffer copied out. The reference for the
// session's own conversion.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/networking/morva_buffer.h"
#include "platform/zorv/command_queue.h"

namespace testsupport {

inline std::string throughCommandQueue(const std::vector<uint8_t>& bytes, const char* path) {
  ZUtils::CommandQueue queue;
  uint32_t records = 0;
  if (bytes.size() >= 16 && std::memcmp(bytes.data(), "ZORV", 4) == 0)
    std::memcpy(&records, bytes.data() + 4, 4);
  bool appendsFile = false;
  size_t at = 16;
  for (uint32_t i = 0; i < records && at + 32 <= bytes.size(); ++i) {
    int32_t payload = 0;
    std::memcpy(&payload, bytes.data() + at + 4, 4);
    if (payload < 0 || size_t(payload) > bytes.size() - at - 32) break;
    appendsFile |= (bytes[at + 24] & 63) == ZUtils::kAppendFileChange;
    queue.logRawChange(bytes.data() + at, 32 + size_t(payload));
    at += 32 + size_t(payload);
  }
  if (!appendsFile) queue.logAppendFile(path);
  queue.commitChanges(nullptr, 1);
  std::string out(queue.copySceneChangesToBuffer(nullptr, 0, queue.endIndex(), 0), '\0');
  queue.copySceneChangesToBuffer(out.data(), out.size(), queue.endIndex(), 0);
  return out;
}

// `size` bytes as the network hands them over: a chain of blocks of
// `piece` bytes.
inline Morva::Buffer chainedBuffer(const uint8_t* bytes, size_t size, size_t piece) {
  Morva::Buffer chain;
  for (size_t at = 0; at < size; at += piece) {
    Morva::Buffer one;
    one.addData(bytes + at, std::min(piece, size - at));
    chain.addBuffer(one);
  }
  return chain;
}

inline std::string textOf(Morva::Buffer& buffer) {
  const size_t length = buffer.getLength();
  return length ? std::string(reinterpret_cast<const char*>(buffer.pullup()), length) : std::string();
}

}  // namespace testsupport
