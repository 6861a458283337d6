// The About dialog, the changelog viewer and the update notices of the
// program's window in a started application. Boxes are answered through
// the message layer's test hook and opened pages are caught by URL handlers.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QVersionNumber>
#include <QtTest>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/network/configuration_server.h"
#include "app/network/tovira_telemetry.h"
#include "app/props/app_props.h"
#include "app/props/preferences_file.h"
#include "app/shell/version_info.h"
#include "main_window_fixture.h"
#include "support/python_http_server.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/release_version.h"
#include "ui/widgets/tovira_clickable_label.h"

namespace apptest {
namespace {

// Drives one started window per test through its menu entries or by calling its slots directly,
// then compares labels, recorded message boxes, signal counts and opened addresses with what the
// user should see. The reply to a box is set with answerWith before the code that raises it, and
// the record of boxes is read from asked afterwards. catchPages has to run before opened() is
// used, because it creates the object that opened() reads. Whatever the program reads while
// starting, such as settings files, is written before the application is started.
const QString kUpdateName = QStringLiteral("Solvane 9.1");

class AboutApp : public ProgramWindowAppTest {
 protected:
  // URL handlers belong to the whole process and point at the catcher, so they are unset before it
  // is destroyed; otherwise they would reach into the next test. The base class takes the
  // application down last.
  void TearDown() override {
    for (const char* scheme : {"https", "http", "file", "javascript"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    m_pages.reset();
    ProgramWindowAppTest::TearDown();
  }
  // The entry is looked up by its text including the mnemonic ampersand, so callers pass
  // "&About..." and not "About...".
  QAction* helpEntry(const char* text) const { return menuEntry(QStringLiteral("&Help"), QLatin1String(text)); }
  // Compares the label's source text, so markup counts as written. Gives the first match, or null
  // when no label fits, which some tests use to prove that a line is absent.
  static QLabel* labelStartingWith(QWidget* dialog, const QString& start) {
    for (QLabel* l : dialog->findChildren<QLabel*>())
      if (l->text().startsWith(start)) return l;
    return nullptr;
  }
  // Searches the source text too: "<a href" finds rich-text links, and an ampersand escaped in the
  // markup has to be searched for in its escaped form.
  static QLabel* labelContaining(QWidget* dialog, const QString& text) {
    for (QLabel* l : dialog->findChildren<QLabel*>())
      if (l->text().contains(text)) return l;
    return nullptr;
  }
  // From now on every page the desktop is asked to open, by any of the
  // schemes tried, goes to a new catcher ("noSuchSlot": one that fails).
  void catchPages(const char* method = "setSource") {
    // Replacing the catcher also empties opened(), so a test can call this again to forget an
    // earlier address. With a slot name that does not exist the handler cannot be invoked, and the
    // desktop service reports that the page was not opened.
    m_pages = std::make_unique<QTextBrowser>();
    for (const char* scheme : {"https", "http", "file", "javascript"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), m_pages.get(), method);
  }
  // Needs an earlier catchPages(), as there is no catcher before it. The address is empty as long
  // as no page was handed over.
  QUrl opened() const { return m_pages->source(); }

 private:
  std::unique_ptr<QTextBrowser> m_pages;
};

// The month abbreviations of the build date, not through the program's own
// formatting.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

TEST_F(AboutApp, TheVersionLineAndOneDialogThatStaysWhereItWasLeft) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  // The dialog is built on first use, so there is none before the menu entry is triggered.
  EXPECT_EQ(w.aboutDialog(), nullptr);
  helpEntry("&About...")->trigger();
  QDialog* about = w.aboutDialog();
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ(about->parentWidget(), &w);
  EXPECT_EQ(about->windowTitle(), QStringLiteral("About Morva Solvane"));
  EXPECT_FALSE(about->windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(about->windowFlags() & Qt::WindowCloseButtonHint);

  const QDate date = buildDate();
  // Asserted before the month is used as an index: QDate counts months from 1, so January reads
  // entry 0 and December entry 11, while an invalid date has month 0 and would read entry -1.
  ASSERT_TRUE(date.isValid());
  const QString expected = QStringLiteral("Version: %1.%2.%3, Build: %4, %5 %6 %7")
                               .arg(versionMajor())
                               .arg(versionMinor())
                               .arg(versionPatch())
                               .arg(buildNumber())
                               .arg(QLatin1String(kMonths[date.month() - 1]))
                               .arg(date.day())
                               .arg(date.year());
  QLabel* version = labelStartingWith(about, QStringLiteral("Version: "));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text(), expected);
  // Lets the user mark the version with the mouse, for instance to copy it into a report.
  EXPECT_TRUE(version->textInteractionFlags() & Qt::TextSelectableByMouse);
  // Without settings there are no ownership line and no links.
  EXPECT_EQ(labelContaining(about, QStringLiteral("<a href")), nullptr);
  EXPECT_NE(labelStartingWith(about, QStringLiteral("Open changelog")), nullptr);

  // Close only hides; the next About is the same dialog where it was left.
  about->move(about->pos() + QPoint(37, 23));
  // The position is read back after the move, so the later comparison uses the place the dialog
  // really took and not the one asked for.
  const QPoint left = about->pos();
  // findChild gives the first button it meets; the text check that follows makes sure it is the
  // one meant.
  QPushButton* close = about->findChild<QPushButton*>();
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), QStringLiteral("Close"));
  close->click();
  EXPECT_FALSE(about->isVisible());
  helpEntry("&About...")->trigger();
  // The same pointer shows that the dialog was kept and not rebuilt, which is also why its
  // position survives.
  EXPECT_EQ(w.aboutDialog(), about);
  EXPECT_TRUE(about->isVisible());
  EXPECT_EQ(about->pos(), left);
  // A close box a window manager still draws hides it the same way.
  about->close();
  w.showAboutDialog();
  EXPECT_EQ(w.aboutDialog(), about);
}

TEST_F(AboutApp, TheOwnershipLineAndLinksComeFromTheSettingsAndAnEmptyOneIsLeftOut) {
  {
    // The block ends the life of this QSettings object before start(), and its destructor writes
    // the values to disk, so the program finds them when it reads the file.
    QSettings settings(preferencesFilePath(), QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(ToviraQMainWindow::kAboutSettingKeys[0]),
                      QStringLiteral("<i>Made</i> by us"));
    settings.setValue(QString::fromLatin1(ToviraQMainWindow::kAboutSettingKeys[1]),
                      QStringLiteral("https://127.0.0.1:9/?a=1&b=2"));
    settings.setValue(QString::fromLatin1(ToviraQMainWindow::kAboutSettingKeys[2]),
                      QStringLiteral("https://127.0.0.1:9/eula"));
  }
  ASSERT_NO_FATAL_FAILURE(start());
  window().showAboutDialog();
  QDialog* about = window().aboutDialog();
  // The setting contains tags on purpose. As the label's format is plain text, the user sees the
  // characters "<i>" and no italics.
  QLabel* ownership = labelStartingWith(about, QStringLiteral("<i>Made</i>"));
  ASSERT_NE(ownership, nullptr);
  EXPECT_EQ(ownership->textFormat(), Qt::PlainText);
  QLabel* website = labelContaining(about, QStringLiteral("127.0.0.1:9/?a"));
  ASSERT_NE(website, nullptr);
  EXPECT_TRUE(website->openExternalLinks());
  // The label's link is the address itself, its text the address too.
  QTextDocument rendered;
  // Rendering the markup turns "&amp;" back into "&", which gives the address as the user reads
  // it. The raw text is then checked for the escaped form, because a bare ampersand does not
  // belong in an HTML attribute.
  rendered.setHtml(website->text());
  EXPECT_EQ(rendered.toPlainText(), QStringLiteral("https://127.0.0.1:9/?a=1&b=2"));
  EXPECT_TRUE(website->text().contains(QStringLiteral("href=\"https://127.0.0.1:9/?a=1&amp;b=2\"")));
  // Here the link text is a fixed word, so the address can only be found in the markup.
  QLabel* eula = labelContaining(about, QStringLiteral(">EULA<"));
  ASSERT_NE(eula, nullptr);
  EXPECT_TRUE(eula->text().contains(QStringLiteral("https://127.0.0.1:9/eula")));
  // No value was written for this line, so the dialog has to leave it out and not show an empty
  // link.
  EXPECT_EQ(labelContaining(about, QStringLiteral("Credits and Copyrights")), nullptr);
}

TEST_F(AboutApp, TheChangelogShowsTheMissingFileOrRendersTheMarkdown) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/changelog.txt");
  // The viewer looks beside the executable, where an earlier run could have left a file; removing
  // it makes the missing-file case certain.
  QFile::remove(path);
  // A failed ASSERT returns from the test at once. The destructor still runs then, so the file
  // written below does not stay for other tests.
  struct RemoveAtEnd {
    QString path;
    ~RemoveAtEnd() { QFile::remove(path); }
  } cleanup{path};

