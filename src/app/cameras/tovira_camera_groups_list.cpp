/*
 * Applies adding, moving, dropping and deleting of cameras to the card list that holds them, then
 * writes the resulting order back to the application. listOf picks the list from a group index,
 * the list changes its cards, and collectIntoApplication renumbers them and refills the camera
 * vector, so a change to a list has to be followed by that call. Creating or deleting a group also
 * goes through rebuildLayout, which puts the remaining lists into a new scroll area. Restoring a
 * project starts from cameras waiting in the ungrouped list and deals them out to the groups.
 */
#include "app/cameras/tovira_camera_groups_list.h"

#include <QGridLayout>
#include <QLayout>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>

#include "app/cameras/cameras_application.h"
#include "app/cameras/tovira_camera_group.h"
#include "app/cameras/tovira_camera_widget.h"
#include "app/panels/panels_application.h"
#include "app/panels/tovira_scene_states_chooser_widget.h"
#include "app/project/camera_config.h"

namespace {

constexpr int kSpacing = 4;

// The widget must have no layout when this runs, because Qt does not install a second one. Callers
// working on an existing widget delete its layout first.
QGridLayout* newGrid(QWidget* on) {
  auto* grid = new QGridLayout(on);
  grid->setSpacing(kSpacing);
  grid->setContentsMargins(0, 0, 0, 0);
  return grid;
}

}  // namespace

// --- One list of cards ---

ToviraCameraWidgetsList::ToviraCameraWidgetsList(int groupIndex, CamerasApplication* app, QWidget* parent)
    : QWidget(parent), m_groupIndex(groupIndex), m_app(app) {
  relayout();
}

// The index goes into the cameras as well, because drags, delete requests and the home prefix read
// it from the camera and not from the list.
void ToviraCameraWidgetsList::setGroupIndex(int groupIndex) {
  m_groupIndex = groupIndex;
  for (ToviraCameraWidget* card : m_cards)
    if (CameraConfig* camera = card->camera()) camera->groupIndex = groupIndex;
}

void ToviraCameraWidgetsList::relayout() {
  // Deleting the layout leaves the cards alone: they are children of the widget, not of the
  // layout.
  delete layout();
  QGridLayout* grid = newGrid(this);
  for (int i = 0; i < m_cards.size(); ++i) grid->addWidget(m_cards[i], i, 0, 1, 2);
}

ToviraCameraWidget* ToviraCameraWidgetsList::cardFor(const CameraConfig* camera) const {
  const int i = indexOf(camera);
  return i < 0 ? nullptr : m_cards[i];
}

int ToviraCameraWidgetsList::indexOf(const CameraConfig* camera) const {
  for (int i = 0; i < m_cards.size(); ++i)
    if (m_cards[i]->camera() == camera) return i;
  return -1;
}

ToviraCameraWidget* ToviraCameraWidgetsList::insertCamera(ToviraCameraWidget* card, CameraConfig* camera,
                                                          int provisionalIndex, const CameraConfig* reference,
                                                          bool above) {
  if (card) {
    // setParent hides a widget, so a card taken from another list has to be shown again.
    card->setParent(this);
    card->show();
  } else {
    card = new ToviraCameraWidget(camera, provisionalIndex, m_app, this);
  }
  // A reference that is null or not in this list sends the card to the end. With the reference at
  // position 2, above inserts at 2 and below at 3.
  const int at = reference ? indexOf(reference) : -1;
  if (at < 0)
    m_cards.append(card);
  else
    m_cards.insert(above ? at : at + 1, card);
  relayout();
  return card;
}

// The card stays a child widget of this list until insertCamera gives it a new parent, so the
// caller has to place or delete it.
ToviraCameraWidget* ToviraCameraWidgetsList::takeCamera(const CameraConfig* camera) {
  const int i = indexOf(camera);
  if (i < 0) return nullptr;
  ToviraCameraWidget* card = m_cards.takeAt(i);
  relayout();
  return card;
}

