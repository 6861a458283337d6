/*
 * Implements the integer and floating-point spin boxes as one template over Qt's own. Typed text
 * passes through validate(), which repairs input Qt would reject, and fixup() turns unfinished
 * text into a number in range at commit. A left press followed by leaving the field starts a
 * vertical drag that sets the value from the distance travelled. With mixed values allowed, the
 * minimum doubles as the mixed state, so the handlers that can end an edit first call
 * commitTypedMinimum() to tell a typed minimum from it. Step flags are updated before the value
 * moves, so slots of the change signal can read them.
 */
#include "ui/widgets/tovira_spin_box.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDoubleValidator>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QWheelEvent>

#include <cstdlib>
#include <type_traits>

// Also serves as a marker: a field whose special value text equals this string uses its minimum
// for the mixed state.
const QString& toviraMixedText() {
  static const QString text = QStringLiteral("<mixed>");
  return text;
}

namespace {

// One validator serves every floating-point field: each validation sets the
// asking field's range and decimals first.
QDoubleValidator& sharedDoubleValidator() {
  static QDoubleValidator validator;
  return validator;
}

// The text as a number of the field's type (C locale).
template <class T>
T numberIn(const QString& text, bool* ok) {
  // Both conversions return 0 and clear ok for empty or malformed text; toInt() does so for
  // overflow too.
  if constexpr (std::is_same_v<T, int>) {
    return text.toInt(ok);
  } else {
    return text.toDouble(ok);
  }
}

}  // namespace

template <class T, class B>
ToviraSpinBoxT<T, B>::ToviraSpinBoxT(QWidget* parent) : B(parent) {
  // Strong focus: the wheel never gives the field focus.
  this->setFocusPolicy(Qt::StrongFocus);
  // Right clicks then arrive as plain mouse events, which the reset handling relies on.
  this->setContextMenuPolicy(Qt::PreventContextMenu);
  // A point is always the decimal separator.
  this->setLocale(QLocale::c());
  this->setAlignment(Qt::AlignRight);
  // Typed text is applied on commit only.
  this->setKeyboardTracking(false);
  if constexpr (std::is_same_v<T, double>) {
    this->setDecimals(3);
    // The static initialiser runs once, with the first floating-point field, and gives the shared
    // validator the same decimal point as the fields.
    static const bool validatorReady = (sharedDoubleValidator().setLocale(QLocale::c()), true);
    (void)validatorReady;
  }
  computeDragBand();
  // Clicks on the text go to the inner line edit rather than to this widget, so they are caught
  // with an event filter.
  m_edit = this->template findChild<QLineEdit*>();
  if (m_edit) m_edit->installEventFilter(this);
  m_shownText = m_edit ? m_edit->text() : QString();
}

// Tells whether the minimum stands for the mixed state, not whether the field is at its minimum
// now.
template <class T, class B>
bool ToviraSpinBoxT<T, B>::showsMixed() const {
  return allowMixed && this->specialValueText() == toviraMixedText();
}

template <class T, class B>
QString ToviraSpinBoxT<T, B>::withoutSuffix(const QString& text, bool* had) const {
  const QString suffix = this->suffix();
  *had = !suffix.isEmpty() && text.endsWith(suffix);
  return *had ? text.left(text.size() - suffix.size()) : text;
}

