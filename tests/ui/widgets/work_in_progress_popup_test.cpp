// The busy pop-up: hidden until shown centred, the wait cursor exactly while
// it is shown, and nothing of another's cursor taken.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <memory>

#include "support/qt_test_application.h"
#include "ui/widgets/work_in_progress_popup.h"

namespace {

// Counts the show events of one widget.
class ShowCounter : public QObject {
 public:
  explicit ShowCounter(QWidget* watched) { watched->installEventFilter(this); }
  // Returning false lets the event go on to the watched widget, so counting does not change how
  // the pop-up behaves.
  bool eventFilter(QObject*, QEvent* event) override {
    shows += event->type() == QEvent::Show;
    return false;
  }
  int shows = 0;
};

// Qt shows only the top of its override cursor stack, so the depth is found by popping until
// overrideCursor() is null, then pushing as many back. What is pushed back are all wait cursors:
// the depth is restored but other shapes are lost, so call this only where the stack holds nothing
// else.
int overrideCursorDepth() {
  int depth = 0;
  while (QApplication::overrideCursor()) {
    QApplication::restoreOverrideCursor();
    ++depth;
  }
  for (int i = 0; i < depth; ++i) QApplication::setOverrideCursor(Qt::WaitCursor);
  return depth;
}

TEST(WorkInProgressPopup, NeverShownWithoutShowCenteredAndLeavesAnotherCursorAlone) {
  testsupport::testApplication();
  QWidget window;
  window.show();
  QApplication::setOverrideCursor(Qt::BusyCursor);  // someone else's
  {
    auto popup = std::make_unique<WorkInProgressPopup>(QStringLiteral("Updating UI..."), &window);
    ShowCounter counter(popup.get());
    QApplication::processEvents();
    EXPECT_FALSE(popup->isVisible());
    // Destroyed while the counter still lives, so a show event sent during destruction would be
    // counted too.
    popup.reset();
    EXPECT_EQ(counter.shows, 0);
  }
  // A pop-up that was never shown has pushed no cursor, so its destructor must pop none; one
  // restore too many would remove the busy cursor here.
  ASSERT_TRUE(QApplication::overrideCursor());
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
  QApplication::restoreOverrideCursor();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(WorkInProgressPopup, ShownCentredOverItsParentWithTheWaitCursorUntilDestroyed) {
  testsupport::testApplication();
  struct Case {
    const char* what;
    bool withParent;
  };
  for (const Case& c : {Case{"over a window", true}, Case{"without parent", false}}) {
    SCOPED_TRACE(c.what);
    QWidget window;
    window.setGeometry(120, 80, 700, 500);
    window.show();
    // The centre is compared in global coordinates below, so the window has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    {
      WorkInProgressPopup popup(QStringLiteral("Updating UI..."), c.withParent ? &window : nullptr);
      EXPECT_EQ(popup.parentWidget(), c.withParent ? &window : nullptr);
      auto* label = popup.findChild<QLabel*>();
      ASSERT_TRUE(label);
      EXPECT_EQ(label->text(), QStringLiteral("Updating UI..."));
      EXPECT_EQ(label->alignment(), Qt::AlignCenter);
      EXPECT_EQ(label->styleSheet(), QStringLiteral("color: #7ab7d2"));
      EXPECT_EQ(popup.minimumSize(), QSize(240, 80));

      popup.showCentered();
      EXPECT_TRUE(popup.isVisible());
      EXPECT_EQ(popup.windowModality(), Qt::WindowModal);
      if (c.withParent) {
        EXPECT_EQ(popup.frameGeometry().center(), window.mapToGlobal(window.rect().center()));
      }
      ASSERT_TRUE(QApplication::overrideCursor());
      EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
      popup.showCentered();
      EXPECT_EQ(overrideCursorDepth(), 1) << "a second call sets no second cursor";

      // Hidden when the work is done, as the converter does: the cursor stays.
      popup.hide();
      EXPECT_EQ(overrideCursorDepth(), 1);
    }
    // The destructor, not hide(), pops the cursor, so the stack is empty only once the scope above
    // has closed.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "no override cursor is left";
  }
}

}  // namespace
