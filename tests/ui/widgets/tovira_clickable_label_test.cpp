// The clickable label on the offscreen platform: when a press or a release
// clicks, and the double click.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>

#include "support/qt_test_application.h"
#include "ui/widgets/tovira_clickable_label.h"

namespace {

TEST(ToviraClickableLabel, ClicksOnThePressOrWithClickOnReleaseOnlyOnAReleaseAfterAPressOnIt) {
  testsupport::testApplication();
  struct Case {
    const char* what;
    bool clickOnRelease;
    bool press;    // the press lands on the label
    int afterPress;
    int afterRelease;
  };
  const Case cases[] = {
      {"press and release", false, true, 1, 1},
      {"release of a press elsewhere", false, false, 0, 0},
      {"press and release, click on release", true, true, 0, 1},
      {"release of a press elsewhere, click on release", true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToviraClickableLabel label(QStringLiteral("link"));
    label.clickOnRelease = c.clickOnRelease;
    label.resize(60, 20);
    label.show();
    int clicks = 0, doubles = 0;
    QObject::connect(&label, &ToviraClickableLabel::clicked, [&clicks] { ++clicks; });
    QObject::connect(&label, &ToviraClickableLabel::doubleClicked, [&doubles] { ++doubles; });
    if (c.press) QTest::mousePress(&label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(clicks, c.afterPress);
    QTest::mouseRelease(&label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(clicks, c.afterRelease);
    // A second release has no press before it.
    QTest::mouseRelease(&label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(clicks, c.afterRelease);
    QTest::mouseDClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(doubles, 1);
  }
}

}  // namespace