void ToviraCameraWidgetsList::deleteCamera(CameraConfig* camera) {
  ToviraCameraWidget* card = takeCamera(camera);
  if (!card) return;
  // The card may be the sender of the signal being handled, so it is only hidden here and
  // destroyed once control is back in the event loop.
  card->hide();
  card->deleteLater();
  m_app->onCamDelete(camera);
}

// base is the global position of the first card: three cards with base 4 are numbered 4, 5 and 6.
void ToviraCameraWidgetsList::collectInto(QVector<CameraConfig*>& cameras, int base) {
  for (int i = 0; i < m_cards.size(); ++i) {
    cameras.append(m_cards[i]->camera());
    if (m_cards[i]->index() != base + i) m_cards[i]->setIndex(base + i);
  }
}

// The target is an insertion position, worked out before the card is taken out. In a group of A,
// B, C, D, moving A below C gives d = 0 and e = 3; taking A out shifts the rest by one, so e
// becomes 2 and the order is B, C, A, D.
void ToviraCameraWidgetsList::moveCamera(const CameraConfig* source, const CameraConfig* reference, bool above) {
  const int d = indexOf(source);
  int e = indexOf(reference);
  if (d < 0 || e < 0) return;
  if (!above) ++e;
  // The home camera stays first.
  if (m_groupIndex == -1 && (d <= 0 || e <= 0)) return;
  if (d == e) return;
  ToviraCameraWidget* card = m_cards.takeAt(d);
  if (d < e) --e;
  if (e >= m_cards.size())
    m_cards.append(card);
  else
    m_cards.insert(e, card);
  relayout();
}

void ToviraCameraWidgetsList::clearCards() {
  // m_cards is emptied before the loop, so anything onCamDelete calls back into this list finds no
  // cards. The cards live until the event loop deletes them, which is why camera() can still be
  // read after deleteLater.
  const QVector<ToviraCameraWidget*> cards = std::exchange(m_cards, {});
  for (ToviraCameraWidget* card : cards) {
    card->hide();
    card->deleteLater();
    m_app->onCamDelete(card->camera());
  }
  relayout();
}

// --- The panel ---

ToviraCameraGroupsList::ToviraCameraGroupsList(CamerasApplication* app, QWidget* parent)
    : QWidget(parent), m_app(app) {
  m_cardList = new ToviraCameraWidgetsList(-1, app, this);
  // Reads m_scrollArea at each call, since rebuildLayout replaces the scroll area.
  scrollTo = [this](QWidget* widget) { showInCameraList(*m_scrollArea, widget); };
  rebuildLayout();
}

void ToviraCameraGroupsList::rebuildLayout() {
  // The old scroll area goes, its container with it; the lists stay.
  QScrollArea* old = m_scrollArea;
  auto* container = new QWidget;
  QGridLayout* grid = newGrid(container);
  int row = 0;
  // addWidget moves the lists into the new container. This must happen before the old scroll area
  // is deleted, or they would be destroyed with it. With two groups the rows are 0 for the
  // ungrouped list, 1 and 2 for the groups and 3 for the spacer.
  grid->addWidget(m_cardList, row++, 0, 1, 2);
  for (ToviraCameraGroup* group : m_groups) grid->addWidget(group, row++, 0, 1, 2);
  grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 0, 1, 2);
  grid->setRowStretch(row, 1);

  m_scrollArea = new QScrollArea;
  m_scrollArea->setFrameShape(QFrame::NoFrame);
  m_scrollArea->setFrameShadow(QFrame::Plain);
  m_scrollArea->setWidgetResizable(true);
  m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scrollArea->setWidget(container);
  delete layout();
  newGrid(this)->addWidget(m_scrollArea, 0, 0);
  delete old;
  // The scroll bar is new with each scroll area, so the connection has to be made again.
  connect(m_scrollArea->verticalScrollBar(), &QScrollBar::rangeChanged, this,
          &ToviraCameraGroupsList::onCamListRangeChange_internal);
  restartScrollTimer();
}

// An index without a group, -1 included, gives the ungrouped list, so callers need no range check.
ToviraCameraWidgetsList* ToviraCameraGroupsList::listOf(int groupIndex) const {
  if (groupIndex < 0 || groupIndex >= m_groups.size()) return m_cardList;
  return m_groups[groupIndex]->cardList();
}

