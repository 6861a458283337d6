#pragma once
// The viewport's overlay renderer as far as the application object and the
// presentation use it: drawing comes with the viewport overlays.
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/dxgi_format.h"

class ToviraGUI {
 public:
  ToviraGUI() = default;
  ToviraGUI(const ToviraGUI&) = delete;
  ToviraGUI& operator=(const ToviraGUI&) = delete;

  void setDisplaySize(int width, int height) {
    displayWidth = width;
    displayHeight = height;
  }

  // Draws this frame's overlay into the back buffer; nothing to draw yet.
  void render(ID3D12Device* device, ID3D12Resource* target, D3D12_CPU_DESCRIPTOR_HANDLE rtv, float frameSeconds) {
    lastFrameSeconds = frameSeconds;
  }
  void setBackBufferFormat(DXGI_FORMAT format) { backBufferFormat = format; }

  bool visible = true;
  float lastFrameSeconds = 0.0f;
  DXGI_FORMAT backBufferFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
  int displayWidth = 0;
  int displayHeight = 0;
};
