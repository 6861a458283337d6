// The program with one test hook: an exception thrown from inside the event
// loop, as a fault in a slot would throw it.
#include <QTimer>

#include <stdexcept>

#include "app/shell/app_entry.h"
#include "app/shell/test_main_window.h"

int main(int argc, char** argv) {
  return solvaneEntry(joinCommandLine(argc, argv), testWindowFactory(), [](ToviraApp&) {
    QTimer::singleShot(0, [] { throw std::runtime_error("probe fault thrown inside the event loop"); });
  });
}
