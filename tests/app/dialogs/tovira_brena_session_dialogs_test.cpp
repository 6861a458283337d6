// The shared-session form, its progress sink reported to from other threads,
// and the join-URL dialog.
#include "app/dialogs/tovira_brena_session_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dialogs_test_application.h"
#include "support/qt_settle.h"
#include "support/qt_test_application.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_value_editors.h"

namespace {

// Drives the shared-session form by clicks and typed text, and plays the session client by calling
// the progress sink the form hands out. A start click emits newSession, which the fixture copies
// into a Sent record together with the sink pointer. Reports made on another thread are queued and
// reach the form only when the test's thread processes events; an end report then emits
// newSessionFinish, and the fixture answers with endRequest(). The join-URL dialog is tested apart
// from this, and a last test saves pictures of both dialogs on request.
struct Sent {
  std::string url, nickname;
  float colour[3];
  int task;
  ZUtils::ProgressCallback* sink;
};

// Stands in for the main window: it records requests and end events and returns the form to idle.
// The message box recorder is declared before the dialog, so it exists first and is destroyed
// after it.
class BrenaSessionDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::testApplication();
    dialog = std::make_unique<ToviraNewBrenaSessionDialog>(nullptr);
    QObject::connect(dialog.get(), &ToviraNewBrenaSessionDialog::newSession, dialog.get(),
                     [this](zvdx::BrenaSessionRequest* r, ZUtils::ProgressCallback* sink, BrenaSessionTaskKind task) {
                       // The fields are copied out of the request here, so later checks do not
                       // depend on how long the request object lives. The sink is kept as a plain
                       // pointer without ownership.
                       sent.push_back({r->url.ptr(), r->nickname.ptr(),
                                       {r->avatarColor[0], r->avatarColor[1], r->avatarColor[2]}, int(task), sink});
                     });
    // What the main window does at the end of a request.
    QObject::connect(dialog.get(), &ToviraNewBrenaSessionDialog::newSessionFinish, dialog.get(),
                     [this](zvdx::ProgressEventType e) {
                       events.push_back(int(e));
                       // Without this call the form would stay busy after its end report, and the
                       // next start() could not begin a request.
                       dialog->endRequest();
                     });
  }
  void fill(const char* address, const char* nickname) {
    dialog->addressEdit->setText(QString::fromUtf8(address));
    dialog->nicknameEdit->setText(QString::fromUtf8(nickname));
  }
  void start() { QTest::mouseClick(dialog->startButton, Qt::LeftButton); }
  // Gives the sink of the latest request, or null if none was started. The pointer is meant for
  // use until that request's end report.
  ZUtils::ProgressCallback* startedSink() { return sent.empty() ? nullptr : sent.back().sink; }
  // Runs `client` on a thread of its own and lets the queued reports arrive.
  void onClientThread(const std::function<void(ZUtils::ProgressCallback*)>& client) {
    // The pointer is read before the thread starts, so `sent` is touched by the test's thread
    // alone. Joining before processEvents() means that every report is already queued when
    // delivery begins, and the caller can check the form right after the return.
    ZUtils::ProgressCallback* sink = startedSink();
    std::thread thread([&] { client(sink); });
    thread.join();
    QCoreApplication::processEvents();
  }

  dialogstest::RecordingDialogsApplication boxes;
  std::unique_ptr<ToviraNewBrenaSessionDialog> dialog;
  std::vector<Sent> sent;
  std::vector<int> events;
};

