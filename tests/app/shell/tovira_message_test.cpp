// Message boxes where no user can answer (the tests run offscreen): the text
// goes to standard output and the log, and the box takes the answer for its
// buttons. A test may choose the user instead and click the real box.
#include "app/shell/tovira_message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/console_wrapper.h"
#include "support/child_process.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "zvdx/device/log_handler.h"

namespace {

// What `body` prints on standard output.
std::string capturedStdout(const std::function<void()>& body) {
  // Removed when the function returns, which is after the file has been read.
  testsupport::TempFolder folder;
  const std::string path = folder / "stdout.txt";
  // Text already buffered would otherwise be flushed into the file and counted as output of
  // `body`.
  std::fflush(stdout);
  // The redirection works on descriptor 1 itself, so it catches whatever writes to standard
  // output, by C stdio or otherwise. The duplicate is the only way back to the real one.
  const int saved = dup(1);
  FILE* sink = std::fopen(path.c_str(), "w");
  dup2(fileno(sink), 1);
  body();
  // Must come before descriptor 1 is restored; output still in the buffer would otherwise go to
  // the real standard output and be missing from the result.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(sink);
  return testsupport::readWholeFile(path);
}

// The printed answer is the one that declines: Cancel where offered, else No, and Ok when that is
// the only button. Retry with Ignore has none of these, so it answers Close, which was not among
// the buttons. The prefix follows the kind alone, and questions and information have none.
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
      {kMessageQuestion, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, "Saved.\n", QMessageBox::Cancel},
      {kMessageWarning, QMessageBox::Retry | QMessageBox::Ignore, "WARNING: Saved.\n", QMessageBox::Close},
  };
  for (const Case& c : cases) {
    // No case expects NoButton, so a call that never answered would show up.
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
  // Starts as true, so the false checked below must come from the call.
  bool ticked = true;
  EXPECT_EQ(capturedStdout([&] {
              ticked = toviraWarningDontShowAgain(nullptr, QStringLiteral("Warning"),
                                                  QStringLiteral("Integrated GPU."));
            }),
            "WARNING: Integrated GPU.\n");
  EXPECT_FALSE(ticked);
  // The caller's text already begins with ERROR: and is printed once, with no second prefix and
  // without the title.
  EXPECT_EQ(capturedStdout([] {
              reportUserMessage(QStringLiteral("ERROR: File does not exist: 'a b'"),
                                QStringLiteral("Command line error"), nullptr);
            }),
            "ERROR: File does not exist: 'a b'\n");
  // This entry point takes a QMessageBox icon instead of a message kind, and Critical prints with
  // the same prefix as an alert.
  EXPECT_EQ(capturedStdout([] {
              entryMessageBox(QStringLiteral("No networking."), QStringLiteral("Morva Solvane"),
                              QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok);
            }),
            "ERROR: No networking.\n");
}

TEST(ToviraMessageBoxOwnButtons, TheAnswererSeesTheirResultsAndTextsAndAPrintedBoxAnswersCancel) {
  testsupport::testApplication();
  // Adds two buttons with the results Yes and No but their own labels, then a standard Cancel. It
  // is applied to both boxes below, so they differ only in who answers.
  auto makeBox = [](ToviraMessageBox& box) {
    ToviraMessageBox::addButton(&box, new QPushButton(QStringLiteral("First")), QMessageBox::Yes, QMessageBox::YesRole);
    ToviraMessageBox::addButton(&box, new QPushButton(QStringLiteral("Second")), QMessageBox::No, QMessageBox::NoRole);
    ToviraMessageBox::setupButtons(&box, QMessageBox::Cancel);
  };
  std::vector<MessageRequest> asked;
  // The answerer is global and this one refers to locals of the test, so it has to be taken out
  // again before they go out of scope.
  setMessageAnswerer([&](const MessageRequest& r) {
    asked.push_back(r);
    return QMessageBox::No;
  });
  int answer = 0;
  {
    ToviraMessageBox box(kMessageWarning, QStringLiteral("Title"), QStringLiteral("Which one?"), 0);
    makeBox(box);
    answer = runMessageBox(box);
  }
  setMessageAnswerer(nullptr);
  EXPECT_EQ(answer, QMessageBox::No);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Title"));
  EXPECT_EQ(asked[0].text, QStringLiteral("Which one?"));
  EXPECT_EQ(asked[0].kind, kMessageWarning);
  // The results of the caller's buttons are merged with the standard ones, so an answerer can pick
  // any of the three by value.
  EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  // Only the caller's own labels are listed, in the order they were added; Cancel appears in the
  // flags alone.
  EXPECT_EQ(asked[0].buttonTexts, (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));

  // Without an answerer the box is printed and nothing is deleted or kept.
  ToviraMessageBox printed(kMessageWarning, QStringLiteral("Title"), QStringLiteral("Which one?"), 0);
  makeBox(printed);
  const std::string out = capturedStdout([&] { answer = runMessageBox(printed); });
  EXPECT_EQ(answer, QMessageBox::Cancel);
  EXPECT_EQ(out, "WARNING: Which one?\n");
}

