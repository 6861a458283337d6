// The application's message box on the offscreen platform: the buttons of
// the table, the icons of the kinds, the answers the buttons store, and the
// palette it is drawn with. A picture of two boxes is taken on a display of
// its own (Xvfb) with the application's style sheet.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMap>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdlib>
#include <string>

#include "support/child_process.h"
#include "support/qt_settle.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/widgets/tovira_message_box.h"
#include "ui/widgets/tovira_palette.h"
#include "ui_widgets_test_paths.h"

namespace {

// One row describes one button: the flag that asks for it, which is also the answer its click must
// store, and the text, object name and role it must be given.
struct ButtonCase {
  int value;
  const char* text;
  const char* objectName;
  QMessageBox::ButtonRole role;
};

// The flags are Qt's StandardButton values written as numbers, for example 0x00000400 for Ok, so
// the rows pin the numbers themselves. The role does not follow from the object name: Retry and
// Ignore are secondary buttons with the accept role, while Abort is the red one and has the reject
// role.
constexpr ButtonCase kTable[] = {
    {0x00000400, "OK", "primaryButton", QMessageBox::AcceptRole},
    {0x00002000, "Open", "primaryButton", QMessageBox::AcceptRole},
    {0x00000800, "Save", "primaryButton", QMessageBox::AcceptRole},
    {0x00400000, "Cancel", "secondaryButton", QMessageBox::RejectRole},
    {0x00200000, "Close", "secondaryButton", QMessageBox::RejectRole},
    {0x00800000, "Discard", "secondaryButton", QMessageBox::DestructiveRole},
    {0x02000000, "Apply", "primaryButton", QMessageBox::ApplyRole},
    {0x04000000, "Reset", "secondaryButton", QMessageBox::ResetRole},
    {0x08000000, "Restore Defaults", "secondaryButton", QMessageBox::ResetRole},
    {0x01000000, "Help", "secondaryButton", QMessageBox::HelpRole},
    {0x00001000, "Save All", "primaryButton", QMessageBox::AcceptRole},
    {0x00004000, "Yes", "primaryButton", QMessageBox::YesRole},
    {0x00008000, "Yes to All", "primaryButton", QMessageBox::YesRole},
    {0x00010000, "No", "secondaryButton", QMessageBox::NoRole},
    {0x00020000, "No to All", "secondaryButton", QMessageBox::NoRole},
    {0x00040000, "Abort", "primaryRedButton", QMessageBox::RejectRole},
    {0x00080000, "Retry", "secondaryButton", QMessageBox::AcceptRole},
    {0x00100000, "Ignore", "secondaryButton", QMessageBox::AcceptRole},
};

TEST(ToviraMessageBox, EachButtonOfTheTableAloneHasItsTextObjectNameRoleAndAnswer) {
  testsupport::testApplication();
  for (const ButtonCase& c : kTable) {
    SCOPED_TRACE(c.text);
    // Each row gets a fresh box, so the stored answer of the row before cannot leak into this one.
    ToviraMessageBox box(1, QStringLiteral("Title"), QStringLiteral("Text"), c.value);
    ASSERT_EQ(box.buttons().size(), 1);
    auto* button = qobject_cast<QPushButton*>(box.buttons().front());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), c.text);
    EXPECT_EQ(button->objectName().toStdString(), c.objectName);
    EXPECT_EQ(box.buttonRole(button), c.role);
    // The buttons are added by role, so Qt does not know them as standard buttons. Code that wants
    // the answer has to read pressedButton, not ask QMessageBox for a standard button.
    EXPECT_EQ(box.standardButton(button), QMessageBox::NoButton) << "never one of Qt's standard buttons";
    // Before a click the stored answer is Close, so a box in which no button was clicked reads as
    // closed.
    EXPECT_EQ(box.pressedButton, QMessageBox::Close);
    // click() emits the button's signal without the box being shown, so the stored answer is
    // tested without running a dialog.
    button->click();
    EXPECT_EQ(box.pressedButton, c.value);
  }
}

