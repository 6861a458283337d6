// The interactive-denoiser group: two boxes composed into one denoiser mode
// (0 OptiX, 1 own, 2 own then OptiX, 3 Open Image Denoise, 4 own then Open
// Image Denoise, 5 DLSS, 6 DLSS then OptiX), the controls that apply to it
// and the denoisers the machine can run.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>

#include "app/dialogs/prefs_dialog.h"
#include "app/dialogs/tovira_prefs_dialog.h"
#include "app/props/app_props.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"

namespace {

constexpr int kOptix = 0;
constexpr int kOwn = 1;
constexpr int kIntel = 3;
constexpr int kDlss = 5;

// The secondary box's "Same as Primary".
constexpr int kSameAsPrimary = -1;

// Modes 2, 4 and 6 switch to a second denoiser after some samples.
bool isCombinedMode(int mode) { return ((mode - 2) & ~(2 | 4)) == 0 && mode != 8; }

}  // namespace

int ToviraPrefsDialog::composedDenoiserMode() const {
  const int p = ui->comboDenoiserModePrimary->currentData().toInt();
  // An empty selection reads as 0.
  const int s = ui->comboDenoiserModeSecondary->currentData().toInt();
  if (p != kOwn && p != kDlss) return p;
  if (s < 0) return p;
  if (s == kIntel) return p == kOwn ? 4 : kDlss;
  return p == kOwn ? 2 : 6;
}

void ToviraPrefsDialog::onPrimaryDenoiserChanged() {
  updateSecondaryDenoisers();
  applyDenoiserChoice(composedDenoiserMode());
}

void ToviraPrefsDialog::onSecondaryDenoiserChanged() { applyDenoiserChoice(composedDenoiserMode()); }

void ToviraPrefsDialog::applyDenoiserChoice(int mode) {
  // The setter itself ignores a write while the property's change signal is
  // being emitted; the broadcast sets no guard, so it is tested here.
  if (denoiserReady && mode != props->denoiserChoice() && !props->broadcasting()) props->setDenoiserChoice(mode);

  PrefsDialog& f = *ui;
  const bool combined = isCombinedMode(mode);
  f.labelOptixSamples->setVisible(combined);
  f.spinOptixSamples->setVisible(combined);
  // DLSS hands over to OptiX after one sample already.
  f.spinOptixSamples->setMinimum(mode == 6 ? 1 : 2);

  const bool own = mode == kOwn;
  for (QWidget* w : std::initializer_list<QWidget*>{f.labelSpatialFilterStrength, f.spinSpatialFilterStrength,
                                                   f.checkSpatialDenoising, f.labelSpatialIterations,
                                                   f.checkTemporalDenoising, f.checkTemporalAA,
                                                   f.spinSpatialIterations})
    w->setVisible(own);

  f.labelDenoiserDesc->setText(denoiserDescriptions[mode]);
}

void ToviraPrefsDialog::updateSecondaryDenoisers() {
  QComboBox* primary = ui->comboDenoiserModePrimary;
  QComboBox* secondary = ui->comboDenoiserModeSecondary;
  const int p = primary->currentData().toInt();

  if (p == kDlss || p == kOwn) {
    if (primary->findData(kOptix) >= 0 && secondary->findData(kOptix) < 0)
      secondary->addItem(QStringLiteral("NVIDIA OptiX AI"), kOptix);
  } else if (const int i = secondary->findData(kOptix); i >= 0) {
    secondary->removeItem(i);
  }

  if (p == kOwn) {
    if (primary->findData(kIntel) >= 0 && secondary->findData(kIntel) < 0)
      secondary->addItem(QStringLiteral("Intel Open Image Denoise"), kIntel);
  } else if (const int i = secondary->findData(kIntel); i >= 0) {
    secondary->removeItem(i);
  }

  secondary->setEnabled(secondary->count() > 1);
}

void ToviraPrefsDialog::showDenoiserChoice(int mode) {
  int p = mode, s = kSameAsPrimary;
  if (mode == 2) {
    p = kOwn;
    s = kOptix;
  } else if (mode == 4) {
    p = kOwn;
    s = kIntel;
  } else if (mode == 6) {
    p = kDlss;
    s = kOptix;
  }
  QComboBox* primary = ui->comboDenoiserModePrimary;
  QComboBox* secondary = ui->comboDenoiserModeSecondary;
  const int pi = primary->findData(p);
  primary->setCurrentIndex(pi < 0 ? 0 : pi);
  int si = secondary->findData(s);
  // Without any AI denoiser the box keeps "Same as Primary": an empty
  // secondary would compose a combined mode and show its switch row in
  // place of the own denoiser's controls.
  if (si < 0 && noAiDenoiser) si = secondary->findData(kSameAsPrimary);
  secondary->setCurrentIndex(si);
}

void ToviraPrefsDialog::setDenoiserAvailability(bool optix, bool dlss, bool oidn) {
  PrefsDialog& f = *ui;
  QComboBox* primary = f.comboDenoiserModePrimary;
  {
    const QSignalBlocker block(primary);
    if (optix) {
      f.labelOptixError->hide();
    } else {
      primary->removeItem(primary->findData(kOptix));
      f.checkOptixLegacy->setEnabled(false);
    }
    if (!dlss) primary->removeItem(primary->findData(kDlss));
    if (!oidn) primary->removeItem(primary->findData(kIntel));
    noAiDenoiser = !optix && !dlss && !oidn;
    if (noAiDenoiser) {
      primary->setCurrentIndex(primary->findData(kOwn));
      primary->setEnabled(false);
      f.labelOptixSamples->setText(QStringLiteral(" "));
      f.spinOptixSamples->hide();
      f.labelDenoiserDesc->hide();
      f.labelOptixError->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    }
  }
  // The handler runs once with the final list; it writes nothing yet.
  emit primary->currentIndexChanged(primary->currentIndex());
  denoiserReady = true;
}
