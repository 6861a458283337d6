#pragma once
// The panel of a fur object: three tabs of controls bound to the object's
// properties (the generator's settings, their variation, the distribution
// and the statistics the object writes), and the list of source objects.
#include <QCoreApplication>
#include <QWidget>

#include "app/panels/objects/tovira_tabbed_interface.h"

class QTabWidget;
class ToviraApp;
class ToviraObjectListWidget;

namespace zvdx {
struct ZorvFurProperties;
}

class ToviraZorvFurWidget : public QWidget, public ToviraTabbedInterface {
  Q_DECLARE_TR_FUNCTIONS(ToviraZorvFurWidget)

 public:
  ToviraZorvFurWidget(QWidget* parent, ToviraApp* app, zvdx::ZorvFurProperties* block);

  QTabWidget* tabWidget() override { return m_tabs; }
  ToviraObjectListWidget* sourceList() const { return m_sources; }

 private:
  ToviraApp* m_app;
  zvdx::ZorvFurProperties* m_block;
  QTabWidget* m_tabs = nullptr;
  ToviraObjectListWidget* m_sources = nullptr;
};