// Walks the lists in panel order and subtracts the size of each one passed. With 3 ungrouped cards
// and 2 in group 0, index 4 becomes 1 and picks the group's second card.
CameraConfig* ToviraCameraGroupsList::cameraAt(int globalIndex) const {
  if (globalIndex < 0) return nullptr;
  const ToviraCameraWidgetsList* lists = m_cardList;
  for (int g = -1; g < m_groups.size(); ++g) {
    lists = g < 0 ? m_cardList : m_groups[g]->cardList();
    if (globalIndex < lists->cards().size()) return lists->cards()[globalIndex]->camera();
    globalIndex -= int(lists->cards().size());
  }
  return nullptr;
}

// For a camera in no list the result is the total count, not -1.
int ToviraCameraGroupsList::indexOf(const CameraConfig* camera) const {
  int base = 0;
  for (int g = -1; g < m_groups.size(); ++g) {
    const ToviraCameraWidgetsList* list = g < 0 ? m_cardList : m_groups[g]->cardList();
    const int i = list->indexOf(camera);
    if (i >= 0) return base + i;
    base += int(list->cards().size());
  }
  return base;
}

int ToviraCameraGroupsList::cameraCount() const {
  int n = int(m_cardList->cards().size());
  for (const ToviraCameraGroup* group : m_groups) n += int(group->cardList()->cards().size());
  return n;
}

ToviraCameraWidget* ToviraCameraGroupsList::cardFor(const CameraConfig* camera) const {
  if (ToviraCameraWidget* card = m_cardList->cardFor(camera)) return card;
  for (const ToviraCameraGroup* group : m_groups)
    if (ToviraCameraWidget* card = group->cardList()->cardFor(camera)) return card;
  return nullptr;
}

ToviraCameraWidget* ToviraCameraGroupsList::currentCard() const { return m_currentCard; }

CameraConfig* ToviraCameraGroupsList::currentCamera() const {
  return m_currentCard ? m_currentCard->camera() : nullptr;
}

void ToviraCameraGroupsList::collectCameras(QVector<CameraConfig*>& cameras) {
  // Each list takes its base from the size reached so far, so the vector has to start empty for
  // the numbers to run from 0 across the groups.
  cameras.clear();
  m_cardList->collectInto(cameras, 0);
  for (ToviraCameraGroup* group : m_groups) group->cardList()->collectInto(cameras, int(cameras.size()));
}

void ToviraCameraGroupsList::collectIntoApplication() { collectCameras(m_app->cameraVector()); }

void ToviraCameraGroupsList::addCamera(ToviraCameraWidget* card, CameraConfig* camera, int groupIndex,
                                       bool makeCurrent, const CameraConfig* reference, bool above) {
  // Counted before the insertion, so a new card starts with the number of the last place;
  // collectIntoApplication corrects it when the card lands elsewhere.
  const int n = cameraCount();
  const bool made = !card;
  ToviraCameraWidgetsList* target = listOf(groupIndex);
  card = target->insertCamera(card, camera, n, reference, above);
  // A camera whose group is not there yet waits ungrouped with its index
  // (a project file's cameras come before its groups).
  camera->groupIndex = groupIndex;
  // If the moved card is already the current one this returns at once, so a move does not repeat
  // the status message.
  if (makeCurrent) setCurrentCamera(camera);
  collectIntoApplication();
  // The new scroll range is known only after the layout has run, so scrolling waits for
  // rangeChanged.
  m_scrollToCameraPending = true;
  if (m_cardList->cards().size() == 1 && card->layout()) {
    QLayout* cardLayout = card->layout();
    // Room for about three cards: a card layout with minimum height 80 and margin 2 gives 3 * 80 +
    // 2 * 2 = 244.
    setMinimumHeight(3 * cardLayout->minimumSize().height() + 2 * cardLayout->margin());
  }
  if (made) {
    // A card moved between lists keeps its connections; connecting it again would run each slot
    // twice per signal.
    connect(card, &ToviraCameraWidget::cameraDeleted, this, &ToviraCameraGroupsList::onDeleteCamera);
    connect(card, &ToviraCameraWidget::cameraGroupChanged, this, &ToviraCameraGroupsList::onCameraGroupChanged);
    connectScrollRequests(*this, card);
  }
}

