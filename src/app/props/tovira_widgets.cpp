#include "app/props/tovira_widgets.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QVBoxLayout>

#include <cmath>

void ToviraIntSlider::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    setValue(resetValue);
    return;
  }
  QSlider::mousePressEvent(e);
}

ToviraFloatSlider::ToviraFloatSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setRange(0, kSteps);
  // A handle moved by the user sets the value its position stands for.
  connect(this, &QAbstractSlider::sliderMoved, this, [this](int position) {
    const double v = m_lo + (m_hi - m_lo) * position / kSteps;
    if (v == m_value) return;
    m_value = v;
    emit valueChanged(v);
  });
  connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
    if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction) return;
    const double v = m_lo + (m_hi - m_lo) * sliderPosition() / kSteps;
    if (v == m_value) return;
    m_value = v;
    emit valueChanged(v);
  });
}

void ToviraFloatSlider::setValueRange(double lo, double hi) {
  m_lo = lo;
  m_hi = std::max(lo, hi);
  placeHandle();
}

void ToviraFloatSlider::setSliderValue(double v) {
  if (v == m_value) return;
  m_value = v;
  placeHandle();
  emit valueChanged(v);
}

void ToviraFloatSlider::placeHandle() {
  const QSignalBlocker block(static_cast<QAbstractSlider*>(this));
  const double span = m_hi - m_lo;
  const double at = span > 0 ? (std::clamp(m_value, m_lo, m_hi) - m_lo) / span : 0.0;
  setValue(int(std::lround(at * kSteps)));
}

void ToviraFloatSlider::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    setSliderValue(resetValue);
    return;
  }
  QSlider::mousePressEvent(e);
}

ToviraSliderEdit::ToviraSliderEdit(bool withTextField, QWidget* parent)
    : QWidget(parent), m_slider(new ToviraFloatSlider) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(m_slider, 1);
  if (withTextField) {
    m_edit = new QLineEdit;
    row->addWidget(m_edit);
    connect(m_edit, &QLineEdit::textEdited, this, &ToviraSliderEdit::onEditChange);
  }
  connect(m_slider, &ToviraFloatSlider::valueChanged, this, &ToviraSliderEdit::onSliderChange);
}

void ToviraSliderEdit::onSliderChange(double value) {
  if (m_edit) m_edit->setText(QStringLiteral("%1").arg(value, 0, 'f', 3));
}

void ToviraSliderEdit::onEditChange(const QString& text) {
  bool ok = false;
  const double v = text.toDouble(&ok);
  if (ok) m_slider->setSliderValue(v);
}

ToviraColorButton::ToviraColorButton(QWidget* parent) : QPushButton(parent) {
  connect(this, &QPushButton::clicked, this, [this] {
    const QColor chosen = QColorDialog::getColor(m_color, this);
    if (chosen.isValid()) setColor(chosen);
  });
}

void ToviraColorButton::setColor(const QColor& color) {
  if (color == m_color) return;
  m_color = color;
  setStyleSheet(QStringLiteral("background-color: %1").arg(color.name()));
  emit colorChanged(color);
}

namespace {

// Three integer fields in a row, each reporting through `changed`.
template <class W, class F>
void buildThreeFields(W* owner, ToviraIntSpinBox* (&fields)[3], const int (&ranges)[3][2], F changed) {
  auto* row = new QHBoxLayout(owner);
  row->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 3; ++i) {
    fields[i] = new ToviraIntSpinBox;
    fields[i]->setRange(ranges[i][0], ranges[i][1]);
    row->addWidget(fields[i]);
    QObject::connect(fields[i], QOverload<int>::of(&QSpinBox::valueChanged), owner, changed);
  }
}

}  // namespace

ToviraDateWidget::ToviraDateWidget(QWidget* parent) : QWidget(parent) {
  const int ranges[3][2] = {{1, 31}, {1, 12}, {1, 9999}};
  buildThreeFields(this, m_fields, ranges, [this] { emit dateChanged(date()); });
}

zvdx::Variant::DateValue ToviraDateWidget::date() const {
  return {m_fields[0]->value(), m_fields[1]->value(), m_fields[2]->value()};
}

