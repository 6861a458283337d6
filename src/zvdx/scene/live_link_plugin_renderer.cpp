#include "zvdx/scene/live_link_plugin_renderer.h"

namespace zvdx {

ToviraZorvPluginRenderer::ToviraZorvPluginRenderer() {
  init();
  readyWord = 1;
}

void ToviraZorvPluginRenderer::init() {
  readyWordDuringInit = readyWord;
  ZUtils::ZorvPluginRenderer::init();
}

ZUtils::ZorvInterface* ToviraZorvPluginRenderer::newInterface(uint64_t id) {
  if (id == ZUtils::kLiveLinkInterfaceId) return &m_liveLink;
  if (id == ZUtils::kPluginRendererInterfaceId) return &m_pluginRenderer;
  return ZUtils::ZorvPluginRenderer::newInterface(id);
}

}  // namespace zvdx
