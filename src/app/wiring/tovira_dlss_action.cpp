#include "app/wiring/tovira_dlss_action.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QSignalBlocker>

#include "app/props/app_props.h"
#include "ui/widgets/tovira_enum_slider.h"

ToviraDlssAction::ToviraDlssAction(AppProps* appProps, QSize iconSize, QObject* parent)
    : QWidgetAction(parent), appProps(appProps), iconSize(iconSize) {}

ToviraDlssAction::~ToviraDlssAction() {
  // QWidgetAction deletes the containers after this part is gone: their
  // sliders must not reach back into it.
  for (ToviraEnumSlider* slider : widgets) disconnect(slider, nullptr, this, nullptr);
  widgets.clear();
}

QWidget* ToviraDlssAction::createWidget(QWidget* parent) {
  auto* slider = new ToviraEnumSlider(QString());
  widgets.insert(slider);
  for (const auto& [text, entry] : items) slider->addItem(text, entry);
  auto* icon = new QLabel;
  icon->setPixmap(QIcon(QStringLiteral(":/res/icons/dlss_icon.svg")).pixmap(iconSize));
  const QString tip = QWidgetAction::tr(
      "NVIDIA DLSS Super Resolution with Ray Reconstruction.\n\nDLAA is a full-resolution mode without "
      "upscaling.\nIt performs spatial and temporal anti-aliasing.");
  slider->setToolTip(tip);
  icon->setToolTip(tip);
  if (value.isValid()) slider->slider()->setValue(qMax(slider->indexOf(value), 0));
  connect(slider, &ToviraEnumSlider::valueChanged, this, &ToviraDlssAction::onSliderValue);
  connect(slider, &QObject::destroyed, this, [this, slider] { widgets.remove(slider); });

  auto* container = new QWidget(parent);
  auto* row = new QHBoxLayout(container);
  row->setSpacing(2);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(icon);
  row->addWidget(slider);
  return container;
}

void ToviraDlssAction::onSliderValue(const QVariant& reported) {
  // A hidden control's sliders change with their entries, not by the user.
  if (!isVisible()) return;
  const bool known = value.isValid();
  value = reported;
  // The first report only tells where the slider stands.
  if (!known) return;
  updating = true;
  appProps->setUpscaleDlssPreset(reported.toInt());
  updating = false;
}

void ToviraDlssAction::setValue(int preset) {
  for (ToviraEnumSlider* slider : widgets) {
    const int index = slider->indexOf(preset);
    if (index < 0) continue;
    // While a slider writes the property, the others follow quietly; a
    // change from elsewhere is reported back, so `value` follows it.
    const QSignalBlocker quiet(updating ? slider : nullptr);
    slider->slider()->setValue(index);
  }
}

void ToviraDlssAction::refreshWidgets() {
  // A copy: a report may end in a property handler that makes or drops widgets.
  const QSet<ToviraEnumSlider*> sliders = widgets;
  for (ToviraEnumSlider* slider : sliders) {
    const QVariant kept = slider->currentValue();
    slider->clear();
    slider->slider()->setRange(0, 0);
    for (const auto& [text, entry] : items) slider->addItem(text, entry);
    const int index = slider->indexOf(kept);
    slider->slider()->setValue(qMax(index, 0));
  }
}
