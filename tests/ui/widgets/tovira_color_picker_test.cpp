// The colour picker's numbers: what its fields show of a linear colour in
// each colour space and range, what a typed value stores, the temperature
// presets and the hue of a grey.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <memory>

#include "support/qt_test_application.h"
#include "ui/widgets/color_function.h"
#include "ui/widgets/tovira_color_map.h"
#include "ui/widgets/tovira_color_picker.h"
#include "ui/widgets/tovira_color_slider.h"

namespace {

// A picker of its own memory: earlier cases' choices and recent colours
// are forgotten.
std::unique_ptr<ToviraColorPicker> freshPicker(const QColor& color) {
  testsupport::testApplication();
  // The memory is shared by all pickers in the process and read when one is built, so it has to be
  // reset before the constructor runs, not after.
  colorPickerMemory() = ColorPickerMemory();
  return std::make_unique<ToviraColorPicker>(color, nullptr);
}

// Typed as a user types, then taken as leaving the field takes it.
template <class Box>
void type(Box* box, const char* text) {
  // Selecting first makes the typed text replace the old one; otherwise the keys would be inserted
  // into the number already shown.
  box->selectAll();
  QTest::keyClicks(box, QString::fromLatin1(text));
  // Makes the box take its text as a value at once, without needing the focus to move.
  box->interpretText();
}

TEST(ColorPickerNumbers, TheFieldsShowTheLinearColourInTheChosenSpaceAndRange) {
  struct Case {
    int space, range;
    double fraction;  // the R field at range 0
    int byte;         // the R field at range 1
  };
  // A linear red of 0.5 is 128 of 255 (0.5 x 255 rounded); encoded it is
  // 0.7354, and 8-bit encoded trunc(encode(128 / 255) x 256) = 188.
  const Case cases[] = {{0, 0, 0.5, 128}, {1, 0, 0.735, 188}, {0, 1, 0.5, 128}, {1, 1, 0.735, 188}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "space " << c.space << ", range " << c.range);
    auto picker = freshPicker(QColor::fromRgbF(0.5, 0, 0));
    picker->colorSpaceCombo->setCurrentIndex(c.space);
    picker->rangeCombo->setCurrentIndex(c.range);
    // One range choice switches the stacks of all channels together, though just the red field is
    // read below.
    for (QStackedWidget* stack : picker->channelStacks) EXPECT_EQ(stack->currentIndex(), c.range);
    QWidget* shown = picker->channelStacks[0]->currentWidget();
    if (c.range == 0) {
      EXPECT_EQ(shown, picker->redBox);
      EXPECT_EQ(picker->redBox->text(), QString::number(c.fraction, 'f', 3));
    } else {
      EXPECT_EQ(shown, picker->redIntBox);
      EXPECT_EQ(picker->redIntBox->value(), c.byte);
    }
    // The picker writes both choices to the shared memory as they are made, so another picker
    // built later can start with them.
    EXPECT_EQ(colorPickerMemory().colorSpace, c.space);
    EXPECT_EQ(colorPickerMemory().range, c.range);
    // The colour itself stays linear whatever is shown.
    EXPECT_EQ(picker->currentSwatch->color(), QColor::fromRgbF(0.5, 0, 0));
  }
}

