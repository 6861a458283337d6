// Shared sessions from the File menu, the end of a session request, the
// active session's join URL, and the badge of the live-linked host.
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

#include "app/dialogs/tovira_brena_session_dialogs.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "zvdx/scene/live_link_brena.h"
#include "zvdx/scene/live_link_services.h"

namespace {

// Pairs a live-link host kind with its icon's resource path and its fallback name. Both strings
// are literals, read as Latin-1 when the badge is drawn.
struct HostBadge {
  int kind;
  const char* icon;
  const char* name;
};
// Kind 0 must stay out of this table: updateLiveLinkHostBadge uses it when there are no services.
// A kind without a row, such as 3, hides the badge.
const HostBadge kHostBadges[] = {
    {1, ":/res/icons/host_max_icon.svg", "3ds Max"},       {2, ":/res/icons/host_maya_icon.svg", "Maya"},
    {4, ":/res/icons/host_sketchup_icon.svg", "SketchUp"}, {5, ":/res/icons/host_rhino_icon.svg", "Rhino"},
    {6, ":/res/icons/host_revit_icon.svg", "Revit"},       {7, ":/res/icons/host_cinema4d_icon.svg", "Cinema 4D"},
    {8, ":/res/icons/host_houdini_icon.svg", "Houdini"},   {9, ":/res/icons/host_blender_icon.svg", "Blender"},
    {10, ":/res/icons/host_ue_icon.svg", "Unreal Engine"},
};

// Kept untranslated here; onNewBrenaSessionFinish passes it through tr() where it is shown.
const char* const kSessionStartFailed = "Unable to start a new session. Please check the log for more information.";

// Gives null when the app, its services or the controller is absent, so callers test the result.
// The pointer is borrowed: the services keep ownership.
zvdx::IBrenaSessionControl* brenaController(ToviraApp* app) {
  zvdx::LiveLinkServices* services = app ? app->liveLinkServices() : nullptr;
  return services ? services->brenaController.get() : nullptr;
}

// A null character pointer reads as empty text, so callers need only isEmpty().
QString textOf(const ZUtils::CharString& text) { return QString::fromUtf8(text.ptr() ? text.ptr() : ""); }

}  // namespace

// Shows the details of a session that is already ready or joined; in any other state it offers the
// dialog that starts one.
void ToviraQMainWindow::openBrenaSession() {
  zvdx::IBrenaSessionControl* controller = brenaController(m_app);
  if (!controller) return;
  ZUtils::CharString information;
  const int state = controller->getState(&information);
  if (state == zvdx::IBrenaSessionControl::kSessionReady || state == zvdx::IBrenaSessionControl::kJoined) {
    // The flag is true for a ready session and false for a joined one; it reaches the info dialog
    // as ownSession.
    showBrenaSessionInfo(textOf(information), state == zvdx::IBrenaSessionControl::kSessionReady);
    return;
  }
  // The dialog is built once and reused, which also keeps its three connections single: connecting
  // on every opening would start a request several times per click. m_app is non-null here, since
  // a controller was found through it.
  if (!m_newBrenaSessionDialog) {
    m_newBrenaSessionDialog = new ToviraNewBrenaSessionDialog(this);
    ToviraApp* app = m_app;
    connect(m_newBrenaSessionDialog, &ToviraNewBrenaSessionDialog::newSession, app,
            [app](zvdx::BrenaSessionRequest* request, ZUtils::ProgressCallback* sink, BrenaSessionTaskKind task) {
              app->onNewBrenaSession(request, sink, BrenaSessionTask(int(task)));
            });
    connect(m_newBrenaSessionDialog, &ToviraNewBrenaSessionDialog::cancelSession, app,
            &ToviraApp::onCancelBrenaSession);
    connect(m_newBrenaSessionDialog, &ToviraNewBrenaSessionDialog::newSessionFinish, this,
            &ToviraQMainWindow::onNewBrenaSessionFinish);
  }
  m_newBrenaSessionDialog->show();
}

// Handles the end of a request from the new-session dialog. An event that is neither a failure nor
// a finish shows no message but still reaches the clean-up at the end.
void ToviraQMainWindow::onNewBrenaSessionFinish(zvdx::ProgressEventType eventType) {
  // The controller's text comes from the session server: plain text only.
  auto error = [this](const QString& text) {
    toviraMessage(this, tr("Brena Session Error"), text, QMessageBox::Ok, kMessageWarning, Qt::PlainText);
  };
  if (eventType == zvdx::kProgressFailed) {
    error(tr(kSessionStartFailed));
  } else if (eventType == zvdx::kProgressFinished) {
    // A finished request doesn't prove that a session exists, so the controller's state decides
    // between success and an error box.
    zvdx::IBrenaSessionControl* controller = brenaController(m_app);
    ZUtils::CharString information;
    const int state = controller ? controller->getState(&information) : 0;
    if (state == zvdx::IBrenaSessionControl::kSessionReady ||
        state == zvdx::IBrenaSessionControl::kJoined) {
      // Closed before the modal info dialog opens, so that the two are not on screen together. A
      // joined session just closes the dialog.
      if (m_newBrenaSessionDialog) m_newBrenaSessionDialog->close();
      if (state == zvdx::IBrenaSessionControl::kSessionReady) showBrenaSessionInfo(textOf(information), true);
    } else {
      const QString text = textOf(information);
      error(text.isEmpty() ? tr(kSessionStartFailed) : text);
    }
  }
  // Runs after success and failure alike, once any message or info dialog has been dismissed.
  if (m_newBrenaSessionDialog) m_newBrenaSessionDialog->endRequest();
  if (m_app) m_app->reportBrenaSessionOutcome();
}

// The dialog lives on the stack, so runModalDialog has to finish with it before this method
// returns. The lambda hands the result of the destroy request back to the dialog.
void ToviraQMainWindow::showBrenaSessionInfo(const QString& information, bool ownSession) {
  ToviraBrenaSessionInfoDialog dialog(this, information, ownSession);
  ToviraApp* app = m_app;
  connect(&dialog, &ToviraBrenaSessionInfoDialog::destroySession, app,
          [app] { return app && app->onDestroyBrenaSession(); });
  runModalDialog(dialog, [](int) {});
}

void ToviraQMainWindow::updateLiveLinkHostBadge() {
  zvdx::LiveLinkServices* services = m_app ? m_app->liveLinkServices() : nullptr;
  const int kind = services ? services->hostKind : 0;
  const HostBadge* badge = nullptr;
  for (const HostBadge& known : kHostBadges)
    if (known.kind == kind) badge = &known;
  // A match needs a non-zero kind, which only existing services supply, so services can be
  // dereferenced below this return.
  if (!badge) {
    m_hostIcon->hide();
    return;
  }
  m_hostIcon->setPixmap(QIcon(QString::fromLatin1(badge->icon)).pixmap(m_hostIcon->size(), QIcon::Normal, QIcon::Off));
  m_hostIcon->setAlignment(Qt::AlignCenter);
  m_hostIcon->show();
  // The host names itself: shown as text, never as markup.
  const QString name = textOf(services->hostName);
  // Tooltips detect markup by themselves, hence the conversion: a host called "A<b>" is passed on
  // as "A&lt;b&gt;". With an empty name, kind 9 gives "Live Link with Blender".
  const QString tip = name.isEmpty() ? tr("Live Link with") + QLatin1Char(' ') + QString::fromLatin1(badge->name)
                                     : Qt::convertFromPlainText(name, Qt::WhiteSpaceNoWrap);
  m_hostIcon->setToolTip(tip);
}
