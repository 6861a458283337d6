#pragma once
// The panel of a scatter object: ten tabs of controls bound to the object's
// properties and its object lists. Only the tabs of the current scattering
// kind show, the Scale tab's separators only while the scale is not uniform,
// and the look-at list only while the target is picked here.
#include <QCoreApplication>
#include <QWidget>

#include <initializer_list>

#include "app/panels/objects/object_panel_observer.h"
#include "app/panels/objects/tovira_tabbed_interface.h"

class QFrame;
class QLabel;
class QString;
class QTabWidget;
class ToviraApp;
class ToviraObjectListWidget;
struct PanelGridCursor;
struct UIData;

namespace zvdx {
class Property;
struct MorvaScatterProperties;
}  // namespace zvdx

class ToviraMorvaScatterWidget : public QWidget, public ToviraTabbedInterface, public ObjectPanelObserver {
  Q_DECLARE_TR_FUNCTIONS(ToviraMorvaScatterWidget)

 public:
  // The scattering kinds of "common.scatteringSelection", in the scatter
  // engine's own codes.
  static constexpr int kSurfaceScattering = 66;
  static constexpr int kVolumeScattering = 67;
  static constexpr int kSplineScattering = 68;

  ToviraMorvaScatterWidget(QWidget* parent, ToviraApp* app, zvdx::MorvaScatterProperties* block);

  QTabWidget* tabWidget() override { return m_tabs; }

  void updateModeTabs();
  void updateScaleSeparators();
  void updateLookAtList();

  int splineTab() const { return m_splineTab; }
  int surfaceTab() const { return m_surfaceTab; }
  int slopeTab() const { return m_slopeTab; }
  int volumeTab() const { return m_volumeTab; }
  QFrame* ySeparator() const { return m_ySeparator; }
  QFrame* zSeparator() const { return m_zSeparator; }
  ToviraObjectListWidget* lookAtList() const { return m_lookAtList; }

 protected:
  void propertyValueChanged(zvdx::Property& property) override;

 private:
  // A scatter configuration property by name; null when the class lacks it.
  zvdx::Property* find(const char* name) const;
  bool boolOf(const char* name) const;
  PanelGridCursor startTab(QLabel* title);
  int finishTab(const char* icon, QLabel* title, const PanelGridCursor& cursor);
  UIData* bind(PanelGridCursor& cursor, zvdx::Property* property, int placement, bool advance = true);
  UIData* bind(PanelGridCursor& cursor, const char* name, int placement, bool advance = true);
  void bindRows(PanelGridCursor& cursor, std::initializer_list<const char*> names);
  QFrame* separator(PanelGridCursor& cursor);
  // The x, y and z bounds of a transform, a separator after each pair, then
  // the stepping size and its three axes; the separators after y and z go
  // to `afterY` and `afterZ` when given.
  void transformRows(PanelGridCursor& cursor, const char* group, const QString& caption,
                     QFrame** afterY = nullptr, QFrame** afterZ = nullptr);
  ToviraObjectListWidget* list(PanelGridCursor& cursor, const QString& caption, const char* slot,
                               bool single);

  void buildCommonTab();
  void buildSurfaceTab();
  void buildSlopeTab();
  void buildVolumeTab();
  void buildTranslateTab();
  void buildRotationTab();
  void buildLookAtTab();
  void buildScaleTab();
  void buildAreasTab();

  ToviraApp* m_app;
  zvdx::MorvaScatterProperties* m_block;
  QTabWidget* m_tabs = nullptr;
  QFrame* m_ySeparator = nullptr;
  QFrame* m_zSeparator = nullptr;
  ToviraObjectListWidget* m_lookAtList = nullptr;
  int m_splineTab = -1;
  int m_surfaceTab = -1;
  int m_slopeTab = -1;
  int m_volumeTab = -1;
  QLabel* m_commonTitle = nullptr;
  QLabel* m_surfaceTitle = nullptr;
  QLabel* m_slopeTitle = nullptr;
  QLabel* m_volumeTitle = nullptr;
  QLabel* m_translateTitle = nullptr;
  QLabel* m_rotationTitle = nullptr;
  QLabel* m_lookAtTitle = nullptr;
  QLabel* m_scaleTitle = nullptr;
  QLabel* m_areasTitle = nullptr;
};
