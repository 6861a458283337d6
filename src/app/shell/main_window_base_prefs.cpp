// The main window's preferences dialog: made with the window, bound to the
// core's post-processing and told the denoisers once the core exists, shown
// from the Edit menu; and the two preferences the window applies itself.
#include <QAction>
#include <QGroupBox>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>

#include "app/dialogs/prefs_dialog.h"
#include "app/dialogs/prefs_dialog_application.h"
#include "app/dialogs/tovira_prefs_dialog.h"
#include "app/network/configuration_server.h"
#include "app/props/preferences_file.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/shell/main_window_base.h"
#include "app/wiring/property_ui_links_manager.h"
#include "ui/widgets/dark_title_bar.h"
#include "ui/widgets/tovira_side_bar.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/post/denoiser_mode.h"

namespace {

// The dialog's way to the application: the property links, the message
// layer and the configured page of the feedback program.
class PrefsDialogLink : public PrefsDialogApplication {
 public:
  explicit PrefsDialogLink(ToviraApp* app) : m_app(app) {}

  void linkPropertyWidget(int kind, QLabel* label, QWidget* widget, int flags, zvdx::Property* property) override {
    PropertyUILinksManager* links = m_app ? m_app->propertyLinks() : nullptr;
    if (!links || !property) return;
    UIData link;
    link.kind = kind;
    link.label = label;
    link.widget = widget;
    link.flags = flags;
    links->linkUI(link, property);
  }
  int showDialogMessage(QWidget* parent, const QString& title, const QString& text, int buttons,
                        int kind) override {
    return toviraMessage(parent, title, text, QMessageBox::StandardButtons(buttons), kind);
  }
  // Nothing talks to an outside server unless the settings name one.
  QString feedbackProgramAddress() const override {
    QSettings settings(solvaneIniPath(), QSettings::IniFormat);
    if (!settingsReadable(settings)) return {};
    return readSetting(settings, QStringLiteral("Network/FeedbackProgramPage"), QVariant()).toString().trimmed();
  }

 private:
  ToviraApp* m_app;
};

}  // namespace

void MainWindowBase::buildPrefsDialog() {
  m_prefsLink = std::make_unique<PrefsDialogLink>(m_app);
  m_prefsDialog = new ToviraPrefsDialog(m_prefsLink.get(), m_appProps, this);
  m_preferencesAction = new QAction(QIcon(QStringLiteral(":/res/icons/preferences_icon.svg")), tr("&Preferences..."),
                                    this);
  m_preferencesAction->setObjectName(QStringLiteral("actionPreferences"));
  m_editMenu->addAction(m_preferencesAction);
  connect(m_preferencesAction, &QAction::triggered, this, &MainWindowBase::showPrefsDialog);
}

bool MainWindowBase::hdrDisplayAvailable() const {
  const zvdx::PostProcessOptionsImpl* post = m_core ? m_core->postProcessOptions.get() : nullptr;
  const zvdx::Property* hdr = post ? post->hdr_on : nullptr;
  // Bit 0 of the description's flags: the display can show HDR.
  return hdr && hdr->desc && (hdr->desc->flags & 1u);
}

void MainWindowBase::preparePrefsDialog() {
  m_prefsDialog->form()->groupHdr->setEnabled(hdrDisplayAvailable());
  m_prefsDialog->bindProperties(m_core ? m_core->postProcessOptions.get() : nullptr);
  offerPrefsDenoisers();
}

void MainWindowBase::offerPrefsDenoisers() {
  const zvdx::DenoiserAvailability available = m_app ? m_app->denoiserAvailability() : zvdx::DenoiserAvailability();
  // The interactive view offers the Intel denoiser only where it runs on a GPU.
  m_prefsDialog->setDenoiserAvailability(available.optix, available.dlss, available.intel && !intelDenoiserOnCpu());
}

void MainWindowBase::showPrefsDialog() {
  setDarkTitleBar(uintptr_t(m_prefsDialog->winId()));
  m_prefsDialog->show();
  emit dialogOptionsActivated();
}

void MainWindowBase::onChangeIconSize_internal(int pxSize) {
  m_toolIconSize = pxSize;
  setIconSize(QSize(pxSize, pxSize));
}

void MainWindowBase::onToggleHoverTabs_internal(int enableHover) {
  m_hoverTabs = enableHover != 0;
  for (ToviraSideBar* bar : {m_leftBar, m_rightBar})
    if (bar) bar->setHoverOpens(m_hoverTabs);
}
