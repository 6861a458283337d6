// Message boxes where no user can answer (the tests run offscreen): the text
// goes to standard output and the box takes its default answer.
#include "app/shell/tovira_message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QPushButton>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"

namespace {

// What `body` prints on standard output.
std::string capturedStdout(const std::function<void()>& body) {
  testsupport::TempFolder folder;
  const std::string path = folder / "stdout.txt";
  std::fflush(stdout);
  const int saved = dup(1);
  FILE* sink = std::fopen(path.c_str(), "w");
  dup2(fileno(sink), 1);
  body();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(sink);
  return testsupport::readWholeFile(path);
}

TEST(ToviraMessagePrinted, PrefixByKindAndTheDefaultAnswer) {
  testsupport::testApplication();
  ASSERT_TRUE(messageBoxesArePrinted());
  struct Case {
    int kind;
    QMessageBox::StandardButtons buttons;
    const char* printed;
    QMessageBox::StandardButton answer;
  };
  const Case cases[] = {
      {kMessageInfo, QMessageBox::Ok, "Saved.\n", QMessageBox::Ok},
      {kMessageWarning, QMessageBox::Ok, "WARNING: Saved.\n", QMessageBox::Ok},
      {kMessageAlert, QMessageBox::Ok, "ERROR: Saved.\n", QMessageBox::Ok},
      {kMessageQuestion, QMessageBox::Yes | QMessageBox::No, "Saved.\n", QMessageBox::No},
      {kMessageQuestion, QMessageBox::Ok | QMessageBox::Cancel, "Saved.\n", QMessageBox::Cancel},
  };
  for (const Case& c : cases) {
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    const std::string out = capturedStdout([&] {
      answer = toviraMessage(nullptr, QStringLiteral("Title"), QStringLiteral("Saved."), c.buttons, c.kind);
    });
    EXPECT_EQ(out, c.printed) << c.kind;
    EXPECT_EQ(answer, c.answer) << c.kind;
  }
}

TEST(ToviraMessagePrinted, DontShowAgainStaysUntickedAndUserMessageIsTheBareText) {
  testsupport::testApplication();
  bool ticked = true;
  EXPECT_EQ(capturedStdout([&] {
              ticked = toviraMessageDontShowAgain(nullptr, QStringLiteral("Warning"),
                                                  QStringLiteral("Integrated GPU."));
            }),
            "WARNING: Integrated GPU.\n");
  EXPECT_FALSE(ticked);
  EXPECT_EQ(capturedStdout([] {
              reportUserMessage(QStringLiteral("ERROR: File does not exist: 'a b'"),
                                QStringLiteral("Command line error"), nullptr);
            }),
            "ERROR: File does not exist: 'a b'\n");
  EXPECT_EQ(capturedStdout([] {
              entryMessageBox(QStringLiteral("No networking."), QStringLiteral("Morva Solvane"),
                              QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok);
            }),
            "ERROR: No networking.\n");
}

TEST(ToviraMessageBoxOwnButtons, TheAnswererSeesTheirResultsAndTextsAndAPrintedBoxAnswersCancel) {
  testsupport::testApplication();
  auto makeBox = [](ToviraMessageBox& box) {
    box.setWindowTitle(QStringLiteral("Title"));
    box.setText(QStringLiteral("Which one?"));
    box.kind = kMessageWarning;
    ToviraMessageBox::addButton(&box, new QPushButton(QStringLiteral("First")), QMessageBox::Yes, QMessageBox::YesRole);
    ToviraMessageBox::addButton(&box, new QPushButton(QStringLiteral("Second")), QMessageBox::No, QMessageBox::NoRole);
    ToviraMessageBox::setupButtons(&box, QMessageBox::Cancel);
  };
  std::vector<MessageRequest> asked;
  setMessageAnswerer([&](const MessageRequest& r) {
    asked.push_back(r);
    return QMessageBox::No;
  });
  int answer = 0;
  {
    ToviraMessageBox box;
    makeBox(box);
    answer = box.run();
  }
  setMessageAnswerer(nullptr);
  EXPECT_EQ(answer, QMessageBox::No);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Title"));
  EXPECT_EQ(asked[0].text, QStringLiteral("Which one?"));
  EXPECT_EQ(asked[0].kind, kMessageWarning);
  EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  EXPECT_EQ(asked[0].buttonTexts, (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));

  // Without an answerer the box is printed and nothing is deleted or kept.
  ToviraMessageBox printed;
  makeBox(printed);
  const std::string out = capturedStdout([&] { answer = printed.run(); });
  EXPECT_EQ(answer, QMessageBox::Cancel);
  EXPECT_EQ(out, "WARNING: Which one?\n");
}

TEST(ToviraMessageAnswerer, TakesEveryBoxInsteadOfTheUserAndPrintsNothing) {
  testsupport::testApplication();
  std::vector<MessageRequest> asked;
  QMessageBox::StandardButton reply = QMessageBox::Yes;
  setMessageAnswerer([&](const MessageRequest& r) {
    asked.push_back(r);
    return reply;
  });
  QMessageBox::StandardButton answer = QMessageBox::NoButton;
  bool ticked = false;
  const std::string out = capturedStdout([&] {
    answer = toviraMessage(nullptr, QStringLiteral("Save"), QStringLiteral("Overwrite?"),
                           QMessageBox::Yes | QMessageBox::No, kMessageQuestion);
    ticked = toviraMessageDontShowAgain(nullptr, QStringLiteral("Warning"), QStringLiteral("Integrated GPU."));
    reportUserMessage(QStringLiteral("Bad file."), QStringLiteral("Command line error"), nullptr);
    reply = QMessageBox::Ok;
    entryMessageBox(QStringLiteral("No networking."), QStringLiteral("Caption"), QMessageBox::Critical,
                    QMessageBox::Ok, QMessageBox::Ok);
  });
  setMessageAnswerer(nullptr);
  EXPECT_EQ(out, "");
  EXPECT_EQ(answer, QMessageBox::Yes);
  EXPECT_TRUE(ticked) << "Yes ticks the check box";
  struct Want {
    const char* title;
    const char* text;
    int kind;
  };
  const Want want[] = {{"Save", "Overwrite?", kMessageQuestion},
                       {"Warning", "Integrated GPU.", kMessageWarning},
                       {"Command line error", "Bad file.", kMessageAlert},
                       {"Caption", "No networking.", kMessageAlert}};
  ASSERT_EQ(asked.size(), std::size(want));
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i].title.toStdString(), want[i].title) << i;
    EXPECT_EQ(asked[i].text.toStdString(), want[i].text) << i;
    EXPECT_EQ(asked[i].kind, want[i].kind) << i;
  }
  // Without the answerer the boxes are printed again.
  EXPECT_EQ(capturedStdout([] {
              toviraMessage(nullptr, QStringLiteral("T"), QStringLiteral("Back."), QMessageBox::Ok, kMessageInfo);
            }),
            "Back.\n");
}

