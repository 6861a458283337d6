/*
 * Picks a folder per scene below a cache root, tells whether the scene file is already at hand,
 * and opens files there for incoming attachments. checkSceneFile stores the folder in
 * m_sceneFolder, where newAssetFile and fileInSceneFolder then work; without one, newAssetFile
 * makes a temporary folder. Names must pass isPlainFileName before they are joined to a folder.
 * Folders made here are noted in m_createdFolders and erased by the destructor. Outside the
 * destructor, m_lock guards both members and the project file.
 */
#include "livelink/live_link2_asset_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "livelink/proto/livelink.h"
#include "platform/networking/misc_utils.h"
#include "platform/networking/pump_session.h"
#include "platform/win32/win32_registry.h"
#include "utils/core/file_system.h"
#include "utils/core/paths.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/translation/scene_path_key.h"

namespace zvdx {
namespace {

constexpr size_t kPathBuffer = 1024;

// A CharString may hold a null pointer, from which a std::string must not be built.
std::string textOf(const ZUtils::CharString& s) { return s.ptr() ? std::string(s.ptr()) : std::string(); }

// "/tmp//" becomes "/tmp", while a lone "/" stays.
std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// Another local user must not be able to plant files in a folder this
// cache trusts: it is used only when it is no link, is the user's own and
// nobody else may write into it. What is no folder at all is left to the
// creation, which then fails.
bool plantable(const std::string& path) {
  struct stat st {};
  // lstat looks at a link itself, not at its target. A missing path gives false, so that it can
  // still be created.
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;
  if (!S_ISDIR(st.st_mode)) return false;
  // Mode 0775 has the group write bit and counts as plantable; 0755 does not if the user owns the
  // folder.
  return st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A dangling link counts as existing too, so it reaches the plantable check instead of mkdir.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Size and time must both match exactly; the contents are not compared, and an unreadable file is
// no match.
bool sameFile(const std::string& path, uint64_t sizeBytes, uint64_t modifiedTimeNs) {
  Morva::Networking::FileStatInfo info;
  return Morva::Networking::readFileStatInfo(path, info) && info.size == sizeBytes &&
         info.modifiedTimeNs == modifiedTimeNs;
}

void logCreateFailure(const char* text) {
  logError(&logHandler, "Scene cache directory create fail with error: %s", text);
}

}  // namespace

bool isPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 keeps the NUL in the set of refused characters; without it the string would end
  // before the NUL.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

LiveLink2AssetCache::LiveLink2AssetCache(std::function<int()> port) : m_port(std::move(port)) {}

LiveLink2AssetCache::~LiveLink2AssetCache() {
  // A scene folder that was found rather than made is not in the set and keeps its files.
  for (const std::string& folder : m_createdFolders) {
    Morva::Err error;
    if (Morva::Networking::MiscUtils::eraseSubdirectoryContents(error, folder))
      (void)ZUtils::removeDirectory(folder.c_str());
  }
}

ZUtils::CharString LiveLink2AssetCache::getCacheRoot() const {
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyEx(win32::HKEY_CURRENT_USER, "Environment", 0, win32::KEY_READ, &key) == 0) {
    // The zeroed extra byte ends the text even when the stored value has no terminator and fills
    // the buffer.
    char value[kPathBuffer + 1] = {};
    win32::DWORD type = 0, size = kPathBuffer;
    const bool read = win32::RegQueryValueEx(key, "MORVA_SOLVANE_ASSET_PATH", nullptr, &type,
                                             reinterpret_cast<win32::BYTE*>(value), &size) == 0 &&
                      (type == win32::REG_SZ || type == win32::REG_EXPAND_SZ);
    win32::RegCloseKey(key);
    if (read && value[0]) {
      const ZUtils::CharString root = ZUtils::normalizePath(value);
      if (ZUtils::fileExists(root.ptr())) return root;
    }
  }
  const std::string temp = withoutTrailingSeparators(ZUtils::getTempDirectory());
  return ZUtils::normalizePath((temp + "/solvane_assets_cache").c_str());
}

// Returns an empty string when a folder can't be created. `existed` becomes true only for a scene
// folder that was already there.
ZUtils::CharString LiveLink2AssetCache::makeSceneCacheFolder(const char* scenePath, bool& existed) {
  existed = false;
  std::string root = textOf(getCacheRoot());
  if (root.size() > kPathBuffer - 1) root.resize(kPathBuffer - 1);
  const std::string key = textOf(ZUtils::replaceFileExtension(zvdx::makeScenePathKey(scenePath), ""));
  char buffer[kPathBuffer];
  // Port 80 gives "00080_" before the key, so the same scene gets a different folder for each
  // port.
  std::snprintf(buffer, sizeof buffer, "%s/%05d_%s", root.c_str(), m_port ? m_port() : 0, key.c_str());
  const std::string folder = buffer;

  if (!exists(root)) {
    const ZUtils::CharString parent = ZUtils::getDirectoryName(root.c_str());
    if (parent.length() > 0) {
      if (const ZUtils::ErrorCode error = ZUtils::createPath(parent.ptr())) {
        logCreateFailure(error.toString().ptr());
        return ZUtils::CharString();
      }
    }
    // Another process may make the root after the exists test, so EEXIST is accepted; the
    // plantable check below then judges what is there.
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
      logCreateFailure(ZUtils::getErrnoString(errno).ptr());
      return ZUtils::CharString();
    }
  }
  // This must come before the folder is used. The substitute leaves `existed` false, so
  // checkSceneFile does not search it for a cached copy.
  if (plantable(root) || plantable(folder)) {
    const ZUtils::CharString own = makeTempFolder();
    logWarning(&logHandler, "Scene cache directory %s is not private, using %s", folder.c_str(), own.ptr());
    return own;
  }
  if (ZUtils::isDirectory(folder.c_str())) {
    existed = true;
    return ZUtils::CharString(folder.c_str());
  }
  // Here EEXIST is a failure: only a folder this call made may be entered for deletion.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    logCreateFailure(ZUtils::getErrnoString(errno).ptr());
    return ZUtils::CharString();
  }
  enterCreated(folder);
  return ZUtils::CharString(folder.c_str());
}

