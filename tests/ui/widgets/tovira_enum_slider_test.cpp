// The enum slider's entries and the render-quality slider's presets and
// icons, on the offscreen platform; a page holding the library's numeric
// widgets is written as a picture for a look by eye.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "support/qt_test_application.h"
#include "ui/widgets/tovira_enum_slider.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/widget_icons.h"
#include "ui_widgets_test_paths.h"

namespace {

// The keys are slider values, 0 to 4 without a gap, and the preset test looks names up by its loop
// index. The render-quality sliders are handed the map's address, so it sits at namespace scope,
// where it outlives them.
const QMap<int, QString> kQualityNames{{0, QStringLiteral("Low")},
                                       {1, QStringLiteral("Medium")},
                                       {2, QStringLiteral("High")},
                                       {3, QStringLiteral("Ultra")},
                                       {4, QStringLiteral("Custom")}};

TEST(ToviraEnumSlider, StepsThroughItsEntriesAndReportsTheirValues) {
  testsupport::testApplication();
  ToviraEnumSlider slider(QStringLiteral("Upscaling"));
  // The spy is attached before the first entry, because adding that entry already emits
  // valueChanged; attached later, it would miss that signal and the counts below would be one
  // short.
  QSignalSpy changed(&slider, &ToviraEnumSlider::valueChanged);
  EXPECT_EQ(slider.slider()->maximum(), 0);
  slider.addItem(QStringLiteral("Off"), QVariant(QStringLiteral("off")));
  ASSERT_EQ(changed.count(), 1);
  // The entry's own value is the string "off", which this first signal does not carry. The move to
  // the second entry further down does report the entry's value, "quality".
  EXPECT_EQ(changed[0][0].value<QVariant>(), QVariant(0)) << "the first entry reports the integer 0";
  EXPECT_EQ(slider.valueLabel()->text(), QStringLiteral("Off"));
  slider.addItem(QStringLiteral("Quality"), QVariant(QStringLiteral("quality")));
  slider.addItem(QStringLiteral("Speed"), QVariant(QStringLiteral("speed")));
  EXPECT_EQ(slider.slider()->minimum(), 0);
  EXPECT_EQ(slider.slider()->maximum(), 2);
  // Adding the second and third entries widened the range from 0..0 to 0..2 but left the handle at
  // 0, so no further signal came.
  EXPECT_EQ(changed.count(), 1);

  slider.slider()->setValue(1);
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed[1][0].value<QVariant>(), QVariant(QStringLiteral("quality")));
  EXPECT_EQ(slider.valueLabel()->text(), QStringLiteral("Quality"));
  ASSERT_NE(slider.nameLabel(), nullptr);
  EXPECT_EQ(slider.nameLabel()->text(), QStringLiteral("Upscaling"));

  struct Case {
    QVariant value;
    int index;
  };
  // The lookup goes by the stored value, not the shown text: "speed" was added third and so has
  // index 2. A value that was never added and an invalid QVariant both give -1.
  const Case cases[] = {{QVariant(QStringLiteral("speed")), 2},
                        {QVariant(QStringLiteral("off")), 0},
                        {QVariant(QStringLiteral("absent")), -1},
                        {QVariant(), -1}};
  for (const Case& c : cases) EXPECT_EQ(slider.indexOf(c.value), c.index) << c.value.toString().toStdString();

  // The braces matter: with round brackets around QString() this line would declare a function. A
  // null name makes no name label, so callers of nameLabel() must expect a null pointer.
  ToviraEnumSlider unnamed{QString()};
  EXPECT_EQ(unnamed.nameLabel(), nullptr);
}

TEST(ToviraRenderQualitySlider, ShowsEachPresetsIconAndNameAndARightClickReturnsToCustom) {
  testsupport::testApplication();
  ToviraRenderQualitySlider quality(&kQualityNames, QStringLiteral("Quality:"));
  EXPECT_EQ(quality.value(), 4);
  EXPECT_EQ(quality.slider()->resetValue, 4);
  EXPECT_EQ(quality.presetName(), QStringLiteral("Custom"));
  // The position in this list is the slider value, so the fifth path belongs to 4, Custom.
  const char* const icons[] = {":/res/icons/quality_low_icon.svg", ":/res/icons/quality_medium_icon.svg",
                               ":/res/icons/quality_high_icon.svg", ":/res/icons/quality_ultra_icon.svg",
                               ":/res/icons/render_settings.svg"};
  QSignalSpy changed(&quality, &ToviraRenderQualitySlider::valueChanged);
  // The slider stands at 4 when the loop starts, so the first step to 0 is a real change, and the
  // last step leaves it at 4 again.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    quality.slider()->setValue(i);
    EXPECT_EQ(quality.iconPath(), QString::fromLatin1(icons[i]));
    EXPECT_EQ(quality.presetName(), kQualityNames.value(i));
    const QImage icon = quality.iconLabel()->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_EQ(icon.size(), QSize(14, 14));
    // Drawn, not an empty placeholder: the icon has opaque pixels.
    int opaque = 0;
    for (int y = 0; y < icon.height(); ++y)
      for (int x = 0; x < icon.width(); ++x) opaque += qAlpha(icon.pixel(x, y)) > 128;
    // A 14 by 14 icon has 196 pixels; asking for more than 10 lets a thin outline pass but not a
    // blank pixmap.
    EXPECT_GT(opaque, 10);
  }
  quality.slider()->resize(200, 20);
  // The loop ended on 4, the value the right click returns to. Moving to 1 first gives the click
  // something to change, and the count is read after this move so that its signal is not taken for
  // the click's.
  quality.slider()->setValue(1);
  const int before = changed.count();
  QTest::mouseClick(quality.slider(), Qt::RightButton, Qt::NoModifier, QPoint(20, 5));
  EXPECT_EQ(quality.value(), 4);
  EXPECT_EQ(quality.presetName(), QStringLiteral("Custom"));
  EXPECT_EQ(quality.iconPath(), QStringLiteral(":/res/icons/render_settings.svg"));
  ASSERT_EQ(changed.count(), before + 1);
  EXPECT_EQ(changed.last()[0].toInt(), 4);
}

