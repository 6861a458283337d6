/*
 * Shows the manager's scene states and sub-states and turns the user's edits into undo steps. A
 * handler reads names or a row from the widgets, builds an action and gives it to record(), which
 * runs it and then pushes it onto the application's history. refresh() carries data the other way:
 * it empties the widgets and refills them from the manager with signals blocked, so that filling
 * is not taken for a choice by the user. List rows equal indices into the manager's sceneStates,
 * which the row-based actions rely on. A rebuild destroys the list items, so handlers read what
 * they need from an item before recording.
 */
#include "app/panels/tovira_scene_states_widget.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/panels/panels_application.h"
#include "app/panels/tovira_scene_states_list_widget.h"
#include "app/panels/tovira_sub_state_widget.h"
#include "app/project/scene_state_actions.h"
#include "app/project/scene_states_manager.h"
#include "telemetry/telemetry.pb.h"
#include "ui/widgets/layout_helpers.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "ui/widgets/widget_icons.h"

namespace {

// The rows of the details box and the squares of the icon strip.
constexpr std::array<int, 5> kShownKinds = {kSubStateEnvironment, kSubStateLights, kSubStateObjects,
                                            kSubStateMaterials, kSubStatePost};
// How a scene state's kinds are deleted with it (the delete step's order).
constexpr std::array<int, 5> kDeleteOrder = {kSubStateEnvironment, kSubStateLights, kSubStateMaterials,
                                             kSubStateObjects, kSubStatePost};

// The word becomes part of a resource path in stripIcons(), so it has to match the icon file names
// and is not translated.
const char* kindFileWord(int kind) {
  switch (kind) {
    case kSubStateLights:
      return "lights";
    case kSubStateObjects:
      return "objects";
    case kSubStateMaterials:
      return "materials";
    case kSubStatePost:
      return "post";
    case kSubStateEnvironment:
      return "environment";
    // kSubStateNone ends here too and gets the icon for a kind that is not set.
    default:
      return "none";
  }
}

// The default and hover icon of each kind (by SubStateType, "none" last),
// loaded on first use.
struct StripIcons {
  // Six slots: the five real kinds at their own value, then kSubStateNone as the last index.
  std::array<QPixmap, 6> normal, hover;
};

// A function-local static, because a QPixmap needs a running GUI application and so cannot be
// built as a namespace-scope constant.
const StripIcons& stripIcons() {
  static const StripIcons icons = [] {
    // Called here as well as in the constructor, since sceneStateIcon() is static and can be
    // reached before a widget of this class exists.
    registerWidgetIcons();
    StripIcons s;
    for (int kind = 0; kind <= kSubStateNone; ++kind) {
      // For lights the base is ":/res/icons/scene_state_lights_", which gives
      // "scene_state_lights_default.svg" and "scene_state_lights_hover.svg" below.
      const QString base = QStringLiteral(":/res/icons/scene_state_%1_").arg(QLatin1String(kindFileWord(kind)));
      s.normal[size_t(kind)] = QPixmap(base + QStringLiteral("default.svg"));
      s.hover[size_t(kind)] = QPixmap(base + QStringLiteral("hover.svg"));
    }
    return s;
  }();
  return icons;
}

constexpr int kBoxWarning = 2;

// Wider than isProtectedStateName() by kCurrent: the list hides that state, so a user picking its
// name would clash with an entry they cannot see.
bool isReservedStateName(const QString& name) {
  return isProtectedStateName(name) || name == SceneStatesManager::kCurrent;
}

}  // namespace

