/*
 * Keeps a table of plugin libraries and two maps, by name and by id, that lead to their
 * descriptors. Loading maps a module, fetches its library description, runs the version and load
 * checks, adds a table entry, then attaches and registers the descriptors whose ids are new.
 * Unloading unregisters and detaches them before the module is freed. Entry 0 is a built-in
 * library without a module that holds directly registered descriptors, so enumerations treat both
 * kinds alike, while the loops that unload stop at index 1.
 */
#include "utils/core/default_plugin_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/win32_file.h"
#include "platform/win32/win32_sync.h"
#include "utils/core/error_code.h"
#include "utils/core/progress_callback.h"

namespace {

constexpr int kLevelError = ZUtils::kLogLevelError;
constexpr int kLevelWarning = ZUtils::kLogLevelWarning;
constexpr int kLevelInfo = ZUtils::kLogLevelInfo;
constexpr int kLevelDetail = ZUtils::kLogLevelDebug;

// The do-while makes the macro a single statement, usable after an if without braces. The
// arguments are evaluated only when there is a progress callback.
#define PM_LOG(progress, level, ...)                   \
  do {                                                 \
    if (progress) (progress)->log(level, __VA_ARGS__); \
  } while (0)

// ZORV_UNLOAD_DSO ("%i", default 1), read when a manager is made; the process
// has one default manager.
bool readUnloadModules() {
  const char* v = std::getenv("ZORV_UNLOAD_DSO");
  int value = 1;
  // The %i format also reads octal and hexadecimal, so "0" and "0x0" both turn unloading off; text
  // that is no number counts as 1.
  if (v && std::sscanf(v, "%i", &value) != 1) value = 1;
  return value != 0;
}

void copyPath(char (&dst)[512], const char* src) {
  // strncpy adds no terminator when src fills the range, hence the explicit one below.
  std::strncpy(dst, src, sizeof dst - 1);
  dst[sizeof dst - 1] = 0;
}

// Counts every descriptor and forwards it to the caller's callback, noting
// when that callback asks to stop.
class EnumDescs : public EnumPluginDescCallback {
 public:
  explicit EnumDescs(EnumPluginDescCallback* cb) : cb(cb) {}
  int process(PluginDesc* desc) override {
    // Counted before the callback runs, so the descriptor at which it stops is included. With a
    // null callback the object only counts.
    ++count;
    if (cb && cb->process(desc) == 0) {
      stopped = true;
      return 0;
    }
    return 1;
  }
  EnumPluginDescCallback* cb;
  int count = 0;
  bool stopped = false;
};

class EnumThisLibraryPlugins : public EnumPluginDescCallback {
 public:
  explicit EnumThisLibraryPlugins(uint64_t id) : id(id) {}
  int process(PluginDesc* desc) override {
    if (desc && desc->getPluginID() == id) {
      found = true;
      return 0;
    }
    return 1;
  }
  uint64_t id;
  bool found = false;
};

// Gathers the descriptors first, so that the library's enumeration is over before the caller
// detaches one of them.
class CollectDescs : public EnumPluginDescCallback {
 public:
  int process(PluginDesc* desc) override {
    descs.push_back(desc);
    return 1;
  }
  std::vector<PluginDesc*> descs;
};

}  // namespace

// A null callback just asks for the number of descriptors. When the callback stops, the result is
// the index it stopped at: 2 for a stop at the third descriptor.
int SystemLibDesc::enumPluginDescs(EnumPluginDescCallback* cb) {
  if (!cb) return descs.count;
  for (int32_t i = 0; i < descs.count; ++i)
    if (cb->process(descs.items[i]) == 0) return i;
  return descs.count;
}

DefaultPluginManager::DefaultPluginManager()
    : m_systemLib(this),
      m_byName(10, 0.8f, 0.25f),
      m_byId(10, 0.8f, 0.25f),
      m_unloadModules(readUnloadModules()) {
  m_libraries.setCount(1);
  LibraryEntry& system = m_libraries.items[0];
  system.path[0] = 0;
  // The entry holds the address of a member, so it is valid only while this manager stays where it
  // is.
  system.desc = &m_systemLib;
  system.module = nullptr;
}

