#pragma once
// The pop-ups the colour and geo-location editors open. The dialogs' own
// library sits above this one, so the editors create them through two
// creators it installs; until it does, the plain forms below stand in.
#include <QColor>
#include <QDialog>
#include <QPointF>

#include "ui/widgets/tovira_tool_dialog.h"

// (colour, parent) -> a dialog that emits colorChanged(QColor) while the
// user picks; it owns its lifetime (a non-persistent tool dialog).
using ColorPickerCreator = QDialog* (*)(const QColor& color, QWidget* parent);
// (parent) -> a dialog with the property "coordinates" (QPointF latitude,
// longitude) and the signal coordinatesChanged().
using MapDialogCreator = QDialog* (*)(QWidget* parent);

QDialog* createColorPicker(const QColor& color, QWidget* parent);
QDialog* createMapDialog(QWidget* parent);
// Null puts the plain form back.
void installColorPickerCreator(ColorPickerCreator creator);
void installMapDialogCreator(MapDialogCreator creator);

// The plain colour pop-up: it holds the colour and reports what is set.
class PlainColorPicker : public ToviraToolDialog {
  Q_OBJECT

 public:
  PlainColorPicker(const QColor& color, QWidget* parent);

  QColor color() const { return m_color; }
  void setColor(const QColor& color);

 signals:
  void colorChanged(const QColor& color);

 private:
  QColor m_color;
};

// The plain map pop-up: it holds the coordinates it was given.
class PlainMapDialog : public QDialog {
  Q_OBJECT
  Q_PROPERTY(QPointF coordinates READ coordinates WRITE setCoordinates)

 public:
  explicit PlainMapDialog(QWidget* parent);

  QPointF coordinates() const { return m_coordinates; }
  // The writer emits coordinatesChanged once it has written.
  void setCoordinates(const QPointF& coordinates) { m_coordinates = coordinates; }

 signals:
  void coordinatesChanged();

 private:
  QPointF m_coordinates;
};
