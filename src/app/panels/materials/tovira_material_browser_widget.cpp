/*
 * Keeps the browsable list of materials and the buttons, search field, kind filter and sort menu
 * around it. addMaterial fills an entry table and a map from material to entry index, refreshList
 * empties them, and rebuildList turns them into list items by walking a cached order of indices
 * through the filter and the search text. Items are made on first showing and kept while hidden,
 * so their thumbnails survive filtering. Adding materials does not update the view, so
 * rebuildFilterMenu and rebuildList have to run afterwards. The column menu only writes an
 * observed property, and the change notice does the work.
 */
#include "app/panels/materials/tovira_material_browser_widget.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

#include "app/panels/materials/material_sort.h"
#include "app/panels/materials/material_thumbnail_options.h"
#include "app/panels/materials/tovira_material_list_widget.h"
#include "app/shell/tovira_app.h"
#include "ui/widgets/layout_helpers.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "ui/widgets/tovira_value_editors.h"
#include "ui/widgets/widget_icons.h"
#include "utils/core/timer.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_kind.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/renderer_options_impl.h"

namespace {

constexpr int kFirstGroupEnd = 16;     // kinds 0 to 16
constexpr int kSecondGroupStart = 18;  // kinds 18 to 28
// Kinds whose materials are hidden until the user ticks them.
constexpr int kHiddenAtStart[] = {20, 22, 24, 27};
// A rebuild slower than this is logged.
constexpr int64_t kSlowRebuildMs = 10;

const char* const kPlaceholderIcon = ":/res/icons/materials_settings.svg";
const char* const kNoObjectNote = "\nNo object is selected.";
const char* const kNoMaterialNote = "\nNo material is selected.";

QIcon iconOf(const char* path) { return QIcon(QString::fromLatin1(path)); }

}  // namespace

const char* const ToviraMaterialBrowserWidget::kAssignToolTip =
    "Assign the selected material to the selected objects.";
const char* const ToviraMaterialBrowserWidget::kSelectToolTip = "Select objects with the selected material.";
const char* const ToviraMaterialBrowserWidget::kPickToolTip = "Select the material of the selected object.";

ToviraMaterialBrowserWidget::ToviraMaterialBrowserWidget(ToviraApp* app, QWidget* dialogParent,
                                                         RecentFilesAndMenu* textureFiles,
                                                         RecentFilesAndMenu* sceneFiles)
    : defaultSceneFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/material_thumbnail_scenes/")),
      m_app(app),
      m_dialogParent(dialogParent),
      m_textureFiles(textureFiles),
      m_sceneFiles(sceneFiles) {
  registerWidgetIcons();
  for (int kind : kHiddenAtStart) m_filter[size_t(kind)].shown = false;

  zvdx::PropertyDescriptionsManager& descriptions = *zvdx::processPropertyDescriptions();
  // The class must be registered by now: this only looks it up. Observing starts once the
  // properties exist, and buildLayout follows because it reads the stored column count.
  className = descriptions.getClass(kMaterialThumbnailOptionsClass);
  descriptions.createProperties(className, properties, nullptr);
  m_scenePath = properties.find("zvscene_path");
  m_numSamples = properties.find("num_samples");
  m_numColumns = properties.find("num_columns");
  m_denoiseOnlyLastFrame = properties.find("denoise_only_last_frame");
  addObserver(this);

  // The order matters: the popup's close button is connected to the Thumbnail button of the
  // layout, and the three updates need the list, the sort button and the filter button.
  buildLayout();
  buildSettingsPopup();
  updateButtons();
  updateSortIcon();
  rebuildFilterMenu();
}

ToviraMaterialBrowserWidget::~ToviraMaterialBrowserWidget() {
  // Items that a filter keeps out of the list have no owner but their entries, so they are deleted
  // while the list can still be asked which ones it holds.
  refreshList();
  if (m_observedMainOptions) m_observedMainOptions->removeObserver(this);
  m_observedMainOptions = nullptr;
  dropThumbnailCore();
  delete m_filterButton;
  m_filterButton = nullptr;
  delete m_columnsButton;
  m_columnsButton = nullptr;
  removeObserver(this);
  // While this object is whole: the owner's own destructor would tell the
  // observers too late.
  clearProperties();
}

// --- Layout ---

