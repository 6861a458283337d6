#include "ui/widgets/tovira_editor_popups.h"

namespace {

QDialog* plainColorPicker(const QColor& color, QWidget* parent) { return new PlainColorPicker(color, parent); }
QDialog* plainMapDialog(QWidget* parent) { return new PlainMapDialog(parent); }

ColorPickerCreator colorPickerCreator = plainColorPicker;
MapDialogCreator mapDialogCreator = plainMapDialog;

}  // namespace

QDialog* createColorPicker(const QColor& color, QWidget* parent) { return colorPickerCreator(color, parent); }
QDialog* createMapDialog(QWidget* parent) { return mapDialogCreator(parent); }

void installColorPickerCreator(ColorPickerCreator creator) {
  colorPickerCreator = creator ? creator : plainColorPicker;
}
void installMapDialogCreator(MapDialogCreator creator) { mapDialogCreator = creator ? creator : plainMapDialog; }

PlainColorPicker::PlainColorPicker(const QColor& color, QWidget* parent)
    : ToviraToolDialog(false, false, parent), m_color(color) {
  resize(200, 120);
}

void PlainColorPicker::setColor(const QColor& color) {
  m_color = color;
  emit colorChanged(color);
}

PlainMapDialog::PlainMapDialog(QWidget* parent) : QDialog(parent) {}
