// The status strip of the program's window in a started application: the
// state tags and the viewport border drawn on a real display, the render
// statistics, the timed messages, the scene counters, the live-link
// reactions and the collision and physical-sky mirrors. Boxes are answered
// through the message layer's test hook.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/props/scene_props.h"
#include "app/shell/log_manager.h"
#include "app/shell/room_app.h"
#include "main_window_fixture.h"
#include "support/change_buffer.h"
#include "support/free_port.h"
#include "support/live_link_host.h"
#include "support/qt_settle.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "support/xvfb_server.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui_mainwindow_test_paths.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/live_link_brena.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"

namespace apptest {
namespace {

// Drives the status strip of a started program window and reads back its texts, style sheets,
// visibility and pixels. Each test is mostly a table: a row sets a state through a window call or
// an application signal, then checks the result. Rows run in order in one window, so what a row
// leaves behind is either cleared first or part of the next check. Two tests need a process of
// their own; a plain TEST starts them by name and passes an environment variable, without which
// the child test skips itself. Tests that lend stack objects to the window or its services put the
// pointers back before those objects die.
constexpr uint64_t kGiB = uint64_t(1) << 30;
// The statistics tests compare these exactly, as text inside a style sheet, so a difference of one
// in any channel fails.
const QColor kRed(225, 22, 28), kOrange(243, 113, 43), kYellow(243, 184, 48), kGreen(144, 191, 87);

// A version 2 manager whose host grants what `granted` says.
struct HostCapabilities : zvdx::ILiveLink2Manager {
  bool sendNodeTransform(const ZUtils::CharString&, const ZUtils::Transform&) override { return false; }
  bool isActive() const override { return false; }
  // The range check comes before the array read, so an index outside 0 to 3 answers false. In the
  // tables below index 1 goes with the Lights tab, 2 with the Objects tab and 3 with the transform
  // tool bar.
  bool hostCapability(int index) const override { return index >= 0 && index < 4 && granted[size_t(index)]; }
  // All false at first: a new host grants nothing until a test says so.
  std::array<bool, 4> granted = {};
};

// QColor::name() gives lower-case #rrggbb, so kRed (225, 22, 28) becomes "QLabel {color:
// #e1161c;}". The comparison is by character, spaces included.
QString sheetOf(const QColor& c) { return QStringLiteral("QLabel {color: %1;}").arg(c.name()); }

class StatusStripApp : public ProgramWindowAppTest {
 protected:
  // 0x7f covers bits 0 to 6, which takes in each flag the tables here set, from 0x01 to 0x40.
  void clearFlags() { window().setStatusFlag(0x7f, false); }
  // A plain one-device reading that tests copy and then change in the fields they are about.
  // Memory is 1 GiB used of a 6 GiB budget on an 8 GiB device, which gives a green label.
  static zvdx::RenderStats stats() {
    zvdx::RenderStats s;
    // Fields not set below must be zero rather than stack leftovers, above all the deviceLoad
    // entries past the devices a test fills in.
    std::memset(&s, 0, sizeof s);
    s.samples = 12;
    s.samplesPerSecond = 30.0f;
    s.elapsedSeconds = 1.5f;
    s.lastFrameSeconds = 0.004f;
    s.deviceCount = 1;
    s.deviceMemorySize = 8 * kGiB;
    s.gpuMemoryBudget = 6 * kGiB;
    s.gpuMemoryUsage = kGiB;
    return s;
  }
};

// --- State tags and the viewport border, on a real display ---

enum class Border { None, Dashed, Dotted, Solid };

// Turns the value into text so that a failed EXPECT_STREQ prints "dashed" against "dotted" instead
// of bare numbers. None takes the default branch.
const char* borderName(Border b) {
  switch (b) {
    case Border::Dashed: return "dashed";
    case Border::Dotted: return "dotted";
    case Border::Solid: return "solid";
    default: return "none";
  }
}

// The border along the frame's top row, from the longest run of pixels of
// `color` and the share of the row they cover.
Border borderOf(const QImage& image, const QColor& color) {
  // Each channel may be off by up to 11, so slight blending along the line still counts as the
  // border's colour.
  auto near = [&](QRgb p) {
    return std::abs(qRed(p) - color.red()) < 12 && std::abs(qGreen(p) - color.green()) < 12 &&
           std::abs(qBlue(p) - color.blue()) < 12;
  };
  int longest = 0, run = 0, hits = 0;
  // Four pixels at either end are left out to keep the corners from counting. An image 100 wide is
  // read from x = 4 to 95, 92 pixels; one of 8 or fewer gives no pixels and so None.
  const int y = 0, from = 4, to = image.width() - 4;
  for (int x = from; x < to; ++x) {
    if (near(image.pixel(x, y))) {
      ++hits;
      // The run is raised before it is compared, so the longest run is right even when it reaches
      // the end of the row.
      longest = std::max(longest, ++run);
    } else {
      run = 0;
    }
  }
  // This must come before the full-row check: with an empty range both counts are 0 and the row
  // would pass as Solid.
  if (hits == 0) return Border::None;
  if (hits == to - from) return Border::Solid;
  // The length of a run tells dashes from dots: 6 pixels on and 4 off gives a longest run of 6 and
  // so Dashed, while 2 on and 2 off gives Dotted.
  return longest >= 5 ? Border::Dashed : Border::Dotted;
}

// The strip's picture goes into the same folder as the main window's picture.
const std::string kStripPicture =
    (std::filesystem::path(SOLVANE_MAIN_WINDOW_PICTURE).parent_path() / "status_strip.png").string();

// The variable does two jobs: it lets the child test run and tells it where to save the picture.
// The screen is larger than the 1100x700 window the child opens.
TEST(StatusStripDisplay, StateTagsAndViewportBorderOnARealDisplay) {
  runChildOnDisplay("StatusStripApp.ChildDrawsStateTags", "1280x800x24", [](const std::string&) {
    return std::map<std::string, std::string>{{"SOLVANE_STATUS_PICTURE", kStripPicture}};
  });
}

TEST_F(StatusStripApp, ChildDrawsStateTags) {
  const char* picture = std::getenv("SOLVANE_STATUS_PICTURE");
  if (!picture) GTEST_SKIP() << "run by StatusStripDisplay";
  // A fatal assertion inside a helper returns from the helper alone. The wrapper ends the test
  // too, so it does not go on with a window that never started.
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1100, 700)));
  ToviraQMainWindow& w = window();
  w.viewportFrame()->show();
  testsupport::settleEvents();
  const QColor highlight = toviraPalette().color(QPalette::Highlight);
  // Rows with two flags fix which one wins. 0x11 and 0x30 keep the live-link colour but take the
  // dashed or dotted border of the paused or idle flag, 0x50 is 0x10 with 0x40 added, and 0x0c
  // shows that 0x04 goes before 0x08. The resolution tag is gone in the rows with 0x01 or 0x20.
  const struct {
    uint32_t flags;
    const char* text;
    QColor color;
    Border border;
    bool resolutionShown;
  } cases[] = {
      {0x01, "PAUSED", kYellow, Border::Dashed, false},
      {0x20, "IDLE", kYellow, Border::Dotted, false},
      {0x10, "LIVE LINK", highlight, Border::Solid, true},
      {0x11, "PAUSED LIVE LINK", highlight, Border::Dashed, false},
      {0x30, "IDLE LIVE LINK", highlight, Border::Dotted, false},
      {0x50, "LIVE LINK BRENA", highlight, Border::Solid, true},
      {0x04, "HQ RENDERING", QColor(119, 178, 42), Border::Solid, true},
      {0x02, "CAMERA RECORDING", QColor(231, 69, 73), Border::Solid, true},
      {0x08, "VIEWPORT CAPTURE", QColor(177, 96, 159), Border::Solid, true},
      {0x0c, "HQ RENDERING", QColor(119, 178, 42), Border::Solid, true},
      {0x00, "RENDERING", toviraPalette().color(QPalette::PlaceholderText), Border::None, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Setting a flag adds to those already set, so without this the second row would run with 0x21
    // instead of 0x20.
    clearFlags();
    w.setStatusFlag(c.flags, true);
    // The new style has to be applied and laid out before the frame is grabbed, or the picture
    // could still show the previous row.
    testsupport::settleEvents();
    EXPECT_EQ(w.stateTag()->text().toStdString(), c.text);
    const QImage frame = w.viewportFrame()->grab().toImage();
    // The frame's border is 2 px: its second row is the border's too.
    EXPECT_STREQ(borderName(borderOf(frame, c.color)), borderName(c.border));
    // borderOf reads row 0 of what it is given, so the second row is cut out as an image one pixel
    // high.
    if (c.border != Border::None) {
      EXPECT_STREQ(borderName(borderOf(frame.copy(0, 1, frame.width(), 1), c.color)), borderName(c.border));
    }
    // The tag box pulses in brightness only.
    const QImage tags = w.statusTagBox()->grab().toImage();
    // A point near the left edge at half height, meant to meet the box's fill and not the letters.
    const QColor shown = tags.pixelColor(2, tags.height() / 2);
    // Hue and saturation are compared but not brightness, as the pulse may be at any point when
    // the box is grabbed. The tolerances take up the rounding that dimming an 8-bit colour brings.
    EXPECT_NEAR(shown.hsvHueF(), c.color.hsvHueF(), 0.02) << shown.name().toStdString();
    EXPECT_NEAR(shown.hsvSaturationF(), c.color.hsvSaturationF(), 0.05) << shown.name().toStdString();
    EXPECT_EQ(w.resolutionTag()->isVisibleTo(&w), c.resolutionShown);
    // The last row has no flag and is the one that expects the timer at rest.
    EXPECT_EQ(w.tagBlinkTimer()->isActive(), c.flags != 0);
  }
  // The state text is white and bold.
  w.stateTag()->ensurePolished();
  // ensurePolished has to run first: it works the style sheet into the label's palette and font,
  // which may hold the defaults until then.
  EXPECT_EQ(w.stateTag()->palette().color(QPalette::WindowText), QColor(Qt::white));
  EXPECT_TRUE(w.stateTag()->font().bold());

  // The responsive-desktop tag beside the state tag.
  w.setResponsiveDesktop(true);
  // A call with no bits changes no flag. The tag is read after it, so the check does not depend on
  // setResponsiveDesktop redrawing the strip by itself.
  w.setStatusFlag(0, false);
  testsupport::settleEvents();
  EXPECT_EQ(w.responsiveDesktopTag()->text().toStdString(), "(RESPONSIVE DESKTOP)  ");
  w.responsiveDesktopTag()->ensurePolished();
  EXPECT_EQ(w.responsiveDesktopTag()->palette().color(QPalette::WindowText), QColor(QStringLiteral("coral")));
  EXPECT_TRUE(w.responsiveDesktopTag()->isVisibleTo(&w));
  // geometry() is relative to the parent widget, so this comparison holds only while both tags
  // share one parent.
  EXPECT_LT(w.responsiveDesktopTag()->geometry().right(), w.stateTag()->geometry().left());

  // A picture of the strip during a high-quality render with a loading
  // bar and both counters.
  w.setStatusFlag(0x04, true);
  // Warnings come first and errors second: 2 warnings and 3 errors. Neither is zero, so both
  // counters are in the picture.
  w.onWarningOrErrorChange(2, 3);
  // 400 of a maximum of 1000 draws the bar 40 % full.
  w.progressBar()->setValue(400);
  w.progressBar()->show();
  w.updateRenderStats(stats());
  testsupport::settleEvents();
  // Saving an image does not create folders, so a missing one would make the save below fail.
  std::filesystem::create_directories(std::filesystem::path(picture).parent_path());
  EXPECT_TRUE(w.statusStrip()->grab().save(QString::fromUtf8(picture)));
}

