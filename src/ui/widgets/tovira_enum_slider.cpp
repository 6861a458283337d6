/*
 * Puts labels around an integer slider and turns its index into something named. The enum slider
 * looks the index up in its entry list and emits that entry's value, while the quality slider uses
 * the index itself as the preset number. In both, the inner slider holds the selection and its
 * valueChanged drives the labels and the outer signal.
 */
#include "ui/widgets/tovira_enum_slider.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QSpacerItem>

#include "ui/widgets/widget_icons.h"

namespace {

void setPixelSize(QLabel* label, int pixels) {
  QFont font = label->font();
  font.setPixelSize(pixels);
  label->setFont(font);
}

}  // namespace

ToviraEnumSlider::ToviraEnumSlider(const QString& name, QWidget* parent)
    : QWidget(parent), m_slider(new ToviraIntSlider), m_valueLabel(new QLabel) {
  m_slider->setHandleSize(QSize(10, 10), 6);
  m_slider->setRange(0, 0);
  // The slider and labels were made without a parent; adding them to this layout hands them to the
  // widget.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(2, 0, 2, 0);
  grid->setVerticalSpacing(0);
  if (!name.isEmpty()) {
    m_nameLabel = new QLabel(name);
    grid->addWidget(m_nameLabel, 0, 0);
    grid->addWidget(m_valueLabel, 0, 1);
  } else {
    grid->addWidget(m_valueLabel, 0, 0, 1, 2);
  }
  grid->addWidget(m_slider, 1, 0, 1, 2);
  connect(m_slider, &ToviraIntSlider::valueChanged, this, [this](int i) {
    // After clear() the slider can still stand on an index that has no entry; the label then keeps
    // its text and nothing is emitted.
    if (i < 0 || i >= m_entries.size()) return;
    m_valueLabel->setText(m_entries[i].name);
    emit valueChanged(m_entries[i].value);
  });
}

void ToviraEnumSlider::addItem(const QString& name, const QVariant& value) {
  m_entries.append({name, value});
  // The slider already stands at 0 in the range 0..0, so it reports no change and the label is set
  // by hand. A third entry widens the range to 0..2.
  if (m_entries.size() == 1) {
    m_valueLabel->setText(name);
    emit valueChanged(QVariant(0));
  } else {
    m_slider->setRange(0, int(m_entries.size()) - 1);
  }
}

int ToviraEnumSlider::indexOf(const QVariant& value) const {
  if (!value.isValid()) return -1;
  for (int i = 0; i < m_entries.size(); ++i)
    if (m_entries[i].value == value) return i;
  return -1;
}

QVariant ToviraEnumSlider::currentValue() const {
  const int i = m_slider->value();
  // The check also covers an empty list, where the slider's index may still be 0.
  return i >= 0 && i < m_entries.size() ? m_entries[i].value : QVariant();
}

ToviraRenderQualitySlider::ToviraRenderQualitySlider(const QMap<int, QString>* qualityNames, const QString& text,
                                                     QWidget* parent)
    : QWidget(parent),
      m_qualityNames(qualityNames),
      m_slider(new ToviraIntSlider),
      m_valueLabel(new QLabel),
      m_iconLabel(new QLabel) {
  registerWidgetIcons();
  m_slider->setHandleSize(QSize(10, 10), 6);
  m_slider->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  m_valueLabel->setSizePolicy(text.isEmpty() ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
  m_valueLabel->setMaximumHeight(16);
  setPixelSize(m_valueLabel, 10);
  m_valueLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  m_iconLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setVerticalSpacing(0);
  grid->addItem(new QSpacerItem(0, 0), 0, 0, 2, 1);
  // With a text the name takes column 1, the icon 2 and the value 3, and the slider spans three
  // columns; without it the icon and value move to 1 and 2 and the slider spans two.
  const int first = text.isEmpty() ? 1 : 2;
  if (!text.isEmpty()) {
    m_nameLabel = new QLabel(text);
    setPixelSize(m_nameLabel, 10);
    m_nameLabel->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_nameLabel, 0, 1);
  }
  grid->addWidget(m_iconLabel, 0, first);
  grid->addWidget(m_valueLabel, 0, first + 1);
  grid->addWidget(m_slider, 1, 1, 1, text.isEmpty() ? 2 : 3);

  // Set before the connection below, so the starting preset emits no valueChanged from this
  // widget; showPreset therefore has to be called directly.
  m_slider->setRange(0, 4);
  m_slider->resetValue = 4;
  m_slider->setValue(4);
  showPreset(4);
  connect(m_slider, &ToviraIntSlider::valueChanged, this, [this](int v) {
    // The labels change first, so a receiver that reads presetName() gets the new name.
    showPreset(v);
    emit valueChanged(v);
  });
}

QString qualityPresetIcon(int index) {
  static const char* const kIcons[] = {":/res/icons/quality_low_icon.svg", ":/res/icons/quality_medium_icon.svg",
                                       ":/res/icons/quality_high_icon.svg", ":/res/icons/quality_ultra_icon.svg",
                                       ":/res/icons/render_settings.svg"};
  return index >= 0 && index <= 4 ? QString::fromLatin1(kIcons[index]) : QString();
}

// Changes only the display; the slider stays where it is.
void ToviraRenderQualitySlider::showPreset(int index) {
  if (index >= 0 && index <= 4) {
    m_iconPath = qualityPresetIcon(index);
    m_iconSize = QSize(14, 14);
    m_iconLabel->setPixmap(QIcon(m_iconPath).pixmap(m_iconSize));
  } else {
    m_iconPath.clear();
    m_iconSize = QSize();
    m_iconLabel->clear();
  }
  // The map is read again at each call, so it must outlive this widget. An index missing from it
  // gives an empty name, as does a null map.
  m_valueLabel->setText(m_qualityNames ? m_qualityNames->value(index) : QString());
}

QString ToviraRenderQualitySlider::presetName() const { return m_valueLabel->text(); }
