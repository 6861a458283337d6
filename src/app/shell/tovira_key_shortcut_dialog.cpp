/*
 * Shows the shortcut table as rows of label and binding under a preset box. The owner pushes state
 * in through showPreset() and refreshRows(); nothing here writes back to the table it was given.
 */
#include "app/shell/tovira_key_shortcut_dialog.h"

#include <QComboBox>
#include <QKeySequence>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// A binding's text: a key sequence, mouse buttons as their numbers, or
// nothing when unbound.
QString bindingText(int code) {
  if (code <= 0) return QString();
  // The top byte, where Qt keeps modifiers, is masked off; Qt's key codes start above 7, so 1 to 7
  // can stand for mouse buttons.
  if ((code & 0x00FFFFFF) <= 7) return QStringLiteral("Mouse %1").arg(code & 7);
  return QKeySequence(code).toString(QKeySequence::NativeText);
}

}  // namespace

ToviraKeyShortcutDialog::ToviraKeyShortcutDialog(QWidget* parent)
    : ToviraDarkDialog(parent), m_presets(new QComboBox(this)), m_table(new QTableWidget(0, 2, this)) {
  setWindowTitle(tr("Keyboard Shortcuts"));
  for (const char* name : {"3ds Max", "Maya", "SketchUp"}) m_presets->addItem(QString::fromLatin1(name));
  m_table->setHorizontalHeaderLabels({tr("Command"), tr("Shortcut")});
  auto* column = new QVBoxLayout(this);
  column->addWidget(m_presets);
  column->addWidget(m_table);
}

void ToviraKeyShortcutDialog::showPreset(int preset) {
  // Keeps setCurrentIndex() from signalling a preset change as if the user had picked one.
  const QSignalBlocker blocker(m_presets);
  m_presets->setCurrentIndex(preset);
}

void ToviraKeyShortcutDialog::refreshRows(const ShortcutTable& table) {
  ++m_rowRefreshes;
  m_rows = table;
  m_table->setRowCount(0);
  // Entry 0 is skipped and ids without a label get no row, so a row number is not an id.
  for (int id = 1; id < int(table.size()); ++id) {
    const char* label = shortcutLabel(id);
    if (!label) continue;
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    m_table->setItem(row, 0, new QTableWidgetItem(QString::fromUtf8(label)));
    m_table->setItem(row, 1, new QTableWidgetItem(bindingText(table[size_t(id)])));
  }
}