TEST_F(BrenaSessionDialog, StartWithAnEmptyFieldWarnsAndStaysIdle) {
  const struct {
    // With both fields empty only the address warning appears, so the address is checked first and
    // one click gives one box.
    const char *address, *nickname, *warning;
  } cases[] = {{"", "ana", "Server address should not be empty."},
               {"", "", "Server address should not be empty."},
               {"sessions.example", "", "Please enter your nickname."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    // Boxes from the previous case are dropped so that the count of one refers to this click.
    boxes.boxes.clear();
    fill(c.address, c.nickname);
    start();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Warning");
    EXPECT_EQ(boxes.boxes[0].text, c.warning);
    EXPECT_EQ(boxes.boxes[0].buttons, int(QMessageBox::Ok));
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(dialog->isBusy());
    EXPECT_TRUE(dialog->startButton->isEnabled());
    EXPECT_EQ(dialog->closeButton->text(), "Close");
  }
}

TEST_F(BrenaSessionDialog, TheNicknameRefusesCharactersOutsideItsSet) {
  const struct {
    const char *typed, *kept;
  } cases[] = {{"Ana_b.c-9", "Ana_b.c-9"}, {"an a", "ana"}, {"x<b>y", "xby"}, {"z!@#~", "z"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    dialog->nicknameEdit->clear();
    // Typed key by key, so a refused character is dropped by itself and the following ones still
    // arrive: "x<b>y" leaves "xby".
    QTest::keyClicks(dialog->nicknameEdit, QString::fromUtf8(c.typed));
    EXPECT_EQ(dialog->nicknameEdit->text(), QString::fromUtf8(c.kept));
  }
}

TEST_F(BrenaSessionDialog, JoinModeHidesTheShareBoxInPlaceAndCreateModeBringsItBack) {
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 30000));
  // Ticked before the mode changes, to show later that hiding the box does not lose its state.
  QTest::mouseClick(dialog->shareConfigCheck, Qt::LeftButton);
  ASSERT_TRUE(dialog->shareConfigCheck->isChecked());
  const QRect start = dialog->startButton->geometry(), close = dialog->closeButton->geometry();
  QTest::mouseClick(dialog->joinRadio, Qt::LeftButton);
  EXPECT_FALSE(dialog->shareConfigCheck->isVisible());
  EXPECT_EQ(dialog->addressEdit->placeholderText(), "Join Session URL...");
  // A layout change caused by hiding the box may be carried out only when events run. Comparing
  // the geometry before that could miss buttons that move.
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog->startButton->geometry(), start);
  EXPECT_EQ(dialog->closeButton->geometry(), close);
  QTest::mouseClick(dialog->createRadio, Qt::LeftButton);
  EXPECT_TRUE(dialog->shareConfigCheck->isVisible());
  EXPECT_TRUE(dialog->shareConfigCheck->isChecked());
  EXPECT_EQ(dialog->addressEdit->placeholderText(), "Brena Server Address...");
}

TEST_F(BrenaSessionDialog, TheRequestCarriesTheFieldsTheColourAndTheTaskKind) {
  // The task is 0 for creating without sharing, 1 for creating with sharing and 2 for joining. The
  // join case leaves the share box ticked to show that its hidden state does not alter the kind.
  const struct {
    bool join, share;
    int task;
    const char* stage;
  } cases[] = {{false, true, 1, "Creating session..."}, {false, false, 0, "Creating session..."},
               {true, true, 2, "Joining session..."}};
  dialog->show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task);
    sent.clear();
    dialog->shareConfigCheck->setChecked(c.share);
    QTest::mouseClick(c.join ? dialog->joinRadio : dialog->createRadio, Qt::LeftButton);
    fill("sessions.example:8080", "ana");
    dialog->colorButton->setColor(QColor(255, 51, 0));
    start();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "sessions.example:8080");
    EXPECT_EQ(sent[0].nickname, "ana");
    EXPECT_FLOAT_EQ(sent[0].colour[0], 1.0f);
    // Colour channels go from 0..255 to 0..1, so 51 becomes 0.2.
    EXPECT_FLOAT_EQ(sent[0].colour[1], float(51 / 255.0));
    EXPECT_FLOAT_EQ(sent[0].colour[2], 0.0f);
    EXPECT_EQ(sent[0].task, c.task);
    EXPECT_EQ(dialog->statusLabel->text(), c.stage);
    EXPECT_TRUE(dialog->isBusy());
    EXPECT_FALSE(dialog->addressEdit->isEnabled());
    EXPECT_EQ(dialog->closeButton->text(), "Cancel");
    // The bar belongs to the creating modes; while joining only the status text tells the stage.
    EXPECT_EQ(dialog->progressBar->isVisible(), !c.join);
    // The end report, as the session client gives it: the request lets its
    // share of the sink go, so no sink outlives the test.
    startedSink()->finish();
    // finish() is called on the dialog's own thread here, so its effect is there at once and no
    // event processing is needed.
    EXPECT_FALSE(dialog->isBusy());
  }
}

