/*
 * Draws and drives one card of the home screen. Both kinds of card get their widgets from
 * setupCard, which has to come before setImage, setTitle and setupStatusOverlay. A recent-file
 * card then reads its project file once, while a sample card holds an index and asks the manager
 * for a fresh copy of the entry whenever its status is redrawn or its menu opens. Clicks leave as
 * signals; the menu's actions call the manager or the desktop directly.
 */
#include "app/home/tovira_home_screen_thumbnail.h"

#include <rapidjson/document.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QScreen>
#include <QStyleOption>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

#include "app/home/recent_file_thumbnail.h"
#include "app/home/tovira_sample_scene_manager.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/widget_icons.h"
#include "utils/core/error_code.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/json_file.h"

namespace {

QPixmap iconPixmap(const char* path, int size) { return QIcon(QString::fromLatin1(path)).pixmap(size, size); }

void openFolder(const QString& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(folder).absolutePath()));
}

}  // namespace

ToviraHomeScreenThumbnail::ToviraHomeScreenThumbnail(QWidget* parent, ToviraSampleSceneManager* manager)
    : QWidget(parent), m_manager(manager) {
  registerWidgetIcons();
}

// Meant to run once for a card, since it creates the labels and installs the layout; a second
// layout on the same widget would be turned down by Qt.
void ToviraHomeScreenThumbnail::setupCard(const QString& firstLine, const QString& secondLine) {
  m_imageLabel = new QLabel;
  m_titleLabel = new QLabel;
  m_titleLabel->setStyleSheet(QStringLiteral("font-weight: bold;"));
  const QString grey =
      QStringLiteral("color: ") + toviraPalette().color(QPalette::Disabled, QPalette::WindowText).name();
  m_firstLineLabel = new QLabel;
  m_secondLineLabel = new QLabel;
  m_firstLineLabel->setStyleSheet(grey);
  m_secondLineLabel->setStyleSheet(grey);
  // A long date ("19 December 2026 (Saturday)") is wider than the card:
  // it breaks before the weekday instead of losing it.
  m_firstLineLabel->setWordWrap(true);

  m_imageHolder = new QWidget(this);
  auto* holder = new QHBoxLayout(m_imageHolder);
  holder->addStretch();
  holder->addWidget(m_imageLabel);
  holder->addStretch();
  holder->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  holder->setContentsMargins(0, 0, 0, 0);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_imageHolder);
  layout->addSpacing(10);
  layout->addWidget(m_titleLabel);
  layout->addSpacing(2);
  layout->addWidget(m_firstLineLabel);
  layout->addWidget(m_secondLineLabel);

  setFixedWidth(180);
  // The home window's selectThumbnail addresses the card by this name in its style sheets.
  setObjectName(QStringLiteral("thumbnailDark"));
  m_firstLineLabel->setText(firstLine);
  m_secondLineLabel->setText(secondLine);
}

QPixmap ToviraHomeScreenThumbnail::makePixmap(const QByteArray& bytes) const {
  QImage image = decodeThumbnailImage(bytes);
  // An empty or unreadable preview ends here, so a caller can pass whatever it found without
  // checking.
  if (image.isNull()) return iconPixmap(":/res/icons/solvane_icon.svg", thumbnailHeight);
  const QScreen* own = screen();
  const float ratio = float(own ? own->devicePixelRatio() : qApp->devicePixelRatio());
  // Drawn at the screen's own resolution: twice the height's pixels at a
  // ratio of 2, within a frame twice as wide as high.
  if (std::abs(float(image.height()) * ratio - float(thumbnailHeight)) > 0.5f)
    image = image.scaled(int(2 * thumbnailHeight * ratio), int(thumbnailHeight * ratio), Qt::KeepAspectRatio,
                         Qt::FastTransformation);
  // Marks the pixels as dense ones: at a ratio of 2, an image 162 pixels high is laid out 81 high.
  image.setDevicePixelRatio(ratio);
  return QPixmap::fromImage(image);
}

