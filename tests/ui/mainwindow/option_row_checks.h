#pragma once
// What a generated option row shows: its section, caption, indent, value and
// the range of its slider-spinner, for the tabs built from the core's options.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QString>

#include <cmath>
#include <limits>

#include "app/wiring/property_ui_links_manager.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_spin_box.h"

namespace apptest {

inline constexpr double kOpen = std::numeric_limits<double>::quiet_NaN();

// The title of the rollout section that holds `w`.
inline QString sectionOf(QWidget* w) {
  for (QWidget* a = w; a; a = a->parentWidget()) {
    const auto headers = a->findChildren<ToviraRolloutButton*>(QString(), Qt::FindDirectChildrenOnly);
    if (headers.size() == 1) return headers.front()->text();
  }
  return {};
}

inline QString labelOf(const UIData& l) {
  if (auto* box = qobject_cast<QCheckBox*>(l.widget)) return box->text();
  if (l.label) return l.label->text();
  if (auto* s = dynamic_cast<ToviraSliderSpinnerBase*>(l.widget); s && s->label()) return s->label()->text();
  return {};
}

inline bool indented(const UIData& l) {
  if (auto* s = dynamic_cast<ToviraSliderSpinnerBase*>(l.widget)) return s->labelIndent() == 19;
  const QWidget* w = l.kind == KindCheckBox ? l.widget : static_cast<QWidget*>(l.label);
  return w && w->styleSheet().contains(QStringLiteral("padding-left: 19"));
}

// The value as the row shows it; NaN for rows without a number.
inline double valueOf(const UIData& l) {
  if (auto* box = qobject_cast<QCheckBox*>(l.widget)) return box->isChecked() ? 1 : 0;
  if (auto* combo = qobject_cast<QComboBox*>(l.widget)) return combo->currentData().toInt();
  if (auto* f = dynamic_cast<ToviraFloatSliderSpinner*>(l.widget)) return f->spinBox()->value();
  if (auto* n = dynamic_cast<ToviraIntSliderSpinner*>(l.widget)) return n->spinBox()->value();
  return kOpen;
}

// A numeric row's slider range, typed-value range, step and suffix (NaN
// where the description leaves it open).
struct Range {
  const char* option;
  double sliderLo, sliderHi, valueLo, valueHi, step;
  const char* suffix;
};

inline void expectRange(const UIData& l, const Range& r) {
  double sliderLo, sliderHi, lo, hi, step;
  QString suffix;
  if (auto* f = dynamic_cast<ToviraFloatSliderSpinner*>(l.widget)) {
    sliderLo = f->slider()->minimum(), sliderHi = f->slider()->maximum();
    lo = f->spinBox()->minimum(), hi = f->spinBox()->maximum(), step = f->spinBox()->singleStep();
    suffix = f->spinBox()->suffix();
  } else if (auto* n = dynamic_cast<ToviraIntSliderSpinner*>(l.widget)) {
    sliderLo = n->slider()->minimum(), sliderHi = n->slider()->maximum();
    lo = n->spinBox()->minimum(), hi = n->spinBox()->maximum(), step = n->spinBox()->singleStep();
    suffix = n->spinBox()->suffix();
  } else {
    FAIL() << "no slider-spinner";
  }
  EXPECT_NEAR(sliderLo, r.sliderLo, 1e-6);
  EXPECT_NEAR(sliderHi, r.sliderHi, 1e-6);
  EXPECT_NEAR(lo, r.valueLo, 1e-6);
  if (!std::isnan(r.valueHi)) EXPECT_NEAR(hi, r.valueHi, 1e-6);
  if (!std::isnan(r.step)) EXPECT_NEAR(step, r.step, 1e-6);
  EXPECT_EQ(suffix, QString::fromUtf8(r.suffix));
}

}  // namespace apptest
