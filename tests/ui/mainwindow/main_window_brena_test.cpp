// Shared sessions from the window: the per-user switch, the end of a
// session request, the join-URL dialog, the sink's life past the window,
// and the badge of the live-linked host.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/cameras/tovira_camera_groups_list.h"
#include "app/dialogs/tovira_brena_session_dialogs.h"
#include "app/jobs/command_line.h"
#include "app/shell/tovira_app.h"
#include "livelink/live_link2_manager.h"
#include "livelink/live_link_brena_controller.h"
#include "main_window_fixture.h"
#include "platform/win32/win32_registry.h"
#include "support/brena_mock_server.h"
#include "support/qt_settle.h"
#include "support/temp_folder.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/async_task_manager.h"
#include "zvdx/scene/live_link_brena.h"
#include "zvdx/scene/live_link_services.h"

namespace apptest {
namespace {

// The per-user registry in a folder of the test's own for as long as it lives.
class OwnRegistry {
 public:
  OwnRegistry() {
    const char* before = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the pointer from getenv may not survive the setenv below. m_had
    // tells a variable that was unset from one that was empty.
    if (before) m_before = before, m_had = true;
    setenv("XDG_DATA_HOME", m_folder.path().c_str(), 1);
  }
  // Puts the variable back, or unsets it if it was not there before. The body runs before the
  // members are destroyed, so the variable no longer names the temporary folder when that goes.
  ~OwnRegistry() {
    if (m_had)
      setenv("XDG_DATA_HOME", m_before.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }
  // The size is in bytes and includes a string's closing null, so "1" takes 2. A failed ASSERT
  // returns only from this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void set(win32::DWORD type, const void* bytes, win32::DWORD size) {
    win32::HKEY key = nullptr;
    ASSERT_EQ(win32::RegCreateKeyEx(win32::HKEY_CURRENT_USER, "Environment", &key), 0);
    ASSERT_EQ(win32::RegSetValueEx(key, "ZVDX_MORVA_SOLVANE_BRENA", 0, type,
                                   static_cast<const win32::BYTE*>(bytes), size),
              0);
    win32::RegCloseKey(key);
  }
  // RegCreateKeyEx opens the key or makes it, so this also works in a registry that is still
  // empty. The result of the deletion is ignored because the value may not exist.
  void remove() {
    win32::HKEY key = nullptr;
    if (win32::RegCreateKeyEx(win32::HKEY_CURRENT_USER, "Environment", &key) != 0) return;
    win32::RegDeleteValue(key, "ZVDX_MORVA_SOLVANE_BRENA");
    win32::RegCloseKey(key);
  }

