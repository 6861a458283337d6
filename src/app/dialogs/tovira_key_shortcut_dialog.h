#pragma once
// The "Mouse and Key Shortcuts" editor: the bindings of the 56 numbered
// commands in seven tabs of tables, edited in place in the application's
// table. A click on a shortcut cell starts a capture (ShortcutCapturerDialog),
// the context menu edits, deletes or resets one binding, and the preset box
// chooses the mouse navigation preset. There is nothing to apply or cancel:
// every change is made at once.
#include <QPointer>
#include <QString>

#include <array>

#include "app/dialogs/shortcut_capturer_dialog.h"
#include "ui/widgets/tovira_dark_dialog.h"

class KeyShortcutApplication;
class QComboBox;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;

class ToviraKeyShortcutDialog : public ToviraDarkDialog {
  Q_OBJECT

 public:
  // The application is not owned and outlives the editor.
  ToviraKeyShortcutDialog(QWidget* parent, KeyShortcutApplication* app);

  // The translated name of a command id; empty for other ids.
  static QString commandName(int id);

  // false: every row made; true: every command row's key text rewritten
  // from the application's table.
  void fillTables(bool update);
  // One command row at `row` (advanced) of the table; a fixed row is neither
  // captured nor edited.
  void addCommandRow(int id, int& row, QTableWidget* table, bool update, bool editable);
  // The context menu of the table's current item.
  void showShortcutMenu(QTableWidget* table);
  // Asks first; with Yes every binding gets its default.
  void resetAllShortcuts();

  KeyShortcutApplication* app() const { return m_app; }
  QComboBox* presetBox() const { return m_presetCombo; }
  // The combo box shows the preset without telling anyone.
  void showPreset(int preset);
  QTabWidget* tabs() const { return m_tabs; }
  // The tables in tab order.
  static constexpr int kTableCount = 7;
  const std::array<QTableWidget*, kTableCount>& tables() const { return m_tables; }
  // The shortcut cell of a command; null when it has no row.
  QTableWidgetItem* shortcutItem(int id) const;
  // The capture in progress; null when none.
  ShortcutCapturerDialog* capturer() const { return m_capturer; }

 public slots:
  // A click on a cell: a shortcut cell of a command row starts a capture.
  void modifyCommandShortcut(QTableWidgetItem* shortcut);

 protected:
  // The first show widens the dialog until every command name fits its column.
  void showEvent(QShowEvent* event) override;

 private:
  // The row of the menu's choice for the item's command.
  void deleteShortcut(int id);
  void resetShortcut(int id);

  KeyShortcutApplication* m_app;
  QComboBox* m_presetCombo = nullptr;
  QTabWidget* m_tabs = nullptr;
  std::array<QTableWidget*, kTableCount> m_tables{};
  QPointer<ShortcutCapturerDialog> m_capturer;
  bool m_widthFitted = false;
};
