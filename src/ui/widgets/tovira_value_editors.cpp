#include "ui/widgets/tovira_value_editors.h"

#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QSignalBlocker>

#include <functional>

#include "ui/widgets/color_function.h"
#include "ui/widgets/dark_title_bar.h"
#include "ui/widgets/tovira_editor_popups.h"
#include "ui/widgets/widget_icons.h"
#include "utils/core/env_var_int.h"

namespace {

// The step flags a field would get for a step from its present value.
int stepFlagsFor(const ToviraIntSpinBox& field, int step) {
  const int next = field.value() + step * field.singleStep();
  return next > field.maximum() ? 1 : next < field.minimum() ? 2 : 0;
}

// Carries a step of `source` past one of its bounds into `target`, as the
// next field of a calendar or a clock: a wrap below the minimum takes one
// from the target, a wrap above the maximum adds one. The source's flags are
// used up, so that a change no step caused (typed text, a clamp) carries
// nothing; the target's are set as for its own step, so that it carries on.
void carry(ToviraIntSpinBox& source, ToviraIntSpinBox& target) {
  const int flags = source.stepFlags;
  source.stepFlags = 0;
  const int v = target.value();
  int a = v;
  if (flags & 2) {
    a = v - 1;
    if (a < target.minimum()) a = target.wrapping() ? target.maximum() : v;
  }
  if (flags & 1) {
    a = a + 1;
    if (a > target.maximum()) {
      if (!target.wrapping()) return;
      a = target.minimum();
    }
  }
  if (a == v) return;
  const int step = (flags & 1) - ((flags & 2) >> 1);
  target.stepFlags = step == 0 ? 0 : stepFlagsFor(target, step);
  target.setValue(a);
}

int daysInMonth(int month, int year) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : days[month - 1];
}

ToviraIntSpinBox* field(int minimum, int maximum, bool wraps, const QString& toolTip) {
  auto* f = new ToviraIntSpinBox;
  f->setRange(minimum, maximum);
  f->setWrapping(wraps);
  f->setToolTip(toolTip);
  return f;
}

void onValueChange(ToviraIntSpinBox* f, QObject* receiver, std::function<void()> handler) {
  QObject::connect(f, QOverload<int>::of(&QSpinBox::valueChanged), receiver, [handler](int) { handler(); });
}

}  // namespace

QColor linearToSrgb(const QColor& linear) {
  return QColor::fromRgbF(srgbEncode(float(linear.redF())), srgbEncode(float(linear.greenF())),
                          srgbEncode(float(linear.blueF())));
}

void placePopupBeside(QWidget* popup, QWidget* anchor) {
  const QPoint p = anchor->mapToGlobal(QPoint(0, 0));
  QScreen* screen = popup->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect();
  const QPoint middle = area.topLeft() + QPoint(area.width() / 2, area.height() / 2);
  const int x = p.x() > middle.x() ? p.x() - popup->width() - 5 : p.x() + anchor->width() + 5;
  const int y = p.y() > middle.y() ? p.y() + anchor->height() - popup->height() : p.y();
  popup->move(x, y);
}

ToviraColorButton::ToviraColorButton(QWidget* parent) : QPushButton(parent) {
  setMinimumSize(20, 20);
  setMaximumSize(20, 20);
  resize(20, 20);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QPushButton::clicked, this, &ToviraColorButton::onClicked);
}

void ToviraColorButton::setColor(const QColor& color) {
  if (color == m_color) return;
  m_color = color;
  emit colorChanged(color);
  // A circle, with a border only while hovered.
  setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border-radius: %2 }  "
                               "QPushButton:!hover { border: 0; }")
                    .arg(linearToSrgb(color).name())
                    .arg(height() / 2));
}

void ToviraColorButton::onClicked() {
  QDialog* picker = createColorPicker(m_color, this);
  connect(picker, SIGNAL(colorChanged(QColor)), this, SLOT(setColor(QColor)));
  picker->show();
  picker->activateWindow();
  placePopupBeside(picker, this);
}

ToviraDateWidget::ToviraDateWidget(QWidget* parent)
    : QWidget(parent),
      m_fields{field(1, 31, true, tr("Day")), field(1, 12, true, tr("Month")), field(1800, 2400, false, tr("Year"))} {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(2);
  grid->addWidget(m_fields[0], 0, 0);
  grid->addWidget(m_fields[1], 0, 1);
  grid->addWidget(m_fields[2], 0, 2, 1, 2);
  ToviraIntSpinBox &day = *m_fields[0], &month = *m_fields[1], &year = *m_fields[2];
  onValueChange(&day, this, [this, &day, &month] {
    const bool wrappedBelow = day.stepFlags & 2;
    ++m_suppress;
    carry(day, month);
    // The wrap went to the last day of the month it left; the day before
    // the 1st is the last day of the month the carry has just set.
    if (wrappedBelow) day.setValue(day.maximum());
    --m_suppress;
    emitChange();
  });
  // The day's new maximum may clamp it; that clamp belongs to this change
  // and is not reported on its own.
  onValueChange(&month, this, [this, &month, &year] {
    ++m_suppress;
    updateDayMaximum();
    carry(month, year);
    --m_suppress;
    emitChange();
  });
  onValueChange(&year, this, [this, &month] {
    ++m_suppress;
    if (month.value() == 2) updateDayMaximum();
    --m_suppress;
    emitChange();
  });
}

