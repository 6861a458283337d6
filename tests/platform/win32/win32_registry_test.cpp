/*
 * Checks a registry kept as files: each hive is a folder below the store's root, each key a ".key"
 * file whose path follows the key's name. Values go in through a key handle and are read back
 * through the same or a later one. Several tests also work on the files directly, planting
 * leftovers or damage before the next call. The calls return their error code instead of setting
 * the last error, so results are compared with codes cast to LSTATUS.
 */
#include "platform/win32/win32_registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace {

using namespace win32;

// Every test gets an empty store: XDG_DATA_HOME points at a temporary folder of its own before any
// registry call is made. The folder member is ready by then, because members are built before the
// constructor's body runs.
class RegistryStore : public ::testing::Test {
 protected:
  RegistryStore() { setenv("XDG_DATA_HOME", folder.path().c_str(), 1); }
  // The caller has to close the key. On failure the test is marked as failed and null comes back.
  HKEY create(const char* name) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, name, &key), 0);
    return key;
  }
  testsupport::TempFolder folder;
};

TEST_F(RegistryStore, AbsentKeysAndValuesAnswerFileNotFound) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Environment", 0, KEY_READ, &key), LSTATUS(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(key, nullptr);
  key = create("Environment");
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueEx(key, "MISSING", nullptr, nullptr, nullptr, &size), LSTATUS(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegDeleteValue(key, "MISSING"), LSTATUS(ERROR_FILE_NOT_FOUND));
  RegCloseKey(key);
  EXPECT_EQ(std::string(registryRoot()), folder.path() + "/solvane-registry");
}

TEST_F(RegistryStore, TypedValuesComeBackAcrossOpensWithTheirSizes) {
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
  };
  const DWORD one = 1;
  // Sizes are taken as given: "10" is stored with its terminator as 3 bytes, and an empty value
  // still exists, with size 0. The last case puts tabs, line breaks, a backslash and a zero byte
  // into name and data, which must not be taken for structure in the key file.
  const Case cases[] = {
      {"TEXT", REG_SZ, std::string("10", 3)},
      {"NUMBER", REG_DWORD, std::string(reinterpret_cast<const char*>(&one), 4)},
      {"EMPTY", REG_BINARY, ""},
      {"odd\tname\\with\nbreaks", REG_BINARY, std::string("\0\xff\n\t", 4)},
  };
  HKEY key = create("Software\\Morva\\Solvane");
  for (const Case& c : cases)
    ASSERT_EQ(RegSetValueEx(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.bytes.data()),
                            DWORD(c.bytes.size())),
              0);
  RegCloseKey(key);

  // Created with backslashes and opened with forward slashes: both name the same key.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software/Morva/Solvane", 0, KEY_READ, &key), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD type = 0, size = 0;
    // A null data pointer asks for type and size alone, which lets a caller allocate before the
    // real read.
    ASSERT_EQ(RegQueryValueEx(key, c.name, nullptr, &type, nullptr, &size), 0);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.bytes.size());
    BYTE data[16] = {};
    size = sizeof data;
    ASSERT_EQ(RegQueryValueEx(key, c.name, nullptr, nullptr, data, &size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), c.bytes);
  }
  BYTE small[2];
  DWORD size = sizeof small;
  // Two bytes cannot hold the three of "TEXT": the call fails, but the size is still set to what
  // is needed.
  EXPECT_EQ(RegQueryValueEx(key, "TEXT", nullptr, nullptr, small, &size), LSTATUS(ERROR_MORE_DATA));
  EXPECT_EQ(size, 3u);
  // Opened for reading only.
  EXPECT_EQ(RegSetValueEx(key, "TEXT", 0, REG_SZ, small, 0), LSTATUS(ERROR_ACCESS_DENIED));
  RegCloseKey(key);
}

