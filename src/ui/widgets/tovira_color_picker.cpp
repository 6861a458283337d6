/*
 * Builds the colour picker dialog and keeps its map, sliders, number boxes, swatches and presets
 * on one colour. An edit in a control ends in setColor, which emits colorChanged; showColor is
 * connected to that signal and writes the colour back into the controls. Their own change signals
 * then run into setColor again, where the updating flag stops them. Colours travel as linear
 * values, and only the number boxes convert to display values when that space is chosen. Colour
 * space, range and recent colours live in a memory shared by all pickers.
 */
#include "ui/widgets/tovira_color_picker.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/widgets/color_function.h"
#include "ui/widgets/tovira_color_map.h"
#include "ui/widgets/tovira_color_slider.h"
#include "ui/widgets/tovira_rollouts.h"
#include "utils/core/temperature_lookup.h"

namespace {

// The black-body table and the temperature boxes work in this colour space.
constexpr int kTemperatureSpace = 0;

// An 8-bit component through the curve: 256, not 255, is the factor, and
// 255 the ceiling.
int curved8Bit(int n, float (*curve)(float)) { return std::min(255, int(curve(float(n) / 255.0f) * 256.0f)); }

ToviraDoubleSpinBox* fractionBox(double minimum, double maximum) {
  auto* box = new ToviraDoubleSpinBox;
  box->setRange(minimum, maximum);
  box->setSingleStep(0.001);
  return box;
}

ToviraIntSpinBox* byteBox(int maximum) {
  auto* box = new ToviraIntSpinBox;
  box->setRange(0, maximum);
  return box;
}

// The Kelvin value travels as the item's data, from where applyPreset reads it back as a float.
// The texts are translated here, so the callers only mark them with QT_TR_NOOP.
QComboBox* presetCombo(const std::initializer_list<std::pair<const char*, float>>& presets) {
  auto* combo = new QComboBox;
  for (const auto& [text, kelvin] : presets)
    combo->addItem(ToviraColorPicker::tr(text), QVariant::fromValue(kelvin));
  return combo;
}

}  // namespace

// The static is created on the first call and lives until the program ends, so a new picker starts
// with the settings and recent colours of the one before.
ColorPickerMemory& colorPickerMemory() {
  static ColorPickerMemory memory;
  return memory;
}

ToviraColorPicker::ToviraColorPicker(const QColor& color, QWidget* parent)
    : ToviraToolDialog(false, false, parent),
      temperatureLookup(std::make_shared<ZUtils::TemperatureLookup>()),
      initialColor(color) {
  // Must be built before the first setColor, since showColor looks up a temperature for every
  // colour. It uses the same space as temperatureColor's callers here, so both directions agree.
  temperatureLookup->build(kTemperatureSpace);
  // Widgets first, then connections, then the remembered settings and the colour: the range index
  // reaches the stacks, and the colour reaches the controls, only through connected signals.
  buildWidgets();
  connectWidgets();
  const ColorPickerMemory& memory = colorPickerMemory();
  colorSpaceCombo->setCurrentIndex(memory.colorSpace);
  rangeCombo->setCurrentIndex(memory.range);
  setColor(color);
}

ToviraColorPicker::~ToviraColorPicker() = default;

// Index 1 is the sRGB entry of colorSpaceCombo, so the order of its items must not change alone.
bool ToviraColorPicker::displaySpace() const { return colorPickerMemory().colorSpace == 1; }

