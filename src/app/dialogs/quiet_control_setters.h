#pragma once
// Values put into a control by the program: only when they differ, and with
// the control's signals blocked so that its own rule does not run.
#include <QAbstractButton>
#include <QComboBox>
#include <QSignalBlocker>

namespace quietly {

template <class Control, class Value, class Get, class Set>
void setIfDifferent(Control* control, const Value& value, Get get, Set set) {
  if ((control->*get)() == value) return;
  const QSignalBlocker blocked(control);
  (control->*set)(value);
}

inline void check(QAbstractButton* button, bool on) {
  setIfDifferent(button, on, &QAbstractButton::isChecked, &QAbstractButton::setChecked);
}

inline void select(QComboBox* box, int index) {
  setIfDifferent(box, index, &QComboBox::currentIndex, &QComboBox::setCurrentIndex);
}

template <class Spin, class Value>
void spin(Spin* box, Value value) {
  if (box->value() == value) return;
  const QSignalBlocker blocked(box);
  box->setValue(value);
}

}  // namespace quietly
