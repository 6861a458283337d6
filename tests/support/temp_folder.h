#pragma once
// A fresh folder under /tmp for one test, removed with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh, uniquely named folder under /tmp; the caller removes it. Names must not depend on the
// test alone: several checkouts may run the same tests at once.
inline std::filesystem::path makeTempFolder(const std::string& prefix) {
  std::string name = "/tmp/" + prefix + "XXXXXX";
  if (!mkdtemp(name.data())) return {};
  return name;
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
