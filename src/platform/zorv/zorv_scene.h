#pragma once
// A scene parsed by the renderer runtime: its plug-ins live in the plug-in
// manager it was made on, which the scene does not own and which must
// outlive it.
class PluginManager;

namespace ZUtils {

class ZorvScene {
 public:
  explicit ZorvScene(PluginManager* manager) : m_manager(manager) {}
  virtual ~ZorvScene() = default;
  ZorvScene(const ZorvScene&) = delete;
  ZorvScene& operator=(const ZorvScene&) = delete;

  PluginManager* getPluginManager() const { return m_manager; }

 private:
  PluginManager* m_manager;
};

}  // namespace ZUtils
