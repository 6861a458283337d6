#pragma once
// The numeric entry fields of panels, dialogs and the main window: a Qt spin
// box with a vertical mouse drag that spins the value (the cursor wraps at
// the screen edges), a right click that restores a reset value, a "<mixed>"
// display for multi-selections, lenient repair of typed text and no wheel
// input, so that the wheel scrolls the panel holding the field.
#include <QDoubleSpinBox>
#include <QObject>
#include <QPoint>
#include <QSpinBox>

class QLineEdit;

// The text a field shows for a multi-selection whose values differ.
const QString& toviraMixedText();

// Carries a spin box's drag signals, which the template cannot declare.
// `spinning` is true from the left press on the field to the left release.
class ToviraSpinBoxEmitter : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  bool spinning = false;

 signals:
  void startSpinning();
  void stopSpinning();
};

template <class T, class B>
class ToviraSpinBoxT : public B {
 public:
  explicit ToviraSpinBoxT(QWidget* parent = nullptr);

  // Restored by a right click; owners write it (the property links store the
  // property's starting value here).
  T resetValue{};
  // Bit 0: the last step would have gone above the maximum; bit 1: below the
  // minimum. Neighbouring date and time fields read and clear it to carry.
  int stepFlags = 0;
  // The field may show the mixed state; owners that use it switch it on.
  bool allowMixed = false;
  ToviraSpinBoxEmitter emitter;

  // Mixed: allowed and the special value text is "<mixed>"; Qt shows that
  // text while the value is the minimum.
  bool showsMixed() const;
  bool spinning() const { return emitter.spinning; }
  bool dragging() const { return m_dragging; }
  // The usable band of the screen for a drag and the largest move taken as
  // one drag step.
  int dragTop() const { return m_dragTop; }
  int dragBottom() const { return m_dragBottom; }
  int maximumJump() const { return m_maximumJump; }

  QValidator::State validate(QString& text, int& pos) const override;
  void fixup(QString& text) const override;
  void stepBy(int steps) override;
  T valueFromText(const QString& text) const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void computeDragBand();
  void updateStepFlags(int steps);
  void commitTypedMinimum();
  QString withoutSuffix(const QString& text, bool* had) const;

  QPoint m_lastDragPosition;
  T m_dragStartValue{};
  int m_dragTotal = 0;
  int m_maximumJump = 0;
  int m_dragTop = 0;
  int m_dragBottom = 0;
  bool m_dragging = false;
  bool m_leftPressed = false;
  // The text shown before the edit under validation: the line edit already
  // holds the edited text when it asks.
  mutable QString m_shownText;
  QLineEdit* m_edit = nullptr;
};

using ToviraIntSpinBox = ToviraSpinBoxT<int, QSpinBox>;
using ToviraDoubleSpinBox = ToviraSpinBoxT<double, QDoubleSpinBox>;

extern template class ToviraSpinBoxT<int, QSpinBox>;
extern template class ToviraSpinBoxT<double, QDoubleSpinBox>;
