#include "zvdx/translation/simple_path_resolver.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "utils/imagefile/default_bmp_manager.h"
#include "utils/imagefile/image_file_list.h"
#include "zvdx/translation/bitmap_frame_sequence.h"

namespace zvdx {
namespace {

bool existingFile(const std::filesystem::path& p, std::filesystem::path& out) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(p, error)) return false;
  out = std::filesystem::weakly_canonical(std::filesystem::absolute(p, error), error);
  if (error) out = p;
  return true;
}

}  // namespace

SimplePathResolver::SimplePathResolver() : m_assetNames(std::make_unique<ZUtils::DefaultBmpManager>(nullptr, 0, nullptr)) {}

ZUtils::BmpManager* SimplePathResolver::assetNames() const { return m_assetNames.get(); }

SimplePathResolver::~SimplePathResolver() = default;

void SimplePathResolver::setSceneFile(const char* sceneFile) {
  const std::filesystem::path scene(sceneFile ? sceneFile : "");
  setSceneFolder(scene.parent_path().string().c_str());
}

void SimplePathResolver::setSceneFolder(const char* folder) {
  sceneFolder = folder ? folder : "";
  m_assetNames->setSceneBasePath(sceneFolder);
  clearCaches();
}

void SimplePathResolver::clearCaches() { imageFileLists.clear(); }

bool SimplePathResolver::resolvePath(ZUtils::CharString& out, const char* path, int) const {
  out = path ? path : "";
  if (!path || !*path) return false;
  const std::filesystem::path given(path);
  std::filesystem::path found;
  bool ok = existingFile(given, found);
  if (!ok && sceneFolder.ptr() && *sceneFolder.ptr()) {
    const std::filesystem::path folder(sceneFolder.ptr());
    if (given.is_relative()) ok = existingFile(folder / given, found);
    if (!ok && given.has_filename()) ok = existingFile(folder / given.filename(), found);
  }
  if (ok) out = found.string().c_str();
  return ok;
}

std::string SimplePathResolver::imageFileListKey(const char* path, const BitmapFrameSequence& seq) {
  char tail[96];
  std::snprintf(tail, sizeof tail, ":%d:%f:%d", seq.iflStartFrame, double(seq.iflPlaybackRate), seq.iflEndCondition);
  return std::string(path ? path : "") + tail;
}

ZUtils::ImageFileList* SimplePathResolver::getImageFileList(const ZUtils::CharString& path,
                                                            const BitmapFrameSequence& seq) {
  const std::string key = imageFileListKey(path.ptr(), seq);
  if (auto it = imageFileLists.find(key); it != imageFileLists.end()) return it->second.get();
  auto list = std::make_unique<ZUtils::ImageFileList>();
  list->startFrame = seq.iflStartFrame;
  list->speed = seq.iflPlaybackRate;
  list->mode = seq.iflEndCondition;
  ++imageFileListLoads;
  if (!ZUtils::ImageFileList::load(*list, path.ptr() ? path.ptr() : "", nullptr, nullptr, true)) list.reset();
  ZUtils::ImageFileList* result = list.get();
  imageFileLists.emplace(key, std::move(list));
  return result;
}

}  // namespace zvdx
