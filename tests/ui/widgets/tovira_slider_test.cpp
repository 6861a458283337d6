// The painted slider's drags under modifier keys, its right click and
// painting, the slider-spinner's soft range and the slider-edit, on the
// offscreen platform.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "support/qt_test_application.h"
#include "ui/widgets/tovira_slider.h"

namespace {

// A track of 200 pixels with the default handle of radius 7.
constexpr int kTrack = 200;
// The handle's centre runs from x = kRadius to x = kRadius + kTrack, so a pixel x stands for the
// fraction (x - kRadius) / kTrack of the range. With 0..100, x = 57 gives 50 / 200, the value 25.
// The expected values in the drag tests follow from this.
constexpr int kRadius = 7;

// Shown, so that the resize reaches the slider at once.
void sized(QWidget& slider) {
  // The width is 200 + 2 * 7 + 1 = 215. The first test asserts that this gives a trackLength() of
  // 200; another width would shift each pixel-to-value pair below.
  slider.resize(kTrack + 2 * kRadius + 1, 20);
  slider.show();
}

// The event is built by hand because QTest::mouseMove takes no modifiers. The left button counts
// as held, and sendEvent delivers at once, so the value can be checked on the next line. Without a
// press before it, the same move serves the painting and tooltip tests as a hover.
template <class S>
void moveTo(S& slider, int x, Qt::KeyboardModifiers modifiers) {
  QMouseEvent move(QEvent::MouseMove, QPointF(x, slider.handlePosition().y()), Qt::NoButton, Qt::LeftButton,
                   modifiers);
  QApplication::sendEvent(&slider, &move);
}

// Takes the handle and drags it over every pixel from one end to the other
// and beyond; answers the values the slider reported.
template <class S, class T>
std::vector<T> sweep(S& slider, Qt::KeyboardModifiers modifiers) {
  std::vector<T> seen;
  QObject::connect(&slider, &S::valueChanged, [&seen](T v) { seen.push_back(v); });
  QTest::mousePress(&slider, Qt::LeftButton, modifiers, slider.handlePosition());
  // x runs from -20 to 234 while the handle's centre can only be between 7 and 207, so the sweep
  // covers each track pixel and also both clamped ends.
  for (int x = -20; x <= kTrack + 2 * kRadius + 20; ++x) moveTo(slider, x, modifiers);
  QTest::mouseRelease(&slider, Qt::LeftButton, modifiers, QPoint(kTrack + kRadius, slider.handlePosition().y()));
  return seen;
}

TEST(ToviraSlider, ShiftAndCtrlShiftSnapToRoundFractionsOfTheRange) {
  struct Case {
    const char* what;
    double minimum, maximum;
    Qt::KeyboardModifiers modifiers;
    double step;  // every value is a multiple of it, and every multiple is reached
  };
  const Case cases[] = {
      {"0..100, Shift: tenths", 0, 100, Qt::ShiftModifier, 10},
      {"0..100, Ctrl+Shift: hundredths", 0, 100, Qt::ShiftModifier | Qt::ControlModifier, 1},
      {"-1..1, Shift: 21 positions", -1, 1, Qt::ShiftModifier, 0.1},
      {"-100..0, Shift: tenths of the negative bound", -100, 0, Qt::ShiftModifier, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Qt needs a QApplication before the first widget. The call may be repeated, so each pass
    // makes sure of it before it builds its slider.
    testsupport::testApplication();
    ToviraFloatSlider slider;
    sized(slider);
    ASSERT_EQ(slider.trackLength(), kTrack);
    slider.setRange(c.minimum, c.maximum);
    // The drag starts at the minimum, which makes the start step number 0 in the count below.
    slider.setValue(c.minimum);
    std::set<long> steps;
    for (double v : sweep<ToviraFloatSlider, double>(slider, c.modifiers)) {
      // k is the number of steps above the minimum: in -1..1 with step 0.1 the value -0.3 gives 7.
      // Rounding it to a whole number lets the set count distinct steps without floating-point
      // noise making two of one.
      const double k = (v - c.minimum) / c.step;
      EXPECT_NEAR(k, std::round(k), 1e-9) << v;
      steps.insert(std::lround(k));
    }
    steps.insert(0);  // the start
    // Both ends count, hence the + 1: 0..100 by 10 has 11 positions, by 1 it has 101, and -1..1 by
    // 0.1 has 21. A missed step makes the set too small, and a highest index other than count - 1
    // means the maximum was missed or passed.
    const long count = std::lround((c.maximum - c.minimum) / c.step) + 1;
    EXPECT_EQ(long(steps.size()), count);
    EXPECT_EQ(*steps.rbegin(), count - 1);
  }
}

TEST(ToviraSlider, CtrlMovesFinelyOnlyOverWideRanges) {
  testsupport::testApplication();
  // Integer 0..50: no fine mode, the handle follows the cursor.
  ToviraIntSlider narrow;
  sized(narrow);
  narrow.setRange(0, 50);
  QTest::mousePress(&narrow, Qt::LeftButton, Qt::ControlModifier, narrow.handlePosition());
  // The cursor sits at 40, 100, 200 and 3 pixels along the track, which gives 10, 25, 50 and 0.75,
  // rounded to 1. The last move jumps back almost the whole track, so a value that crept along
  // finely would fail here.
  for (int x : {kRadius + 40, kRadius + 100, kRadius + 200, kRadius + 3}) {
    moveTo(narrow, x, Qt::ControlModifier);
    EXPECT_EQ(narrow.value(), std::lround(50.0 * (x - kRadius) / kTrack)) << x;
  }
  QTest::mouseRelease(&narrow, Qt::LeftButton, Qt::ControlModifier, narrow.handlePosition());

  // -1000..1000: one per pixel, in either direction, whatever the position.
  ToviraFloatSlider wide;
  sized(wide);
  wide.setRange(-1000, 1000);
  QTest::mousePress(&wide, Qt::LeftButton, Qt::ControlModifier, wide.handlePosition());
  // The offsets count from where the handle was taken, at value 0. A plain drag would change the
  // value by 2000 / 200 = 10 per pixel, the fine one by 1.
  const int x0 = wide.handlePosition().x();
  // The list steps singly, jumps by ten, turns back and crosses the starting point. The value has
  // to equal the offset from the press each time, so no earlier move may leave a remainder.
  const int moves[] = {1, 2, 3, 13, 12, -5};
  for (int dx : moves) {
    moveTo(wide, x0 + dx, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(wide.value(), dx) << dx;
  }
  QTest::mouseRelease(&wide, Qt::LeftButton, Qt::ControlModifier, wide.handlePosition());
}

TEST(ToviraSlider, PlainDragsFollowTheCursorAndWrapOnlyWhenAsked) {
  struct Case {
    bool wrap;
    int x;
    double expected;
  };
  // 250 pixels along a track of 200 is 125 %: clamped it gives 100, wrapped it gives 25. 50 pixels
  // before the start is -25 %, which wraps to 75, while 30 pixels before it without wrapping stays
  // at 0.
  const Case cases[] = {
      {false, kRadius + 50, 25}, {false, kRadius - 30, 0}, {false, kRadius + 250, 100},
      {true, kRadius + 250, 25},  {true, kRadius - 50, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wrap " << c.wrap << " x " << c.x);
    testsupport::testApplication();
    ToviraFloatSlider slider;
    sized(slider);
    slider.setRange(0, 100);
    // No case expects 50, so a move that had no effect can't pass.
    slider.setValue(50);
    slider.wrap = c.wrap;
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, slider.handlePosition());
    moveTo(slider, c.x, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(slider.value(), c.expected);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, slider.handlePosition());
  }
}

TEST(ToviraSlider, ARightClickRestoresTheResetValueAndSignalsOnlyAChange) {
  testsupport::testApplication();
  ToviraIntSlider slider;
  sized(slider);
  slider.setRange(0, 100);
  slider.setValue(30);
  slider.resetValue = 60;
  // The spy is made after setValue(30), so that only the signals of the clicks are counted.
  QSignalSpy changed(&slider, &ToviraIntSlider::valueChanged);
  // The place of the click must not matter: x = 5 lies at the low end and x = 150 at about 71 on
  // this track, yet the value has to be 60 both times.
  QTest::mouseClick(&slider, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(slider.value(), 60);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toInt(), 60);
  QTest::mouseClick(&slider, Qt::RightButton, Qt::NoModifier, QPoint(150, 5));
  EXPECT_EQ(changed.count(), 1) << "already at the reset value";
}

// While the handle is held, the cursor decides: a setValue from outside is dropped, not kept for
// later. The value stays 50 and the handle stays at x = 107 until the release.
TEST(ToviraSlider, ASetValueDuringADragLeavesTheHandleWithTheCursor) {
  testsupport::testApplication();
  ToviraFloatSlider slider;
  sized(slider);
  slider.setRange(0, 100);
  QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, slider.handlePosition());
  moveTo(slider, kRadius + 100, Qt::NoModifier);
  const QPoint handle = slider.handlePosition();
  ASSERT_DOUBLE_EQ(slider.value(), 50);
  slider.setValue(80);
  EXPECT_EQ(slider.handlePosition(), handle);
  EXPECT_DOUBLE_EQ(slider.value(), 50);
  // The release comes at the handle's own position, so it adds no movement. The same setValue(80)
  // then takes effect, and 80 % of 200 pixels puts the handle at 7 + 160.
  QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, handle);
  slider.setValue(80);
  EXPECT_EQ(slider.handlePosition().x(), kRadius + 160) << "after the drag it moves again";
}

TEST(ToviraSlider, TheHandleIsPaintedInTheStateColour) {
  struct Case {
    const char* what;
    bool enabled;
    bool hovered;
    QRgb colour;
  };
  const Case cases[] = {
      {"disabled", false, false, qRgb(130, 130, 130)},
      {"enabled", true, false, qRgb(122, 183, 210)},
      {"hovered", true, true, qRgb(83, 164, 198)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::testApplication();
    ToviraFloatSlider slider;
    sized(slider);
    slider.setValue(0.5);
    slider.setEnabled(c.enabled);
    // Hovering comes from a move over the handle, without a press. The assertion after it makes
    // sure the state is reached before the colour is judged.
    if (c.hovered) moveTo(slider, slider.handlePosition().x(), Qt::NoModifier);
    ASSERT_EQ(slider.hovered(), c.hovered);
    const QImage image = slider.grab().toImage();
    // The pixel is the centre of the handle. qRgb() sets full alpha, so the comparison also needs
    // the handle to be painted opaque.
    EXPECT_EQ(image.pixel(slider.handlePosition()), c.colour);
  }
}

TEST(ToviraSliderSpinner, TypedValuesWidenTheSoftRangeWithinTheHardOne) {
  struct Case {
    const char* what;
    double softMin, softMax, hardMin, hardMax;
    std::vector<double> typed;
    double newMin, newMax;
  };
  // A value above the soft range sets the maximum to twice the value, so 15 gives 30, or 20 if the
  // hard maximum is 20. A value below it sets the minimum to 0 if positive and to twice the value
  // if negative: -5 gives -10, or -8 at a hard minimum of -8.
  const Case cases[] = {
      {"above: twice the value", 0, 10, 0, 1000, {15}, 0, 30},
      {"the soft range only grows", 0, 10, 0, 1000, {15, 3}, 0, 30},
      {"at most the hard maximum", 0, 10, 0, 20, {15}, 0, 20},
      {"below and positive", 1, 10, 0, 1000, {0.5}, 0, 10},
      {"below and negative", -1, 1, -100, 100, {-5}, -10, 1},
      {"below, at most the hard minimum", -1, 1, -8, 100, {-5}, -8, 1},
      {"inside: unchanged", 0, 10, 0, 1000, {7}, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::testApplication();
    ToviraFloatSliderSpinner s(QStringLiteral("Amount"));
    // The hard range is the field's own range, the soft one is the slider's. Typing can therefore
    // reach values the slider can't show yet.
    s.spinBox()->setRange(c.hardMin, c.hardMax);
    s.setSoftRange(c.softMin, c.softMax);
    s.show();
    QSignalSpy sliderChanged(s.slider(), &ToviraFloatSlider::valueChanged);
    for (double v : c.typed) {
      // The keys must replace the old number, not add to it, and only Return commits them. By then
      // the slider's range has to be widened, so that 15 isn't clamped to 10.
      s.spinBox()->selectAll();
      QTest::keyClicks(s.spinBox(), QString::number(v));
      QTest::keyClick(s.spinBox(), Qt::Key_Return);
      EXPECT_DOUBLE_EQ(s.spinBox()->value(), v);
      EXPECT_DOUBLE_EQ(s.slider()->value(), std::clamp(v, s.slider()->minimum(), s.slider()->maximum()));
    }
    EXPECT_DOUBLE_EQ(s.slider()->minimum(), c.newMin);
    EXPECT_DOUBLE_EQ(s.slider()->maximum(), c.newMax);
    EXPECT_EQ(sliderChanged.count(), 0) << "the field moves the slider silently";
  }
}

// The counterpart of the silent field above: one move of the slider gives one signal, from the
// slider alone. If the written field signalled too, a listener to both would hear the same change
// twice.
TEST(ToviraSliderSpinner, MovingTheSliderWritesTheFieldSilently) {
  testsupport::testApplication();
  ToviraIntSliderSpinner s{QString()};
  s.spinBox()->setRange(0, 100);
  s.setSoftRange(0, 10);
  QSignalSpy fieldChanged(s.spinBox(), QOverload<int>::of(&QSpinBox::valueChanged));
  QSignalSpy sliderChanged(s.slider(), &ToviraIntSlider::valueChanged);
  s.slider()->setValue(7);
  EXPECT_EQ(s.spinBox()->value(), 7);
  EXPECT_EQ(fieldChanged.count(), 0);
  EXPECT_EQ(sliderChanged.count(), 1);
}

TEST(ToviraSliderSpinner, TheLabelWidgetStaysUsableAndTheIndentIsTheSpacers) {
  testsupport::testApplication();
  auto* check = new QWidget;
  // A widget passed in takes the place of the text label, so label() is null, yet it still gets an
  // indent. Disabling the controls leaves it enabled, so that something like a check box can
  // switch them on again.
  ToviraFloatSliderSpinner hosting(QString(), nullptr, false, check);
  EXPECT_EQ(hosting.hostedWidget(), check);
  EXPECT_EQ(hosting.label(), nullptr);
  hosting.setControlsEnabled(false);
  EXPECT_FALSE(hosting.slider()->isEnabled());
  EXPECT_FALSE(hosting.spinBox()->isEnabled());
  EXPECT_TRUE(check->isEnabled());
  hosting.setLabelIndent(19);
  EXPECT_EQ(hosting.labelIndent(), 19);

  ToviraFloatSliderSpinner bare{QString()};
  bare.setLabelIndent(19);
  EXPECT_EQ(bare.labelIndent(), 0) << "no spacer without a label";
  ToviraFloatSliderSpinner labelled(QStringLiteral("Amount"));
  ASSERT_NE(labelled.label(), nullptr);
  EXPECT_EQ(labelled.label()->font().pixelSize(), 10);
  // 16 pixels high, unless its font's digits need more.
  const QFontMetrics metrics(labelled.spinBox()->font());
  // The 6 pixels are added to the digits' height: ascent 7 and descent 2 make 15, so 16 holds,
  // while 12 and 3 make 21.
  EXPECT_EQ(labelled.spinBox()->maximumHeight(), std::max(16, metrics.ascent() + metrics.descent() + 6));
}

TEST(ToviraTooltipSlider, ShowsItsValueWithThreeDecimals) {
  testsupport::testApplication();
  EXPECT_EQ(ToviraTooltipSlider::tipText(0.5), QStringLiteral("0.500"));
  EXPECT_EQ(ToviraTooltipSlider::tipText(-12.34567), QStringLiteral("-12.346"));
  ToviraTooltipSlider slider;
  sized(slider);
  slider.setValue(0.25);
  slider.show();
  moveTo(slider, slider.handlePosition().x(), Qt::NoModifier);
  EXPECT_EQ(QToolTip::text(), QStringLiteral("0.250"));
  moveTo(slider, slider.handlePosition().x() + 50, Qt::NoModifier);
  // QToolTip hides its text after a short delay, so the test polls. The 30 seconds are only a
  // limit; the wait ends as soon as the text is empty.
  EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::text().isEmpty(); }, 30000)) << "away from the handle the tip goes";
}

TEST(ToviraSliderEdit, TypedTextTheSliderClampedStaysAsTyped) {
  testsupport::testApplication();
  ToviraSliderEdit edit;
  edit.slider()->setRange(0, 1);
  edit.show();
  // The slider clamps 5 to 1 and must not write that back as "1.000", or the text would change
  // under the user's hands. Only a value that starts at the slider rewrites the field.
  QTest::keyClicks(edit.textField(), QStringLiteral("5"));
  EXPECT_DOUBLE_EQ(edit.slider()->value(), 1);
  EXPECT_EQ(edit.textField()->text(), QStringLiteral("5"));
  edit.slider()->setValue(0.5);
  EXPECT_EQ(edit.textField()->text(), QStringLiteral("0.500")) << "a value from the slider shows";
}

}  // namespace