DefaultPluginManager::~DefaultPluginManager() {
  // Going down from the end, the entry removed is the last one each time, so none is moved or
  // skipped.
  for (int32_t i = m_libraries.count - 1; i >= 1; --i) unloadEntry(i, nullptr);
  unregisterAllPluginDescs(nullptr);
}

// ---------------------------------------------------------------------------
// Registration

void DefaultPluginManager::registerDesc(PluginDesc* desc) {
  m_byName.findOrInsert(desc->getName(), desc);
  if (const char* aliases = desc->getAliases()) {
    std::string token;
    for (const char* p = aliases;; ++p) {
      // The terminator is treated like a comma so that the last alias is added too. "a,,b" gives
      // "a" and "b": empty parts are skipped, while blanks stay part of the name.
      if (*p == ',' || *p == 0) {
        if (!token.empty()) m_byName.findOrInsert(token.c_str(), desc);
        token.clear();
        if (*p == 0) break;
      } else {
        token.push_back(*p);
      }
    }
  }
  m_byId.findOrInsert(desc->getPluginID(), desc);
}

// Removes only the keys that point to this descriptor: a name it shares with
// another descriptor (registered first) stays with that one.
void DefaultPluginManager::unregisterDesc(PluginDesc* desc) {
  auto eraseName = [&](const char* name) {
    auto it = m_byName.find(name);
    if (it != m_byName.end() && it.value() == desc) m_byName.erase(name);
  };
  eraseName(desc->getName());
  if (const char* aliases = desc->getAliases()) {
    std::string token;
    for (const char* p = aliases;; ++p) {
      if (*p == ',' || *p == 0) {
        if (!token.empty()) eraseName(token.c_str());
        token.clear();
        if (*p == 0) break;
      } else {
        token.push_back(*p);
      }
    }
  }
  auto it = m_byId.find(desc->getPluginID());
  if (it != m_byId.end() && it.value() == desc) m_byId.erase(desc->getPluginID());
}

int DefaultPluginManager::registerPluginDesc(PluginDesc* desc, void* context) {
  if (!desc) return 1;
  for (int32_t i = m_systemLib.descs.count - 1; i >= 0; --i) {
    // A descriptor that is registered again is taken out first, so the list holds it once.
    if (m_systemLib.descs.items[i] == desc) {
      unregisterDesc(desc);
      // The last item fills the gap, so the order is not kept: removing A from A, B, C leaves C,
      // B.
      m_systemLib.descs.items[i] = m_systemLib.descs.items[m_systemLib.descs.count - 1];
      m_systemLib.descs.removeLast();
      break;
    }
  }
  m_systemLib.descs.append(desc);
  registerDesc(desc);
  desc->attach(context);
  return 1;
}

int DefaultPluginManager::unregisterPluginDesc(PluginDesc* desc, void* context) {
  for (int32_t i = m_systemLib.descs.count - 1; i >= 0; --i) {
    if (m_systemLib.descs.items[i] == desc) {
      // The keys go before detach runs, so a lookup made during detach no longer finds the
      // descriptor under them. An unknown descriptor changes nothing, and the result is 1 either
      // way.
      unregisterDesc(desc);
      m_systemLib.descs.items[i] = m_systemLib.descs.items[m_systemLib.descs.count - 1];
      m_systemLib.descs.removeLast();
      desc->detach(context);
      break;
    }
  }
  return 1;
}

int DefaultPluginManager::unregisterAllPluginDescs(void* context) {
  for (int32_t i = m_systemLib.descs.count - 1; i >= 0; --i) {
    PluginDesc* desc = m_systemLib.descs.items[i];
    unregisterDesc(desc);
    desc->detach(context);
  }
  // Emptied only after the loop, so the items keep their places while the index runs over them.
  m_systemLib.descs.setCount(0);
  return 1;
}

// ---------------------------------------------------------------------------
// Loading

