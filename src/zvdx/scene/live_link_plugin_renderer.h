#pragma once
// The rendering side the version 1 server is handed beside the endpoint.
// It answers the live-link interface, which tells a caller whether the
// renderer is ready, and the plug-in renderer interface.
#include <cstdint>

#include "platform/zorv/server/zorv_distributed_renderer.h"

namespace ZUtils {
class RenderRegionData;
}

namespace zvdx {

class ToviraZorvPluginRenderer : public ZUtils::ZorvPluginRenderer {
 public:
  class LiveLinkInterface : public PluginInterface {
   public:
    explicit LiveLinkInterface(ToviraZorvPluginRenderer& owner) : m_owner(owner) {}
    uint64_t getInterfaceID() const override { return ZUtils::kLiveLinkInterfaceId; }
    PluginBase* getOwner() override { return &m_owner; }
    const char* getInterfaceName() const override { return "EXT_LIVE_LINK_INTERFACE"; }
    ToviraZorvPluginRenderer* renderer() const { return &m_owner; }
    int32_t ready() const { return m_owner.readyWord; }

   private:
    ToviraZorvPluginRenderer& m_owner;
  };
  class PluginRendererInterface : public PluginInterface {
   public:
    explicit PluginRendererInterface(ToviraZorvPluginRenderer& owner) : m_owner(owner) {}
    uint64_t getInterfaceID() const override { return ZUtils::kPluginRendererInterfaceId; }
    PluginBase* getOwner() override { return &m_owner; }
    const char* getInterfaceName() const override { return "EXT_PLUGIN_RENDERER"; }
    ToviraZorvPluginRenderer* renderer() const { return &m_owner; }

   private:
    ToviraZorvPluginRenderer& m_owner;
  };

  // The ready word is 0 while the base initialises, then 1.
  ToviraZorvPluginRenderer();
  ToviraZorvPluginRenderer(const ToviraZorvPluginRenderer&) = delete;
  ToviraZorvPluginRenderer& operator=(const ToviraZorvPluginRenderer&) = delete;

  PluginInterface* newInterface(uint64_t id) override;
  void init() override;

  // What a frame of the live link hands the renderer: two groups of four
  // float pairs and the render region it draws into, if any.
  struct FrameContext {
    float pairs[2][4][2];
    ZUtils::RenderRegionData* region = nullptr;
  };
  // Slot 8: the pairs become (0, 0), (0, 0), (1, 1), (1, 1) in both groups,
  // and the region is prepared for pass 1.
  void prepareFrame(FrameContext& context);
  // Slot 7: entry `index` of the renderer's table (its two interfaces), or
  // null past its end.
  void* tableEntry(int index);

  int32_t readyWord = 0;
  // What init saw of the ready word.
  int32_t readyWordDuringInit = -1;

 private:
  LiveLinkInterface m_liveLink{*this};
  PluginRendererInterface m_pluginRenderer{*this};
};

}  // namespace zvdx