void ToviraHomeScreenThumbnail::loadRecentFile(const QFileInfo& file) {
  const QDateTime modified = file.lastModified();
  // The C locale keeps month and weekday names in English whatever the system language.
  const QLocale c = QLocale::c();
  setupCard(c.toString(modified, QStringLiteral("dd MMMM yyyy (dddd)")),
            c.toString(modified, QStringLiteral("hh:mm:ss")));
  path = file.absoluteFilePath();

  // Only project files are JSON; a scene or model file, which may be very
  // large, is not read just to fail.
  QByteArray bytes;
  const QString suffix = file.suffix().toLower();
  if (suffix == QLatin1String("solvane") || suffix == QLatin1String("zvdx")) {
    ZUtils::ErrorCode error;
    rapidjson::Document document;
    zvdx::loadRapidJSONDocFromFile(error, document, QFile::encodeName(path).constData());
    if (error) {
      // A .zvdx file that cannot be read this way falls back to the icon without a log line.
      if (suffix == QLatin1String("solvane")) {
        const ZUtils::CharString text = error.toString();
        logError("%s", text.ptr() ? text.ptr() : "");
      }
    } else {
      bytes = recentFileThumbnail(document);
    }
  }
  setImage(makePixmap(bytes));
  // baseName stops at the first dot, so "Room.v2.solvane" is titled "Room".
  setTitle(file.baseName());
}

void ToviraHomeScreenThumbnail::setTitle(const QString& text) {
  // 162 pixels at most, measured with the label's font.
  m_titleLabel->setText(m_titleLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, 2 * thumbnailHeight));
}

void ToviraHomeScreenThumbnail::setImage(const QPixmap& pixmap) { m_imageLabel->setPixmap(pixmap); }

void ToviraHomeScreenThumbnail::setupStatusOverlay() {
  // Badge and strip are children of the image label, so they lie over the preview and move with
  // it; setupCard must have made that label.
  m_statusBadge = new QWidget(m_imageLabel);
  m_statusBadge->setFixedHeight(30);
  m_statusBadge->setAttribute(Qt::WA_TranslucentBackground);
  auto* badge = new QHBoxLayout(m_statusBadge);
  badge->setSizeConstraint(QLayout::SetMinAndMaxSize);
  badge->setContentsMargins(2, 2, 2, 2);
  m_statusLabel = new QLabel;
  m_statusLabel->setContentsMargins(4, 4, 4, 4);
  m_statusLabel->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 192)"));
  badge->addWidget(m_statusLabel);
  badge->addStretch();

  m_progressStrip = new QWidget(m_imageLabel);
  m_progressStrip->setFixedHeight(5);
  m_progressStrip->setAttribute(Qt::WA_TranslucentBackground);
  auto* strip = new QHBoxLayout(m_progressStrip);
  strip->setContentsMargins(0, 0, 0, 0);
  strip->setSpacing(0);
  m_progressStripLabel = new QLabel;
  m_progressStripLabel->setFixedWidth(200);
  strip->addWidget(m_progressStripLabel);

  auto* overlay = new QVBoxLayout(m_imageLabel);
  overlay->setContentsMargins(0, 0, 0, 0);
  overlay->addWidget(m_statusBadge);
  overlay->addStretch();
  overlay->addWidget(m_progressStrip);

  // Made once and left stopped and hidden.
  startSpinner();
  // Stopping alone would not do: without a movie stopSpinner returns at once, and the strip would
  // appear together with the card.
  stopSpinner();
  updateStatus();
}

void ToviraHomeScreenThumbnail::updateStatus() {
  if (!m_statusLabel) return;
  // Copied anew at each call, so the card holds no state of its own that could lag behind; without
  // a manager the default entry shows as not downloaded.
  const SampleSceneData entry = m_manager ? m_manager->entry(index) : SampleSceneData();
  const auto text = [this](const QString& shown, bool running) {
    m_statusLabel->setText(shown);
    running ? startSpinner() : stopSpinner();
  };
  switch (entry.state) {
    case NotDownloaded:
      // Setting a pixmap replaces the label's text, and a later text replaces the pixmap, so one
      // label serves both.
      m_statusLabel->setPixmap(iconPixmap(":/res/icons/download_icon.svg", 16));
      stopSpinner();
      break;
    case Downloading:
      text(QString::number(entry.progress) + QLatin1Char('%'), false);
      break;
    case WritingToDisk:
      text(tr("Writing to disk"), true);
      break;
    case CleaningUp:
      text(tr("Cleaning up"), true);
      break;
    case Unzipping:
      text(tr("Unzipping"), true);
      break;
    case Ready:
      m_statusLabel->setPixmap(iconPixmap(":/res/icons/check_icon.svg", 16));
      stopSpinner();
      break;
    // Failed, and any value outside the list.
    default:
      text(tr("ERROR!"), false);
      break;
  }
  // A percentage and "Writing to disk" differ in width, so the badge is fitted to what it now
  // holds.
  m_statusBadge->adjustSize();
}