ToviraTimeWidget::ToviraTimeWidget(QWidget* parent) : QWidget(parent) {
  const int ranges[3][2] = {{0, 23}, {0, 59}, {0, 59}};
  buildThreeFields(this, m_fields, ranges, [this] { emit timeChanged(time()); });
}

zvdx::Variant::TimeValue ToviraTimeWidget::time() const {
  return {m_fields[0]->value(), m_fields[1]->value(), m_fields[2]->value()};
}

ToviraGeoLocationWidget::ToviraGeoLocationWidget(QWidget* parent)
    : QWidget(parent), m_latitude(new ToviraDoubleSpinBox), m_longitude(new ToviraDoubleSpinBox) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  m_latitude->setRange(-90, 90);
  m_latitude->setToolTip(QStringLiteral("Latitude"));
  m_longitude->setRange(-180, 180);
  m_longitude->setToolTip(QStringLiteral("Longitude"));
  for (ToviraDoubleSpinBox* field : {m_latitude, m_longitude}) {
    field->setDecimals(6);
    row->addWidget(field);
    connect(field, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] {
      emit geoCoordinatesChanged(ZUtils::Vector2(float(m_latitude->value()), float(m_longitude->value())));
    });
  }
}

void ToviraClickableLabel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->pos())) emit clicked();
  QLabel::mouseReleaseEvent(e);
}

void ToviraClickableLabel::mouseDoubleClickEvent(QMouseEvent* e) {
  emit doubleClicked();
  QLabel::mouseDoubleClickEvent(e);
}

ToviraRolloutButton::ToviraRolloutButton(QWidget* parent) : QToolButton(parent) {
  setCheckable(true);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

RolloutGroup addRolloutGroup(QGridLayout* layout, const QString& title, const QIcon& icon) {
  RolloutGroup group;
  group.button = new ToviraRolloutButton;
  group.button->setText(title);
  group.button->setIcon(icon);
  group.content = new QWidget;
  const int row = layout->rowCount();
  layout->addWidget(group.button, row, 0);
  layout->addWidget(group.content, row + 1, 0);
  QWidget* content = group.content;
  QObject::connect(group.button, &QToolButton::toggled, content, [content](bool on) { content->setVisible(on); });
  content->setVisible(group.button->isChecked());
  return group;
}

ToviraRenderQualitySlider::ToviraRenderQualitySlider(const QMap<int, QString>* presetNames, QWidget* parent)
    : QWidget(parent),
      m_presetNames(presetNames),
      m_icon(new QLabel),
      m_name(new QLabel),
      m_slider(new QSlider(Qt::Horizontal)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(QStringLiteral("Quality:")));
  row->addWidget(m_slider);
  row->addWidget(m_icon);
  row->addWidget(m_name);
  m_slider->setRange(0, 4);
  m_slider->setPageStep(1);
  connect(m_slider, &QSlider::valueChanged, this, [this](int v) {
    if (!signalsBlocked()) emit valueChanged(v);
  });
}

int ToviraRenderQualitySlider::value() const { return m_slider->value(); }

void ToviraRenderQualitySlider::setValue(int value) { m_slider->setValue(std::clamp(value, 0, 4)); }

void ToviraRenderQualitySlider::showPreset(int index) {
  static const char* const kIcons[] = {":/res/icons/quality_low_icon.svg", ":/res/icons/quality_medium_icon.svg",
                                       ":/res/icons/quality_high_icon.svg", ":/res/icons/quality_ultra_icon.svg",
                                       ":/res/icons/render_settings.svg"};
  if (index >= 0 && index <= 4) {
    m_iconPath = QString::fromLatin1(kIcons[index]);
    m_iconSize = QSize(14, 14);
    m_icon->setPixmap(QIcon(m_iconPath).pixmap(m_iconSize));
  } else {
    m_iconPath.clear();
    m_iconSize = QSize();
    m_icon->clear();
  }
  m_name->setText(m_presetNames ? m_presetNames->value(index) : QString());
}

QString ToviraRenderQualitySlider::presetName() const { return m_name->text(); }
