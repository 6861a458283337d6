#pragma once
// The runtime's writer of .zvscene files (docs/zvscene.md, "Writing"): an
// exporter made on the plug-ins of a manager writes every runtime plug-in
// of it, in id order, each value read through the parameter's virtual
// getters.
#include <cstdint>

#include "utils/core/char_string.h"

class PluginManager;

namespace ZUtils {

class ProgressCallback;

// The texts of the file's leading comment.
const char* getZVSceneTitleString();
const char* getVersionString();

class ZorvSettingsHolder {
 public:
  using TextFn = const char* (*)();
  explicit ZorvSettingsHolder(TextFn title = &ZUtils::getZVSceneTitleString,
                              TextFn version = &ZUtils::getVersionString)
      : m_title(title), m_version(version) {}
  virtual ~ZorvSettingsHolder() = default;

  const char* getZVSceneTitleString() const { return m_title ? m_title() : nullptr; }
  const char* getVersionString() const { return m_version ? m_version() : nullptr; }

  int32_t mode = 0;

 private:
  TextFn m_title;
  TextFn m_version;
};

// Writing options.
struct ZorvParams {
  CharString text;             // a free text written after the title (empty: none)
  int32_t numbersPerLine = 0;  // list numbers per written line
  int32_t comments = 0;        // 1: the leading comment is written

  void setDefaults() {
    numbersPerLine = 12;
    comments = 1;
  }
};

// What an exporter writes: the plug-ins of a manager, with the options and
// the settings holder (none of which it owns).
class SceneInfoWithPlugMan {
 public:
  SceneInfoWithPlugMan(PluginManager* manager, ZorvParams* params, ZorvSettingsHolder* holder)
      : manager(manager), params(params), holder(holder) {}
  virtual ~SceneInfoWithPlugMan() = default;

  PluginManager* manager;
  ZorvParams* params;
  ZorvSettingsHolder* holder;
  // flags[0]: bit 0 the leading comment, bit 1 files by origin (the runtime
  // writes one file without includes either way).
  uint8_t flags[4] = {3, 0, 0, 0};
};

class ZorvPluginsExporterBase {
 public:
  // The first operation: writes every plug-in with the values at `time`
  // and the animation keys within [start, end]; non-zero on success, 0 on any
  // failure (logged).
  virtual int exportPlugins(int flags, double time, double start, double end, int reserved) = 0;
  virtual ~ZorvPluginsExporterBase() = default;

  static void deleteZorvPluginsExporter(ZorvPluginsExporterBase* exporter) { delete exporter; }
};

class ZorvPluginsExporterBaseExt : public ZorvPluginsExporterBase {
 public:
  // The info must outlive the exporter. Null for a null info or path.
  static ZorvPluginsExporterBase* newZorvPluginsExporter(SceneInfoWithPlugMan* info, const char* path, int flags,
                                                         ProgressCallback* progress);
};

inline ZorvPluginsExporterBase* newZorvPluginsExporter(SceneInfoWithPlugMan* info, const char* path, int flags,
                                                       ProgressCallback* progress) {
  return ZorvPluginsExporterBaseExt::newZorvPluginsExporter(info, path, flags, progress);
}
inline void deleteZorvPluginsExporter(ZorvPluginsExporterBase* exporter) {
  ZorvPluginsExporterBase::deleteZorvPluginsExporter(exporter);
}

}  // namespace ZUtils
