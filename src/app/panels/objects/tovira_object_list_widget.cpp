/*
 * Shows the connections into one graph slot as rows and edits them by changing the graph, not the
 * rows. A pick or a removal opens a pending action, changes the graph and collects the changes
 * that come back through onConnectionChanged; finishEdit then pushes them as one undo step. The
 * same callback posts a refresh event, which rebuilds the rows and both maps from the graph. Until
 * that event runs the rows can lag behind, so questions of membership go to the graph itself.
 * Without a scene the list stays empty and edits do nothing.
 */
#include "app/panels/objects/tovira_object_list_widget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <climits>
#include <utility>

#include "app/project/graph_add_remove_conn_action.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"
#include "ui/widgets/tovira_small_widgets.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

constexpr int kStatusMilliseconds = 10000;
constexpr char kEditName[] = "Modify object list";

}  // namespace

ToviraObjectListWidget::ToviraObjectListWidget(const QString& labelText, ToviraApp* app, zvdx::Scene* scene,
                                               zvdx::GraphSlot listSlot, bool singleItem, QWidget* parent)
    : QWidget(parent),
      m_app(app),
      m_scene(scene),
      m_ownerId(listSlot.nodeId),
      m_slotName(listSlot.slotName ? listSlot.slotName : ""),
      m_singleItem(singleItem) {
  if (!labelText.isEmpty()) m_label = new QLabel(labelText);
  m_list = new ToviraSizeHint<QListWidget>;
  m_list->hint = QSize(256, 100);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_pickButton = new QPushButton(QIcon(QStringLiteral(":/res/icons/pick_icon.svg")), QString());
  m_pickButton->setProperty("tighter", true);
  m_pickButton->setCheckable(true);
  m_pickButton->setToolTip(tr("Pick scene object(s)"));
  m_removeButton = new QPushButton(QIcon(QStringLiteral(":/res/icons/trash_icon.svg")), QString());
  m_removeButton->setProperty("tighter", true);
  m_removeButton->setToolTip(tr("Delete selected object(s) from the list"));

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  int row = 0;
  if (m_label) grid->addWidget(m_label, row++, 0, 1, 2);
  auto* buttons = new QWidget;
  auto* bar = new QGridLayout(buttons);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(0);
  bar->addWidget(m_pickButton, 0, 0);
  bar->setColumnStretch(1, 1);
  bar->addWidget(m_removeButton, 0, 2);
  grid->addWidget(buttons, row++, 0, 1, 2);
  grid->addWidget(m_list, row, 0, 1, 2);

  if (m_scene) {
    // The `this->` is needed because the constructor's parameter of the same name hides the
    // method.
    m_scene->graph.addObserver(this->listSlot(), this);
    m_observing = true;
  }
  connect(m_pickButton, &QPushButton::clicked, this, &ToviraObjectListWidget::onPickClicked);
  connect(m_removeButton, &QPushButton::clicked, this, &ToviraObjectListWidget::onRemoveClicked);
  // A current row set by the user is not the hovered object's.
  connect(
      m_list, &QListWidget::currentItemChanged, this, [this] { m_hoverId = -1; }, Qt::DirectConnection);
  refresh();
}

ToviraObjectListWidget::~ToviraObjectListWidget() {
  // onGraphCleared lowers the flag, so a graph that was cleared is not asked to drop this
  // observer.
  if (m_observing && m_scene) m_scene->graph.removeObserver(listSlot(), this);
  m_observing = false;
  // Ends the pick mode, so the application does not keep this list as its pick target after it is
  // destroyed.
  if (m_picking && m_app) m_app->setPickList(nullptr);
}

QListWidget* ToviraObjectListWidget::listWidget() const { return m_list; }

void ToviraObjectListWidget::onPickClicked() {
  // A click while already picking passes null, which asks the application to end the mode.
  if (m_app) m_app->setPickList(m_picking ? nullptr : this);
  // The button shows the mode the application set, not the click.
  m_pickButton->setChecked(m_picking);
}

