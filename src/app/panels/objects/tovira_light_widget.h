#pragma once
// The panel of one light: a compact row (enable box with the name, colour,
// intensity), a rollout with the header and the pages of the light's type,
// or a tab widget with one tab per advanced section. Every control is bound
// to a property of the light. A panel may lead a group of lights: the
// members' panels are hidden and their properties join the leader's
// controls, so that one edit changes every light of the group.
#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QWidget>

#include "app/panels/objects/object_panel_observer.h"
#include "app/panels/objects/tovira_tabbed_interface.h"
#include "ui/widgets/tovira_slider.h"
#include "utils/core/char_string.h"
#include "zvdx/options/movable_object.h"

struct PanelGridCursor;
class PropertyLinkTables;
class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;
class RecentFilesAndMenu;
class ToviraApp;
class ToviraColorButton;
class ToviraRolloutButton;
class ToviraTristateCheckBox;
struct UIData;

namespace zvdx {
class LightEx;
class Property;
}  // namespace zvdx

enum class LightUIMode : int { None = 0, Compact = 1, Basic = 2, Advanced = 3, Tabbed = 4 };

class ToviraLightWidget : public QWidget, public ToviraTabbedInterface, public ObjectPanelObserver {
  Q_OBJECT

 public:
  using IntensityControl = ToviraFloatSliderSpinner;

  // The lister's panels come in its mode with undo; the current light's
  // panel in the tabbed mode. Without buildNow the header waits until the
  // rollout opens (or the first mode change).
  ToviraLightWidget(QWidget* parent, ToviraApp* app, zvdx::LightEx* light, const ZUtils::CharString& name,
                    LightUIMode requestedMode, RecentFilesAndMenu* iesFiles, RecentFilesAndMenu* projectorFiles,
                    bool noUndo, bool buildNow);
  ~ToviraLightWidget() override;

  QTabWidget* tabWidget() override { return m_tabs; }

  // "[Point Light]" ... "[Mesh Light]" by the "type" value; "[? Light]" else.
  static QString lightTypeTitle(int type);

  void buildHeader();
  void buildBasicPage();
  void buildAdvancedPages(LightUIMode mode);
  void updateTitle();
  // The texts fitted to the room of the list the panel was put into, for a
  // panel built before it joined the list.
  void fitTextsToList();
  void setSelected(bool selected);
  void setHighlighted(bool highlighted);
  // A leader that is not selected itself shows the highlight while one of
  // its members is selected.
  void updateGroupHighlight();
  // Group operations on the leader; the main window removes a panel from
  // its old group before it adds it to another.
  void addToGroup(ToviraLightWidget* member, bool force);
  void removeFromGroup(ToviraLightWidget* member);
  void updateGroupBox();
  // The sun's key buttons and the colour of its date and time labels follow
  // its position mode, without switching its animation.
  void updateSunKeyControls();

  // Null once the light discarded its properties (it went, or was reset):
  // the panel then binds and unbinds nothing more.
  zvdx::LightEx* light() const { return m_lightGone ? nullptr : m_light; }
  zvdx::MovableUID uid() const { return m_uid; }
  const ZUtils::CharString& name() const { return m_name; }
  bool isSun() const { return m_sun; }
  int lightType() const { return m_type; }
  LightUIMode mode() const { return m_mode; }
  LightUIMode requestedMode() const { return m_requestedMode; }
  ToviraLightWidget* leader() const { return m_leader; }
  const QMap<int, ToviraLightWidget*>& members() const { return m_members; }
  bool isSelected() const { return m_selected; }
  bool isHighlighted() const { return m_highlighted; }
  bool headerBuilt() const { return m_headerBuilt; }
  int basicPageBuilds() const { return m_basicBuilds; }
  int advancedPagesBuilds() const { return m_advancedBuilds; }
  PropertyLinkTables* linkTable() const { return m_linkTable; }