// File and input dialogs through the same seam: where boxes are printed
// they do not open and answer cancelled (an input dialog its offered value);
// an answerer answers them instead, a path or text with any button but Cancel.
TEST(ToviraMessageDialogs, PrintedTheyAnswerCancelledAndTheAnswererAnswersThem) {
  testsupport::testApplication();
  ASSERT_TRUE(messageBoxesArePrinted());
  bool accepted = true;
  const std::string out = capturedStdout([&] {
    EXPECT_EQ(toviraOpenFileName(nullptr, QStringLiteral("Open"), QStringLiteral("/tmp"), QStringLiteral("*")),
              QString());
    EXPECT_EQ(toviraSaveFileName(nullptr, QStringLiteral("Save"), QStringLiteral("/tmp/a.png"), QString()),
              QString());
    EXPECT_EQ(toviraInputText(nullptr, QStringLiteral("Name"), QStringLiteral("Camera name"),
                              QStringLiteral("Camera 1"), &accepted),
              QStringLiteral("Camera 1"));
  });
  EXPECT_EQ(out, "") << "a dialog prints nothing";
  EXPECT_FALSE(accepted);

  struct Case {
    int dialog;
    QMessageBox::StandardButton button;
    const char* reply;
    const char* result;
    bool accepted;
  };
  for (const Case& c : {Case{kDialogOpenFile, QMessageBox::Open, "/tmp/x.zvscene", "/tmp/x.zvscene", true},
                        Case{kDialogOpenFile, QMessageBox::Cancel, "/tmp/x.zvscene", "", false},
                        Case{kDialogSaveFile, QMessageBox::Save, "/tmp/y.png", "/tmp/y.png", true},
                        Case{kDialogSaveFile, QMessageBox::Cancel, "/tmp/y.png", "", false},
                        Case{kDialogInput, QMessageBox::Ok, "Walk", "Walk", true},
                        Case{kDialogInput, QMessageBox::Cancel, "Walk", "Camera 1", false}}) {
    SCOPED_TRACE(testing::Message() << c.dialog << " " << c.button);
    std::vector<MessageRequest> asked;
    setMessageAnswerer([&](MessageRequest& r) {
      asked.push_back(r);
      r.reply = QString::fromLatin1(c.reply);
      return c.button;
    });
    QString result;
    bool ok = !c.accepted;
    if (c.dialog == kDialogOpenFile)
      result = toviraOpenFileName(nullptr, QStringLiteral("Open"), QStringLiteral("/scenes"), QStringLiteral("*.zvscene"));
    else if (c.dialog == kDialogSaveFile)
      result = toviraSaveFileName(nullptr, QStringLiteral("Save"), QStringLiteral("/out/a.png"), QStringLiteral("*.png"));
    else
      result = toviraInputText(nullptr, QStringLiteral("Name"), QStringLiteral("Camera name"),
                               QStringLiteral("Camera 1"), &ok);
    setMessageAnswerer(nullptr);
    EXPECT_EQ(result.toStdString(), c.result);
    if (c.dialog == kDialogInput) EXPECT_EQ(ok, c.accepted);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].dialog, c.dialog);
    EXPECT_EQ(asked[0].text.toStdString(), c.dialog == kDialogOpenFile   ? "/scenes"
                                           : c.dialog == kDialogSaveFile ? "/out/a.png"
                                                                         : "Camera name");
    if (c.dialog == kDialogInput) EXPECT_EQ(asked[0].value, QStringLiteral("Camera 1"));
    if (c.dialog != kDialogInput) EXPECT_FALSE(asked[0].filter.isEmpty());
  }
}