ToviraSceneStatesWidget::ToviraSceneStatesWidget(PanelsApplication* app, QWidget* parent)
    : QWidget(parent), m_app(app), m_list(new ToviraSceneStatesListWidget) {
  registerWidgetIcons();
  // States are kept as QVariant values in the list items and handed to the actions that way, so
  // the type must be known to Qt's meta-type system.
  SceneState::registerMetaType();

  // Hover bar.
  m_hoverBar = new ToviraToolDialog(false, true, this);
  m_hoverBar->setMouseTracking(true);
  m_hoverBar->setAttribute(Qt::WA_Hover);
  auto* barRow = new QHBoxLayout(m_hoverBar);
  barRow->setSpacing(0);
  barRow->setContentsMargins(1, 1, 1, 1);
  m_updateAction = new QAction(QIcon(QStringLiteral(":/res/icons/update_icon.svg")), tr("Update"), this);
  auto* updateButton = new QToolButton;
  updateButton->setDefaultAction(m_updateAction);
  updateButton->setIconSize(QSize(14, 14));
  m_deleteButton = new ToviraDeleteToolButton;
  m_deleteButton->setStyleSheet(QStringLiteral("padding: 3"));
  m_deleteButton->setIconSize(QSize(14, 14));
  barRow->addWidget(updateButton);
  barRow->addWidget(m_deleteButton);
  // The bar needs its real size before it is first shown, because onItemEntered() uses its width
  // to place it.
  m_hoverBar->adjustSize();
  m_hoverBar->hide();

  // Create pop-up.
  m_createPopup = new ToviraToolDialog(true, true, this);
  m_createPopup->setMouseTracking(true);
  auto* popupColumn = new QVBoxLayout(m_createPopup);
  m_createGroup = new ToviraGroupBox(tr("Create scene state"));
  m_createGroup->setObjectName(QStringLiteral("toolBox"));
  auto* createGrid = new ToviraGroupBoxLayout(m_createGroup);
  m_nameEdit = new QLineEdit;
  auto* cancel = new QPushButton(tr("Cancel"));
  cancel->setObjectName(QStringLiteral("secondaryButton"));
  auto* create = new QPushButton(tr("Create"));
  create->setObjectName(QStringLiteral("primaryButton"));
  createGrid->addWidget(m_nameEdit, 1, 0, 1, 2);
  createGrid->addWidget(cancel, 2, 0);
  createGrid->addWidget(create, 2, 1);
  popupColumn->addWidget(m_createGroup);
  // The buttons only close the pop-up. The creation hangs on accepted(), so a cancelled pop-up
  // never reaches onCreateSceneState().
  connect(create, &QPushButton::clicked, m_createPopup, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, m_createPopup, &QDialog::reject);
  connect(m_createPopup, &QDialog::accepted, this, [this] { onCreateSceneState(m_nameEdit->text()); });

  // Layout.
  auto* grid = new QGridLayout(this);
  grid->setSpacing(10);
  grid->setContentsMargins(0, 0, 0, 0);
  int row = addSpacerRow(grid);
  auto* details = new ToviraGroupBox(tr("Details"));
  auto* detailsGrid = new ToviraGroupBoxLayout(details);
  int detailsRow = addSpacerRow(detailsGrid);
  const QPixmap warning = QPixmap(QStringLiteral(":/res/icons/message_warning_icon.svg"))
                              .scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // kShownKinds sets the order on screen, while the member arrays are filled by kind. Environment
  // is the first row of the box but does not take slot 0 of m_combos.
  for (int kind : kShownKinds) {
    // Indexed by SubStateType, so the order follows that enum and not kShownKinds. QT_TR_NOOP only
    // marks the texts for translation; tr() looks them up when the label is made.
    static const char* const labels[] = {QT_TR_NOOP("Lights state"), QT_TR_NOOP("Objects state"),
                                         QT_TR_NOOP("Materials state"), QT_TR_NOOP("Post state"),
                                         QT_TR_NOOP("Environment state")};
    auto* label = new QLabel(tr(labels[kind]));
    auto* combo = new ToviraComboBox;
    auto* marker = new QLabel;
    marker->setPixmap(warning);
    marker->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    marker->hide();
    detailsGrid->addWidget(label, detailsRow, 0);
    detailsGrid->addWidget(combo, detailsRow, 1);
    detailsGrid->addWidget(marker, detailsRow, 2);
    ++detailsRow;
    m_rowLabels[size_t(kind)] = label;
    m_combos[size_t(kind)] = combo;
    m_markers[size_t(kind)] = marker;
  }
  // The boxes take the width the labels leave.
  detailsGrid->setColumnStretch(1, 1);
  m_detailsStatus = new ToviraStateStatusWidget;
  // This class picks the page of the two status strips once, while building them. Later
  // updateModifiedMarkers() just shows or hides them.
  m_detailsStatus->setCurrentIndex(6);
  m_detailsStatus->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  // The spacer shares its cells with the status strip. It keeps the row at least 20 pixels high
  // while the strip is hidden, so the box moves less when the strip comes and goes.
  detailsGrid->addItem(new QSpacerItem(1, 20), detailsRow, 0, 1, 3);
  detailsGrid->addWidget(m_detailsStatus, detailsRow, 0, 1, 3);

  auto* lister = new ToviraGroupBox(tr("Scene state lister"));
  auto* listerColumn = new QVBoxLayout(lister);
  listerColumn->setContentsMargins(10, 35, 10, 10);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->setSpacing(0);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  m_createButton = new QToolButton;
  m_createButton->setIcon(QIcon(QStringLiteral(":/res/icons/create_scene_state_icon.svg")));
  m_createButton->setToolTip(tr("Create new scene state"));
  buttonRow->addWidget(m_createButton);
  buttonRow->addStretch();
  listerColumn->addLayout(buttonRow);
  listerColumn->addWidget(m_list);
  m_listerStatus = new ToviraStateStatusWidget;
  m_listerStatus->setCurrentIndex(6);
  m_listerStatus->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  listerColumn->addWidget(m_listerStatus);
  m_list->setMouseTracking(true);
  m_list->setAttribute(Qt::WA_Hover);
  // Replaces the default triggers, so that typing or the edit key on a selected row does not open
  // the name editor.
  m_list->setEditTriggers(QAbstractItemView::DoubleClicked);
  // Five squares of 20 by 20: sceneStateIcon() steps by the height, so the width has to stay five
  // times the height for the whole strip to fit.
  m_list->setIconSize(QSize(100, 20));

  grid->addWidget(details, row++, 0, 1, 2);
  grid->addWidget(lister, row, 0, 1, 2);

  // Sub-state editors.
  postSubStateWidget = new ToviraSubStateWidget(tr("post"));
  lightsSubStateWidget = new ToviraSubStateWidget(tr("lights"));
  environmentSubStateWidget = new ToviraSubStateWidget(tr("environment"));
  materialsSubStateWidget = new ToviraSubStateWidget(tr("materials"));
  objectsSubStateWidget = new ToviraSubStateWidget(tr("objects"));

  // Connections.
  for (int k : kShownKinds) {
    const auto kind = SubStateType(k);
    ToviraSubStateWidget* editor = editorOfKind(kind);
    ToviraComboBox* combo = comboOfKind(kind);
    connect(editor, &ToviraSubStateWidget::subStateCreated, this, [this, kind] { onSubStateSave(kind); });
    connect(editor, &ToviraSubStateWidget::subStateUpdated, this,
            [this, kind](const QString& name) { onSubStateUpdate(name, kind); });
    connect(editor, &ToviraSubStateWidget::subStateDeleted, this,
            [this, kind](const QString& name) { onSubStateDelete(name, kind); });
    connect(editor, &ToviraSubStateWidget::subStateRenamed, this,
            [this, kind](const QString& text) { onSubStateRename(text, kind); });
    // The editor's own box and the details box both end in onSubStateChange(), so a sub-state
    // chosen in either place gives the same undo step.
    connect(editor, &ToviraSubStateWidget::subStateChanged, this, [this, kind, combo, editor](const QString& name) {
      onSubStateChange(name, kind, combo, editor);
    });
    connect(combo, &QComboBox::currentTextChanged, this,
            [this, kind, combo, editor](const QString& name) { onSubStateChange(name, kind, combo, editor); });
  }
  connect(m_createButton, &QToolButton::clicked, this, &ToviraSceneStatesWidget::onCreateSceneStateButtonClicked);
  connect(m_list, &QListWidget::itemSelectionChanged, this, &ToviraSceneStatesWidget::onSceneStateSelectionChanged);
  connect(m_list, &QListWidget::itemEntered, this, &ToviraSceneStatesWidget::onItemEntered);
  connect(m_list, &QListWidget::itemDoubleClicked, this, &ToviraSceneStatesWidget::onSceneStateNameStartEdit);
  // The delegate's signal is used because it hands over the editor widget, from which the typed
  // text is read.
  connect(m_list->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
          &ToviraSceneStatesWidget::onSceneStateNameFinishEdit);
  connect(m_list, &QListWidget::currentItemChanged, this, &ToviraSceneStatesWidget::onCurrentItemChanged);
  connect(m_list, &ToviraSceneStatesListWidget::leave, this, &ToviraSceneStatesWidget::onListLeave);
  // m_hoveredItem is read when the button is used, not when the connection is made. The hover bar
  // thus acts on the row under the mouse, which need not be the current one; after a rebuild it is
  // null and the handlers return.
  connect(m_updateAction, &QAction::triggered, this, [this] { onUpdateSceneState(m_hoveredItem); });
  connect(m_deleteButton, &ToviraDeleteToolButton::deleteTriggered, this, [this] { onDeleteSceneState(m_hoveredItem); });
  connect(m_hoverBar, &ToviraToolDialog::toviraToolDialogLeave, this, &ToviraSceneStatesWidget::onToviraToolDialogLeave);

  // Comes last because it touches the combo boxes, the list and all five editors. The page then
  // stays empty until refresh() is called.
  clear();
}