 private:
  testsupport::TempFolder m_folder;
  std::string m_before;
  bool m_had = false;
};

TEST(BrenaSwitch, OnlyTheStringOneSwitchesTheSessionEntryOn) {
  OwnRegistry registry;
  // Gives the DWORD row real memory to point at; its size of 4 is that of the integer.
  const uint32_t one = 1;
  const struct {
    const char* what;
    win32::DWORD type;
    const void* bytes;
    win32::DWORD size;
    bool on;
  } cases[] = {{"\"1\" as a string", win32::REG_SZ, "1", 2, true},
               {"\"1\" expandable", win32::REG_EXPAND_SZ, "1", 2, false},
               {"\"1 \" with a blank", win32::REG_SZ, "1 ", 3, false},
               {"\"10\"", win32::REG_SZ, "10", 3, false},
               {"\"true\"", win32::REG_SZ, "true", 5, false},
               {"a DWORD 1", win32::REG_DWORD, &one, 4, false},
               {"absent", win32::REG_NONE, nullptr, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the row before wrote. The "absent" row has null bytes and sets nothing, so
    // without this it would read the DWORD of the row above it.
    registry.remove();
    if (c.bytes) ASSERT_NO_FATAL_FAILURE(registry.set(c.type, c.bytes, c.size));
    EXPECT_EQ(isBrenaMenuEnabled(), c.on);
  }
}

// A session client on a thread of its own: it takes each request's sink and
// reports what the test tells it to, after the call has returned.
class ThreadClient : public zvdx::IBrenaSessionControl {
 public:
  // True says that the request was taken, not that it ended; the end comes when the test calls
  // report().
  bool createSession(const zvdx::BrenaCreateSessionRequest&, ZUtils::ProgressCallback* progress) override {
    take(progress);
    return true;
  }
  bool joinSession(const zvdx::BrenaCreateSessionRequest&, ZUtils::ProgressCallback* progress) override {
    take(progress);
    return true;
  }
  // State and text are read under one lock, and a null text asks for the state alone. The mutex is
  // not recursive, so no method may call this, or setState(), while it holds m_lock.
  int getState(ZUtils::CharString* text) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (text) *text = information;
    return stateValue;
  }
  void setState(int value) {
    std::lock_guard<std::mutex> lock(m_lock);
    stateValue = value;
  }
  int state() { return getState(nullptr); }
  void setInformation(const ZUtils::CharString& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    information = text;
  }
  // Only the state changes and the sink hears nothing; a test that wants the request to end has to
  // report it.
  void cancelSession() override { setState(kCancelled); }
  void destroySession() override { setState(kEnded); }
  void mainCameraMoved(const ZUtils::Transform&) override {}
  ZUtils::CharString avatarNodeName() override { return {}; }
  bool renderStarted() override { return false; }
  bool sendNewViewPoint(const zvdx::BrenaViewPoint&) override { return false; }
  zvdx::BrenaThumbnailSettings thumbnailSettings() override { return {}; }
  // Keeps the plain pointer of the latest request only. Whoever owns the sink must keep it alive
  // until the end report, since report() uses it without a check.
  void take(ZUtils::ProgressCallback* progress) {
    std::lock_guard<std::mutex> lock(m_lock);
    sink = progress;
    ++requests;
  }
  // Runs `work` with the latest sink on the client's thread and waits for it.
  void report(const std::function<void(ZUtils::ProgressCallback*)>& work) {
    // The pointer is copied under the lock and the lock released before work runs, because work
    // may lead back into getState(), which takes the same lock. The join makes the report complete
    // on return, but what it queued for the window's thread still needs its events run.
    ZUtils::ProgressCallback* current = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      current = sink;
    }
    std::thread thread([&] { work(current); });
    thread.join();
  }
  std::mutex m_lock;
  ZUtils::ProgressCallback* sink = nullptr;
  // Atomic, so that tests can read it without the lock while requests arrive on another thread.
  std::atomic<int> requests{0};
  int stateValue = kIdle;
  ZUtils::CharString information;
};

class BrenaWindowApp : public ProgramWindowAppTest {
 protected:
  void SetUp() override {
    ProgramWindowAppTest::SetUp();
    // The program's live-link manager, on which its own client can run.
    zvdx::installLiveLinkFactory();
    // The factory must be installed before this, as start-up makes the live-link manager. It is
    // global, so it is reset right afterwards.
    ASSERT_NO_FATAL_FAILURE(start());
    zvdx::setLiveLink2Factory(nullptr);
    services = app->liveLinkServices();
    ASSERT_NE(services, nullptr);
    auto owned = std::make_unique<ThreadClient>();
    client = owned.get();
    // Replaces the controller from start-up, so each later request of the window reaches the
    // test's client. The plain pointer was taken first because the move empties owned.
    services->brenaController = std::move(owned);
    answerWith(QMessageBox::Ok);
  }
  void TearDown() override {
    // Repeats the reset in SetUp(), which a fatal failure in start() would have skipped.
    zvdx::setLiveLink2Factory(nullptr);
    ProgramWindowAppTest::TearDown();
  }
  // The form opened from the File menu's entry, a join request filled in.
  ToviraNewBrenaSessionDialog* openForm(ToviraQMainWindow& w,
                                        const QString& address = QStringLiteral("https://sessions.example/join/1")) {
    w.openBrenaSession();
    ToviraNewBrenaSessionDialog* form = w.newBrenaSessionDialog();
    // There is no form while a session is active, so callers check for null.
    if (!form) return nullptr;
    QTest::mouseClick(form->joinRadio, Qt::LeftButton);
    form->addressEdit->setText(address);
    form->nicknameEdit->setText(QStringLiteral("ana"));
    return form;
  }
  // Start, and the request reaching the client on the task thread.
  void startRequest(ToviraNewBrenaSessionDialog* form) {
    // The click only queues the request. Once the tasks are done the client must have been asked
    // exactly once more: a form that started nothing, or started twice, fails here.
    const int before = client->requests;
    QTest::mouseClick(form->startButton, Qt::LeftButton);
    app->core()->asyncTaskManager->waitForAll(nullptr);
    ASSERT_EQ(client->requests, before + 1);
  }
  // A second window of the application, whose form a test starts a request
  // from and which then goes while the request runs.
  ToviraQMainWindow* secondWindow() { return new ToviraQMainWindow(app.get(), app->appProps(), app->sceneProps()); }
  void closeSecondWindow(ToviraQMainWindow* second) {
    // The camera panel is the application's: only the second window goes.
    app->cameraPanel().setParent(&window());
    // A QObject deletes its children, so the panel must have been given its new parent before
    // this.
    delete second;
    QCoreApplication::processEvents();
  }
  // Picks by title because asked collects each box the window brings up; the result is empty when
  // none matches.
  std::vector<MessageRequest> boxesTitled(const char* title) const {
    std::vector<MessageRequest> found;
    for (const MessageRequest& r : asked)
      if (r.title == QLatin1String(title)) found.push_back(r);
    return found;
  }