TEST_F(StatusStripApp, BlinkTimerRunsExactlyWhileAFlagIsSet) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  EXPECT_EQ(w.stateTag()->text(), QStringLiteral("RENDERING"));
  EXPECT_FALSE(w.tagBlinkTimer()->isActive());
  // One flag at a time, so each must start the timer by itself. 0x40 is not among them; the tables
  // here use it together with 0x10.
  for (uint32_t flag : {0x01u, 0x02u, 0x04u, 0x08u, 0x10u, 0x20u}) {
    SCOPED_TRACE(flag);
    w.setStatusFlag(flag, true);
    EXPECT_TRUE(w.tagBlinkTimer()->isActive());
    EXPECT_EQ(w.tagBlinkTimer()->interval(), 150);
    w.setStatusFlag(flag, false);
    EXPECT_EQ(w.stateTag()->text(), QStringLiteral("RENDERING"));
    EXPECT_FALSE(w.tagBlinkTimer()->isActive());
    EXPECT_EQ(w.viewportFrame()->styleSheet(), QStringLiteral("QFrame { margin: 2px; border: none; }"));
  }
  // Clearing one of two flags keeps it running, with the other's tag.
  w.setStatusFlag(0x01, true);
  // The flags are now 0x11. Taking 0x01 away leaves 0x10, so the tag must fall back to the live
  // link rather than to RENDERING.
  w.setStatusFlag(0x10, true);
  w.setStatusFlag(0x01, false);
  EXPECT_EQ(w.stateTag()->text(), QStringLiteral("LIVE LINK"));
  EXPECT_TRUE(w.tagBlinkTimer()->isActive());
  // A pulse keeps the hue and only dims it, at most to half.
  const QColor highlight = toviraPalette().color(QPalette::Highlight);
  // Taken before events run again, so no timer tick can have changed the sheet yet. The wait below
  // runs the event loop, and its 30 seconds leave ample room for a 150 ms timer on a slow machine.
  const QString unpulsed = w.statusTagBox()->styleSheet();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.statusTagBox()->styleSheet() != unpulsed; }, 30000))
      << "a pulse";
  const QString sheet = w.statusTagBox()->styleSheet();
  // The colour is read out of the sheet's text: the first '#' and the six digits after it make the
  // 7 characters of #rrggbb.
  const int at = sheet.indexOf(QLatin1Char('#'));
  ASSERT_GE(at, 0) << sheet.toStdString();
  const QColor pulsed(sheet.mid(at, 7));
  EXPECT_NEAR(pulsed.hsvHueF(), highlight.hsvHueF(), 0.02);
  // A little under one half, to leave room for rounding to 8-bit channels.
  EXPECT_GE(pulsed.valueF(), 0.49);
  w.setStatusFlag(0x10, false);
  EXPECT_FALSE(w.tagBlinkTimer()->isActive());
  // Without the responsive desktop the prefix is empty.
  EXPECT_EQ(w.responsiveDesktopTag()->text(), QString());
}

