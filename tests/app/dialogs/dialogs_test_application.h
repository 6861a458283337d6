#pragma once
// The dialogs' application for tests: records every box, answers it (OK,
// or what the test's answerer says) and says whether a user is there.
#include <QString>

#include <functional>
#include <vector>

#include "app/dialogs/dialogs_application.h"

namespace dialogstest {

struct RecordedBox {
  QString title, text;
  int buttons = 0, kind = 0;
};

class RecordingDialogsApplication : public DialogsApplication {
 public:
  RecordingDialogsApplication() { setDialogsApplication(this); }
  ~RecordingDialogsApplication() override { setDialogsApplication(nullptr); }
  int showDialogMessage(QWidget*, const QString& title, const QString& text, int buttons, int kind) override {
    boxes.push_back({title, text, buttons, kind});
    return answer ? answer(boxes.back()) : 0x400;  // OK
  }
  bool userCanAnswer() const override { return user; }

  std::vector<RecordedBox> boxes;
  std::function<int(const RecordedBox&)> answer;
  bool user = true;
};

}  // namespace dialogstest
