// The viewport's overlay window in a started application: the debug tab's
// controls driven with the mouse through the overlay's input, the channel
// dump, input that the overlay keeps from the viewport, and how it looks
// (the frame is written as a PNG when SOLVANE_OVERLAY_WINDOW names a file).
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/commands/mouse_navigation.h"
#include "app/shell/test_main_window.h"
#include "app/shell/started_app.h"
#include "app/presentation/tovira_gui.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/post_process_options_impl.h"

namespace apptest {
namespace {

class OverlayWindowTest : public StartedAppTest {
 protected:
  ImGuiWindow* overlayWindow() { return ImGui::FindWindowByName("Overlay"); }
  // The overlay is hidden until the View menu shows it.
  void startShown(int width, int height) {
    ASSERT_NO_FATAL_FAILURE(start(width, height));
    app->setOverlayShown(true);
  }

  void move(float x, float y) {
    ToviraGUI::MouseEvent e;
    e.x = x;
    e.y = y;
    app->gui()->processInputEvent(e);
  }
  void button(int kind) {
    ToviraGUI::MouseEvent e;
    e.kind = kind;
    app->gui()->processInputEvent(e);
  }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      if (app->pauseFlags != 0) QTest::qSleep(17);  // paused frames come at most every 16 ms
      app->onIdleTick();
      QCoreApplication::processEvents();
    }
  }

  // Puts the mouse over the item `label` of the overlay window, found by
  // trying points of the window until ImGui reports that item hovered.
  bool hover(const char* label) {
    tick();
    ImGuiWindow* w = overlayWindow();
    if (!w) return false;
    const ImGuiID id = ImHashStr(label, 0, w->ID);
    for (float y = w->Pos.y + 2.0f; y < w->Pos.y + w->Size.y; y += 3.0f) {
      for (float x = w->Pos.x + 4.0f; x < w->Pos.x + w->Size.x; x += 8.0f) {
        move(x, y);
        app->drawOverlayWindow();  // a frame of widgets only: enough for hovering
        if (ImGui::GetCurrentContext()->HoveredId == id) {
          hoverX = x;
          hoverY = y;
          return true;
        }
      }
    }
    return false;
  }
  // Press and release over the hovered item, a frame apart.
  // Press and release over the hovered item; ImGui sees a release two
  // frames after it arrives (the latches reach it at the end of a frame).
  void click() {
    button(1);
    tick(2);
    button(2);
    tick(3);
  }

  // The debug tab stays closed until its button is pressed.
  bool openDebugTab() {
    if (!hover("Debug")) return false;
    click();
    return app->selectedOverlayTab == 0;
  }
  zvdx::PostProcessOptionsImpl& options() { return *app->core()->postProcessOptions; }
  int idA() { return options().debug_texture_id->value.intValue(); }
  int idB() { return options().debug_texture_id_b->value.intValue(); }

  float hoverX = 0.0f, hoverY = 0.0f;
};

TEST_F(OverlayWindowTest, HiddenOnAPlainStartAndItsInputGoesToTheViewport) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(start(640, 480));
  EXPECT_FALSE(app->overlayShown());
  EXPECT_FALSE(app->gui()->visible);
  app->pauseFlags = 1;
  tick(2);
  ImGuiWindow* w = overlayWindow();
  EXPECT_TRUE(w == nullptr || !w->WasActive) << "no frame drew it";
  QMouseEvent corner(QEvent::MouseMove, QPointF(20.0, 20.0), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  EXPECT_FALSE(app->viewportMouseEvent(&corner)) << "the corner where it would sit belongs to the viewport";
  app->setOverlayShown(true);
  tick(2);
  w = overlayWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->WasActive);
  // The whole title fits beside the collapse arrow.
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_GE(w->Size.x, ImGui::CalcTextSize("Overlay").x + ImGui::GetFontSize() + style.FramePadding.x * 2.0f);
  const QPointF over(double(w->Pos.x + w->Size.x * 0.5f), double(w->Pos.y + w->Size.y * 0.5f));
  QMouseEvent moveOver(QEvent::MouseMove, over, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  app->viewportMouseEvent(&moveOver);
  tick(2);
  EXPECT_TRUE(app->viewportMouseEvent(&moveOver));
  app->setOverlayShown(false);
  tick(2);
  EXPECT_FALSE(app->viewportMouseEvent(&moveOver)) << "hidden again, it takes nothing";
}