TEST(ToviraMessageAnswerer, TakesEveryBoxInsteadOfTheUserAndPrintsNothing) {
  testsupport::testApplication();
  std::vector<MessageRequest> asked;
  // Captured by reference, so changing it between calls changes the next answer: Yes for the first
  // boxes, then Ok for the last, which offers nothing else.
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
    ticked = toviraWarningDontShowAgain(nullptr, QStringLiteral("Warning"), QStringLiteral("Integrated GPU."));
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
  // Same order as the calls above. The user message carries no kind of its own and arrives as an
  // alert, as the Critical entry box does.
  const Want want[] = {{"Save", "Overwrite?", kMessageQuestion},
                       {"Warning", "Integrated GPU.", kMessageWarning},
                       {"Command line error", "Bad file.", kMessageAlert},
                       {"Caption", "No networking.", kMessageAlert}};
  // Stops the test on a wrong count, since the loop indexes `want` by the position in `asked`.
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
  // Starts as true, so the false checked later shows that the input dialog cleared it.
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
  // The Cancel cases still supply a reply, to show that the button decides: a file dialog then
  // gives an empty path, and the input dialog its offered "Camera 1" instead of "Walk".
  for (const Case& c : {Case{kDialogOpenFile, QMessageBox::Open, "/tmp/x.zvscene", "/tmp/x.zvscene", true},
                        Case{kDialogOpenFile, QMessageBox::Cancel, "/tmp/x.zvscene", "", false},
                        Case{kDialogSaveFile, QMessageBox::Save, "/tmp/y.png", "/tmp/y.png", true},
                        Case{kDialogSaveFile, QMessageBox::Cancel, "/tmp/y.png", "", false},
                        Case{kDialogInput, QMessageBox::Ok, "Walk", "Walk", true},
                        Case{kDialogInput, QMessageBox::Cancel, "Walk", "Camera 1", false}}) {
    SCOPED_TRACE(testing::Message() << c.dialog << " " << c.button);
    std::vector<MessageRequest> asked;
    // The request is taken by non-const reference because `reply` is how the answerer hands back a
    // path or text. The copy in `asked` is made first and so shows the request as it came.
    setMessageAnswerer([&](MessageRequest& r) {
      asked.push_back(r);
      r.reply = QString::fromLatin1(c.reply);
      return c.button;
    });
    QString result;
    // Starts as the opposite of what is expected, so a call that leaves the flag untouched fails
    // the check.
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
    // File dialogs have no accepted flag; their callers recognise a cancel by the empty path.
    if (c.dialog == kDialogInput) EXPECT_EQ(ok, c.accepted);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].dialog, c.dialog);
    // `text` depends on the dialog: the starting folder or file for the file dialogs, the label
    // beside the field for the input dialog.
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
  // With the range 1024 to 65535, "80" is raised to 1024 and "70000" lowered to 65535, both
  // accepted. Spaces around " 2000 " do no harm. "port" and the empty reply are no numbers, so
  // even with Ok the offered 20701 comes back as not accepted, the same as Cancel.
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
    // The offered number travels as text, in the same field that the text dialog uses.
    EXPECT_EQ(asked[0].value, QStringLiteral("20701"));
  }
}

// What reaches the log while it lives, with each line's level.
struct LogLines {
  std::vector<std::pair<int, std::string>> lines;
  // Initialised before the constructor body runs, so it holds the handler that was there before
  // this object replaced it.
  zvdx::LogHandler saved = zvdx::logHandler;
  // The handler keeps a pointer to this object, so it must not be copied or moved while installed;
  // the destructor puts the old handler back before `lines` is gone.
  LogLines() { zvdx::logHandler = {&LogLines::take, this}; }
  ~LogLines() { zvdx::logHandler = saved; }
  // Static because the handler is a plain function with a context pointer, which is cast back to
  // the object here. The last argument is not recorded.
  static void take(void* self, const char* text, int level, int) {
    static_cast<LogLines*>(self)->lines.emplace_back(level, text);
  }
};

