/*
 * Gives a live-link caller the renderer's two interfaces, by id or by table index, and fills in a
 * frame's context.
 */
#include "zvdx/scene/live_link_plugin_renderer.h"

#include "utils/renderimage/render_region_data.h"

namespace zvdx {

ToviraZorvPluginRenderer::ToviraZorvPluginRenderer() {
  // The ready word is still 0 here, so init records 0 in readyWordDuringInit; setting it to 1
  // earlier would show the renderer as ready too soon.
  init();
  readyWord = 1;
}

void ToviraZorvPluginRenderer::init() {
  readyWordDuringInit = readyWord;
  ZUtils::ZorvPluginRenderer::init();
}

PluginInterface* ToviraZorvPluginRenderer::newInterface(uint64_t id) {
  // Both interfaces are members, so repeated calls give the same object, valid only as long as the
  // renderer.
  if (id == ZUtils::kLiveLinkInterfaceId) return &m_liveLink;
  if (id == ZUtils::kPluginRendererInterfaceId) return &m_pluginRenderer;
  return ZUtils::ZorvPluginRenderer::newInterface(id);
}

void ToviraZorvPluginRenderer::prepareFrame(FrameContext& context) {
  static constexpr float kPairs[4][2] = {{0, 0}, {0, 0}, {1, 1}, {1, 1}};
  for (auto& group : context.pairs)
    for (int i = 0; i < 4; ++i) {
      group[i][0] = kPairs[i][0];
      group[i][1] = kPairs[i][1];
    }
  if (context.region) context.region->resetForPass(1);
}

void* ToviraZorvPluginRenderer::tableEntry(int index) {
  PluginInterface* table[] = {&m_liveLink, &m_pluginRenderer};
  return index >= 0 && index < 2 ? table[index] : nullptr;
}

}  // namespace zvdx
