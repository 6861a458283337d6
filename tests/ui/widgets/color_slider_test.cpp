// The colour picker's channel slider repaints when the function that
// describes its channel changes, and only while both live.
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QTest>

#include "support/qt_test_application.h"
#include "ui/widgets/tovira_color_slider.h"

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

TEST(ColorSlider, AChangeOfItsFunctionRepaintsItOnce) {
  testsupport::testApplication();
  auto function = QSharedPointer<ColorFunction>::create();
  CountingSlider slider(function);
  slider.resize(120, 16);
  slider.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
  QApplication::processEvents();
  const int paintsBefore = slider.paints;
  EXPECT_EQ(slider.updateCount(), 0);

  emit function->changed();
  EXPECT_EQ(slider.updateCount(), 1);
  QApplication::processEvents();
  EXPECT_EQ(slider.paints, paintsBefore + 1);
  EXPECT_EQ(slider.function(), function);
}

TEST(ColorSlider, AFunctionThatOutlivesTheSliderReachesNothing) {
  testsupport::testApplication();
  auto function = QSharedPointer<ColorFunction>::create();
  {
    ToviraColorSlider slider(function);
  }
  // A call into the gone slider would fail under the address sanitizer.
  emit function->changed();
  QWeakPointer<ColorFunction> weak = function;
  function.reset();
  EXPECT_TRUE(weak.isNull()) << "the slider gave its share back";
}

}  // namespace
