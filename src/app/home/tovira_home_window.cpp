/*
 * Builds the start window and passes the user's choice on to the application. setupUi assembles a
 * column of buttons and links on the left and, on the right, cards for recent files and sample
 * scenes; a section without entries is left out. For a card, a new file or a drop, showSolvane is
 * emitted first and the application then opens the file through a pointer copied beforehand.
 * Sample-scene downloads run in the manager, whose signals come back through the event loop and
 * refresh the card at the same index.
 */
#include "app/home/tovira_home_window.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/home/tovira_home_screen_thumbnail.h"
#include "app/home/tovira_sample_scene_manager.h"
#include "app/network/configuration_server.h"
#include "app/network/tovira_telemetry.h"
#include "app/props/preferences_file.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_services.h"
#include "app/shell/version_info.h"
#include "ui/widgets/dark_title_bar.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/widget_icons.h"
#include "zvdx/device/log_handler.h"

// Position matters: entry i here belongs to kLinkButtons[i], to handlers[i] in buildLeftColumn and
// to openLink(i).
const char* const ToviraHomeWindow::kLinkSettings[5] = {"TutorialsUrl", "DocsUrl", "ForumUrl", "SupportUrl",
                                                        "WebSiteUrl"};

namespace {

constexpr int kCardColumns = 5;

struct LinkButton {
  const char* text;
  const char* icon;
};
// The texts are only marked for translation here; the lookup happens in buildLeftColumn, once a
// translator can be in place.
constexpr LinkButton kLinkButtons[5] = {
    {QT_TRANSLATE_NOOP("ToviraHomeWindow", " Tutorials"), ":/res/icons/tutorial_icon.svg"},
    {QT_TRANSLATE_NOOP("ToviraHomeWindow", " Docs"), ":/res/icons/book_icon.svg"},
    {QT_TRANSLATE_NOOP("ToviraHomeWindow", " Forum"), ":/res/icons/forum_icon.svg"},
    {QT_TRANSLATE_NOOP("ToviraHomeWindow", " Support"), ":/res/icons/support_icon.svg"},
    {QT_TRANSLATE_NOOP("ToviraHomeWindow", " Morva"), ":/res/icons/web_icon.svg"}};

// The pages are the maker's and have no address built in: each is a
// setting, and a page the browser could not show counts as none.
QString readLinkAddress(QSettings& settings, const char* key) {
  const QString text = readPreferenceText(settings, QStringLiteral("Network/") + QLatin1String(key));
  if (text.isEmpty()) return {};
  if (!isWebPageAddress(QUrl(text, QUrl::StrictMode))) {
    logWarning("Home screen link %s \"%s\" is not a web address and is left out.", key,
               text.toUtf8().constData());
    return {};
  }
  return text;
}

QString disabledTextColour() {
  return toviraPalette().color(QPalette::Disabled, QPalette::WindowText).name();
}

QWidget* cardGrid(QWidget* parent, QGridLayout*& layout) {
  auto* grid = new QWidget(parent);
  layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setAlignment(Qt::AlignLeft);
  return grid;
}

}  // namespace

ToviraHomeWindow::ToviraHomeWindow(MainWindowServices* mainWindow, QScreen* screen, ToviraApp* app)
    : QMainWindow(nullptr),
      m_mainWindow(mainWindow),
      m_screen(screen ? screen : QGuiApplication::primaryScreen()),
      m_app(app),
      m_manager(ToviraSampleSceneManager::instance()) {
  registerWidgetIcons();
  setAcceptDrops(true);
}

ToviraHomeWindow::~ToviraHomeWindow() {
  if (m_manager) m_manager->scheduleDeletion();
  // The cards belong to the window's widget tree and are deleted by Qt; clearing the list just
  // drops the pointers.
  m_sampleCards.clear();
}

void ToviraHomeWindow::setupUi() {
  m_centralWidget = new QWidget(this);
  m_centralLayout = new QHBoxLayout(m_centralWidget);
  m_manager->setSampleScenesFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                   QStringLiteral("/SampleScenes"));
  buildLeftColumn();

  m_rightArea = new QWidget(m_centralWidget);
  m_rightLayout = new QVBoxLayout(m_rightArea);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // 3 against the left column's 1; as that one is fixed at 180 pixels, the cards get what remains
  // of the 1150.
  policy.setHorizontalStretch(3);
  m_rightArea->setSizePolicy(policy);
  buildRecentFiles();
  buildSampleScenes();

  m_centralLayout->addWidget(m_leftColumn);
  m_centralLayout->addWidget(m_rightArea);
  setCentralWidget(m_centralWidget);
  setMinimumWidth(1150);
  setMaximumWidth(1150);
  // Sized before it is centred, because the position is computed from rect().
  adjustSize();

  if (m_screen) {
    QRect placed = rect();
    // A second screen's geometry does not start at 0,0: with an origin of 1920,0 and a size of
    // 1920 x 1080 the window's centre lands at 2879,539.
    placed.moveCenter(m_screen->geometry().center());
    move(placed.topLeft());
  }
  setWindowTitle(QCoreApplication::translate("toplevel", "Morva Solvane Home"));
  // winId makes Qt create the native window if there is none yet, so the title bar can be
  // addressed before the first show.
  setDarkTitleBar(uintptr_t(winId()));
}