// --- Statistics ---

TEST_F(StatusStripApp, StatisticsGiveSpeedMemoryAndDeviceTextsAndColours) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  const struct {
    const char* name;
    // The rows sit on the edges of the colour steps: 9.99 is still red and 10 is orange, 15.99 is
    // still orange and 16 is yellow, and 25 is green. A comparison that takes the wrong side of 10
    // or 16 fails here.
    float fps;
    // The tool tip is worked out from these: available is budget less used, 6 - 1 = 5 GB, and
    // other processes hold total less budget, 8 - 6 = 2 GB. Both stop at zero. 7.5 used of a
    // budget of 6 gives 0.00 available, and a budget of 10 on a total of 8 gives 0.00 for the
    // others; unsigned subtraction without that stop would wrap to a huge number.
    uint64_t used, budget, total;
    // The memory colour goes by used against total: 6 of 8 GB is 75 % and yellow, 6.8 of 8 is 85 %
    // and orange, 7.5 of 8 is about 94 % and red. kGiB * 4 / 5 rounds down, so the 85 % row lies a
    // fraction of a byte below the exact share. A total of 0 has no share and must stay green.
    QColor fpsColor, memoryColor;
    const char* memoryText;
    const char* memoryTip;  // empty: not checked
  } cases[] = {
      {"fps 9.99", 9.99f, kGiB, 6 * kGiB, 8 * kGiB, kRed, kGreen, "  1.00GB",
       "Primary device total memory: 8.00 GB\nPrimary device available memory: 5.00 GB\n"
       "Used by other processes: 2.00 GB"},
      {"fps 10", 10.0f, kGiB, 6 * kGiB, 8 * kGiB, kOrange, kGreen, "  1.00GB", ""},
      {"fps 15.99", 15.99f, kGiB, 6 * kGiB, 8 * kGiB, kOrange, kGreen, "  1.00GB", ""},
      {"fps 16", 16.0f, kGiB, 6 * kGiB, 8 * kGiB, kYellow, kGreen, "  1.00GB", ""},
      {"fps 25", 25.0f, kGiB, 6 * kGiB, 8 * kGiB, kGreen, kGreen, "  1.00GB", ""},
      {"fps 0", 0.0f, kGiB, 6 * kGiB, 8 * kGiB, kRed, kGreen, "  1.00GB", ""},
      {"memory 75 %", 30.0f, 6 * kGiB, 7 * kGiB, 8 * kGiB, kGreen, kYellow, "  6.00GB", ""},
      {"memory 85 %", 30.0f, 6 * kGiB + kGiB * 4 / 5, 7 * kGiB, 8 * kGiB, kGreen, kOrange, "  6.80GB", ""},
      {"used above budget", 30.0f, 15 * kGiB / 2, 6 * kGiB, 8 * kGiB, kGreen, kRed, "  7.50GB",
       "Primary device total memory: 8.00 GB\nPrimary device available memory: 0.00 GB\n"
       "Used by other processes: 2.00 GB"},
      {"budget above total", 30.0f, kGiB, 10 * kGiB, 8 * kGiB, kGreen, kGreen, "  1.00GB",
       "Primary device total memory: 8.00 GB\nPrimary device available memory: 9.00 GB\n"
       "Used by other processes: 0.00 GB"},
      {"total 0", 30.0f, 3 * kGiB / 2, 2 * kGiB, 0, kGreen, kGreen, "  1.50GB",
       "Primary device total memory: 0.00 GB\nPrimary device available memory: 0.50 GB\n"
       "Used by other processes: 0.00 GB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each row, so that no value of the row before it carries over.
    zvdx::RenderStats s = stats();
    s.samplesPerSecond = c.fps;
    s.gpuMemoryUsage = c.used;
    s.gpuMemoryBudget = c.budget;
    s.deviceMemorySize = c.total;
    w.updateRenderStats(s);
    // Padded with spaces to six characters with two decimals: 9.99 becomes "  9.99" and 10 becomes
    // " 10.00".
    EXPECT_EQ(w.fpsLabel()->text(), QStringLiteral("%1").arg(double(c.fps), 6, 'f', 2));
    EXPECT_EQ(w.fpsLabel()->styleSheet(), sheetOf(c.fpsColor));
    EXPECT_EQ(w.memoryLabel()->text().toStdString(), c.memoryText);
    EXPECT_EQ(w.memoryLabel()->styleSheet(), sheetOf(c.memoryColor));
    // An empty expected tip means the row does not look at it, not that the label has none.
    if (*c.memoryTip) {
      EXPECT_EQ(w.memoryLabel()->toolTip().toStdString(), c.memoryTip);
    }
    // The rows with fps 0 and total 0 are the ones where a division could give such text.
    for (const QString& text : {w.fpsLabel()->text(), w.fpsLabel()->toolTip(), w.memoryLabel()->toolTip()}) {
      EXPECT_FALSE(text.contains(QLatin1String("nan"), Qt::CaseInsensitive)) << text.toStdString();
      EXPECT_FALSE(text.contains(QLatin1String("inf"), Qt::CaseInsensitive)) << text.toStdString();
    }
  }
  // The frame time splits into render and post-process time; fps 0 stays finite.
  zvdx::RenderStats s = stats();
  // The two parts of the expected tip add up to 100000 ms, so a rate of 0 counts as a long but
  // finite frame: 100000 - 4 = 99996 ms for the render.
  s.samplesPerSecond = 0.0f;
  w.updateRenderStats(s);
  EXPECT_EQ(w.fpsLabel()->toolTip(),
            QStringLiteral("Render time: 1.50 s\nSamples accumulated: 12\nLast render+post time: 99996.00+4.00 ms"));
  // At 200 samples a second a frame lasts 5 ms, less than the 8 ms of the last frame. The render
  // part would be -3 ms and must show as 0.00.
  s.samplesPerSecond = 200.0f;
  s.lastFrameSeconds = 0.008f;
  w.updateRenderStats(s);
  EXPECT_TRUE(w.fpsLabel()->toolTip().endsWith(QStringLiteral("Last render+post time: 0.00+8.00 ms")))
      << w.fpsLabel()->toolTip().toStdString();
}

