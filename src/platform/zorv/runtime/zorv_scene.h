#pragma once
// A scene of the renderer runtime: made on a plug-in manager (a
// LocalPluginManager over the process's manager), it parses .zvscene files
// into plug-ins of that manager (docs/zvscene.md), creates named plug-ins of
// a type, and enumerates its plug-ins. It deletes its plug-ins when it is
// deleted, and must be deleted before its manager.
#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils/core/char_string.h"
#include "utils/core/error_code.h"

class PluginManager;
class EnumPluginCallback;
class Plugin;
class PluginDesc;

namespace ZUtils {

class ProgressCallback;
class ZorvPlugin;

// The parser's record of the last parse: its first fault {file, line,
// message} (line 1-based, 0 when a file could not be opened; empty after a
// parse that succeeded) and its warnings.
class ZorvSceneParser {
 public:
  struct Fault {
    std::string file;
    int line = 0;
    std::string message;
  };

  const Fault& getLastError() const { return m_error; }
  const char* getLastErrorFile() const { return m_error.file.c_str(); }
  int getLastErrorLine() const { return m_error.line; }
  const char* getLastErrorMessage() const { return m_error.message.c_str(); }
  const std::vector<Fault>& getWarnings() const { return m_warnings; }

  // Used by the parse.
  void reset() {
    m_error = Fault();
    m_warnings.clear();
  }
  void setError(Fault f) { m_error = std::move(f); }
  void addWarning(Fault f) { m_warnings.push_back(std::move(f)); }

 private:
  Fault m_error;
  std::vector<Fault> m_warnings;
};

class ZorvScene {
 public:
  // A null parser makes the scene its own; flags are reserved (0).
  explicit ZorvScene(PluginManager* manager, ZorvSceneParser* parser = nullptr, int flags = 0);
  virtual ~ZorvScene();
  ZorvScene(const ZorvScene&) = delete;
  ZorvScene& operator=(const ZorvScene&) = delete;

  PluginManager* getPluginManager() const { return m_manager; }
  ZorvSceneParser* getParser() const { return m_parser; }

  // Parses the file (and what it includes) into plug-ins of the manager:
  // empty on success; on the first fault the plug-ins of this parse are
  // deleted again and the parser holds the fault. Warnings go to the
  // progress callback's log (or the runtime log) and the parser. Call as
  // parse(file, progress, 1, 0).
  ErrorCode parse(const char* file, ProgressCallback* progress, int flags = 1, int reserved = 0);

  // Hands each plug-in of the scene, in id order, to the callback until it
  // answers 0; answers the number of plug-ins.
  int enumPlugins(EnumPluginCallback* cb);
  int getPluginCount() const { return int(m_plugins.size()); }

  // A new plug-in of the type with that name (null for an unnamed one);
  // null when the manager has no runtime type of that name or the name is
  // taken in this scene.
  ZorvPlugin* createPlugin(const char* typeName, const char* name);
  // The scene's plug-in of that name, or null.
  ZorvPlugin* findPlugin(const char* name) const;

  // Used by the parse: records a plug-in the scene owns. Its name must be
  // set before.
  void adoptPlugin(ZorvPlugin* plugin);
  // Deletes the scene's plug-ins made after the first `keep`.
  void deletePluginsAfter(size_t keep);

  // What a live link asks of the scene it fills through change records.
  // The class value of a record: hashString64 of the type name.
  static uint64_t classValueOf(const char* typeName);
  // A new plug-in of the type whose class value is `classValue`, with that
  // name and plug-in id; null when the manager knows no such runtime type,
  // the name is taken in this scene or the id is in use.
  ZorvPlugin* createPlugin(uint64_t classValue, const char* name, uint64_t id);
  // The scene's plug-in of that id, or null.
  ZorvPlugin* getPlugin(uint64_t id) const;
  // Deletes the scene's plug-in of that id; false when there is none.
  bool deletePlugin(uint64_t id);
  // Gives the plug-in of `oldId` the id `newId`; false when there is no
  // such plug-in or newId is in use.
  bool replacePluginId(uint64_t oldId, uint64_t newId);
  // Parses a file into the scene beside the plug-ins it holds.
  ErrorCode append(const char* file, ProgressCallback* progress) { return parse(file, progress, 1, 0); }
  // Deletes every plug-in of the scene.
  void clear() { deletePluginsAfter(0); }
  // Sets parameter `name` of the plug-in `id` from `size` value bytes of
  // parameter type `type` (layout in docs/zvscene.md, "Change buffers");
  // false, the plug-in unchanged, when the plug-in or parameter is unknown,
  // the type does not fit the parameter or the bytes do not hold the value.
  bool indirectParamValueChange(uint64_t id, const char* name, const void* value, size_t size, int type);

 private:
  struct Entry {
    uint64_t id;
    ZorvPlugin* plugin;
  };

  PluginManager* m_manager;
  ZorvSceneParser* m_parser;
  std::unique_ptr<ZorvSceneParser> m_ownParser;
  std::vector<Entry> m_plugins;
  // The plug-ins of each name in the order adopted (appended files may
  // repeat names); the first is the one found.
  std::unordered_map<std::string, std::vector<ZorvPlugin*>> m_byName;
  std::unordered_map<uint64_t, PluginDesc*> m_descsByClassValue;
  void forgetName(ZorvPlugin* plugin);
  // A plug-in the manager made, named and adopted; one of another kind is deleted again.
  ZorvPlugin* adoptMade(Plugin* made, const char* name);
};

}  // namespace ZUtils
