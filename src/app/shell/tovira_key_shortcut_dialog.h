#pragma once
// The keyboard-shortcut dialog as far as the navigation preset uses it: its
// preset combo box and its rows, one per shortcut entry with the entry's
// label and binding. Editing the bindings comes with the dialog proper.
#include "app/shell/shortcut_table.h"
#include "ui/widgets/tovira_dark_dialog.h"

class QComboBox;
class QTableWidget;

class ToviraKeyShortcutDialog : public ToviraDarkDialog {
  Q_OBJECT

 public:
  explicit ToviraKeyShortcutDialog(QWidget* parent);

  // Items 0 to 2, one per navigation preset.
  QComboBox* presetBox() const { return m_presets; }
  // The combo box shows the preset without telling anyone.
  void showPreset(int preset);
  // The rows again from the table.
  void refreshRows(const ShortcutTable& table);
  const ShortcutTable& rows() const { return m_rows; }
  int rowRefreshes() const { return m_rowRefreshes; }
  QTableWidget* table() const { return m_table; }

 private:
  QComboBox* m_presets;
  QTableWidget* m_table;
  ShortcutTable m_rows{};
  int m_rowRefreshes = 0;
};