void ToviraMaterialBrowserWidget::buildLayout() {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(5);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(0);
  const auto toolButton = [this](const char* icon) {
    auto* button = new QToolButton(this);
    button->setIcon(iconOf(icon));
    return button;
  };
  m_assignButton = toolButton(":/res/icons/material_assign.svg");
  m_selectButton = toolButton(":/res/icons/objects_select.svg");
  m_pickButton = toolButton(":/res/icons/material_select.svg");
  m_thumbnailButton = new ToviraAdvSettingButton(tr("Thumbnail"), this);
  buttons->addWidget(m_assignButton);
  buttons->addWidget(m_selectButton);
  buttons->addWidget(m_pickButton);
  buttons->addStretch(1);
  buttons->addWidget(m_thumbnailButton);
  layout->addLayout(buttons);

  auto* searchFilter = new QWidget(this);
  searchFilter->setObjectName(QStringLiteral("searchFilter"));
  auto* searchRow = new QHBoxLayout(searchFilter);
  searchRow->setContentsMargins(0, 0, 0, 0);
  searchRow->setSpacing(0);
  m_search = new QLineEdit(searchFilter);
  m_search->addAction(iconOf(":/res/icons/search.svg"), QLineEdit::LeadingPosition);
  QAction* clear = m_search->addAction(iconOf(":/res/icons/clear.svg"), QLineEdit::TrailingPosition);
  connect(clear, &QAction::triggered, m_search, &QLineEdit::clear);
  searchRow->addWidget(m_search, 1);
  m_filterButton = new QToolButton(searchFilter);
  m_filterButton->setIcon(iconOf(":/res/icons/filter.svg"));
  m_filterButton->setPopupMode(QToolButton::InstantPopup);
  searchRow->addWidget(m_filterButton);
  m_columnsButton = new QToolButton(searchFilter);
  m_columnsButton->setPopupMode(QToolButton::InstantPopup);
  searchRow->addWidget(m_columnsButton);
  m_sortButton = new QToolButton(searchFilter);
  m_sortButton->setPopupMode(QToolButton::InstantPopup);
  searchRow->addWidget(m_sortButton);
  layout->addWidget(searchFilter);

  static constexpr const char* kColumnEntries[4][2] = {{"1 column", ":/res/icons/list_single_column.svg"},
                                                       {"2 columns", ":/res/icons/list_two_columns.svg"},
                                                       {"3 columns", ":/res/icons/list_three_columns.svg"},
                                                       {"4 columns", ":/res/icons/list_four_columns.svg"}};
  for (int i = 0; i < 4; ++i) {
    auto* action = new QAction(iconOf(kColumnEntries[i][1]), tr(kColumnEntries[i][0]), this);
    // The action only sets the property; afterValueChange then lays out the list and changes the
    // button's default action. An i of 2 stands for 3 columns.
    connect(action, &QAction::triggered, this, [this, i] {
      if (m_numColumns) m_numColumns->setValue(zvdx::Variant(int32_t(i + 1)));
    });
    m_columnActions[size_t(i)] = action;
    m_columnsButton->addAction(action);
  }
  // Read directly here, because no change notice comes for the starting value. 2 columns give
  // index 1.
  const int columns = m_numColumns ? std::clamp(m_numColumns->value.intValue(), 1, 4) : 2;
  m_columnsButton->setDefaultAction(m_columnActions[size_t(columns - 1)]);

  // Two exclusive groups let key and direction be chosen apart from each other. Their triggered
  // signal reports an activated action, not setChecked, so setting the first ticks starts no
  // rebuild before m_list exists.
  auto* keys = new QActionGroup(this);
  auto* orders = new QActionGroup(this);
  keys->setExclusive(true);
  orders->setExclusive(true);
  const auto sortAction = [this](QActionGroup* group, const char* text, bool checked) {
    auto* action = new QAction(tr(text), group);
    action->setCheckable(true);
    action->setChecked(checked);
    return action;
  };
  m_sortByName = sortAction(keys, "Sort by name", false);
  m_sortByCreation = sortAction(keys, "Sort by creation", true);
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  m_ascending = sortAction(orders, "Ascending", true);
  m_descending = sortAction(orders, "Descending", false);
  for (QAction* action : {m_sortByName, m_sortByCreation, separator, m_ascending, m_descending})
    m_sortButton->addAction(action);
  for (QActionGroup* group : {keys, orders})
    connect(group, &QActionGroup::triggered, this, [this] {
      updateSortIcon();
      rebuildList(true);
    });

  m_list = new ToviraMaterialListWidget(this, m_app, this);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  policy.setVerticalStretch(1);
  m_list->setSizePolicy(policy);
  m_list->setResizeMode(QListView::Adjust);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->setUniformItemSizes(true);
  m_list->setTextElideMode(Qt::ElideMiddle);
  m_list->setViewMode(QListView::IconMode);
  // Items never move inside the grid; a drag only leaves it.
  m_list->setMovement(QListView::Static);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // setMovement and setDragDropMode both set dragging and dropping themselves, so the order
  // counts: static movement turns dragging off, and drag-only mode turns accepting drops off. The
  // calls after them have the last word and leave both on.
  m_list->setDragDropMode(QAbstractItemView::DragOnly);
  m_list->setDragEnabled(true);
  m_list->setDropIndicatorShown(false);
  m_list->setAcceptDrops(true);
  // A bar that comes and goes would change the width shared out among the columns.
  m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_list->verticalScrollBar()->setSingleStep(16);
  m_list->setItemDelegate(&m_list->delegate());
  if (m_numColumns) m_list->columnCount = std::clamp(m_numColumns->value.intValue(), 1, 4);
  layout->addWidget(m_list);
  layout->addStretch(0);

  connect(m_search, &QLineEdit::textChanged, this, [this] { rebuildList(true); });
  connect(m_list, &QListWidget::currentItemChanged, this, [this] { updateButtons(); });
  connect(m_assignButton, &QToolButton::clicked, this, [this] {
    const int32_t material = currentMaterial();
    // Without a current item the material is the invalid index and nothing happens. The false
    // leaves out child objects; onAssignMtlToSel takes that choice from its caller.
    if (m_app && material != zvdx::kInvalidMaterialIndex) m_app->onMaterialAssignToSelection(material, false);
  });
  connect(m_selectButton, &QToolButton::clicked, this, &ToviraMaterialBrowserWidget::onSelectByMtl);
  connect(m_pickButton, &QToolButton::clicked, this, &ToviraMaterialBrowserWidget::onGetFromSelected);
  connect(m_thumbnailButton, &QPushButton::clicked, this, &ToviraMaterialBrowserWidget::toggleSettingsPopup);
}