  // From the About dialog's label, with the main window as parent.
  w.showAboutDialog();
  auto* link = qobject_cast<ToviraClickableLabel*>(
      labelStartingWith(w.aboutDialog(), QStringLiteral("Open changelog")));
  ASSERT_NE(link, nullptr);
  QTest::mouseClick(link, Qt::LeftButton);
  QDialog* missing = nullptr;
  // A click returns nothing, so the viewer is found by its title among the main window's dialogs,
  // which include the About dialog.
  for (QDialog* d : w.findChildren<QDialog*>())
    if (d->windowTitle() == QStringLiteral("Changelog")) missing = d;
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->parentWidget(), &w);
  EXPECT_TRUE(missing->isVisible());
  EXPECT_EQ(missing->findChild<QTextEdit*>()->toPlainText(), QStringLiteral("changelog.txt file missing"));
  EXPECT_TRUE(missing->findChild<QTextEdit*>()->isReadOnly());
  // QPointer turns null when its object is destroyed, so it can be asked about the dialog after
  // the deletion, when the raw pointer may no longer be used.
  QPointer<QDialog> closed = missing;
  missing->findChild<QPushButton*>()->click();
  // Closing only schedules the deletion. Sending the deferred-delete events carries it out here
  // without running an event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed.isNull());

  {
    // The inner block closes the file, so its whole content is on disk before the viewer reads it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# Release 9.1\n\n- Faster lights\n");
  }
  QDialog* shown = w.showChangelog(&w);
  const QTextDocument* document = shown->findChild<QTextEdit*>()->document();
  // Only a Markdown reading gives a first block "Release 9.1" with heading level 1; loaded as
  // plain text, the block would keep its "# ".
  const QTextBlock heading = document->firstBlock();
  EXPECT_EQ(heading.text(), QStringLiteral("Release 9.1"));
  EXPECT_EQ(heading.blockFormat().headingLevel(), 1);
  EXPECT_TRUE(document->toPlainText().contains(QStringLiteral("Faster lights")));
  EXPECT_NE(w.showChangelog(&w), shown) << "each call builds its own viewer";
}

