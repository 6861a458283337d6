// The colour picker's widgets: the channel slider (positions to values,
// perceptual layout, emissions, repaints when its function changes), the
// saturation/value field and the swatches.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QTest>

#include "support/qt_test_application.h"
#include "ui/widgets/color_function.h"
#include "ui/widgets/tovira_color_map.h"
#include "ui/widgets/tovira_color_slider.h"
#include "ui/widgets/tovira_value_editors.h"

namespace {

// Counts the paints the slider gets.
class CountingSlider : public ToviraColorSlider {
 public:
  using ToviraColorSlider::ToviraColorSlider;
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent* event) override {
    ++paints;
    ToviraColorSlider::paintEvent(event);
  }
};

// A red channel over a light grey reference: its strip is never black and
// its value always above a half, so its markers are black.
QSharedPointer<RedColorFunction> redOverGrey() {
  auto red = QSharedPointer<RedColorFunction>::create();
  red->setReferenceColor(QColor::fromRgbF(0.8, 0.8, 0.8));
  return red;
}

// The event goes out through sendEvent, which delivers it before returning, so a test can check
// the widget's state on the next line without running the event loop.
void sendMouse(QWidget& widget, QEvent::Type type, const QPointF& at,
               Qt::MouseButton button = Qt::LeftButton) {
  // The buttons held as the event is sent: a release carries none, a press or a move carries the
  // left one, whatever is passed as button. A right press therefore can't be made here and is
  // built by hand where it is needed.
  const Qt::MouseButtons held =
      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  // The local position keeps its fraction, which the slider cases rely on (40.25, 79.5); toPoint
  // rounds just the global one.
  QMouseEvent event(type, at, widget.mapToGlobal(at.toPoint()), button, held, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

// The columns of the top row of the strip's top marker (row 2 holds the
// triangle's base and its tip row 4 the centre alone).
std::vector<int> markerColumns(const QImage& image, QRgb marker) {
  std::vector<int> columns;
  // Starts at 1 and stops before the last column to leave the slider's outline out of the count.
  for (int x = 1; x < image.width() - 1; ++x)
    if (image.pixel(x, 3) == marker) columns.push_back(x);
  return columns;
}

TEST(ColorSlider, AChangeOfItsFunctionRepaintsItOnce) {
  testsupport::testApplication();
  auto function = redOverGrey();
  CountingSlider slider(false, Qt::Horizontal, function);
  slider.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider, 30000));
  // Runs the paints that showing the window has queued, so that paintsBefore is a settled number
  // and the later difference comes from the signal alone.
  QApplication::processEvents();
  const int paintsBefore = slider.paints;
  EXPECT_EQ(slider.updateCount(), 0);

  emit function->changed();
  // The signal reaches the slider during the emit, so the update count has risen already, while
  // the paint itself waits for the event loop.
  EXPECT_EQ(slider.updateCount(), 1);
  QApplication::processEvents();
  EXPECT_EQ(slider.paints, paintsBefore + 1);
  EXPECT_EQ(slider.function(), function);
}

TEST(ColorSlider, AFunctionThatOutlivesTheSliderReachesNothing) {
  testsupport::testApplication();
  QSharedPointer<ColorFunction> function = redOverGrey();
  { ToviraColorSlider slider(false, Qt::Horizontal, function); }
  // A call into the gone slider would fail under the address sanitizer.
  emit function->changed();
  // The test and the slider were the two holders of the function. Once the test drops its own
  // share, the weak pointer turns null only if the destroyed slider released the other one.
  QWeakPointer<ColorFunction> weak = function;
  function.reset();
  EXPECT_TRUE(weak.isNull()) << "the slider gave its share back";
}

