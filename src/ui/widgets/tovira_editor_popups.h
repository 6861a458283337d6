#pragma once
// The pop-ups the colour and geo-location editors open, made through two
// creators that can be replaced: the colour picker is this library's, the
// map dialog belongs to the dialogs' library above this one, which installs
// it; until it does, the plain form below stands in.
#include <QColor>
#include <QDialog>
#include <QPointF>

// (colour, parent) -> a dialog that emits colorChanged(QColor) while the
// user picks; it owns its lifetime (a non-persistent tool dialog).
using ColorPickerCreator = QDialog* (*)(const QColor& color, QWidget* parent);
// (parent) -> a dialog with the property "coordinates" (QPointF latitude,
// longitude) and the signal coordinatesChanged().
using MapDialogCreator = QDialog* (*)(QWidget* parent);

QDialog* createColorPicker(const QColor& color, QWidget* parent);
QDialog* createMapDialog(QWidget* parent);
// Null puts this library's form back.
void installColorPickerCreator(ColorPickerCreator creator);
void installMapDialogCreator(MapDialogCreator creator);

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