TEST_F(AboutApp, AStartUpResultShowsATagAndAManualOneAsksAndRemovesIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  catchPages();
  answerWith(QMessageBox::Cancel);
  QSignalSpy clicked(&w, &ToviraQMainWindow::updateLinkClicked);

  // Nobody has asked for a check yet, so this counts as a start-up result: it puts a tag in the
  // menu bar row and raises no box.
  w.onUpdateAvailable(QVersionNumber(9, 1), kUpdateName, QStringLiteral("https://127.0.0.1:9/download"));
  QLabel* tag = w.updateTag();
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->text(), kUpdateName + QStringLiteral(" is available"));
  EXPECT_EQ(tag->objectName(), QStringLiteral("updateTag"));
  EXPECT_EQ(tag->toolTip(), QStringLiteral("Click to to open download page"));
  EXPECT_TRUE(w.menuBarRow()->isAncestorOf(tag));
  EXPECT_TRUE(tag->isVisibleTo(&w));
  w.onUpdateNotAvailable();
  EXPECT_TRUE(asked.empty());

  // A server to ask (nothing listens there): the reply comes below.
  app->updateChecker()->setServerAddress(QStringLiteral("https://127.0.0.1:9/"));
  // The menu entry makes the following results manual ones. The slot called next plays the
  // server's reply, so the test waits for no network.
  helpEntry("Check for &Updates")->trigger();
  w.onUpdateNotAvailable();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Update check"));
  EXPECT_EQ(asked[0].text, QStringLiteral("No updates found. You are running the latest version."));
  EXPECT_EQ(asked[0].kind, kMessageInfo);
  EXPECT_EQ(asked[0].buttons, QMessageBox::Ok);

  QPointer<QLabel> oldTag = tag;
  // The menu entry is not triggered again: the window still treats results as manual after the
  // first answer, so this one raises a box as well.
  w.onUpdateAvailable(QVersionNumber(9, 1), kUpdateName, QStringLiteral("https://127.0.0.1:9/download"));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].title, QStringLiteral("Update check"));
  EXPECT_EQ(asked[1].text, kUpdateName + QStringLiteral(" available.\nOpen download page?"));
  EXPECT_EQ(asked[1].buttons, QMessageBox::Open | QMessageBox::Cancel);
  EXPECT_EQ(asked[1].kind, kMessageQuestion);
  // The window forgets the tag at once, while the label itself lives until the deferred deletion
  // is carried out below.
  EXPECT_EQ(w.updateTag(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(oldTag.isNull());
  // Cancel opens nothing and emits nothing.
  EXPECT_TRUE(opened().isEmpty());
  EXPECT_EQ(clicked.count(), 0);
  EXPECT_EQ(app->appProps()->lastVersionClickTime(), 0);
}

// The Help menu's check asks the configuration server; its answer reaches
// the window's notices with the version, the name and the address.
TEST_F(AboutApp, AManualCheckAgainstTheServerAsksWithItsAnswer) {
  testsupport::PythonHttpServer server;
  ASSERT_NE(server.port(), 0);
  {
    // Written and closed before make(), so the application finds the server's address in its
    // settings.
    QSettings ini(solvaneIniPath(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Network/ConfigurationServer"), server.address());
  }
  // make() and init() are called separately here, because the properties below have to be set
  // after construction and before initialisation.
  make();
  // No automatic check: the link was followed a moment ago.
  app->appProps()->setLastVersionClickTime(QDateTime::currentSecsSinceEpoch());
  app->appProps()->setSkipHomeScreen(true);
  app->appProps()->setStartLiveLinkServerWithApp(false);
  ASSERT_TRUE(app->init());
  // The wait below runs the event loop; with this timer stopped it does no idle work in between.
  app->idleTimer()->stop();
  // A fixed running version decides both cases: 2.3.1 is newer than 2.3.0 and is offered, while
  // 2.3.0 is equal and gives "No updates found".
  app->updateChecker()->setRunningVersion(QVersionNumber(2, 3, 0));
  ToviraQMainWindow& w = window();
  catchPages();
  struct Case {
    const char* last;
    QString text;
    QMessageBox::StandardButton answer;
    const char* opened;  // empty: nothing opened
  };
  const Case cases[] = {
      {"2.3.1", QStringLiteral("Solvane 2.3.1 available.\nOpen download page?"), QMessageBox::Open,
       "https://127.0.0.1:9/solvane/download"},
      {"2.3.0", QStringLiteral("No updates found. You are running the latest version."), QMessageBox::Ok, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    server.put("/solvane/version.json", std::string(R"({"VersionChecker": {"Name": "Solvane )") + c.last +
                                            R"(", "LastVersion": ")" + c.last +
                                            R"(", "DownloadURL": "https://127.0.0.1:9/solvane/download"}})");
    // A new catcher for each round; the address opened in the first would otherwise still be there
    // in the second, which expects none.
    catchPages();
    answerWith(c.answer);
    helpEntry("Check for &Updates")->trigger();
    // The reply arrives through the event loop, so the test waits for the box, for at most 30
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.empty(); }, 30000));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Update check"));
    EXPECT_EQ(asked[0].text, c.text);
    EXPECT_EQ(opened().toString().toStdString(), c.opened);
  }
}