  zvdx::LiveLinkServices* services = nullptr;
  ThreadClient* client = nullptr;
};

TEST_F(BrenaWindowApp, TheEndOfARequestFollowsTheControllersState) {
  // State 2 closes the form and opens the info dialog, 3 only closes the form, and 0 keeps it open
  // with an error. The error carries the client's text, or the general sentence when that text is
  // empty.
  const struct {
    const char* what;
    int state;
    const char* information;
    bool formOpen, info;
    const char* error;
  } cases[] = {
      {"created", 2, "https://sessions.example/join/9", false, true, nullptr},
      {"joined", 3, "https://sessions.example/join/9", false, false, nullptr},
      {"refused with a text", 0, "Nickname taken", true, false, "Nickname taken"},
      {"refused with markup", 0, "<b>x</b>", true, false, "<b>x</b>"},
      {"refused without a text", 0, "", true, false,
       "Unable to start a new session. Please check the log for more information."},
  };
  ToviraNewBrenaSessionDialog* form = openForm(window());
  ASSERT_NE(form, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One form serves all the rows, and the successful ones close it, so it is shown again for
    // each.
    form->show();
    ASSERT_NO_FATAL_FAILURE(startRequest(form));
    // Set after the request has started and before finish(), because the handling of the end reads
    // them. Set earlier, state 2 would already count as a running session.
    client->setState(c.state);
    client->setInformation(ZUtils::CharString(c.information));
    answerWith(QMessageBox::Ok);
    client->report([](ZUtils::ProgressCallback* sink) { sink->finish(); });
    // finish() comes from the client's thread and the form reacts later on its own, so the test
    // waits for both signs that it is idle.
    ASSERT_TRUE(testsupport::untilHandled([&] { return !form->isBusy() && form->closeButton->text() == "Close"; }));
    EXPECT_EQ(form->isVisible(), c.formOpen);
    const auto info = boxesTitled("LiveLink Interactive Brena Session");
    ASSERT_EQ(info.size(), c.info ? 1u : 0u);
    if (c.info) {
      EXPECT_EQ(info[0].dialog, int(kDialogModal));
      EXPECT_TRUE(info[0].buttonTexts.contains("Destroy Session")) << info[0].buttonTexts.join(',').toStdString();
    }
    const auto errors = boxesTitled("Brena Session Error");
    ASSERT_EQ(errors.size(), c.error ? 1u : 0u);
    if (c.error) {
      EXPECT_EQ(errors[0].text, c.error);
      // As plain text the row "<b>x</b>" is shown letter for letter instead of as a bold x.
      EXPECT_EQ(errors[0].textFormat, Qt::PlainText);
    }
    EXPECT_TRUE(form->statusLabel->text().isEmpty());
    // Back to no session, so the next row's request does not start beside an active one.
    client->setState(0);
  }
}

TEST_F(BrenaWindowApp, AFailureReportShowsTheGenericErrorAndReturnsTheFormToIdle) {
  ToviraNewBrenaSessionDialog* form = openForm(window());
  ASSERT_NE(form, nullptr);
  ASSERT_NO_FATAL_FAILURE(startRequest(form));
  // Status 0 alone ends the request as a failure, with no finish() after it. The client has given
  // no text, so the general sentence is expected.
  client->report([](ZUtils::ProgressCallback* sink) { sink->setStatus(0); });
  ASSERT_TRUE(testsupport::untilHandled([&] { return !form->isBusy(); }));
  const auto errors = boxesTitled("Brena Session Error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "Unable to start a new session. Please check the log for more information.");
  EXPECT_EQ(errors[0].kind, int(kMessageWarning));
  EXPECT_TRUE(form->startButton->isEnabled());
}

TEST_F(BrenaWindowApp, AFailedSceneExportEndsTheCreateRequestWithTheError) {
  // No scene is loaded, so there is nothing to export.
  ToviraNewBrenaSessionDialog* form = openForm(window());
  ASSERT_NE(form, nullptr);
  // openForm() chose the join; this switches the filled-in form to a create, which has to export
  // the scene first.
  QTest::mouseClick(form->createRadio, Qt::LeftButton);
  QTest::mouseClick(form->startButton, Qt::LeftButton);
  // startRequest() won't do here, as it insists that the client receives the request, and this one
  // must fail before that.
  app->core()->asyncTaskManager->waitForAll(nullptr);
  ASSERT_TRUE(testsupport::untilHandled([&] { return !form->isBusy(); }));
  EXPECT_EQ(client->requests, 0) << "the client never got it";
  const auto errors = boxesTitled("Brena Session Error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "Unable to start a new session. Please check the log for more information.");
  EXPECT_TRUE(form->addressEdit->isEnabled());
}

TEST_F(BrenaWindowApp, TheEntryShowsTheJoinUrlOfAnActiveSession) {
  client->setState(2);
  client->setInformation(ZUtils::CharString("https://sessions.example/join/77"));
  int destroyAnswer = QMessageBox::No;
  bool stayedOpen = false, closedAfterYes = false;
  QString copied;
  // The answerer is entered again from within itself: a click on the destroy button inside the
  // info dialog asks for confirmation, and that box comes back here, where it gets destroyAnswer.
  // Both kinds are recorded, so the two clicks leave two "Destroy Session" boxes.
  setMessageAnswerer([&](MessageRequest& r) {
    asked.push_back(r);
    if (r.dialog != kDialogModal) return QMessageBox::StandardButton(destroyAnswer);
    auto* dialog = qobject_cast<ToviraBrenaSessionInfoDialog*>(r.modal);
    if (!dialog) return QMessageBox::Cancel;
    dialog->show();
    QTest::mouseClick(dialog->copyButton, Qt::LeftButton);
    copied = QGuiApplication::clipboard()->text();
    destroyAnswer = QMessageBox::No;
    // Answered with No, so the dialog must stay; the same click with Yes closes it and ends the
    // session.
    QTest::mouseClick(dialog->destroyButton, Qt::LeftButton);
    stayedOpen = dialog->isVisible();
    destroyAnswer = QMessageBox::Yes;
    QTest::mouseClick(dialog->destroyButton, Qt::LeftButton);
    closedAfterYes = !dialog->isVisible();
    return QMessageBox::Cancel;
  });
  window().openBrenaSession();
  EXPECT_EQ(window().newBrenaSessionDialog(), nullptr) << "no form for an active session";
  EXPECT_EQ(copied, "https://sessions.example/join/77");
  EXPECT_TRUE(stayedOpen);
  EXPECT_TRUE(closedAfterYes);
  EXPECT_EQ(boxesTitled("Destroy Session").size(), 2u);
  EXPECT_EQ(client->state(), zvdx::IBrenaSessionControl::kEnded) << "Yes ended the session";
}

TEST_F(BrenaWindowApp, TheSinkOutlivesTheWindowUntilTheClientsEndReport) {
  {
    SCOPED_TRACE("a client on a thread of the test's own");
    ToviraQMainWindow* second = secondWindow();
    ToviraNewBrenaSessionDialog* form = openForm(*second);
    ASSERT_NE(form, nullptr);
    ASSERT_NO_FATAL_FAILURE(startRequest(form));
    // A weak pointer watches the sink without keeping it alive, so expired() shows when the last
    // real owner has let go.
    std::weak_ptr<SessionProgressCB> sink = form->sink();
    ASSERT_FALSE(sink.expired());
    // Counted before the window goes, so that a box brought up by a late report would show as a
    // difference.
    const int shown = int(asked.size());
    closeSecondWindow(second);
    EXPECT_FALSE(sink.expired()) << "the running request still holds it";
    // None of these reports ends the request, not even status 1, so the sink must still be there
    // after them; it is finish() that releases it.
    client->report([](ZUtils::ProgressCallback* s) {
      s->setText("uploading");
      s->setTotal(3);
      s->setProgress(1);
      s->setStatus(1);
    });
    QCoreApplication::processEvents();
    EXPECT_FALSE(sink.expired());
    client->report([](ZUtils::ProgressCallback* s) { s->finish(); });
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink.expired()) << "the end report let it go";
    EXPECT_EQ(int(asked.size()), shown) << "no box for a window that is gone";
  }
  {
    // The server takes the join and answers only once the window is gone:
    // the client's control thread reports into a sink whose dialog is gone.
    SCOPED_TRACE("the program's client against the session server");
    testsupport::TempFolder folder;
    testsupport::BrenaMockServer server(folder);
    ASSERT_EQ(server.prepare(), "");
    // The script holds its answer back until the file "answer" exists. That fixes the order: the
    // join is taken, the window goes, and only then does the reply arrive.
    ASSERT_TRUE(server.start(R"([{"expect": 11001}, {"wait_file": "answer"},
        {"send": 11003, "message": "MsgSessionResponse", "text": "result: 1"}, {"expect_eof": true}])"))
        << server.output();
    // The program's client needs the program's manager, which is there because SetUp() installed
    // its factory before the start.
    auto* manager = dynamic_cast<zvdx::LiveLink2Manager*>(services->liveLink2Manager.get());
    ASSERT_NE(manager, nullptr);
    auto owned = std::make_unique<zvdx::LiveLinkBrenaController>(manager);
    zvdx::LiveLinkBrenaController* real = owned.get();
    real->setCaFile(ZUtils::CharString(server.cert.c_str()));
    services->brenaController = std::move(owned);
    // The assignment above destroyed the ThreadClient this pointed to, so startRequest(), which
    // counts on it, can't be used from here on.
    client = nullptr;

    ToviraQMainWindow* second = secondWindow();
    ToviraNewBrenaSessionDialog* form = openForm(*second, QString::fromStdString(server.address("/brena/abc")));
    ASSERT_NE(form, nullptr);
    QTest::mouseClick(form->startButton, Qt::LeftButton);
    app->core()->asyncTaskManager->waitForAll(nullptr);
    std::weak_ptr<SessionProgressCB> sink = form->sink();
    ASSERT_FALSE(sink.expired()) << server.output();
    // The window may go only once the server has the join; closed earlier, it would not show a
    // request in progress.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !testsupport::BrenaMockServer::messagesOf(server.records(), 11001).empty(); },
        testsupport::kProcessStartSeconds))
        << server.output();
    const int shown = int(asked.size());
    closeSecondWindow(second);
    EXPECT_FALSE(sink.expired()) << "the running join still holds it";
    EXPECT_EQ(real->getState(), zvdx::IBrenaSessionControl::kConnecting);
    server.touch("answer");
    ASSERT_TRUE(testsupport::untilHandled([&] { return sink.expired(); }, testsupport::kProcessStartSeconds))
        << server.output();
    EXPECT_EQ(real->getState(), zvdx::IBrenaSessionControl::kJoined);
    QCoreApplication::processEvents();
    EXPECT_EQ(int(asked.size()), shown) << "no box for a window that is gone";
    // The server's script ends by expecting the connection to close, so the session has to be
    // ended before the exit code is asked for.
    real->destroySession();
    EXPECT_EQ(server.exitCode(), 0) << server.output();
  }
}