// Sets the console wrapper's flag for the scope, as the wrapper's child has it.
struct UnderConsoleWrapper {
  UnderConsoleWrapper() { startedFromConsoleWrapper = true; }
  // Sets false instead of the earlier value, so these scopes must not be nested.
  ~UnderConsoleWrapper() { startedFromConsoleWrapper = false; }
};

// With the wrapper's flag set, one message goes both ways: the log gets the very line that is
// printed, prefix and newline included, at error level for an alert and warning level for a
// warning.
TEST(ToviraMessageNoUser, AlertsAndWarningsArePrintedWithTheirPrefixAndLogged) {
  testsupport::testApplication();
  const UnderConsoleWrapper wrapper;
  LogLines log;
  const std::string out = capturedStdout([] {
    toviraMessage(nullptr, QStringLiteral("Error"), QStringLiteral("The file is damaged."), QMessageBox::Ok,
                  kMessageAlert);
    toviraMessage(nullptr, QStringLiteral("Warning"), QStringLiteral("Disk almost full."), QMessageBox::Ok,
                  kMessageWarning);
  });
  EXPECT_EQ(out, "ERROR: The file is damaged.\nWARNING: Disk almost full.\n");
  const std::vector<std::pair<int, std::string>> want = {{zvdx::kLogError, "ERROR: The file is damaged.\n"},
                                                          {zvdx::kLogWarning, "WARNING: Disk almost full.\n"}};
  EXPECT_EQ(log.lines, want);
}

// Boxes of the caller's own with two buttons of its own, the second being
// the destructive one, as the scene-states panel asks.
int ownBox(int standardButtons) {
  // The fourth argument asks for no standard buttons; they are added after the caller's own,
  // further down.
  ToviraMessageBox box(kMessageWarning, QStringLiteral("Morva Solvane"), QStringLiteral("Delete sub-states too?"), 0);
  ToviraMessageBox::addButton(&box, new QPushButton(QStringLiteral("Keep sub-states")), QMessageBox::Yes,
                              QMessageBox::YesRole);
  ToviraMessageBox::addButton(&box, new QPushButton(QStringLiteral("Delete sub-states")), QMessageBox::No,
                              QMessageBox::NoRole);
  // With 0 the box keeps only its Yes and No buttons, and when printed it then answers Close, so
  // neither keeping nor deleting is chosen for the user.
  if (standardButtons) ToviraMessageBox::setupButtons(&box, standardButtons);
  return runMessageBox(box);
}

