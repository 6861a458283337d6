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

}  // namespace apptest
