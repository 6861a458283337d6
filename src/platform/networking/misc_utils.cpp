/*
 * Empties a folder without following links, and gives waiting loops a pause that starts with
 * yields and turns into growing sleeps.
 */
#include "platform/networking/misc_utils.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace Morva::Networking {

bool MiscUtils::eraseSubdirectoryContents(Err& error, const std::string& folder) {
  std::error_code code;
  const std::filesystem::path root(folder);
  // symlink_status looks at the entry itself, so a link to a folder is refused too.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(root, code)))
    return MORVA_ERR(error, Err::kFile, "\"%s\" is no folder", folder.c_str());
  for (std::filesystem::directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
    // remove_all does not follow symbolic links.
    std::error_code removeCode;
    std::filesystem::remove_all(it->path(), removeCode);
    if (removeCode)
      return MORVA_ERR(error, Err::kFile, "cannot remove \"%s\": %s", it->path().c_str(),
                       removeCode.message().c_str());
  }
  if (code) return MORVA_ERR(error, Err::kFile, "cannot list \"%s\": %s", folder.c_str(), code.message().c_str());
  return true;
}

void busyWaitInternal(int iteration, int spinLimit) {
  if (iteration < spinLimit) {
    sched_yield();
    return;
  }
  // With spinLimit 10, iteration 10 sleeps 50 microseconds and iteration 11 sleeps 100; from
  // iteration 29 on it stays at 1000.
  const int steps = std::min(iteration - spinLimit + 1, 20);
  std::this_thread::sleep_for(std::chrono::microseconds(50 * steps));
}

}  // namespace Morva::Networking