// The pointers are passed in the same order as the row labels: lights, objects, materials, post,
// environment. Swapping two would connect one kind's editor to another kind's actions.
ToviraSubStateWidget* ToviraSceneStatesWidget::editorOfKind(int kind) const {
  return ofSubStateKind(kind, lightsSubStateWidget, objectsSubStateWidget, materialsSubStateWidget,
                        postSubStateWidget, environmentSubStateWidget);
}

ToviraComboBox* ToviraSceneStatesWidget::comboOfKind(int kind) const {
  // The arrays have slots 0 to 4. kSubStateNone and negative values fall outside and give null.
  return kind >= 0 && kind < 5 ? m_combos[size_t(kind)] : nullptr;
}

QLabel* ToviraSceneStatesWidget::modifiedMarkerOfKind(int kind) const {
  return kind >= 0 && kind < 5 ? m_markers[size_t(kind)] : nullptr;
}

// --- Rebuilding ---

void ToviraSceneStatesWidget::clear() {
  clearLists();
  // Clearing an editor also switches its controls off, which is right only when there is no model
  // to edit.
  for (int kind : kShownKinds) editorOfKind(kind)->clear();
}

void ToviraSceneStatesWidget::clearLists() {
  {
    // All six blockers are in place before the first clear() and last until the end of this block.
    // Emptying an unblocked combo box would emit currentTextChanged and record a sub-state change
    // nobody asked for. They sit in pointers because QSignalBlocker has no default constructor.
    std::array<std::unique_ptr<QSignalBlocker>, 6> blockers;
    for (size_t i = 0; i < 5; ++i) blockers[i] = std::make_unique<QSignalBlocker>(m_combos[i]);
    blockers[5] = std::make_unique<QSignalBlocker>(m_list);
    for (ToviraComboBox* combo : m_combos) combo->clear();
    m_list->clear();
  }
  // clear() has just deleted the items, so the old pointer would dangle. With null, the hover
  // handlers skip the redraw until the mouse enters an item again.
  m_hoveredItem = nullptr;
}