TEST(ColorSlider, ItsLengthRunsAlongItsOrientationAndItsThicknessIsTwenty) {
  testsupport::testApplication();
  ToviraColorSlider across(false, Qt::Horizontal, redOverGrey());
  ToviraColorSlider upright(false, Qt::Vertical, redOverGrey());
  EXPECT_EQ(across.size(), QSize(160, 20));
  EXPECT_EQ(upright.size(), QSize(20, 160));
  upright.setLength(242);
  EXPECT_EQ(upright.size(), QSize(20, 242));
  // Equal minimum and maximum sizes mean a fixed size: a layout can't stretch the slider, and
  // setLength has to move both limits together.
  EXPECT_EQ(upright.minimumSize(), upright.maximumSize());
}

TEST(ColorSlider, APositionMapsOntoTheStripBetweenItsOutlinesAndClampsOutside) {
  testsupport::testApplication();
  struct Case {
    int orientation;
    double position;  // along the slider, in pixels
    double value;
  };
  // The strip covers pixels 1 to 158 of the 160, so a horizontal value is (position - 1) / 157:
  // 79.5 gives 78.5 / 157 = 0.5 and 40.25 gives 39.25 / 157 = 0.25. An upright slider runs the
  // other way, with 1 at the top, so its pixel 158 gives 0.
  const Case cases[] = {
      {Qt::Horizontal, -20, 0},  {Qt::Horizontal, 0, 0},
      {Qt::Horizontal, 1, 0},    {Qt::Horizontal, 79.5, 0.5},
      {Qt::Horizontal, 158, 1},  {Qt::Horizontal, 159, 1},
      {Qt::Horizontal, 400, 1},  {Qt::Horizontal, 40.25, 39.25 / 157},
      {Qt::Vertical, 1, 1},      {Qt::Vertical, -3, 1},
      {Qt::Vertical, 158, 0},    {Qt::Vertical, 300, 0},
      {Qt::Vertical, 79.5, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.orientation == Qt::Horizontal ? "horizontal " : "vertical ")
                                    << c.position);
    ToviraColorSlider slider(false, c.orientation, redOverGrey());
    // A start value that no case expects. A new slider stands at 0 and an unchanged value is not
    // emitted, so without this the cases that end at 0 could report no signal.
    slider.setValue(0.123);
    // Made after setValue, so the change that prepares the case isn't counted.
    QSignalSpy values(&slider, &ToviraColorSlider::valueChanged);
    // The other coordinate is 10, the middle of the slider's thickness of 20.
    const QPointF at = c.orientation == Qt::Horizontal ? QPointF(c.position, 10) : QPointF(10, c.position);
    sendMouse(slider, QEvent::MouseButtonPress, at);
    EXPECT_DOUBLE_EQ(slider.value(), c.value);
    ASSERT_EQ(values.count(), 1);
    EXPECT_DOUBLE_EQ(values[0][0].toDouble(), c.value);
  }
  // A move with the left button held drags; a right press does nothing.
  ToviraColorSlider slider(false, Qt::Horizontal, redOverGrey());
  sendMouse(slider, QEvent::MouseMove, QPointF(40.25, 10));
  EXPECT_DOUBLE_EQ(slider.value(), 39.25 / 157);
  // Position 120 would give 119 / 157, about 0.758, if the press were taken, so a value still at
  // 0.25 shows that it was ignored.
  QMouseEvent right(QEvent::MouseButtonPress, QPointF(120, 10), QPointF(120, 10), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(&slider, &right);
  EXPECT_DOUBLE_EQ(slider.value(), 39.25 / 157);
}

