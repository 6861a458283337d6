#pragma once
// A started application on the software device whose window a test's
// factory makes, with every box and dialog of the message layer answered
// and recorded.
#include <QMessageBox>
#include <QString>

#include <vector>

#include "app/shell/console_wrapper.h"
#include "app/shell/room_app.h"
#include "app/shell/tovira_message.h"
#include "ui/mainwindow/tovira_q_main_window.h"

namespace apptest {

class MainWindowAppTest : public RoomAppTest {
 protected:
  void TearDown() override {
    setMessageAnswerer(nullptr);
    startedFromConsoleWrapper = false;
    RoomAppTest::TearDown();
  }
  // Every box and dialog answered with `answer` (dialogs with `reply`).
  void answerWith(QMessageBox::StandardButton answer, const QString& reply = {}) {
    asked.clear();
    setMessageAnswerer([this, answer, reply](MessageRequest& r) {
      asked.push_back(r);
      r.reply = reply;
      return answer;
    });
  }

  std::vector<MessageRequest> asked;
};

// The same with the program's window.
class ProgramWindowAppTest : public MainWindowAppTest {
 protected:
  void SetUp() override {
    MainWindowAppTest::SetUp();
    mainWindowFactory = [](ToviraApp* a, AppProps* appProps, SceneProps* sceneProps) -> MainWindowServices* {
      return new ToviraQMainWindow(a, appProps, sceneProps);
    };
  }
  ToviraQMainWindow& window() const { return *dynamic_cast<ToviraQMainWindow*>(app->mainWindow()); }
};

}  // namespace apptest