  ToviraRolloutButton* rolloutButton() const { return m_rolloutButton; }
  QCheckBox* groupCheckBox() const { return m_groupBox; }
  ToviraTristateCheckBox* enableBox() const { return m_enableBox; }
  ToviraColorButton* colorButton() const { return m_colorButton; }
  IntensityControl* intensity() const { return m_intensity; }
  QLabel* typeLabel() const { return m_typeLabel; }
  QPushButton* startKeyButton() const { return m_startKey; }
  QPushButton* endKeyButton() const { return m_endKey; }
  QLabel* dateLabel() const { return m_dateLabel; }
  QLabel* timeLabel() const { return m_timeLabel; }
  QStackedWidget* stack() const { return m_stack; }
  QWidget* rolloutContent() const { return m_rolloutContent; }
  QWidget* headerArea() const { return m_headerArea; }
  QWidget* basicArea() const { return m_basicArea; }
  QWidget* advancedArea() const { return m_advancedArea; }
  QGridLayout* basicGrid() const;
  QGridLayout* advancedGrid() const;
  // The binding the pages made for the property of that name; null when
  // the pages have no control for it.
  UIData* control(const char* propertyName) const { return m_controls.value(QByteArray(propertyName), nullptr); }

 public slots:
  void onMode(LightUIMode newMode);
  // Releases the members: shown again, unless every light goes.
  void onUngroup(bool deletingAllLights);
  void onRollout(bool checked);
  void onSunPositionModeChanged(int index);

 protected:
  void propertiesChanged() override { m_lightGone = true; }

 private:
  // Page rows (tovira_light_widget_pages.cpp).
  UIData* addRow(PanelGridCursor& cursor, zvdx::Property* property, int placement = 0, bool advance = true,
                 RecentFilesAndMenu* files = nullptr);
  void addPair(PanelGridCursor& cursor, zvdx::Property* check, zvdx::Property* value, bool indent);
  static void nextRow(PanelGridCursor& cursor);
  PanelGridCursor pageCursor(QWidget* area) const;
  void buildSunRows(PanelGridCursor& cursor);
  void addAdvancedSettingsRows(PanelGridCursor& cursor);
  void attachMembers();
  void applySunPositionMode(int mode);
  void takeOutOfLayouts(QWidget* w) const;
  void layOutExpanded();
  void layOutCompact();
  void elideCompactName();
  QString groupTitle() const;

  ToviraApp* m_app;
  zvdx::LightEx* m_light;
  zvdx::MovableUID m_uid;
  int m_type;
  bool m_sun;
  bool m_lightGone = false;
  ZUtils::CharString m_name;
  LightUIMode m_mode = LightUIMode::None;
  LightUIMode m_requestedMode;
  RecentFilesAndMenu* m_iesFiles;
  RecentFilesAndMenu* m_projectorFiles;
  bool m_noUndo;
  bool m_selected = false;
  bool m_highlighted = false;
  bool m_headerBuilt = false;
  bool m_basicBuilt = false;
  bool m_advancedBuilt = false;
  bool m_sunReactionConnected = false;
  int m_basicBuilds = 0;
  int m_advancedBuilds = 0;
  ToviraLightWidget* m_leader = nullptr;
  QMap<int, ToviraLightWidget*> m_members;
  PropertyLinkTables* m_linkTable = nullptr;
  int m_innerMargin = 1, m_topMargin = 6, m_leftMargin = 1;

  ToviraRolloutButton* m_rolloutButton = nullptr;
  QCheckBox* m_groupBox = nullptr;
  ToviraTristateCheckBox* m_enableBox = nullptr;
  ToviraColorButton* m_colorButton = nullptr;
  IntensityControl* m_intensity = nullptr;
  QLabel* m_typeLabel = nullptr;
  QPushButton* m_startKey = nullptr;
  QPushButton* m_endKey = nullptr;
  QLabel* m_dateLabel = nullptr;
  QLabel* m_timeLabel = nullptr;
  QLabel* m_basicTitle = nullptr;
  QLabel* m_barnDoorTitle = nullptr;
  QLabel* m_decayRegionsTitle = nullptr;
  QLabel* m_attenuationTitle = nullptr;
  QLabel* m_shadowTitle = nullptr;
  QLabel* m_advancedTitle = nullptr;
  QStackedWidget* m_stack = nullptr;
  QTabWidget* m_tabs = nullptr;
  QWidget* m_rolloutContent = nullptr;
  QWidget* m_headerArea = nullptr;
  QWidget* m_basicArea = nullptr;
  QWidget* m_advancedArea = nullptr;
  QGridLayout* m_compactGrid = nullptr;
  QGridLayout* m_headerGrid = nullptr;
  QGridLayout* m_typeGrid = nullptr;
  QVBoxLayout* m_box = nullptr;
  QHash<QByteArray, UIData*> m_controls;
};
