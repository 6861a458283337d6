#pragma once
// Render quality presets: named sets of renderer-option values. "Low" to
// "Ultra" come from the configuration server and are cached in
// "render_quality_presets.json"; "Custom" is the user's own, kept in
// "custom_quality_preset.json". The main window's "Quality:" slider chooses
// one; a hand-made change of a preset-controlled option moves it to "Custom".
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class ToviraRenderQualitySlider;

namespace zvdx {
class Property;
class PropertyOwner;
}  // namespace zvdx

// In the per-user application-data folder.
QString qualityPresetsFilePath();
QString customQualityPresetFilePath();
// The names of presets 0 to 4: "Low", "Medium", "High", "Ultra", "Custom".
QMap<int, QString> defaultQualityPresetNames();

class RenderQualityPresets : public QObject {
  Q_OBJECT

 public:
  static constexpr int kCustom = 4;
  // The renderer options the presets are read from and applied to; null
  // while there are none.
  using OptionsSource = std::function<zvdx::PropertyOwner*()>;

  RenderQualityPresets(const QMap<int, QString>* presetNames, OptionsSource options, QObject* parent = nullptr);

  void setSlider(ToviraRenderQualitySlider* slider) { m_slider = slider; }
  int currentIndex() const { return m_current; }
  // Names are only ever added.
  const QSet<QString>& presetOptionNames() const { return m_optionNames; }

  // Refreshes the cached presets when missing or older than 4 hours, then
  // takes the names of the options "Medium" sets.
  void downloadQualityPresets();
  // Applies preset 0 to 4; the current index and anything outside 0 to 4
  // change nothing.
  void onRenderQualityPresetChange(int index);
  // Rewrites "Custom" from the current options while "Custom" is current;
  // otherwise only makes sure the file exists.
  void saveCustomQualityPreset();
  bool isQualityPresetOption(const zvdx::Property& property) const;
  // For a preset-controlled option: moves the slider to "Custom" without
  // applying or saving anything. True when the property is one.
  bool switchQualityToCustom(const zvdx::Property& property);

 signals:
  void qualityPresetChanged(int qualityPreset);

 private:
  void showOnSlider(int index);

  const QMap<int, QString>* m_presetNames;
  OptionsSource m_options;
  ToviraRenderQualitySlider* m_slider = nullptr;
  int m_current = kCustom;
  QSet<QString> m_optionNames;
};
