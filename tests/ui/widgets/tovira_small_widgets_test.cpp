// The small widgets on the offscreen platform: the delete button's two
// clicks and the look its pending state selects, the combo box and the
// wheel, the camera drag payload, the scene-state status pages and the
// progress bar's outline.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>
#include <memory>
#include <vector>

#include "support/qt_test_application.h"
#include "ui/widgets/tovira_mime_data.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace {

// Beside the icon, in the background the style sheet gives.
QColor centreColour(QWidget* w) { return w->grab().toImage().pixelColor(3, 3); }

// The first click arms the button and starts the timer; a click while it is armed emits
// deleteTriggered and stops the timer, and the timer running out disarms without a signal. The
// test goes through both ways out of the armed state and checks property, timer and painted colour
// each time.
TEST(ToviraDeleteToolButton, ASecondClickWithinTwoSecondsDeletesAndOtherwiseItDisarms) {
  testsupport::testApplication();
  // The rule the application's style sheet has for the armed button.
  QWidget host;
  // The second rule matches on the property's value. Qt doesn't evaluate such a selector again by
  // itself when the property changes, so the button has to have its style applied anew on each
  // change; the colour checks below depend on that.
  host.setStyleSheet(QStringLiteral("ToviraDeleteToolButton { background: rgb(0, 0, 200); border: none; }"
                                    "ToviraDeleteToolButton[confirmationPending=\"true\"] { background: rgb(200, 0, 0); }"));
  // The host owns the button and its style sheet reaches it as a child.
  auto* button = new ToviraDeleteToolButton(&host);
  button->resize(40, 40);
  host.show();
  QApplication::processEvents();
  int deleted = 0;
  QObject::connect(button, &ToviraDeleteToolButton::deleteTriggered, [&deleted] { ++deleted; });
  EXPECT_EQ(button->defaultAction()->text(), QStringLiteral("Delete"));
  EXPECT_FALSE(button->confirmationPending());
  EXPECT_EQ(centreColour(button), QColor(0, 0, 200));

  QTest::mouseClick(button, Qt::LeftButton);
  // Read through the property system, as the style sheet reads it, and not through the getter.
  EXPECT_TRUE(button->property("confirmationPending").toBool());
  EXPECT_EQ(button->confirmationTimer()->interval(), 2000);
  EXPECT_EQ(centreColour(button), QColor(200, 0, 0)) << "the armed look applies at once";
  ASSERT_TRUE(button->confirmationTimer()->isActive()) << "the second click comes within the two seconds";
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(deleted, 1);
  EXPECT_FALSE(button->confirmationPending());
  EXPECT_FALSE(button->confirmationTimer()->isActive());
  EXPECT_EQ(centreColour(button), QColor(0, 0, 200));

  // Armed a second time, to let the timer and not a click end it.
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(button->confirmationPending());
  // Disarming is the timer's work: two seconds, once.
  EXPECT_EQ(button->confirmationTimer()->interval(), 2000);
  EXPECT_TRUE(button->confirmationTimer()->isSingleShot());
  (void)QTest::qWaitFor([&] { return !button->confirmationPending(); }, 30000);
  // The wait above ends as soon as the button is disarmed. Its 30 seconds only leave room for a
  // slow machine; the two seconds are checked by the interval.
  EXPECT_FALSE(button->confirmationPending()) << "two seconds without a click disarm it";
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(centreColour(button), QColor(0, 0, 200));
  // After the timeout a click has to count as a first click again: it arms the button and the
  // number of deletions stays 1.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(deleted, 1) << "the next click arms it again";
  EXPECT_TRUE(button->confirmationPending());
}

