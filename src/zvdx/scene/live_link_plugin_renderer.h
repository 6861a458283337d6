#pragma once
// The rendering side the version 1 server is handed beside the endpoint.
// It answers the live-link interface, which tells a caller whether the
// renderer is ready, and the plug-in renderer interface.
#include <cstdint>

#include "platform/zorv/server/zorv_distributed_renderer.h"

namespace zvdx {

class ToviraZorvPluginRenderer : public ZUtils::ZorvPluginRenderer {
 public:
  class LiveLinkInterface : public ZUtils::ZorvInterface {
   public:
    explicit LiveLinkInterface(ToviraZorvPluginRenderer& owner) : m_owner(owner) {}
    uint64_t interfaceId() const override { return ZUtils::kLiveLinkInterfaceId; }
    const char* interfaceName() const override { return "EXT_LIVE_LINK_INTERFACE"; }
    ToviraZorvPluginRenderer* renderer() const { return &m_owner; }
    int32_t ready() const { return m_owner.readyWord; }

   private:
    ToviraZorvPluginRenderer& m_owner;
  };
  class PluginRendererInterface : public ZUtils::ZorvInterface {
   public:
    explicit PluginRendererInterface(ToviraZorvPluginRenderer& owner) : m_owner(owner) {}
    uint64_t interfaceId() const override { return ZUtils::kPluginRendererInterfaceId; }
    const char* interfaceName() const override { return "EXT_PLUGIN_RENDERER"; }
    ToviraZorvPluginRenderer* renderer() const { return &m_owner; }

   private:
    ToviraZorvPluginRenderer& m_owner;
  };

  // The ready word is 0 while the base initialises, then 1.
  ToviraZorvPluginRenderer();
  ToviraZorvPluginRenderer(const ToviraZorvPluginRenderer&) = delete;
  ToviraZorvPluginRenderer& operator=(const ToviraZorvPluginRenderer&) = delete;

  ZUtils::ZorvInterface* newInterface(uint64_t id) override;
  void init() override;

  int32_t readyWord = 0;
  // What init saw of the ready word.
  int32_t readyWordDuringInit = -1;

 private:
  LiveLinkInterface m_liveLink{*this};
  PluginRendererInterface m_pluginRenderer{*this};
};

}  // namespace zvdx