void ToviraColorPicker::buildWidgets() {
  // The order R, G, B, H, S, V is shared with the arrays of sliders, boxes and names below, which
  // are matched by index.
  m_channels[0] = QSharedPointer<RedColorFunction>::create();
  m_channels[1] = QSharedPointer<GreenColorFunction>::create();
  m_channels[2] = QSharedPointer<BlueColorFunction>::create();
  m_channels[3] = QSharedPointer<HueColorFunction>::create();
  m_channels[4] = QSharedPointer<SaturationColorFunction>::create();
  m_channels[5] = QSharedPointer<ValueColorFunction>::create();
  m_spectrum = QSharedPointer<SpectrumColorFunction>::create();
  m_temperature = QSharedPointer<TemperatureColorFunction>::create(temperatureMinimum, temperatureMaximum);
  m_temperature->colorSpace = kTemperatureSpace;

  colorSpaceCombo = new QComboBox;
  colorSpaceCombo->addItems({tr("Linear (render)"), tr("sRGB (display)")});
  rangeCombo = new QComboBox;
  // The index doubles as the page number of the channel stacks: page 0 holds the fraction box,
  // page 1 the integer box.
  rangeCombo->addItems({tr("0.0 - 1.0"), tr("0 - 255")});
  redBox = fractionBox(0, 1);
  greenBox = fractionBox(0, 1);
  blueBox = fractionBox(0, 1);
  hueBox = fractionBox(0, 1);
  saturationBox = fractionBox(0, 1);
  valueBox = fractionBox(0, 1);
  temperatureBox = new ToviraDoubleSpinBox;
  temperatureBox->setRange(temperatureMinimum, temperatureMaximum);
  redIntBox = byteBox(255);
  greenIntBox = byteBox(255);
  blueIntBox = byteBox(255);
  // Hue counts whole degrees, 0 to 359, as QColor does; the other integer boxes count 0 to 255.
  hueIntBox = byteBox(359);
  saturationIntBox = byteBox(255);
  valueIntBox = byteBox(255);
  // Hue and saturation stay false because they never go through the sRGB curve in this dialog,
  // while R, G, B and V do.
  const bool perceptual[6] = {true, true, true, false, false, true};
  ToviraColorSlider** channelSliders[6] = {&redSlider, &greenSlider,      &blueSlider,
                                           &hueSlider, &saturationSlider, &valueSlider};
  for (int i = 0; i < 6; ++i)
    *channelSliders[i] = new ToviraColorSlider(perceptual[i], Qt::Horizontal, m_channels[i]);
  temperatureSlider = new ToviraColorSlider(false, Qt::Horizontal, m_temperature);
  ToviraDoubleSpinBox* fractions[6] = {redBox, greenBox, blueBox, hueBox, saturationBox, valueBox};
  ToviraIntSpinBox* bytes[6] = {redIntBox, greenIntBox, blueIntBox, hueIntBox, saturationIntBox, valueIntBox};
  for (int i = 0; i < 6; ++i) {
    channelStacks[i] = new QStackedWidget;
    channelStacks[i]->addWidget(fractions[i]);
    channelStacks[i]->addWidget(bytes[i]);
  }
  colorMap = new ToviraColorMap;
  spectrumSlider = new ToviraColorSlider(false, Qt::Vertical, m_spectrum);
  // The map's minimum and maximum are both 242, so its height is already final here, before a
  // layout has run.
  spectrumSlider->setLength(colorMap->height());
  // Both start on the initial colour, but showColor updates only the current one; a click on the
  // previous swatch therefore brings the starting colour back.
  previousSwatch = new ToviraColorSquareButton(QSize(65, 65), initialColor);
  currentSwatch = new ToviraColorSquareButton(QSize(65, 65), initialColor);
  const QList<QColor>& recent = colorPickerMemory().recentColors;
  // Slots past the end of the list get an invalid colour, which the swatch draws as empty and
  // never reports as picked.
  for (int j = 0; j < ColorPickerMemory::kRecentColors; ++j)
    recentSwatches[j] = new ToviraColorSquareButton(QSize(24, 32), j < recent.size() ? recent[j] : QColor());
  naturalPresetCombo = presetCombo({{QT_TR_NOOP("Clear Sky"), 12000.0f},
                                    {QT_TR_NOOP("Clear Sky, Shade"), 8000.0f},
                                    {QT_TR_NOOP("Cloudy Sky"), 6500.0f},
                                    {QT_TR_NOOP("Noon Sunlight"), 5300.0f},
                                    {QT_TR_NOOP("2h After Sunrise"), 4500.0f},
                                    {QT_TR_NOOP("1h After Sunrise"), 3500.0f},
                                    {QT_TR_NOOP("Sunrise/Sunset"), 2000.0f}});
  artificialPresetCombo = presetCombo({{QT_TR_NOOP("Fluorescent: \"Daylight\""), 6500.0f},
                                       {QT_TR_NOOP("Fluorescent: Day White"), 5000.0f},
                                       {QT_TR_NOOP("Fluorescent: White"), 4200.0f},
                                       {QT_TR_NOOP("Fluorescent: Warm White"), 3500.0f},
                                       {QT_TR_NOOP("Incandescent"), 3000.0f},
                                       {QT_TR_NOOP("Candlelight"), 2000.0f}});

  // The window has no background: the framed box fills it.
  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(0, 0, 0, 0);
  auto* box = new QGroupBox(tr("Color swatch"));
  box->setObjectName(QStringLiteral("toolBox"));
  window->addWidget(box);
  auto* content = new QVBoxLayout(box);
  content->setContentsMargins(10, 35, 10, 10);

  auto* upper = new QHBoxLayout;
  content->addLayout(upper);
  upper->addWidget(colorMap);
  upper->addWidget(spectrumSlider);
  auto* controls = new QGridLayout;
  upper->addLayout(controls);
  controls->addWidget(new QLabel(tr("Color Space")), 0, 0, 1, 2);
  controls->addWidget(colorSpaceCombo, 0, 2);
  controls->addWidget(new QLabel(tr("Range")), 1, 0, 1, 2);
  controls->addWidget(rangeCombo, 1, 2);
  const char* channelNames[6] = {QT_TR_NOOP("R"), QT_TR_NOOP("G"), QT_TR_NOOP("B"),
                                 QT_TR_NOOP("H"), QT_TR_NOOP("S"), QT_TR_NOOP("V")};
  int row = 2;
  for (int i = 0; i < 6; ++i) {
    // A separator precedes R and H. From row 2 this gives separator 2, R, G, B in 3 to 5,
    // separator 6, H, S, V in 7 to 9, and leaves row 10 for the next separator.
    if (i % 3 == 0) controls->addWidget(new ToviraHSeparator, row++, 0, 1, 3);
    controls->addWidget(new QLabel(tr(channelNames[i])), row, 0);
    controls->addWidget(channelStacks[i], row, 1);
    controls->addWidget(*channelSliders[i], row++, 2);
  }
  controls->addWidget(new ToviraHSeparator, row++, 0, 1, 3);
  controls->addWidget(new QLabel(tr("K")), row, 0);
  controls->addWidget(temperatureBox, row, 1);
  controls->addWidget(temperatureSlider, row, 2);

  auto* swatches = new QGridLayout;
  content->addLayout(swatches);
  swatches->addWidget(new QLabel(tr("Previous")), 0, 0);
  swatches->addWidget(new QLabel(tr("Current")), 0, 1);
  swatches->addWidget(new QLabel(tr("Recent")), 0, 2, 1, 2);
  auto* pair = new QHBoxLayout;
  pair->setSpacing(0);
  pair->addWidget(previousSwatch);
  pair->addWidget(currentSwatch);
  swatches->addLayout(pair, 1, 0, 2, 2);
  auto* recentGrid = new QGridLayout;
  recentGrid->setSpacing(1);
  // Ten swatches to a row: j = 13 lands in row 1, column 3.
  for (int j = 0; j < ColorPickerMemory::kRecentColors; ++j)
    recentGrid->addWidget(recentSwatches[j], j / 10, j % 10);
  swatches->addLayout(recentGrid, 1, 2, 2, 2);
  // The expanding spacer in column 4 takes the spare width and pushes the presets in column 5 to
  // the right edge.
  swatches->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 4);
  auto* presets = new QVBoxLayout;
  presets->setContentsMargins(0, 0, 0, 0);
  auto* naturalLabel = new QLabel(tr("Preset Natural"));
  naturalLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* artificialLabel = new QLabel(tr("Preset Artificial"));
  artificialLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  presets->addWidget(naturalLabel);
  presets->addWidget(naturalPresetCombo);
  presets->addWidget(artificialLabel);
  presets->addWidget(artificialPresetCombo);
  swatches->addLayout(presets, 0, 5, 3, 1);
}