// Can be called again while running: the movie is made on the first call, and a running one is not
// restarted. Queued signals may be delivered inside it, so an update of this or another card can
// run before it returns.
void ToviraHomeScreenThumbnail::startSpinner() {
  if (!m_progressStripLabel) return;
  if (!m_progressStripLabel->movie()) {
    auto* movie = new QMovie(QStringLiteral(":/res/splash_progress.gif"), QByteArray(), m_progressStripLabel);
    movie->setScaledSize(QSize(2 * thumbnailHeight, 5));
    m_progressStripLabel->setMovie(movie);
  }
  QMovie* movie = m_progressStripLabel->movie();
  if (movie->state() != QMovie::Running) {
    movie->start();
    // The first frame is drawn before the caller goes on; input waits.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  if (m_progressStripLabel->isHidden()) m_progressStripLabel->show();
}

void ToviraHomeScreenThumbnail::stopSpinner() {
  if (!m_progressStripLabel) return;
  QMovie* movie = m_progressStripLabel->movie();
  // Visibility stands for running here: a hidden strip counts as stopped already.
  if (!movie || m_progressStripLabel->isHidden()) return;
  movie->stop();
  // The next start then begins at the first frame.
  movie->jumpToFrame(0);
  m_progressStripLabel->hide();
}

void ToviraHomeScreenThumbnail::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // Qt sends a release after each press of a double click, so clicked comes twice, once before and
  // once after doubleClicked.
  if (event->button() == Qt::LeftButton) emit clicked();
}

void ToviraHomeScreenThumbnail::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit doubleClicked();
}

void ToviraHomeScreenThumbnail::paintEvent(QPaintEvent*) {
  // The style sheet's background and border of "thumbnailDark".
  QStyleOption option;
  // A QWidget subclass does not draw a style sheet's background by itself; without this the
  // selection frame would not appear.
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void ToviraHomeScreenThumbnail::contextMenuEvent(QContextMenuEvent* event) {
  auto* menu = new QMenu(this);
  menu->addAction(m_titleLabel ? m_titleLabel->text() : QString())->setEnabled(false);
  menu->addSeparator();
  if (index < 0) {
    const QString folder = QFileInfo(path).absolutePath();
    connect(menu->addAction(QIcon(QStringLiteral(":/res/icons/browse.svg")), tr("Open scene location")),
            &QAction::triggered, this, [folder] { openFolder(folder); });
  } else {
    addSampleActions(menu);
  }
  // The chosen action fires after the menu starts to hide, so the menu has to live until the event
  // loop is back; popup itself does not wait.
  connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  menu->popup(event->globalPos());
}

void ToviraHomeScreenThumbnail::addSampleActions(QMenu* menu) {
  if (!m_manager) return;
  // The lambdas hold the manager and the index by value, not the entry, so the manager's calls
  // meet the state at the time of the click. An entry in the Failed state gets no action.
  ToviraSampleSceneManager* manager = m_manager;
  const int at = index;
  // The entry as the menu shows it: a later change does not move the folder.
  const SampleSceneData entry = manager->entry(at);
  const QString folder = manager->sceneFolder(entry);
  if (entry.state == NotDownloaded) {
    connect(menu->addAction(QIcon(QStringLiteral(":/res/icons/download_icon.svg")), tr("Download")),
            &QAction::triggered, this, [manager, at] { manager->startDownload(at, false); });
  } else if (entry.state >= Downloading && entry.state <= Unzipping) {
    // The states 1 to 4 are the running ones, whatever their order in a download.
    connect(menu->addAction(QIcon(QStringLiteral(":/res/icons/close.svg")), tr("Cancel")),
            &QAction::triggered, this, [manager, at] { manager->cancelDownload(at); });
  } else if (entry.state == Ready) {
    connect(menu->addAction(QIcon(QStringLiteral(":/res/icons/browse.svg")), tr("Open scene location")),
            &QAction::triggered, this, [folder] { openFolder(folder); });
    menu->addSeparator();
    // Fetches the project file again over the local one.
    connect(menu->addAction(QIcon(QStringLiteral(":/res/icons/reset_icon.svg")),
                            tr("Reset .solvane scene to default")),
            &QAction::triggered, this, [manager, at] { manager->startDownload(at, true); });
    menu->addSeparator();
    connect(menu->addAction(QIcon(QStringLiteral(":/res/icons/trash_icon.svg")), tr("Delete from disk")),
            &QAction::triggered, this, [manager, at, folder] {
              QDir dir(folder);
              // Links inside go themselves; what they point at stays.
              if (dir.exists()) dir.removeRecursively();
              // Also set when the folder was already gone, so the next menu offers the download
              // again.
              manager->setEntryState(at, NotDownloaded);
            });
  }
}
