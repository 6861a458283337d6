#pragma once
// The pop-up in which one colour-valued property is edited. Every change is
// applied at once through colorChanged; there is no OK or Cancel. It closes
// when the focus leaves it or on Return, deletes itself, and then remembers
// the colour among the recent colours of the run.
//
// The colour is linear (render); it is shown and typed either as it is or
// through the sRGB curve, as fractions or 8-bit values, in RGB and HSV, and
// as a colour temperature with presets.
#include <QColor>
#include <QList>
#include <QSharedPointer>
#include <memory>

#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_tool_dialog.h"

class ChannelColorFunction;
class ColorFunction;
class QComboBox;
class QStackedWidget;
class ToviraColorMap;
class ToviraColorSlider;
class ToviraColorSquareButton;
namespace ZUtils {
struct TemperatureLookup;
}

// What every picker of the run shares; not saved.
struct ColorPickerMemory {
  static constexpr int kRecentColors = 20;
  // The last indices chosen in any picker: 0 "Linear (render)", 1 "sRGB
  // (display)"; 0 "0.0 - 1.0", 1 "0 - 255".
  int colorSpace = 0;
  int range = 0;
  // Newest first, no duplicates.
  QList<QColor> recentColors;
};
ColorPickerMemory& colorPickerMemory();

class ToviraColorPicker : public ToviraToolDialog {
  Q_OBJECT

 public:
  ToviraColorPicker(const QColor& color, QWidget* parent);
  ~ToviraColorPicker() override;

  // The one entry of changes: it emits colorChanged, which shows the colour
  // in every field. A change made while it runs is ignored; a change that
  // no preset made clears both preset choices.
  void setColor(const QColor& color);

  const float temperatureMinimum = 1000;
  const float temperatureMaximum = 15000;
  QComboBox* colorSpaceCombo;
  QComboBox* rangeCombo;
  ToviraDoubleSpinBox *redBox, *greenBox, *blueBox;
  ToviraDoubleSpinBox *hueBox, *saturationBox, *valueBox;
  ToviraDoubleSpinBox* temperatureBox;
  ToviraIntSpinBox *redIntBox, *greenIntBox, *blueIntBox;
  ToviraIntSpinBox *hueIntBox, *saturationIntBox, *valueIntBox;
  ToviraColorSlider *redSlider, *greenSlider, *blueSlider;
  ToviraColorSlider *hueSlider, *saturationSlider, *valueSlider;
  ToviraColorSlider* temperatureSlider;
  // R, G, B, H, S, V: page 0 the fraction, page 1 the 8-bit box.
  QStackedWidget* channelStacks[6];
  ToviraColorMap* colorMap;
  ToviraColorSlider* spectrumSlider;
  ToviraColorSquareButton* previousSwatch;
  ToviraColorSquareButton* currentSwatch;
  ToviraColorSquareButton* recentSwatches[ColorPickerMemory::kRecentColors];
  QComboBox* naturalPresetCombo;
  QComboBox* artificialPresetCombo;
  std::shared_ptr<ZUtils::TemperatureLookup> temperatureLookup;
  QColor initialColor;
  bool updating = false;
  bool committed = false;
  bool applyingPreset = false;

 signals:
  void colorChanged(QColor color);

 protected:
  void onFocusChanged(QWidget* old, QWidget* now) override;

 private:
  void buildWidgets();
  void connectWidgets();
  void showColor(const QColor& c);
  void applyPreset(QComboBox* combo, int index);
  // 1 while the display space is chosen.
  bool displaySpace() const;

  // R, G, B, H, S, V.
  QSharedPointer<ChannelColorFunction> m_channels[6];
  QSharedPointer<ColorFunction> m_spectrum;
  QSharedPointer<ColorFunction> m_temperature;
};