void ToviraMaterialBrowserWidget::buildSettingsPopup() {
  m_settingsPopup = new ToviraToolDialog(true, false, m_dialogParent);
  m_settingsPopup->setMinimumWidth(270);
  auto* grid = new QGridLayout(m_settingsPopup);
  auto* box = new QGroupBox(tr("Preview scene settings"), m_settingsPopup);
  // buildPreviewControls finds the box by this name when the first core is made and replaces its
  // contents.
  box->setObjectName(QStringLiteral("toolBox"));
  grid->addWidget(box, 0, 0);
  auto* close = new QPushButton(m_settingsPopup);
  close->setIcon(iconOf(":/res/icons/close.svg"));
  close->setText(QString());
  close->setIconSize(QSize(12, 12));
  close->setFixedSize(21, 21);
  close->setObjectName(QStringLiteral("closeButton"));
  grid->addWidget(close, 0, 0, Qt::AlignRight | Qt::AlignTop);
  // Closing goes through the Thumbnail button, so both ways of closing end in toggleSettingsPopup.
  connect(close, &QPushButton::clicked, m_thumbnailButton, &QPushButton::click);

  auto* boxLayout = new ToviraGroupBoxLayout(box);
  boxLayout->setContentsMargins(10, 35, 10, 10);
  const int row = addSpacerRow(boxLayout);
  boxLayout->addWidget(new QLabel(tr("Not available until a thumbnail is requested."), box), row, 0, 1, 2);
}

void ToviraMaterialBrowserWidget::toggleSettingsPopup() {
  if (m_settingsPopup->isVisible()) {
    m_settingsPopup->hide();
    return;
  }
  m_settingsPopup->show();
  m_settingsPopup->activateWindow();
  placePopupBeside(m_settingsPopup, this);
}

// --- Materials ---

void ToviraMaterialBrowserWidget::refreshList() {
  // The listed items go with the list's clear, the others here.
  for (Entry& entry : m_entries)
    if (entry.item && entry.item->listWidget() != m_list) delete entry.item;
  m_entries.clear();
  m_materials.clear();
  if (m_list) m_list->clear();
  m_requests.clear();
  // Only the counts go: which kinds are shown is the user's choice and holds for the next set of
  // materials.
  for (TypeFilterEntry& row : m_filter) row.count = 0;
  m_byName.setCount(0);
  m_byCreation.setCount(0);
}