TEST(ToviraMessageNoUser, EachButtonSetTakesTheAnswerThatChangesNothingAndNoBoxOpens) {
  testsupport::testApplication();
  const UnderConsoleWrapper wrapper;
  // A box that opened would run an event loop: this notices it and closes it.
  bool opened = false;
  // Needed because a box that did open would block inside its own event loop, and the test would
  // hang instead of failing. That same loop lets the timer fire, note the box and close it.
  QTimer watchdog;
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QMessageBox*>(w) && w->isVisible()) {
        opened = true;
        w->close();
      }
  });
  watchdog.start(20);
  struct Case {
    const char* set;
    int buttons;
    bool own;  // after the caller's two buttons
    int answer;
  };
  // An offered Cancel wins whatever stands beside it, Save All and Discard included. The last two
  // rows go through ownBox: with Cancel added the answer is Cancel, with nothing added it is
  // Close.
  const Case cases[] = {
      {"OK", QMessageBox::Ok, false, QMessageBox::Ok},
      {"Yes/No", QMessageBox::Yes | QMessageBox::No, false, QMessageBox::No},
      {"Yes/No/Cancel", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, false, QMessageBox::Cancel},
      {"Save/Discard/Cancel", QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, false,
       QMessageBox::Cancel},
      {"Open/Cancel", QMessageBox::Open | QMessageBox::Cancel, false, QMessageBox::Cancel},
      {"OK/Save All/Cancel", QMessageBox::Ok | QMessageBox::SaveAll | QMessageBox::Cancel, false,
       QMessageBox::Cancel},
      {"two own, then Cancel", QMessageBox::Cancel, true, QMessageBox::Cancel},
      {"two own alone", 0, true, QMessageBox::Close},
  };
  for (const Case& c : cases) {
    int answer = 0;
    const std::string out = capturedStdout([&] {
      // Both branches ask through a modal call, and ownBox always warns while the plain one is a
      // question, hence the two expected texts below.
      answer = c.own ? ownBox(c.buttons)
                     : toviraMessage(nullptr, QStringLiteral("Title"), QStringLiteral("Go on?"),
                                     QMessageBox::StandardButtons(c.buttons), kMessageQuestion);
    });
    EXPECT_EQ(answer, c.answer) << c.set;
    EXPECT_EQ(out, c.own ? "WARNING: Delete sub-states too?\n" : "Go on?\n") << c.set;
  }
  bool ticked = true;
  capturedStdout([&] {
    ticked = toviraWarningDontShowAgain(nullptr, QStringLiteral("Warning"), QStringLiteral("Integrated GPU."));
  });
  EXPECT_FALSE(ticked);
  // While no box opens no event loop runs and the timer cannot fire, so it gets a turn here before
  // it is stopped.
  QCoreApplication::processEvents();
  watchdog.stop();
  EXPECT_FALSE(opened);
  // Looks for any message box still alive, visible or not, so one left behind without being shown
  // is noticed too.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<QMessageBox*>(w), nullptr);

  // A script answers instead, and sees what each box asks.
  std::vector<MessageRequest> asked;
  setMessageAnswerer([&](const MessageRequest& r) {
    asked.push_back(r);
    // The request has just been appended, so a size of 1 means the first box; the second gets No,
    // which is the value of the deleting button in ownBox.
    return asked.size() == 1 ? QMessageBox::Save : QMessageBox::No;
  });
  const std::string out = capturedStdout([&] {
    EXPECT_EQ(toviraMessage(nullptr, QStringLiteral("Morva Solvane"), QStringLiteral("Save changes?"),
                            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, kMessageQuestion),
              QMessageBox::Save);
    EXPECT_EQ(ownBox(QMessageBox::Cancel), QMessageBox::No);
  });
  setMessageAnswerer(nullptr);
  EXPECT_EQ(out, "");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Morva Solvane"));
  EXPECT_EQ(asked[0].text, QStringLiteral("Save changes?"));
  EXPECT_EQ(asked[0].buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
  EXPECT_EQ(asked[0].kind, kMessageQuestion);
  EXPECT_EQ(asked[1].text, QStringLiteral("Delete sub-states too?"));
  EXPECT_EQ(asked[1].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  EXPECT_EQ(asked[1].kind, kMessageWarning);
  EXPECT_EQ(asked[1].buttonTexts,
            (QStringList{QStringLiteral("Keep sub-states"), QStringLiteral("Delete sub-states")}));
}

// The user answers: the real box opens on the offscreen platform, and
// `act` runs on it from inside its modal loop.
class WhenTheBoxIsUp {
 public:
  // The call under test blocks in the box's modal loop, so `act` must be armed beforehand: a timer
  // runs inside that loop and polls every 10 ms until a message box is the active modal widget.
  // `act` has to close the box, or the call never returns. It is captured by value because the
  // parameter is gone when the constructor ends.
  explicit WhenTheBoxIsUp(std::function<void(QMessageBox*)> act) {
    setMessageAnswerer(MessageAnswering::User);
    QObject::connect(&m_timer, &QTimer::timeout, [this, act] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      // Stopped before `act` runs, since clicks may process events and a further tick would act on
      // the same box again.
      m_timer.stop();
      m_seen = true;
      act(box);
    });
    m_timer.start(10);
  }
  // Goes back to automatic answers, so the object must live until the box has been answered and no
  // longer than the test needs the user.
  ~WhenTheBoxIsUp() { setMessageAnswerer(MessageAnswering::Automatic); }
  // Lets a test prove that `act` ran; its checks sit inside the callback and would be skipped in
  // silence if no box had opened.
  bool seen() const { return m_seen; }

 private:
  // Owned by value, so it stops and drops its connection together with the object that the
  // callback points to.
  QTimer m_timer;
  bool m_seen = false;
};

// Compares the whole label exactly, and gives null when no button has it.
QAbstractButton* buttonOf(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == text) return b;
  return nullptr;
}

// Looks the button up by label and sends it a real mouse click, so the answer travels through the
// box's own handling instead of being set directly.
void clickButton(QMessageBox* box, const char* text) {
  QAbstractButton* b = buttonOf(box, QString::fromLatin1(text));
  ASSERT_NE(b, nullptr) << text;
  QTest::mouseClick(b, Qt::LeftButton);
}

