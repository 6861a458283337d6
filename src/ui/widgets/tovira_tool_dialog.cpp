/*
 * Three independent helpers driven by Qt events and signals. The dialog watches the application's
 * focus and closes through accept(), while m_dragging ties its press, move and release handlers
 * together. The group clears the other tools when one is triggered. The frame turns each resize
 * into stretch factors of a 3 x 3 grid with the child in the middle.
 */
#include "ui/widgets/tovira_tool_dialog.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QSpacerItem>

ToviraToolDialog::ToviraToolDialog(bool persistent, bool stayOpen, QWidget* parent)
    : QDialog(parent), m_stayOpen(stayOpen) {
  setModal(false);
  setFocusPolicy(Qt::StrongFocus);
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  connect(qApp, &QApplication::focusChanged, this, &ToviraToolDialog::onFocusChanged);
  // Deferred, because accept() is called from the dialog's own handlers, which still run when it
  // returns.
  if (!persistent) connect(this, &QDialog::finished, this, &QObject::deleteLater);
}

// Destroyed while open (with its owner), the dialog hides in QDialog's
// destructor, which moves the focus: by then this part is gone.
ToviraToolDialog::~ToviraToolDialog() { disconnect(qApp, &QApplication::focusChanged, this, nullptr); }

void ToviraToolDialog::onFocusChanged(QWidget*, QWidget* now) {
  if (m_stayOpen) return;
  // A null `now`, when the application loses the focus, counts as outside, and so does a separate
  // window owned by this dialog.
  if (now == this || isAncestorOf(now)) return;
  accept();
}

void ToviraToolDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  m_dragging = true;
  m_dragAnchor = event->globalPos();
}

void ToviraToolDialog::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging) return;
  // Global positions, since local ones shift with the window. From an anchor of (100, 50), a
  // pointer at (107, 48) moves it by (7, -2).
  move(pos() + event->globalPos() - m_dragAnchor);
  m_dragAnchor = event->globalPos();
}

void ToviraToolDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_dragging = false;
}

// The release may go elsewhere once the focus is lost, so the drag ends here.
void ToviraToolDialog::focusOutEvent(QFocusEvent*) { m_dragging = false; }

void ToviraToolDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Swallowed either way: QDialog would press a default button.
    if (isVisible() && !m_stayOpen) {
      accept();
      event->accept();
    }
    return;
  }
  // Escape gets no dialog handling either.
  QWidget::keyPressEvent(event);
}

void ToviraToolDialog::leaveEvent(QEvent* event) {
  emit toviraToolDialogLeave();
  QDialog::leaveEvent(event);
}

void ToviraToolDialog::hideEvent(QHideEvent* event) {
  emit toviraToolDialogHidden();
  QDialog::hideEvent(event);
}

// Independent actions are remembered by position, so the list must not be reordered or shortened.
void ToolGroup::addAction(QAction* action, bool exclusive) {
  actions.append(action);
  if (exclusive)
    connect(action, &QAction::triggered, this, &ToolGroup::onTrigger);
  else
    independentIndices.insert(int(actions.size()) - 1);
}

void ToolGroup::onTrigger(bool checked) {
  if (!checked) return;
  auto* source = qobject_cast<QAction*>(sender());
  if (!source) return;
  // A non-exclusive member switched on leaves the tools alone, however the
  // owner connected it.
  const int at = int(actions.indexOf(source));
  if (at >= 0 && independentIndices.contains(at)) return;
  for (int i = 0; i < actions.size(); ++i) {
    QAction* a = actions[i];
    if (a == source || !a->isChecked() || independentIndices.contains(i)) continue;
    // Buttons showing the action still update, as Qt tells them by an event.
    const QSignalBlocker quiet(a);
    a->setChecked(false);
  }
}

// Made without a parent: the caller places it in a layout.
AspectRatioWidget::AspectRatioWidget(QWidget* child, float ratioWidth, float ratioHeight, QWidget*)
    : QWidget(nullptr), ratioWidth(ratioWidth), ratioHeight(ratioHeight), m_layout(new QGridLayout(this)) {
  m_layout->setContentsMargins(0, 0, 0, 0);
  // The cells above, below, left and right of the child's, as row and column.
  const int cells[4][2] = {{0, 1}, {2, 1}, {1, 0}, {1, 2}};
  for (const auto& c : cells)
    m_layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), c[0], c[1]);
  m_layout->addWidget(child, 1, 1);
}

void AspectRatioWidget::applyAspectRatio(const QSize& size) {
  // At 16 : 9, 1000 x 450 gives columns of 100, 800 and 100; 800 x 600 gives rows of 75, 450 and
  // 75.
  const float r = ratioWidth / ratioHeight;
  const int w = width(), h = height();
  // An empty height reads as infinitely wide.
  if (float(size.width()) / float(size.height()) > r) {
    // Clears the bars a taller shape left behind.
    for (int i = 0; i < 3; ++i) m_layout->setRowStretch(i, 0);
    const int c = int(float(h) * r);
    const int m = (w - c) / 2;
    m_layout->setColumnStretch(0, m);
    m_layout->setColumnStretch(1, c);
    m_layout->setColumnStretch(2, m);
  } else {
    for (int i = 0; i < 3; ++i) m_layout->setColumnStretch(i, 0);
    const int c = int(float(w) * ratioHeight / ratioWidth);
    const int m = (h - c) / 2;
    m_layout->setRowStretch(0, m);
    m_layout->setRowStretch(1, c);
    m_layout->setRowStretch(2, m);
  }
}

void AspectRatioWidget::resizeEvent(QResizeEvent* event) { applyAspectRatio(event->size()); }

bool AspectRatioWidget::event(QEvent* event) {
  // Also sent when the pointer lands straight on the child.
  if (event->type() == QEvent::Enter) emit hovered();
  return QWidget::event(event);
}
