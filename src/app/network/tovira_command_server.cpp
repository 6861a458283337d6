#include "app/network/tovira_command_server.h"

#include <QThread>

#include "zvdx/device/log_handler.h"

void ToviraCommandServer::stop() {
  if (!serverThread) return;
  logInfo("Stopping the HTTP command server.");
  serverThread->quit();
  serverThread->wait(1000);
  serverThread = nullptr;
}
