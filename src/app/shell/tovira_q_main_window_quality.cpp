// The main window's "Quality:" slider and its render quality presets.
#include <QToolBar>

#include "app/network/render_quality_presets.h"
#include "app/shell/tovira_q_main_window.h"
#include "app/props/tovira_widgets.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/renderer_options_impl.h"

void ToviraQMainWindow::buildQualitySlider(QToolBar* toolBar) {
  // Filled before the slider and the presets object are built, because both receive the address of
  // this member rather than a list of their own.
  m_presetNames = defaultQualityPresetNames();
  m_qualitySlider = new ToviraRenderQualitySlider(&m_presetNames, QStringLiteral("Quality:"));
  toolBar->addWidget(m_qualitySlider);
  // The options are looked up through m_core at each call, so the core may come into being after
  // the slider. Until then the callback returns nullptr.
  m_qualityPresets = new RenderQualityPresets(
      &m_presetNames, [this]() -> zvdx::PropertyOwner* { return m_core ? m_core->rendererOptions.get() : nullptr; },
      this);
  m_qualityPresets->setSlider(m_qualitySlider);
  // "Custom" is current before the slider reports anything.
  m_qualitySlider->showPreset(RenderQualityPresets::kCustom);
  // Whatever already listens to the slider must not take this starting value for a user's choice.
  // The window itself connects only afterwards, for the same effect.
  m_qualitySlider->blockSignals(true);
  m_qualitySlider->setValue(RenderQualityPresets::kCustom);
  m_qualitySlider->blockSignals(false);
  connect(m_qualitySlider, &ToviraRenderQualitySlider::valueChanged, this,
          &ToviraQMainWindow::onRenderQualityPresetChange);
  connect(m_qualityPresets, &RenderQualityPresets::qualityPresetChanged, this,
          &ToviraQMainWindow::qualityPresetChanged);
  // Comes last, so that a preset change it brings about finds the connections above in place.
  downloadQualityPresets();
}

// This and the forwards below dereference m_qualityPresets, so buildQualitySlider must have run
// first.
void ToviraQMainWindow::downloadQualityPresets() { m_qualityPresets->downloadQualityPresets(); }

void ToviraQMainWindow::onRenderQualityPresetChange(int index) { m_qualityPresets->onRenderQualityPresetChange(index); }

void ToviraQMainWindow::saveCustomQualityPreset() { m_qualityPresets->saveCustomQualityPreset(); }

bool ToviraQMainWindow::isQualityPresetOption(const zvdx::Property& property) const {
  return m_qualityPresets->isQualityPresetOption(property);
}

bool ToviraQMainWindow::switchQualityToCustom(const zvdx::Property& property) {
  return m_qualityPresets->switchQualityToCustom(property);
}
