#pragma once
// Labelled sliders over a few named steps: the enum slider steps through
// (name, value) entries, the render-quality slider through the five quality
// presets with each preset's icon and name.
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include "ui/widgets/tovira_slider.h"

class QLabel;

class ToviraEnumSlider : public QWidget {
  Q_OBJECT

 public:
  explicit ToviraEnumSlider(const QString& name, QWidget* parent = nullptr);

  // The first entry shows its name and emits QVariant(0); each further one
  // extends the slider's range to the entries.
  void addItem(const QString& name, const QVariant& value);
  // The first entry holding the value; -1 for none or an invalid variant.
  // The owner selects an entry by passing the index to the slider.
  int indexOf(const QVariant& value) const;
  // Removes every entry; the slider keeps its range and index until the
  // owner sets them.
  void clear() { m_entries.clear(); }
  int count() const { return int(m_entries.size()); }
  // The value of the entry at the slider's index; invalid without one.
  QVariant currentValue() const;

  ToviraIntSlider* slider() const { return m_slider; }
  QLabel* nameLabel() const { return m_nameLabel; }
  QLabel* valueLabel() const { return m_valueLabel; }

 signals:
  void valueChanged(QVariant value);

 private:
  struct Entry {
    QString name;
    QVariant value;
  };
  ToviraIntSlider* m_slider;
  QLabel* m_nameLabel = nullptr;
  QLabel* m_valueLabel;
  QVector<Entry> m_entries;
};

// The icon of quality preset 0 to 4 (Low, Medium, High, Ultra, Custom);
// empty for any other index.
QString qualityPresetIcon(int index);

// The main window's quality slider over the presets 0 to 4 ("Custom", its
// reset value, last). The names are the main window's, passed by pointer.
class ToviraRenderQualitySlider : public QWidget {
  Q_OBJECT

 public:
  explicit ToviraRenderQualitySlider(const QMap<int, QString>* qualityNames,
                                     const QString& text = QString(), QWidget* parent = nullptr);

  ToviraIntSlider* slider() const { return m_slider; }
  int value() const { return m_slider->value(); }
  // The slider's value; a new one emits valueChanged unless signals are
  // blocked.
  void setValue(int value) { m_slider->setValue(value); }
  // The icon and name of the preset; no icon outside 0 to 4.
  void showPreset(int index);
  const QString& iconPath() const { return m_iconPath; }
  QString presetName() const;
  QSize iconSize() const { return m_iconSize; }
  QLabel* iconLabel() const { return m_iconLabel; }
  QLabel* valueLabel() const { return m_valueLabel; }

 signals:
  // The slider's valueChanged, for owners that applied the preset.
  void valueChanged(int value);

 private:
  const QMap<int, QString>* m_qualityNames;
  ToviraIntSlider* m_slider;
  QLabel* m_valueLabel;
  QLabel* m_iconLabel;
  QLabel* m_nameLabel = nullptr;
  QString m_iconPath;
  QSize m_iconSize;
};