PluginLibDesc* DefaultPluginManager::loadLibraries(const char* pattern, PluginHost* host,
                                                   ZUtils::ProgressCallback* progress) {
  if (!pattern) return nullptr;
  char full[512];
  char* filePart = nullptr;
  const win32::DWORD n = win32::GetFullPathName(pattern, sizeof full, full, &filePart);
  // On a buffer that is too small, GetFullPathName returns the size it needs, so a value of 512 or
  // more means that full holds no usable path.
  if (n == 0 || n >= sizeof full) return nullptr;
  if (filePart) *filePart = 0;  // keep the folder with its trailing separator
  const size_t folderLength = std::strlen(full);

  PM_LOG(progress, kLevelDetail, "loadLibrary(%s)", pattern);

  int loaded = 0;
  PluginLibDesc* last = nullptr;
  win32::WIN32_FIND_DATA data;
  // The search reports bare file names, which is why the folder was worked out above and is put
  // before each of them.
  win32::HANDLE find = win32::FindFirstFile(pattern, &data);
  if (find != win32::INVALID_HANDLE_VALUE) {
    do {
      // Folder and name, cut to 511 bytes.
      char path[512];
      std::memcpy(path, full, folderLength);
      // The full path fitted in 512 bytes with its terminator, so folderLength is at most 511 and
      // the subtraction cannot wrap below zero.
      const size_t nameLength = std::min(std::strlen(data.cFileName), sizeof path - 1 - folderLength);
      std::memcpy(path + folderLength, data.cFileName, nameLength);
      path[folderLength + nameLength] = 0;
      // A library that fails to load does not end the search. The caller gets the last one that
      // succeeded, or null when none did.
      if (PluginLibDesc* lib = loadLibrary(path, host, progress)) {
        ++loaded;
        last = lib;
      }
    } while (win32::FindNextFile(find, &data));
    win32::FindClose(find);
  }
  PM_LOG(progress, kLevelInfo, "%d plugin(s) loaded successfully", loaded);
  if (progress) progress->unnamedSlot42();
  return last;
}