// Never returns Invalid: text the base class rejects is rewritten in place and reported as
// Acceptable or Intermediate. m_shownText remembers the text let through last, for comparison with
// the next edit.
template <class T, class B>
QValidator::State ToviraSpinBoxT<T, B>::validate(QString& text, int& pos) const {
  if (showsMixed() && text == toviraMixedText()) return QValidator::Acceptable;
  QValidator::State state = B::validate(text, pos);
  if (state != QValidator::Invalid) {
    m_shownText = text;
    return state;
  }
  bool hadSuffix = false;
  QString body = withoutSuffix(text, &hadSuffix);
  const QString suffix = hadSuffix ? this->suffix() : QString();
  if constexpr (std::is_same_v<T, int>) {
    // Keeps the number at the start: "12a3" becomes "12", and "a12" becomes empty, which counts as
    // 0 in the range check.
    static const QRegularExpression leadingNumber(QStringLiteral("-?\\d*"));
    body = leadingNumber.match(body).captured(0);
    bool ok = false;
    int n = body.toInt(&ok);
    if (!ok) n = 0;
    state = n < this->minimum() || n > this->maximum() ? QValidator::Intermediate : QValidator::Acceptable;
  } else {
    // A comma typed just before the existing point gives "1,.5". Handling the pair first yields
    // "1.5", where replacing single commas alone would yield "1..5".
    body.replace(QStringLiteral(",."), QStringLiteral("."));
    body.replace(QLatin1Char(','), QLatin1Char('.'));
    // With a maximum of 10, deleting the point of "1.500" leaves "1500". Putting it back at index
    // 1 gives the shown text, so the body becomes "1".
    const int dot = m_shownText.indexOf(QLatin1Char('.'));
    if (!body.contains(QLatin1Char('.')) && dot >= 0 && dot <= body.size()) {
      // Putting the dot back gives the shown text: the user deleted the dot,
      // and the fraction goes with it rather than joining the whole part.
      QString withDot = body;
      withDot.insert(dot, QLatin1Char('.'));
      if (withDot + suffix == m_shownText) body.truncate(dot);
    }
    QDoubleValidator& validator = sharedDoubleValidator();
    int at = body.size();
    validator.setRange(this->minimum(), this->maximum(), this->decimals());
    state = validator.validate(body, at);
    if (state != QValidator::Acceptable) {
      // Passing with one more decimal shows that the surplus digit was the only trouble. With 3
      // decimals, "1.2345" becomes "1.234"; it is the last digit that goes, wherever the new one
      // was typed.
      validator.setDecimals(this->decimals() + 1);
      QString probe = body;
      if (validator.validate(probe, at) == QValidator::Acceptable) {
        // A digit beyond the allowed decimals is dropped.
        body.chop(1);
        state = QValidator::Acceptable;
      } else {
        static const QRegularExpression leadingNumber(QStringLiteral("-?\\d*\\.?\\d*"));
        body = leadingNumber.match(body).captured(0);
        state = QValidator::Intermediate;
      }
    }
  }
  text = body + suffix;
  // The text may have become shorter than the cursor position.
  pos = std::min(pos, int(text.size()));
  m_shownText = text;
  return state;
}

// In a range of 5 to 10, "25" becomes "10", and text that is no number counts as 0 and becomes
// "5".
template <class T, class B>
void ToviraSpinBoxT<T, B>::fixup(QString& text) const {
  bool hadSuffix = false, ok = false;
  T v = numberIn<T>(withoutSuffix(text, &hadSuffix), &ok);
  if (!ok) v = T(0);
  v = std::clamp(v, T(this->minimum()), T(this->maximum()));
  if constexpr (std::is_same_v<T, int>) {
    text = QString::number(v);
  } else {
    text = QString::number(v, 'g', 6);
  }
  if (hadSuffix) text += this->suffix();
}

template <class T, class B>
T ToviraSpinBoxT<T, B>::valueFromText(const QString& text) const {
  // The mixed text is no number; answering with the current value means that reading it changes
  // nothing.
  if (showsMixed() && text == toviraMixedText()) return T(this->value());
  return B::valueFromText(text);
}

// Flag 1 means the step would pass the maximum, 2 the minimum, 0 neither. With value 9, step 2 and
// maximum 10, one step up gives 11 and sets 1; landing exactly on a bound sets nothing. The sum is
// done in double so that it cannot overflow an int.
template <class T, class B>
void ToviraSpinBoxT<T, B>::updateStepFlags(int steps) {
  stepFlags = 0;
  const double next = double(this->value()) + double(steps) * double(this->singleStep());
  if (next < double(this->minimum())) {
    stepFlags |= 2;
  } else if (next > double(this->maximum())) {
    stepFlags |= 1;
  }
}

template <class T, class B>
void ToviraSpinBoxT<T, B>::stepBy(int steps) {
  updateStepFlags(steps);
  B::stepBy(steps);
}

// An available area from y 0 to 1039 gives a band from 8 to 1031 and a largest jump of int(0.8 *
// 1023) = 818. That is less than the band's height, so a move event still reporting the position
// before a cursor jump is discarded. Without a screen the former values stay.
template <class T, class B>
void ToviraSpinBoxT<T, B>::computeDragBand() {
  QScreen* screen = this->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect band = screen->availableGeometry();
  m_dragTop = band.top() + 8;
  m_dragBottom = band.bottom() - 8;
  m_maximumJump = int(0.8f * float(band.bottom() - band.top() - 16));
}

template <class T, class B>
void ToviraSpinBoxT<T, B>::commitTypedMinimum() {
  if (!showsMixed() || !m_edit) return;
  // Read before setValue() below replaces the text.
  const QString typed = m_edit->displayText();
  if (typed == toviraMixedText()) return;
  bool hadSuffix = false, ok = false;
  const T v = numberIn<T>(withoutSuffix(typed, &hadSuffix), &ok);
  if (!ok || v != T(this->minimum())) return;
  // Qt would take the minimum for the mixed state and emit nothing: from the
  // maximum, committing the typed text is a change that reaches every
  // selected object.
  {
    // The detour over the maximum must not reach listeners. The block ends the silence, so the
    // commit that follows can emit.
    const QSignalBlocker block(this);
    this->setValue(this->maximum());
  }
  m_edit->setText(typed);
}

