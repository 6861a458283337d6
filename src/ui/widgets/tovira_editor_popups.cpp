/*
 * Sends both pop-up requests through two function pointers that start at the built-in makers and
 * are never null, because installing null restores the built-in one; the create functions can
 * therefore call them unchecked.
 */
#include "ui/widgets/tovira_editor_popups.h"

#include "ui/widgets/tovira_color_picker.h"

namespace {

QDialog* colorPicker(const QColor& color, QWidget* parent) { return new ToviraColorPicker(color, parent); }
QDialog* plainMapDialog(QWidget* parent) { return new PlainMapDialog(parent); }

ColorPickerCreator colorPickerCreator = colorPicker;
MapDialogCreator mapDialogCreator = plainMapDialog;

}  // namespace

QDialog* createColorPicker(const QColor& color, QWidget* parent) { return colorPickerCreator(color, parent); }
QDialog* createMapDialog(QWidget* parent) { return mapDialogCreator(parent); }

// Takes effect from the next createColorPicker call; dialogs already made are untouched.
void installColorPickerCreator(ColorPickerCreator creator) {
  colorPickerCreator = creator ? creator : colorPicker;
}
void installMapDialogCreator(MapDialogCreator creator) { mapDialogCreator = creator ? creator : plainMapDialog; }

PlainMapDialog::PlainMapDialog(QWidget* parent) : QDialog(parent) {}
