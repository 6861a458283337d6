// The browser view without a browser engine: what it shows, its background
// and its navigation, which loads nothing.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>

#include "platform/cef/q_cef_setting.h"
#include "platform/cef/q_cef_view.h"
#include "support/qt_test_application.h"

namespace {

QString shownAddress(const QCefView& view) {
  const auto* label = view.findChild<QLabel*>(QStringLiteral("address"));
  // The placeholder turns a missing label into a readable mismatch instead of a null dereference.
  return label ? label->text() : QStringLiteral("<no address label>");
}

TEST(QCefView, ShowsItsAddressAsTextAndThatTheBrowserIsMissingOnTheSettingsBackground) {
  // Qt needs its application object before the first widget is created.
  testsupport::testApplication();
  QCefSetting setting;
  setting.setBackgroundColor(QColor(40, 41, 42));
  // The markup in the query matters for the label's text format: QLabel's default would detect it
  // as rich text and hide the tags.
  const QString address = QStringLiteral("https://localhost:34650/?q=<b>x</b>");
  QCefView view(address, &setting);
  EXPECT_EQ(view.url(), address);
  EXPECT_EQ(shownAddress(view), address);
  const auto* addressLabel = view.findChild<QLabel*>(QStringLiteral("address"));
  ASSERT_NE(addressLabel, nullptr);
  EXPECT_EQ(addressLabel->textFormat(), Qt::PlainText);
  const auto* unavailable = view.findChild<QLabel*>(QStringLiteral("unavailable"));
  ASSERT_NE(unavailable, nullptr);
  EXPECT_EQ(unavailable->text(), QStringLiteral("The embedded browser is not available."));
  EXPECT_TRUE(view.autoFillBackground());
  EXPECT_EQ(view.palette().color(QPalette::Window), QColor(40, 41, 42));
  const QImage picture = view.grab().toImage();
  // grab() paints the widget into a pixmap; (2, 2) lies near the corner, where the background must
  // show and not a label.
  EXPECT_EQ(picture.pixelColor(2, 2), QColor(40, 41, 42));

  // Without a colour the view keeps its palette's.
  const QColor own = QWidget().palette().color(QPalette::Window);
  const QCefSetting empty;
  // No settings and settings without a colour must act alike. The cast gives both entries one
  // type, which the deduced initializer list requires.
  for (const QCefSetting* none : {static_cast<const QCefSetting*>(nullptr), &empty}) {
    QCefView plain(address, none);
    EXPECT_FALSE(plain.autoFillBackground());
    EXPECT_EQ(plain.palette().color(QPalette::Window), own);
  }
}

TEST(QCefView, NavigatingShowsTheNewAddressAndReportsNoAddressChange) {
  testsupport::testApplication();
  QCefView view(QStringLiteral("https://localhost:34650/"), nullptr);
  // The spy is attached before navigating, so a signal sent during the call would be counted.
  QSignalSpy changes(&view, &QCefView::addressChanged);
  view.navigateToUrl(QStringLiteral("https://localhost:34650/asset/oak"));
  EXPECT_EQ(view.url(), QStringLiteral("https://localhost:34650/asset/oak"));
  EXPECT_EQ(shownAddress(view), QStringLiteral("https://localhost:34650/asset/oak"));
  EXPECT_EQ(changes.count(), 0);
}

}  // namespace
