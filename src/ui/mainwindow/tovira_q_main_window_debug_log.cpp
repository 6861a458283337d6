// The debug log window: the application's log text, filtered by level and
// a search text, refreshed every second by appending what is new, with line
// wrapping, clearing, the log folder, the font size and undocking.
#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QReadLocker>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWidgetAction>
#include <QWindow>
#include <QWriteLocker>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/shell/log_manager.h"
#include "app/shell/tovira_app.h"
#include "ui/mainwindow/resource_icon.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/dark_title_bar.h"
#include "ui/widgets/tovira_dark_dialog.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace {

// Builds the debug log window and keeps its text up to date. A timer owned by the window calls
// refreshDebugLogView, which under the log's read lock either redraws everything, when
// viewNeedsRebuild is set, or appends what lies beyond the length remembered on the text view
// under this property. Search and level changes go to m_app, and clearing empties the log's data
// under the write lock and leaves the redraw to the next refresh. m_debugLog.window is the window
// being fed; showDebugLog shows it again or, once it is detached, replaces it.
const char kViewLength[] = "len";
// Property of the wrap button that holds the wrap state. It lives on the button, so a newly built
// window starts unwrapped, like its text view.
const char kWrapped[] = "Wrapped lines";

// "Courier New" where the system has it, else the system's fixed-pitch font,
// so that the columns of the log stay aligned.
QFont logFont(int pointSize) {
  QFont font(QStringLiteral("Courier New"), pointSize, QFont::Normal, false);
  font.setStyleHint(QFont::TypeWriter);
  // QFontInfo describes the font the system really matched, while the QFont itself would only
  // repeat what was asked for.
  if (!QFontInfo(font).fixedPitch()) {
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system font brings its own size and style, so the requested ones are set again.
    font.setPointSize(pointSize);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
  }
  return font;
}

// Text, icon and trigger belong to the action, which the button owns; callers therefore connect to
// defaultAction() and not to the button.
QToolButton* actionButton(QWidget* parent, const char* icon, const QString& text) {
  auto* button = new QToolButton(parent);
  auto* action = new QAction(resourceIcon(icon), text, button);
  button->setDefaultAction(action);
  button->setIconSize(QSize(20, 20));
  return button;
}

}  // namespace

QDialog* ToviraQMainWindow::debugLogWindow() const {
  return qobject_cast<QDialog*>(m_debugLog.window.data());
}

void ToviraQMainWindow::showDebugLog() {
  if (QWidget* log = m_debugLog.window) {
    // Set by undockDebugLog. A window that is still docked was at most hidden, so it is shown
    // again with its text, search and levels as they were.
    if (!log->property("detached").toBool()) {
      setDarkTitleBar(uintptr_t(log->winId()));
      log->show();
      return;
    }
    // A detached window is replaced by a new docked one.
    disconnect(this, nullptr, log, nullptr);
    // Makes close() destroy the old window together with its timer. The deletion waits for the
    // event loop, so the pointer is cleared by hand below.
    log->setAttribute(Qt::WA_DeleteOnClose);
    log->close();
    m_debugLog.window = nullptr;
  }
  buildDebugLogWindow();
}

