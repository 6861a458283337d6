#include "app/shell/app_entry.h"
#include "ui/mainwindow/tovira_q_main_window.h"

int main(int argc, char** argv) {
  return solvaneEntry(joinCommandLine(argc, argv), [](ToviraApp* app, AppProps* appProps, SceneProps* sceneProps) {
    return new ToviraQMainWindow(app, appProps, sceneProps);
  });
}
