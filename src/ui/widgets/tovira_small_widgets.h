#pragma once
// Small widgets that panels, dialogs and the main window use as they are: a
// combo box the wheel leaves alone, a delete button that asks for a second
// click, the advanced-settings and close buttons, a progress bar with a
// rounded outline, a list with a fixed size hint, the scene-state status
// line and a tristate check box.
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSize>
#include <QStackedWidget>
#include <QToolButton>

class QTimer;

// Draws its current item right-aligned; the wheel changes the item only with
// Ctrl held, otherwise it scrolls the panel holding the box.
class ToviraComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit ToviraComboBox(QWidget* parent = nullptr);

  void showPopup() override;

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// Makes the box's drop-down list wide enough for its widest item text, and
// for a scroll bar when the list scrolls.
void fitComboPopupWidth(QComboBox* box);

// The first click arms the button ("confirmationPending" true); a second one
// within two seconds emits deleteTriggered, otherwise it disarms itself.
class ToviraDeleteToolButton : public QToolButton {
  Q_OBJECT

 public:
  explicit ToviraDeleteToolButton(QWidget* parent = nullptr);

  bool confirmationPending() const;
  QTimer* confirmationTimer() const { return m_timer; }

 signals:
  void deleteTriggered();

 private:
  void onTriggered();
  void onTimeout();
  void setPending(bool pending);

  QTimer* m_timer;
  QAction* m_deleteAction;
};

// The checkable button that opens a feature's advanced settings.
class ToviraAdvSettingButton : public QPushButton {
  Q_OBJECT

 public:
  explicit ToviraAdvSettingButton(const QString& name, QWidget* parent = nullptr);
};

class ToviraCloseButton : public QPushButton {
  Q_OBJECT

 public:
  explicit ToviraCloseButton(QWidget* parent = nullptr);
};

// A progress bar whose corners are rounded off in the colour around it.
class ToviraProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  explicit ToviraProgressBar(const QColor& outline, QWidget* parent = nullptr)
      : QProgressBar(parent), m_outline(outline) {}

  const QColor& outlineColor() const { return m_outline; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_outline;
};

// A widget whose size hint is what its owner stored.
template <class T>
class ToviraSizeHint : public T {
 public:
  using T::T;
  QSize hint;
  QSize sizeHint() const override { return hint; }
};

// The status line of the scene states: one page per status, selected by its
// index (0 the selected state is used, 1 to 3 a sub-state was updated,
// created or switched, 4 to 6 the scene was modified).
class ToviraStateStatusWidget : public QStackedWidget {
  Q_OBJECT

 public:
  explicit ToviraStateStatusWidget(QWidget* parent = nullptr);
};

// A tristate box whose partial state only the program sets: a click goes
// from unchecked or partial to checked, and from checked to unchecked.
class ToviraTristateCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  explicit ToviraTristateCheckBox(QWidget* parent = nullptr) : QCheckBox(parent) { setTristate(true); }

 protected:
  void nextCheckState() override { setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked); }
};
