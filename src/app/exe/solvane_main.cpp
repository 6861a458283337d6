#include "app/shell/app_entry.h"
#include "livelink/live_link2_manager.h"
#include "livelink/live_link_brena_controller.h"
#include "ui/mainwindow/tovira_q_main_window.h"

int main(int argc, char** argv) {
  // Every scene gets the version 2 live-link server and the shared-session client.
  zvdx::installLiveLinkFactory();
  zvdx::installBrenaSessionFactory();
  return solvaneEntry(joinCommandLine(argc, argv), [](ToviraApp* app, AppProps* appProps, SceneProps* sceneProps) {
    return new ToviraQMainWindow(app, appProps, sceneProps);
  });
}