TEST_F(OverlayWindowTest, DebugTab_ClosedOnAPlainStartUntilItsButtonOpensIt) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(startShown(640, 480));
  app->pauseFlags = 1;
  EXPECT_TRUE(hover("Debug")) << "the tab button is there";
  for (const char* item : {"Debug Texture ID", "A / B", "Dump all channels"}) EXPECT_FALSE(hover(item)) << item;
  ASSERT_TRUE(openDebugTab());
  for (const char* item : {"Debug Texture ID", "A / B", "Dump all channels"}) EXPECT_TRUE(hover(item)) << item;
  // Its button closes it again.
  ASSERT_TRUE(hover("Debug"));
  click();
  EXPECT_EQ(app->selectedOverlayTab, -1);
  EXPECT_FALSE(hover("Dump all channels"));
}

TEST_F(OverlayWindowTest, DebugTab_SlidersStoreClampedIdsAndBFollowsA) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(startShown(640, 480));
  ASSERT_NE(app->gui(), nullptr);
  app->pauseFlags = 1;  // paused frames still show the overlay, and cost little
  ASSERT_TRUE(openDebugTab());
  ASSERT_TRUE(hover("Debug Texture ID"));

  // Held and dragged far beyond each end.
  button(1);
  tick(2);
  struct Case {
    float x;
    int id;
  };
  for (const Case c : {Case{-3000.0f, 0}, Case{5000.0f, 28}, Case{-10.0f, 0}}) {
    move(c.x, hoverY);
    tick();
    EXPECT_EQ(idA(), c.id) << c.x;
    EXPECT_EQ(idB(), c.id) << "B follows A while A/B is off";
  }
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  EXPECT_TRUE(app->viewportKeyEvent(&left)) << "a held slider keeps the keyboard";
  // A key it takes does nothing else: W picks no tool.
  QKeyEvent w(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier);
  app->keyPressEvent(&w);
  EXPECT_EQ(app->appProps()->currentTool(), 0);
  EXPECT_EQ(app->overlayRefreshFrames, 2);
  move(5000.0f, hoverY);
  tick();
  button(2);
  tick(2);
  ASSERT_EQ(idA(), 28);

  // A/B on: B stays where it is while A moves, then A/B off copies A into B.
  ASSERT_TRUE(hover("A / B"));
  click();
  ASSERT_TRUE(app->debugCompareAB);
  ASSERT_TRUE(hover("Debug Texture ID"));
  button(1);
  tick(2);
  move(-3000.0f, hoverY);
  tick();
  button(2);
  tick(2);
  EXPECT_EQ(idA(), 0);
  EXPECT_EQ(idB(), 28);

  // The ratio slider clamps to 0..1.
  ASSERT_TRUE(hover("A/B ratio"));
  button(1);
  tick(2);
  for (const float x : {5000.0f, -5000.0f}) {
    move(x, hoverY);
    tick();
    const float ratio = options().debug_texture_cmp_line->value.floatValue();
    EXPECT_EQ(ratio, x > 0 ? 1.0f : 0.0f);
  }
  button(2);
  tick(2);

  ASSERT_TRUE(hover("A / B"));
  click();
  EXPECT_FALSE(app->debugCompareAB);
  EXPECT_EQ(idB(), idA());
}

