// The main window's "Quality:" slider and its render quality presets.
#include "app/network/render_quality_presets.h"
#include "app/shell/main_window_base.h"
#include "app/props/tovira_widgets.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/renderer_options_impl.h"

// Makes the quality slider and the preset object behind it, both working on the one name list
// m_presetNames. A slider move passes through the window to the presets, and their change signal
// is passed on as the window's own. The remaining methods forward to m_qualityPresets unchecked,
// so this must run before them.
void MainWindowBase::buildQualitySlider() {
  m_presetNames = defaultQualityPresetNames();
  m_qualitySlider = new ToviraRenderQualitySlider(&m_presetNames, QStringLiteral("Quality:"));
  // The options are looked up at each call, so the presets can be made before the core exists and
  // get null until then.
  m_qualityPresets = new RenderQualityPresets(
      &m_presetNames, [this]() -> zvdx::PropertyOwner* { return m_core ? m_core->rendererOptions.get() : nullptr; },
      this);
  m_qualityPresets->setSlider(m_qualitySlider);
  // "Custom" is current before the slider reports anything.
  m_qualitySlider->showPreset(RenderQualityPresets::kCustom);
  m_qualitySlider->blockSignals(true);
  m_qualitySlider->setValue(RenderQualityPresets::kCustom);
  m_qualitySlider->blockSignals(false);
  // Connected only after the starting value is set, so that showing "Custom" does not count as a
  // user's choice.
  connect(m_qualitySlider, &ToviraRenderQualitySlider::valueChanged, this,
          &MainWindowBase::onRenderQualityPresetChange);
  connect(m_qualityPresets, &RenderQualityPresets::qualityPresetChanged, this,
          &MainWindowBase::qualityPresetChanged);
  downloadQualityPresets();
}

void MainWindowBase::downloadQualityPresets() { m_qualityPresets->downloadQualityPresets(); }

void MainWindowBase::onRenderQualityPresetChange(int index) { m_qualityPresets->onRenderQualityPresetChange(index); }

void MainWindowBase::saveCustomQualityPreset() { m_qualityPresets->saveCustomQualityPreset(); }

bool MainWindowBase::isQualityPresetOption(const zvdx::Property& property) const {
  return m_qualityPresets->isQualityPresetOption(property);
}

bool MainWindowBase::switchQualityToCustom(const zvdx::Property& property) {
  return m_qualityPresets->switchQualityToCustom(property);
}
