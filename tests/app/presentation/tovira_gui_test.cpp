// The overlay renderer on the software device: input folding and latches,
// buffer growth, and what its draws cover.
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <vector>

#include "app/presentation/tovira_gui.h"
#include "platform/d3d12/d3d12.h"
#include "support/texture_read_back.h"

namespace {

constexpr int kGuiW = 96;
constexpr int kGuiH = 64;

// Each test gets its own device, queue, render target and renderer. ImGui's state is reached
// through its global functions, so the tests drive the renderer and ImGui side by side.
class ToviraGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d12::resetAdapters();
    // A failed ASSERT in SetUp makes the framework skip the test body, so the tests can use these
    // objects without checking them.
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put())), S_OK);
    const D3D12_COMMAND_QUEUE_DESC q{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    ASSERT_EQ(device->CreateCommandQueue(&q, IID_PPV_ARGS(queue.put())), S_OK);
    const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                     D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
    // The format matches the one given to the renderer below, because a pipeline can only draw to
    // a target of the format it was built for.
    const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_TEXTURE2D,
                                   0,
                                   kGuiW,
                                   kGuiH,
                                   1,
                                   1,
                                   DXGI_FORMAT_R8G8B8A8_UNORM,
                                   {1, 0},
                                   D3D12_TEXTURE_LAYOUT_UNKNOWN,
                                   D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET};
    ASSERT_EQ(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON,
                                              nullptr, IID_PPV_ARGS(target.put())),
              S_OK);
    const D3D12_DESCRIPTOR_HEAP_DESC rtvDesc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    ASSERT_EQ(device->CreateDescriptorHeap(&rtvDesc, IID_PPV_ARGS(rtvHeap.put())), S_OK);
    rtv = rtvHeap->GetCPUDescriptorHandleForHeapStart();
    device->CreateRenderTargetView(target.get(), nullptr, rtv);
    gui = std::make_unique<ToviraGUI>(device.get(), queue.get(), DXGI_FORMAT_R8G8B8A8_UNORM);
    gui->setDisplaySize(kGuiW, kGuiH);
  }
  void TearDown() override {
    // The renderer goes first because it works on the device and queue, and the device goes last.
    // The count of zero then catches a reference that the renderer failed to release.
    gui.reset();
    target = nullptr;
    rtvHeap = nullptr;
    queue = nullptr;
    device = nullptr;
    EXPECT_EQ(d3d12::liveObjectCount(), 0u);
  }

  // A fixed time step keeps ImGui's timing independent of the machine's speed.
  void render() { gui->render(device.get(), target.get(), rtv, 1.0f / 60.0f); }

  // The target's RGBA bytes, read once the queue is idle.
  std::vector<uint8_t> readTarget() {
    return testsupport::readBackTexture(device.get(), queue.get(), target.get());
  }

  ID3D12DevicePtr device;
  ID3D12CommandQueuePtr queue;
  ID3D12ResourcePtr target;
  ID3D12DescriptorHeapPtr rtvHeap;
  D3D12_CPU_DESCRIPTOR_HANDLE rtv{};
  std::unique_ptr<ToviraGUI> gui;
};