TEST_F(BrenaWindowApp, TheHostBadgeShowsKnownHostsAndHidesTheRest) {
  ToviraQMainWindow& w = window();
  // A child widget counts as visible only if its window is shown, so without this no row could see
  // the badge.
  w.show();
  QLabel* badge = w.hostIcon();
  ASSERT_NE(badge, nullptr);
  // An empty name gives a tip made from the kind, a given name replaces it. Kinds 0, 3 and 11 hide
  // the badge, and their null tip is never read because the loop moves on first.
  const struct {
    int kind;
    const char* name;
    bool shown;
    const char* tip;
  } cases[] = {{1, "", true, "Live Link with 3ds Max"},  {2, "", true, "Live Link with Maya"},
               {0, "", false, nullptr},                  {4, "", true, "Live Link with SketchUp"},
               {3, "", false, nullptr},                  {5, "", true, "Live Link with Rhino"},
               {6, "", true, "Live Link with Revit"},    {11, "", false, nullptr},
               {7, "", true, "Live Link with Cinema 4D"}, {8, "", true, "Live Link with Houdini"},
               {9, "", true, "Live Link with Blender"},  {10, "", true, "Live Link with Unreal Engine"},
               {2, "<i>x</i>", true, "<i>x</i>"},          {9, "studio-3", true, "studio-3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    services->hostKind = c.kind;
    services->hostName = ZUtils::CharString(c.name);
    // The fields are set directly, which tells the window nothing, so the update is called by
    // hand.
    w.updateLiveLinkHostBadge();
    EXPECT_EQ(badge->isVisible(), c.shown);
    if (!c.shown) continue;
    ASSERT_FALSE(badge->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(badge->pixmap(Qt::ReturnByValue).size(), badge->size());
    // Reads the tip as Qt would display it, as rich text if it looks like that and as plain text
    // otherwise. A host name "<i>x</i>" passed on as it is would come out as x and fail, so the
    // row passes only if the markup stays visible.
    QTextDocument shownTip;
    if (Qt::mightBeRichText(badge->toolTip()))
      shownTip.setHtml(badge->toolTip());
    else
      shownTip.setPlainText(badge->toolTip());
    EXPECT_EQ(shownTip.toPlainText(), c.tip);
  }
}

}  // namespace
}  // namespace apptest