// The integer input dialog: printed it answers the offered value; an
// answerer's reply is read as a number and kept in the dialog's range.
TEST(ToviraMessageDialogs, IntegerInputAnswersTheOfferedValueUnlessANumberIsEntered) {
  testsupport::testApplication();
  ASSERT_TRUE(messageBoxesArePrinted());
  bool accepted = true;
  const std::string out = capturedStdout([&] {
    EXPECT_EQ(toviraInputInt(nullptr, QStringLiteral("Enter"), QStringLiteral("Port"), 20701, 1024, 65535, 1,
                             &accepted),
              20701);
  });
  EXPECT_EQ(out, "");
  EXPECT_FALSE(accepted);

  struct Case {
    QMessageBox::StandardButton button;
    const char* reply;
    int result;
    bool accepted;
  };
  for (const Case& c : {Case{QMessageBox::Ok, "40000", 40000, true}, Case{QMessageBox::Ok, " 2000 ", 2000, true},
                        Case{QMessageBox::Ok, "80", 1024, true}, Case{QMessageBox::Ok, "70000", 65535, true},
                        Case{QMessageBox::Ok, "port", 20701, false}, Case{QMessageBox::Ok, "", 20701, false},
                        Case{QMessageBox::Cancel, "40000", 20701, false}}) {
    SCOPED_TRACE(testing::Message() << c.reply << " " << c.button);
    std::vector<MessageRequest> asked;
    setMessageAnswerer([&](MessageRequest& r) {
      asked.push_back(r);
      r.reply = QString::fromLatin1(c.reply);
      return c.button;
    });
    bool ok = !c.accepted;
    EXPECT_EQ(toviraInputInt(nullptr, QStringLiteral("Enter"), QStringLiteral("Port"), 20701, 1024, 65535, 1, &ok),
              c.result);
    setMessageAnswerer(nullptr);
    EXPECT_EQ(ok, c.accepted);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].dialog, kDialogInput);
    EXPECT_EQ(asked[0].title, QStringLiteral("Enter"));
    EXPECT_EQ(asked[0].text, QStringLiteral("Port"));
    EXPECT_EQ(asked[0].value, QStringLiteral("20701"));
  }
}

}  // namespace
