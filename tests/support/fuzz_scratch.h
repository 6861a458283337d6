#pragma once
// A file in a folder made once per fuzz process, for round trips through
// the file readers.
#include <unistd.h>

#include <string>

namespace fuzzsupport {

// `pattern` ends in "XXXXXX", as mkdtemp wants it.
inline std::string scratchFile(std::string pattern, const char* name) {
  const char* made = mkdtemp(pattern.data());
  return std::string(made ? made : "/tmp") + "/" + name;
}

}  // namespace fuzzsupport