TEST_F(RegistryStore, LaterWritesReplaceAndDeleteRemovesOneValue) {
  HKEY key = create("Environment");
  const DWORD a = 1, b = 2;
  RegSetValueEx(key, "A", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&a), 4);
  RegSetValueEx(key, "B", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&a), 4);
  // Changes the type as well as the bytes of "A". When "A" is deleted below, its first value must
  // not show through again, and "B" must keep its second one.
  RegSetValueEx(key, "A", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
  RegSetValueEx(key, "B", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&b), 4);
  EXPECT_EQ(RegDeleteValue(key, "A"), 0);
  DWORD value = 0, size = 4, type = 0;
  EXPECT_EQ(RegQueryValueEx(key, "A", nullptr, nullptr, nullptr, &size), LSTATUS(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(RegQueryValueEx(key, "B", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 2u);
  RegCloseKey(key);
}

// A write killed before its rename leaves its temporary; the next write of
// that key removes the temporaries of ended processes and nothing else.
TEST_F(RegistryStore, AWriteRemovesTheTemporariesOfEndedWritesOfItsKey) {
  HKEY key = create("Environment");
  // Provides the id of a process that has surely ended. waitpid is needed for that: until the
  // parent collects it, an ended child still holds its id.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string keyFile = std::string(registryRoot()) + "/HKEY_CURRENT_USER/Environment.key";
  // Only this key's ".tmp" plus the id of an ended process goes, with or without a further number.
  // Process 1 is running, so its file stays; so do names where the id is missing or followed by a
  // letter. The last two belong to other names that merely begin alike: "Environment.keys" and
  // "EnvironmentOther.key".
  const struct {
    std::string name;
    bool stays;
  } cases[] = {{keyFile + ".tmp" + dead, false},          {keyFile + ".tmp" + dead + ".3", false},
               {keyFile + ".tmp1.0", true},                {keyFile + ".tmpx", true},
               {keyFile + ".tmp" + dead + "x", true},      {keyFile + "s.tmp" + dead, true},
               {keyFile.substr(0, keyFile.size() - 4) + "Other.key.tmp" + dead, true}};
  // Creating the key first has made the hive's folder, without which these streams could not open
  // their files.
  for (const auto& c : cases) std::ofstream(c.name) << "left";
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueEx(key, "A", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), 0);
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(c.name), c.stays) << c.name;
  DWORD value = 0, size = 4;
  EXPECT_EQ(RegQueryValueEx(key, "A", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(value, 1u);
  RegCloseKey(key);
}

TEST_F(RegistryStore, KeyNamesCannotLeaveTheStore) {
  HKEY key = nullptr;
  // Refused are parts that are "." or "..", an empty name and an empty part between two
  // separators, in both calls alike. "a\..\..\b" shows that a harmless first part does not help.
  for (const char* name : {"..\\outside", "a\\..\\..\\b", "", "a\\\\b", "./x"}) {
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, name, &key), LSTATUS(ERROR_INVALID_PARAMETER)) << name;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, name, 0, KEY_READ, &key), LSTATUS(ERROR_INVALID_PARAMETER))
        << name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "outside.key"));
}

TEST_F(RegistryStore, DamagedKeyFileReadsAsAKeyWithoutValues) {
  HKEY key = create("Environment");
  RegCloseKey(key);
  // Opening the stream replaces the whole key file, so nothing valid is left of what the create
  // call wrote.
  std::ofstream(std::string(registryRoot()) + "/HKEY_CURRENT_USER/Environment.key") << "garbage\n1\tA\t3";
  // Damage is no reason to refuse the key: it opens with no values, and the write below makes it
  // usable again.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Environment", 0, KEY_READ | KEY_WRITE, &key), 0);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueEx(key, "A", nullptr, nullptr, nullptr, &size), LSTATUS(ERROR_FILE_NOT_FOUND));
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueEx(key, "A", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), 0);
  EXPECT_EQ(RegQueryValueEx(key, "A", nullptr, nullptr, nullptr, &size), 0);
  RegCloseKey(key);
}

TEST_F(RegistryStore, MachineHiveIsASeparateFolderThatStartsEmpty) {
  HKEY key = nullptr;
  const char* version = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, version, 0, KEY_READ, &key), LSTATUS(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, version, &key), 0);
  const DWORD major = 10;
  ASSERT_EQ(RegSetValueEx(key, "CurrentMajorVersionNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), 4),
            0);
  RegCloseKey(key);
  // Each backslash in the key name becomes a folder level, and the last part gets the ".key"
  // ending; the space in the name is kept.
  EXPECT_TRUE(std::filesystem::exists(folder / "solvane-registry/HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows "
                                               "NT/CurrentVersion.key"));
  // The same name under the other hive is still absent, so the write above reached one hive only.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, version, 0, KEY_READ, &key), LSTATUS(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, version, 0, KEY_READ, &key), 0);
  DWORD value = 0, size = 4;
  EXPECT_EQ(RegQueryValueEx(key, "CurrentMajorVersionNumber", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                            &size),
            0);
  EXPECT_EQ(value, 10u);
  RegCloseKey(key);
}

}  // namespace