PluginLibDesc* DefaultPluginManager::loadLibrary(const char* path, PluginHost* host,
                                                 ZUtils::ProgressCallback* progress) {
  if (!path) return nullptr;
  PM_LOG(progress, kLevelDetail, "Loading plugin \"%s\"", path);

  // With this flag Windows looks for dependent modules in the application folder, System32 and
  // folders added by the process, but not in the plugin's own folder or the current one.
  win32::HMODULE module = win32::LoadLibraryEx(path, nullptr, win32::LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!module) {
    // Read at once, because a later system call may replace the thread's last error.
    const win32::DWORD code = win32::GetLastError();
    const std::string text = win32::systemMessage(code);
    const ZUtils::ErrorCode err("loadLibEx", int(code), "LoadLibrary failed (%i): %s", int(code),
                                text.c_str());
    if (progress) {
      const ZUtils::CharString s = err.toString();
      progress->log(kLevelError, "Error loading plugin library \"%s\": %s", path, s.ptr() ? s.ptr() : "");
    }
    return nullptr;
  }

  // A library that fails a check is unloaded again rather than left mapped.
  auto reject = [&]() -> PluginLibDesc* {
    win32::FreeLibrary(module);
    return nullptr;
  };

  auto getLibDesc = reinterpret_cast<GetLibDescFn>(win32::GetProcAddress(module, PLUGIN_LIB_DESC_PROC));
  if (!getLibDesc) {
    PM_LOG(progress, kLevelError, "Error getting library description \"%s\"", path);
    return reject();
  }
  PluginLibDesc* lib = getLibDesc();
  // This interface is required: a library that returns no description or lacks the interface is
  // rejected.
  auto* api =
      lib ? static_cast<PluginLibApiVersionInterface*>(lib->newInterface(PLUGIN_LIB_API_VERSION_INTERFACE_ID))
          : nullptr;
  if (!api) {
    PM_LOG(progress, kLevelWarning,
           "Error getting API version information from library description for library \"%s\". Probably the "
           "library is built against an old SDK! Skipping library!",
           path);
    return reject();
  }
  // The major versions must be equal, so a newer library is refused just like an older one.
  // Without a host there is nothing to compare with and the check is skipped.
  if (host) {
    const int expected = host->getMajorApiVersion();
    const int found = api->getMajorVersion();
    if (expected != found) {
      PM_LOG(progress, kLevelWarning,
             "Major API version mismatch expected %d got %d for library \"%s\". Skipping library!\n",
             expected, found, path);
      return reject();
    }
  }
  // This check is optional: a library without the interface goes on, one that has it can refuse to
  // be loaded.
  if (auto* check =
          static_cast<PluginLibLoadCheckInterface*>(lib->newInterface(PLUGIN_LIB_LOAD_CHECK_INTERFACE_ID))) {
    if (!check->shouldLoad(progress)) return reject();
  }

  // The entry is in the table before the descriptors are attached; if that fails, the handler
  // below removes it by this index.
  const int32_t index = m_libraries.count;
  m_libraries.setCount(index + 1);
  LibraryEntry& entry = m_libraries.items[index];
  copyPath(entry.path, path);
  entry.desc = lib;
  entry.module = module;

  // Attaches each new descriptor unless a registered one has its id.
  class AttachDescCb : public EnumPluginDescCallback {
   public:
    AttachDescCb(DefaultPluginManager* self, PluginHost* host, ZUtils::ProgressCallback* progress)
        : self(self), host(host), progress(progress) {}
    int process(PluginDesc* d) override {
      if (!d) return 1;
      // The descriptor already registered keeps the id. Returning 1 for the newcomer lets the
      // enumeration go on, so the library's other descriptors can still be loaded.
      PluginDesc* existing = self->getPluginDescByID(d->getPluginID());
      if (existing && existing != d) {
        ++duplicates;
        PM_LOG(progress, kLevelWarning, "Duplicate plugin IDs: %s and %s", existing->getName(), d->getName());
        return 1;
      }
      PM_LOG(progress, kLevelDetail, "Found plugin \"%s\"", d->getName());
      d->attach(host);
      self->registerDesc(d);
      attached.push_back(d);
      return 1;
    }
    DefaultPluginManager* self;
    PluginHost* host;
    ZUtils::ProgressCallback* progress;
    int duplicates = 0;
    std::vector<PluginDesc*> attached;
  };
  AttachDescCb attach(this, host, progress);
  try {
    lib->enumPluginDescs(&attach);
  } catch (...) {
    PM_LOG(progress, kLevelError, "Error loading plugin library \"%s\"", path);
    // Nothing of the library may stay registered once its code is gone.
    for (PluginDesc* d : attach.attached) {
      unregisterDesc(d);
      // An exception from one detach is swallowed so that the remaining descriptors are still
      // unregistered and the module is still released.
      try {
        d->detach(nullptr);
      } catch (...) {
      }
    }
    // The entry must go before reject frees the module, or the table would keep a description that
    // is no longer mapped.
    removeEntry(index);
    return reject();
  }
  PM_LOG(progress, kLevelDetail, "Plugin library \"%s\" loaded", path);
  return lib;
}

// ---------------------------------------------------------------------------
// Unloading

void DefaultPluginManager::removeEntry(int32_t index) {
  // The last entry takes the freed place, so an index kept from before the call may now mean
  // another library.
  m_libraries.items[index] = m_libraries.items[m_libraries.count - 1];
  m_libraries.removeLast();
}

bool DefaultPluginManager::unloadEntry(int32_t index, void* context) {
  LibraryEntry entry = m_libraries.items[index];
  CollectDescs descs;
  entry.desc->enumPluginDescs(&descs);
  for (PluginDesc* d : descs.descs) {
    // Duplicates that were never registered were never attached either.
    if (!d || getPluginDescByID(d->getPluginID()) != d) continue;
    unregisterDesc(d);
    // detach runs the plugin's code and so has to come before FreeLibrary.
    d->detach(context);
  }
  bool ok = true;
  // With unloading turned off the module stays mapped and the result is still true. Rejected
  // libraries in loadLibrary are freed whatever this setting says.
  if (m_unloadModules && entry.module) ok = win32::FreeLibrary(entry.module) != 0;
  removeEntry(index);
  return ok;
}