TEST(ToviraMessageByUser, TheRealBoxShowsItsButtonsAndAnswersTheOneClicked) {
  testsupport::testApplication();
  ASSERT_TRUE(messageBoxesArePrinted()) << "until the test chooses the user";
  struct Shown {
    const char* text;
    const char* objectName;
    QMessageBox::ButtonRole role;
  };
  struct Case {
    const char* what;
    int buttons;
    int kind;
    const char* click;  // null: closed without a click
    int answer;
    std::vector<Shown> shown;
    const char* icon;
  };
  // Buttons and answers are raw numbers, which pins the values themselves as well as the names.
  // Closing the box without a click answers 0x00200000, a bit that is not set in the offered
  // 0x00C00800, so a caller can tell it from a click on any of the three.
  const Case cases[] = {
      {"a question",
       0x00014000,
       4,
       "No",
       0x00010000,
       {{"Yes", "primaryButton", QMessageBox::YesRole}, {"No", "secondaryButton", QMessageBox::NoRole}},
       ":/res/icons/message_question_icon.svg"},
      {"save, discard or cancel",
       0x00C00800,
       2,
       "Discard",
       0x00800000,
       {{"Save", "primaryButton", QMessageBox::AcceptRole},
        {"Discard", "secondaryButton", QMessageBox::DestructiveRole},
        {"Cancel", "secondaryButton", QMessageBox::RejectRole}},
       ":/res/icons/message_warning_icon.svg"},
      {"closed without a click", 0x00C00800, 2, nullptr, 0x00200000, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> seenTexts;
    // Built anew for each case, and its destructor restores automatic answers before the next one
    // starts.
    const WhenTheBoxIsUp up([&](QMessageBox* box) {
      for (const Shown& s : c.shown) {
        QAbstractButton* b = buttonOf(box, QString::fromLatin1(s.text));
        ASSERT_NE(b, nullptr) << s.text;
        EXPECT_EQ(b->objectName().toStdString(), s.objectName) << s.text;
        EXPECT_EQ(box->buttonRole(b), s.role) << s.text;
      }
      // The count catches a button too many, which the search by label above would miss.
      if (!c.shown.empty()) EXPECT_EQ(box->buttons().size(), int(c.shown.size()));
      // Compared as 32 by 32 pixel images, because two pixmaps made separately cannot be compared
      // directly.
      if (c.icon) EXPECT_EQ(box->iconPixmap().toImage(), QIcon(QString::fromLatin1(c.icon)).pixmap(32, 32).toImage());
      if (c.click)
        clickButton(box, c.click);
      else
        box->close();
    });
    EXPECT_FALSE(messageBoxesArePrinted());
    const int answer = toviraMessage(nullptr, QStringLiteral("Morva Solvane"), QStringLiteral("Go on?"),
                                     QMessageBox::StandardButtons(c.buttons), c.kind);
    EXPECT_TRUE(up.seen());
    EXPECT_EQ(answer, c.answer);
  }

  // A caller's own button answers the value it was added with.
  const WhenTheBoxIsUp up([](QMessageBox* box) { clickButton(box, "Delete sub-states"); });
  // The same number that No answers in the first case, as ownBox adds this button with that
  // result.
  EXPECT_EQ(ownBox(QMessageBox::Cancel), 0x00010000);
  EXPECT_TRUE(up.seen());
}

TEST(ToviraMessageByUser, DontShowAgainIsWhetherTheBoxWasTickedHoweverItWent) {
  testsupport::testApplication();
  struct Case {
    bool tick;
    bool clickOk;  // else closed without a click
    bool result;
  };
  // The result equals `tick` in all four rows; the way the box was closed makes no difference, so
  // a ticked box counts even without OK.
  for (const Case& c : {Case{true, true, true}, Case{true, false, true}, Case{false, true, false},
                        Case{false, false, false}}) {
    SCOPED_TRACE(testing::Message() << "tick " << c.tick << " OK " << c.clickOk);
    const WhenTheBoxIsUp up([&](QMessageBox* box) {
      auto* check = box->findChild<QCheckBox*>();
      ASSERT_NE(check, nullptr);
      EXPECT_EQ(check->text(), QStringLiteral("Do not show again"));
      // The box must start unticked, otherwise the single click below would clear it instead of
      // setting it.
      EXPECT_FALSE(check->isChecked());
      if (c.tick) QTest::mouseClick(check, Qt::LeftButton);
      if (c.clickOk)
        clickButton(box, "OK");
      else
        box->close();
    });
    EXPECT_EQ(toviraWarningDontShowAgain(nullptr, QStringLiteral("Warning"),
                                         QStringLiteral("Running on integrated GPU.")),
              c.result);
    EXPECT_TRUE(up.seen());
  }
}

// Text from outside is passed as plain text: the answerer is told the
// format, the real box shows markup as characters, a printed box prints the
// text as it is. Without a format the box keeps its own (automatic).
// The real integer dialog is wide enough for its whole title beside the
// frame's buttons: a window manager elided "Enter Live Link Port" to
// "Enter L…nk Port", the dialog's layout having dropped the width asked for.
TEST(ToviraMessageByUser, TheIntegerDialogHasRoomForItsWholeTitle) {
  testsupport::testApplication();
  setMessageAnswerer(MessageAnswering::User);
  const QString title = QStringLiteral("Enter Live Link Port");
  // Both stay 0 unless the callback finds the dialog, which the check on `room` relies on.
  int width = 0, room = 0;
  // A timer of the test's own, because WhenTheBoxIsUp waits for a QMessageBox and this dialog is a
  // QInputDialog.
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    // The dialog can be the active modal widget before it is shown, when its width is not final;
    // the timer then tries again 10 ms later.
    if (!dialog || !dialog->isVisible()) return;
    timer.stop();
    QFont bold = dialog->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // The title's width in bold plus six line heights for the frame's buttons. A title 150 pixels
    // wide in a font 16 high would need 150 + 96 = 246.
    room = metrics.horizontalAdvance(title) + 6 * metrics.height();
    width = dialog->width();
    // Comes after the measuring, and ends the modal loop as a cancel, which is why the call
    // returns the offered 20701 and clears `accepted`.
    dialog->reject();
  });
  timer.start(10);
  bool accepted = true;
  EXPECT_EQ(toviraInputInt(nullptr, title, QStringLiteral("Port"), 20701, 1024, 65535, 1, &accepted), 20701);
  setMessageAnswerer(MessageAnswering::Automatic);
  EXPECT_FALSE(accepted);
  // Without this, a dialog that never opened would pass the next line with 0 against 0.
  ASSERT_GT(room, 0) << "the dialog opened";
  EXPECT_GE(width, room);
}