// The program's window icon is one of the registered icons: a missing one
// makes every start print the image reader's complaint.
TEST(WidgetIcons, TheWindowIconIsDrawn) {
  testsupport::testApplication();
  registerWidgetIcons();
  const QImage icon = QIcon(QStringLiteral(":/res/icons/main_app_icon_green.svg")).pixmap(32, 32).toImage();
  ASSERT_FALSE(icon.isNull());
  int opaque = 0;
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x) opaque += qAlpha(icon.pixel(x, y)) > 128;
  // Of the 1024 pixels of a 32 by 32 icon nearly half must be opaque.
  EXPECT_GT(opaque, 500);
}

// The picture is left in the build folder for a look by eye.
TEST(NumericWidgetsPage, APageWithEachNumericWidgetIsDrawn) {
  QApplication& app = testsupport::testApplication();
  // The highlight colour looked for in the picture at the end comes from this palette.
  app.setPalette(toviraPalette());
  // The page lives on the stack and its layout makes the widgets added below its children, so they
  // are destroyed with it.
  QWidget page;
  page.setAutoFillBackground(true);
  QPalette dark = page.palette();
  dark.setColor(QPalette::Window, QColor(45, 45, 45));
  dark.setColor(QPalette::WindowText, QColor(220, 220, 220));
  page.setPalette(dark);
  auto* grid = new QGridLayout(&page);
  auto* spin = new ToviraDoubleSpinBox;
  spin->setRange(0, 100);
  spin->setValue(2.5);
  spin->setSuffix(QStringLiteral(" m"));
  grid->addWidget(new QLabel(QStringLiteral("Spin box")), 0, 0);
  grid->addWidget(spin, 0, 1);
  auto* spinner = new ToviraFloatSliderSpinner(QStringLiteral("Intensity"));
  spinner->spinBox()->setRange(0, 1000);
  spinner->setSoftRange(0, 10);
  spinner->spinBox()->setValue(3.5);
  grid->addWidget(spinner, 1, 0, 1, 2);
  auto* enumSlider = new ToviraEnumSlider(QStringLiteral("Upscaling"));
  enumSlider->addItem(QStringLiteral("Off"), 0);
  enumSlider->addItem(QStringLiteral("Quality"), 1);
  enumSlider->addItem(QStringLiteral("Speed"), 2);
  // Index 1 of the range 0..2 is exactly half way, which the position check at the end relies on.
  enumSlider->slider()->setValue(1);
  grid->addWidget(enumSlider, 2, 0, 1, 2);
  auto* quality = new ToviraRenderQualitySlider(&kQualityNames, QStringLiteral("Quality:"));
  quality->slider()->setValue(2);
  grid->addWidget(quality, 3, 0, 1, 2);
  page.resize(320, 200);
  page.show();
  QApplication::processEvents();
  const QImage picture = page.grab().toImage();
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(picture.save(QStringLiteral(SOLVANE_NUMERIC_WIDGETS_PICTURE)));
  // The enum slider's handle sits at the middle of its track, in the
  // highlight colour.
  const ToviraIntSlider* s = enumSlider->slider();
  // The handle position is in the slider's own coordinates, while the picture is of the whole
  // page, so it is mapped before the pixel is read.
  const QPoint handle = s->mapTo(&page, s->handlePosition());
  EXPECT_EQ(picture.pixel(handle), qRgb(122, 183, 210));
  // The handle's centre travels from one radius to one radius plus the track length; half way adds
  // half the track, and one pixel is allowed for rounding.
  EXPECT_NEAR(s->handlePosition().x(), s->handleRadius() + s->trackLength() / 2, 1);
}

}  // namespace