void ToviraSceneStatesWidget::refresh() {
  const SceneStatesManager* model = m_app ? m_app->sceneStates() : nullptr;
  // The editors are refilled, not cleared: a combo box that turns editable
  // again gets a new line edit and completer each time, and refreshes come
  // with every selection and property change.
  if (model)
    clearLists();
  else
    clear();
  // Silences this widget only. Signals of child widgets are not covered, which is why the boxes
  // and the list have blockers of their own.
  const QSignalBlocker self(this);
  if (model) {
    const SubStatesManager* subStates = model->subStatesManager();
    for (int kind : kShownKinds) {
      // Both results are dereferenced directly, which relies on kShownKinds holding the five real
      // kinds and not kSubStateNone.
      const QStringList& names = *model->namesOfKind(kind);
      const QString& current = *model->currentOfKind(kind);
      // Without a sub-states manager the flags are 0, so the kind counts as neither modified nor
      // set to none.
      const uint32_t flags = subStates ? subStates->kindFlags[size_t(kind)] : 0;
      ToviraComboBox* combo = m_combos[size_t(kind)];
      {
        const QSignalBlocker blocker(combo);
        // The none entry takes index 0 and the names follow: with the names A and B the rows are
        // none, A, B. The editor's box below has no such entry, so the same name sits one row
        // higher there.
        combo->addItem(SceneStatesManager::kNone, QVariant());
        combo->addItems(names);
        // kNoneBit wins over the current name, so the box can show none while the model still
        // remembers a name for this kind.
        combo->setCurrentText((flags & SubStatesManager::kNoneBit) ? SceneStatesManager::kNone : current);
      }
      ToviraSubStateWidget* editor = editorOfKind(kind);
      {
        const QSignalBlocker blocker(editor->comboBox());
        // Blocked because index changes in this box are taken by the editor for the user's choice
        // and would come back as a sub-state change.
        editor->comboBox()->clear();
        for (const QString& name : names) editor->comboBox()->addItem(name);
        // With none as the current name there is nothing to look up and the index is left alone. A
        // name that is not found gives -1, which leaves the box without a selection.
        if (current != SceneStatesManager::kNone)
          editor->comboBox()->setCurrentIndex(
              editor->comboBox()->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive));
        // Only a protected current name locks the editor here; none leaves it open. The editor's
        // editingAllowed can still keep the controls off.
        editor->setControlsEnabled(current == SceneStatesManager::kNone || !isProtectedStateName(current));
      }
      // Page 0 stands for an unmodified kind. A modified one gets page 5 when the current
      // sub-state is the original scene's and page 4 otherwise.
      int page = 0;
      if (flags & SubStatesManager::kModifiedBit) page = current == SceneStatesManager::kOriginalScene ? 5 : 4;
      editor->status()->setCurrentIndex(page);
      // A timer still running from showStatus() would fire later and put page 0 over the page just
      // chosen.
      editor->statusTimer()->stop();
    }
  }
  fillSceneStateList();
  updateModifiedMarkers();
  // Taken from the model, so that onLoadSceneState() compares against the state really applied; it
  // is -1 without a model.
  m_currentRow = model ? model->indexOfSceneState(model->currentSceneState) : -1;
}