// The same markup goes three ways: to an answerer, to standard output and to a real box. The
// answerer sees AutoText when the caller names no format and PlainText when it does.
TEST(ToviraMessageTextFormat, PlainTextReachesTheHookAndTheBoxAndIsPrintedAsIs) {
  testsupport::testApplication();
  const QString text = QStringLiteral("<b>x</b> available.");
  std::vector<MessageRequest> asked;
  setMessageAnswerer([&](const MessageRequest& r) {
    asked.push_back(r);
    return QMessageBox::Ok;
  });
  toviraMessage(nullptr, QStringLiteral("T"), text, QMessageBox::Ok, kMessageInfo);
  toviraMessage(nullptr, QStringLiteral("T"), text, QMessageBox::Ok, kMessageInfo, Qt::PlainText);
  setMessageAnswerer(nullptr);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].textFormat, Qt::AutoText);
  EXPECT_EQ(asked[1].textFormat, Qt::PlainText);

  EXPECT_EQ(capturedStdout([&] {
              toviraMessage(nullptr, QStringLiteral("T"), text, QMessageBox::Ok, kMessageInfo, Qt::PlainText);
            }),
            "<b>x</b> available.\n");

  // Starts as the format that is not expected, so PlainText must have been read from the box.
  Qt::TextFormat shownFormat = Qt::AutoText;
  QString shownText;
  const WhenTheBoxIsUp up([&](QMessageBox* box) {
    shownFormat = box->textFormat();
    // The label that shows the text may have a format of its own, and that is what the user sees,
    // so it takes precedence over the box's. If no label holds exactly this text, `shownText`
    // stays empty and the last check fails.
    for (QLabel* label : box->findChildren<QLabel*>())
      if (label->text() == text) shownText = label->text(), shownFormat = label->textFormat();
    // Ends the modal loop, so the values have to be read before this click.
    clickButton(box, "OK");
  });
  toviraMessage(nullptr, QStringLiteral("T"), text, QMessageBox::Ok, kMessageInfo, Qt::PlainText);
  EXPECT_TRUE(up.seen());
  EXPECT_EQ(shownFormat, Qt::PlainText);
  EXPECT_EQ(shownText, text);
}

}  // namespace
