#pragma once
// The DLSS preset control of a tool bar: a widget action that makes one
// slider over the offered presets for every container it is added to. The
// sliders write AppProps `upscaleDlssPreset`; the application's denoiser
// choice decides which presets are offered.
#include <QList>
#include <QPair>
#include <QSet>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QWidgetAction>

class AppProps;
class ToviraEnumSlider;

class ToviraDlssAction : public QWidgetAction {
  Q_OBJECT

 public:
  ToviraDlssAction(AppProps* appProps, QSize iconSize, QObject* parent = nullptr);
  ~ToviraDlssAction() override;

  // Appends an entry; the sliders show it after refreshWidgets.
  void addItem(const QString& text, const QVariant& value) { items.append({text, value}); }
  // Every slider offers the entries again, keeping its preset where it is
  // still offered and falling back to the first entry otherwise.
  void refreshWidgets();
  // Every slider that offers the preset selects it.
  void setValue(int preset);

  AppProps* appProps;
  QSize iconSize;
  QSet<ToviraEnumSlider*> widgets;
  QList<QPair<QString, QVariant>> items;
  // Set while a slider's change is written to the property.
  bool updating = false;
  // The last value a slider reported; invalid until the first report.
  QVariant value;

 protected:
  QWidget* createWidget(QWidget* parent) override;

 private:
  void onSliderValue(const QVariant& reported);
};