TEST(ColorPickerNumbers, A8BitValueTypedInDisplaySpaceIsStoredLinearAndShownAsTyped) {
  struct Case {
    const char* typed;
    int shown;
    int stored;  // the linear 8-bit red
  };
  // decode(128 / 255) x 256 = 55.3; encode(55 / 255) x 256 = 128.2.
  const Case cases[] = {{"128", 128, 55}, {"255", 255, 255}, {"0", 0, 0}, {"10", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto picker = freshPicker(QColor(20, 200, 100));
    picker->colorSpaceCombo->setCurrentIndex(1);
    picker->rangeCombo->setCurrentIndex(1);
    // Made after the combos are set, so the count covers the typing alone.
    QSignalSpy changes(picker.get(), &ToviraColorPicker::colorChanged);
    type(picker->redIntBox, c.typed);
    // Up to three keys and the final interpretText give one change: the partial numbers 1 and 12
    // on the way to 128 must not be emitted.
    ASSERT_EQ(changes.count(), 1);
    const QColor stored = changes[0][0].value<QColor>();
    EXPECT_EQ(stored.red(), c.stored);
    EXPECT_EQ(stored.green(), 200) << "the other channels stay";
    EXPECT_EQ(stored.blue(), 100);
    EXPECT_EQ(picker->redIntBox->value(), c.shown);
  }
  // In linear space the typed byte is the stored one.
  auto picker = freshPicker(QColor(20, 200, 100));
  // The colour space stays at the default of the reset memory, so no curve lies between the typed
  // byte and the stored one.
  picker->rangeCombo->setCurrentIndex(1);
  type(picker->redIntBox, "128");
  EXPECT_EQ(picker->currentSwatch->color().red(), 128);
}

TEST(ColorPickerNumbers, EachFieldEditsItsOwnComponentAndOnlyTheValueGoesThroughTheCurve) {
  struct Case {
    const char* name;
    int space;
    // A pointer to a member names the field without needing a picker, so the table can be built
    // before each case makes its own.
    ToviraDoubleSpinBox* ToviraColorPicker::*box;
    const char* typed;
    QColor expected;
  };
  const QColor start = QColor::fromHsvF(0.5, 0.5, 0.5);
  // Red, green, blue and value are decoded in display space, 0.5 becoming about 0.214, while hue
  // and saturation are stored as typed. The linear rows are the counterpart: 0.25 is stored as
  // 0.25.
  const Case cases[] = {
      {"green linear", 0, &ToviraColorPicker::greenBox, "0.25",
       QColor::fromRgbF(start.redF(), 0.25, start.blueF())},
      {"blue display", 1, &ToviraColorPicker::blueBox, "0.5",
       QColor::fromRgbF(start.redF(), start.greenF(), srgbDecode(0.5f))},
      {"hue display", 1, &ToviraColorPicker::hueBox, "0.25", QColor::fromHsvF(0.25, 0.5, 0.5)},
      {"saturation display", 1, &ToviraColorPicker::saturationBox, "0.25", QColor::fromHsvF(0.5, 0.25, 0.5)},
      {"value display", 1, &ToviraColorPicker::valueBox, "0.5", QColor::fromHsvF(0.5, 0.5, srgbDecode(0.5f))},
      {"value linear", 0, &ToviraColorPicker::valueBox, "0.25", QColor::fromHsvF(0.5, 0.5, 0.25)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picker = freshPicker(start);
    picker->colorSpaceCombo->setCurrentIndex(c.space);
    type((*picker).*c.box, c.typed);
    // Both sides are brought to RGB first, since an edit of hue, saturation or value may leave an
    // HSV colour whose components can't be compared with an RGB one directly.
    const QColor got = picker->currentSwatch->color().toRgb();
    const QColor want = c.expected.toRgb();
    EXPECT_NEAR(got.redF(), want.redF(), 1e-4);
    EXPECT_NEAR(got.greenF(), want.greenF(), 1e-4);
    EXPECT_NEAR(got.blueF(), want.blueF(), 1e-4);
  }
  // The Kelvin field sets the black-body colour, whatever the map holds.
  auto picker = freshPicker(Qt::green);
  type(picker->temperatureBox, "3000");
  EXPECT_EQ(picker->currentSwatch->color(), temperatureColor(3000, 0));
  EXPECT_EQ(picker->temperatureBox->value(), 3000);
}

TEST(ColorPickerNumbers, APresetSetsTheTemperatureAndStaysChosenUntilAManualChange) {
  auto picker = freshPicker(QColor::fromRgbF(0.2, 0.6, 0.3));
  EXPECT_EQ(picker->naturalPresetCombo->currentIndex(), -1) << "nothing chosen at first";
  EXPECT_EQ(picker->artificialPresetCombo->currentIndex(), -1);
  // Pins the entry behind index 3 and the temperature it carries, as the numbers further down
  // depend on both.
  ASSERT_EQ(picker->naturalPresetCombo->itemText(3), "Noon Sunlight");
  EXPECT_EQ(picker->naturalPresetCombo->itemData(3).toFloat(), 5300.0f);
  // Chosen first so that the natural preset picked next has something to clear in the other combo.
  picker->artificialPresetCombo->setCurrentIndex(2);
  EXPECT_EQ(picker->artificialPresetCombo->currentIndex(), 2);

  QSignalSpy changes(picker.get(), &ToviraColorPicker::colorChanged);
  picker->naturalPresetCombo->setCurrentIndex(3);
  // The numerator is 5300 - 1000, which fits a slider that starts at 1000 K and spans 14000 K.
  EXPECT_DOUBLE_EQ(picker->temperatureSlider->value(), 4300.0 / 14000);
  EXPECT_NEAR(picker->temperatureSlider->value(), 0.307142857, 1e-9);
  // The preset moves the slider, the Kelvin field and the swatch, yet listeners hear of one
  // change.
  ASSERT_EQ(changes.count(), 1);
  const QColor sun = temperatureColor(5300, 0);
  const QColor got = picker->currentSwatch->color();
  // The tolerance is a little over one step of a 16-bit channel, 1 / 65535 or about 1.5e-5.
  EXPECT_NEAR(got.redF(), sun.redF(), 2e-5);
  EXPECT_NEAR(got.greenF(), sun.greenF(), 2e-5);
  EXPECT_NEAR(got.blueF(), sun.blueF(), 2e-5);
  EXPECT_EQ(picker->temperatureBox->value(), 5300);
  EXPECT_EQ(picker->naturalPresetCombo->currentIndex(), 3);
  EXPECT_EQ(picker->artificialPresetCombo->currentIndex(), -1);

  // Any change of the user's own clears both.
  picker->artificialPresetCombo->setCurrentIndex(0);
  EXPECT_EQ(picker->naturalPresetCombo->currentIndex(), -1);
  EXPECT_EQ(picker->artificialPresetCombo->currentIndex(), 0);
  type(picker->redBox, "0.5");
  EXPECT_EQ(picker->naturalPresetCombo->currentIndex(), -1);
  EXPECT_EQ(picker->artificialPresetCombo->currentIndex(), -1);
}

TEST(ColorPickerNumbers, AGreyShowsHueZeroWhileTheHueFunctionsGetMinusOne) {
  auto picker = freshPicker(QColor::fromRgbF(0.4, 0.4, 0.4));
  // The fields show 0 for a missing hue, while the sliders keep -1, which puts their marker off
  // the strip. Reading the hue back from a field would turn the grey's -1 into a real hue of 0.
  EXPECT_EQ(picker->hueBox->value(), 0);
  EXPECT_EQ(picker->hueIntBox->value(), 0);
  EXPECT_EQ(picker->hueSlider->value(), -1);
  EXPECT_EQ(picker->spectrumSlider->value(), -1);
  // The slider hands out the base type. The static cast is unchecked and relies on the picker
  // giving this slider a channel function.
  const auto* hue = static_cast<const ChannelColorFunction*>(picker->hueSlider->function().data());
  EXPECT_EQ(hue->referenceColor().hsvHueF(), -1);
  EXPECT_EQ(picker->saturationBox->value(), 0);
  // Holds because the fresh memory selects linear space; in display space the field would show the
  // encoded value.
  EXPECT_EQ(picker->valueIntBox->value(), picker->currentSwatch->color().value());
}

TEST(ColorPickerNumbers, EveryWidgetFollowsAChangeAndEachChangeIsEmittedOnce) {
  auto picker = freshPicker(Qt::black);
  QSignalSpy changes(picker.get(), &ToviraColorPicker::colorChanged);
  const QColor c = QColor::fromRgbF(0.25, 0.5, 0.75);
  picker->setColor(c);
  ASSERT_EQ(changes.count(), 1) << "the widgets' own signals during the update are ignored";
  EXPECT_EQ(picker->colorMap->color(), c);
  EXPECT_EQ(picker->currentSwatch->color(), c);
  // The previous swatch keeps the colour the picker was opened with, so it can bring it back later
  // in this test.
  EXPECT_EQ(picker->previousSwatch->color(), QColor(Qt::black));
  EXPECT_EQ(picker->redSlider->value(), c.redF());
  EXPECT_EQ(picker->blueSlider->value(), c.blueF());
  EXPECT_EQ(picker->valueSlider->value(), c.valueF());
  EXPECT_EQ(picker->spectrumSlider->value(), c.hsvHueF());
  const auto* red = static_cast<const ChannelColorFunction*>(picker->redSlider->function().data());
  // The sliders' functions must follow too: each strip is drawn from the other channels of the
  // current colour and would show stale colours with an old reference.
  EXPECT_EQ(red->referenceColor(), c);

  // A slider, the map's hue strip and a swatch all come through setColor.
  picker->greenSlider->setValue(0.125);
  // The count is cumulative, so each step must add exactly one, even though the change is passed
  // back to the slider that caused it.
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(changes[1][0].value<QColor>(), QColor::fromRgbF(0.25, 0.125, 0.75));
  picker->spectrumSlider->setValue(0.5);
  ASSERT_EQ(changes.count(), 3);
  EXPECT_NEAR(changes[2][0].value<QColor>().hsvHueF(), 0.5, 1e-4);
  // Emits the swatch's signal directly, which checks the connection without depending on mouse
  // handling.
  emit picker->previousSwatch->colorClicked(picker->previousSwatch->color());
  ASSERT_EQ(changes.count(), 4);
  EXPECT_EQ(picker->currentSwatch->color(), QColor(Qt::black));
}

TEST(ColorPickerNumbers, TheRecentSwatchesShowTheListAtConstructionWithEmptySlotsBeyond) {
  testsupport::testApplication();
  colorPickerMemory() = ColorPickerMemory();
  // Filled before the picker is built, because the swatches take the list in the constructor. That
  // is why freshPicker, which resets the memory, is not used here.
  colorPickerMemory().recentColors = {Qt::red, Qt::green, Qt::blue};
  ToviraColorPicker picker(Qt::white, nullptr);
  EXPECT_EQ(picker.recentSwatches[0]->color(), QColor(Qt::red));
  EXPECT_EQ(picker.recentSwatches[2]->color(), QColor(Qt::blue));
  // Slot 3 is the first beyond the three colours; the slots without an entry hold an invalid
  // colour, which makes them empty.
  EXPECT_FALSE(picker.recentSwatches[3]->color().isValid());
  EXPECT_FALSE(picker.recentSwatches[19]->color().isValid());
  EXPECT_EQ(picker.recentSwatches[0]->size(), QSize(24, 32));
  EXPECT_EQ(picker.currentSwatch->size(), QSize(65, 65));
  EXPECT_EQ(picker.spectrumSlider->size(), QSize(20, 242));
  QSignalSpy changes(&picker, &ToviraColorPicker::colorChanged);
  QTest::mouseClick(picker.recentSwatches[1], Qt::LeftButton);
  // The second click lands on an empty slot, so the count stays at 1 and the green from the first
  // click remains.
  QTest::mouseClick(picker.recentSwatches[5], Qt::LeftButton);
  ASSERT_EQ(changes.count(), 1) << "an empty slot sets nothing";
  EXPECT_EQ(picker.currentSwatch->color(), QColor(Qt::green));
  // Drops the three colours again, so that they don't reach a later test that builds a picker
  // without resetting the memory.
  colorPickerMemory() = ColorPickerMemory();
}

}  // namespace
