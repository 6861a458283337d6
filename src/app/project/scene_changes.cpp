/*
 * Helpers for the saved structural changes of a scene: they build transforms from plain numbers,
 * tell a real placement from an unset one, take package keys apart and look for an imported file.
 * None of them keeps state, so they can be called in any order. Only the file lookup depends on
 * the disk.
 */
#include "app/project/scene_changes.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utils/core/file_system.h"
#include "utils/core/paths.h"

ZUtils::Transform transformFromFloats(const float v[12]) {
  return {ZUtils::Matrix({v[0], v[1], v[2]}, {v[3], v[4], v[5]}, {v[6], v[7], v[8]}), {v[9], v[10], v[11]}};
}

bool importLoopsByDefault(const char* fileName) {
  const ZUtils::CharString ext = ZUtils::getFileExtension(fileName);
  const char* e = ext.ptr();
  return e && (strcasecmp(e, "zvmesh") == 0 || strcasecmp(e, "abc") == 0);
}

ZUtils::Transform unplacedTransform() {
  return ZUtils::Transform(ZUtils::Matrix({0, 0, 0}, {0, 0, 0}, {0, 0, 0}), {0, 0, 0});
}

// Compares exactly: negative zero still counts as nothing, while a single tiny element makes a
// placement.
bool isPlacement(const ZUtils::Transform& t) {
  for (int k = 0; k < 9; ++k)
    if (t.m.element(k) != 0.0f) return true;
  return t.offset[0] != 0.0f || t.offset[1] != 0.0f || t.offset[2] != 0.0f;
}

PackageKey splitPackageKey(const char* fileName) {
  PackageKey key;
  const char* colon = fileName ? std::strchr(fileName, ':') : nullptr;
  if (!colon || std::strchr(colon + 1, ':')) {
    key.id = fileName;
    return key;
  }
  key.id.set(fileName, int(colon - fileName));
  // A revision that is no number (or none) asks for the current one.
  char* end = nullptr;
  // strtoul reports overflow only through errno, which it does not clear on success.
  errno = 0;
  const unsigned long revision = std::strtoul(colon + 1, &end, 10);
  // strtoul accepts "-1" and wraps it, hence the last test; "rock:12" gives revision 12,
  // "rock:12b" gives 0.
  if (end != colon + 1 && *end == 0 && errno == 0 && revision <= 0xFFFFFFFFul && colon[1] != '-')
    key.revision = uint32_t(revision);
  return key;
}

ZUtils::CharString resolveImportedFile(const char* fileName, const char* projectPath,
                                       const char* mainScenePath) {
  if (!fileName || !fileName[0]) return {};
  const ZUtils::CharString asSaved = ZUtils::normalizePath(fileName);
  if (ZUtils::fileExists(asSaved.ptr())) return fileName;
  const ZUtils::CharString name = ZUtils::getFileName(fileName);
  if (name.isEmpty()) return {};
  for (const char* beside : {projectPath, mainScenePath}) {
    if (!beside || !beside[0]) continue;
    const ZUtils::CharString folder = ZUtils::getDirectoryName(beside);
    // A bare file name has no folder, so the current directory is searched.
    const ZUtils::CharString candidate =
        ZUtils::makeFullPath(folder.isEmpty() ? "." : folder.ptr(), name.ptr());
    if (ZUtils::fileExists(candidate.ptr())) return candidate;
  }
  return {};
}
