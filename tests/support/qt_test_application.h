#pragma once
// The one QApplication of a test executable, on the offscreen platform unless
// the environment chose another, with the program's organisation and name
// (which decide the application-data folder). Never destroyed: widgets and
// application objects of any test may outlive a test body's scope.
#include <QApplication>

namespace testsupport {

inline QApplication& testApplication() {
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed, the application never stops Qt's network bearer
    // thread: the generic bearer's first scan could still be reading the
    // locale when a short test's process exits, and crash in its teardown.
    if (qEnvironmentVariableIsEmpty("QT_EXCLUDE_GENERIC_BEARER")) qputenv("QT_EXCLUDE_GENERIC_BEARER", "1");
    static int argc = 1;
    static char arg0[] = "solvane_tests";
    static char* argv[] = {arg0, nullptr};
    auto* created = new QApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Morva Group"));
    QCoreApplication::setApplicationName(QStringLiteral("Solvane"));
    return created;
  }();
  return *app;
}

}  // namespace testsupport