// A name from the network is text, and an address from it opens only as a
// web page, which counts as a click only when it did open.
TEST_F(AboutApp, TheNameIsPlainTextAndOnlyAnOpenedWebPageCountsAsAClick) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  const QString markup = QStringLiteral("<b>x</b>");
  w.onUpdateAvailable(QVersionNumber(9, 1), markup, QStringLiteral("https://127.0.0.1:9/download"));
  ASSERT_NE(w.updateTag(), nullptr);
  EXPECT_EQ(w.updateTag()->textFormat(), Qt::PlainText);
  EXPECT_EQ(w.updateTag()->text(), markup + QStringLiteral(" is available"));

  // Set directly in place of using the menu, so that each result in the loop raises a box and no
  // request is sent.
  w.manualUpdateCheck = true;
  struct Case {
    const char* url;
    bool handlerOpens;
    bool opened;
  };
  // The first two have a scheme that is not a web one and the third has no host, so the catcher
  // must stay empty. The upper-case scheme passes because QUrl turns schemes into lower case. The
  // last is a valid web address whose handler fails, so it must not count as a click.
  const Case cases[] = {
      {"file:///etc/passwd", true, false},
      {"javascript:alert(1)", true, false},
      {"https://", true, false},
      {"https://127.0.0.1:9/download", true, true},
      {"HTTP://127.0.0.1:9/download", true, true},
      {"https://127.0.0.1:9/failing", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    catchPages(c.handlerOpens ? "setSource" : "noSuchSlot");
    answerWith(QMessageBox::Open);
    // A new spy starts at zero, so each round counts its own signals only.
    QSignalSpy clicked(&w, &ToviraQMainWindow::updateLinkClicked);
    w.onUpdateAvailable(QVersionNumber(9, 1), markup, QString::fromLatin1(c.url));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, markup + QStringLiteral(" available.\nOpen download page?"));
    EXPECT_EQ(asked[0].textFormat, Qt::PlainText);
    EXPECT_EQ(clicked.count(), c.opened ? 1 : 0);
    // Compared only where the handler can deliver an address; with a failing one the catcher
    // receives nothing.
    if (c.handlerOpens) EXPECT_EQ(!opened().isEmpty(), c.opened) << opened().toString().toStdString();
  }
  const std::string log = debugLog();
  EXPECT_NE(log.find("\"file:///etc/passwd\" is not a web page"), std::string::npos) << log;
  EXPECT_NE(log.find("\"javascript:alert(1)\" is not a web page"), std::string::npos);
  EXPECT_GT(app->appProps()->lastVersionClickTime(), 0);
}