zvdx::Variant::DateValue ToviraDateWidget::date() const {
  return {m_fields[0]->value(), m_fields[1]->value(), m_fields[2]->value()};
}

void ToviraDateWidget::setDate(const zvdx::Variant::DateValue& date) {
  const QSignalBlocker a(m_fields[0]), b(m_fields[1]), c(m_fields[2]);
  m_fields[2]->setValue(date.year);
  m_fields[1]->setValue(date.month);
  updateDayMaximum();
  m_fields[0]->setValue(date.day);
}

void ToviraDateWidget::updateDayMaximum() {
  const int days = daysInMonth(m_fields[1]->value(), m_fields[2]->value());
  // A wrapping field would wrap a day beyond the new maximum to the 1st:
  // it is clamped first.
  if (m_fields[0]->value() > days) m_fields[0]->setValue(days);
  m_fields[0]->setMaximum(days);
}

void ToviraDateWidget::emitChange() {
  if (m_suppress == 0) emit dateChanged(date());
}

ToviraTimeWidget::ToviraTimeWidget(QWidget* parent)
    : QWidget(parent),
      m_fields{field(0, 23, true, tr("Hours")), field(0, 59, true, tr("Minutes")), field(0, 59, true, tr("Seconds"))} {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  for (ToviraIntSpinBox* f : m_fields) row->addWidget(f);
  ToviraIntSpinBox &hours = *m_fields[0], &minutes = *m_fields[1], &seconds = *m_fields[2];
  onValueChange(&seconds, this, [this, &seconds, &minutes] {
    ++m_suppress;
    carry(seconds, minutes);
    --m_suppress;
    emitChange();
  });
  onValueChange(&minutes, this, [this, &minutes, &hours] {
    ++m_suppress;
    carry(minutes, hours);
    --m_suppress;
    emitChange();
  });
  onValueChange(&hours, this, [this] { emitChange(); });
}

zvdx::Variant::TimeValue ToviraTimeWidget::time() const {
  return {m_fields[0]->value(), m_fields[1]->value(), m_fields[2]->value()};
}

void ToviraTimeWidget::emitChange() {
  if (m_suppress == 0) emit timeChanged(time());
}

ToviraMapButton::ToviraMapButton(QWidget* parent)
    : QPushButton(parent), m_iconPath(QStringLiteral(":/res/icons/map_icon.svg")) {
  registerWidgetIcons();
  setIcon(QIcon(QPixmap(m_iconPath)));
  setFixedSize(20, 20);
}

ToviraGeoLocationWidget::ToviraGeoLocationWidget(QWidget* parent)
    : QWidget(parent),
      m_latitude(new ToviraDoubleSpinBox),
      m_longitude(new ToviraDoubleSpinBox),
      m_mapButton(new ToviraMapButton) {
  m_latitude->setRange(-90, 90);
  m_latitude->setToolTip(tr("Latitude"));
  m_longitude->setRange(-180, 180);
  m_longitude->setToolTip(tr("Longitude"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  row->addWidget(m_latitude);
  row->addWidget(m_longitude);
  row->addWidget(m_mapButton);
  for (ToviraDoubleSpinBox* f : {m_latitude, m_longitude}) {
    connect(f, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] {
      emit geoCoordinatesChanged(ZUtils::Vector2(float(m_latitude->value()), float(m_longitude->value())));
    });
  }
  static EnvVarInt experimental("ZVDX_ENABLE_EXPERIMENTAL_FEATURES", 0);
  m_mapButton->setVisible(experimental.get() != 0);
  connect(m_mapButton, &QPushButton::clicked, this, &ToviraGeoLocationWidget::openMap);
}

void ToviraGeoLocationWidget::openMap() {
  if (!m_mapDialog) m_mapDialog = createMapDialog(this);
  m_mapDialog->setProperty("coordinates", QPointF(m_latitude->value(), m_longitude->value()));
  QMetaObject::invokeMethod(m_mapDialog, "coordinatesChanged");
  setDarkTitleBar(uintptr_t(m_mapDialog->winId()));
  m_mapDialog->show();
}
