#include "ui/widgets/tovira_dark_dialog.h"

#include "ui/widgets/dark_title_bar.h"

void ToviraDarkDialog::open() {
  setDarkTitleBar(uintptr_t(winId()));
  QDialog::open();
}