template <class T, class B>
bool ToviraSpinBoxT<T, B>::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_edit && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
    this->setValue(resetValue);
    event->accept();
    // Returning true keeps the release from the line edit.
    return true;
  }
  return B::eventFilter(watched, event);
}

template <class T, class B>
void ToviraSpinBoxT<T, B>::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    m_leftPressed = true;
    // The signal goes out before the flag changes, here and on release: slots of startSpinning
    // still read false, slots of stopSpinning still read true.
    emit emitter.startSpinning();
    emitter.spinning = true;
  } else if (event->button() == Qt::RightButton) {
    this->setValue(resetValue);
  }
  B::mousePressEvent(event);
}

template <class T, class B>
void ToviraSpinBoxT<T, B>::mouseMoveEvent(QMouseEvent* event) {
  if (!m_leftPressed) {
    B::mouseMoveEvent(event);
    return;
  }
  if (!m_dragging) {
    if (this->rect().contains(event->pos())) {
      B::mouseMoveEvent(event);
      return;
    }
    // The move that leaves the field only records the start; the value changes from the next move
    // on.
    m_dragging = true;
    m_dragStartValue = T(this->value());
    m_dragTotal = 0;
    m_lastDragPosition = event->globalPos();
    this->setCursor(Qt::SizeVerCursor);
    computeDragBand();
    return;
  }
  QPoint current = event->globalPos();
  // Positive when the cursor moves up, which raises the value.
  const int d = m_lastDragPosition.y() - current.y();
  if (std::abs(d) >= m_maximumJump) return;
  if (d == 0) {
    m_lastDragPosition = current;
    return;
  }
  // At an edge of the band the cursor jumps to the other one, so the drag
  // can go on for as long as the user likes.
  if (d > 0 && current.y() <= m_dragTop) {
    current.setY(m_dragBottom);
    QCursor::setPos(current);
  } else if (d < 0 && current.y() >= m_dragBottom) {
    current.setY(m_dragTop);
    QCursor::setPos(current);
  }
  m_dragTotal += d;
  // Counted from the start value, so rounding does not add up. From 5 with step 0.1 and maximum 6,
  // 30 pixels up are held at 6, and the value drops only once the total is below 10 again.
  T v = m_dragStartValue + T(this->singleStep()) * T(m_dragTotal);
  const T lo = T(this->minimum()), hi = T(this->maximum());
  // The period is hi - lo, so in 0 to 360 a value of 370 becomes 10. An empty range would make the
  // loops endless.
  if (this->wrapping() && hi > lo) {
    while (v > hi) v -= hi - lo;
    while (v < lo) v += hi - lo;
  }
  updateStepFlags(d);
  this->setValue(v);
  m_lastDragPosition = current;
}

template <class T, class B>
void ToviraSpinBoxT<T, B>::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    m_leftPressed = false;
    if (m_dragging) {
      this->setCursor(Qt::ArrowCursor);
      m_dragging = false;
    }
    emit emitter.stopSpinning();
    emitter.spinning = false;
  }
  B::mouseReleaseEvent(event);
}

template <class T, class B>
void ToviraSpinBoxT<T, B>::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape: {
      // Showing the value again drops the typed text before focus goes, so
      // leaving the field commits nothing.
      const T v = T(this->value());
      this->setValue(v);
      this->clearFocus();
      this->setValue(v);
      break;
    }
    case Qt::Key_Space:
    case Qt::Key_Tab:
      commitTypedMinimum();
      // Losing focus runs focusOutEvent(), whose base handler commits the text. Return and Enter
      // leave the focus here and let the base handler below commit.
      this->clearFocus();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      commitTypedMinimum();
      break;
    default:
      break;
  }
  B::keyPressEvent(event);
}

// The base class is not called, so the wheel never changes the value and the event goes on to the
// parent.
template <class T, class B>
void ToviraSpinBoxT<T, B>::wheelEvent(QWheelEvent* event) {
  event->ignore();
}

// Like the focus, close and hide handlers below, this prepares a typed minimum before the base
// handler runs, because afterwards the text may already have been taken for the mixed state.
template <class T, class B>
void ToviraSpinBoxT<T, B>::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) commitTypedMinimum();
  B::changeEvent(event);
}

template <class T, class B>
void ToviraSpinBoxT<T, B>::focusOutEvent(QFocusEvent* event) {
  commitTypedMinimum();
  B::focusOutEvent(event);
}

template <class T, class B>
void ToviraSpinBoxT<T, B>::closeEvent(QCloseEvent* event) {
  commitTypedMinimum();
  B::closeEvent(event);
}

template <class T, class B>
void ToviraSpinBoxT<T, B>::hideEvent(QHideEvent* event) {
  commitTypedMinimum();
  B::hideEvent(event);
}

// The member definitions are visible only in this source file, so each combination in use has to
// be instantiated here.
template class ToviraSpinBoxT<int, QSpinBox>;
template class ToviraSpinBoxT<double, QDoubleSpinBox>;