TEST_F(ToviraGuiTest, Input_KeysFoldAndReachImGui) {
  // Qt's special keys lie far above the size of ImGui's key table. Folding brings 0x01000001 down
  // to 0x101, which fits the table, and leaves plain codes such as 0x41 alone.
  EXPECT_EQ(ToviraGUI::foldKey(0x01000001), 0x101);
  EXPECT_EQ(ToviraGUI::foldKey(0x41), 0x41);
  ImGuiIO& io = ImGui::GetIO();
  io.InputQueueCharacters.resize(0);

  ToviraGUI::KeyEvent enter;
  enter.key = 0x01000005;  // Qt's keypad Enter counts as Return
  // Qt's number for a key press; 7, used further down, is the release.
  enter.type = 6;
  // Qt's bit for the Control modifier, which is why KeyCtrl is expected and KeyShift is not.
  enter.modifiers = 1u << 26;
  // The return value says whether the overlay claims the key. The state is recorded even when the
  // answer is no.
  EXPECT_FALSE(gui->processKeyEvent(enter)) << "nothing wants the keyboard";
  EXPECT_TRUE(io.KeysDown[0x104]);
  EXPECT_TRUE(io.KeyCtrl);
  EXPECT_FALSE(io.KeyShift);
  // A press also queues the folded code as a character: keypad Enter counts as Return, 0x01000004,
  // and so arrives as 0x104.
  ASSERT_EQ(io.InputQueueCharacters.Size, 1);
  EXPECT_EQ(io.InputQueueCharacters[0], 0x104);
  enter.type = 7;
  enter.modifiers = 0;
  gui->processKeyEvent(enter);
  EXPECT_FALSE(io.KeysDown[0x104]);
  EXPECT_FALSE(io.KeyCtrl);

  // A character goes in as UTF-8 and is always taken.
  io.InputQueueCharacters.resize(0);
  ToviraGUI::KeyEvent character;
  character.character = 0x00E9;
  EXPECT_TRUE(gui->processKeyEvent(character));
  // 0xE9 takes two bytes in UTF-8 but must come out as one queued character.
  ASSERT_EQ(io.InputQueueCharacters.Size, 1);
  EXPECT_EQ(io.InputQueueCharacters[0], 0x00E9);
  // No frame runs in this test, so nothing drains the queue. After 41 characters it must have
  // stopped at its limit and dropped the rest.
  for (int i = 0; i < 40; ++i) gui->processKeyEvent(character);
  EXPECT_EQ(io.InputQueueCharacters.Size, ToviraGUI::kMaxPendingCharacters);

  // Disabled input changes nothing.
  gui->inputEnabled = false;
  // The key was released above, so it would show as down if this press got through.
  enter.type = 6;
  EXPECT_FALSE(gui->processKeyEvent(enter));
  EXPECT_FALSE(io.KeysDown[0x104]);
  EXPECT_FALSE(gui->processKeyEvent(character));
  ToviraGUI::MouseEvent press;
  press.kind = 1;
  EXPECT_FALSE(gui->processInputEvent(press));
}

// Press and release both arrive before the next frame. Without a latch the release would wipe out
// the press and ImGui would never see the click.
TEST_F(ToviraGuiTest, Input_ClickBetweenFramesIsDownInExactlyOneFrame) {
  std::vector<bool> down;
  // Reads the button after ImGui has started the frame and before render() ends it, so each entry
  // is what a window in that frame would see.
  const auto frame = [&] {
    gui->beginFrame();
    down.push_back(ImGui::IsMouseDown(0));
    render();
  };
  // Frame 1 runs before the click. Frame 2 starts with the old state and passes the latch on at
  // its end, frame 3 sees the button down, and frames 4 and 5 see it up.
  frame();
  ToviraGUI::MouseEvent e;
  e.kind = 1;
  gui->processInputEvent(e);
  e.kind = 2;
  gui->processInputEvent(e);
  for (int i = 0; i < 4; ++i) frame();
  // The latches reach ImGui at the end of a frame, so the next frame sees the click.
  EXPECT_EQ(down, (std::vector<bool>{false, false, true, false, false}));

  // A held button stays down until its release.
  down.clear();
  e.kind = 5;  // right press
  gui->processInputEvent(e);
  // Two frames are needed: the first hands the press over at its end, and the second shows that
  // the button stays down without a new event.
  frame();
  frame();
  EXPECT_TRUE(ImGui::GetIO().MouseDown[1]);
  e.kind = 6;
  gui->processInputEvent(e);
  frame();
  frame();
  EXPECT_FALSE(ImGui::GetIO().MouseDown[1]);
}

// The answer to a mouse event depends on ImGui's windows, so a window of known size is drawn in
// every frame and asked about from inside and outside.
TEST_F(ToviraGuiTest, Input_WantsTheMouseOnlyOverItsWindow) {
  const auto frame = [&] {
    gui->beginFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(40, 40));
    ImGui::Begin("Probe");
    ImGui::End();
    render();
  };
  struct Case {
    double x, y;
    bool wanted;
  };
  for (const Case c : {Case{20, 20, true}, Case{70, 50, false}}) {
    ToviraGUI::MouseEvent move;
    move.x = c.x;
    move.y = c.y;
    gui->processInputEvent(move);
    // ImGui decides at the start of a frame whether it wants the mouse, from the windows it
    // already knows. The first frame creates or keeps the window, and the second can take it into
    // account.
    frame();
    frame();
    // Sending the same move again leaves the position alone and serves only to get the answer.
    EXPECT_EQ(gui->processInputEvent(move), c.wanted) << c.x << ", " << c.y;
  }
}

