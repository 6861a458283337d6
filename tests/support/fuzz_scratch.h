#pragma once
// A file in a folder made once per fuzz process, for round trips through
// the file readers. The folders go when the process ends normally.
#include <string>

#include "support/temp_folder.h"

namespace fuzzsupport {

// A new folder whose name starts with `prefix`, or "/tmp" when none can be made.
inline std::string scratchFolder(const std::string& prefix) {
  const std::string made = testsupport::processTempFolder(prefix);
  return made.empty() ? std::string("/tmp") : made;
}

inline std::string scratchFile(const std::string& prefix, const char* name) {
  return scratchFolder(prefix) + "/" + name;
}

}  // namespace fuzzsupport