void ToviraObjectListWidget::setPicking(bool picking) {
  m_picking = picking;
  m_pickButton->setChecked(picking);
  // Clears only a row that hovering made current. When the user chooses another row, m_hoverId
  // falls to -1 and that row stays.
  if (!picking && m_hoverId >= 0) m_list->setCurrentItem(nullptr);
}

bool ToviraObjectListWidget::hoverObject(int uid) {
  if (uid < 0 || !m_picking || !m_scene) return false;
  if (auto it = m_rowOfObject.find(uid); it != m_rowOfObject.end()) {
    m_list->setCurrentItem(it.value());
    // Set after the row, because setCurrentItem can emit currentItemChanged, whose handler resets
    // m_hoverId to -1.
    m_hoverId = uid;
  } else if (m_hoverId >= 0) {
    m_list->setCurrentItem(nullptr);
  }
  // Asked of the graph and not of m_rowOfObject, which lacks objects without a name and changes
  // made since the last refresh.
  return !m_scene->graph.isConnected({zvdx::Graph::kObjectNode, uid, nullptr}, listSlot());
}

void ToviraObjectListWidget::beginEdit() {
  m_pendingAction =
      std::make_unique<GraphAddRemoveConnAction>(m_scene ? &m_scene->graph : nullptr, kEditName);
}

void ToviraObjectListWidget::finishEdit() {
  // Moved out first, so m_pendingAction is null during the push and onConnectionChanged adds
  // nothing more to this action.
  std::unique_ptr<GraphAddRemoveConnAction> action = std::move(m_pendingAction);
  // An edit that changed nothing has no records and leaves no undo step.
  if (action && action->recordCount() > 0 && m_app) m_app->pushUndoAction(std::move(action));
}

void ToviraObjectListWidget::showStatus(const QString& text) {
  if (MainWindowServices* window = m_app ? m_app->mainWindow() : nullptr)
    window->showStatusMessage(text, kStatusMilliseconds);
}

void ToviraObjectListWidget::pickObject(int uid, bool remove) {
  // An object never becomes a member of its own list.
  if (uid < 0 || !m_picking || uid == m_ownerId || !m_scene) return;
  zvdx::Graph& graph = m_scene->graph;
  beginEdit();
  const zvdx::GraphSlot source{zvdx::Graph::kObjectNode, uid, nullptr};
  if (remove) {
    // Kind 0 names the connections the user made, so one from the scene file stays even when its
    // object is picked for removal.
    graph.disconnect(source, listSlot(), 0);
  } else {
    if (m_singleItem) {
      const zvdx::Graph::ConnectionList* members = graph.connectionsTo(listSlot());
      if (members && members->head()) {
        // A member of another kind is read-only, so the pick is refused before the graph is
        // touched, and finishEdit drops the empty action.
        if (members->head()->kind() != 0) {
          showStatus(
              tr("WARNING: Only a single item is allowed in this object list. Cannot replace external "
                 "connection."));
          finishEdit();
          m_hoverId = uid;
          return;
        }
        // This removal and the connect below are recorded in the same pending action, so a single
        // undo covers both.
        graph.removeAllConnections(listSlot());
        showStatus(
            tr("WARNING: Only a single item is allowed in this object list. Replacing existing connection."));
      }
    }
    // An object that is already in the list through the scene file is not added a second time as a
    // user connection.
    if (!graph.isConnectedWithKind(source, listSlot(), 1)) graph.connect(source, listSlot(), 0);
  }
  finishEdit();
  // Remembered so that the posted refresh, if picking is still on, makes the new member's row
  // current through hoverObject.
  m_hoverId = uid;
}