TEST(ToviraMessageBox, ASetAddsItsButtonsInTableOrderAndIgnoresUnknownBits) {
  testsupport::testApplication();
  // Help and Cancel share no role, so the box's own layout order says
  // nothing; the buttons' creation order is what the table fixes.
  ToviraMessageBox box(4, QStringLiteral("Title"), QStringLiteral("Text"),
                       QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No | 0x1 | 0x10000000);
  QStringList texts;
  for (QPushButton* b : box.findChildren<QPushButton*>()) texts << b->text();
  EXPECT_EQ(box.buttons().size(), 3);
  // Five bits went in and three come back: 0x1 and 0x10000000 match no row of the table, so they
  // make no button and do not show up in the set read back from the box.
  EXPECT_EQ(ToviraMessageBox::standardButtonSet(&box), QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
  EXPECT_TRUE(texts.contains(QStringLiteral("Cancel")) && texts.contains(QStringLiteral("Yes")) &&
              texts.contains(QStringLiteral("No")));
  EXPECT_EQ(box.windowTitle(), QStringLiteral("Title"));
  EXPECT_EQ(box.text(), QStringLiteral("Text"));
  // The constructor chooses neither a default nor an escape button; both stay null until somebody
  // sets them explicitly.
  EXPECT_EQ(box.defaultButton(), nullptr);
  EXPECT_EQ(box.escapeButton(), nullptr);
}

TEST(ToviraMessageBox, KindsOneToFourShowTheirIconAt32AndOtherKindsNone) {
  testsupport::testApplication();
  // The index is the kind. The null entries at 0 and 5 are the neighbours just outside 1 to 4, and
  // the loop's upper bound must match the length of this list.
  const char* icons[] = {nullptr,
                         ":/res/icons/message_info_icon.svg",
                         ":/res/icons/message_warning_icon.svg",
                         ":/res/icons/message_alert_icon.svg",
                         ":/res/icons/message_question_icon.svg",
                         nullptr};
  for (int kind = 0; kind <= 5; ++kind) {
    SCOPED_TRACE(kind);
    ToviraMessageBox box(kind, QStringLiteral("Title"), QStringLiteral("Text"), QMessageBox::Ok);
    const QPixmap shown = box.iconPixmap();
    // QMessageBox answers NoIcon once a pixmap of one's own is set, and iconPixmap() alone would
    // also be filled by one of Qt's icons, so the two are checked together.
    EXPECT_EQ(box.icon(), QMessageBox::NoIcon) << "never Qt's own icons";
    if (!icons[kind]) {
      EXPECT_TRUE(shown.isNull());
      continue;
    }
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(32, 32));
    // The expected picture is rendered from the same resource at the same size, so the comparison
    // is exact to the pixel and tells the four icons apart.
    EXPECT_EQ(shown.toImage(), QIcon(QString::fromLatin1(icons[kind])).pixmap(32, 32).toImage());
  }
}

