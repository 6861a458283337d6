#pragma once
// The viewport's immediate-mode overlay (debug and statistics windows): owns
// the ImGui context, draws its frames into the presented back buffer on the
// presenting device and takes the viewport's mouse and keyboard input first.
// Widgets are issued between `beginFrame` and `render`, on the GUI thread.
#include <cstdint>
#include <memory>

#include "platform/d3d12/d3d12.h"

struct ImDrawData;
struct ImGuiContext;

namespace zvdx {
class CommandWrapper;
}

class ToviraGUI {
 public:
  // Mouse events: 0 move, 1/2 left press/release, 3/4 middle, 5/6 right,
  // 7 wheel (`wheel` holds the steps).
  struct MouseEvent {
    int kind = 0;
    double x = 0.0, y = 0.0;
    float wheel = 0.0f;
    float wheelX = 0.0f;  // notches of a horizontal wheel
  };
  // Key events with Qt's key codes and modifier bits; type 6 press, 7
  // release; `character` a UTF-32 code point or 0.
  struct KeyEvent {
    int key = 0;
    int type = 6;
    uint32_t modifiers = 0;
    uint32_t character = 0;
  };
  struct FrameResources {
    ID3D12ResourcePtr indexBuffer;
    ID3D12ResourcePtr vertexBuffer;
    int indexCapacity = 10000;
    int vertexCapacity = 5000;
  };

  static constexpr int kVertexBytes = 20;  // position 2 × f32, uv 2 × f32, colour 4 × u8
  static constexpr int kVertexHeadroom = 5000;
  static constexpr int kIndexHeadroom = 10000;
  static constexpr int kMaxPendingCharacters = 16;

  // Without a device (tests of the input side) nothing is drawn.
  ToviraGUI(ID3D12Device* device = nullptr, ID3D12CommandQueue* queue = nullptr,
            DXGI_FORMAT backBufferFormat = DXGI_FORMAT_R8G8B8A8_UNORM);
  ~ToviraGUI();
  ToviraGUI(const ToviraGUI&) = delete;
  ToviraGUI& operator=(const ToviraGUI&) = delete;

  void setDisplaySize(int width, int height);
  // Starts the ImGui frame the widgets go into; `render` ends it.
  void beginFrame();
  // Draws this frame's overlay into `target` (in COMMON/PRESENT) and leaves
  // it there; sets the next frame's delta time.
  void render(ID3D12Device* device, ID3D12Resource* target, D3D12_CPU_DESCRIPTOR_HANDLE rtv, float frameSeconds);
  // The drawing state again for a presentation format (standard or HDR).
  void createPipelineState(DXGI_FORMAT format);
  int pipelineStateBuilds = 0;

  bool processInputEvent(const MouseEvent& event);
  bool processKeyEvent(const KeyEvent& event);

  // Qt key codes folded into ImGui's 512 key slots: a code with bit 24 set
  // loses 0xFFFF00 (0x01000001 becomes 0x101).
  static int foldKey(int qtKey);

  ImGuiContext* context() const { return imguiContext; }
  const FrameResources& frameResources(int i) const { return frames[i]; }
  int frameIndex() const { return currentFrame; }

  // The application's switch for drawing the overlay at all: a developer's
  // tool, off until shown from the View menu.
  bool visible = false;
  bool hidden = false;
  bool inputEnabled = true;
  float lastFrameSeconds = 0.0f;
  DXGI_FORMAT backBufferFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
  int displayWidth = 0;
  int displayHeight = 0;

 private:
  void createRootSig();
  void createPSO();
  void uploadFontTex(int width, int height, const unsigned char* pixels);
  void createVao(ID3D12Device* device, const ImDrawData& drawData);
  void bindAndFillVao(ID3D12GraphicsCommandList* list, const ImDrawData& drawData);
  void endFrameIfOpen();

  ImGuiContext* imguiContext = nullptr;
  ID3D12DevicePtr device;
  std::unique_ptr<zvdx::CommandWrapper> wrapper;
  ID3D12RootSignaturePtr rootSignature;
  ID3D12PipelineStatePtr pipelineState;
  ID3D12DescriptorHeapPtr heap;
  D3D12_CPU_DESCRIPTOR_HANDLE fontCpuHandle{};
  D3D12_GPU_DESCRIPTOR_HANDLE fontGpuHandle{};
  ID3D12ResourcePtr fontTexture;
  FrameResources frames[2];
  int currentFrame = 0;
  bool frameOpen = false;
  // Latches: a press and release between two frames is still seen down once.
  bool pressed[3] = {false, false, false};   // left, right, middle
  bool released[3] = {false, false, false};
};