// Returns 0 when the given path itself holds the matching file, 1 when the scene folder has a
// matching copy, and 2 otherwise. The folder is chosen and stored even for 0, since attachments
// may still need it.
int LiveLink2AssetCache::checkSceneFile(const char* scenePath, uint64_t sizeBytes, uint64_t modifiedTimeNs) {
  bool existed = false;
  const ZUtils::CharString folder = makeSceneCacheFolder(scenePath, existed);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_sceneFolder = folder;
  }
  if (scenePath && *scenePath && sameFile(textOf(ZUtils::normalizePath(scenePath)), sizeBytes, modifiedTimeNs))
    return 0;
  const std::string name = textOf(ZUtils::getFileName(scenePath));
  if (existed && isPlainFileName(name) && sameFile(textOf(folder) + "/" + name, sizeBytes, modifiedTimeNs))
    return 1;
  return 2;
}

Morva::Networking::AssetFile* LiveLink2AssetCache::newAssetFile(Morva::Err& error, const std::string& name) {
  if (!isPlainFileName(name)) {
    error.setError(Morva::Err::kInvalidArgument, __FILE__, __LINE__, "refused the file name \"%s\"", name.c_str());
    return nullptr;
  }
  ZUtils::CharString folder = sceneFolder();
  if (folder.length() <= 0) {
    // Made before the lock is taken, because makeTempFolder locks m_lock itself through
    // enterCreated and would deadlock.
    const ZUtils::CharString made = makeTempFolder();
    std::lock_guard<std::mutex> hold(m_lock);
    // Another thread may have set a folder meanwhile. The first one stays, so the files end up
    // together, and the spare is still erased by the destructor.
    if (m_sceneFolder.length() <= 0) m_sceneFolder = made;
    folder = m_sceneFolder;
  }
  return m_pool.newAssetFile(error, textOf(folder), name);
}

