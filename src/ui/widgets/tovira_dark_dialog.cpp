/*
 * Asks for the dark title bar through winId(), which creates the native window if needed.
 */
#include "ui/widgets/tovira_dark_dialog.h"

#include "ui/widgets/dark_title_bar.h"

ToviraDarkDialog::ToviraDarkDialog(QWidget* parent) : QDialog(parent) { setDarkTitleBar(uintptr_t(winId())); }

void ToviraDarkDialog::open() {
  setDarkTitleBar(uintptr_t(winId()));
  QDialog::open();
}