void ToviraMaterialBrowserWidget::addMaterial(const MaterialInfo& info) {
  const auto found = m_materials.find(info.material);
  // The first entry for a material wins; a repeat is ignored, so the kind counts stay right.
  if (found != m_materials.end()) return;
  m_materials.findOrInsert(info.material, int32_t(m_entries.size()));
  // The folded name is kept so that a search does not fold every name at each keystroke.
  m_entries.push_back(Entry{info, QString::fromUtf8(info.displayName).toCaseFolded(), nullptr, false});
  // A kind outside the table is not counted, and rebuildList leaves such an entry out.
  if (info.kind >= 0 && info.kind < kKinds) ++m_filter[size_t(info.kind)].count;
  // An order made before this material would leave it out.
  m_byName.setCount(0);
  m_byCreation.setCount(0);
}

// The pointer leads into m_entries and holds until the next addMaterial or refreshList; it is null
// for an unknown material.
const ToviraMaterialBrowserWidget::MaterialInfo* ToviraMaterialBrowserWidget::materialInfo(
    int32_t material) const {
  const auto found = m_materials.find(material);
  return found == m_materials.end() ? nullptr : &m_entries[size_t(found.value())].info;
}

// Null also for a known material that has not been listed yet, as rebuildList makes items on
// demand.
QListWidgetItem* ToviraMaterialBrowserWidget::itemOfMaterial(int32_t material) const {
  const auto found = m_materials.find(material);
  return found == m_materials.end() ? nullptr : m_entries[size_t(found.value())].item;
}

int32_t ToviraMaterialBrowserWidget::materialOfItem(const QListWidgetItem* item) {
  if (!item) return zvdx::kInvalidMaterialIndex;
  const QVariant material = item->data(kMaterialRole);
  return material.isValid() ? material.toInt() : zvdx::kInvalidMaterialIndex;
}

int32_t ToviraMaterialBrowserWidget::currentMaterial() const { return materialOfItem(m_list->currentItem()); }

// --- Kind filter ---

void ToviraMaterialBrowserWidget::rebuildFilterMenu() {
  // removeAction only detaches: the actions belong to this widget and are added again below, with
  // their check boxes.
  for (QAction* action : m_filterButton->actions()) m_filterButton->removeAction(action);
  // The separator needs something on both sides: materials of kinds 3 and 20 bring it in, kinds 3
  // and 5 alone do not.
  bool firstGroup = false, secondGroup = false;
  for (int kind = 0; kind <= kFirstGroupEnd; ++kind)
    firstGroup = firstGroup || m_filter[size_t(kind)].count > 0;
  for (int kind = kSecondGroupStart; kind < kKinds; ++kind)
    secondGroup = secondGroup || m_filter[size_t(kind)].count > 0;

  for (int kind = 0; kind < kKinds; ++kind) {
    TypeFilterEntry& row = m_filter[size_t(kind)];
    if (kind == kGroupBorderKind) {
      if (!firstGroup || !secondGroup) continue;
      if (!row.menuAction) {
        row.menuAction = new QWidgetAction(this);
        row.menuAction->setSeparator(true);
      }
      m_filterButton->addAction(row.menuAction);
      continue;
    }
    if (row.count <= 0) continue;
    if (!row.menuAction) {
      row.menuAction = new QWidgetAction(this);
      row.checkBox = new QCheckBox;
      row.checkBox->setToolTip(tr("Ctrl-click to solo."));
      row.menuAction->setDefaultWidget(row.checkBox);
      connect(row.checkBox, &QCheckBox::toggled, this,
              [this, kind](bool checked) { toggleTypeFilter(kind, checked); });
    }
    row.checkBox->setText(QString::fromUtf8(zvdx::materialKindName(kind)) +
                          QStringLiteral(" (%1)").arg(row.count));
    {
      // Without the block, setChecked would run toggleTypeFilter and rebuild the list for each
      // differing box.
      const QSignalBlocker blocker(row.checkBox);
      row.checkBox->setChecked(row.shown);
    }
    m_filterButton->addAction(row.menuAction);
  }
}

