/*
 * Keeps registry keys as small text files, one per key, below a folder for each hive. Opening or
 * creating a key turns its name into a file path, and the handle holds only that path and the
 * access rights. Each value call therefore reads the whole file into a map, and a change writes
 * the whole map back through a temporary file and a rename. Handles come from the open and create
 * calls and are released with RegCloseKey.
 */
#include "platform/win32/win32_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace win32 {

// Either hive or file is set, never both, and that tells a root from an opened key. An opened key
// has no hive, so it cannot serve as the root of another open.
struct RegistryKey {
  std::string hive;  // set for a predefined root only
  std::string file;  // the key's file, for an opened key
  REGSAM access = 0;
};

namespace {

// The roots have no file, so the value calls refuse them with ERROR_INVALID_HANDLE.
RegistryKey g_currentUser{"HKEY_CURRENT_USER", {}, KEY_READ | KEY_WRITE};
RegistryKey g_localMachine{"HKEY_LOCAL_MACHINE", {}, KEY_READ | KEY_WRITE};

struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};
using ValueMap = std::map<std::string, Value>;

// The first line of each key file. A file with another first line reads as a key without values,
// so changing this text hides what is already stored.
constexpr const char* kHeader = "solvane-registry 1";

// Tabs separate the fields and line feeds end the records, so neither may appear raw in a name.
// The backslash is doubled to keep the escapes unambiguous.
std::string escapeName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// The inverse of escapeName. A backslash at the end or before an unknown letter answers false, and
// readKey then drops that record.
bool unescapeName(const std::string& text, std::string& name) {
  name.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      name += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == '\\')
      name += '\\';
    else if (text[i] == 't')
      name += '\t';
    else if (text[i] == 'n')
      name += '\n';
    else
      return false;
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A file that does not read as a key counts as a key without values, so a
// damaged store never stops the program.
ValueMap readKey(const std::string& file) {
  ValueMap values;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return values;
  while (std::getline(in, line)) {
    const size_t tab1 = line.find('\t');
    // The name is escaped, so the second tab surely ends it. A line with fewer than two tabs is
    // skipped.
    const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;
    Value v;
    char* end = nullptr;
    const std::string typeText = line.substr(0, tab1);
    v.type = DWORD(std::strtoul(typeText.c_str(), &end, 10));
    // The whole field must be a number: "3x" stops the conversion at x and the line is skipped.
    if (typeText.empty() || *end) continue;
    std::string name;
    if (!unescapeName(line.substr(tab1 + 1, tab2 - tab1 - 1), name)) continue;
    const std::string hex = line.substr(tab2 + 1);
    // Two digits make one byte, so an odd count is a damaged record. No digits at all is a valid
    // empty value.
    if (hex.size() % 2) continue;
    bool ok = true;
    for (size_t i = 0; i < hex.size() && ok; i += 2) {
      const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
      ok = hi >= 0 && lo >= 0;
      v.data.push_back(BYTE(hi * 16 + lo));
    }
    // If a name occurs twice, the later line wins.
    if (ok) values[name] = std::move(v);
  }
  return values;
}

// A key's temporary: "<key file>.tmp<pid>.<n>", one per write, so two
// threads of one process never share one.
std::string temporaryFor(const std::string& file) {
  static std::atomic<unsigned> next{0};
  return file + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(next.fetch_add(1));
}

// Removes the temporaries of `file` that writes of ended processes left (a
// program killed between writing and renaming).
void removeStaleTemporaries(const std::string& file) {
  const size_t slash = file.rfind('/');
  // For ".../App/Main.key" the prefix is "Main.key.tmp", so temporaries of other keys in the
  // folder are left alone.
  const std::string folder = file.substr(0, slash), prefix = file.substr(slash + 1) + ".tmp";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    // Older versions wrote "<key file>.tmp<pid>" alone.
    if (pid <= 0 || end == name.c_str() + prefix.size() || (*end && *end != '.')) continue;
    // Only ESRCH shows that the process is gone. Any other failure, such as EPERM for another
    // user's process, may mean a live writer whose file must stay.
    if (pid == long(::getpid()) || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlink((folder + "/" + name).c_str());
  }
  ::closedir(dir);
}

// Writes one line per value: type, escaped name and hex bytes. Type 4 named Size with the bytes 01
// 00 00 00 becomes 4, tab, Size, tab, 01000000. The map keeps the lines sorted by name.
LSTATUS writeKey(const std::string& file, const ValueMap& values) {
  std::ostringstream out;
  out << kHeader << '\n';
  static const char* digits = "0123456789abcdef";
  for (const auto& [name, v] : values) {
    out << v.type << '\t' << escapeName(name) << '\t';
    for (BYTE b : v.data) out << digits[b >> 4] << digits[b & 15];
    out << '\n';
  }
  const std::string text = out.str();
  removeStaleTemporaries(file);
  const std::string temp = temporaryFor(file);
  // O_EXCL refuses a name that already exists instead of writing into another file, and 0600 keeps
  // the values private to the user.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return LSTATUS(errorFromErrno(errno, temp.c_str()));
  // Synced before the rename: a crash leaves the old key or the new one.
  bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  written = written && ::fsync(fd) == 0;
  // Saved here because close and unlink below may change errno.
  const int err = errno;
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    // If written is true, the rename failed and errno is still its own; it has to be read before
    // the unlink.
    const int failure = written ? errno : err;
    ::unlink(temp.c_str());
    return LSTATUS(errorFromErrno(failure, file.c_str()));
  }
  return ERROR_SUCCESS;
}

