#pragma once
// Window-level building blocks: the frameless pop-up tool window that closes
// when the focus leaves it, the group that keeps checkable actions mutually
// exclusive with exceptions, and the frame that keeps a child at a fixed
// aspect ratio (the viewport keeps the render size's).
#include <QDialog>
#include <QPoint>
#include <QSet>
#include <QVector>

class QAction;
class QGridLayout;

// Non-modal, dragged by its body; a focus change to anything outside it and
// Return close it unless it stays open. A non-persistent one deletes itself
// once closed, a persistent one is only hidden.
class ToviraToolDialog : public QDialog {
  Q_OBJECT

 public:
  ToviraToolDialog(bool persistent, bool stayOpen, QWidget* parent = nullptr);
  ~ToviraToolDialog() override;

  bool stayOpen() const { return m_stayOpen; }
  void setStayOpen(bool stayOpen) { m_stayOpen = stayOpen; }
  bool dragging() const { return m_dragging; }

 signals:
  void toviraToolDialogHidden();
  void toviraToolDialogLeave();

 protected:
  virtual void onFocusChanged(QWidget* old, QWidget* now);

  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool m_stayOpen;
  bool m_dragging = false;
  QPoint m_dragAnchor;
};

// Checking one of the exclusive actions unchecks the other checked ones,
// except the non-exclusive ones (Snap beside the tools), without signals of
// theirs. Unlike QActionGroup it allows no action to be checked.
class ToolGroup : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Appends the action; an exclusive one's triggered reaches onTrigger, a
  // non-exclusive one's position joins the independent indices.
  void addAction(QAction* action, bool exclusive);

  // In the order they were added.
  QVector<QAction*> actions;
  QSet<int> independentIndices;

 public slots:
  void onTrigger(bool checked);
};

// Keeps its child centred at ratio width : ratio height through the stretch
// of the rows or columns around it. The owner writes the ratio and then calls
// applyAspectRatio(size()).
class AspectRatioWidget : public QWidget {
  Q_OBJECT

 public:
  AspectRatioWidget(QWidget* child, float ratioWidth, float ratioHeight, QWidget* parent = nullptr);

  float ratioWidth;
  float ratioHeight;
  QGridLayout* grid() const { return m_layout; }
  void applyAspectRatio(const QSize& size);

 signals:
  void hovered();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QGridLayout* m_layout;
};