TEST(ColorSlider, APerceptualSliderDecodesTheMiddleAndDrawsItsMarkerThereAgain) {
  testsupport::testApplication();
  auto red = redOverGrey();
  ToviraColorSlider perceptual(true, Qt::Horizontal, red);
  sendMouse(perceptual, QEvent::MouseButtonPress, QPointF(79.5, 10));
  // The press in the middle gives 0.5 along the strip, which the perceptual slider decodes to
  // about 0.214. The comparison is made in float because that is the precision the curve is called
  // with.
  EXPECT_FLOAT_EQ(float(perceptual.value()), srgbDecode(0.5f));
  // A plain number beside the call to srgbDecode, so that a mistake in the curve itself would not
  // pass unseen on both sides.
  EXPECT_NEAR(perceptual.value(), 0.214, 1e-3);

  // The marker of the perceptual slider at decode(0.5) stands where a linear
  // slider's marker at 0.5 stands: the strip's middle.
  ToviraColorSlider linear(false, Qt::Horizontal, red);
  // Both sliders share one function, so their strips and marker colours agree and any difference
  // in the columns comes from the layout.
  linear.setValue(0.5);
  const QRgb black = qRgb(0, 0, 0);
  const std::vector<int> atMiddle = markerColumns(linear.grab().toImage(), black);
  const std::vector<int> drawn = markerColumns(perceptual.grab().toImage(), black);
  ASSERT_FALSE(atMiddle.empty());
  EXPECT_EQ(drawn, atMiddle);
  // The mean of the first and last marker column is the triangle's axis, expected at 1 + 78.5 =
  // 79.5; half a pixel is allowed for rounding to whole columns.
  const double centre = (drawn.front() + drawn.back()) / 2.0;
  EXPECT_NEAR(centre, 1 + 157 * 0.5, 0.5) << "the middle of the strip";

  // A linear slider at the same value puts its marker well to the left.
  linear.setValue(perceptual.value());
  const std::vector<int> linearDrawn = markerColumns(linear.grab().toImage(), black);
  ASSERT_FALSE(linearDrawn.empty());
  // At 0.214 the linear marker is centred near 1 + 157 x 0.214 = 34.6. The bound of 45 leaves room
  // for half the triangle's width and is still far from the middle at 79.5.
  EXPECT_LT(linearDrawn.back(), 45);
}

TEST(ColorSlider, SetValueEmitsOnlyChangesAndKeepsValuesOutsideTheStrip) {
  testsupport::testApplication();
  auto hue = QSharedPointer<HueColorFunction>::create();
  hue->setReferenceColor(QColor::fromRgbF(0.8, 0.4, 0.2));
  ToviraColorSlider slider(false, Qt::Horizontal, hue);
  QSignalSpy values(&slider, &ToviraColorSlider::valueChanged);
  QSignalSpy colors(&slider, &ToviraColorSlider::colorChanged);
  slider.setValue(0);
  EXPECT_EQ(values.count(), 0) << "0 is the value it starts with";
  EXPECT_EQ(colors.count(), 0);
  slider.setValue(0.25);
  // The same value again must emit neither signal, which is why both counts below are 1 after two
  // calls.
  slider.setValue(0.25);
  ASSERT_EQ(values.count(), 1);
  ASSERT_EQ(colors.count(), 1);
  EXPECT_EQ(colors[0][0].value<QColor>(), hue->colorAt(0.25f));

  // The hue of a grey.
  slider.setValue(-1);
  // Mouse positions are clamped to the strip but setValue is not: -1 is stored and emitted as it
  // is, and the function is asked for its colour at -1.
  EXPECT_EQ(slider.value(), -1);
  ASSERT_EQ(values.count(), 2);
  EXPECT_EQ(values[1][0].toDouble(), -1);
  ASSERT_EQ(colors.count(), 2);
  EXPECT_EQ(colors[1][0].value<QColor>(), hue->colorAt(-1.0f));
  // Its marker lies left of the strip: no column of it shows.
  const QImage image = slider.grab().toImage();
  int markerPixels = 0;
  // Row 2 holds the base of the marker, its widest row, so a marker that reached into the strip
  // would show here first.
  for (int x = 2; x < image.width() - 2; ++x) markerPixels += image.pixel(x, 2) == qRgb(0, 0, 0);
  EXPECT_EQ(markerPixels, 0);
}