// The key's file below the hive's folder. Key names are separated by '\'
// (or '/'); an empty, "." or ".." component is refused, so a key name can
// never reach outside the store.
bool keyFile(HKEY root, const char* subKey, std::string& file, std::vector<std::string>* folders) {
  // Builds the path from a root and a key name. "Software\App\Main" gives the file
  // <hive>/Software/App/Main.key, and folders receives the hive, Software and Software/App in that
  // order. The .key ending lets a key Main and a folder Main for its subkeys stand side by side.
  if (!root || root->hive.empty() || !subKey) return false;
  std::string path = std::string(registryRoot()) + "/" + root->hive;
  if (folders) folders->push_back(path);
  std::string part;
  std::vector<std::string> parts;
  for (const char* p = subKey;; ++p) {
    if (*p == '\\' || *p == '/' || *p == 0) {
      // This also refuses an empty key name and a leading, trailing or doubled separator, since
      // each leaves an empty part.
      if (part.empty() || part == "." || part == "..") return false;
      parts.push_back(part);
      part.clear();
      if (*p == 0) break;
    } else {
      part += *p;
    }
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    path += "/" + parts[i];
    if (folders) folders->push_back(path);
  }
  file = path + "/" + parts.back() + ".key";
  return true;
}

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

const HKEY HKEY_CURRENT_USER = &g_currentUser;
const HKEY HKEY_LOCAL_MACHINE = &g_localMachine;

const char* registryRoot() {
  // One string per thread: the returned pointer holds until the same thread calls again, and other
  // threads do not disturb it.
  static thread_local std::string root;
  // A relative XDG_DATA_HOME is ignored. With HOME=/home/u the result is
  // /home/u/.local/share/solvane-registry.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    root = xdg;
  } else {
    const char* home = std::getenv("HOME");
    root = std::string(home && *home ? home : "/tmp") + "/.local/share";
  }
  root += "/solvane-registry";
  return root.c_str();
}

LSTATUS RegOpenKeyEx(HKEY root, const char* subKey, DWORD options, REGSAM access, HKEY* result) {
  if (!result) return LSTATUS(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  std::string file;
  if (!keyFile(root, subKey, file, nullptr)) return LSTATUS(ERROR_INVALID_PARAMETER);
  if (!isFile(file)) return LSTATUS(ERROR_FILE_NOT_FOUND);
  *result = new RegistryKey{{}, file, access};
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyEx(HKEY root, const char* subKey, HKEY* result) {
  if (!result) return LSTATUS(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  std::string file;
  std::vector<std::string> folders;
  // Copied, because keyFile calls registryRoot again and that rewrites the string behind the
  // pointer.
  std::string rootFolder = registryRoot();
  if (!keyFile(root, subKey, file, &folders)) return LSTATUS(ERROR_INVALID_PARAMETER);
  // The outermost folder comes first, since mkdir makes one level at a time. A folder that already
  // exists is accepted.
  folders.insert(folders.begin(), rootFolder);
  for (const std::string& folder : folders)
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      return LSTATUS(errorFromErrno(errno, folder.c_str()));
  // An existing key keeps its values. A new one gets a file with only the header, which is what
  // RegOpenKeyEx looks for.
  if (!isFile(file)) {
    if (LSTATUS status = writeKey(file, {}); status != ERROR_SUCCESS) return status;
  }
  *result = new RegistryKey{{}, file, KEY_READ | KEY_WRITE};
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  // The roots are static objects and must not be deleted, so closing one succeeds and does
  // nothing.
  if (!key || !key->hive.empty()) return key ? ERROR_SUCCESS : LSTATUS(ERROR_INVALID_HANDLE);
  delete key;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueEx(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
  if (!key || key->file.empty()) return LSTATUS(ERROR_INVALID_HANDLE);
  // The access given at opening decides: KEY_READ contains this bit and KEY_WRITE does not.
  if (!(key->access & KEY_QUERY_VALUE)) return LSTATUS(ERROR_ACCESS_DENIED);
  if (data && !size) return LSTATUS(ERROR_INVALID_PARAMETER);
  const ValueMap values = readKey(key->file);
  // A null name and an empty name both mean the key's unnamed value.
  const auto it = values.find(name ? name : "");
  if (it == values.end()) return LSTATUS(ERROR_FILE_NOT_FOUND);
  const Value& v = it->second;
  if (type) *type = v.type;
  const DWORD needed = DWORD(v.data.size());
  // With 8 bytes stored and *size at 4, the caller gets ERROR_MORE_DATA, *size becomes 8 and data
  // stays untouched. The type has been answered by then.
  if (data && *size < needed) {
    *size = needed;
    return LSTATUS(ERROR_MORE_DATA);
  }
  if (data && needed) std::memcpy(data, v.data.data(), needed);
  if (size) *size = needed;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueEx(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  if (!key || key->file.empty()) return LSTATUS(ERROR_INVALID_HANDLE);
  if (!(key->access & KEY_SET_VALUE)) return LSTATUS(ERROR_ACCESS_DENIED);
  if (size && !data) return LSTATUS(ERROR_INVALID_PARAMETER);
  // Read afresh, so that values stored through other handles since this one was opened are kept in
  // the rewrite.
  ValueMap values = readKey(key->file);
  Value& v = values[name ? name : ""];
  v.type = type;
  v.data.assign(data, data + size);
  return writeKey(key->file, values);
}

LSTATUS RegDeleteValue(HKEY key, const char* name) {
  if (!key || key->file.empty()) return LSTATUS(ERROR_INVALID_HANDLE);
  if (!(key->access & KEY_SET_VALUE)) return LSTATUS(ERROR_ACCESS_DENIED);
  ValueMap values = readKey(key->file);
  // An absent name answers before the write, so the file is not touched.
  if (!values.erase(name ? name : "")) return LSTATUS(ERROR_FILE_NOT_FOUND);
  return writeKey(key->file, values);
}

}  // namespace win32
