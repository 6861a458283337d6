#pragma once
// The one way a user's file is replaced: the new content goes into a
// temporary file beside the target (".solvane-save.<pid>.<n>.<name>.tmp"),
// every write and the flush, sync and close are checked, the temporary takes
// the old file's mode, owner and group, and only then is it renamed over the
// target. A save that fails, or a process killed midway, leaves the old file
// as it was; a failed save removes its temporary, and the temporaries of
// killed saves are removed by the process's first save into their folder.
#include <cstddef>
#include <functional>
#include <string>

#include "utils/core/error_code.h"

namespace ZUtils {

class AtomicFileSave {
 public:
  // Creates the temporary beside the file the path names (behind symbolic
  // links, the file they lead to, so that the links stay links). A target
  // that exists and is not a regular file (a device, a pipe) is written in
  // place, since a rename would replace the device itself.
  explicit AtomicFileSave(const char* target);
  // Abandons the save unless it was committed.
  ~AtomicFileSave();
  AtomicFileSave(const AtomicFileSave&) = delete;
  AtomicFileSave& operator=(const AtomicFileSave&) = delete;

  bool isOpen() const { return m_fd >= 0; }
  // The temporary's descriptor; the save keeps and closes it.
  int fd() const { return m_fd; }
  // Where a writer that opens files by name writes (the target itself when
  // written in place).
  const char* temporaryPath() const { return m_temporary.c_str(); }
  // The file that the commit replaces.
  const char* targetPath() const { return m_target.c_str(); }

  // Writes every byte at the descriptor's position; false once a write
  // failed (this one or an earlier one), the errno kept.
  bool write(const void* data, size_t size);
  // Marks the save failed by a writer of its own; 0 keeps EIO.
  void fail(int error);
  // The errno of the first failure, 0 while none.
  int error() const { return m_error; }

  // After a writer that hides the system's errors failed: whether the
  // temporary's file system still takes a byte at its end. The errno it
  // refused with (ENOSPC on a full disk, EFBIG, EDQUOT), else 0.
  int probeSpace() const;

  // Syncs and closes the temporary, gives it the old file's mode, owner and
  // group and renames it over the target. On failure the temporary is gone,
  // the target untouched, and the error names the system's reason.
  ErrorCode commit();
  // Closes and removes the temporary; the target stays as it was.
  void abandon();

  // The error of a save that could not start or failed, naming the path
  // and the system's reason.
  ErrorCode failure(const char* where) const;

 private:
  std::string m_path;       // as given
  std::string m_target;     // symbolic links followed
  std::string m_temporary;  // the target itself when written in place
  int m_fd = -1;
  int m_error = 0;
  bool m_inPlace = false;
  bool m_done = false;
};

// Runs a writer that opens its file by name (through a library) on the
// temporary of a save of `target` and commits what it wrote. The writer's
// error is returned with the system's reason on top when the disk refused
// more bytes. When no temporary can be made, `openError` (given the errno)
// makes the writer's own error of a file it cannot open.
ErrorCode saveThroughTemporary(const char* target, const std::function<ErrorCode(const char* path)>& write,
                               const std::function<ErrorCode(int error)>& openError = nullptr);

// Whole text as a file, through a save.
ErrorCode saveFileContents(const char* target, const void* data, size_t size);

// What every save temporary's name starts with: no file of the user's is
// taken for one.
inline constexpr const char* kSaveTemporaryPrefix = ".solvane-save.";

// The parts of a save temporary's name; pid 0 for any other name.
struct SaveTemporaryName {
  long pid = 0;
  std::string target;  // the name of the file it replaces (its end, when long)
};
SaveTemporaryName parseSaveTemporaryName(const std::string& name);

// Removes the temporaries of saves in `folder` whose process no longer runs
// (a save killed midway); the number removed. Only regular files of this
// user's (every user's for the superuser) are touched whose names are a save
// temporary's, for a target of a kind the program saves. The temporaries of
// older versions (".<name>.<pid>.<n>.tmp") look like any user's file and stay.
// `anyKind` takes every target's: for folders only the program writes into
// (the files a live-link host sends).
int removeStaleSaveTemporaries(const char* folder, bool anyKind = false);

}  // namespace ZUtils