TEST_F(BrenaSessionDialog, UploadProgressFromAnotherThreadNeverMovesBackWithinAStage) {
  dialog->show();
  fill("sessions.example", "ana");
  start();
  // The stage key "uploading" is translated for the label. With a total of 10, progress 1 puts the
  // bar at 1000, which makes 10000 the full length.
  onClientThread([](ZUtils::ProgressCallback* sink) {
    sink->setText("uploading");
    sink->setTotal(10);
    sink->setProgress(1);
  });
  EXPECT_EQ(dialog->statusLabel->text(), "Uploading scene and assets...");
  EXPECT_EQ(startedSink()->getTotal(), 10);
  EXPECT_EQ(dialog->progressBar->value(), 1000);  // 10 %
  // A smaller value within the same stage is ignored: 0 after 1 leaves the bar at 1000, while 5
  // moves it on to 5000.
  onClientThread([](ZUtils::ProgressCallback* sink) { sink->setProgress(0); });
  EXPECT_EQ(dialog->progressBar->value(), 1000);
  onClientThread([](ZUtils::ProgressCallback* sink) { sink->setProgress(5); });
  EXPECT_EQ(dialog->progressBar->value(), 5000);
  // A new text begins a new stage and takes the bar back to 0, the one case here in which it moves
  // backwards.
  onClientThread([](ZUtils::ProgressCallback* sink) { sink->setText("connecting"); });
  EXPECT_EQ(dialog->progressBar->value(), 0);
  EXPECT_EQ(dialog->statusLabel->text(), "Connecting to Brena server...");
  onClientThread([](ZUtils::ProgressCallback* sink) { sink->setText("rehashing"); });
  EXPECT_EQ(dialog->statusLabel->text(), "rehashing") << "an unknown key as it is";
  onClientThread([](ZUtils::ProgressCallback* sink) { sink->finish(); });
  // Event 0 is the normal end, reported by finish() on a sink that was not cancelled.
  EXPECT_EQ(events, std::vector<int>{0});
}