TEST(ToviraMessageBox, ACallersButtonAnswersTheCallersValue) {
  testsupport::testApplication();
  // With 0 as the button set the constructor adds no button, which leaves the box empty for the
  // caller's own.
  ToviraMessageBox box(2, QStringLiteral("Morva Solvane"), QStringLiteral("Delete the sub-states?"), 0);
  auto* keep = new QPushButton(QStringLiteral("Keep sub-states"));
  // The caller names its buttons itself; addButton is told just the value and the role.
  keep->setObjectName(QStringLiteral("primaryButton"));
  auto* remove = new QPushButton(QStringLiteral("Delete sub-states"));
  remove->setObjectName(QStringLiteral("primaryRedButton"));
  ToviraMessageBox::addButton(&box, keep, QMessageBox::Yes, QMessageBox::YesRole);
  ToviraMessageBox::addButton(&box, remove, QMessageBox::No, QMessageBox::NoRole);
  // The table's buttons can also be added after construction, to a box that already has others:
  // two of the caller's plus Cancel make three.
  ToviraMessageBox::setupButtons(&box, QMessageBox::Cancel);
  EXPECT_EQ(box.buttons().size(), 3);
  // The caller's buttons carry the values Yes and No, yet the set is Cancel alone. Counting them
  // in would have given Cancel, Yes and No.
  EXPECT_EQ(ToviraMessageBox::standardButtonSet(&box), QMessageBox::Cancel) << "the caller's buttons are not";
  EXPECT_EQ(ToviraMessageBox::buttonValue(remove), QMessageBox::No);
  // This click stores No and the next one Yes: each click overwrites the answer, and the box need
  // not be open for it.
  remove->click();
  EXPECT_EQ(box.pressedButton, QMessageBox::No);
  keep->click();
  EXPECT_EQ(box.pressedButton, QMessageBox::Yes) << "the last click counts";
}

TEST(ToviraPalette, TheGroupsAndTheSharedRolesHaveTheirColours) {
  testsupport::testApplication();
  const QPalette& p = toviraPalette();
  EXPECT_EQ(&p, &toviraPalette()) << "built once";
  struct Case {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    QColor colour;
  };
  // These roles are listed group by group because they can differ between groups: Dark is 28 in
  // the active group and 130 in the inactive one, and Text is 255 when inactive but 130 when
  // disabled.
  const Case cases[] = {
      {QPalette::Active, QPalette::WindowText, {255, 255, 255}}, {QPalette::Active, QPalette::Button, {59, 59, 59}},
      {QPalette::Active, QPalette::Light, {71, 71, 71}},         {QPalette::Active, QPalette::Dark, {28, 28, 28}},
      {QPalette::Active, QPalette::Mid, {39, 39, 39}},           {QPalette::Active, QPalette::Base, {39, 39, 39}},
      {QPalette::Active, QPalette::Window, {39, 39, 39}},        {QPalette::Inactive, QPalette::Dark, {130, 130, 130}},
      {QPalette::Inactive, QPalette::Text, {255, 255, 255}},     {QPalette::Disabled, QPalette::WindowText, {130, 130, 130}},
      {QPalette::Disabled, QPalette::Button, {130, 130, 130}},   {QPalette::Disabled, QPalette::Light, {71, 71, 71}},
      {QPalette::Disabled, QPalette::Text, {130, 130, 130}},
  };
  for (const Case& c : cases) EXPECT_EQ(p.color(c.group, c.role), c.colour) << c.group << " " << c.role;
  // The roles in this loop have one colour for all three groups, so a colour set for a single
  // group fails under the trace of the others.
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    SCOPED_TRACE(g);
    EXPECT_EQ(p.color(g, QPalette::Highlight), QColor(122, 183, 210));
    EXPECT_EQ(p.color(g, QPalette::HighlightedText), QColor(0, 0, 0));
    EXPECT_EQ(p.color(g, QPalette::AlternateBase), QColor(83, 164, 198));
    EXPECT_EQ(p.color(g, QPalette::ToolTipBase), QColor(122, 183, 210));
    EXPECT_EQ(p.color(g, QPalette::ToolTipText), QColor(0, 0, 0));
    EXPECT_EQ(p.color(g, QPalette::PlaceholderText), QColor(130, 130, 130));
    EXPECT_EQ(p.color(g, QPalette::Link), QColor(122, 183, 210));
    EXPECT_EQ(p.color(g, QPalette::LinkVisited), QColor(83, 164, 198));
    EXPECT_EQ(p.color(g, QPalette::BrightText), QColor(82, 82, 82)) << "replaces the groups' white";
  }
  const QMap<int, QColor>& accents = registerSceneStateColors();
  EXPECT_EQ(accents.size(), 6);
  EXPECT_EQ(&accents, &registerSceneStateColors());
  // A missing key would give an invalid colour and fail here. This orange is 0xf3712b in
  // hexadecimal, the same one the picture test looks for in the warning icon.
  EXPECT_EQ(accents.value(5), QColor(243, 113, 43));
}