void ToviraColorPicker::connectWidgets() {
  // The memory is written first because displaySpace reads it while setColor refreshes the boxes.
  // The colour itself stays the same, so setReferenceColor would emit nothing; changed is
  // therefore emitted by hand for each channel.
  connect(colorSpaceCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
    colorPickerMemory().colorSpace = index;
    for (const auto& channel : m_channels) emit channel->changed();
    setColor(currentSwatch->color());
  });
  // Only the visible page changes. showColor fills both the fraction and the integer boxes each
  // time, so the page that appears is already up to date.
  connect(rangeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
    colorPickerMemory().range = index;
    for (QStackedWidget* stack : channelStacks) stack->setCurrentIndex(index);
  });
  // The map combines the new hue with its saturation and value, and its colorChanged carries the
  // result on to setColor.
  connect(spectrumSlider, &ToviraColorSlider::valueChanged, colorMap,
          [this](double hue) { colorMap->setHue(float(hue)); });
  connect(colorMap, &ToviraColorMap::colorChanged, this, &ToviraColorPicker::setColor);

  // Each edit starts from the colour the map holds and changes one
  // component; only the value goes through the curve, never hue or
  // saturation.
  const auto onFraction = [this](ToviraDoubleSpinBox* box, auto change) {
    connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this, change](double x) {
      QColor m = colorMap->color();
      change(m, x);
      setColor(m);
    });
  };
  const auto onByte = [this](ToviraIntSpinBox* box, auto change) {
    connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, [this, change](int n) {
      QColor m = colorMap->color();
      change(m, n);
      setColor(m);
    });
  };
  // The space is asked at each edit, not when connecting, so switching it needs no new
  // connections.
  const auto fromDisplay = [this](double x) { return displaySpace() ? double(srgbDecode(float(x))) : x; };
  // In display space a typed 128 becomes 55 (0.502 decodes to about 0.216, times 256, cut), and
  // showColor turns 55 back into 128.
  const auto byteFromDisplay = [this](int n) { return displaySpace() ? curved8Bit(n, srgbDecode) : n; };
  onFraction(redBox, [fromDisplay](QColor& m, double x) { m.setRedF(fromDisplay(x)); });
  onByte(redIntBox, [byteFromDisplay](QColor& m, int n) { m.setRed(byteFromDisplay(n)); });
  onFraction(greenBox, [fromDisplay](QColor& m, double x) { m.setGreenF(fromDisplay(x)); });
  onByte(greenIntBox, [byteFromDisplay](QColor& m, int n) { m.setGreen(byteFromDisplay(n)); });
  onFraction(blueBox, [fromDisplay](QColor& m, double x) { m.setBlueF(fromDisplay(x)); });
  onByte(blueIntBox, [byteFromDisplay](QColor& m, int n) { m.setBlue(byteFromDisplay(n)); });
  onFraction(hueBox, [](QColor& m, double x) { m.setHsvF(x, m.hsvSaturationF(), m.valueF(), 1); });
  onByte(hueIntBox, [](QColor& m, int n) { m.setHsv(n, m.hsvSaturation(), m.value(), 255); });
  onFraction(saturationBox, [](QColor& m, double x) { m.setHsvF(m.hsvHueF(), x, m.valueF(), 1); });
  onByte(saturationIntBox, [](QColor& m, int n) { m.setHsv(m.hsvHue(), n, m.value(), 255); });
  onFraction(valueBox, [fromDisplay](QColor& m, double x) {
    m.setHsvF(m.hsvHueF(), m.hsvSaturationF(), fromDisplay(x), 1);
  });
  onByte(valueIntBox, [byteFromDisplay](QColor& m, int n) {
    m.setHsv(m.hsvHue(), m.hsvSaturation(), byteFromDisplay(n), 255);
  });
  // A temperature sets the whole colour; unlike the channel edits, nothing of the map's colour is
  // kept.
  connect(temperatureBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
          [this](double kelvin) { setColor(temperatureColor(float(kelvin), kTemperatureSpace)); });

  for (ToviraColorSlider* slider :
       {redSlider, greenSlider, blueSlider, hueSlider, saturationSlider, valueSlider, temperatureSlider})
    connect(slider, &ToviraColorSlider::colorChanged, this, &ToviraColorPicker::setColor);
  // Connected during construction, so listeners attached directly later are called after the
  // controls show the new colour.
  connect(this, &ToviraColorPicker::colorChanged, this, &ToviraColorPicker::showColor);
  connect(previousSwatch, &ToviraColorSquareButton::colorClicked, this, &ToviraColorPicker::setColor);
  for (ToviraColorSquareButton* swatch : recentSwatches)
    connect(swatch, &ToviraColorSquareButton::colorClicked, this, &ToviraColorPicker::setColor);
  for (QComboBox* combo : {naturalPresetCombo, artificialPresetCombo})
    connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this, combo](int index) { applyPreset(combo, index); });
}

