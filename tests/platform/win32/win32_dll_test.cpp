/*
 * Exercises the Windows-style library calls on top of the POSIX loader: loading, symbol look-up,
 * freeing and the last-error code a failure leaves. Failing loads run against files made in a
 * temporary folder, successful ones against the test plugins and the system's zlib. Whether a load
 * or a free really took effect is asked of dlopen itself, through isLoaded, and not of the calls
 * under test.
 */
#include "platform/win32/win32_dll.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_plugin_paths.h"

using namespace win32;

namespace {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/solvane_dll_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const char* name, const char* content) const {
    const std::string p = path + "/" + name;
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fputs(content, f);
    std::fclose(f);
    return p;
  }
  std::string path;
};

// With RTLD_NOLOAD, dlopen gives a handle only for a library already in the process, so asking
// never loads it. That handle still counts as a reference, hence the dlclose: without it the
// library would stay loaded after the FreeLibrary being checked.
bool isLoaded(const char* path) {
  void* h = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

}  // namespace

TEST(Win32Dll, FailedLoadsSetTheCodeWindowsGives) {
  TempDir dir;
  const std::string text = dir.file("notes.txt", "not a library\n");
  // An ELF file that is not a shared object (a relocatable header is enough).
  const std::string truncated = dir.file("short.so",
                                         "\x7f"
                                         "ELF");
  struct Case {
    std::string path;
    DWORD code;
  } cases[] = {
      {dir.path + "/missing.so", ERROR_MOD_NOT_FOUND},
      {dir.path + "/.", ERROR_ACCESS_DENIED},
      {dir.path + "/..", ERROR_ACCESS_DENIED},
      {text, ERROR_BAD_EXE_FORMAT},
      {truncated, ERROR_BAD_EXE_FORMAT},
      {"libsolvane_no_such_library.so", ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Cleared for each case, so that a code left by the case before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryEx(c.path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS), nullptr);
    EXPECT_EQ(GetLastError(), c.code);
  }
  // The %1 stays in the text: no file name is put in its place.
  EXPECT_EQ(systemMessage(ERROR_BAD_EXE_FORMAT), "%1 is not a valid Win32 application.");
}

TEST(Win32Dll, LoadsLooksUpAndFreesALibrary) {
  // If the plugin were already loaded, the checks after the load and after the free would prove
  // nothing about this handle.
  ASSERT_FALSE(isLoaded(SOLVANE_TEST_PLUGIN_ALPHA));
  HMODULE h = LoadLibraryEx(SOLVANE_TEST_PLUGIN_ALPHA, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(isLoaded(SOLVANE_TEST_PLUGIN_ALPHA));

  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(h, "solvaneTestAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_NE(GetProcAddress(h, "getLibDesc"), nullptr);

  SetLastError(0);
  EXPECT_EQ(GetProcAddress(h, "noSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  EXPECT_NE(FreeLibrary(h), 0);
  EXPECT_FALSE(isLoaded(SOLVANE_TEST_PLUGIN_ALPHA));
}

TEST(Win32Dll, BackslashesAndBareNamesAreAccepted) {
  std::string path = SOLVANE_TEST_PLUGIN_BETA;
  for (char& c : path)
    if (c == '/') c = '\\';
  HMODULE h = LoadLibraryEx(path.c_str(), nullptr, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(FreeLibrary(h), 0);

  // A bare name goes through the system loader's search.
  HMODULE z = LoadLibraryEx("libz.so.1", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  ASSERT_NE(z, nullptr);
  EXPECT_NE(GetProcAddress(z, "zlibVersion"), nullptr);
  EXPECT_NE(FreeLibrary(z), 0);

  // FreeLibrary reports success by a nonzero value, so 0 here is the failure and the last error
  // tells why.
  SetLastError(0);
  EXPECT_EQ(FreeLibrary(nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}