TEST_F(BrenaSessionDialog, CancelGreysTheButtonUntilTheEndReportReturnsTheDialogToIdle) {
  dialog->show();
  fill("sessions.example", "ana");
  QSignalSpy cancelled(dialog.get(), &ToviraNewBrenaSessionDialog::cancelSession);
  start();
  onClientThread([](ZUtils::ProgressCallback* sink) { sink->setText("uploading"); });
  // While a request runs, the close button acts as Cancel. It marks the sink with status 1 and
  // emits cancelSession, but the request stays open until the client reports its end.
  QTest::mouseClick(dialog->closeButton, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(cancelled.count(), 1);
  EXPECT_EQ(startedSink()->getStatus(), 1);
  EXPECT_TRUE(events.empty()) << "the cancel mark ends nothing";
  EXPECT_FALSE(dialog->closeButton->isEnabled());
  EXPECT_EQ(dialog->closeButton->text(), "Cancel");
  EXPECT_FALSE(dialog->addressEdit->isEnabled());
  EXPECT_FALSE(dialog->startButton->isEnabled());
  // The client ends with the same finish() as after a success. The cancel mark set earlier turns
  // the event into 1 instead of 0.
  onClientThread([](ZUtils::ProgressCallback* sink) { sink->finish(); });
  EXPECT_EQ(events, std::vector<int>{1});
  EXPECT_TRUE(dialog->closeButton->isEnabled());
  EXPECT_EQ(dialog->closeButton->text(), "Close");
  EXPECT_TRUE(dialog->addressEdit->isEnabled());
  EXPECT_TRUE(dialog->statusLabel->text().isEmpty());
}

TEST_F(BrenaSessionDialog, AFailureReportEndsTheRequestWithEventTwo) {
  fill("sessions.example", "ana");
  start();
  // Status 0 is the failure report and ends the request by itself, without a finish() after it.
  onClientThread([](ZUtils::ProgressCallback* sink) { sink->setStatus(0); });
  EXPECT_EQ(events, std::vector<int>{2});
  EXPECT_FALSE(dialog->isBusy());
}

TEST_F(BrenaSessionDialog, ThousandRequestsWithRandomReportsArriveCompleteAndInOrder) {
  std::vector<std::string> seen;
  // Each signal leaves a short tagged string in one shared list: t for text, p for progress and e
  // for the end. A single list lets the comparison cover the order between different signals as
  // well as their contents.
  QObject::connect(dialog.get(), &ToviraNewBrenaSessionDialog::setSessionProgressText, dialog.get(),
                   [&](const QString& t) { seen.push_back("t" + t.toStdString()); });
  QObject::connect(dialog.get(), &ToviraNewBrenaSessionDialog::updateSessionProgress, dialog.get(),
                   [&](int p, int total) { seen.push_back("p" + std::to_string(p) + "/" + std::to_string(total)); });
  QObject::connect(dialog.get(), &ToviraNewBrenaSessionDialog::newSessionFinish, dialog.get(),
                   [&](zvdx::ProgressEventType e) { seen.push_back("e" + std::to_string(int(e))); });
  // The fixed seed gives the same sequence in each run, so a failing request number can be
  // reproduced.
  std::mt19937 random(167);
  fill("sessions.example", "ana");
  for (int request = 0; request < 1000; ++request) {
    ASSERT_FALSE(dialog->isBusy());
    start();
    // Drops whatever start() itself reported, so that the list holds only what the client thread
    // sends.
    seen.clear();
    const int count = int(random() % 20);
    std::vector<int> reports;
    for (int i = 0; i < count; ++i) reports.push_back(int(random() % 3));
    const bool fails = random() % 2;
    std::vector<std::string> expected;
    int total = 0, progress = 0, index = 0;
    // Builds the expected list from the same random numbers the client replays. A total sends no
    // signal of its own and shows up in the next progress report. Reports {2, 1, 0, 2} give
    // "p1/0", nothing, "tstage2" and "p2/1". The total starts at 0, so each request needs a fresh
    // sink.
    for (int r : reports) {
      if (r == 0) expected.push_back("tstage" + std::to_string(index));
      if (r == 1) total = std::max(1, index);
      if (r == 2) ++progress, expected.push_back("p" + std::to_string(progress) + "/" + std::to_string(total));
      ++index;
    }
    expected.push_back(fails ? "e2" : "e0");
    ZUtils::ProgressCallback* sink = startedSink();
    // The lambda refers to locals of this loop pass, which is valid because the thread is joined
    // before the pass ends. Its counters must advance exactly as in the loop above, or texts and
    // totals would differ.
    std::thread client([&] {
      int index = 0, done = 0;
      for (int r : reports) {
        if (r == 0) sink->setText(("stage" + std::to_string(index)).c_str());
        if (r == 1) sink->setTotal(std::max(1, index));
        if (r == 2) sink->setProgress(++done);
        ++index;
      }
      if (fails)
        sink->setStatus(0);
      else
        sink->finish();
    });
    client.join();
    // Delivers the whole queue, including the end report that makes the form idle again for the
    // check at the top of the next pass.
    QCoreApplication::processEvents();
    ASSERT_EQ(seen, expected) << "request " << request;
  }
}

TEST(BrenaSessionInfoDialog, CopyPutsExactlyTheUrlOnTheClipboardAndTheButtonsFollowTheOwner) {
  testsupport::testApplication();
  // The characters <, > and ? would show up changed if the address were escaped or treated as rich
  // text on its way to the clipboard.
  const QString url = QStringLiteral("https://sessions.example/join/a1b2?x=<i>");
  for (bool owner : {true, false}) {
    ToviraBrenaSessionInfoDialog dialog(nullptr, url, owner);
    EXPECT_EQ(dialog.urlEdit->text(), url);
    EXPECT_TRUE(dialog.urlEdit->isReadOnly());
    EXPECT_EQ(dialog.destroyButton->text(), owner ? "Destroy Session" : "Disconnect Session");
    // Overwritten in each pass; otherwise the address copied in the first pass would let the
    // second succeed without a copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(dialog.copyButton, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url);
  }
}

TEST(BrenaSessionInfoDialog, TheDestroyButtonClosesOnlyWhenTheRequestSaysSo) {
  testsupport::testApplication();
  for (bool destroyed : {false, true}) {
    ToviraBrenaSessionInfoDialog dialog(nullptr, QStringLiteral("u"), true);
    // The value this slot returns is what the emitting dialog gets back from the signal. That
    // works for a direct connection, since a queued one could not return the answer. False keeps
    // the dialog open, true closes it.
    QObject::connect(&dialog, &ToviraBrenaSessionInfoDialog::destroySession, &dialog, [=] { return destroyed; });
    dialog.show();
    QTest::mouseClick(dialog.destroyButton, Qt::LeftButton);
    EXPECT_EQ(dialog.isVisible(), !destroyed);
  }
}

}  // namespace