TEST_F(StatusStripApp, DeviceLabelCountsEqualNamesAndShowsTheBalance) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  // Equal names are counted together even when they are not neighbours: A, B, A gives "2 x A, B".
  // Loads become whole percentages, 0.4, 0.3 and 0.3 giving 40:30:30, and devices with no load are
  // left out, so 1, 0, 0 gives just "100". A single device has neither list nor balance in its
  // tip.
  const struct {
    QStringList names;
    int count;
    std::vector<float> loads;
    const char* text;
    const char* tipStart;  // empty: no tool tip
    const char* tipEnd;
  } cases[] = {
      {{"A", "A", "B"}, 3, {0.4f, 0.3f, 0.3f}, "3", "2 x A, B", "Device balance 40:30:30"},
      {{"A", "B"}, 2, {0.6f, 0.4f}, "A, B", "A, B\n", "Device balance 60:40"},
      {{"A", "B", "A"}, 3, {1.0f, 0.0f, 0.0f}, "3", "2 x A, B", "Device balance 100"},
      {{"A", "A"}, 2, {0.5f, 0.5f}, "2 x A", "2 x A", "Device balance 50:50"},
      {{"A"}, 1, {1.0f}, "A", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Emptied by hand so that a row sees what its own update writes. The single-device row follows
    // one with a tip and expects none.
    w.deviceLabel()->setToolTip(QString());
    w.setDeviceNames(c.names);
    zvdx::RenderStats s = stats();
    s.deviceCount = c.count;
    // Entries past the row's loads keep the zero from stats(). The loop does not check the array's
    // size, so a new row must not have more loads than deviceLoad has entries.
    for (size_t i = 0; i < c.loads.size(); ++i) s.deviceLoad[i] = c.loads[i];
    w.updateRenderStats(s);
    EXPECT_EQ(w.deviceLabel()->text().toStdString(), c.text);
    const std::string tip = w.deviceLabel()->toolTip().toStdString();
    if (!*c.tipStart) {
      EXPECT_EQ(tip, "");
      continue;
    }
    // rfind with position 0 can match at the very start only, which makes it a test for a prefix.
    EXPECT_EQ(tip.rfind(c.tipStart, 0), 0u) << tip;
    EXPECT_TRUE(QString::fromStdString(tip).endsWith(QString::fromLatin1(c.tipEnd))) << tip;
  }
}

// --- Messages, counters and the live link ---