TEST(ColorSlider, TheStripDrawsTheFunctionWithTheTopOfAnUprightOneAtOne) {
  testsupport::testApplication();
  auto red = QSharedPointer<RedColorFunction>::create();
  // The function replaces the red of this reference, so red runs from 0 to 255 along the strip;
  // that is why the checks below read the red channel alone.
  red->setReferenceColor(QColor::fromRgbF(0, 0.5, 0.5));
  ToviraColorSlider across(false, Qt::Horizontal, red);
  ToviraColorSlider upright(false, Qt::Vertical, red);
  across.setValue(2);  // the markers out of the way
  upright.setValue(2);
  const QImage a = across.grab().toImage(), u = upright.grab().toImage();
  EXPECT_EQ(a.pixel(0, 10), qRgb(71, 71, 71)) << "the palette's light outline";
  // Columns 1 and 158 are the first and last inside the outline, where the values are exactly 0
  // and 1. The upright slider has the same ends in reverse, 1 at row 1 and 0 at row 158.
  EXPECT_EQ(qRed(a.pixel(1, 10)), 0);
  EXPECT_EQ(qRed(a.pixel(158, 10)), 255);
  EXPECT_EQ(a.pixel(80, 5), a.pixel(80, 15)) << "every row is the first";
  EXPECT_EQ(qRed(u.pixel(10, 1)), 255);
  EXPECT_EQ(qRed(u.pixel(10, 158)), 0);
}

TEST(ToviraColorMap, AGreyDrawsAGreyFieldAndAColourItsHue) {
  testsupport::testApplication();
  ToviraColorMap map;
  EXPECT_EQ(map.size(), QSize(242, 242));
  EXPECT_EQ(map.color(), QColor(Qt::gray));
  const auto colouredPixels = [](const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        // Adds 1 for a pixel whose channels are not all equal; a grey of any brightness adds 0.
        n += qRed(p) != qGreen(p) || qGreen(p) != qBlue(p);
      }
    return n;
  };
  map.setColor(QColor::fromRgbF(0.3, 0.3, 0.3));
  // QColor reports a hue of -1 for a colour without one. The map must keep that and draw a grey
  // field, not fall back to the reds of hue 0.
  ASSERT_EQ(map.color().hsvHueF(), -1);
  EXPECT_EQ(colouredPixels(map.grab().toImage()), 0);
  map.setColor(QColor::fromRgbF(0.9, 0.1, 0.1));
  const QImage red = map.grab().toImage();
  // The field is 240 x 240 = 57600 pixels and 48000 must be coloured. The rest allows for the
  // white left edge, the black bottom and pixels too dark or pale to differ after rounding.
  EXPECT_GT(colouredPixels(red), 240 * 200);
  // The map's colour is a duller red, yet the corner is pure red: the field takes just the hue
  // from the colour and spans the full saturation and value itself.
  EXPECT_EQ(red.pixel(240, 1), qRgb(255, 0, 0)) << "full saturation and value at the top right";
  EXPECT_EQ(red.pixel(1, 1), qRgb(255, 255, 255));
  EXPECT_EQ(red.pixel(120, 240), qRgb(0, 0, 0));
}

