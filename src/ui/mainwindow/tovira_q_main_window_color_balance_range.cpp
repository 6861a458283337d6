// Temporary empty body until the colour corrections panel brings its own.
#include "ui/mainwindow/tovira_q_main_window.h"

void ToviraQMainWindow::showColorBalanceRange(bool, int) {}
