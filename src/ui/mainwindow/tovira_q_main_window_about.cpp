// The About dialog, the changelog viewer it links to, and the notices of the
// update check's results: a tag in the menu-bar row after an automatic
// check, a box after one the user asked for.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "app/network/configuration_server.h"
#include "app/props/preferences_file.h"
#include "app/shell/tovira_message.h"
#include "app/shell/version_info.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/dark_title_bar.h"
#include "ui/widgets/release_version.h"
#include "ui/widgets/tovira_clickable_label.h"
#include "ui/widgets/tovira_dark_dialog.h"
#include "zvdx/device/log_handler.h"

// Builds the About dialog on first request and keeps it in m_aboutDialog, where closing only hides
// it, so later requests show the same object. The preferences are read during that build, and
// their values are picked by index, which ties the order of the keys to the rows of the dialog.
// The changelog works the other way: each request reads the file again into a new dialog that
// deletes itself. For update results, manualUpdateCheck decides between a message box and either a
// tag or silence. Both the box and the tag end in openUpdatePage, which checks the address before
// the desktop gets it.
const char* const ToviraQMainWindow::kAboutSettingKeys[4] = {"About/OwnershipLine", "About/WebsiteUrl",
                                                             "About/EulaUrl", "About/CreditsUrl"};

namespace {

// The About dialog's settings, in the order of kAboutSettingKeys; empty
// where the file has none.
QStringList aboutSettings() {
  QStringList values;
  QSettings settings(preferencesFilePath(), QSettings::IniFormat);
  // An unreadable file still yields one empty string per key, so the caller can index 0 to 3
  // without checking the length.
  const bool readable = settingsReadable(settings);
  for (const char* key : ToviraQMainWindow::kAboutSettingKeys)
    values << (readable ? readPreferenceText(settings, QString::fromLatin1(key)) : QString());
  return values;
}

// A link label that the desktop's browser opens; null without an address.
QLabel* aboutLinkLabel(QWidget* parent, const QString& address, const QString& text) {
  if (address.isEmpty()) return nullptr;
  // Both values are escaped because a quote or angle bracket in a setting would otherwise end the
  // attribute or start markup. Passing them to one arg call also keeps a "%2" inside the address
  // from being taken as the second placeholder.
  auto* label = new QLabel(
      QStringLiteral("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), text.toHtmlEscaped()), parent);
  label->setTextFormat(Qt::RichText);
  label->setTextInteractionFlags(Qt::TextBrowserInteraction);
  label->setOpenExternalLinks(true);
  return label;
}

// A picture of the resources read at `height` device pixels, as wide as its
// proportions give.
QPixmap aboutPicture(const char* name, int height, bool square, qreal ratio) {
  QImageReader reader(QStringLiteral(":/res/icons/") + QLatin1String(name));
  const QSize natural = reader.size();
  // Multiplying first keeps the integer division from dropping the proportion: 200 x 50 at height
  // 48 gives 9600 / 50 = 192. A picture whose size can't be read in advance falls back to a
  // square, which also avoids dividing by zero.
  const int width = square || natural.height() <= 0 ? height : height * natural.width() / natural.height();
  // Set before reading, so that a vector picture is drawn at the final size instead of being
  // enlarged afterwards.
  reader.setScaledSize(QSize(width, height));
  QPixmap picture = QPixmap::fromImage(reader.read());
  if (picture.size() != QSize(width, height))
    picture = picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // The pixels are already device pixels; the ratio makes 96 of them at a ratio of 2 take up 48
  // units of the layout.
  picture.setDevicePixelRatio(ratio);
  return picture;
}

}  // namespace

QDialog* ToviraQMainWindow::aboutDialog() const { return qobject_cast<QDialog*>(m_aboutDialog.data()); }

QLabel* ToviraQMainWindow::updateTag() const { return m_updateTag.data(); }

void ToviraQMainWindow::showAboutDialog() {
  if (m_aboutDialog) {
    m_aboutDialog->show();
    return;
  }
  buildAboutDialog();
}

void ToviraQMainWindow::buildAboutDialog() {
  auto* about = new ToviraDarkDialog(this);
  m_aboutDialog = about;
  // No system menu and so no close box; one a window manager still draws
  // only hides the dialog, as Close does.
  about->setWindowFlags((about->windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                        ~(Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint));
  // winId() creates the native window if there is none yet. It follows the flags because changing
  // those can replace the native window, and the title bar setting would go with the old one.
  setDarkTitleBar(uintptr_t(about->winId()));
  about->setWindowTitle(tr("About Morva Solvane"));

  const QString build = QStringLiteral(", Build: ") + QString::number(buildNumber());
  const QString date = QStringLiteral(", ") + buildDateText().replace(QLatin1Char('.'), QLatin1Char(' '));

  // windowHandle() is null until the main window has a native window, hence the fallback to the
  // widget's own ratio.
  const qreal ratio = windowHandle() && windowHandle()->screen()
                          ? windowHandle()->screen()->devicePixelRatio()
                          : devicePixelRatioF();
  const int side = int(48 * ratio);
  auto* icon = new QLabel(about);
  icon->setPixmap(aboutPicture("main_app_icon_green.svg", side, true, ratio));
  auto* lettering = new QLabel(about);
  lettering->setPixmap(aboutPicture("logo_text.svg", side, false, ratio));
  lettering->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

  // Each single arg fills the lowest placeholder left, and the last call fills %4 and %5 together.
  // Version 2.1.3 with build 57 starts "Version: 2.1.3, Build: 57".
  auto* version = new QLabel(tr("Version: %1.%2.%3%4%5")
                                 .arg(versionMajor())
                                 .arg(versionMinor())
                                 .arg(versionPatch())
                                 .arg(build, date),
                             about);
  version->setTextInteractionFlags(Qt::TextSelectableByMouse);
  const QStringList settings = aboutSettings();
  QLabel* ownership = nullptr;
  if (!settings[0].isEmpty()) {
    ownership = new QLabel(settings[0], about);
    ownership->setTextFormat(Qt::PlainText);
  }
  QLabel* website = aboutLinkLabel(about, settings[1], settings[1]);
  QLabel* eula = aboutLinkLabel(about, settings[2], tr("EULA"));
  QLabel* credits = aboutLinkLabel(about, settings[3], tr("Credits and Copyrights"));
  auto* changelog = new ToviraClickableLabel(tr("Open changelog"), about);
  changelog->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  // The main window is the parent, so the changelog stays open when the About dialog is hidden.
  connect(changelog, &ToviraClickableLabel::clicked, this, [this] { showChangelog(this); });

  auto* close = new QPushButton(tr("Close"), about);
  close->setObjectName(QStringLiteral("secondaryButton"));
  close->setDefault(true);
  connect(close, &QPushButton::clicked, about, &QWidget::hide);

  auto* grid = new QGridLayout(about);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setSpacing(8);
  grid->addWidget(icon, 0, 0);
  grid->addWidget(lettering, 0, 1);
  QWidget* rows[] = {version, ownership, website, eula, credits, changelog};
  // Entry i goes to grid row i + 1, below the icon. A missing setting leaves its row empty without
  // moving the others, so the last entry stays in row 6 and Close in row 7.
  for (int i = 0; i < 6; ++i)
    if (rows[i]) grid->addWidget(rows[i], i + 1, 1, 1, 2);
  grid->addWidget(close, 7, 2, Qt::AlignRight);
  grid->setColumnStretch(1, 1);
  about->setMinimumSize(300, 200);

  // The size has to be settled before the dialog is centred, and the position before it is shown.
  about->adjustSize();
  centreOnWindow(about);
  about->show();
}

// The returned pointer is valid only until the dialog closes.
QDialog* ToviraQMainWindow::showChangelog(QWidget* parent) {
  QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/changelog.txt"));
  QByteArray bytes;
  if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
  // A file that can't be opened and one that is empty both give the "file missing" text.
  const QString text =
      bytes.isEmpty() ? QStringLiteral("changelog.txt ") + tr("file missing") : QString::fromUtf8(bytes);

  auto* dialog = new ToviraDarkDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  setDarkTitleBar(uintptr_t(dialog->winId()));
  dialog->setWindowTitle(tr("Changelog"));
  dialog->setMinimumSize(600, 400);
  auto* viewer = new QTextEdit(dialog);
  viewer->setReadOnly(true);
  viewer->setMarkdown(text);
  auto* close = new QPushButton(tr("Close"), dialog);
  close->setMaximumWidth(120);
  close->setObjectName(QStringLiteral("secondaryButton"));
  close->setDefault(true);
  // accept() also honours WA_DeleteOnClose, so the button frees the dialog just as closing the
  // window does.
  connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  auto* column = new QVBoxLayout(dialog);
  column->addWidget(viewer, 0);
  column->addWidget(close, 2);
  dialog->show();
  return dialog;
}

// Any earlier tag goes first, in both modes, so at most one is on show and it carries the latest
// address.
void ToviraQMainWindow::onUpdateAvailable(const QVersionNumber&, const QString& name, const QString& url) {
  // The name comes from the network: it is shown as text, never as markup.
  removeUpdateTag();
  if (manualUpdateCheck) {
    if (toviraMessage(this, tr("Update check"), name + tr(" available.\nOpen download page?"),
                      QMessageBox::Open | QMessageBox::Cancel, kMessageQuestion,
                      Qt::PlainText) == QMessageBox::Open)
      openUpdatePage(url);
    return;
  }
  auto* tag = new ToviraClickableLabel(name + tr(" is available"), m_menuBarRow);
  tag->setTextFormat(Qt::PlainText);
  tag->setObjectName(QStringLiteral("updateTag"));
  tag->setToolTip(tr("Click to to open download page"));
  m_menuBarNotices->addWidget(tag);
  tag->show();
  m_updateTag = tag;
  connect(tag, &ToviraClickableLabel::clicked, this, [this, tag, url] {
    // A second click before the tag is gone opens nothing again.
    if (m_updateTag != tag) return;
    removeUpdateTag();
    openUpdatePage(url);
  });
}

void ToviraQMainWindow::removeUpdateTag() {
  if (!m_updateTag) return;
  m_menuBarNotices->removeWidget(m_updateTag);
  m_updateTag->hide();
  // Deletion is deferred because this can run inside the tag's own clicked signal, whose handler
  // still needs its captured address to open the page.
  m_updateTag->deleteLater();
  // Cleared at once, not when the deletion happens, so a click still on its way no longer matches
  // the current tag.
  m_updateTag = nullptr;
}

void ToviraQMainWindow::onUpdateNotAvailable() {
  if (!manualUpdateCheck) return;
  toviraMessage(this, tr("Update check"), tr("No updates found. You are running the latest version."),
                QMessageBox::Ok, kMessageInfo);
}

void ToviraQMainWindow::onUpdateCheckNotSent(const QString& reason) {
  // The start-up check says nothing: only the one the user asked for.
  if (!manualUpdateCheck) return;
  logWarning("Update check: not done: %s.", reason.toUtf8().constData());
  toviraMessage(this, tr("Update check"), tr("The update check was not done: %1.").arg(reason), QMessageBox::Ok,
                kMessageInfo, Qt::PlainText);
}

// openUrl passes other schemes, such as local files, to the desktop as well, so anything that
// isn't a web page stops here. updateLinkClicked is emitted only when the desktop accepted the
// address.
void ToviraQMainWindow::openUpdatePage(const QString& url) {
  const QUrl page(url, QUrl::TolerantMode);
  if (!isWebPageAddress(page)) {
    logWarning("Update check: the download address \"%s\" is not a web page and is not opened.",
               url.toUtf8().constData());
    return;
  }
  // A handler that could not open it is no click.
  if (QDesktopServices::openUrl(page)) emit updateLinkClicked();
}