void ToviraHomeWindow::buildLeftColumn() {
  m_leftColumn = new QWidget(m_centralWidget);
  m_leftLayout = new QVBoxLayout(m_leftColumn);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHorizontalStretch(1);
  m_leftColumn->setSizePolicy(policy);

  auto* logo = new QWidget(m_leftColumn);
  auto* logoLayout = new QHBoxLayout(logo);
  logoLayout->setContentsMargins(0, 0, 0, 0);
  logoLayout->setSpacing(10);
  auto* icon = new QLabel(logo);
  icon->setPixmap(QIcon(QStringLiteral(":/res/icons/main_app_icon_green.svg")).pixmap(48, 48));
  auto* logoText = new QLabel(logo);
  logoText->setPixmap(QIcon(QStringLiteral(":/res/icons/logo_text.svg")).pixmap(96, 96));
  logoLayout->addWidget(icon);
  logoLayout->addWidget(logoText);
  m_leftLayout->addWidget(logo);
  m_leftLayout->addSpacing(16);

  auto* newFile =
      new QPushButton(QIcon(QStringLiteral(":/res/icons/file_icon.svg")), tr(" New file"), m_leftColumn);
  newFile->setObjectName(QStringLiteral("secondaryButton"));
  auto* openFile =
      new QPushButton(QIcon(QStringLiteral(":/res/icons/browse.svg")), tr(" Open file"), m_leftColumn);
  openFile->setObjectName(QStringLiteral("primaryButton"));
  for (QPushButton* button : {newFile, openFile}) {
    button->setFocusPolicy(Qt::NoFocus);
    m_leftLayout->addWidget(button);
  }
  connect(newFile, &QPushButton::clicked, this, [this] { onNewFile(); });
  connect(openFile, &QPushButton::clicked, this, [this] { onOpenFile(); });
  m_leftLayout->addSpacing(16);
  m_leftLayout->addWidget(new ToviraHSeparator(m_leftColumn));
  m_leftLayout->addStrut(1);

  QSettings settings(solvaneIniPath(), QSettings::IniFormat);
  // With an unreadable settings file the five addresses stay empty and their buttons are disabled.
  const bool readable = settingsReadable(settings);
  void (ToviraHomeWindow::*const handlers[5])() = {
      &ToviraHomeWindow::openTutorials, &ToviraHomeWindow::openDocs, &ToviraHomeWindow::openForum,
      &ToviraHomeWindow::openSupport, &ToviraHomeWindow::openWebSite};
  for (int i = 0; i < 5; ++i) {
    m_linkAddresses[i] = readable ? readLinkAddress(settings, kLinkSettings[i]) : QString();
    auto* link = new QToolButton(m_leftColumn);
    link->setObjectName(QStringLiteral("link"));
    link->setText(tr(kLinkButtons[i].text));
    link->setIcon(QIcon(QString::fromLatin1(kLinkButtons[i].icon)));
    link->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    link->setFocusPolicy(Qt::NoFocus);
    link->setEnabled(!m_linkAddresses[i].isEmpty());
    connect(link, &QToolButton::clicked, this, handlers[i]);
    m_leftLayout->addWidget(link);
  }
  m_leftLayout->addStretch();

  // The C locale gives English month names in any user language.
  const QString date =
      QStringLiteral(", ") + QLocale::c().toString(buildDate(), QStringLiteral("MMM dd yyyy"));
  // One call with four arguments replaces the places in a single pass, so a value holding a
  // percent sign is not replaced in turn.
  auto* version = new QLabel(tr("Version: %1.%2.%3%4")
                                 .arg(QString::number(versionMajor()), QString::number(versionMinor()),
                                      QString::number(versionPatch()), date),
                             m_leftColumn);
  version->setObjectName(QStringLiteral("versionLabel"));
  // The column's width is fixed; a long date goes to a second line.
  version->setWordWrap(true);
  version->setStyleSheet(QStringLiteral("color: ") + disabledTextColour());
  m_leftLayout->addWidget(version);
  m_leftLayout->setAlignment(Qt::AlignLeft);
  m_leftColumn->setFixedWidth(180);
}

