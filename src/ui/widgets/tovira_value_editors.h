#pragma once
// Editors for the value kinds that are not plain numbers: a colour swatch
// that opens a picker, day-month-year and hours-minutes-seconds fields that
// carry into each other as a calendar and a clock do when stepped, and
// latitude-longitude fields with an optional map button.
#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "ui/widgets/tovira_spin_box.h"
#include "utils/core/vector2.h"
#include "zvdx/options/variant.h"

// Red, green and blue sRGB-encoded in single precision; alpha opaque.
QColor linearToSrgb(const QColor& linear);

// Moves the pop-up beside the anchor, on the side of the screen's middle
// away from the anchor, its bottom on the anchor's in the lower half.
void placePopupBeside(QWidget* popup, QWidget* anchor);

// A round swatch of a linear-light colour (shown sRGB-encoded); a click
// opens the colour picker beside it.
class ToviraColorButton : public QPushButton {
  Q_OBJECT

 public:
  explicit ToviraColorButton(QWidget* parent = nullptr);

  QColor color() const { return m_color; }

 public slots:
  // Stores a differing colour and emits colorChanged; the same one again
  // changes nothing.
  void setColor(const QColor& color);
  void onClicked();

 signals:
  void colorChanged(const QColor& color);

 private:
  QColor m_color{0, 0, 0, 123};
};

// Day, month and year. A step of the day past the month's end moves the
// month, and a step of the month past December the year; typed values carry
// nothing. The day's maximum follows the month and, in February, the year.
class ToviraDateWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ToviraDateWidget(QWidget* parent = nullptr);

  // 0 day, 1 month, 2 year.
  ToviraIntSpinBox* spinBox(int i) const { return m_fields[i]; }
  zvdx::Variant::DateValue date() const;
  // Shows the date without emitting: the day's maximum is set first.
  void setDate(const zvdx::Variant::DateValue& date);

 signals:
  void dateChanged(const zvdx::Variant::DateValue& date);

 private:
  void updateDayMaximum();
  void emitChange();

  ToviraIntSpinBox* m_fields[3];
  int m_suppress = 0;
};

// Hours, minutes and seconds, carrying when stepped as a clock does.
class ToviraTimeWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ToviraTimeWidget(QWidget* parent = nullptr);

  // 0 hours, 1 minutes, 2 seconds.
  ToviraIntSpinBox* spinBox(int i) const { return m_fields[i]; }
  zvdx::Variant::TimeValue time() const;

 signals:
  void timeChanged(const zvdx::Variant::TimeValue& time);

 private:
  void emitChange();

  ToviraIntSpinBox* m_fields[3];
  int m_suppress = 0;
};

class ToviraMapButton : public QPushButton {
  Q_OBJECT

 public:
  explicit ToviraMapButton(QWidget* parent = nullptr);

  const QString& iconPath() const { return m_iconPath; }

 private:
  QString m_iconPath;
};

// Latitude and longitude. The map button shows only with the experimental
// features switched on (ZVDX_ENABLE_EXPERIMENTAL_FEATURES not 0).
class ToviraGeoLocationWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ToviraGeoLocationWidget(QWidget* parent = nullptr);

  ToviraDoubleSpinBox* latitude() const { return m_latitude; }
  ToviraDoubleSpinBox* longitude() const { return m_longitude; }
  ToviraMapButton* mapButton() const { return m_mapButton; }
  // Made on the first click of the map button.
  QDialog* mapDialog() const { return m_mapDialog; }

 signals:
  // (latitude, longitude)
  void geoCoordinatesChanged(const ZUtils::Vector2& coordinates);

 private:
  void openMap();

  ToviraDoubleSpinBox* m_latitude;
  ToviraDoubleSpinBox* m_longitude;
  ToviraMapButton* m_mapButton;
  QPointer<QDialog> m_mapDialog;
};
