/*
 * Provides Win32 library loading on top of dlopen, dlsym and dlclose, turning failures into Win32
 * codes for SetLastError. A path with a separator is examined as a file before it is opened, which
 * gives a more exact code than the loader's text. A bare name is tried beside the executable if
 * the flags ask for it, then through the loader's own search.
 */
#include "platform/win32/win32_dll.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace win32 {
namespace {

bool hasSeparator(const char* path) { return std::strpbrk(path, "/\\") != nullptr; }

std::string executableFolder() {
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string s(buf, size_t(n));
  const size_t cut = s.rfind('/');
  // Keeps the final slash, so a file name can be appended directly.
  return cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
}

// Windows accepts either separator; the loader here only '/'.
std::string toPosix(const char* path) {
  std::string s(path);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Why a path that exists cannot be loaded, judged from the file itself before
// dlopen: folders and files that are no ELF object for this machine.
DWORD checkFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? ERROR_MOD_NOT_FOUND : errorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errorFromErrno(errno);
  Elf64_Ehdr h{};
  const ssize_t n = ::read(fd, &h, sizeof h);
  ::close(fd);
  // A file shorter than the header fails the size test first, so its fields are not judged from a
  // partial read.
  if (n != ssize_t(sizeof h) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 ||
      h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_type != ET_DYN || h.e_machine != EM_X86_64)
    return ERROR_BAD_EXE_FORMAT;
  return ERROR_SUCCESS;
}

// dlerror offers only text, so the code is chosen by phrases in it; unrecognised text counts as a
// bad image.
DWORD codeFromDlerror(const char* text) {
  if (!text) return ERROR_MOD_NOT_FOUND;
  if (std::strstr(text, "undefined symbol")) return ERROR_PROC_NOT_FOUND;
  if (std::strstr(text, "No such file")) return ERROR_MOD_NOT_FOUND;
  return ERROR_BAD_EXE_FORMAT;
}

HMODULE openChecked(const std::string& path, DWORD* code) {
  *code = checkFile(path);
  if (*code != ERROR_SUCCESS) return nullptr;
  ::dlerror();
  // RTLD_NOW resolves symbols at once, so a missing one fails here and not at a later call.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) *code = codeFromDlerror(::dlerror());
  return h;
}

}  // namespace

HMODULE LoadLibraryEx(const char* path, void* /*reserved*/, DWORD flags) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string p = toPosix(path);
  DWORD code = ERROR_MOD_NOT_FOUND;
  HMODULE h = nullptr;
  if (hasSeparator(path)) {
    h = openChecked(p, &code);
  } else {
    if (flags & (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_APPLICATION_DIR)) {
      const std::string local = executableFolder() + p;
      struct stat st {};
      if (::stat(local.c_str(), &st) == 0) h = openChecked(local, &code);
    }
    // A file found beside the executable but refused, say with ERROR_BAD_EXE_FORMAT, ends the
    // search; only "not found" goes on to the loader.
    if (!h && code == ERROR_MOD_NOT_FOUND) {
      ::dlerror();
      h = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) code = codeFromDlerror(::dlerror());
    }
  }
  if (!h) {
    SetLastError(code);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return h;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (!module || !name) {
    // A null module takes precedence when both arguments are null.
    SetLastError(module ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ::dlerror();
  void* sym = ::dlsym(module, name);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (::dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

}  // namespace win32