void ToviraHomeWindow::buildRecentFiles() {
  const QStringList files = m_mainWindow ? m_mainWindow->recentSceneFiles() : QStringList();
  if (files.isEmpty()) return;
  auto* label = new QLabel(tr("Recent files"), m_rightArea);
  label->setObjectName(QStringLiteral("tabLabel"));
  QGridLayout* layout = nullptr;
  QWidget* grid = cardGrid(m_rightArea, layout);
  for (int i = 0; i < files.size(); ++i) {
    const QFileInfo file(files[i]);
    auto* card = new ToviraHomeScreenThumbnail(this);
    card->index = -1;
    // Builds the widgets as well, so no setupCard call is needed as for sample cards.
    card->loadRecentFile(file);
    const QString path = file.absoluteFilePath();
    card->setToolTip(path);
    // Row by row with five to a row: card 7 goes to row 1, column 2.
    layout->addWidget(card, i / kCardColumns, i % kCardColumns);
    m_recentCards.append(card);
    connect(card, &ToviraHomeScreenThumbnail::clicked, this, [this, card] { selectThumbnail(card); });
    connect(card, &ToviraHomeScreenThumbnail::doubleClicked, this, [this, path] {
      // Asked before the hand-over: a No keeps this window and the downloads as they are.
      if (!confirmStopDownloads()) return;
      // The hand-over deletes this window later; the application stays.
      ToviraApp* app = m_app;
      emit showSolvane();
      app->onFileOpen(path);
    });
  }
  m_rightLayout->addWidget(label);
  m_rightLayout->addWidget(grid);
  m_rightLayout->addStretch();
}

void ToviraHomeWindow::buildSampleScenes() {
  // Fetched when the manager has no entries yet; a list it already holds is used again. The count
  // is read right after, so entries that came later would get no card.
  if (m_manager->entryCount() == 0) m_manager->fetchSampleSceneList();
  const int count = m_manager->entryCount();
  if (count == 0) return;
  qRegisterMetaType<SampleSceneData>("SampleSceneData");
  auto* label = new QLabel(tr("Sample scenes"), m_rightArea);
  label->setObjectName(QStringLiteral("tabLabel"));
  QGridLayout* layout = nullptr;
  QWidget* grid = cardGrid(m_rightArea, layout);
  for (int i = 0; i < count; ++i) {
    const SampleSceneData entry = m_manager->entry(i);
    auto* card = new ToviraHomeScreenThumbnail(this, m_manager);
    // Set before setupStatusOverlay, which shows the entry of this index; with -1 the card would
    // also count as a recent file.
    card->index = i;
    // Creates the labels that the next calls fill, so it has to come first.
    card->setupCard(entry.creator, entry.size);
    card->setImage(card->makePixmap(QByteArray::fromBase64(entry.thumbnail)));
    card->setupStatusOverlay();
    card->setTitle(entry.name);
    card->setToolTip(entry.name);
    layout->addWidget(card, i / kCardColumns, i % kCardColumns);
    // Appended in index order, so a card's place in the list equals its entry's index, which
    // onSampleSceneDataUpdated relies on.
    m_sampleCards.append(card);
    connect(card, &ToviraHomeScreenThumbnail::clicked, this, [this, card] { selectThumbnail(card); });
    connect(card, &ToviraHomeScreenThumbnail::doubleClicked, this, [this, card] { openSampleScene(card); });
  }
  // The manager signals from its download threads.
  connect(m_manager, &ToviraSampleSceneManager::sampleSceneDataUpdated, this,
          &ToviraHomeWindow::onSampleSceneDataUpdated, Qt::QueuedConnection);
  connect(m_manager, &ToviraSampleSceneManager::errorDuringDownload, this,
          &ToviraHomeWindow::showSampleSceneError, Qt::QueuedConnection);
  m_rightLayout->addSpacing(10);
  m_rightLayout->addWidget(label);
  m_rightLayout->addWidget(grid);
  m_rightLayout->addStretch();
}

// Moves the highlight: the former card gets its plain look back first. Clicking the same card
// twice therefore ends highlighted, and null clears the selection.
void ToviraHomeWindow::selectThumbnail(ToviraHomeScreenThumbnail* card) {
  const QPalette& palette = toviraPalette();
  const QString highlight = palette.color(QPalette::Highlight).name();
  if (m_selectedCard)
    m_selectedCard->setStyleSheet(
        QStringLiteral("QWidget {border-radius: 4px; background-color: %1;} \t\t\t\t\t\t  "
                       "QWidget#thumbnailDark:hover {border: 0px solid %2;}")
            .arg(palette.color(QPalette::Button).name(), highlight));
  m_selectedCard = card;
  if (card)
    card->setStyleSheet(QStringLiteral("QWidget {border-radius: 4px; background-color: %1;} \t\t\t\t\t\t  "
                                       "QWidget#thumbnailDark {border: 1px solid %2;}")
                            .arg(palette.color(QPalette::Light).name(), highlight));
}

