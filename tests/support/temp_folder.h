#pragma once
// A fresh folder under /tmp for one test, removed with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

// A fresh, uniquely named folder under /tmp; the caller removes it. Names must not depend on the
// test alone: several checkouts may run the same tests at once.
inline std::filesystem::path makeTempFolder(const std::string& prefix) {
  std::string name = "/tmp/" + prefix + "XXXXXX";
  if (!mkdtemp(name.data())) return {};
  return name;
}

// A fresh folder under /tmp that goes, with everything in it, when the
// process ends normally: for what lives as long as the process (a fixture
// written once, an object never destroyed). Empty when none can be made.
inline std::string processTempFolder(const std::string& prefix) {
  struct Folders {
    std::mutex mutex;
    std::vector<std::string> paths;
    ~Folders() {
      for (const std::string& path : paths) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    }
  };
  static Folders folders;
  const std::string made = makeTempFolder(prefix).string();
  if (made.empty()) return made;
  std::lock_guard lock(folders.mutex);
  folders.paths.push_back(made);
  return made;
}

class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/solvane_test_XXXXXX";
    if (mkdtemp(name)) m_path = name;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace testsupport