TEST_F(OverlayWindowTest, DebugTab_DumpAllChannelsWritesEachChannelOnce) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(startShown(640, 480));
  const std::filesystem::path dumps = std::filesystem::path(folder.path()) / "dumps";
  std::filesystem::create_directories(dumps);
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dumps);

  ASSERT_TRUE(openDebugTab());
  ASSERT_TRUE(hover("Dump all channels"));
  button(1);
  tick(2);
  button(2);
  // The release frame presses the button; the tick after it dumps.
  for (int i = 0; i < 4 && !std::filesystem::exists(dumps / "DebugChannel.01.DBG_TEX_RGB_CURR_COLOR.png"); ++i)
    tick();
  EXPECT_FALSE(app->dumpDebugChannelsRequest) << "the request lasts one frame";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dumps)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 29);
  EXPECT_TRUE(std::filesystem::exists(dumps / "DebugChannel.01.DBG_TEX_RGB_CURR_COLOR.png"));
  EXPECT_TRUE(std::filesystem::exists(dumps / "DebugChannel.28.DBG_TEX_OPAQUE_DEPTH.png"));
  EXPECT_TRUE(std::filesystem::exists(dumps / "DebugChannel.29.DBG_TEX_NONE.png"));

  // Once: later frames write nothing again.
  std::filesystem::remove_all(dumps / "DebugChannel.01.DBG_TEX_RGB_CURR_COLOR.png");
  tick(3);
  EXPECT_FALSE(std::filesystem::exists(dumps / "DebugChannel.01.DBG_TEX_RGB_CURR_COLOR.png"));
  std::filesystem::current_path(saved);
}

TEST_F(OverlayWindowTest, Input_TheOverlayKeepsWhatItWants) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(startShown(640, 480));
  app->pauseFlags = 1;
  ASSERT_TRUE(hover("Debug"));
  tick(2);
  QWidget* viewport = testWindow(app->mainWindow())->viewportWidget();
  const QPointF over(hoverX, hoverY);
  QMouseEvent moveOver(QEvent::MouseMove, over, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  app->overlayRefreshFrames = 0;
  EXPECT_TRUE(app->viewportMouseEvent(&moveOver));
  EXPECT_EQ(app->overlayRefreshFrames, 2) << "drawn again for two frames";
  // A press the overlay takes goes no further: the navigation never sees it.
  const auto middle = [&](const QPointF& at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier);
    EXPECT_TRUE(QApplication::sendEvent(viewport, &press));
    const int operation = app->mouseNavigation()->operation;
    QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::MiddleButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);
    return operation;
  };
  EXPECT_EQ(middle(over), MouseNavigation::kNone);
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  EXPECT_FALSE(app->viewportKeyEvent(&key)) << "nothing of the overlay is active";

  const QPointF away(double(viewport->width()) - 3.0, double(viewport->height()) - 3.0);
  QMouseEvent moveAway(QEvent::MouseMove, away, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  app->viewportMouseEvent(&moveAway);
  tick(2);
  EXPECT_FALSE(app->viewportMouseEvent(&moveAway));
  // Past the overlay, input reaches the navigation only while rendering runs.
  EXPECT_EQ(middle(away), MouseNavigation::kNone) << "paused";
  app->pauseFlags = 0;
  EXPECT_EQ(middle(away), MouseNavigation::kPan) << "away from the overlay the middle button pans";
}

TEST_F(OverlayWindowTest, Look_DebugWindowOverTheFrame) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(startShown(1300, 900));
  QWidget* viewport = testWindow(app->mainWindow())->viewportWidget();
  viewport->setFixedSize(1280, 720);
  // The swap chain follows the viewport's resizes, which a hidden frame holds back.
  testWindow(app->mainWindow())->viewportFrame()->show();
  QCoreApplication::processEvents();
  app->pauseFlags = 1;
  ASSERT_TRUE(openDebugTab());
  ASSERT_TRUE(hover("A / B"));
  click();
  app->pauseFlags = 0;
  tickFrames(2);
  AppRenderer& renderer = *app->appRenderer();
  ASSERT_EQ(renderer.width, 1280);
  ASSERT_EQ(renderer.height, 720);
  const QImage frame = readBackBuffer(renderer, int(renderer.lastBackBufferIndex));
  if (const char* path = std::getenv("SOLVANE_OVERLAY_WINDOW")) EXPECT_TRUE(frame.save(path));
  // Text is drawn: the window holds many light pixels on its dark ground.
  ImGuiWindow* w = overlayWindow();
  ASSERT_NE(w, nullptr);
  int light = 0;
  for (int y = int(w->Pos.y); y < int(w->Pos.y + w->Size.y); ++y)
    for (int x = int(w->Pos.x); x < int(w->Pos.x + w->Size.x); ++x)
      light += qGray(frame.pixel(x, y)) > 200 ? 1 : 0;
  EXPECT_GT(light, 200);
}

}  // namespace
}  // namespace apptest
