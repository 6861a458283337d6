/*
 * Runs a strip of tabs that opens pages of a stacked panel, either floating or pinned into a grid.
 * Clicks and delayed hovers both end in onChange, which looks up the tab's record by the id in its
 * tab data, selects the page and, while unpinned, places and shows the panel. The auto-hider
 * watches that panel through an event filter and hides it by timer or focus change; pinning
 * switches both off. ToviraTab builds page widgets with a header above scrolled grids.
 */
#include "ui/widgets/tovira_side_bar.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHoverEvent>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

ToviraWidgetAutoHider::ToviraWidgetAutoHider(QWidget* watched, QObject* parent)
    : QObject(parent), m_watched(watched) {
  m_timer.setSingleShot(true);
  m_timer.setInterval(kHideDelayMs);
  // The widget is gone before anyone hears of it.
  connect(&m_timer, &QTimer::timeout, m_watched, &QWidget::hide);
  connect(&m_timer, &QTimer::timeout, this, &ToviraWidgetAutoHider::timedOut);
  connect(qApp, &QApplication::focusChanged, this, &ToviraWidgetAutoHider::onAppFocusChanged);
  m_watched->installEventFilter(this);
}

// Hides at once, without the timer, when the focus goes outside the panel. A null `now`, meaning
// that no widget of the application has the focus, counts as outside too.
void ToviraWidgetAutoHider::onAppFocusChanged(QWidget*, QWidget* now) {
  if (!m_watchFocus || m_mouseInside || m_pinned) return;
  if (now && (now == m_watched || m_watched->isAncestorOf(now))) return;
  m_watched->hide();
}

bool ToviraWidgetAutoHider::eventFilter(QObject* watched, QEvent* event) {
  // Returns false on each path, so the panel still receives the events that are watched here.
  if (watched != m_watched || m_pinned) return false;
  if (event->type() == QEvent::HoverEnter) {
    m_mouseInside = true;
    m_timer.stop();
    m_watched->show();
  } else if (event->type() == QEvent::HoverLeave) {
    m_mouseInside = false;
    // Typing into a field of the panel keeps it open.
    const QWidget* focus = QApplication::focusWidget();
    if (!(focus && m_watched->isAncestorOf(focus))) m_timer.start(kHideDelayMs);
  }
  return false;
}

ToviraSideBar::ToviraSideBar(QStackedWidget* panel, bool rightSide, QWidget* parent)
    : QTabBar(parent), m_panel(panel), m_rightSide(rightSide) {
  // Made once every member is set: adding the child sends this bar an event
  // that reads them.
  m_autoHider = new ToviraWidgetAutoHider(panel, this);
  m_hoverTimer.setSingleShot(true);
  m_hoverTimer.setInterval(kHoverDelayMs);
  setDrawBase(false);
  setShape(QTabBar::RoundedNorth);
  setIconSize(QSize(24, 24));
  setExpanding(false);
  setObjectName(QStringLiteral("sideTab"));
  setFixedWidth(300);
  // The hover events come only with this attribute.
  setAttribute(Qt::WA_Hover);
  m_panel->setAttribute(Qt::WA_Hover);
  connect(&m_hoverTimer, &QTimer::timeout, this, &ToviraSideBar::onHoverTimeout);
  connect(m_autoHider, &ToviraWidgetAutoHider::timedOut, this, [this] { setSelectedTabStyle(0); });
  connect(this, &QTabBar::tabBarClicked, this, &ToviraSideBar::onChange);
  connect(this, &ToviraSideBar::hoveredTabChanged, this, &ToviraSideBar::onHoverChange);
  connect(this, &QTabBar::tabBarDoubleClicked, this, &ToviraSideBar::onPinUnpin);
}

// The id in the tab data is the link back to m_tabs. Tab indexes shift when tabs come and go, so
// they cannot serve as keys.
void ToviraSideBar::insertRecordedTab(int at, const SideTab& tab, const QString& id) {
  const int index = insertTab(at, tab.icon, tab.text);
  setTabToolTip(index, tab.toolTip + tr(" / Double click to pin/unpin"));
  setTabData(index, id);
}