TEST_F(AboutApp, ClickingTheTagOpensThePageOnceAndRemovesTheTag) {
  ASSERT_NO_FATAL_FAILURE(start());
  ToviraQMainWindow& w = window();
  catchPages();
  QSignalSpy clicked(&w, &ToviraQMainWindow::updateLinkClicked);
  w.onUpdateAvailable(QVersionNumber(9, 1), kUpdateName, QStringLiteral("https://127.0.0.1:9/download"));
  QPointer<QLabel> tag = w.updateTag();
  ASSERT_FALSE(tag.isNull());
  QTest::mouseClick(tag, Qt::LeftButton);
  // The label is still alive for a second click, since its deletion waits for the deferred events
  // below. Opening the same address twice would not show in opened(), so the signal count is what
  // proves that the page opened once.
  QTest::mouseClick(tag, Qt::LeftButton);
  EXPECT_EQ(opened(), QUrl(QStringLiteral("https://127.0.0.1:9/download")));
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_EQ(w.updateTag(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(tag.isNull());
  EXPECT_GT(app->appProps()->lastVersionClickTime(), 0);

  // A tag whose page is refused stays gone and counts nothing.
  w.onUpdateAvailable(QVersionNumber(9, 1), kUpdateName, QStringLiteral("file:///etc/passwd"));
  // Replaces the catcher that still holds the download address, so an empty result really means
  // that this page was refused.
  catchPages();
  QTest::mouseClick(w.updateTag(), Qt::LeftButton);
  EXPECT_TRUE(opened().isEmpty());
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_EQ(w.updateTag(), nullptr);
}

// Without a configuration server the check asks nobody: the user who asked
// is told so, and the log keeps the reason; the start-up check stays silent.
TEST_F(AboutApp, ACheckWithoutAConfigurationServerSaysItWasNotDone) {
  ASSERT_NO_FATAL_FAILURE(start());
  answerWith(QMessageBox::Ok);
  // Set after the start, so it replaces whatever address the settings gave.
  app->updateChecker()->setServerAddress(QString());
  // Called directly, the check is not marked as manual, so its failure may reach the log but raise
  // no box.
  app->updateChecker()->checkForUpdate();
  EXPECT_TRUE(asked.empty()) << "nobody asked for it";
  helpEntry("Check for &Updates")->trigger();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Update check"));
  EXPECT_TRUE(asked[0].text.startsWith(QStringLiteral("The update check was not done: no configuration server is set")))
      << asked[0].text.toStdString();
  const std::string log = debugLog();
  EXPECT_NE(log.find("Update check: not done: no configuration server is set"), std::string::npos) << log;
}

}  // namespace
}  // namespace apptest