TEST_F(StatusStripApp, MessagesAreColouredByErrorOrWarningInAnyCase) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  const QString red = QStringLiteral("QStatusBar { color: red }");
  const QString yellow = QStringLiteral("QStatusBar { color: yellow }");
  // `before` puts a message up first, so the rows with "Scene loaded" prove that a plain message
  // takes the earlier colour away. A text with both words is red: error goes before warning.
  const struct {
    const char* before;
    const char* text;
    QString sheet;
  } cases[] = {
      {"", "Texture Error: missing", red},        {"", "ERROR: Failed to save image", red},
      {"", "WARNING: slow device", yellow},       {"", "a warning", yellow},
      {"an error", "Scene loaded", QString()},    {"WARNING: x", "Scene loaded", QString()},
      {"", "error and warning", red},             {"", "plain", QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    w.showStatusMessage(QString::fromLatin1(c.before), 0);
    w.showStatusMessage(QString::fromLatin1(c.text), 10000);
    EXPECT_EQ(w.statusStripBar()->styleSheet(), c.sheet);
    EXPECT_EQ(w.statusMessage(), QString::fromLatin1(c.text));
    // The timeout is read back, not waited for.
    EXPECT_EQ(w.statusMessageTimeout(), 10000);
  }
}

TEST_F(StatusStripApp, LoadingBarHidesWhenTheMessageEndsAndItIsFull) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  QProgressBar* bar = w.progressBar();
  EXPECT_EQ(bar->parentWidget(), w.statusStrip());
  EXPECT_EQ(bar->maximum(), 1000);
  // Three states of the bar: half full, full, and -1 for one that was reset and given no value.
  // The half-full bar has to stay, since loading is not over when a message ends.
  const struct {
    int value;
    bool hidden;
  } cases[] = {{500, false}, {1000, true}, {-1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    bar->reset();
    if (c.value >= 0) bar->setValue(c.value);
    bar->show();
    w.showStatusMessage(QStringLiteral("Loading"), 0);
    // The empty message after "Loading" is what ends the message and makes the strip look at the
    // bar.
    w.showStatusMessage(QString(), 0);
    // isHidden() asks about the bar's own state, not that of its parents, so the answer does not
    // depend on the window being on screen.
    EXPECT_EQ(bar->isHidden(), c.hidden);
  }
}

TEST_F(StatusStripApp, CountersFollowTheLogAndOpenTheLogFiltered) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  // The log manager's counts reach the buttons.
  emit app->logManager()->sceneWarningOrErrorChange(0, 3);
  // Lets the counts arrive even if the connection is queued.
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.warningCounter()->isHidden());
  EXPECT_FALSE(w.errorCounter()->isHidden());
  EXPECT_EQ(w.errorCounter()->text(), QStringLiteral("3"));
  EXPECT_EQ(w.errorCounter()->toolTip(), QStringLiteral("Click to see scene errors"));
  // The counts swap sides, so a button shown before must now hide and the other must come up; a
  // count of 0 hides its button.
  w.onWarningOrErrorChange(12, 0);
  EXPECT_FALSE(w.warningCounter()->isHidden());
  EXPECT_EQ(w.warningCounter()->text(), QStringLiteral("12"));
  EXPECT_TRUE(w.errorCounter()->isHidden());

  const struct {
    QToolButton* button;
    bool wrn;
  } clicks[] = {{w.errorCounter(), false}, {w.warningCounter(), true}};
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.wrn);
    QSignalSpy filter(&w, &ToviraQMainWindow::setLogFilter);
    // The error counter is hidden at this point. click() works on a hidden button all the same, as
    // long as it is enabled.
    c.button->click();
    ASSERT_EQ(filter.count(), 1);
    const QList<QVariant> args = filter.takeFirst();
    // The third argument follows the button that was clicked, while the fourth is true for both.
    EXPECT_EQ(args, (QList<QVariant>{false, false, c.wrn, true}));
  }
}

// The menu runs an event loop of its own, which a process whose earlier
// application quit no longer runs: the check gets a process of its own.
TEST(StatusStripCounters, ContextMenuClearClearsTheCounters) {
  testsupport::TempFolder scratch;
  testsupport::ChildProcess::Options options;
  // Without this variable the child test would skip itself and the menu would go unchecked.
  options.set = {{"SOLVANE_COUNTER_MENU", "1"}};
  const testsupport::SelfTestRun run =
      testsupport::runSelfTest("StatusStripApp.ChildClearsCountersFromTheMenu", options, scratch.path(), 120);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.passed()) << run.out << run.err;
}

TEST_F(StatusStripApp, ChildClearsCountersFromTheMenu) {
  if (!std::getenv("SOLVANE_COUNTER_MENU")) GTEST_SKIP() << "run by StatusStripCounters";
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  // "Clear" asks for cleared counters, which the log manager answers
  // with zeros.
  w.onWarningOrErrorChange(1, 3);
  QSignalSpy clear(&w, &MainWindowBase::requestClearWarningAndErrorCounters);
  QStringList entries;
  // The menu belongs to the button and runs its own event loop.
  QTimer poll;
  // The signal emitted below does not return while the menu is open, so the menu has to be worked
  // from inside its own event loop. The timer must therefore be running before the signal is
  // emitted.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* menu = w.errorCounter()->findChild<QMenu*>();
    // The first ticks may come before the menu exists or is on screen; they leave the timer
    // running and try again.
    if (!menu || !menu->isVisible()) return;
    // Stopped before the entry is triggered, so that events run by it cannot enter this function a
    // second time.
    poll.stop();
    for (QAction* a : menu->actions()) entries << a->text();
    menu->actions().front()->trigger();
    // trigger() runs the action but does not close the menu. Closing it ends the menu's event loop
    // and lets the emit below return.
    menu->close();
  });
  poll.start(10);
  emit w.errorCounter()->customContextMenuRequested(QPoint(2, 2));
  EXPECT_EQ(entries, QStringList{QStringLiteral("Clear")});
  EXPECT_EQ(clear.count(), 1);
  // The zeros may come back through queued events, so these run before the counters are read.
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.warningCounter()->isHidden());
  EXPECT_TRUE(w.errorCounter()->isHidden());
}

