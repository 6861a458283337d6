#pragma once
// Base of the property bags. A bag declares its properties from one table of
// rows X(type, name, setter, default[, label]) with the macros below, which
// moc reads as it reads hand-written declarations: per row a Q_PROPERTY with
// READ, WRITE and NOTIFY, a change signal <name>Changed(type), the value with
// its guard flag, and the accessors with the bag's write and first-read rules.
#include <QColor>
#include <QMap>
#include <QObject>
#include <QSize>
#include <QString>

#include <type_traits>

// The setter takes strings and colours by reference, everything else by value.
template <typename T>
using ToviraPropArg =
    std::conditional_t<std::is_same_v<T, QString> || std::is_same_v<T, QColor>, const T&, T>;

// Equal values are not written again; for floating-point values an
// unordered comparison counts as a change, so NaN always passes.
template <typename T>
inline bool toviraPropEqual(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>)
    return !(a != a) && !(b != b) && a == b;
  else
    return a == b;
}

class ToviraPropsBase : public QObject {
  Q_OBJECT

 public:
  explicit ToviraPropsBase(QObject* parent) : QObject(parent) {}

  // The label recorded for the name by its first read, or an empty string.
  QString propertyLabel(const char* name) const;
  // Emits every property's change signal with its current value, through the
  // property system and the signals' meta-methods, bypassing the setters;
  // with a prefix, only those of the properties whose names start with it.
  // The bag is broadcasting meanwhile.
  void emitAllChanged(const char* namePrefix = nullptr);
  // Set while emitAllChanged runs: receivers that must not write a property
  // back from inside the broadcast test it, since no guard flag is set.
  bool broadcasting() const { return m_broadcasting; }

 protected:
  void recordLabel(const char* name, const QString& label) const {
    labels.insert(QString::fromLatin1(name), label);
  }

  // Filled by the first read of each property, from const getters.
  mutable QMap<QString, QString> labels;

 private:
  bool m_broadcasting = false;
};

// Per row: the declaration moc turns into a property.
#define TOVIRA_PROP_DECLARE(T, name, setter, ...) \
  Q_PROPERTY(T name READ name WRITE setter NOTIFY name##Changed)
// Per row: the change signal, under `signals:`.
#define TOVIRA_PROP_SIGNAL(T, name, setter, ...) void name##Changed(T value);
// Per row: value and guard flag side by side, and the process-wide first-read flag.
#define TOVIRA_PROP_STORAGE(T, name, setter, def, ...) \
  T m_##name = def;                                    \
  bool m_##name##Guard = false;                        \
  static inline bool s_##name##FirstRead = true;
// Per row: the accessors. LABEL_EXPR turns the row's label into the recorded text.
#define TOVIRA_PROP_ACCESSORS(T, name, setter, def, labelExpr)          \
  T name() const {                                                      \
    if (s_##name##FirstRead) {                                          \
      s_##name##FirstRead = false;                                      \
      recordLabel(#name, labelExpr);                                    \
    }                                                                   \
    return m_##name;                                                    \
  }                                                                     \
  void setter(ToviraPropArg<T> value) {                                 \
    if (m_##name##Guard || toviraPropEqual<T>(value, m_##name)) return; \
    m_##name = value;                                                   \
    m_##name##Guard = true;                                             \
    emit name##Changed(T(m_##name));                                    \
    m_##name##Guard = false;                                            \
  }
