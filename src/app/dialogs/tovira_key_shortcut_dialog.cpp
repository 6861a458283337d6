/*
 * Shows the command bindings in one table per tab and edits them directly in the application's
 * array, where a command's id is its index. The static kTabs lists decide which rows exist;
 * fillTables builds them once and afterwards only refreshes them from the array. Each command cell
 * carries its id as user data, which links a click or a menu choice back to the command. Delete
 * and reset follow one path: change the array, tell the application, then refill the texts. A
 * capture is handed to a ShortcutCapturerDialog, and one can run at a time.
 */
#include "app/dialogs/tovira_key_shortcut_dialog.h"

#include <QApplication>
#include <QBrush>
#include <QCoreApplication>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>

#include <algorithm>

#include "app/dialogs/dialogs_application.h"
#include "app/dialogs/key_shortcut_application.h"
#include "app/dialogs/shortcut_capturer_dialog.h"
#include "app/dialogs/shortcut_keys.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace {

constexpr int kResetQuestionKind = 4;
// Informational rows: a text and its keys, neither editable.
struct FixedRow {
  const char* name;
  const char* keys;
};
// A command row: the command and whether its binding can be edited here
// (the navigation preset owns the mouse gestures; run and no-clip are
// modifier-only bindings).
struct CommandRow {
  int id;
  bool editable;
};
// An initializer_list only refers to its elements. In the static kTabs the arrays behind the lists
// last as long as the table itself; a TabContent assigned from temporary lists at run time would
// be left pointing at dead ones.
struct TabContent {
  const char* title;
  const char* icon;
  std::initializer_list<CommandRow> commands;
  std::initializer_list<FixedRow> fixed;
};