bool DefaultPluginManager::unloadLibrary(PluginLibDesc* lib, void* context) {
  // Index 0 is left out, so passing the built-in library's description gives false and changes
  // nothing.
  for (int32_t i = m_libraries.count - 1; i >= 1; --i)
    if (m_libraries.items[i].desc == lib) return unloadEntry(i, context);
  return false;
}

bool DefaultPluginManager::unloadAllLibraries(void* context) {
  bool ok = true;
  // The call stands to the left of &&, so the remaining libraries are unloaded even after one has
  // failed.
  for (int32_t i = m_libraries.count - 1; i >= 1; --i) ok = unloadEntry(i, context) && ok;
  return ok;
}

// ---------------------------------------------------------------------------
// Enumerations and lookups

int DefaultPluginManager::enumLibraries(EnumPluginLibCallback* cb) {
  // The result is the number of entries, including the built-in one, even when the callback stops
  // early.
  const int count = m_libraries.count;
  if (cb) {
    for (int32_t i = m_libraries.count - 1; i >= 0; --i)
      if (cb->process(m_libraries.items[i].desc) == 0) break;
  }
  return count;
}

int DefaultPluginManager::enumPluginDescs(EnumPluginDescCallback* cb) {
  // One counter serves all libraries and carries the stop between them, since the value each
  // library returns is ignored. If the first library visited has 2 descriptors and the callback
  // stops at the first one of the next, the result is 3.
  EnumDescs counter(cb);
  for (int32_t i = m_libraries.count - 1; i >= 0; --i) {
    m_libraries.items[i].desc->enumPluginDescs(&counter);
    if (counter.stopped) break;
  }
  return counter.count;
}

PluginDesc* DefaultPluginManager::getPluginDescByName(const char* name) {
  if (!name) return nullptr;
  // Names and aliases share this map, so either finds the descriptor.
  auto it = m_byName.find(name);
  return it == m_byName.end() ? nullptr : it.value();
}

PluginDesc* DefaultPluginManager::getPluginDescByID(uint64_t id) {
  auto it = m_byId.find(id);
  return it == m_byId.end() ? nullptr : it.value();
}

bool DefaultPluginManager::getPluginFileName(Plugin* plugin, char* buffer, int size) {
  if (!plugin) return false;
  PluginDesc* desc = plugin->getPluginDesc();
  EnumThisLibraryPlugins finder(desc ? desc->getPluginID() : 0);
  for (int32_t i = 0; i < m_libraries.count; ++i) {
    m_libraries.items[i].desc->enumPluginDescs(&finder);
    if (finder.found) {
      // The buffer is optional: without one the result only tells whether a library has the
      // plugin's id. For a descriptor of the built-in library the text is empty, as its path is.
      if (size > 0 && buffer) {
        std::strncpy(buffer, m_libraries.items[i].path, size_t(size - 1));
        buffer[size - 1] = 0;
      }
      return true;
    }
  }
  return false;
}

void* DefaultPluginManager::getLibraryProc(const char* libraryFileName, const char* procName) {
  if (!libraryFileName || !procName) return nullptr;
  for (int32_t i = 0; i < m_libraries.count; ++i) {
    const LibraryEntry& e = m_libraries.items[i];
    // Both kinds of separator are accepted and the later one counts: "C:/plug\a.dll" is compared
    // as "a.dll".
    const char* slash = std::strrchr(e.path, '/');
    const char* backslash = std::strrchr(e.path, '\\');
    const char* name = slash > backslash ? slash : backslash;
    name = name ? name + 1 : e.path;
    // The whole name has to match, with its extension and letter case: "A.dll" does not find
    // "a.dll".
    if (std::strncmp(name, libraryFileName, 512) == 0) {
      // The built-in entry has an empty path and no module to ask, so an empty library name ends
      // here.
      if (!e.module) return nullptr;
      return reinterpret_cast<void*>(win32::GetProcAddress(e.module, procName));
    }
  }
  return nullptr;
}
