#pragma once
// The renderer DLL's command queue: changes are logged one by one, then
// committed and copied out as one change buffer (the layout of
// docs/zvscene.md, "Change buffers").
#include <cstddef>
#include <cstdint>
#include <vector>

class PluginManager;

namespace ZUtils {

class CommandQueue {
 public:
  // Logs one record as it stands in a change buffer: its 32-byte header
  // and payload of `size` bytes in all. False when it is shorter than a
  // header or its payload size does not match.
  bool logRawChange(const void* record, size_t size);
  // Logs an AC_APPEND_FILE record for `path`.
  void logAppendFile(const char* path);
  // Makes the logged changes the ones copied out; `mode` 1 keeps them in
  // the order logged (the only mode).
  void commitChanges(PluginManager* manager, int mode);
  // With no buffer: the size of the change buffer of the committed changes
  // (0 without any). Else writes it into `buffer` when `capacity` holds it.
  // The buffer's end index is the number of changes logged.
  size_t copySceneChangesToBuffer(void* buffer, size_t capacity, int64_t endIndex, int flags);
  // The end index of the committed changes.
  int64_t endIndex() const { return int64_t(m_logged); }

 private:
  std::vector<uint8_t> m_pending;
  std::vector<uint8_t> m_committed;
  uint32_t m_pendingCount = 0;
  uint32_t m_committedCount = 0;
  uint64_t m_logged = 0;
};

// The change code of a record header (its low 6 bits).
inline constexpr uint8_t kAppendFileChange = 10;

}  // namespace ZUtils
