/*
 * Gathers change records as raw bytes in a pending buffer, which a commit moves to the committed
 * buffer that copying reads. A record logged after the last commit is therefore absent from the
 * copy. Commits accumulate, since nothing here empties the committed bytes or resets their count.
 */
#include "platform/zorv/command_queue.h"

#include <cstring>

namespace ZUtils {
namespace {
constexpr size_t kHeader = 16;
constexpr size_t kRecordHeader = 32;
}  // namespace

bool CommandQueue::logRawChange(const void* record, size_t size) {
  if (!record || size < kRecordHeader) return false;
  int32_t payload = 0;
  std::memcpy(&payload, static_cast<const uint8_t*>(record) + 4, 4);
  // The size check above keeps the subtraction from wrapping, and the sign is tested before the
  // cast. A 40-byte record must state a payload of 8.
  if (payload < 0 || size_t(payload) != size - kRecordHeader) return false;
  const auto* bytes = static_cast<const uint8_t*>(record);
  m_pending.insert(m_pending.end(), bytes, bytes + size);
  ++m_pendingCount;
  ++m_logged;
  return true;
}

void CommandQueue::logAppendFile(const char* path) {
  // The terminating zero counts as payload, so "a.b" gives 4 bytes and a null path gives a single
  // zero byte.
  const size_t length = path ? std::strlen(path) + 1 : 1;
  uint8_t header[kRecordHeader] = {};
  const int32_t payload = int32_t(length);
  std::memcpy(header + 4, &payload, 4);
  header[24] = kAppendFileChange;
  m_pending.insert(m_pending.end(), header, header + kRecordHeader);
  if (path)
    m_pending.insert(m_pending.end(), path, path + length);
  else
    m_pending.push_back(0);
  ++m_pendingCount;
  ++m_logged;
}

void CommandQueue::commitChanges(PluginManager*, int) {
  // A stream's records are large: the first commit takes them over whole.
  if (m_committed.empty())
    m_committed.swap(m_pending);
  else
    m_committed.insert(m_committed.end(), m_pending.begin(), m_pending.end());
  m_committedCount += m_pendingCount;
  m_pending.clear();
  m_pendingCount = 0;
}

size_t CommandQueue::copySceneChangesToBuffer(void* buffer, size_t capacity, int64_t endIndex, int) {
  if (m_committedCount == 0) return 0;
  // One committed append of "a.b" needs 16 + 32 + 4 = 52 bytes; a smaller capacity leaves the
  // buffer untouched.
  const size_t size = kHeader + m_committed.size();
  if (!buffer) return size;
  if (capacity < size) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  std::memcpy(out, "ZORV", 4);
  std::memcpy(out + 4, &m_committedCount, 4);
  std::memcpy(out + 8, &endIndex, 8);
  std::memcpy(out + kHeader, m_committed.data(), m_committed.size());
  return size;
}

}  // namespace ZUtils
