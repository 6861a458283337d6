#include "app/props/tovira_widgets.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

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