// A combo box in a scroll area taller than its view.
struct ScrolledCombo {
  // The content is 2000 pixels high in a view of 300, so the vertical bar has a range to scroll.
  // The middle item is current, which leaves the wheel an item to go to in either direction.
  ScrolledCombo() {
    auto* content = new QWidget;
    content->setMinimumSize(200, 2000);
    combo = new ToviraComboBox(content);
    combo->addItems({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    combo->setCurrentIndex(1);
    combo->setGeometry(10, 10, 120, 24);
    // The scroll area takes ownership of the content, and with it of the combo box, its child.
    area.setWidget(content);
    area.resize(240, 300);
    area.show();
    // The layout and the scroll bar's range are settled only once the pending events have run.
    QApplication::processEvents();
  }
  // One notch of the wheel towards the user, an angle delta of -120, over a point inside the 120
  // by 24 combo box. In the list that is one item down, in the area a scroll down.
  void wheel(Qt::KeyboardModifiers modifiers) {
    const QPoint at(20, 12);
    QWheelEvent event(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    // Qt hands the wheel on to the parents only for events from the system;
    // sendEvent would clear the mark.
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(combo, &event);
  }
  // Members are initialised in the order they are declared, so the application must stay ahead of
  // the scroll area, which is a widget and needs it.
  QApplication& app = testsupport::testApplication();
  QScrollArea area;
  ToviraComboBox* combo = nullptr;
};

TEST(ToviraComboBox, TheWheelScrollsTheAreaUnlessCtrlIsHeldThenItChangesTheItem) {
  ScrolledCombo s;
  QScrollBar* bar = s.area.verticalScrollBar();
  // Without a range to scroll, the check that the area moved could not succeed.
  ASSERT_GT(bar->maximum(), 0);
  s.wheel(Qt::NoModifier);
  EXPECT_EQ(s.combo->currentIndex(), 1);
  EXPECT_GT(bar->value(), 0) << "the area scrolled";
  // The position after the plain wheel is the mark for the next one: with Ctrl the combo box uses
  // the event up, so the item goes from 1 to 2 and the bar stays where it is.
  const int scrolled = bar->value();
  s.wheel(Qt::ControlModifier);
  EXPECT_EQ(s.combo->currentIndex(), 2);
  EXPECT_EQ(bar->value(), scrolled);
}

TEST(ToviraComboBox, ThePopupFitsTheWidestItemAndAScrollBarWhenItScrolls) {
  testsupport::testApplication();
  ToviraComboBox combo;
  combo.addItems({QStringLiteral("a"), QStringLiteral("a much longer entry"), QStringLiteral("mid")});
  const int widest = QFontMetrics(combo.view()->font()).horizontalAdvance(QStringLiteral("a much longer entry"));
  // Three items fit within the combo box's default limit of visible items, so the popup doesn't
  // scroll and the widest text alone sets the width.
  fitComboPopupWidth(&combo);
  EXPECT_EQ(combo.view()->minimumWidth(), widest);
  // With two visible items for three entries the popup scrolls. The second fit starts from the
  // text width again and adds one scroll bar's width, so that the bar doesn't cover the longest
  // entry.
  combo.setMaxVisibleItems(2);
  fitComboPopupWidth(&combo);
  EXPECT_EQ(combo.view()->minimumWidth(), widest + combo.style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}

TEST(ToviraMimeData, ACameraDragPutsItsFormatFirstAndForeignDataCarriesNoCamera) {
  testsupport::testApplication();
  auto* slot = reinterpret_cast<CameraConfig*>(0x1234);  // never dereferenced
  const QString format = QStringLiteral("application/x-solvane-camera");
  ASSERT_EQ(ToviraMimeData::cameraFormat(), format);

  ToviraMimeData drag;
  // The text is set before the camera, yet the camera format has to come first in formats(): its
  // place doesn't follow the order of the calls. It is listed once, and the text stays available.
  drag.setText(QStringLiteral("Camera 1"));
  drag.setCamera(slot, 3);
  EXPECT_EQ(drag.formats().value(0), format);
  EXPECT_EQ(drag.formats().count(format), 1);
  EXPECT_TRUE(drag.hasFormat(format));
  EXPECT_TRUE(drag.hasText());
  EXPECT_EQ(ToviraMimeData::camera(drag), slot);
  EXPECT_EQ(ToviraMimeData::groupIndex(drag), 3);
  EXPECT_EQ(QMetaType::type("CameraConfigGroupIdxPair"), qMetaTypeId<CameraConfigGroupIdxPair>());

  struct Case {
    const char* what;
    std::function<std::unique_ptr<QMimeData>()> make;
  };
  // Only a payload of the camera type makes a drag a camera drag. Neither the class, nor bytes
  // stored under the camera's format name, nor a payload of another type is enough.
  const Case foreign[] = {
      {"plain data", [] {
         auto d = std::make_unique<QMimeData>();
         d->setText(QStringLiteral("x"));
         return d;
       }},
      {"our data without a payload", [] { return std::make_unique<ToviraMimeData>(); }},
      {"our data with bytes under the camera format", [] {
         auto d = std::make_unique<ToviraMimeData>();
         d->setData(QStringLiteral("application/x-solvane-camera"), QByteArray("camera"));
         return std::unique_ptr<QMimeData>(std::move(d));
       }},
      {"our data with another payload", [] {
         auto d = std::make_unique<ToviraMimeData>();
         d->payload = QVariant(QStringLiteral("not a camera"));
         return std::unique_ptr<QMimeData>(std::move(d));
       }},
  };
  for (const Case& c : foreign) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<QMimeData> d = c.make();
    // Data without a camera answers a null pointer and group 0. The null pointer is the sign to
    // test for, since 0 is an ordinary number for an index.
    EXPECT_EQ(ToviraMimeData::camera(*d), nullptr);
    EXPECT_EQ(ToviraMimeData::groupIndex(*d), 0);
    EXPECT_FALSE(d->hasFormat(format));
    EXPECT_FALSE(d->formats().contains(format));
  }
}

TEST(ToviraStateStatusWidget, SevenPagesCarryTheirTextsIconsAndColours) {
  testsupport::testApplication();
  // The colours are registered before the widget is made: the pages carry them as text in their
  // style sheets, and a key without a colour answers magenta.
  registerSceneStateColors();
  ToviraStateStatusWidget status;
  struct Page {
    const char* text;
    QColor color;
  };
  const QColor green(104, 148, 46), orange(243, 113, 43);
  // The order is the page index, so a page that is moved or inserted has to move here too. The
  // green and the orange are the colours of keys 4 and 5 in the next test.
  const Page pages[] = {
      {"Using selected state.", QColor(130, 130, 130)},
      {"Updated sub-state.", green},
      {"Created a new sub-state.", green},
      {"Switched sub-state.", green},
      {"Modified! Update or create sub-state.", orange},
      {"Modified! Create new sub-state.", orange},
      {"Modified! Update or create new state.", orange},
  };
  ASSERT_EQ(status.count(), 7);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    QWidget* page = status.widget(i);
    auto* message = page->findChild<QLabel*>(QStringLiteral("stateStatusMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QString::fromLatin1(pages[i].text));
    // QColor::name() gives the colour as hexadecimal: the green (104, 148, 46) makes "color:
    // #68942e".
    EXPECT_EQ(message->styleSheet(), QStringLiteral("color: ") + pages[i].color.name());
    EXPECT_EQ(page->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    // The icon's label is found by exclusion, as the one that isn't the message. A third label on
    // a page would make this ambiguous.
    QLabel* icon = nullptr;
    for (QLabel* l : page->findChildren<QLabel*>())
      if (l != message) icon = l;
    ASSERT_NE(icon, nullptr);
    const QPixmap shown = icon->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(20, 20)) << "the icon was found and scaled";
  }
}

TEST(SceneStateColors, TheSixKeysHaveTheirColoursAndAMissingKeyIsMagenta) {
  registerSceneStateColors();
  // Registering twice must change nothing, since more than one caller may do it; the tests here do
  // so themselves.
  registerSceneStateColors();
  const QColor expected[] = {{215, 152, 49}, {231, 69, 73}, {142, 185, 85},
                             {227, 187, 76}, {104, 148, 46}, {243, 113, 43}};
  for (int key = 0; key < 6; ++key) EXPECT_EQ(sceneStateColor(key), expected[key]) << key;
  // 6 and -1 lie just outside the keys 0 to 5 at either end. The answer is a colour that stands
  // out, not an invalid one.
  EXPECT_EQ(sceneStateColor(6), QColor(Qt::magenta));
  EXPECT_EQ(sceneStateColor(-1), QColor(Qt::magenta));
}

TEST(ToviraProgressBar, TheCornersAreDrawnInTheOutlineColour) {
  testsupport::testApplication();
  ToviraProgressBar bar(QColor(10, 200, 30));
  bar.setRange(0, 100);
  bar.setValue(50);
  bar.resize(200, 20);
  const QImage image = bar.grab().toImage();
  // In a bar of 200 by 20 the last pixel is (199, 19), so these are two opposite corners. The
  // third check, in the middle, makes sure the outline colour doesn't fill the whole bar.
  EXPECT_EQ(image.pixelColor(0, 0), QColor(10, 200, 30));
  EXPECT_EQ(image.pixelColor(199, 19), QColor(10, 200, 30));
  EXPECT_NE(image.pixelColor(100, 10), QColor(10, 200, 30)) << "the bar itself shows inside";
}

TEST(ToviraSizeHint, AnswersTheStoredSize) {
  testsupport::testApplication();
  // The template puts a settable size hint on top of any widget class it is given, here a list,
  // whose own hint is no longer asked.
  ToviraSizeHint<QListWidget> list;
  list.hint = QSize(123, 45);
  EXPECT_EQ(list.sizeHint(), QSize(123, 45));
}

}  // namespace
