#pragma once
// The render-resolution controls: a combo box of named presets, and the
// editor of width, height, aspect ratio (with a lock) and the display to
// render ratio (with the fill switch). Every change goes to the
// application's resolution change; the viewport widget reports its size.
#include <QSize>
#include <QWidget>

#include "ui/widgets/tovira_resolution_combo_box.h"
#include "ui/widgets/tovira_spin_box.h"

class QAction;
class QToolButton;
class ToviraApp;
class MainWindowServices;

class ToviraResolutionWidget : public QWidget {
  Q_OBJECT

 public:
  ToviraResolutionWidget(QComboBox* presets, ToviraApp* app, MainWindowServices* mainWindow,
                         QWidget* parent = nullptr);

  void updateViewportSize(QSize size);
  void setFill(bool on);
  bool fill() const;
  // The render size in force, written by the main window.
  void setRenderSize(QSize size) { m_renderSize = size; }
  QSize renderSize() const { return m_renderSize; }
  QSize viewportSize() const { return m_viewportSize; }

  ToviraIntSpinBox* widthBox() const { return m_width; }
  ToviraIntSpinBox* heightBox() const { return m_height; }
  ToviraDoubleSpinBox* aspectBox() const { return m_aspect; }
  ToviraDoubleSpinBox* zoomBox() const { return m_zoom; }
  QComboBox* presets() const { return m_presets; }
  QAction* lockAction() const;
  QAction* fillAction() const;

 public slots:
  void onPresetChoice(int index);
  void onValueChange(int value);
  void onAspectChange(double value);
  void onZoomChange(double zoom);

 private:
  void apply(int width, int height);

  QSize m_viewportSize{-1, -1};
  ToviraApp* m_app;
  QComboBox* m_presets;
  ToviraIntSpinBox* m_width;
  ToviraIntSpinBox* m_height;
  QSize m_renderSize{-1, -1};
  ToviraDoubleSpinBox* m_aspect;
  ToviraDoubleSpinBox* m_zoom;
  QToolButton* m_lock;
  QToolButton* m_fill;
  MainWindowServices* m_mainWindow;
};
