#include "ui/widgets/tovira_color_slider.h"

ToviraColorSlider::ToviraColorSlider(QSharedPointer<ColorFunction> function, QWidget* parent)
    : QWidget(parent), m_function(std::move(function)) {
  if (!m_function) return;
  // The slider is the context: a function that outlives it stops calling.
  connect(m_function.data(), &ColorFunction::changed, this, [this] {
    ++m_updateCount;
    update();
  });
}