ZUtils::CharString LiveLink2AssetCache::makeTempFolder() {
  ZUtils::CharString made;
  if (ZUtils::makeTempFileName(made) == 0) {
    const ZUtils::CharString folder = ZUtils::normalizePath(made.ptr());
    enterCreated(textOf(folder));
    return folder;
  }
  // The shared temporary directory is not entered, or the destructor would empty it.
  return ZUtils::CharString(withoutTrailingSeparators(ZUtils::getTempDirectory()).c_str());
}

// True with a null `notice.file` means the attachment's type is not handled here. On false,
// `refused` tells an invalid argument, such as a bad name, from a failure to create or write the
// file.
bool LiveLink2AssetCache::onFileAttachment(Morva::Err& error, Morva::Networking::FileAttachmentNotice& notice,
                                           bool& refused) {
  notice.file = nullptr;
  refused = false;
  if (notice.typeId != Morva::LiveLink::BeginRendering::kTypeId &&
      notice.typeId != Morva::LiveLink::SceneAssetFile::kTypeId)
    return true;
  std::string name;
  if (notice.name) {
    std::vector<char> bytes(notice.name->getLength());
    if (!bytes.empty()) notice.name->copyOut(bytes.data(), bytes.size());
    name.assign(bytes.begin(), bytes.end());
    // One terminator ends the header; a NUL before it would cut the name.
    if (!name.empty() && name.back() == '\0') name.pop_back();
  }
  if (!isPlainFileName(name)) {
    refused = true;
    error.setError(Morva::Err::kInvalidArgument, __FILE__, __LINE__, "refused the attachment file name \"%s\"",
                   name.c_str());
    return false;
  }
  Morva::Networking::AssetFile* file = newAssetFile(error, name);
  if (!file) {
    refused = error.code() == Morva::Err::kInvalidArgument;
    return false;
  }
  using Morva::Networking::AssetFile;
  // An identical or held-open file is handed over without writing it again.
  if (file->state() & (AssetFile::kIdenticalPresent | AssetFile::kHeldOpen)) {
    notice.file = file;
    return true;
  }
  if (!file->writeNew(error, notice.mode, {notice.sizeBytes, notice.modifiedTimeNs}, AssetFile::kReplaceExisting)) {
    // The notice does not take the file on failure, so its reference is given back here.
    file->addRefCount(-1);
    return false;
  }
  notice.file = file;
  notice.written = (file->state() & AssetFile::kWrittenNew) != 0;
  return true;
}

// Only builds the path, without checking that the file exists; it is empty for a refused name or
// before a folder is set.
ZUtils::CharString LiveLink2AssetCache::fileInSceneFolder(const std::string& name) const {
  const ZUtils::CharString folder = sceneFolder();
  if (!isPlainFileName(name) || folder.length() <= 0) return ZUtils::CharString();
  return ZUtils::CharString((textOf(folder) + "/" + name).c_str());
}

ZUtils::CharString LiveLink2AssetCache::sceneFolder() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_sceneFolder;
}

ZUtils::CharString LiveLink2AssetCache::projectFile() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_projectFile;
}

void LiveLink2AssetCache::setProjectFile(const ZUtils::CharString& path) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_projectFile = path;
}

// Returns a copy, so the caller can walk it while other threads enter folders.
std::set<std::string> LiveLink2AssetCache::createdFolders() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_createdFolders;
}

// Callers must not hold m_lock, which is not recursive.
void LiveLink2AssetCache::enterCreated(const std::string& folder) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_createdFolders.insert(folder);
}

}  // namespace zvdx
