// The asset-library browser dock: made on first use, once the library's
// local service answers; its menu action follows its visibility both ways,
// and a floating dock that is closed gets a fresh browser view.
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QPalette>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include "app/network/quasel_client_impl.h"
#include "app/props/preferences_file.h"
#include "app/shell/console_wrapper.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "platform/cef/q_cef_setting.h"
#include "platform/cef/q_cef_view.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_palette.h"

const char* const ToviraQMainWindow::kQuaselServiceExecutableKey = "Quasel/ServiceExecutable";
const char* const ToviraQMainWindow::kDefaultQuaselServiceExecutable = "quasel-service";

namespace {

// How long the first showing waits for the service.
constexpr int kServiceWaitMilliseconds = 5000;

// The file name of the service's executable, as the settings give its path.
QString serviceExecutableName() {
  QString path = readPreferenceText(QString::fromLatin1(ToviraQMainWindow::kQuaselServiceExecutableKey));
  if (path.isEmpty()) path = QString::fromLatin1(ToviraQMainWindow::kDefaultQuaselServiceExecutable);
  return QFileInfo(path).fileName();
}

}  // namespace

void ToviraQMainWindow::setAssetBrowserVisible(bool show, Qt::DockWidgetArea area) {
  auto setActionChecked = [this](bool checked) {
    const QSignalBlocker blocker(m_assetLibraryAction);
    m_assetLibraryAction->setChecked(checked);
  };
  setActionChecked(show);
  if (m_assetDock) {
    if (show) {
      m_assetDock->show();
      m_assetDock->raise();
    } else {
      m_assetDock->hide();
    }
    return;
  }
  if (!show) return;

  QuaselClient* client = m_app ? m_app->quaselClient() : nullptr;
  if (!client || !client->waitForConnection(kServiceWaitMilliseconds)) {
    // Left checked, the action would have every live-link state change
    // trigger it again: another wait on this thread and another box.
    setActionChecked(false);
    if (!startedFromConsoleWrapper)
      toviraMessage(this, tr("Quasel Error"),
                    tr("The Morva Quasel browser service (%1) is unavailable!").arg(serviceExecutableName()),
                    QMessageBox::Ok, kMessageAlert);
    return;
  }

  QDir::setCurrent(QCoreApplication::applicationDirPath());
  m_assetDock = new QDockWidget(tr("Morva Quasel Browser"), this);
  m_assetDock->setObjectName(QStringLiteral("assetLibraryDock"));
  connect(m_assetDock, &QDockWidget::visibilityChanged, this,
          [this](bool visible) { m_assetDock->setProperty("my_visibility", visible); });
  createAssetBrowserView();
  addDockWidget(area, m_assetDock);
  m_assetDock->show();
  m_app->onQuaselBrowser(area);
  connect(m_assetDock, &QDockWidget::dockLocationChanged, m_app, &ToviraApp::onQuaselBrowser);
  connect(m_assetDock, &QDockWidget::visibilityChanged, m_assetLibraryAction, &QAction::setChecked);
  connect(m_assetDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (visible) return;
    // Floating a dock or docking it again hides it for a moment as well:
    // only a dock still hidden and floating after that was closed. A docked
    // dock that is hidden keeps its view.
    QTimer::singleShot(0, m_assetDock, [this] {
      if (m_assetDock->isHidden() && m_assetDock->isFloating()) renewAssetBrowserView();
    });
  });
  m_assetDock->setToolTip(tr("Double-click or drag to un-dock."));
}

void ToviraQMainWindow::createAssetBrowserView() {
  QCefSetting setting;
  setting.setBackgroundColor(toviraPalette().color(QPalette::Window));
  const QString address = m_app ? m_app->quaselBrowserUrl().toString() : QString();
  auto* view = new QCefView(address, &setting, m_assetDock);
  view->setMinimumSize(320, 320);
  view->setAcceptDrops(false);
  connect(view, &QCefView::addressChanged, view,
          [view](qint64, const QString& url) { view->setProperty("current_url", url); });
  m_assetBrowserView = view;
  m_assetDock->setWidget(view);
}

void ToviraQMainWindow::renewAssetBrowserView() {
  const QString address = m_assetBrowserView ? m_assetBrowserView->property("current_url").toString() : QString();
  delete m_assetBrowserView;
  m_assetBrowserView = nullptr;
  createAssetBrowserView();
  if (!address.isEmpty()) m_assetBrowserView->navigateToUrl(address);
}