// Command 22 has no row; it still takes part in the conflict search.
const TabContent kTabs[ToviraKeyShortcutDialog::kTableCount] = {
    {QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "General shortcuts"),
     ":/res/icons/general_icon.svg",
     {{8, true}, {9, true}, {10, true}, {11, true}, {13, true}, {16, true}},
     {}},
    {QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Navigation shortcuts"),
     ":/res/icons/navigation_icon.svg",
     {{3, false}, {4, false}, {5, false}, {7, true}, {17, true}, {38, true}, {39, true}, {40, true},
      {41, true}, {42, true}, {43, true}, {44, false}, {45, false}, {46, true}, {47, true}, {48, true},
      {49, true}},
     {}},
    {QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Camera shortcuts"),
     ":/res/icons/camera_settings.svg",
     {{1, false}, {2, false}, {6, false}, {21, true}, {32, true}, {33, true}, {50, true}, {51, true},
      {52, true}, {53, true}, {54, true}, {55, true}},
     {{QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Load Camera (by list index)"), "F1..F12"}}},
    {QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Tools shortcuts"),
     ":/res/icons/tools_icon.svg",
     {{18, true}, {19, true}, {23, true}, {24, true}, {25, true}, {26, true}, {27, true}, {29, true},
      {28, true}, {30, true}, {31, true}, {35, true}, {36, true}, {37, true}},
     {}},
    {QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Selection shortcuts"),
     ":/res/icons/select.svg",
     {{14, true}, {15, true}, {20, true}},
     {{QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Save Selection"), "Ctrl+0..9"},
      {QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Restore Selection"), "0..9"}}},
    {QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Viewport filter shortcuts"),
     ":/res/icons/filter_view_icon.svg",
     {{56, true}},
     {}},
    {QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Animation editor shortcuts"),
     ":/res/icons/animation_editor.svg",
     {{12, true}, {34, true}},
     {{QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Scroll through the timeline"),
       QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Mouse wheel")},
      {QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Zoom in/out of the timeline"),
       QT_TRANSLATE_NOOP("ToviraKeyShortcutDialog", "Alt+Mouse wheel")}}},
};
// An index into kTabs, counted from 0, so it must be changed along with the order of the tabs.
constexpr int kViewportFilterTable = 5;

// The context has to match the one in the QT_TRANSLATE_NOOP marks, or the lookup finds nothing.
// Text without a translation, such as "F1..F12", comes back unchanged.
QString translated(const char* text) { return QCoreApplication::translate("ToviraKeyShortcutDialog", text); }

QTableWidget* makeTable(QWidget* parent) {
  auto* table = new QTableWidget(0, 2, parent);
  table->setAlternatingRowColors(true);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setHorizontalHeaderItem(0, new QTableWidgetItem(translated("Command")));
  table->setHorizontalHeaderItem(1, new QTableWidgetItem(translated("Shortcut")));
  table->verticalHeader()->hide();
  // One text line a row: a narrow column elides its text instead of
  // wrapping it into rows several lines high.
  table->setWordWrap(false);
  table->setTextElideMode(Qt::ElideRight);
  table->horizontalHeader()->setSectionsClickable(false);
  table->horizontalHeader()->setStretchLastSection(true);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Without mouse tracking itemEntered would come only while a button is held, and the hover
  // highlight below would not follow the pointer.
  table->setMouseTracking(true);
  table->setContextMenuPolicy(Qt::CustomContextMenu);
  // Hovering highlights the row.
  QObject::connect(table, &QTableWidget::itemEntered, table, [table](QTableWidgetItem* item) {
    table->clearSelection();
    table->selectRow(item->row());
  });
  return table;
}

// The table takes ownership of both items and deletes those they replace. With id 0 no user data
// is set, so the cell later reads as id 0, which no command row uses.
void setFixedItems(QTableWidget* table, int row, const QString& name, const QString& keys, int id) {
  auto* nameItem = new QTableWidgetItem(name);
  auto* keyItem = new QTableWidgetItem(keys);
  if (id > 0) {
    nameItem->setData(Qt::UserRole, id);
    keyItem->setData(Qt::UserRole, id);
  }
  table->setItem(row, 0, nameItem);
  table->setItem(row, 1, keyItem);
}

}  // namespace

QString ToviraKeyShortcutDialog::commandName(int id) {
  const char* label = shortcutCommandLabel(id);
  // An id without a label gives an empty name, which addCommandRow takes as the sign to make no
  // row.
  return label ? translated(label) : QString();
}

ToviraKeyShortcutDialog::ToviraKeyShortcutDialog(QWidget* parent, KeyShortcutApplication* app)
    : ToviraDarkDialog(parent), m_app(app) {
  setWindowTitle(tr("Mouse and Key Shortcuts"));
  auto* outer = new QGridLayout(this);
  outer->setContentsMargins(8, 8, 8, 8);
  outer->setSpacing(8);

  auto* description = new QLabel(
      tr("<b>[M]</b> in front of the command name means that the command is performed by moving the mouse in "
         "addition to its shortcut.<br><br><b>[RMB]</b> in front of the command name means that the command is "
         "performed by holding the right mouse button in addition to its shortcut."),
      this);
  description->setObjectName(QStringLiteral("descriptionText"));
  description->setWordWrap(true);
  outer->addWidget(description, 1, 0, 1, 2);

  auto* group = new QGroupBox(tr("Key shortcuts"), this);
  auto* groupLayout = new ToviraGroupBoxLayout(group);
  groupLayout->addWidget(new QLabel(tr("Navigation Preset: "), group), 2, 0);
  m_presetCombo = new ToviraComboBox(group);
  const std::pair<const char*, const char*> presets[] = {{":/res/icons/host_max_icon.svg", "3ds Max"},
                                                         {":/res/icons/host_maya_icon.svg", "Maya"},
                                                         {":/res/icons/host_sketchup_icon.svg", "SketchUp"}};
  for (int i = 0; i < 3; ++i)
    m_presetCombo->addItem(QIcon(QString::fromLatin1(presets[i].first)), QString::fromLatin1(presets[i].second), i);
  groupLayout->addWidget(m_presetCombo, 2, 1);
  m_tabs = new QTabWidget(group);
  groupLayout->addWidget(m_tabs, 3, 0, 1, 2);
  outer->addWidget(group, 2, 0, 1, 2);
  // Connected before the index is set, so the first choice passes the
  // application too.
  connect(m_presetCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int index) { m_app->onNavigationPresetChanged(index); });
  // The preset number is used directly as the combo box index, so the application's numbering has
  // to follow the order of the presets array: 0 for 3ds Max, 1 for Maya, 2 for SketchUp.
  m_presetCombo->setCurrentIndex(m_app->navigationPreset());

  auto* reset = new QPushButton(tr("Reset all to Default"), this);
  reset->setObjectName(QStringLiteral("secondaryButton"));
  connect(reset, &QPushButton::clicked, this, &ToviraKeyShortcutDialog::resetAllShortcuts);
  outer->addWidget(reset, 4, 0);
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QStringLiteral("primaryButton"));
  ok->setDefault(true);
  // Hiding is enough, as there are no pending edits to commit. The dialog and its tables stay
  // alive and can be shown again.
  connect(ok, &QPushButton::clicked, this, &QWidget::hide);
  outer->addWidget(ok, 4, 1);

  // The loop variable is a reference, so the assignment fills m_tables itself. The lambda below
  // copies the pointer, not the reference, and stays valid after the loop.
  for (QTableWidget*& table : m_tables) {
    table = makeTable(this);
    connect(table, &QTableWidget::customContextMenuRequested, this, [this, table](const QPoint& at) {
      // A fixed row under the pointer never sets the current item, which
      // would leave the menu acting on the row clicked before.
      const QTableWidgetItem* under = table->itemAt(at);
      if (under && under->flags() == Qt::NoItemFlags) return;
      showShortcutMenu(table);
    });
    connect(table, &QTableWidget::itemClicked, this, &ToviraKeyShortcutDialog::modifyCommandShortcut);
  }

  m_tabs->setStyleSheet(QStringLiteral("QTabBar::tab { background-color: none; max-width: 16px; padding: 5px;} "));
  const QString pageStyle = QStringLiteral("background-color: %1; padding: 0;")
                                .arg(QApplication::palette().brush(QPalette::Button).color().name());
  for (int i = 0; i < kTableCount; ++i) {
    const QString title = translated(kTabs[i].title);
    auto* label = new QLabel(title);
    label->setObjectName(QStringLiteral("tabLabel"));
    auto* page = new ToviraTab(true);
    page->setStyleSheet(pageStyle);
    page->headerLayout()->addWidget(label);
    // The layout moves the table from the dialog to a widget of the page, which is why showEvent
    // looks for the page's layout through the table's parent.
    page->contentLayout()->addWidget(m_tables[size_t(i)]);
    // The tab gets an icon and no text; the title is readable from the page's label and the tool
    // tip.
    m_tabs->addTab(page, QIcon(QString::fromLatin1(kTabs[i].icon)), QString());
    m_tabs->setTabToolTip(i, title);
  }

  // Has to follow the loop that makes the tables, since every entry of m_tables is used without a
  // null check.
  fillTables(false);
  setMinimumSize(300, 300);
  // Room for the description, the preset row and ten rows of a table.
  resize(440, 660);
}

void ToviraKeyShortcutDialog::showEvent(QShowEvent* event) {
  ToviraDarkDialog::showEvent(event);
  // Fitting happens once, so a width the user chose later survives hiding and showing the dialog
  // again.
  if (m_widthFitted) return;
  m_widthFitted = true;
  // Pending layouts are carried out now, first the dialog's and then the page's; otherwise the
  // viewport width read below could be that of a table not yet laid out.
  layout()->activate();
  QTableWidget* shown = m_tables[size_t(std::max(0, m_tabs->currentIndex()))];
  if (QLayout* page = shown->parentWidget() ? shown->parentWidget()->layout() : nullptr) page->activate();
  // Both columns stretch alike: the table needs twice its widest name, with
  // the cell's margins on either side.
  int widest = 0;
  // All tables are measured, not just the one in view, because the width is not fitted again when
  // the user changes tabs.
  for (const QTableWidget* table : m_tables) {
    const QFontMetrics metrics(table->font());
    for (int row = 0; row < table->rowCount(); ++row)
      if (const QTableWidgetItem* name = table->item(row, 0))
        widest = std::max(widest, metrics.horizontalAdvance(name->text()));
  }
  const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, shown) + 1) + 4;
  // For example, with a focus margin of 2 the cell margin is 2 * (2 + 1) + 4 = 10. A widest name
  // of 200 then needs 2 * (200 + 10) = 420 pixels, and a viewport of 400 is 20 short. A result of
  // zero or less leaves the dialog as it is.
  const int missing = 2 * (widest + margin) - shown->viewport()->width();
  const QScreen* display = screen();
  // Growth is capped by the space left on the screen: a dialog 440 wide on a screen with 450
  // available grows by 10 at most, and the longest names are elided. A dialog already wider than
  // the screen gives a negative room, which is clamped to 0. With no screen known, the full amount
  // is added.
  const int room = display ? display->availableGeometry().width() - width() : missing;
  if (missing > 0) resize(width() + std::min(missing, std::max(room, 0)), height());
}

void ToviraKeyShortcutDialog::showPreset(int preset) {
  // Without the blocker the change would reach onNavigationPresetChanged and come back to the
  // application as if the user had chosen it.
  const QSignalBlocker blocker(m_presetCombo);
  m_presetCombo->setCurrentIndex(preset);
}

// Rows are found by position, so both modes must walk kTabs in the same order and skip the same
// commands. Commands come first and fixed rows follow: if all 12 camera commands have names they
// take rows 0 to 11, and the "Load Camera" row is row 12.
void ToviraKeyShortcutDialog::fillTables(bool update) {
  for (int t = 0; t < kTableCount; ++t) {
    QTableWidget* table = m_tables[size_t(t)];
    int row = 0;
    for (const CommandRow& command : kTabs[t].commands) addCommandRow(command.id, row, table, update, command.editable);
    for (const FixedRow& fixed : kTabs[t].fixed) {
      // Adds a row while building and leaves the count alone on an update, when the row already
      // exists.
      table->setRowCount(std::max(table->rowCount(), row + 1));
      // Fixed rows get new items on every call, updates included, so their flags are set again
      // below and a pointer to such an item must not be kept.
      setFixedItems(table, row, translated(fixed.name), translated(fixed.keys), 0);
      table->item(row, 0)->setFlags(Qt::NoItemFlags);
      table->item(row, 1)->setFlags(Qt::NoItemFlags);
      ++row;
    }
    if (t != kViewportFilterTable) table->resizeRowsToContents();
  }
}

void ToviraKeyShortcutDialog::addCommandRow(int id, int& row, QTableWidget* table, bool update, bool editable) {
  const QString name = commandName(id);
  // Leaves `row` where it was, so a command without a name makes no gap, and an update skips it in
  // the same way.
  if (name.isEmpty()) return;
  const QString keys = bindingText(m_app->shortcuts()[size_t(id)]);
  if (update) {
    // Only the text changes. The item, its id and its flags stay, and a "Press ESC to Cancel..."
    // prompt is overwritten too.
    if (QTableWidgetItem* item = table ? table->item(row, 1) : nullptr) item->setText(keys);
  } else {
    table->setRowCount(row + 1);
    setFixedItems(table, row, name, keys, id);
    if (!editable) {
      // Fixed as a command, not disabled: it keeps the text colour of the
      // other commands.
      const QBrush text = table->palette().brush(QPalette::Active, QPalette::Text);
      for (int column = 0; column < 2; ++column) {
        // Empty flags are also the mark that modifyCommandShortcut and the context menu test for,
        // by exact comparison. Giving these cells even one flag would make them editable.
        table->item(row, column)->setFlags(Qt::NoItemFlags);
        table->item(row, column)->setForeground(text);
      }
    }
  }
  ++row;
}

// Searches by the id stored in the key cells. Pass ids from 1 up: fixed rows hold no id and read
// as 0, so 0 would find one of them. Command 22 has no row and gives null.
QTableWidgetItem* ToviraKeyShortcutDialog::shortcutItem(int id) const {
  for (QTableWidget* table : m_tables)
    for (int row = 0; row < table->rowCount(); ++row)
      if (QTableWidgetItem* item = table->item(row, 1); item && item->data(Qt::UserRole).toInt() == id) return item;
  return nullptr;
}

void ToviraKeyShortcutDialog::modifyCommandShortcut(QTableWidgetItem* shortcut) {
  if (!shortcut) return;
  QTableWidget* table = shortcut->tableWidget();
  if (shortcut->column() == 0) {
    shortcut->setSelected(false);
    return;
  }
  // m_capturer is a QPointer, so it turns null by itself once the capture dialog is deleted, and
  // the next click can start a new capture. Until then further requests are dropped, which keeps a
  // second cell from showing the prompt.
  if (shortcut->flags() == Qt::NoItemFlags || m_capturer) return;
  shortcut->setText(tr("Press ESC to Cancel..."));
  if (QTableWidgetItem* name = table->item(shortcut->row(), 0)) name->setSelected(true);
  // Draws the prompt at once instead of waiting for the next pass of the event loop.
  table->repaint();
  m_capturer = new ShortcutCapturerDialog(this, shortcut->data(Qt::UserRole).toInt(), m_app);
  // Hidden: the grabs alone bring it the keys, and keep clicks away from
  // the tables until the capture ends.
  m_capturer->grabKeyboard();
  m_capturer->grabMouse();
}

void ToviraKeyShortcutDialog::showShortcutMenu(QTableWidget* table) {
  QTableWidgetItem* item = table ? table->currentItem() : nullptr;
  if (!item || item->flags() == Qt::NoItemFlags) return;
  // The id is in both cells, but Edit needs the key cell: modifyCommandShortcut only deselects an
  // item from column 0.
  if (item->column() == 0) item = table->item(item->row(), 1);
  if (!item) return;
  const int id = item->data(Qt::UserRole).toInt();
  auto* menu = new QMenu(this);
  QAction* edit = menu->addAction(QIcon(QStringLiteral(":/res/icons/edit_icon.svg")), tr("Edit"));
  QAction* remove = menu->addAction(QIcon(QStringLiteral(":/res/icons/trash_icon.svg")), tr("Delete"));
  QAction* reset = menu->addAction(QIcon(QStringLiteral(":/res/icons/update_icon.svg")), tr("Reset"));
  // Edit may hold the item pointer because command items are kept when the tables are refreshed.
  // The other two need only the id.
  connect(edit, &QAction::triggered, this, [this, item] { modifyCommandShortcut(item); });
  connect(remove, &QAction::triggered, this, [this, id] { deleteShortcut(id); });
  connect(reset, &QAction::triggered, this, [this, id] { resetShortcut(id); });
  menu->exec(QCursor::pos());
  // exec returns after the menu has closed and the chosen action has run, so the actions can go
  // now. The menu itself is deleted later, from the event loop.
  menu->clear();
  menu->deleteLater();
}

void ToviraKeyShortcutDialog::deleteShortcut(int id) {
  // 0 stands for no binding. The array is what the tables are read from, so it has to be changed
  // before fillTables; the separate call passes the same code on to the application.
  m_app->shortcuts()[size_t(id)] = 0;
  m_app->applyShortcutToAction(id, 0);
  fillTables(true);
}

void ToviraKeyShortcutDialog::resetShortcut(int id) {
  // No conflict search: a reset may give two commands one binding.
  const int code = m_app->defaultShortcuts()[size_t(id)];
  // As with deleting, the array and the application get the same code before the texts are read
  // again.
  m_app->shortcuts()[size_t(id)] = code;
  m_app->applyShortcutToAction(id, code);
  fillTables(true);
}

void ToviraKeyShortcutDialog::resetAllShortcuts() {
  DialogsApplication* boxes = dialogsApplication();
  // With no dialogs application there is nobody to ask, and the answer counts as Close. Just as
  // with No, the bindings then stay as they are.
  const int answer = boxes ? boxes->showDialogMessage(this, tr("Reset all to Default!"),
                                                      tr("Are you sure you want to reset ALL shortcuts to Default?"),
                                                      QMessageBox::Yes | QMessageBox::No, kResetQuestionKind)
                           : int(QMessageBox::Close);
  if (answer != QMessageBox::Yes) return;
  m_app->updateShortcuts();
  // Comes last, as the cells are rewritten from the application's array and would otherwise show
  // the old keys.
  fillTables(true);
}
