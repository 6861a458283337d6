// Message boxes where no user can answer (the tests run offscreen): the text
// goes to standard output and the box takes its default answer.
#include "app/shell/tovira_message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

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

}  // namespace
