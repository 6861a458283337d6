// The numeric fields' drag, cursor warp, right click and wheel with the real
// pointer of an X server: run by the widget tests on a display of their own
// (Xvfb), where QCursor reads and moves the server's pointer and the wheel
// is turned through the server's test extension.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <functional>

#include "support/qt_settle.h"
#include "ui/widgets/tovira_spin_box.h"

namespace {

// Far right of the screen, away from the test window, so that warping the
// pointer there sends the window no motion of its own.
constexpr int kPointerX = 600;

// A press, moves or a release at a global position; the local one follows.
void send(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint global) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QMouseEvent e(type, w->mapFromGlobal(global), global, button, button == Qt::RightButton ? button : held,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

struct Shown {
  explicit Shown(QWidget* field) {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    window.move(20, 150);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
  }
  QWidget window;
};

TEST(SpinBoxDrag, AnUpwardDragAddsASingleStepPerPixel) {
  struct Case {
    const char* what;
    bool floating;
    double minimum, maximum, step, start;
    bool wrapping;
    int pixels;
    double expected;
  };
  const Case cases[] = {
      {"step 0.5, 10 pixels", true, 0, 100, 0.5, 10, false, 10, 15.0},
      {"integer step 2, 7 pixels down", false, 0, 100, 2, 50, false, -7, 36},
      {"wrapping past the maximum", false, 0, 10, 1, 8, true, 5, 3},
      {"clamped without wrapping", false, 0, 10, 1, 8, false, 5, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QAbstractSpinBox* field = nullptr;
    ToviraSpinBoxEmitter* emitter = nullptr;
    std::function<double()> value;
    std::function<bool()> spinning;
    if (c.floating) {
      auto* spin = new ToviraDoubleSpinBox;
      spin->setRange(c.minimum, c.maximum);
      spin->setSingleStep(c.step);
      spin->setValue(c.start);
      spin->setWrapping(c.wrapping);
      field = spin;
      emitter = &spin->emitter;
      value = [spin] { return spin->value(); };
      spinning = [spin] { return spin->spinning(); };
    } else {
      auto* spin = new ToviraIntSpinBox;
      spin->setRange(int(c.minimum), int(c.maximum));
      spin->setSingleStep(int(c.step));
      spin->setValue(int(c.start));
      spin->setWrapping(c.wrapping);
      field = spin;
      emitter = &spin->emitter;
      value = [spin] { return double(spin->value()); };
      spinning = [spin] { return spin->spinning(); };
    }
    Shown shown(field);
    QSignalSpy started(emitter, &ToviraSpinBoxEmitter::startSpinning);
    QSignalSpy stopped(emitter, &ToviraSpinBoxEmitter::stopSpinning);
    // On the frame, clear of the arrows, which would step on their own.
    const QPoint press = field->mapToGlobal(QPoint(1, field->height() / 2));
    send(field, QEvent::MouseButtonPress, Qt::LeftButton, press);
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(spinning());
    const QPoint outside(kPointerX, 240);
    send(field, QEvent::MouseMove, Qt::NoButton, outside);
    EXPECT_EQ(field->cursor().shape(), Qt::SizeVerCursor);
    EXPECT_DOUBLE_EQ(value(), c.start) << "leaving the field only starts the drag";
    const int direction = c.pixels > 0 ? -1 : 1;
    for (int i = 1; i <= std::abs(c.pixels); ++i)
      send(field, QEvent::MouseMove, Qt::NoButton, outside + QPoint(0, direction * i));
    EXPECT_DOUBLE_EQ(value(), c.expected);
    EXPECT_TRUE(spinning());
    EXPECT_EQ(stopped.count(), 0);
    send(field, QEvent::MouseButtonRelease, Qt::LeftButton, outside);
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_FALSE(spinning());
    EXPECT_EQ(field->cursor().shape(), Qt::ArrowCursor);
  }
}

TEST(SpinBoxDrag, TheCursorWrapsAtTheScreenBandAndTheCountGoesOn) {
  auto* spin = new ToviraIntSpinBox;
  spin->setRange(0, 1000);
  spin->setValue(100);
  Shown shown(spin);
  // A 640 x 480 screen without panels: the band keeps 8 pixels off each edge.
  ASSERT_EQ(spin->dragTop(), 8);
  ASSERT_EQ(spin->dragBottom(), 471);
  ASSERT_EQ(spin->maximumJump(), 370);
  send(spin, QEvent::MouseButtonPress, Qt::LeftButton, spin->mapToGlobal(QPoint(1, 5)));
  send(spin, QEvent::MouseMove, Qt::NoButton, QPoint(kPointerX, 20));
  struct Step {
    int y;
    int value;
    int pointerY;  // where the server's pointer is afterwards; 0: not moved
  };
  const Step steps[] = {
      {12, 108, 0},
      {8, 112, 471},    // at the top: the pointer goes to the bottom
      {466, 117, 0},    // 5 up from the bottom
      {471, 112, 8},    // down at the bottom: back to the top
      {8 + 370, 112, 0},  // a jump of the whole band is no drag step
      {13, 107, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.y);
    send(spin, QEvent::MouseMove, Qt::NoButton, QPoint(kPointerX, s.y));
    EXPECT_EQ(spin->value(), s.value);
    if (s.pointerY) {
      EXPECT_EQ(QCursor::pos().y(), s.pointerY);
      EXPECT_EQ(QCursor::pos().x(), kPointerX);
    }
  }
  send(spin, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(kPointerX, 13));
  EXPECT_FALSE(spin->dragging());
}

TEST(SpinBoxDrag, ARightPressOrARightClickInTheTextRestoresTheResetValue) {
  for (bool inText : {false, true}) {
    SCOPED_TRACE(inText ? "right click in the text" : "right press on the box");
    auto* spin = new ToviraDoubleSpinBox;
    spin->setRange(0, 100);
    spin->setValue(3);
    spin->resetValue = 42.5;
    Shown shown(spin);
    QSignalSpy changed(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged));
    if (inText) {
      QTest::mouseClick(spin->findChild<QLineEdit*>(), Qt::RightButton);
    } else {
      send(spin, QEvent::MouseButtonPress, Qt::RightButton, spin->mapToGlobal(QPoint(1, spin->height() / 2)));
      send(spin, QEvent::MouseButtonRelease, Qt::RightButton, spin->mapToGlobal(QPoint(1, spin->height() / 2)));
    }
    EXPECT_DOUBLE_EQ(spin->value(), 42.5);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(spin->spinning()) << "only the left button spins";
  }
}

// The wheel turned by the X server over the field, as a user turns it.
TEST(SpinBoxWheel, TheWheelOverAFieldScrollsTheAreaAndLeavesTheValue) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  for (bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "our field" : "a plain Qt field, for contrast");
    QScrollArea area;
    auto* content = new QWidget;
    content->setFixedSize(200, 1000);
    QSpinBox* spin = ours ? new ToviraIntSpinBox(content) : new QSpinBox(content);
    spin->setRange(0, 100);
    spin->setValue(50);
    spin->move(10, 10);
    spin->resize(120, 24);
    area.setWidget(content);
    area.resize(230, 150);
    area.move(20, 150);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area, 30000));
    const QPoint over = spin->mapToGlobal(spin->rect().center());
    XTestFakeMotionEvent(display, 0, over.x(), over.y(), CurrentTime);
    XSync(display, False);
    (void)QTest::qWaitFor([&] { return spin->underMouse(); }, 30000);
    testsupport::settleEvents();
    // Button 5: the wheel turned towards the user.
    XTestFakeButtonEvent(display, 5, True, CurrentTime);
    XTestFakeButtonEvent(display, 5, False, CurrentTime);
    XSync(display, False);
    QScrollBar* bar = area.verticalScrollBar();
    const bool moved = QTest::qWaitFor([&] { return bar->value() > 0 || spin->value() != 50; }, 30000);
    EXPECT_TRUE(moved) << "the wheel reached neither the field nor the area";
    if (ours) {
      EXPECT_GT(bar->value(), 0);
      EXPECT_EQ(spin->value(), 50);
    } else {
      EXPECT_EQ(bar->value(), 0);
      EXPECT_EQ(spin->value(), 49);
    }
    XTestFakeMotionEvent(display, 0, kPointerX, 20, CurrentTime);
    XSync(display, False);
  }
  XCloseDisplay(display);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