// A plain click shows or hides one kind. Ctrl-click on a kind shows it alone, and a second
// Ctrl-click on it brings back the kinds saved at the first. With kinds 1 and 5 shown, Ctrl-click
// on 5 leaves 5, and doing it again gives 1 and 5.
void ToviraMaterialBrowserWidget::toggleTypeFilter(int kind, bool checked) {
  if (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) {
    const bool restoring = m_soloKind == kind;
    for (int k = 0; k < kKinds; ++k) {
      TypeFilterEntry& row = m_filter[size_t(k)];
      if (row.count <= 0) continue;
      // row.shown still holds the state before this click, since nothing has copied the box's new
      // tick into it, so that is what is saved.
      if (!restoring) row.savedShown = row.shown;
      row.shown = restoring ? row.savedShown : k == kind;
      if (row.checkBox) {
        // This also corrects the clicked box: soloing a kind that was shown has just unticked it,
        // and it must be ticked again. The block keeps these changes from calling back in here.
        const QSignalBlocker blocker(row.checkBox);
        row.checkBox->setChecked(row.shown);
      }
    }
    m_soloKind = restoring ? kNoSolo : kind;
  } else {
    m_filter[size_t(kind)].shown = checked;
  }
  rebuildList(true);
}

// --- The list ---

const ZUtils::Table<int32_t>& ToviraMaterialBrowserWidget::chosenOrder() {
  // Gives indices into m_entries, sorted on demand; a count of zero means not made since the last
  // change. Sorting indices leaves the entries in place, which m_materials relies on. Both orders
  // are cached, so switching back and forth between name and creation does not sort again.
  const bool byName = m_sortByName->isChecked();
  ZUtils::Table<int32_t>& order = byName ? m_byName : m_byCreation;
  if (order.count == 0 && !m_entries.empty()) {
    order.setCount(int32_t(m_entries.size()));
    for (int32_t i = 0; i < order.count; ++i) order[i] = i;
    const std::vector<Entry>& entries = m_entries;
    if (byName) {
      materialsort::quickSort(order.items, order.count, [&entries](int32_t a, int32_t b) {
        const QByteArray& x = entries[size_t(a)].info.displayName;
        const QByteArray& y = entries[size_t(b)].info.displayName;
        return materialsort::compareNamesNoCase(x.constData(), x.size(), y.constData(), y.size()) < 0;
      });
      ++nameSorts;
    } else {
      materialsort::quickSort(order.items, order.count, [&entries](int32_t a, int32_t b) {
        return entries[size_t(a)].info.creationIndex < entries[size_t(b)].info.creationIndex;
      });
      ++creationSorts;
    }
  }
  return order;
}

ToviraMaterialListItem* ToviraMaterialBrowserWidget::makeItem(const Entry& entry) {
  static const QIcon placeholder = iconOf(kPlaceholderIcon);
  const QString name = QString::fromUtf8(entry.info.displayName);
  auto* item = new ToviraMaterialListItem(name);
  item->setToolTip(name);
  item->setIcon(placeholder);
  // A stamp of -1 with no pixmap beside it tells requestThumbnail that no image exists yet for
  // that column count.
  for (int columns = 1; columns <= 4; ++columns) item->setData(kStampRole + columns, qint64(-1));
  item->setData(kMaterialRole, entry.info.material);
  ++itemsCreated;
  return item;
}

// resetReveal drops the marks set by onGetFromSelected, so the user's own filtering takes full
// effect; onGetFromSelected itself passes false, or its mark would be gone before use.
void ToviraMaterialBrowserWidget::rebuildList(bool resetReveal) {
  ZUtils::Timer timer;
  const int64_t startMs = m_app ? m_app->loadClockMs() : 0;
  QListWidgetItem* current = m_list->currentItem();
  std::vector<ToviraMaterialListItem*> listed;
  {
    // A case-insensitive match is a match of the case-folded texts.
    const QString search = m_search->text().toCaseFolded();
    const ZUtils::Table<int32_t>& order = chosenOrder();
    const bool descending = m_descending->isChecked();
    listed.reserve(size_t(order.count));
    for (int32_t n = 0; n < order.count; ++n) {
      // One ascending order serves both directions: of 5 entries, descending reads positions 4, 3,
      // 2, 1, 0.
      Entry& entry = m_entries[size_t(order[descending ? order.count - 1 - n : n])];
      const int kind = entry.info.kind;
      if (kind < 0 || kind >= kKinds) continue;
      if (resetReveal) entry.reveal = false;
      // A revealed entry passes both the kind filter and the search, so the material picked from
      // an object is listed even when either would hide it.
      if (!m_filter[size_t(kind)].shown && !entry.reveal) continue;
      if (!search.isEmpty() && !entry.reveal && !entry.searchText.contains(search, Qt::CaseSensitive))
        continue;
      // Kept from then on, so a material that was filtered out returns with its thumbnail.
      if (!entry.item) entry.item = makeItem(entry);
      listed.push_back(entry.item);
    }
    // Items leaving move the current item on; it is set once at the end.
    const QSignalBlocker blocker(m_list);
    m_list->showItems(listed);
  }
  // The remembered item stays current only when it is listed again.
  m_list->setCurrentItem(current && current->listWidget() == m_list ? current : nullptr);
  m_list->relayoutIcons();
  // The current item may have changed while signals were blocked, in which case the connected
  // update did not run.
  updateButtons();

  const int64_t took = m_app ? m_app->loadClockMs() - startMs : timer.elapsed(ZUtils::Timer::kMilliseconds);
  if (took > kSlowRebuildMs) logDebug("Recreating material list UI took %d ms.", int(took));
}

