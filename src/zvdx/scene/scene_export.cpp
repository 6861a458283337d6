// The files a scene refers to, collected for a shared session: every
// existing file a file parameter names is listed under an export name made
// of its folder's digest and its file name, and the parameter rewritten to
// that name.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>

#include "platform/zorv/runtime/zorv_parameter_list.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "platform/zorv/runtime/zorv_ui_guides.h"
#include "utils/core/char_string.h"
#include "utils/core/env_string.h"
#include "utils/core/file_system.h"
#include "utils/core/paths.h"
#include "utils/core/text_helpers.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/sha256.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx {
namespace {

// exportScene compares this with each definition's type and passes over definitions of another
// type before their guides are looked at.
constexpr int kStringParamType = 9;

// What a parameter's UI guides say of the files it names: whether it names
// assets to collect, and the file kinds it takes.
struct FileGuides {
  bool collect = false;
  std::vector<std::string> kinds;
};

// The parser object lives only inside this call, so the kinds are copied into strings that stay
// valid after it is deleted. Guides without a file list give collect false and no kinds.
FileGuides readGuides(const char* text) {
  FileGuides out;
  ZUtils::ZorvUIGuides* guides = ZUtils::newDefaultZorvUIGuides();
  guides->parse(text);
  const int count = guides->getFileListCount();
  // File mode 1 turns collecting off even when file kinds are listed. The kinds are still filled
  // in then, but exportScene tests collect first and never uses them.
  out.collect = count > 0 && guides->getFileMode() != 1;
  for (int i = 0; i < count; ++i)
    if (const char* kind = guides->getFileKind(i)) out.kinds.push_back(kind);
  ZUtils::deleteDefaultZorvUIGuides(guides);
  return out;
}

// The whole extension is compared without regard to case, so a kind must be written in the form
// getFileExtension returns. A path without an extension matches nothing, and neither does any path
// when the guides list no kinds.
bool kindListed(const FileGuides& guides, const char* path) {
  const ZUtils::CharString ext = ZUtils::getFileExtension(path);
  if (!ext.ptr()) return false;
  for (const std::string& kind : guides.kinds)
    if (strcasecmp(kind.c_str(), ext.ptr()) == 0) return true;
  return false;
}

// A path that exists and is not a folder.
bool isExistingFile(const char* path) {
  struct stat info {};
  return path && stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

// The digest covers the text of the folder, not the file's contents. Files of one folder share a
// prefix, while files of the same name in different folders get different names and do not collide
// in the session.
ZUtils::CharString Scene::makeExportName(const char* path) {
  const ZUtils::CharString folder = ZUtils::getDirectoryName(path);
  const ZUtils::CharString file = ZUtils::getFileName(path);
  Sha256Context context;
  for (const char* c = folder.ptr(); c && *c; ++c) sha256AddByte(context, uint8_t(*c));
  sha256Finish(context);
  char digest[65];
  // Each of the eight words prints as 8 hex digits and a terminator, hence the size of 9. The next
  // word overwrites that terminator, and the last one lands in digest[64], which is why the array
  // has 65 bytes.
  for (int i = 0; i < 8; ++i) std::snprintf(digest + 8 * i, 9, "%08x", context.h[i]);
  const std::string name = std::string(digest) + "_" + (file.ptr() ? file.ptr() : "");
  return ZUtils::CharString(name.c_str());
}

// The empty file is left on disk to keep the name taken until the scene is written over it. The
// random letters go before the source's file name, so its extension survives. The result is an
// empty string when all 100 attempts fail.
ZUtils::CharString Scene::createUniqueExportFile(const char* sourcePath) {
  const ZUtils::CharString file = ZUtils::getFileName(sourcePath);
  std::string folder = ZUtils::getTempDirectory() ? ZUtils::getTempDirectory() : "/tmp";
  if (folder.empty() || folder.back() != '/') folder += '/';
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::mt19937 random(device());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = folder;
    for (int i = 0; i < 7; ++i) path += kLetters[random() % 36];
    path += file.ptr() ? file.ptr() : "";
    // O_EXCL makes the open fail when the name is already taken, so an existing file is never
    // picked up; the loop then tries new letters. Mode 0600 limits the file to its owner.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (fd < 0) continue;
    ::close(fd);
    return ZUtils::CharString(path.c_str());
  }
  return {};
}

// Parameters are rewritten in dllScene itself, so pass a scene parsed for the export, as
// exportForSession does, and write it out afterwards. A value that is empty, does not resolve to a
// file or is of the wrong kind is skipped and does not fail the export.
bool Scene::exportScene(ZUtils::ZorvScene& dllScene, const ZUtils::CharString& sourcePath,
                        ZUtils::Table<BrenaCreateSessionRequest::File>& files) {
  ZorvPluginMap map;
  map.fillFromPlugman(dllScene.getPluginManager());
  const ZUtils::CharString sourceFolder =
      sourcePath.ptr() ? ZUtils::getDirectoryName(sourcePath.ptr()) : ZUtils::CharString();
  // The key is the address of the guides text, not its characters: equal texts at two addresses
  // are parsed twice, and the addresses must stay valid while the loop runs.
  std::unordered_map<const char*, FileGuides> guidesCache;

  auto process = [&](ZUtils::ZorvPluginParameter* param, const FileGuides& guides, const char* stored,
                     double t) {
    if (!stored || !stored[0]) return;
    const std::string value = stored;  // the parameter may change below
    ZUtils::CharString expanded(value.c_str());
    ZUtils::expandEnvVars(expanded);
    if (!expanded.ptr() || !expanded.ptr()[0]) return;
    ZUtils::CharString resolved = expanded;
    // Without a source folder a relative path stays relative, and the absolute-path test below
    // then drops it.
    if (ZUtils::isRelativePath(expanded.ptr()) && sourceFolder.ptr() && sourceFolder.ptr()[0])
      resolved = ZUtils::makeFullPath(sourceFolder.ptr(), expanded.ptr());
    if (!ZUtils::isAbsolutePath(resolved.ptr()) || !isExistingFile(resolved.ptr())) return;
    // A scene from elsewhere must not have any readable file uploaded: only
    // the kinds its parameter takes are.
    if (!kindListed(guides, resolved.ptr())) {
      logWarning(&logHandler, "Export: '%s' is not a file kind its parameter takes; it is not uploaded.",
                 value.c_str());
      return;
    }
    ZUtils::CharString name(value.c_str());
    auto* setter = static_cast<ZUtils::ZorvSettableParamInterface*>(
        param->newInterface(ZUtils::ZORV_SETTABLE_PARAM_INTERFACE_ID));
    if (setter) {
      // The name comes from the value as stored, before variables are expanded or the scene's
      // folder is added, whereas the file entry carries the resolved path to read from.
      name = makeExportName(value.c_str());
      setter->setString(name.ptr(), 0, t);
      param->deleteInterface(setter);
    }
    // Without a settable interface the parameter keeps its text, and the file is listed under that
    // same text so the two still agree.
    files.append({resolved, name});
  };

  for (auto it = map.types().begin(); it != map.types().end(); ++it) {
    for (Plugin* plugin : *it.value()) {
      ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(plugin);
      const ZUtils::ZorvParameterListDesc* desc = z ? z->getParameterListDesc() : nullptr;
      ZUtils::ZorvParameterList* list = z ? z->getParameterList() : nullptr;
      if (!desc || !list) continue;
      for (int i = 0; i < desc->getNumParamDefs(); ++i) {
        const ZUtils::ZorvParameterListDesc::ParamDef* def = desc->getParamDef(i);
        if (!def || def->type != kStringParamType || !def->uiGuides) continue;
        ZUtils::ZorvPluginParameter* param = list->getParam(i);
        if (!param) continue;
        auto cached = guidesCache.find(def->uiGuides);
        if (cached == guidesCache.end())
          cached = guidesCache.emplace(def->uiGuides, readGuides(def->uiGuides)).first;
        const FileGuides& guides = cached->second;
        if (!guides.collect) continue;
        auto* keys = static_cast<ZUtils::ZorvKeyTimesInterface*>(
            param->newInterface(ZUtils::ZORV_KEY_TIMES_INTERFACE_ID));
        // A keyed parameter can name another file at each key, so each value is read and rewritten
        // at its own key time. A parameter without the interface has one value, handled at time 0.
        if (keys) {
          const int count = keys->getKeyCount();
          for (int k = 0; k < count; ++k) {
            const double t = keys->getKeyTime(k);
            process(param, guides, param->getString(0, t), t);
          }
          param->deleteInterface(keys);
        } else {
          process(param, guides, param->getString(0, 0.0), 0.0);
        }
      }
    }
  }
  map.clear();
  return true;
}

}  // namespace zvdx