void ToviraQMainWindow::buildDebugLogWindow() {
  auto* log = new ToviraDarkDialog(this);
  m_debugLog.window = log;
  // These are the main window's flags, not the dialog's own. They have to be set before winId()
  // creates the native window, which would otherwise be made with the old ones.
  log->setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
  setDarkTitleBar(uintptr_t(log->winId()));
  log->setProperty("detached", false);
  log->setWindowTitle(tr("Debug Log"));

  auto* grid = new QGridLayout(log);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setSpacing(5);
  auto* tools = new QWidget(log);
  tools->setObjectName(QStringLiteral("searchFilter"));
  auto* row = new QGridLayout(tools);
  row->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(tools, 0, 0, 1, 9);

  auto* search = new QLineEdit(tools);
  search->addAction(resourceIcon("search.svg"), QLineEdit::LeadingPosition);
  QAction* clearSearch = search->addAction(resourceIcon("clear.svg"), QLineEdit::TrailingPosition);
  // Clearing the line emits textChanged, so the empty search reaches the application the same way
  // as typed text.
  connect(clearSearch, &QAction::triggered, search, &QLineEdit::clear);
  connect(search, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (m_app) m_app->setLogFilterText(text);
  });
  row->addWidget(search, 0, 0);

  auto* filter = new QToolButton(tools);
  filter->setIcon(resourceIcon("filter.svg"));
  filter->setPopupMode(QToolButton::InstantPopup);
  auto* levels = new QMenu(filter);
  filter->setMenu(levels);
  // The order is fixed by two users: the position gives the level's bit, and setLogFilter delivers
  // its four states in the same order.
  const char* const names[4] = {"Dev Info", "Info", "Warning", "Error"};
  QCheckBox* boxes[4];
  for (int i = 0; i < 4; ++i) {
    // Gives 1 for Dev Info, 2 for Info, 4 for Warning and 8 for Error.
    const quint16 bit = quint16(1 << i);
    // A check box inside a widget action can be clicked without closing the menu, so several
    // levels can be changed in one go.
    auto* item = new QWidgetAction(levels);
    boxes[i] = new QCheckBox(QString::fromLatin1(names[i]), levels);
    item->setDefaultWidget(boxes[i]);
    levels->addAction(item);
    connect(boxes[i], &QCheckBox::toggled, this, [this, bit](bool shown) {
      if (m_app) m_app->setLogLevelsShown(bit, shown);
    });
  }
  row->addWidget(filter, 0, 1);

  m_logWrapButton = actionButton(tools, "no_wrap_icon.svg", QStringLiteral("Wrap Lines"));
  m_logWrapButton->defaultAction()->setCheckable(true);
  connect(m_logWrapButton->defaultAction(), &QAction::triggered, this, &ToviraQMainWindow::toggleLogLineWrap);
  row->addWidget(m_logWrapButton, 0, 2);

  auto* clear = new ToviraDeleteToolButton(tools);
  clear->setToolTip(tr("Clear Debug Log"));
  clear->setIconSize(QSize(20, 20));
  clear->setStyleSheet(QStringLiteral("padding: 3"));
  connect(clear, &ToviraDeleteToolButton::deleteTriggered, this, &ToviraQMainWindow::clearDebugLog);
  row->addWidget(clear, 0, 3);

  QToolButton* folder = actionButton(tools, "browse.svg", QStringLiteral("Open Debug Log Directory"));
  connect(folder->defaultAction(), &QAction::triggered, this, &ToviraQMainWindow::openDebugLogFolder);
  row->addWidget(folder, 0, 4);

  row->addWidget(new QLabel(tr("Font size:"), tools), 0, 5);
  auto* fontSize = new QSpinBox(tools);
  fontSize->setRange(8, 18);
  fontSize->setValue(8);
  // Connected after the starting value is set, so the slot does not run before this window has its
  // text view.
  connect(fontSize, qOverload<int>(&QSpinBox::valueChanged), this, &ToviraQMainWindow::setDebugLogFont);
  row->addWidget(fontSize, 0, 6);

  auto* undock = new QPushButton(tools);
  undock->setIcon(resourceIcon("undock.svg"));
  undock->setIconSize(QSize(20, 20));
  undock->setFixedSize(30, 30);
  connect(undock, &QPushButton::clicked, this, &ToviraQMainWindow::undockDebugLog);
  m_logUndockButton = undock;
  row->addWidget(undock, 0, 7);

  m_debugLogView = new QTextBrowser(log);
  m_debugLogView->setFocusPolicy(Qt::WheelFocus);
  m_debugLogView->setLineWrapMode(QTextEdit::NoWrap);
  // Has no effect while line wrapping is off; once toggleLogLineWrap turns it on, lines break
  // between words.
  m_debugLogView->setWordWrapMode(QTextOption::WordWrap);
  m_debugLogView->setReadOnly(true);
  // Leaves out the link flags a text browser has by default, so log text can be selected but not
  // followed.
  m_debugLogView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_debugLogView->setFont(logFont(8));
  grid->addWidget(m_debugLogView, 1, 0, 1, 9);

  // A new window starts with every level and no search, whatever an earlier
  // one had set.
  if (m_app) m_app->setLogFilterText(search->text());
  for (int i = 0; i < 4; ++i) {
    // Keeps toggled from sending the level as well; the direct call below sends it once.
    const QSignalBlocker quiet(boxes[i]);
    boxes[i]->setChecked(true);
    if (m_app) m_app->setLogLevelsShown(quint16(1 << i), true);
  }
  // The status counters set the boxes, whose changes then reach the
  // application as a click's would.
  connect(this, &ToviraQMainWindow::setLogFilter, log,
          [boxes = std::to_array(boxes)](bool dev, bool inf, bool wrn, bool err) {
            const bool states[4] = {dev, inf, wrn, err};
            for (int i = 0; i < 4; ++i) boxes[size_t(i)]->setChecked(states[i]);
          });
  // A child of the window, so the refreshing ends when the window is destroyed.
  auto* refresh = new QTimer(log);
  connect(refresh, &QTimer::timeout, this, &ToviraQMainWindow::refreshDebugLogView);
  refresh->start(1000);

  const qreal ratio = log->windowHandle() && log->windowHandle()->screen()
                          ? log->windowHandle()->screen()->devicePixelRatio()
                          : devicePixelRatioF();
  // Sizes are in logical pixels, so dividing by the ratio gives about the same number of device
  // pixels on every screen: 1060 by 800 at ratio 1, 530 by 400 at ratio 2, 707 by 533 at 1.5.
  log->resize(int(std::lround(1060 / ratio)), int(std::lround(800 / ratio)));
  log->setMinimumSize(200, 80);
  centreOnWindow(log);
  setDarkTitleBar(uintptr_t(log->winId()));
  log->show();

  setDebugLogFont(fontSize->value());
  // Fills the window now instead of a second later. It has to follow show(), because a hidden
  // window is not refreshed.
  refreshDebugLogView();
}

