/*
 * Forwards the shortcut editor's calls to ToviraApp, keeping no bindings of its own, so edits made
 * through shortcuts() change the application's table directly.
 */
#include "app/shell/tovira_key_shortcut_app.h"

#include "app/props/app_props.h"
#include "app/shell/main_window_services.h"
#include "app/shell/tovira_app.h"

ToviraKeyShortcutApp::ToviraKeyShortcutApp(ToviraApp* app, QObject* parent) : QObject(parent), m_app(app) {}

ShortcutCodes& ToviraKeyShortcutApp::shortcuts() { return m_app->currentShortcuts; }

const ShortcutCodes& ToviraKeyShortcutApp::defaultShortcuts() const { return m_app->defaultShortcuts; }

void ToviraKeyShortcutApp::updateShortcuts() { m_app->updateShortcuts(); }

void ToviraKeyShortcutApp::applyShortcutToAction(int id, int code) {
  // Without a main window there are no actions to update, and the call does nothing.
  if (MainWindowServices* window = m_app->mainWindow()) window->applyShortcutToAction(id, code);
}

int ToviraKeyShortcutApp::navigationPreset() const {
  // Falls back to preset 0 while the application has no properties.
  return m_app->appProps() ? m_app->appProps()->navigationPreset() : 0;
}

void ToviraKeyShortcutApp::onNavigationPresetChanged(int index) { m_app->onNavigationPresetChanged(index); }
