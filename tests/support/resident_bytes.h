#pragma once
// The memory this process holds in RAM, for tests of what a step leaves
// resident.
#include <unistd.h>

#include <fstream>

namespace testsupport {

// This process's resident bytes (the second field of /proc/self/statm, in pages).
inline long long residentBytes() {
  std::ifstream in("/proc/self/statm");
  long long size = 0, resident = 0;
  in >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace testsupport