void ToviraSceneStatesWidget::fillSceneStateList() {
  const SceneStatesManager* model = m_app ? m_app->sceneStates() : nullptr;
  if (!model) return;
  // Selecting the current row below would otherwise emit itemSelectionChanged and start loading a
  // state that is already applied.
  const QSignalBlocker blocker(m_list);
  for (int i = 0; i < model->sceneStates.size(); ++i) {
    const NameSceneStatePair& pair = model->sceneStates[i];
    const SceneState value = pair.state();
    auto* item = new QListWidgetItem(pair.name);
    // Set on protected states as well; those are kept out of the name editor by the list's
    // double-click handler.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setIcon(sceneStateIcon(m_list->iconSize(), value));
    item->setToolTip(sceneStateToolTip(value));
    // The stored state serves redrawIcon() and is also the previous value given to the update and
    // delete actions.
    item->setData(Qt::UserRole, QVariant::fromValue(value));
    // Rows match the model's indices only if the list was empty before the loop, so clearLists()
    // has to run first.
    m_list->insertItem(i, item);
    // Rows stay scene-state indices with a camera change's state among them.
    item->setHidden(pair.name == SceneStatesManager::kCurrent);
  }
  const QList<QListWidgetItem*> current =
      m_list->findItems(model->currentSceneState, Qt::MatchExactly | Qt::MatchCaseSensitive);
  // Anything but exactly one match leaves the list without a selection.
  if (current.size() == 1) {
    current.front()->setSelected(true);
    redrawIcon(current.front());
  }
}

void ToviraSceneStatesWidget::updateModifiedMarkers() {
  const SceneStatesManager* model = m_app ? m_app->sceneStates() : nullptr;
  const SubStatesManager* subStates = model ? model->subStatesManager() : nullptr;
  // Starts from the scene state's own flag, so the status strips can be visible while none of the
  // five kinds shows a marker.
  bool any = model && (model->flags & SceneStatesManager::kModified);
  for (int kind : kShownKinds) {
    const bool modified = subStates && subStates->isModified(kind);
    m_markers[size_t(kind)]->setVisible(modified);
    any = any || modified;
  }
  m_detailsStatus->setVisible(any);
  m_listerStatus->setVisible(any);
}

