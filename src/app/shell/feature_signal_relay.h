#pragma once
// Carries a signal that only some windows declare to a function: a signal
// found by name is connected when the sender has it, and nothing happens
// when it has not.
#include <QObject>

#include <functional>

enum class LightUIMode : int;

class FeatureSignalRelay : public QObject {
  Q_OBJECT

 public:
  // `mark` gets the signal's argument as an int (0 without one).
  FeatureSignalRelay(QObject* parent, std::function<void(int)> mark) : QObject(parent), m_mark(std::move(mark)) {}

  // Connects `sender`'s signal of that signature ("name(type)") to the
  // matching slot below; false when the sender has no such signal.
  bool listen(QObject* sender, const char* signature);

 public slots:
  void relay() { m_mark(0); }
  void relayInt(int value) { m_mark(value); }
  void relayBool(bool value) { m_mark(value ? 1 : 0); }
  void relayLightMode(LightUIMode mode) { m_mark(int(mode)); }

 private:
  std::function<void(int)> m_mark;
};