void ToviraHomeWindow::onNewFile() {
  if (!confirmStopDownloads()) return;
  // Copied while this window surely exists; after the signal the members are not touched any more.
  ToviraApp* app = m_app;
  emit showSolvane();
  app->onFileNew();
}

void ToviraHomeWindow::onOpenFile() {
  // The main window opens the chosen file itself; only then is a running
  // download worth a question.
  if (!m_mainWindow || !m_mainWindow->openSceneDialog()) return;
  if (confirmStopDownloads()) emit showSolvane();
}

void ToviraHomeWindow::openLink(int which) {
  // `which` is an index from 0 to 4 in the order of kLinkSettings; an empty address does nothing.
  if (!m_linkAddresses[which].isEmpty()) QDesktopServices::openUrl(QUrl(m_linkAddresses[which]));
}

// Thin members without arguments, because the handler table needs one function of the same type
// for each button.
void ToviraHomeWindow::openTutorials() { openLink(0); }
void ToviraHomeWindow::openDocs() { openLink(1); }
void ToviraHomeWindow::openForum() { openLink(2); }
void ToviraHomeWindow::openSupport() { openLink(3); }
void ToviraHomeWindow::openWebSite() { openLink(4); }

void ToviraHomeWindow::openSampleScene(ToviraHomeScreenThumbnail* card) {
  if (!card) return;
  const int at = card->index;
  // Its answer is dropped; the entry copied after the call decides, so a state changed by it
  // counts.
  m_manager->isSceneDownloaded(at);
  const SampleSceneData entry = m_manager->entry(at);
  // This covers a failed entry as well: another double click starts it again.
  if (entry.state != Ready) {
    // A download already running for it ends at once and changes nothing.
    m_manager->startDownload(at, false);
    return;
  }
  // Written before the hand-over. Characters outside Latin-1 do not survive the conversion of the
  // name.
  if (ToviraTelemetry* telemetry = m_app->telemetry(); telemetry && telemetry->enabled)
    telemetry->sceneStart().set_sample_scene_name(entry.name.toLatin1().toStdString());
  ToviraApp* app = m_app;
  emit showSolvane();
  app->onFileOpen(entry.projectPath);
}

bool ToviraHomeWindow::confirmStopDownloads() {
  // Nothing to lose, so no question. With a Yes this method stops nothing itself; it just gives
  // the answer.
  if (m_manager->runningDownloadCount() == 0) return true;
  return toviraMessage(
             this, tr("Download in progress!"),
             tr("There is a sample scene currently being downloaded. Do you want to stop downloading and "
                "open the selected scene instead?"),
             QMessageBox::Yes | QMessageBox::No, kMessageWarning) == QMessageBox::Yes;
}

void ToviraHomeWindow::onSampleSceneDataUpdated(int index) {
  // The signal was queued, so the index is checked against the cards that exist when it arrives.
  if (index >= 0 && index < m_sampleCards.size()) m_sampleCards[index]->updateStatus();
}

void ToviraHomeWindow::showSampleSceneError(const QString& text) {
  // Runs on this window's thread thanks to the queued connection, as a message box must not be
  // opened from a download thread.
  toviraMessage(nullptr, tr("Sample scene error!"), text, QMessageBox::Ok, kMessageWarning);
}

void ToviraHomeWindow::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData() ? event->mimeData()->urls() : QList<QUrl>();
  // Exactly one file: several give an empty path, and so does an address that is not a local file.
  const QString path = urls.size() == 1 ? urls.first().toLocalFile() : QString();
  if (!path.isEmpty() && m_app && m_app->canDropFile(path.toStdString(), false)) {
    // A link action tells the source that its file is not taken away, as a move would.
    event->setDropAction(Qt::LinkAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void ToviraHomeWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData() ? event->mimeData()->urls() : QList<QUrl>();
  // Qt sends a drop after an accepted drag, so the number and kind of file were checked in
  // dragEnterEvent.
  if (urls.isEmpty()) return;
  const QString path = urls.first().toLocalFile();
  ToviraApp* app = m_app;
  emit showSolvane();
  app->onFileOpen(path);
  event->accept();
}