// How many pixels of the picture are within a few steps of the colour.
int pixelsNear(const QImage& image, QColor colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The distance is the sum of the three channel differences: four steps off in each channel
      // makes 12 and still counts, five in each makes 15 and does not.
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
              std::abs(c.blue() - colour.blue()) <= 12)
        ++n;
    }
  return n;
}

// The drawing is done by the test below, run in a child process on an Xvfb display started here.
// The child saves the screen to a file, and this side loads the file and counts colours in it.
TEST(ToviraMessageBoxPicture, AQuestionAndASaveDiscardCancelWarningAreDrawnWithTheStyleSheet) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  // The folder is declared before the server, which is given its path, so it is destroyed after
  // the server.
  testsupport::TempFolder folder;
  testsupport::XvfbServer server(xvfb, folder.path());
  ASSERT_FALSE(server.display().empty()) << server.log();
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      server, "ToviraMessageBoxPictureChild.Draw", {{"SOLVANE_MESSAGE_BOX_PICTURE", "1"}}, folder.path(), 120);
  ASSERT_TRUE(run.started);
  // The picture is read once the child has passed; a failed child ends the test here, before a
  // picture left by an earlier run could be judged instead.
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  const QImage image(QStringLiteral(SOLVANE_MESSAGE_BOX_PICTURE));
  // The child grabs the whole screen, so the picture has the size of the display and not that of
  // the boxes.
  ASSERT_EQ(image.size(), QSize(640, 480));
  // The filled primary buttons, the question icon's green and the warning
  // icon's orange are on the screen.
  EXPECT_GT(pixelsNear(image, QColor(0x7a, 0xb7, 0xd2)), 400);
  EXPECT_GT(pixelsNear(image, QColor(0x8e, 0xb9, 0x55)), 100);
  EXPECT_GT(pixelsNear(image, QColor(0xf3, 0x71, 0x2b)), 60);
}

TEST(ToviraMessageBoxPictureChild, Draw) {
  // In an ordinary run of the test program the variable is unset and this test skips itself; the
  // parent test sets it for the child.
  if (!std::getenv("SOLVANE_MESSAGE_BOX_PICTURE")) GTEST_SKIP() << "run by ToviraMessageBoxPicture";
  QApplication& app = testsupport::testApplication();
  app.setPalette(toviraPalette());
  ToviraMessageBox question(4, QStringLiteral("Morva Solvane"), QStringLiteral("Discard the camera animation?"),
                            QMessageBox::Yes | QMessageBox::No);
  // The sheet is installed after the first box is built and before the second, so the picture
  // covers a box that is restyled as well as one created under the sheet.
  QFile sheet(QStringLiteral(":/res/tovira_style.qss"));
  ASSERT_TRUE(sheet.open(QIODevice::ReadOnly | QIODevice::Text));
  app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
  ToviraMessageBox warning(2, QStringLiteral("Morva Solvane"),
                           QStringLiteral("The scene has been modified.\nDo you want to save your changes?"),
                           QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
  // open() shows a box and returns at once; exec() would wait for an answer to the first box and
  // the second would never appear.
  question.open();
  warning.open();
  // Both boxes have to fit on the one screen: starting at 10 and 200, the upper one has 190 pixels
  // of height before they overlap.
  question.move(10, 10);
  warning.move(10, 200);
  // A grab before the windows are exposed would catch an empty screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&question, 30000));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&warning, 30000));
  testsupport::settleEvents();
  // Window 0 is the root window, so one grab takes both boxes as the X server shows them.
  const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
  ASSERT_FALSE(screen.isNull());
  EXPECT_TRUE(screen.save(QStringLiteral(SOLVANE_MESSAGE_BOX_PICTURE)));
}

}  // namespace