TEST(ToviraColorMap, APickTakesSaturationAcrossAndTheDecodedValueUpwards) {
  testsupport::testApplication();
  struct Case {
    QPoint at;
    double saturation, value;
  };
  // The field runs from pixel 1 to 240, so saturation is (x - 1) / 239 and the value, before
  // decoding, 1 - (y - 1) / 239. At (120, 120) that is 0.498 and 0.502, the latter decoded to
  // about 0.216. The point (-9, 300) lies outside and clamps to the lower left corner.
  const Case cases[] = {
      {{1, 1}, 0, 1},
      {{240, 240}, 1, 0},
      {{-9, 300}, 0, 0},
      {{120, 120}, 119.0 / 239, srgbDecode(1 - 119.0f / 239)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at.x() << ", " << c.at.y());
    ToviraColorMap map;
    map.setColor(QColor::fromHsvF(0.6, 0.5, 0.5));
    QSignalSpy picked(&map, &ToviraColorMap::colorChanged);
    sendMouse(map, QEvent::MouseButtonPress, c.at);
    ASSERT_EQ(picked.count(), 1);
    const QColor expected = QColor::fromHsvF(0.6, c.saturation, c.value);
    // Compared as 16-bit RGB because QColor's own equality also looks at the colour model, and an
    // HSV colour would differ from the same colour held as RGB.
    EXPECT_EQ(map.color().rgba64(), expected.rgba64());
    EXPECT_EQ(picked[0][0].value<QColor>(), map.color());
  }
  // The hue: a new one is emitted, the same one is not.
  ToviraColorMap map;
  map.setColor(QColor::fromHsvF(0.25, 0.5, 0.75));
  QSignalSpy changed(&map, &ToviraColorMap::colorChanged);
  map.setHue(0.25f);
  EXPECT_EQ(changed.count(), 0);
  map.setHue(0.5f);
  ASSERT_EQ(changed.count(), 1);
  // QColor stores its components as 16-bit integers, so a hue that passed through it is compared
  // with a small tolerance.
  EXPECT_NEAR(map.color().hsvHueF(), 0.5, 1e-4);
  EXPECT_NEAR(map.color().valueF(), 0.75, 1e-4);
  // The hue does change here, from 0.5 to 0, and the count still stays at 1: setHue announces a
  // new hue, setColor leaves that to its caller.
  map.setColor(Qt::red);
  EXPECT_EQ(changed.count(), 1) << "setColor emits nothing";
}

TEST(ToviraColorSquareButton, AnEmptySlotReportsThePressButNoColour) {
  testsupport::testApplication();
  struct Case {
    const char* name;
    QColor color;
    bool reportsColour;
  };
  const Case cases[] = {{"empty", QColor(), false}, {"filled", QColor::fromRgbF(0.5, 0.25, 0), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToviraColorSquareButton swatch(QSize(24, 32), c.color);
    EXPECT_EQ(swatch.size(), QSize(24, 32));
    QSignalSpy clicked(&swatch, &QPushButton::clicked);
    QSignalSpy colours(&swatch, &ToviraColorSquareButton::colorClicked);
    QTest::mousePress(&swatch, Qt::RightButton);
    EXPECT_EQ(clicked.count(), 0);
    // Sends a press and a release. A count of 1 shows that the release adds no second click to the
    // one made on the press.
    QTest::mouseClick(&swatch, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1) << "once, on the press";
    // An invalid QColor marks an empty slot: the press is still reported through clicked, but
    // colorClicked stays silent, so a listener is not handed an invalid colour.
    EXPECT_EQ(colours.count(), c.reportsColour ? 1 : 0);
    const QImage image = swatch.grab().toImage();
    if (c.reportsColour) {
      EXPECT_EQ(colours[0][0].value<QColor>(), c.color);
      // The swatch holds a linear colour and encodes it for painting alone; the signal checked
      // above carries the linear one unchanged.
      EXPECT_EQ(image.pixel(12, 16), linearToSrgb(c.color).rgb()) << "the display colour";
    } else {
      EXPECT_EQ(image.pixel(0, 0), qRgb(71, 71, 71)) << "the outline";
      int diagonal = 0;
      // Scans inside the outline, which has the same colour as the line. The slot is taller than
      // wide, so the line crosses each of the 20 columns in at least one pixel, hence the bound
      // below.
      for (int x = 2; x < 22; ++x)
        for (int y = 2; y < 30; ++y) diagonal += image.pixel(x, y) == qRgb(71, 71, 71);
      EXPECT_GE(diagonal, 20) << "a line from the lower left to the upper right";
      EXPECT_EQ(image.pixel(22, 30), image.pixel(12, 2)) << "off the line the slot is empty";
    }
  }
}

}  // namespace