// The one entrance for a new colour. While it runs, nested calls return at once: showColor sets a
// box, the box emits valueChanged, its handler calls setColor with a value rounded by the box, and
// the guard drops it. Without that, rounded values would overwrite the colour. A listener calling
// setColor from within colorChanged is dropped too.
void ToviraColorPicker::setColor(const QColor& color) {
  if (updating) return;
  updating = true;
  emit colorChanged(color);
  // A colour from any other source no longer stands for a preset, so both combos are cleared.
  // Their signals arrive in applyPreset with index -1 and end there.
  if (!applyingPreset) {
    naturalPresetCombo->setCurrentIndex(-1);
    artificialPresetCombo->setCurrentIndex(-1);
  }
  // The flag holds for one colour only; the next change clears the presets again.
  applyingPreset = false;
  updating = false;
}

void ToviraColorPicker::showColor(const QColor& c) {
  const bool display = displaySpace();
  const auto shown = [display](double x) { return display ? double(srgbEncode(float(x))) : x; };
  const auto shownByte = [display](int n) { return display ? curved8Bit(n, srgbEncode) : n; };
  // The map comes first: a hue reported by the spectrum slider goes to setHue, which ignores it
  // when it equals the map's. With the old colour still in the map, the new hue would be mixed
  // with the old saturation and value.
  colorMap->setColor(c);
  spectrumSlider->setValue(c.hsvHueF());
  redBox->setValue(shown(c.redF()));
  greenBox->setValue(shown(c.greenF()));
  blueBox->setValue(shown(c.blueF()));
  // The integer boxes are fed from the 8-bit components, not from the fractions above, matching
  // the way their edits are read.
  redIntBox->setValue(shownByte(c.red()));
  greenIntBox->setValue(shownByte(c.green()));
  blueIntBox->setValue(shownByte(c.blue()));
  // A grey's hue is -1, which the boxes clamp to 0.
  hueBox->setValue(c.hsvHueF());
  saturationBox->setValue(c.hsvSaturationF());
  valueBox->setValue(shown(c.valueF()));
  hueIntBox->setValue(c.hsvHue());
  saturationIntBox->setValue(c.hsvSaturation());
  valueIntBox->setValue(shownByte(c.value()));
  // The sliders take linear values; the perceptual ones place their markers.
  redSlider->setValue(c.redF());
  greenSlider->setValue(c.greenF());
  blueSlider->setValue(c.blueF());
  hueSlider->setValue(c.hsvHueF());
  saturationSlider->setValue(c.hsvSaturationF());
  valueSlider->setValue(c.valueF());
  float kelvin = 0;
  temperatureLookup->findTemperature(ZUtils::Color(float(c.redF()), float(c.greenF()), float(c.blueF())),
                                     &kelvin);
  temperatureBox->setValue(kelvin);
  // The looked-up temperature can lie outside the slider's range. Clamping keeps the position in
  // 0..1, with 0 at temperatureMinimum and 1 at temperatureMaximum.
  const float clamped = std::min(std::max(kelvin, temperatureMinimum), temperatureMaximum);
  temperatureSlider->setValue(double(clamped - temperatureMinimum) /
                              double(temperatureMaximum - temperatureMinimum));
  // Every channel gets the full colour, as each strip shows its own component varied against the
  // others.
  for (const auto& channel : m_channels) channel->setReferenceColor(c);
  // This swatch holds the picker's current answer: the colour space switch and the commit in
  // onFocusChanged read it from here.
  currentSwatch->setColor(c);
}