// A timer that never ran counts as infinitely old, so a first request is not held back.
int64_t ToviraCameraGroupsList::scrollTimerElapsed() const {
  if (scrollClock) return scrollClock() - m_scrollTimerStart;
  return m_scrollTimer.isValid() ? m_scrollTimer.elapsed() : INT64_MAX;
}

void ToviraCameraGroupsList::restartScrollTimer() {
  if (scrollClock) m_scrollTimerStart = scrollClock();
  m_scrollTimer.restart();
}

void ToviraCameraGroupsList::onRequestScroll(QWidget* widget) {
  if (scrollTo) scrollTo(widget);
}

void ToviraCameraGroupsList::onCamListRangeChange_internal(int, int) {
  // One pending scroll is served per range change, the camera's before the group's. Clearing the
  // flag keeps later range changes from moving the view again.
  if (m_scrollToCameraPending && !m_cardList->cards().isEmpty()) {
    m_scrollArea->ensureWidgetVisible(m_cardList->cards().last(), 0, 0);
    m_scrollToCameraPending = false;
  } else if (m_scrollToGroupPending && !m_groups.isEmpty()) {
    m_scrollArea->ensureWidgetVisible(m_groups.last(), 0, 0);
    m_scrollToGroupPending = false;
  }
}

void ToviraCameraGroupsList::setCurrentCamera(CameraConfig* camera) {
  if (m_currentCard && m_currentCard->camera() == camera) return;
  // The old card is deselected before the lookup, so a camera without a card leaves the panel with
  // no current one.
  if (m_currentCard) m_currentCard->setSelected(false);
  m_currentCard = cardFor(camera);
  if (!m_currentCard) return;
  m_currentCard->setSelected(true);
  m_app->showStatusMessage(tr("Switched to camera %1").arg(camera->objectName()), 10000);
  m_scrollArea->ensureWidgetVisible(m_currentCard, 0, 0);
  // ensureWidgetVisible can also shift the view sideways, and with the horizontal bar switched off
  // the shift would stay.
  m_scrollArea->horizontalScrollBar()->setValue(0);
}

void ToviraCameraGroupsList::onCameraGroupChanged(int sourceGroup, CameraConfig* sourceCamera, int destGroup,
                                                  CameraConfig* destCamera, bool above) {
  if (sourceGroup == destGroup) {
    // moveCamera touches neither the card numbers nor the application's vector, so this branch
    // needs the collection at the end.
    listOf(sourceGroup)->moveCamera(sourceCamera, destCamera, above);
  } else if (ToviraCameraWidget* card = listOf(sourceGroup)->takeCamera(sourceCamera)) {
    addCamera(card, sourceCamera, destGroup, card == m_currentCard, destCamera, above);
  }
  collectIntoApplication();
}

void ToviraCameraGroupsList::onCameraDroppedInGroup(CameraConfig* camera, int sourceGroup, int destGroup) {
  if (ToviraCameraWidget* card = listOf(sourceGroup)->takeCamera(camera))
    addCamera(card, camera, destGroup, card == m_currentCard, nullptr, false);
  collectIntoApplication();
}

void ToviraCameraGroupsList::onDeleteCamera(CameraConfig* camera, int groupIndex) {
  // Cleared by hand because QPointer turns null only when the card is destroyed, and deleteCamera
  // merely schedules that. The label goes before the camera does, as its key is the camera's
  // address.
  if (m_currentCard && m_currentCard->camera() == camera) m_currentCard = nullptr;
  m_sceneStateLabels.remove(camera);
  listOf(groupIndex)->deleteCamera(camera);
  collectIntoApplication();
}

void ToviraCameraGroupsList::onCreateGroup() { onCreateGroup(tr("Group %1").arg(m_groups.size()), -1, -1); }