QPixmap ToviraSceneStatesWidget::sceneStateIcon(QSize size, const SceneState& value) {
  QPixmap strip(size);
  strip.fill(Qt::transparent);
  const int height = size.height();
  // Leaves 2 pixels above and below each square. At a height of 20 the side is 16; at 12 or less
  // it is 8 or less and the strip stays blank.
  const int side = height - 4;
  if (side <= 8) return strip;
  const StripIcons& icons = stripIcons();
  QPainter painter(&strip);
  for (size_t i = 0; i < kShownKinds.size(); ++i) {
    const int kind = kShownKinds[i];
    // A kind that is not set keeps its place in the strip and gets the "none" icon, so a position
    // means the same kind in every row.
    const int shown = *value.ofKind(kind) == SceneStatesManager::kNone ? int(kSubStateNone) : kind;
    // For a strip of 100 by 20 the squares start at x = 2, 22, 42, 62 and 82, and the last one
    // ends at 98.
    painter.drawPixmap(2 + int(i) * height, 2,
                       icons.normal[size_t(shown)].scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  }
  return strip;
}

// The lines follow the order of the icon strip. Short captions are followed by two tabs and long
// ones by one, to line up the names.
QString ToviraSceneStatesWidget::sceneStateToolTip(const SceneState& value) {
  return QStringList{QStringLiteral("Environment:\t") + value.environment, QStringLiteral("Lights:\t\t") + value.lights,
                     QStringLiteral("Objects:\t\t") + value.objects, QStringLiteral("Materials:\t") + value.materials,
                     QStringLiteral("Post:\t\t") + value.post}
      .join(QLatin1Char('\n'));
}

// Draws from the state stored in the item, not from the model. Null is accepted, as the
// current-item signal passes it when there is no such item.
void ToviraSceneStatesWidget::redrawIcon(QListWidgetItem* item) {
  if (item) item->setIcon(sceneStateIcon(m_list->iconSize(), qvariant_cast<SceneState>(item->data(Qt::UserRole))));
}

bool ToviraSceneStatesWidget::isSingleSelected(QListWidgetItem* item) const {
  const QList<QListWidgetItem*> selected = m_list->selectedItems();
  return selected.size() == 1 && selected.front() == item;
}

// The action is run here before the history takes it over. A null action is ignored, so the
// results of the makeSubState functions can be passed in unchecked. The redo may rebuild the list,
// so item pointers must not be used after this call.
void ToviraSceneStatesWidget::record(std::unique_ptr<Action> action) {
  if (!action) return;
  action->redo();
  m_app->pushUndoAction(std::move(action));
}

// --- Scene states ---

void ToviraSceneStatesWidget::onSceneStateSelectionChanged() {
  // An empty or multiple selection loads nothing.
  const QList<QListWidgetItem*> selected = m_list->selectedItems();
  if (selected.size() == 1) onLoadSceneState(selected.front());
}

void ToviraSceneStatesWidget::onLoadSceneState(QListWidgetItem* selectedItem) {
  if (!selectedItem || !selectedItem->isSelected()) return;
  const int row = m_list->row(selectedItem);
  // Choosing the applied row again must not add a step. m_currentRow is -1 when no state is
  // applied, and that value then goes into the step as the old row.
  if (row == m_currentRow) return;
  // The step's redo rebuilds the list: the item is gone afterwards.
  record(std::make_unique<SceneStateChangeAction>(m_app->sceneStates(), m_currentRow, row));
  // Keeps the guard above right for the next selection signal; the row number stays usable
  // although the item does not.
  m_currentRow = row;
}

void ToviraSceneStatesWidget::onCreateSceneStateButtonClicked() {
  // The suggestion is already unique, so accepting it unchanged passes the name check.
  m_nameEdit->setText(m_app->sceneStates()->uniqueName(tr("Scene state")));
  m_createGroup->setTitleVisible(true);
  m_createPopup->move(QCursor::pos());
  m_createPopup->show();
  // Keyboard focus only takes effect in the active window. With the suggestion selected, typing
  // replaces it.
  m_createPopup->activateWindow();
  m_nameEdit->setFocus();
  m_nameEdit->selectAll();
}

void ToviraSceneStatesWidget::onCreateSceneState(QString newStateName) {
  // True means refused, and the user has already been told.
  if (validateNewSceneStateName(newStateName)) return;
  // The count is the index after the last state. It includes the hidden row, so with three states,
  // one of them hidden, the new one goes to index 3.
  m_app->createSceneState(newStateName, m_list->count(), false);
  // Without a usage record nothing is counted, and the creation itself is not affected.
  if (morvagroup::telemetrics::tovira::FeaturesUsed* features = m_app->featuresUsed())
    features->set_scene_state_created(true);
}

bool ToviraSceneStatesWidget::validateNewSceneStateName(const QString& name) {
  // Tested first so that a reserved name gets its own message, whether or not a state of that name
  // exists.
  if (isReservedStateName(name)) {
    m_app->showPanelBox(this, PanelBox{tr("Forbidden name"),
                                       name + tr(" is an unique scene state and can't be used for new states."),
                                       kBoxWarning, QString(), {}, QMessageBox::Ok});
    return true;
  }
  // uniqueName() gives a free name back unchanged, so a different result means the name is taken.
  if (m_app->sceneStates()->uniqueName(name) != name) {
    m_app->showPanelBox(this, PanelBox{tr("Forbidden name"),
                                       QLatin1Char('"') + name + QLatin1Char('"') +
                                           tr(" already exists. Your scene state must have a unique name."),
                                       kBoxWarning, QString(), {}, QMessageBox::Ok});
    return true;
  }
  return false;
}

QListWidgetItem* ToviraSceneStatesWidget::targetItem() const {
  // After a rebuild the applied state is selected but not made the current item, since
  // setSelected() only selects. The model's current state is then used to find the row. The result
  // can be null, which the callers handle.
  if (QListWidgetItem* item = m_list->currentItem()) return item;
  const SceneStatesManager* model = m_app->sceneStates();
  return model ? m_list->item(model->indexOfSceneState(model->currentSceneState)) : nullptr;
}

void ToviraSceneStatesWidget::onUpdateSceneState() { onUpdateSceneState(targetItem()); }

void ToviraSceneStatesWidget::onUpdateSceneState(QListWidgetItem* item) {
  SceneStatesManager* model = m_app->sceneStates();
  // row() gives -1 for an item that is not in the list, so null and unknown items are both turned
  // away below.
  const int row = item ? m_list->row(item) : -1;
  if (!model || row < 0 || row >= model->sceneStates.size()) return;
  // The new value is what the details boxes show, even if the row is not the applied one. The
  // fields go in the order lights, environment, materials, objects, post, which is not the enum's
  // order; all are strings, so a swap would compile unnoticed.
  const SceneState value{m_combos[kSubStateLights]->currentText(), m_combos[kSubStateEnvironment]->currentText(),
                         m_combos[kSubStateMaterials]->currentText(), m_combos[kSubStateObjects]->currentText(),
                         m_combos[kSubStatePost]->currentText()};
  TableOfModifiedMaterialAssignment assignments;
  m_app->collectModifiedMaterialAssignments(assignments);
  record(std::make_unique<SceneStateUpdateAction>(model, row, item->data(Qt::UserRole), QVariant::fromValue(value),
                                                  assignments));
}

void ToviraSceneStatesWidget::onDeleteSceneState() { onDeleteSceneState(targetItem()); }

void ToviraSceneStatesWidget::onDeleteSceneState(QListWidgetItem* item) {
  SceneStatesManager* model = m_app->sceneStates();
  const int row = item ? m_list->row(item) : -1;
  if (!model || row < 0 || row >= model->sceneStates.size()) return;
  // Indexed by position in kDeleteOrder, not by kind: slot 2 stands for materials here, while slot
  // 2 of kShownKinds is objects. The delete action receives the array in this order.
  std::array<bool, 5> exclusive{};
  bool any = false;
  for (size_t i = 0; i < kDeleteOrder.size(); ++i) {
    exclusive[i] = model->isSubStateExclusive(row, kDeleteOrder[i]);
    any = any || exclusive[i];
  }
  // The question is asked only when a sub-state would be left without a scene state using it.
  // Otherwise the state is deleted at once, with all flags false.
  if (any) {
    PanelBox box{QStringLiteral("Morva Solvane"),
                 tr("You're about to delete a scene state.\nDo you want to delete the associated sub-states that are "
                    "ONLY referenced in this scene state?"),
                 kBoxWarning,
                 QStringLiteral(":/res/icons/message_warning_icon.svg"),
                 {{tr("Keep sub-states"), QStringLiteral("primaryButton"), QMessageBox::Yes, QMessageBox::YesRole},
                  {tr("Delete sub-states"), QStringLiteral("primaryRedButton"), QMessageBox::No, QMessageBox::NoRole}},
                 QMessageBox::Cancel};
    const int answer = m_app->showPanelBox(nullptr, box);
    // Yes is the "Keep sub-states" button, so the flags are cleared and just the scene state goes.
    // No keeps the flags and deletes those sub-states too. Any other answer, such as Cancel, ends
    // here with nothing recorded.
    if (answer == QMessageBox::Yes) {
      exclusive.fill(false);
    } else if (answer != QMessageBox::No) {
      m_hoverBar->hide();
      return;
    }
  }
  const QVariant stored = item->data(Qt::UserRole);
  const QString name = item->text();
  record(std::make_unique<SceneStateDeleteAction>(model, row, stored, name, exclusive));
  m_hoverBar->hide();
}

void ToviraSceneStatesWidget::onSceneStateNameStartEdit(QListWidgetItem* item) {
  if (!item) return;
  // The bar lies over the right end of the row, where the name editor opens.
  m_hoverBar->hide();
  // Kept until the editor closes, where it serves as the old name of the rename and as the text to
  // fall back to.
  m_nameBeforeEditing = item->text();
  m_list->editItem(item);
}

void ToviraSceneStatesWidget::onSceneStateNameFinishEdit(QWidget* editor, QAbstractItemDelegate::EndEditHint) {
  auto* edit = qobject_cast<QLineEdit*>(editor);
  if (!edit) return;
  const QString text = edit->text();
  // Has to come before the name check: the old name exists in the model, so uniqueName() would
  // report an unchanged name as taken.
  if (text == m_nameBeforeEditing) return;
  SceneStatesManager* model = m_app->sceneStates();
  if (validateNewSceneStateName(text)) {
    edit->setText(m_nameBeforeEditing);
    // The rebuilt list shows the model's name again.
    model->applyToEditor();
    return;
  }
  record(std::make_unique<SceneStateRenameAction>(m_nameBeforeEditing, text, model));
}

// --- Hovering ---

void ToviraSceneStatesWidget::onItemEntered(QListWidgetItem* item) {
  if (!item) return;
  // Hidden first, so that moving onto a protected state leaves no bar behind from the row before.
  m_hoverBar->hide();
  if (!isProtectedStateName(item->text())) {
    // At the right end of the item's row.
    const QPoint topLeft = m_list->mapToGlobal(m_list->visualItemRect(item).topLeft()) +
                           QPoint(m_list->width() - m_hoverBar->width(), m_list->contentsMargins().top());
    // Global coordinates, as the bar is a window of its own. With a list 300 pixels wide and a bar
    // of 50 it starts 250 pixels right of the row's left edge.
    m_hoverBar->move(topLeft);
    m_hoverBar->show();
  }
  // Setting an icon changes the item's data, which the list would announce with itemChanged.
  const QSignalBlocker blocker(m_list);
  if (m_hoveredItem && !isSingleSelected(m_hoveredItem)) redrawIcon(m_hoveredItem);
  redrawIcon(item);
  // Protected rows are remembered too; the bar with its two buttons is just not shown for them.
  m_hoveredItem = item;
}

void ToviraSceneStatesWidget::onListLeave() {
  // While the bar or one of its buttons has the focus, the list takes the focus back and the bar
  // stays open.
  if (m_hoverBar->hasFocus() || m_hoverBar->isAncestorOf(QApplication::focusWidget())) {
    m_list->setFocus();
    return;
  }
  const QSignalBlocker blocker(m_list);
  if (m_hoveredItem && !isSingleSelected(m_hoveredItem)) redrawIcon(m_hoveredItem);
  onToviraToolDialogLeave();
}

void ToviraSceneStatesWidget::onToviraToolDialogLeave() {
  // The bar covers part of the list, so moving onto it makes the list report a leave while the
  // cursor is still within the list's rectangle. Testing the position keeps the bar open in that
  // case.
  if (!m_list->rect().contains(m_list->mapFromGlobal(QCursor::pos()))) m_hoverBar->hide();
}

void ToviraSceneStatesWidget::onCurrentItemChanged(QListWidgetItem* current, QListWidgetItem* previous) {
  // Either item can be null here, for example when there was no current item before; redrawIcon()
  // skips it.
  const QSignalBlocker blocker(m_list);
  redrawIcon(current);
  redrawIcon(previous);
}

// --- Sub-states ---

void ToviraSceneStatesWidget::onSubStateChange(QString subStateName, SubStateType type, ToviraComboBox*,
                                               ToviraSubStateWidget*) {
  SceneStatesManager* model = m_app->sceneStates();
  const QString* current = model ? model->currentOfKind(type) : nullptr;
  if (!current) return;
  // The old name comes from the model, because the box that sent the signal already shows the new
  // one.
  record(std::make_unique<SubStateChangeAction>(model, type, *current, subStateName));
  if (morvagroup::telemetrics::tovira::FeaturesUsed* features = m_app->featuresUsed())
    features->set_sub_state_changed(true);
}

void ToviraSceneStatesWidget::onSubStateSave(SubStateType type) {
  TableOfModifiedMaterialAssignment assignments;
  // Only materials carry assignments; the other kinds pass an empty table.
  if (type == kSubStateMaterials) m_app->collectModifiedMaterialAssignments(assignments);
  record(makeSubStateCreateAction(type, m_app->sceneStates(), QString(), &assignments));
  if (morvagroup::telemetrics::tovira::FeaturesUsed* features = m_app->featuresUsed())
    features->set_sub_state_created(true);
}

// The name is not used: the action gets the kind, the manager and the assignments.
void ToviraSceneStatesWidget::onSubStateUpdate(QString, SubStateType type) {
  TableOfModifiedMaterialAssignment assignments;
  if (type == kSubStateMaterials) m_app->collectModifiedMaterialAssignments(assignments);
  record(makeSubStateUpdateAction(type, m_app->sceneStates(), &assignments));
}

void ToviraSceneStatesWidget::onSubStateDelete(QString subStateName, SubStateType type) {
  // The name is the one shown in the editor's box, not one read from the model.
  record(makeSubStateDeleteAction(type, m_app->sceneStates(), subStateName));
}

void ToviraSceneStatesWidget::onSubStateRename(QString text, SubStateType type) {
  SceneStatesManager* model = m_app->sceneStates();
  const QString* current = model ? model->currentOfKind(type) : nullptr;
  // editingFinished comes on Enter and can come again when the box loses focus. After the first
  // rename the model's name equals the text, so the second signal ends here without another step.
  if (!current || text == *current) return;
  record(std::make_unique<SubStateRenameAction>(type, *current, text, model));
}