void ToviraColorPicker::applyPreset(QComboBox* combo, int index) {
  // Index -1 means a combo was cleared, by setColor or by the last line below, and not that a
  // preset was chosen.
  if (index < 0) return;
  // Set before the slider moves, because its signal reaches setColor within the setValue call.
  applyingPreset = true;
  const float kelvin = combo->itemData(index).toFloat();
  // The slider's colour comes back through setColor, which leaves the
  // presets as they are; a slider already there emits nothing, and the flag
  // then spares the presets at the next change.
  temperatureSlider->setValue(double(kelvin - temperatureMinimum) /
                              double(temperatureMaximum - temperatureMinimum));
  QComboBox* other = combo == naturalPresetCombo ? artificialPresetCombo : naturalPresetCombo;
  // setColor left both combos alone, so the one not used is cleared here.
  other->setCurrentIndex(-1);
}

void ToviraColorPicker::onFocusChanged(QWidget* old, QWidget* now) {
  // The base class goes first, so a result it sets is already seen by the test below.
  ToviraToolDialog::onFocusChanged(old, now);
  // Stores only after the dialog was accepted, and once: focus can change again later, and
  // committed stops a second entry.
  if (result() != QDialog::Accepted || committed) return;
  ColorPickerMemory& memory = colorPickerMemory();
  memory.colorSpace = colorSpaceCombo->currentIndex();
  memory.range = rangeCombo->currentIndex();
  const QColor c = currentSwatch->color();
  // An unchanged colour is not recorded, and one already in the list keeps its place. A new one
  // goes to the front, and the oldest drops out once the list exceeds kRecentColors.
  if (c != initialColor && !memory.recentColors.contains(c)) {
    memory.recentColors.prepend(c);
    if (memory.recentColors.size() > ColorPickerMemory::kRecentColors) memory.recentColors.removeLast();
  }
  committed = true;
}