int ToviraCameraGroupsList::onCreateGroup(const QString& name, int sceneState, int groupIndex) {
  // -1 and -2 both ask for the next position at the end.
  const int index = groupIndex == -1 || groupIndex == -2 ? int(m_groups.size()) : groupIndex;
  auto* group = new ToviraCameraGroup(name, &m_groups, index, sceneState, m_app, this);
  m_groups.append(group);
  connect(group, &ToviraCameraGroup::cameraDropped, this, &ToviraCameraGroupsList::onCameraDroppedInGroup);
  connect(group, &ToviraCameraGroup::deleteGroup, this, &ToviraCameraGroupsList::onDeleteGroup);
  connectScrollRequests(*this, group);
  m_scrollToGroupPending = true;
  rebuildLayout();
  return index;
}

void ToviraCameraGroupsList::onDeleteGroup(ToviraCameraGroup* group) {
  // Ignores a group that has left the panel but still waits for its deferred deletion.
  if (!m_groups.contains(group)) return;
  ToviraCameraWidgetsList* list = group->cardList();
  const int count = int(list->cards().size());
  if (count > 0) {
    if (m_currentCard && list->cardFor(m_currentCard->camera())) m_currentCard = nullptr;
    const bool one = count == 1;
    PanelBox box;
    box.title = QStringLiteral("Morva Solvane");
    box.kind = 2;
    box.iconPath = QStringLiteral(":/res/icons/message_warning_icon.svg");
    box.text = tr("You're about to delete a camera group.\nDo you want to keep the %1 out of the groups or delete %2?")
                   .arg(one ? tr("camera") : tr("cameras"), one ? tr("it") : tr("them"));
    box.buttons = {{tr("Keep %1").arg(one ? tr("camera") : tr("cameras")), QStringLiteral("primaryButton"),
                    QMessageBox::Yes, QMessageBox::YesRole},
                   {tr("Delete %1").arg(one ? tr("camera") : tr("cameras")), QStringLiteral("primaryRedButton"),
                    QMessageBox::No, QMessageBox::NoRole}};
    box.standardButtons = QMessageBox::Cancel;
    PanelsApplication* panels = m_app->panelsApplication();
    // Without a panels application the question counts as cancelled, so the group and its cameras
    // stay.
    const int answer = panels ? panels->showPanelBox(this, box) : int(QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) {
      // Takes the first card until none is left and appends each to the ungrouped list, so the
      // cameras keep their order.
      while (!list->cards().isEmpty()) {
        ToviraCameraWidget* card = list->cards().first();
        CameraConfig* camera = card->camera();
        list->takeCamera(camera);
        addCamera(card, camera, -1, card == m_currentCard, nullptr, false);
        collectIntoApplication();
      }
    } else if (answer != QMessageBox::No) {
      return;
    }
  }
  m_groups.removeOne(group);
  // Has to come before clearCards, after which cards() is empty.
  for (ToviraCameraWidget* card : list->cards()) m_sceneStateLabels.remove(card->camera());
  list->clearCards();
  group->hide();
  // Takes the group out of the old container, which rebuildLayout deletes at once. The group may
  // have sent the signal being handled, so it has to last until the event loop.
  group->setParent(nullptr);
  group->deleteLater();
  rebuildLayout();
  collectIntoApplication();
  // Groups behind the gap move up: with group 1 of three gone, group 2 becomes 1.
  renumberGroups();
}

void ToviraCameraGroupsList::renumberGroups() {
  for (int i = 0; i < m_groups.size(); ++i) m_groups[i]->setIndex(i);
}

QVector<CameraGroupInfo> ToviraCameraGroupsList::groupInfos() const {
  QVector<CameraGroupInfo> infos;
  for (const ToviraCameraGroup* group : m_groups) {
    const ToviraCameraGroupControl* header = group->header();
    infos.append({header->name(), header->expanded(), header->sceneStateIndex, -1, group->index(),
                  int(group->cardList()->cards().size())});
  }
  return infos;
}

