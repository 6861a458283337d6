#pragma once
// The home window as far as start-up shows it: a window that accepts drops
// and asks for the main window through `showSolvane`. Its sample scenes and
// recent files come with the panels.
#include <QWidget>

#include "app/presentation/gpu_discovery.h"
#include "utils/core/table.h"

class QScreen;
class ToviraApp;
class ToviraQMainWindow;

class ToviraHomeWindow : public QWidget {
  Q_OBJECT

 public:
  ToviraHomeWindow(ToviraQMainWindow* mainWindow, QScreen* screen, ToviraApp* app) {
    setAcceptDrops(true);
    setWindowTitle(QStringLiteral("Solvane"));
  }
  void setDeviceList(const ZUtils::Table<DeviceInfo, 100>& devices) { deviceCount = devices.count; }
  void setupUi() { resize(960, 600); }

  int deviceCount = 0;

 signals:
  void showSolvane();
};
