#pragma once
// The application as the shortcut editor sees it: its binding tables, its
// main window's actions and its navigation preset.
#include <QObject>

#include "app/dialogs/key_shortcut_application.h"

class ToviraApp;

class ToviraKeyShortcutApp : public QObject, public KeyShortcutApplication {
 public:
  ToviraKeyShortcutApp(ToviraApp* app, QObject* parent);

  ShortcutCodes& shortcuts() override;
  const ShortcutCodes& defaultShortcuts() const override;
  void updateShortcuts() override;
  void applyShortcutToAction(int id, int code) override;
  int navigationPreset() const override;
  void onNavigationPresetChanged(int index) override;

 private:
  ToviraApp* m_app;
};