// Expects the cameras in the ungrouped list already, each still carrying the groupIndex it was
// saved with.
void ToviraCameraGroupsList::restoreGroups(const QVector<CameraGroupInfo>& infos) {
  if (infos.isEmpty()) return;
  auto moveIn = [this](CameraConfig* camera, int groupIndex) {
    ToviraCameraWidget* card = m_cardList->takeCamera(camera);
    addCamera(card, camera, groupIndex, card == m_currentCard, nullptr, false);
    collectIntoApplication();
  };
  auto collapseIfAsked = [this](const CameraGroupInfo& info) {
    // Works on the last group, so it has to directly follow the onCreateGroup that appended it.
    if (!info.visible) m_groups.last()->header()->onToggleGroupVisibility();
  };
  if (infos.first().groupIndex == -2) {
    // Older files: each group's cameras follow one another from the first
    // record's position, and each move takes the next one there.
    const int f = infos.first().firstIndex;
    for (int i = 0; i < infos.size(); ++i) {
      const CameraGroupInfo& info = infos[i];
      const int group = onCreateGroup(info.name, info.sceneStateIndex, -1);
      // f stays put because each move shortens the ungrouped list. With f = 1, cards H, A, B, C
      // and counts 2 and 1, the first group takes A and B and the second takes C. A count that
      // runs past the end just stops.
      for (int k = 0; k < info.cameraCount && f >= 0 && f < m_cardList->cards().size(); ++k)
        moveIn(m_cardList->cards()[f]->camera(), group);
      collapseIfAsked(info);
    }
    return;
  }
  // A group's index is its position: the records' own indices only say
  // which cameras go where, even when a file skips or reorders them.
  // A group the panel held before keeps its place and takes its cameras.
  const int held = int(m_groups.size());
  QVector<int> savedIndices;
  for (const CameraGroupInfo& info : infos) {
    if (savedIndices.contains(info.groupIndex)) continue;
    savedIndices.append(info.groupIndex);
    // Compared with the count before the loop, not the current one. With one group held and
    // records 0, 2, 1, record 2 makes a group at position 1; record 1 must not be taken for it and
    // gets its own at position 2.
    const bool exists = info.groupIndex >= 0 && info.groupIndex < held;
    const int group = exists ? info.groupIndex : onCreateGroup(info.name, info.sceneStateIndex, -1);
    // Collected first because moveIn alters both the list being walked and the camera's
    // groupIndex.
    QVector<CameraConfig*> members;
    for (ToviraCameraWidget* card : m_cardList->cards())
      if (card->camera() && card->camera()->groupIndex == info.groupIndex) members.append(card->camera());
    for (CameraConfig* camera : members) moveIn(camera, group);
    if (!exists) collapseIfAsked(info);
  }
}

// Belongs after restoreGroups, which finds a group's members by the very indices reset here.
void ToviraCameraGroupsList::validateGroupIndices() {
  // An ungrouped camera naming a group is left from a file: its group is
  // missing, or another camera's record took that position.
  for (ToviraCameraWidget* card : m_cardList->cards())
    if (CameraConfig* camera = card->camera(); camera && camera->groupIndex != -1) camera->groupIndex = -1;
}

void ToviraCameraGroupsList::clear() {
  m_currentCard = nullptr;
  m_sceneStateLabels.clear();
  m_cardList->clearCards();
  for (ToviraCameraGroup* group : m_groups) {
    group->cardList()->clearCards();
    group->hide();
    group->setParent(nullptr);
    group->deleteLater();
  }
  // Has to precede rebuildLayout, which would otherwise put the groups awaiting deletion back into
  // the panel.
  m_groups.clear();
  rebuildLayout();
}

int ToviraCameraGroupsList::groupSceneState(int groupIndex) const {
  if (groupIndex < 0 || groupIndex >= m_groups.size()) return -1;
  return m_groups[groupIndex]->header()->sceneStateIndex;
}

QString ToviraCameraGroupsList::sceneStateLabel(const CameraConfig* camera) const {
  return m_sceneStateLabels.value(camera);
}

void ToviraCameraGroupsList::setSceneStateLabel(const CameraConfig* camera, const QString& label) {
  // Looks for the entry and not just its value, so a first empty label is stored and counted too.
  // Setting the same label twice raises the counter once.
  auto it = m_sceneStateLabels.find(camera);
  if (it != m_sceneStateLabels.end() && *it == label) return;
  m_sceneStateLabels.insert(camera, label);
  ++sceneStateLabelWrites;
}