TEST_F(ToviraGuiTest, Draw_BuffersGrowWithHeadroom) {
  gui->beginFrame();
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  // A plain filled rectangle takes 4 vertices and 6 indices, so 1500 of them need 6000 vertices
  // and 9000 indices.
  for (int i = 0; i < 1500; ++i) list->AddRectFilled(ImVec2(1, 1), ImVec2(2, 2), IM_COL32_WHITE);
  render();
  const ToviraGUI::FrameResources& f = gui->frameResources(0);
  // 6000 vertices plus 5000 of headroom. At 20 bytes for an ImGui vertex this gives the buffer
  // width of 220000 bytes below.
  EXPECT_EQ(f.vertexCapacity, 11000);
  ASSERT_TRUE(f.vertexBuffer);
  EXPECT_EQ(f.vertexBuffer->GetDesc().Width, 220000u);
  EXPECT_EQ(f.indexCapacity, 9000 + ToviraGUI::kIndexHeadroom);
  EXPECT_EQ(gui->frameIndex(), 1) << "the frames alternate";
  // Buffers are created only when their frame first draws, so the second set is still empty after
  // one frame.
  EXPECT_FALSE(gui->frameResources(1).vertexBuffer);
}

// A skipped frame must neither create buffers nor move on to the other set of resources, and it
// must leave ImGui ready for the next beginFrame().
TEST_F(ToviraGuiTest, Draw_ZeroDisplayRecordsNothing) {
  gui->setDisplaySize(0, 0);
  gui->beginFrame();
  render();
  // One side of zero is enough to skip the frame, even with a valid width.
  gui->setDisplaySize(kGuiW, 0);
  gui->beginFrame();
  render();
  EXPECT_FALSE(gui->frameResources(0).vertexBuffer);
  EXPECT_EQ(gui->frameIndex(), 0);
  // Hidden likewise, and the next frame works again.
  gui->setDisplaySize(kGuiW, kGuiH);
  gui->hidden = true;
  gui->beginFrame();
  render();
  EXPECT_EQ(gui->frameIndex(), 0);
  gui->hidden = false;
  gui->beginFrame();
  render();
  // The first frame that is really recorded moves the index from 0 to 1; the three skipped ones
  // left no trace.
  EXPECT_EQ(gui->frameIndex(), 1);
}

// The clip spans x 20 to 90 and y 5 to 30, the rectangle x 10 to 50 and y 10 to 40. Their overlap
// is x 20 to 50 and y 10 to 30, with the upper ends excluded.
TEST_F(ToviraGuiTest, Draw_FilledRectangleCoversExactlyItsClippedPixels) {
  gui->beginFrame();
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  list->PushClipRect(ImVec2(20, 5), ImVec2(90, 30));
  list->AddRectFilled(ImVec2(10, 10), ImVec2(50, 40), IM_COL32(255, 0, 0, 255));
  list->PopClipRect();
  render();
  const std::vector<uint8_t> pixels = readTarget();
  int wrong = 0, covered = 0;
  for (int y = 0; y < kGuiH; ++y) {
    for (int x = 0; x < kGuiW; ++x) {
      const bool inside = x >= 20 && x < 50 && y >= 10 && y < 30;
      // Rows are packed without padding at 4 bytes a pixel. The first covered pixel, x = 20 and y
      // = 10, starts at byte (10 * 96 + 20) * 4 = 3920.
      const uint8_t* p = &pixels[(size_t(y) * kGuiW + x) * 4];
      covered += p[0] == 255 ? 1 : 0;
      // Red must be full inside and zero outside, while green and blue must be zero everywhere.
      // Alpha is not checked.
      wrong += (inside ? p[0] != 255 : p[0] != 0) || p[1] != 0 || p[2] != 0;
    }
  }
  EXPECT_EQ(covered, 30 * 20);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(target->GetDesc().Width, UINT64(kGuiW));
}

}  // namespace