void ToviraSideBar::addSideTab(const QIcon& icon, const QString& text, int pageIndex, const QString& toolTip,
                               const QString& id) {
  // count() is taken before the insertion and so is the index the tab is about to get;
  // restoreSideTab uses it later.
  const SideTab tab{count(), pageIndex, icon, text, toolTip};
  m_tabs.insert(id, tab);
  insertRecordedTab(count(), tab, id);
}

void ToviraSideBar::restoreSideTab(const QString& id) {
  if (sideTabIndex(id) >= 0) return;
  const auto found = m_tabs.constFind(id);
  if (found == m_tabs.constEnd()) return;
  // A copy, because addSideTab writes to the same map entry while it still reads its arguments.
  const SideTab tab = *found;
  // With a recorded position of 3 and two tabs left, the tab is appended at 2 and its record now
  // says 2. With three or more tabs it goes back to 3 and the record stays.
  if (tab.position > count())
    addSideTab(tab.icon, tab.text, tab.pageIndex, tab.toolTip, id);
  else
    insertRecordedTab(tab.position, tab, id);
}

int ToviraSideBar::sideTabIndex(const QString& id) const {
  for (int i = 0; i < count(); ++i)
    if (tabData(i).toString() == id) return i;
  return -1;
}

// The pointer leads into m_tabs, so use it before the map is changed again.
const ToviraSideBar::SideTab* ToviraSideBar::pageRecord(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  const auto found = m_tabs.constFind(tabData(index).toString());
  if (found == m_tabs.constEnd() || found->pageIndex < 0) return nullptr;
  return &*found;
}

void ToviraSideBar::togglePinned() {
  if (!m_autoHider->pinned()) {
    m_autoHider->setPinned(true);
    // A hide that is already pending would otherwise still fire and close the panel just pinned.
    m_autoHider->timer().stop();
    m_panel->show();
    // The panel takes the outer column on its side, 0 or 2, over two rows; onChange looks for the
    // viewport in column 1 between them.
    if (m_grid) m_grid->addWidget(m_panel, 0, m_rightSide ? 2 : 0, 2, 1);
    setSelectedTabStyle(2);
  } else {
    m_autoHider->setPinned(false);
    m_autoHider->timer().setInterval(ToviraWidgetAutoHider::kHideDelayMs);
    // The layout only stops managing the panel. It keeps its parent and can float from then on.
    if (m_grid) m_grid->removeWidget(m_panel);
    m_panel->hide();
    setSelectedTabStyle(0);
  }
}

void ToviraSideBar::setSelectedTabStyle(int mode) {
  if (mode == 0) {
    setStyleSheet(QStringLiteral("QTabBar::tab:selected { \tborder-style: hidden; }"));
    m_selectionHidden = true;
    return;
  }
  // Modes 1 and 2 get the same sheet.
  const QPalette p = palette();
  setStyleSheet(QStringLiteral("QTabBar::tab:selected { color: %1; background-color: %2; border-bottom: 1px solid %3;}")
                    .arg(p.color(QPalette::Highlight).name(), p.color(QPalette::Base).name(),
                         p.color(QPalette::Highlight).name()));
  m_selectionHidden = false;
}

// Turns hover events into a delayed opening. Coming back to the bar cancels a pending hide of the
// panel. The delay restarts when the tab under the mouse changes, not on each move: from tab 1 to
// tab 2 after 150 ms, the timer fires 200 ms after the change, for tab 2. Off the tabs the index
// is -1, which replaces a pending opening and is later ignored by onHoverChange.
bool ToviraSideBar::event(QEvent* event) {
  const QEvent::Type type = event->type();
  if (m_hoverOpens && (type == QEvent::HoverEnter || type == QEvent::HoverLeave || type == QEvent::HoverMove)) {
    const int i = tabAt(static_cast<QHoverEvent*>(event)->pos());
    if (type != QEvent::HoverLeave && m_autoHider->timer().isActive()) {
      m_autoHider->timer().stop();
      m_panel->show();
    }
    if (i == currentIndex() && m_panel->isVisible()) {
      m_hoverTimer.stop();
      m_hoveredIndex = -1;
    } else if (!m_hoverTimer.isActive() || i != m_hoveredIndex) {
      m_hoveredIndex = i;
      m_hoverTimer.start(kHoverDelayMs);
    }
  }
  return QTabBar::event(event);
}