// The window stays in m_debugLog.window, so it goes on being refreshed until showDebugLog puts a
// new one in its place.
void ToviraQMainWindow::undockDebugLog() {
  QWidget* log = m_debugLog.window;
  if (!log) return;
  m_logUndockButton->hide();
  // Its own top-level window: not minimised or closed with the main window.
  log->setParent(nullptr, log->windowFlags());
  // Changing the parent hides the window and gives it a new native handle, so the dark title bar
  // and show() are both needed again.
  setDarkTitleBar(uintptr_t(log->winId()));
  log->show();
  log->setProperty("detached", true);
}

void ToviraQMainWindow::setDebugLogFont(int pointSize) {
  if (m_debugLogView) m_debugLogView->setFont(logFont(pointSize));
}

void ToviraQMainWindow::refreshDebugLogView() {
  QWidget* log = m_debugLog.window;
  if (!log || !m_debugLogView || !log->isVisible() || !m_app) return;
  QTextBrowser* view = m_debugLogView;
  // Counts bytes of the log's UTF-8 text, not characters. With 700 stored and 900 in the log, the
  // 200 bytes from offset 700 are appended. A new view has no such property, which reads as 0, so
  // it gets the whole text.
  const qint64 shown = qint64(view->property(kViewLength).toULongLong());
  // Held to the end, so the length stored last is that of the text just inserted.
  QReadLocker lock(&m_app->logLock());
  LogManager& manager = *m_app->logManager();
  QScrollBar* bar = view->verticalScrollBar();
  if (manager.viewNeedsRebuild) {
    manager.rebuildView();
    view->clear();
    QTextCursor end(view->document());
    end.insertHtml(QString::fromUtf8(manager.view.text(), int(manager.view.length())));
    bar->setValue(bar->maximum());
  } else if (manager.view.length() > shown) {
    // Read before the insertion, which raises the maximum. A bar at 500 of 500 follows to the new
    // end, while one at 300 is put back to 300, so reading older lines is not disturbed.
    const int value = bar->value();
    const bool following = value == bar->maximum();
    // A cursor separate from the view's own, so the user's selection is not replaced by the new
    // text.
    QTextCursor end(view->document());
    end.movePosition(QTextCursor::End);
    end.insertHtml(QString::fromUtf8(manager.view.text() + shown, int(manager.view.length() - shown)));
    bar->setValue(following ? bar->maximum() : value);
  }
  // Stored after a rebuild too, when the text may have become shorter. With the old, larger length
  // left in place, new lines would not show until the log had outgrown it.
  view->setProperty(kViewLength, qulonglong(manager.view.length()));
}

void ToviraQMainWindow::toggleLogLineWrap() {
  if (!m_logWrapButton || !m_debugLogView) return;
  // A property that was never set reads as false, so the first click turns wrapping on.
  const bool wrap = !m_logWrapButton->property(kWrapped).toBool();
  m_logWrapButton->setProperty(kWrapped, wrap);
  // The button takes its tool tip and icon from its action.
  QAction* action = m_logWrapButton->defaultAction();
  action->setToolTip(wrap ? QStringLiteral("Wrap Lines ON") : QStringLiteral("Wrap Lines OFF"));
  action->setIcon(resourceIcon(wrap ? "wrap_icon.svg" : "no_wrap_icon.svg"));
  m_debugLogView->setLineWrapMode(wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
}

void ToviraQMainWindow::clearDebugLog() {
  if (!m_app) return;
  QWriteLocker lock(&m_app->logLock());
  LogManager& manager = *m_app->logManager();
  manager.records.clear();
  manager.view.clear();
  // Without this the window would keep its old text: a length of 0 is not more than the length
  // shown, so the refresh would append nothing and clear nothing.
  manager.viewNeedsRebuild = true;
  manager.clearCounters();
}

void ToviraQMainWindow::openDebugLogFolder() {
  if (!m_app) return;
  // A folder name with "#", "%" or "?" stays one path this way.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(m_app->debugLogFile().fileName()).path()));
}
