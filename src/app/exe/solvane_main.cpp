#include "app/shell/app_entry.h"
#include "livelink/live_link2_manager.h"
#include "ui/mainwindow/tovira_q_main_window.h"

int main(int argc, char** argv) {
  // Every scene gets the version 2 live-link server.
  zvdx::installLiveLinkFactory();
  return solvaneEntry(joinCommandLine(argc, argv), [](ToviraApp* app, AppProps* appProps, SceneProps* sceneProps) {
    return new ToviraQMainWindow(app, appProps, sceneProps);
  });
}
