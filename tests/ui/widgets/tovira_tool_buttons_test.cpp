// The status strip's counter button asks for its icon and text only; the
// factory's buttons carry their action and icon size.
#include <gtest/gtest.h>

#include <QAction>
#include <QFontMetrics>

#include <memory>

#include "support/qt_test_application.h"
#include "ui/widgets/tovira_tool_buttons.h"

namespace {

TEST(WarningCounterButton, TheSizeHintIsTheIconWidenedByTheTextInTheButtonsFont) {
  testsupport::testApplication();
  struct Case {
    QString text;
    QSize icon;
    int pointSize;
  };
  // An empty text must add nothing, not even a margin. In the last case the hint keeps the icon's
  // height of 24 although the font is larger, since the text counts for the width alone.
  const Case cases[] = {
      {QString(), {16, 16}, 9},  // exactly the icon
      {QString(), {24, 20}, 12},
      {QStringLiteral("0"), {16, 16}, 9},
      {QStringLiteral("128"), {16, 16}, 9},
      {QStringLiteral("128"), {24, 24}, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString() + " " + std::to_string(c.icon.width()));
    WarningCounterButton button;
    EXPECT_EQ(button.parentWidget(), nullptr);
    EXPECT_EQ(button.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QFont font = button.font();
    font.setPointSize(c.pointSize);
    button.setFont(font);
    button.setIconSize(c.icon);
    button.setText(c.text);
    // Measured with the font set on the button, so the sum is exact and needs no slack.
    const int textWidth = QFontMetrics(font).size(0, c.text).width();
    EXPECT_EQ(button.sizeHint(), QSize(c.icon.width() + textWidth, c.icon.height()));
    if (c.text.isEmpty()) {
      EXPECT_EQ(button.sizeHint(), c.icon);
    }
  }
  // As the status strip makes it: the count is its default action's text.
  WarningCounterButton button;
  QAction count(QStringLiteral("12"));
  // The button takes over the action's text here and follows later changes to it, so emptying the
  // action's text brings the hint back to the bare icon.
  button.setDefaultAction(&count);
  EXPECT_EQ(button.sizeHint().width(),
            button.iconSize().width() + QFontMetrics(button.font()).size(0, QStringLiteral("12")).width());
  count.setText(QString());
  EXPECT_EQ(button.sizeHint(), button.iconSize());
}

TEST(MakeToolButton, ANewButtonWithoutParentForTheActionAtTheIconSize) {
  testsupport::testApplication();
  QAction action(QStringLiteral("Render"));
  // Without a parent nothing else deletes the button, so the test owns it. The action is declared
  // earlier and so outlives it.
  const std::unique_ptr<QToolButton> button(makeToolButton(&action, QSize(18, 18)));
  EXPECT_EQ(button->parentWidget(), nullptr);
  EXPECT_EQ(button->defaultAction(), &action);
  EXPECT_EQ(button->text(), QStringLiteral("Render"));
  EXPECT_EQ(button->iconSize(), QSize(18, 18));
}

}  // namespace
