#pragma once
// What the asset-cache tests share: a test folder T that also holds the
// user's registry, through which the cache root is set, and the name a
// cache folder must have.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "live_link2_fixture.h"
#include "platform/networking/asset_file.h"
#include "platform/win32/win32_registry.h"
#include "support/temp_folder.h"

namespace livelink2test {

inline std::string digestOf(const std::string& text) {
  const std::string out = run("printf '%s' '" + text + "' | sha256sum");
  return out.substr(0, out.find(' '));
}

// root + "/" + the port as five digits + "_" + the digest of the scene's
// folder + "_" + the scene's file name without its extension.
inline std::string folderName(const std::string& root, int port, const std::string& sceneFolder,
                              const std::string& stem) {
  char number[16];
  std::snprintf(number, sizeof number, "%05d", port);
  return root + "/" + number + "_" + digestOf(sceneFolder) + "_" + stem;
}

inline unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline Morva::Networking::FileStatInfo statOf(const std::string& path) {
  Morva::Networking::FileStatInfo info;
  EXPECT_TRUE(Morva::Networking::readFileStatInfo(path, info)) << path;
  return info;
}

class CacheRootEnv {
 public:
  CacheRootEnv() {
    if (const char* value = std::getenv("XDG_DATA_HOME")) m_savedXdg = value;
    std::filesystem::create_directories(temp / "registry");
    setenv("XDG_DATA_HOME", (temp / "registry").c_str(), 1);
    root = temp / "R";
  }
  ~CacheRootEnv() {
    if (m_savedXdg.empty())
      unsetenv("XDG_DATA_HOME");
    else
      setenv("XDG_DATA_HOME", m_savedXdg.c_str(), 1);
  }
  void setCacheRoot(const std::string& path) {
    win32::HKEY key = nullptr;
    ASSERT_EQ(win32::RegCreateKeyEx(win32::HKEY_CURRENT_USER, "Environment", &key), 0);
    ASSERT_EQ(win32::RegSetValueEx(key, "MORVA_SOLVANE_ASSET_PATH", 0, win32::REG_SZ,
                                   reinterpret_cast<const win32::BYTE*>(path.c_str()), win32::DWORD(path.size() + 1)),
              0);
    win32::RegCloseKey(key);
  }

  testsupport::TempFolder temp;
  std::string root;

 private:
  std::string m_savedXdg;
};

}  // namespace livelink2test