void ToviraObjectListWidget::onRemoveClicked() {
  if (!m_scene) return;
  // Holds off the rebuild while raised: refresh deletes the row items that the loop below still
  // reads.
  ++m_editDepth;
  beginEdit();
  zvdx::Graph& graph = m_scene->graph;
  for (QListWidgetItem* item : m_list->selectedItems()) {
    auto it = m_rowConnections.find(item);
    if (it == m_rowConnections.end()) continue;
    zvdx::Graph::ConnectionKey key = it.value();
    // Only what the user made goes: a scene-file row is never selectable,
    // and the kind is forced all the same.
    key.kind = 0;
    const zvdx::GraphSlot source{key.source.nodeType, key.source.nodeId, nullptr};
    // The row may be older than the graph, so the connection is looked up before it is removed.
    // Three selected rows give three removals but one undo step.
    if (graph.isConnectedWithKind(source, listSlot(), 0)) graph.removeConnection(key);
  }
  finishEdit();
  --m_editDepth;
}

// With no edit open, as when a change comes from undo or from elsewhere, the rows are refreshed
// and nothing is recorded.
void ToviraObjectListWidget::onConnectionChanged(const zvdx::Graph::ConnectionKey& key, int64_t sequence,
                                                 bool removed) {
  scheduleRefresh();
  if (m_pendingAction) m_pendingAction->addRecord(key, sequence, removed);
}

void ToviraObjectListWidget::onGraphCleared() {
  m_observing = false;
  m_rowConnections.clear();
  m_rowOfObject.clear();
}

// The flag merges changes: five connections removed in a row post one event and cause one rebuild.
// INT_MIN is the lowest priority, so other events already queued go first.
void ToviraObjectListWidget::scheduleRefresh() {
  if (m_refreshPosted) return;
  m_refreshPosted = true;
  QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kRefreshEvent)), INT_MIN);
}

bool ToviraObjectListWidget::event(QEvent* e) {
  if (e->type() != QEvent::Type(kRefreshEvent)) return QWidget::event(e);
  // Lowered before the rebuild, so a change that arrives during it can post a new event.
  m_refreshPosted = false;
  if (m_editDepth > 0) {
    // A removal in progress rebuilds once, after its last change.
    m_refreshPosted = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kRefreshEvent)), INT_MIN);
  } else {
    refresh();
  }
  return true;
}

void ToviraObjectListWidget::refresh() {
  // Clearing the list can fire currentItemChanged, which resets m_hoverId, so the value is kept
  // aside and put back.
  const int hover = m_hoverId;
  m_list->clear();
  m_rowConnections.clear();
  m_rowOfObject.clear();
  m_hoverId = hover;
  if (!m_scene) return;

  const zvdx::Graph::ConnectionList* members = m_scene->graph.connectionsTo(listSlot());
  for (const zvdx::Graph::Connection* c = members ? members->head() : nullptr; c;
       c = c->next(zvdx::Graph::kByTargetSlot)) {
    // Sources that are not objects, and objects without a name, get no row, so the list can show
    // fewer entries than the slot has connections.
    if (c->sourceType() != zvdx::Graph::kObjectNode) continue;
    const zvdx::MovableUID id = c->sourceId();
    const ZUtils::CharString& name = m_scene->objects.getName(id);
    if (!name.ptr() || !*name.ptr()) continue;
    QString text = QString::fromUtf8(name.ptr());
    auto* item = new QListWidgetItem;
    if (c->kind() != 0) {
      text += tr(" (read-only)");
      // Being unselectable keeps the row out of selectedItems, from which onRemoveClicked takes
      // its work.
      item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
      item->setToolTip(
          tr("Item relationship defined in external file (e.g. zvscene), so it cannot be removed."));
    }
    item->setText(text);
    // The full key is kept with the row, so a removal can name this very connection.
    m_rowConnections[item] = c->key();
    m_rowOfObject[id] = item;
    m_list->addItem(item);
  }
  // The items are new, so the hovered object's row has to be found again; a hover id of -1 returns
  // at once.
  if (m_picking) hoverObject(hover);
}