namespace {

// The busy form and the join-URL dialog in the program's look, saved into
// the folder SOLVANE_BRENA_PICTURES names, when run on a display.
TEST(BrenaSessionPictures, TheBusyFormAndTheInfoDialog) {
  const char* folder = std::getenv("SOLVANE_BRENA_PICTURES");
  if (!folder) GTEST_SKIP() << "takes pictures only when SOLVANE_BRENA_PICTURES names a folder";
  QApplication& app = testsupport::testApplication();
  app.setPalette(toviraPalette());
  QFile sheet(QStringLiteral(":/res/tovira_style.qss"));
  ASSERT_TRUE(sheet.open(QIODevice::ReadOnly | QIODevice::Text));
  app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
  dialogstest::RecordingDialogsApplication boxes;
  ToviraNewBrenaSessionDialog form(nullptr);
  form.addressEdit->setText(QStringLiteral("sessions.example:8080"));
  form.nicknameEdit->setText(QStringLiteral("ana"));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 30000));
  QTest::mouseClick(form.startButton, Qt::LeftButton);
  // sink() hands out a weak reference and the temporary lock ends with this statement. The plain
  // pointer therefore relies on the running request to hold the sink until finish().
  ZUtils::ProgressCallback* sink = form.sink().lock().get();
  // Reports 4 of 10 from another thread, so the picture shows a partly filled bar; the events
  // processed below deliver it.
  std::thread([sink] {
    sink->setText("uploading");
    sink->setTotal(10);
    sink->setProgress(4);
  }).join();
  testsupport::settleEvents();
  EXPECT_TRUE(form.grab().save(QString::fromUtf8(folder) + QStringLiteral("/brena_form_busy.png")));
  ToviraBrenaSessionInfoDialog info(nullptr, QStringLiteral("https://sessions.example/join/a1b2c3"), true);
  info.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&info, 30000));
  testsupport::settleEvents();
  EXPECT_TRUE(info.grab().save(QString::fromUtf8(folder) + QStringLiteral("/brena_info_dialog.png")));
  // Comes last because an end report before the grab would conflict with the busy state the
  // picture is to show.
  sink->finish();
}

}  // namespace