TEST_F(StatusStripApp, LiveLinkHostLocksTheFileActionsAndShowsTheLiveTag) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  // The loop below checks whatever the list holds; the fixed size keeps it from passing on a list
  // that has lost an action.
  ASSERT_EQ(w.liveLinkLockedActions.size(), 5);
  // A port of 0 in the last two fields means that this listener is not up, and the message then
  // names the other one alone. The waiting row comes again after the connected one to prove that
  // the actions unlock, and states 2 and 3 both count as connected.
  const struct {
    LiveLinkInfo info;
    const char* message;
    const char* status;
    bool locked, startEnabled, stopEnabled, portEnabled;
    const char* tag;
  } cases[] = {
      {{1, 20701, false, 20701, 20702}, "Waiting for live link on port 20701 and 20702",
       "Status: listening on port 20701 and livelink2 port 20702", false, false, true, true, "RENDERING"},
      {{1, 20701, false, 20701, 0}, "Waiting for live link on port 20701",
       "Status: listening on port 20701; livelink2 not listening", false, false, true, true, "RENDERING"},
      {{1, 0, false, 0, 20702}, "Waiting for live link on livelink2 port 20702",
       "Status: listening on livelink2 port 20702 only", false, false, true, true, "RENDERING"},
      {{2, 20701, true}, "Zorv live link established on port 20701", "Status: connected on port 20701", true, false,
       false, false, "LIVE LINK"},
      {{1, 20701, false, 20701, 20702}, "Waiting for live link on port 20701 and 20702",
       "Status: listening on port 20701 and livelink2 port 20702", false, false, true, true, "RENDERING"},
      {{3, 20801, true}, "Zorv live link established on port 20801", "Status: connected on port 20801", true, false,
       false, false, "LIVE LINK"},
      {{0, 20701, false}, "", "Status: server not running", false, true, false, true, "RENDERING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Gives the last row something to clear: its expected empty message could otherwise be one
    // that was never set.
    w.showStatusMessage(QStringLiteral("before"), 0);
    emit app->liveLinkToggled(c.info);
    EXPECT_EQ(w.statusMessage().toStdString(), c.message);
    EXPECT_EQ(w.liveLinkStatusAction()->text().toStdString(), c.status);
    for (QAction* a : w.liveLinkLockedActions) EXPECT_EQ(a->isEnabled(), !c.locked) << a->text().toStdString();
    EXPECT_EQ(w.recentFilesMenu()->isEnabled(), !c.locked);
    EXPECT_EQ(w.homeButton()->isEnabled(), !c.locked);
    EXPECT_EQ(w.assetLibraryAction()->isEnabled(), !c.locked);
    EXPECT_EQ(w.liveLinkStartAction()->isEnabled(), c.startEnabled);
    EXPECT_EQ(w.liveLinkStopAction()->isEnabled(), c.stopEnabled);
    EXPECT_EQ(w.liveLinkPortAction()->isEnabled(), c.portEnabled);
    EXPECT_EQ(w.stateTag()->text().toStdString(), c.tag);
    // The mask keeps the two live-link bits. Only 0x10 may be set when connected, as there is no
    // shared session here.
    EXPECT_EQ(w.statusFlags() & 0x50u, c.locked ? 0x10u : 0u);
    const QString border = w.viewportFrame()->styleSheet();
    EXPECT_EQ(border.contains(QStringLiteral("2px solid ") + toviraPalette().color(QPalette::Highlight).name()),
              c.locked)
        << border.toStdString();
  }

  // A live host locks the edit tool bars; the transform bar stays in sight
  // when the host lets objects move.
  ASSERT_FALSE(w.editToolBars.isEmpty());
  HostCapabilities host;
  // Only index 3 is granted, the one that keeps the transform bar in sight.
  host.granted = {false, false, false, true};
  zvdx::LiveLinkServices* services = app->liveLinkServices();
  ASSERT_NE(services, nullptr);
  // The services hold a plain pointer to this stack object, which must be swapped back before the
  // test ends.
  services->liveLink2 = &host;
  w.updateLiveLinkLayout(2);
  // The transform bar is checked for being shown, not for being usable.
  for (QToolBar* bar : w.editToolBars) EXPECT_FALSE(bar->isEnabled()) << bar->objectName().toStdString();
  EXPECT_FALSE(w.transformToolBar()->isHidden());
  services->liveLink2 = services->liveLink2Manager.get();
  // State 0 has to undo both effects: the bars are enabled again and those that were hidden come
  // back.
  w.updateLiveLinkLayout(0);
  for (QToolBar* bar : w.editToolBars) {
    EXPECT_TRUE(bar->isEnabled()) << bar->objectName().toStdString();
    EXPECT_FALSE(bar->isHidden()) << bar->objectName().toStdString();
  }
}