void ToviraSideBar::onHoverTimeout() {
  if (m_hoverOpens) emit hoveredTabChanged(m_hoveredIndex);
  m_hoveredIndex = -1;
}

void ToviraSideBar::onHoverChange(int index) {
  // Hovering must not turn the page of a pinned panel; that takes a click.
  if (pinned() || index < 0) return;
  setCurrentIndex(index);
  onChange(index);
}

void ToviraSideBar::onChange(int index) {
  // Swallows the one click announced by onPinUnpin.
  if (m_ignoreNextClick) {
    m_ignoreNextClick = false;
    return;
  }
  const SideTab* tab = pageRecord(index);
  if (!tab) return;
  setSelectedTabStyle(1);
  // Compared before the page is switched; afterwards the two indexes would be equal.
  const bool showsOther = m_panel->currentIndex() != tab->pageIndex;
  m_panel->setCurrentIndex(tab->pageIndex);
  // A pinned panel gets its geometry from the grid.
  if (pinned()) return;
  // Floating: from the bar down to the bottom of the viewport's cell.
  int bottom = m_panel->parentWidget() ? m_panel->parentWidget()->height() : m_panel->height();
  if (m_grid && m_grid->itemAtPosition(0, 1)) {
    const QRect cell = m_grid->cellRect(0, 1);
    if (cell.isValid()) bottom = cell.bottom();
  }
  // pos() is relative to the bar's parent, so the panel must have the same parent to land on the
  // bar's corner.
  m_panel->move(pos());
  // With the cell's bottom at 799 and the bar at y = 40 the panel becomes 759 high; a bar below
  // the bottom gives 0, not a negative height.
  m_panel->resize(m_panel->sizeHint().width(), std::max(0, bottom - y()));
  if (!m_panel->isVisible() || showsOther) {
    m_autoHider->timer().stop();
    m_panel->show();
    m_panel->raise();
  }
}

void ToviraSideBar::onPinUnpin(int index) {
  // Qt delivers a click with the double click; it must not toggle the float.
  m_ignoreNextClick = true;
  // The flag above is set even when the tab has no page, since its click arrives all the same.
  if (pageRecord(index)) togglePinned();
}

ToviraTab::ToviraTab(bool tight, QWidget* parent) : QWidget(parent), m_pages(new QStackedWidget), m_tight(tight) {
  setObjectName(QStringLiteral("sideTab"));
  auto* box = new QVBoxLayout(this);
  box->setSpacing(5);
  box->setContentsMargins(0, 0, 0, 0);
  auto* header = new QWidget;
  m_headerGrid = new QGridLayout(header);
  m_headerGrid->setSpacing(10);
  m_headerGrid->setContentsMargins(10, 10, 10, 0);
  box->addWidget(header);
  box->addWidget(m_pages);
  // The first page is made here because contentLayout() takes the first grid of the list without a
  // check.
  addPage();
}

QGridLayout* ToviraTab::addPage() {
  auto* page = new QWidget;
  auto* pageGrid = new QGridLayout(page);
  pageGrid->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFrameShadow(QFrame::Plain);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  if (m_tight)
    scroll->verticalScrollBar()->setProperty("tight", true);
  else
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* grid = new QGridLayout(content);
  grid->setSpacing(10);
  grid->setContentsMargins(5, 0, 5, 5);
  scroll->setWidget(content);
  pageGrid->addWidget(scroll, 0, 0);
  // The page and its grid are appended together, so an index means the same page in m_pages and
  // m_contentGrids.
  m_pages->addWidget(page);
  m_contentGrids.append(grid);
  return grid;
}

void ToviraTab::setPage(int index) {
  if (index < 0 || index >= m_pages->count()) return;
  m_pages->setCurrentIndex(index);
}