// --- Buttons ---

void ToviraMaterialBrowserWidget::updateButtons() {
  // Assigning needs a material and an object, selecting by material needs the first and picking
  // needs the second; the tooltips add a line for each thing missing. objectsSelected is read at
  // the time of the call, so after it changes this has to run again.
  const bool current = m_list->currentItem() != nullptr;
  m_assignButton->setEnabled(objectsSelected && current);
  m_assignButton->setToolTip(tr(kAssignToolTip) + (objectsSelected ? QString() : tr(kNoObjectNote)) +
                             (current ? QString() : tr(kNoMaterialNote)));
  m_selectButton->setEnabled(current);
  m_selectButton->setToolTip(tr(kSelectToolTip) + (current ? QString() : tr(kNoMaterialNote)));
  m_pickButton->setEnabled(objectsSelected);
  m_pickButton->setToolTip(tr(kPickToolTip) + (objectsSelected ? QString() : tr(kNoObjectNote)));
}

void ToviraMaterialBrowserWidget::updateSortIcon() {
  const bool byName = m_sortByName->isChecked();
  const bool descending = m_descending->isChecked();
  const char* icon =
      byName ? (descending ? ":/res/icons/sort_name_descending.svg" : ":/res/icons/sort_name_ascending.svg")
             : (descending ? ":/res/icons/sort_creation_descending.svg"
                           : ":/res/icons/sort_creation_ascending.svg");
  m_sortButton->setIcon(iconOf(icon));
}

void ToviraMaterialBrowserWidget::onSelectByMtl() {
  const int32_t material = currentMaterial();
  if (m_app && material != zvdx::kInvalidMaterialIndex) m_app->onMaterialSelectBy(material);
}

void ToviraMaterialBrowserWidget::onAssignMtlToSel(bool withChildren) {
  const int32_t material = currentMaterial();
  if (m_app && material != zvdx::kInvalidMaterialIndex)
    m_app->onMaterialAssignToSelection(material, withChildren);
}

void ToviraMaterialBrowserWidget::onGetFromSelected() {
  int32_t material = zvdx::kInvalidMaterialIndex;
  if (m_app && m_app->selectedObjects.count() > 0) {
    // Just the first object of the selection decides. Its id is used as a row of objectEntries, so
    // it is checked against both ends first.
    const zvdx::MovableUID first = *m_app->selectedObjects.begin();
    const std::vector<ToviraApp::ObjectEntry>& rows = m_app->objectEntries();
    if (first >= 0 && size_t(first) < rows.size()) material = rows[size_t(first)].currentMaterial;
  }
  bool cleared = false;
  // An earlier pick may still hold another entry in the list against the filter; at most the
  // picked one keeps its mark.
  for (Entry& entry : m_entries)
    if (entry.info.material != material && entry.reveal) {
      entry.reveal = false;
      cleared = true;
    }
  const auto found = material == zvdx::kInvalidMaterialIndex ? m_materials.end() : m_materials.find(material);
  // Without a known material no item is chosen, and the list is rebuilt only when a mark was
  // removed.
  if (found == m_materials.end()) {
    if (cleared) rebuildList(false);
    return;
  }
  // The reference outlives the rebuilds below, which add no entries.
  Entry& entry = m_entries[size_t(found.value())];
  if (!entry.item || entry.item->listWidget() != m_list) {
    // Hidden by filter or search, or never listed: the mark brings it in without changing the
    // filter settings the user sees.
    entry.reveal = true;
    rebuildList(false);
  } else if (cleared) {
    rebuildList(false);
  }
  // Read after the rebuild, which may only now have made the item.
  m_list->setCurrentItem(entry.item);
}