TEST_F(StatusStripApp, ALiveHostsCapabilitiesChooseTheTabsAndTheTransformBar) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  zvdx::LiveLinkServices* services = app->liveLinkServices();
  ASSERT_NE(services, nullptr);
  ToviraSideBar* bar = w.sidePanels().rightBar;
  ASSERT_NE(bar, nullptr);
  HostCapabilities host;
  services->liveLink2 = &host;
  // Each grant is tried apart from the Lights or Objects tab it does not belong to, so a mix-up of
  // indexes shows. The last row grants nothing and still expects everything, because state 0 does
  // not ask the host.
  const struct {
    int state;
    std::array<bool, 4> granted;
    bool lights, objects, transformBar;
  } cases[] = {
      {3, {false, true, false, false}, true, false, false},
      {3, {false, false, true, true}, false, true, true},
      {2, {false, false, false, false}, false, false, false},
      // Without a host everything is granted again.
      {0, {false, false, false, false}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " lights " << c.lights << " objects " << c.objects);
    // The grants have to be in place before the mode is applied, since that call reads them.
    host.granted = c.granted;
    w.applyLiveLinkMode(c.state);
    // A negative index means that the bar has no such tab.
    EXPECT_EQ(bar->sideTabIndex(QStringLiteral("Lights")) >= 0, c.lights);
    EXPECT_EQ(bar->sideTabIndex(QStringLiteral("Objects")) >= 0, c.objects);
    EXPECT_EQ(!w.transformToolBar()->isHidden(), c.transformBar);
  }
  services->liveLink2 = services->liveLink2Manager.get();
}

// A host that stays connected starts a job with other grants: no change of
// the live-link state tells the window, the load of the job's scene does.
TEST_F(StatusStripApp, AHostsSceneLoadAppliesTheLayoutOfItsJob) {
  // Set before the application starts, so that it listens on a port known to the peer below.
  liveLinkPortAtStart = testsupport::freeLoopbackPort(1);
  ASSERT_NE(liveLinkPortAtStart, 0);
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  ToviraQMainWindow& w = window();
  zvdx::LiveLinkServices* services = app->liveLinkServices();
  ASSERT_NE(services, nullptr);
  ToviraSideBar* bar = w.sidePanels().rightBar;
  HostCapabilities host;
  host.granted = {false, true, true, false};
  services->liveLink2 = &host;
  // Runs a query while holding the live-link lock and returns its result. The hold lasts until f()
  // has been evaluated and is then let go, so the link can make progress between two polls.
  const auto underLock = [&](auto&& f) {
    const zvdx::LiveLinkLockHold hold(services);
    return f();
  };

  // Declared before the peer, so the folder with its script files is removed after the peer is
  // gone.
  testsupport::TempFolder folder;
  const std::string scene = folder / "scene.bin", go = folder / "go", done = folder / "done";
  testsupport::writeFileBytes(scene, testsupport::ChangeBuffer(1).appended(kStatesRoom).complete().bytes());
  // The peer follows this script and stops at each "wait:" until the named file is there. The test
  // sets the pace by writing `go` and `done`.
  testsupport::LiveLinkHost peer(liveLinkPortAtStart, {"hello", "wait:" + go, "send:" + scene, "wait:" + done, "close"},
                                 folder / "host.txt");
  ASSERT_TRUE(peer.started());
  ASSERT_TRUE(testsupport::waitUntil([&] { return peer.printed("hello 0"); }, testsupport::kProcessStartSeconds))
      << peer.output();
  int port = 0;
  ASSERT_TRUE(testsupport::waitUntil([&] { return underLock([&] { return app->core()->getLiveLinkState(&port); }) == 2; }));
  // The tick is run by hand: it is what brings the connected state to the window.
  app->onIdleTick();
  ASSERT_EQ(w.liveLinkLayoutState(), 2);
  EXPECT_GE(bar->sideTabIndex(QStringLiteral("Lights")), 0) << "the first grants";

  // The grants change before the peer is told to send, so they are the ones in force when the
  // scene loads. The connection stays in state 2 throughout.
  host.granted = {false, false, true, false};
  // The file is empty; its being there is the signal.
  testsupport::writeFileBytes(go, std::vector<uint8_t>{});
  zvdx::ToviraZorvDistributedRenderer* endpoint = services->distributedRenderer.get();
  // Waits until the scene has arrived at the endpoint, because a tick before that would have
  // nothing to load.
  ASSERT_TRUE(testsupport::waitUntil([&] { return underLock([&] { return endpoint->hasPendingChanges(); }); }));
  app->onIdleTick();
  EXPECT_TRUE(app->core()->scene->liveLinkSceneLoaded);
  EXPECT_LT(bar->sideTabIndex(QStringLiteral("Lights")), 0) << "the grants of the job whose scene loaded";
  EXPECT_GE(bar->sideTabIndex(QStringLiteral("Objects")), 0);
  EXPECT_TRUE(w.sidePanels().materialLister->isHidden());

  // Lets the peer reach its last step and close, so that its exit code can be checked.
  testsupport::writeFileBytes(done, std::vector<uint8_t>{});
  EXPECT_EQ(peer.wait(testsupport::kProcessStartSeconds), 0);
  services->liveLink2 = services->liveLink2Manager.get();
}

TEST_F(StatusStripApp, SharedSessionAddsItsFlagAndUnlocksTheSessionAction) {
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  ToviraQMainWindow& w = window();
  zvdx::LiveLinkServices* services = app->liveLinkServices();
  if (!services || !services->brenaController) GTEST_SKIP() << "no shared-session controller on this core";
  // A client whose state the test sets.
  struct FixedState : zvdx::OfflineBrenaSessionControl {
    // Atomic, so that a read on another thread while the test changes it stays well defined.
    std::atomic<int> value{kIdle};
    int getState(ZUtils::CharString* text) override {
      // The text is optional: callers that want the state alone may pass null.
      if (text) *text = ZUtils::CharString();
      return value.load();
    }
  };
  auto owned = std::make_unique<FixedState>();
  // Kept before the ownership moves to the services. It stays valid as long as this controller is
  // not replaced.
  FixedState* control = owned.get();
  services->brenaController = std::move(owned);
  // A session state of 0 leaves the plain live link, 0x10. States 2 and 3 add 0x40, which makes
  // 0x50 and changes the tag.
  const struct {
    int session;
    const char* tag;
    uint32_t flags;
  } cases[] = {{0, "LIVE LINK", 0x10}, {2, "LIVE LINK BRENA", 0x50}, {3, "LIVE LINK BRENA", 0x50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    control->value = c.session;
    emit app->liveLinkToggled(LiveLinkInfo{2, 20701, true});
    EXPECT_EQ(w.stateTag()->text().toStdString(), c.tag);
    EXPECT_EQ(w.statusFlags() & 0x50u, c.flags);
    // The window may have no such action, in which case this check is left out.
    if (QAction* session = w.brenaSessionAction()) {
      EXPECT_EQ(session->isEnabled(), c.session != 0);
    }
    // Going back to waiting must clear both bits, and it gives the next row a start without them.
    emit app->liveLinkToggled(LiveLinkInfo{1, 20701, false, 20701, 20702});
    EXPECT_EQ(w.statusFlags() & 0x50u, 0u);
  }
  control->value = 0;
}

// --- Collisions and the physical-sky entry ---

TEST_F(StatusStripApp, CollisionsSwitchOnlyActsWhileItsActionIsEnabled) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  QAction* collision = w.action(17);
  ASSERT_NE(collision, nullptr);
  QWidget eyeHeight, eyeLabel;
  QToolButton settings;
  settings.setCheckable(true);
  w.eyeHeightBox = &eyeHeight;
  w.eyeHeightLabel = &eyeLabel;
  w.collisionsSettingsButton = &settings;
  // The order of the rows matters, as the property carries over. The third row is silent and finds
  // collisions already on, so nothing changes and no message comes. The last row is just as silent
  // but follows a switch to off: the property changes, the action follows it and runs the switch
  // again, and that second run gives the message.
  const struct {
    bool enabled, on, silent, settingsChecked;
    bool acts;
    const char* message;
  } cases[] = {
      {false, false, false, false, false, "unchanged"}, {true, true, false, false, true, "Collisions enabled"},
      {true, true, true, false, true, "unchanged"},     {true, false, false, true, true, "Collisions disabled"},
      // The Collision action follows the changed property and runs the
      // switch again, not silent.
      {true, true, true, false, true, "Collisions enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    collision->setEnabled(c.enabled);
    settings.setChecked(c.settingsChecked);
    // Starts out the opposite of what is expected, so the check passes only if the call changed
    // it.
    eyeHeight.setVisible(!c.on);
    const bool before = app->sceneProps()->camCollisionsUI();
    w.showStatusMessage(QStringLiteral("unchanged"), 0);
    EXPECT_EQ(w.setCollisions(c.on, c.silent), c.acts);
    EXPECT_EQ(w.statusMessage().toStdString(), c.message);
    // While the action is disabled the property must keep the value it had before the call.
    EXPECT_EQ(app->sceneProps()->camCollisionsUI(), c.acts ? c.on : before);
    if (!c.acts) continue;
    EXPECT_EQ(eyeHeight.isHidden(), !c.on);
    EXPECT_EQ(eyeLabel.isHidden(), !c.on);
    EXPECT_EQ(settings.isHidden(), !c.on);
    // The button has to come out unchecked whichever way the switch went; the row that turns
    // collisions off starts with it checked.
    EXPECT_FALSE(settings.isChecked());
  }
  w.eyeHeightBox = w.eyeHeightLabel = nullptr;
  w.collisionsSettingsButton = nullptr;
}

TEST_F(StatusStripApp, PhysicalSkyEntryIsOfferedOnceWhileTheSceneHasASun) {
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  ToviraQMainWindow& w = window();
  zvdx::Scene& scene = *app->core()->scene;
  // The room's own sun goes for a start without one.
  zvdx::LightEx* roomSun = scene.sunLight;
  scene.sunLight = nullptr;
  QComboBox sky;
  sky.addItem(QStringLiteral("Color"), 0);
  sky.addItem(QStringLiteral("Image"), 1);
  QWidget settingsParent;
  // Put inside a parent because it is the parent that gets shown and hidden. The parent owns this
  // widget and deletes it.
  auto* settings = new QWidget(&settingsParent);
  w.skyModeBox = &sky;
  w.physicalSkySettings = settings;
  // Watches from before the first update, so the count at the end covers the adding, selecting and
  // removing of the entry.
  QSignalSpy changes(&sky, qOverload<int>(&QComboBox::currentIndexChanged));
  w.updatePhysicalSkyEntry();
  // findData looks for the entry's value, not its text; -1 means there is none.
  EXPECT_EQ(sky.findData(2), -1);
  if (roomSun)
    scene.sunLight = roomSun;
  else
    scene.createDefaultSun(false);
  // 2 is also the value stored with the physical-sky entry, so the update has to select that
  // entry.
  app->core()->rendererOptions->env_use_texture->setValue(zvdx::Variant(int32_t(2)));
  // Called three times to prove that the entry is added once: the two entries from above plus one
  // make 3.
  for (int i = 0; i < 3; ++i) w.updatePhysicalSkyEntry();
  EXPECT_EQ(sky.count(), 3);
  ASSERT_EQ(sky.findData(2), 2);
  EXPECT_EQ(sky.itemText(2), QStringLiteral("Physical sky"));
  EXPECT_EQ(sky.currentIndex(), 2);
  EXPECT_FALSE(settingsParent.isHidden());
  // With another sky mode chosen the settings must go, even though the sun is still there.
  app->core()->rendererOptions->env_use_texture->setValue(zvdx::Variant(int32_t(0)));
  w.updatePhysicalSkyEntry();
  EXPECT_TRUE(settingsParent.isHidden());
  // Without a sun the entry has to be taken out again, not just left unselected.
  scene.sunLight = nullptr;
  w.updatePhysicalSkyEntry();
  EXPECT_EQ(sky.findData(2), -1);
  scene.sunLight = roomSun;
  EXPECT_EQ(changes.count(), 0);  // the box's signals stay blocked
  // Both widgets die with this function, so the window must let go of them first.
  w.skyModeBox = nullptr;
  w.physicalSkySettings = nullptr;
}

}  // namespace
}  // namespace apptest
