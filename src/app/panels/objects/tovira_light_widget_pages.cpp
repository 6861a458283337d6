// The rows of a light's basic page and advanced sections by its type, and
// the sun's position-mode reaction.
#include <QComboBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTabWidget>

#include "app/panels/objects/tovira_light_widget.h"
#include "app/shell/tovira_app.h"
#include "app/wiring/property_pages.h"
#include "app/wiring/property_ui_links_manager.h"
#include "ui/widgets/layout_helpers.h"
#include "ui/widgets/tovira_palette.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#pragma pop_macro("slots")

namespace {

// Reuses the grid already installed on the area, so a second cursor for the same area works in the
// same grid. A null area yields a null grid, which the returned cursor then carries.
QGridLayout* areaGrid(QWidget* area) {
  if (!area) return nullptr;
  if (auto* grid = qobject_cast<QGridLayout*>(area->layout())) return grid;
  auto* grid = new QGridLayout(area);
  grid->setContentsMargins(1, 5, 0, 1);
  return grid;
}

// The button is made without a parent and joins one when it is added to a grid. The explicit hide
// keeps it out of sight when the page around it is shown, until applySunPositionMode reveals it.
QPushButton* keyButton(const char* icon, const QString& text) {
  auto* button = new QPushButton(QIcon(QString::fromLatin1(icon)), text);
  button->setObjectName(QStringLiteral("interfaceButton"));
  button->setProperty("tight", true);
  button->hide();
  return button;
}

}  // namespace

// Only looks the grid up and never creates it, so the result stays null until pageCursor has
// prepared the area.
QGridLayout* ToviraLightWidget::basicGrid() const {
  return m_basicArea ? qobject_cast<QGridLayout*>(m_basicArea->layout()) : nullptr;
}

QGridLayout* ToviraLightWidget::advancedGrid() const {
  return m_advancedArea ? qobject_cast<QGridLayout*>(m_advancedArea->layout()) : nullptr;
}

// Every cursor made here carries m_linkTable as its group, the same table attachMembers later
// links the member lights to.
PanelGridCursor ToviraLightWidget::pageCursor(QWidget* area) const {
  PanelGridCursor cursor(areaGrid(area));
  if (m_noUndo) cursor.flags |= UIData::NoUndo;
  cursor.group = m_linkTable;
  return cursor;
}

// Files the new control in m_controls under the property's name. The result can be null, so a
// caller that wants the label or widget has to test it first.
UIData* ToviraLightWidget::addRow(PanelGridCursor& cursor, zvdx::Property* property, int placement, bool advance,
                                  RecentFilesAndMenu* files) {
  // A light without a property of that name (no descriptions) shows no row.
  if (!property || !property->desc || !m_app) return nullptr;
  UIData* link = m_app->propertyLinks()->createAndLinkUI(cursor, property, placement, advance, files);
  m_controls.insert(QByteArray(property->desc->name.ptr()), link);
  return link;
}

// The two properties stand or fall together: if either is missing or has no description, neither
// gets a control. Only the value's control is indented, which sets it under its check box.
void ToviraLightWidget::addPair(PanelGridCursor& cursor, zvdx::Property* check, zvdx::Property* value,
                                bool indent) {
  if (!check || !value || !check->desc || !value->desc || !m_app) return;
  auto [a, b] = m_app->propertyLinks()->createAndLinkUIPair(cursor, check, value);
  m_controls.insert(QByteArray(check->desc->name.ptr()), a);
  m_controls.insert(QByteArray(value->desc->name.ptr()), b);
  if (indent) PropertyUILinksManager::indentWidget(*b);
}

// Ends a row whose controls were placed without advancing. Clearing rowGrid as well keeps a nested
// grid of the finished row from being carried into the next one.
void ToviraLightWidget::nextRow(PanelGridCursor& cursor) {
  ++cursor.row;
  cursor.rowGrid = nullptr;
}

void ToviraLightWidget::buildBasicPage() {
  // The flag is set only once a light is present, so a call made without one leaves the page open
  // for a later attempt. After that, further calls do nothing.
  if (m_basicBuilt || !light()) return;
  m_basicBuilt = true;
  ++m_basicBuilds;
  zvdx::Light& l = *m_light;
  PanelGridCursor c = pageCursor(m_basicArea);
  PropertyUILinksManager* links = m_app ? m_app->propertyLinks() : nullptr;
  const auto separator = [&] {
    if (links) links->addSeparator(c, false);
  };
  switch (m_type) {
    case zvdx::kLightSpot:
      for (zvdx::Property* p : {l.coneAngle, l.penumbraAngle, l.falloffType, l.decay, l.dropOff, l.shadowRadius})
        addRow(c, p);
      break;
    case zvdx::kLightMaxSpot:
    case zvdx::kLightMaxDirect: {
      // Spot and direct lights share this page except for the hotspot and falloff size, which are
      // separate properties for each of the two types.
      const bool spot = m_type == zvdx::kLightMaxSpot;
      addRow(c, l.shape_type);
      addRow(c, spot ? l.hotspot_spot : l.hotspot_direct);
      addRow(c, spot ? l.fallsize_spot : l.fallsize_direct);
      addRow(c, l.rect_aspect);
      addRow(c, l.overshoot, PlaceRightColumn);
      separator();
      addRow(c, l.decay_type);
      addRow(c, l.decay_start);
      break;
    }
    case zvdx::kLightMaxOmni:
      addRow(c, l.decay_type);
      addRow(c, l.decay_start);
      break;
    case zvdx::kLightIES:
      addRow(c, l.ies_file, PlaceAuto, true, m_iesFiles);
      addRow(c, l.ies_intensity_mode);
      // Placed without advancing, so the cursor stays on this row and the light shape lands in the
      // right column beside the box.
      addRow(c, l.ies_override_file_shape, PlaceWidgetOnly, false);
      addRow(c, l.ies_light_shape, PlaceRightColumn);
      // The plain dimensions and their _file counterparts all get rows here; nothing at this point
      // chooses between the two sets.
      for (zvdx::Property* p : {l.ies_light_width, l.ies_light_length, l.ies_light_height, l.ies_light_diameter,
                                l.ies_light_shape_file, l.ies_light_width_file, l.ies_light_length_file,
                                l.ies_light_height_file, l.ies_light_diameter_file})
        addRow(c, p);
      break;
    case zvdx::kLightRectangle:
      addRow(c, l.is_disc, PlaceWidgetOnly, false);
      // Decided once: a texture given later does not bring the box.
      if (zvdx::LightEx::boolOf(l.rect_has_texture)) addRow(c, l.use_texture, PlaceRightColumn, false);
      // Both boxes above leave the cursor in place, so this single step closes the row whether or
      // not the texture box was added. Without it, the invisible box would be placed on the same
      // row as is_disc.
      nextRow(c);
      addRow(c, l.invisible, PlaceWidgetOnly, false);
      addRow(c, l.doubleSided, PlaceRightColumn, false);
      nextRow(c);
      for (zvdx::Property* p : {l.u_size, l.v_size, l.directional}) addRow(c, p);
      break;
    case zvdx::kLightSphere:
      addRow(c, l.invisible, PlaceWidgetOnly, false);
      nextRow(c);
      addRow(c, l.radius);
      break;
    case zvdx::kLightMesh:
      addRow(c, l.invisible, PlaceWidgetOnly, false);
      addRow(c, l.doubleSided, PlaceRightColumn, false);
      nextRow(c);
      break;
    case zvdx::kLightSun:
      buildSunRows(c);
      break;
    // A type not listed gets an empty page, which still counts as built.
    default:
      break;
  }
}

// Relies on buildBasicPage having checked the light, and on the cursor having a grid, because the
// key buttons are added to that grid directly.
void ToviraLightWidget::buildSunRows(PanelGridCursor& c) {
  zvdx::Light& l = *m_light;
  addRow(c, l.size_multiplier);
  addRow(c, l.color_mode);
  if (m_app) m_app->propertyLinks()->addSeparator(c, false);
  UIData* mode = addRow(c, l.sun_position_mode);
  addRow(c, l.north_offset);
  addRow(c, l.geo_coordinates);
  UIData* date = addRow(c, l.date);
  UIData* time = addRow(c, l.time);
  m_startKey = keyButton(":/res/icons/play_start_icon.svg", tr("Set start key"));
  m_endKey = keyButton(":/res/icons/play_end_icon.svg", tr("Set end key"));
  // These buttons bypass addRow, so the cursor does not move by itself; the nextRow call after
  // them keeps the time zone off their row.
  c.grid->addWidget(m_startKey, c.row, 0);
  c.grid->addWidget(m_endKey, c.row, 1);
  nextRow(c);
  addRow(c, l.time_zone);
  addRow(c, l.daylight_saving_time, PlaceAcross);
  addRow(c, l.altitude);
  addRow(c, l.azimuth);
  if (m_app) m_app->propertyLinks()->addSeparator(c, false);
  addRow(c, l.invisible);

  // The labels are kept so that applySunPositionMode can recolour them. Each stays null when its
  // row was not created.
  m_dateLabel = date ? date->label : nullptr;
  m_timeLabel = time ? time->label : nullptr;
  if (auto* combo = mode ? qobject_cast<QComboBox*>(mode->widget) : nullptr)
    connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ToviraLightWidget::onSunPositionModeChanged);
  // The id is copied now, so the two key buttons keep addressing the light this page was built
  // for. In the calls below, true stands for the start key and false for the end key.
  const zvdx::MovableUID id = uid();
  connect(m_startKey, &QPushButton::clicked, this, [this, id] {
    if (m_app) m_app->onSunGeoAnimationUpdated(id, true);
  });
  connect(m_endKey, &QPushButton::clicked, this, [this, id] {
    if (m_app) m_app->onSunGeoAnimationUpdated(id, false);
  });
}

// Both buttons must exist. They are created together in buildSunRows, so callers test only
// m_startKey. Mode 3 shows them and tints the date and time labels; any other mode hides them and
// returns the labels to the palette's text colour.
void ToviraLightWidget::applySunPositionMode(int mode) {
  const bool animated = mode == 3;
  m_startKey->setVisible(animated);
  m_endKey->setVisible(animated);
  const QColor colour = animated ? sceneStateColor(3) : toviraPalette().color(QPalette::Text);
  // The style sheet holds a fixed colour name, so a later palette change reaches the labels only
  // when this method runs again.
  const QString style = QStringLiteral("color: %1").arg(colour.name());
  for (QLabel* label : {m_dateLabel, m_timeLabel})
    if (label) label->setStyleSheet(style);
}

// Works only as a slot of a combo box, because the box is taken from sender(); a direct call
// returns without effect.
void ToviraLightWidget::onSunPositionModeChanged(int index) {
  auto* combo = qobject_cast<QComboBox*>(sender());
  if (!combo) return;
  // The mode is the item's data, not its position in the list. An index of -1, sent when the box
  // is emptied, has no data and becomes 0, which counts as not animated.
  const int mode = combo->itemData(index).toInt();
  if (m_startKey) applySunPositionMode(mode);
  // Reported on every change of the box, so a switch between two modes other than 3 sends false
  // again.
  if (m_app) m_app->onSunGeoAnimationToggled(uid(), mode == 3);
}

// Takes the mode from the light's property rather than from the combo box, which lets it bring the
// keys in line when the value was changed elsewhere. It does nothing before buildSunRows has made
// the keys.
void ToviraLightWidget::updateSunKeyControls() {
  if (!light() || m_type != zvdx::kLightSun || !m_startKey) return;
  applySunPositionMode(zvdx::LightEx::intOf(m_light->Light::sun_position_mode));
}

// Takes whichever cursor buildAdvancedPages hands over, so the same rows serve a tab of their own
// or the tail of the advanced area.
void ToviraLightWidget::addAdvancedSettingsRows(PanelGridCursor& c) {
  zvdx::Light& l = *m_light;
  const int type = m_type;
  addPair(c, l.shadows, l.shadowBias, true);
  addPair(c, l.affectDiffuse, l.diffuse_contribution, true);
  addPair(c, l.affectSpecular, l.specular_contribution, true);
  const bool shaped = type == zvdx::kLightRectangle || type == zvdx::kLightSphere || type == zvdx::kLightMesh;
  if (shaped) addRow(c, l.affectReflections, PlaceWidgetOnly, false);
  if (type != zvdx::kLightSun) addRow(c, l.use_global_light_level, PlaceRightColumn, false);
  // Closes the row shared by the two optional boxes. A sphere has both, a spot only the right one,
  // and a sun neither, yet the row number moves on by one in each case.
  nextRow(c);
  if (type == zvdx::kLightRectangle || type == zvdx::kLightMesh) {
    addRow(c, l.simpleLightPortal);
    if (zvdx::LightEx::boolOf(l.rect_has_texture)) addRow(c, l.tex_resolution);
  }
  // A range test over the enum, so it depends on the order of the light types: one inserted
  // between kLightOmni and kLightIES would receive these rows too.
  if (type >= zvdx::kLightOmni && type <= zvdx::kLightIES) {
    addRow(c, l.soft_shadows, PlaceWidgetOnly, false);
    if (type == zvdx::kLightIES) addRow(c, l.soft_illumination, PlaceRightColumn, false);
    nextRow(c);
    addRow(c, l.area_speculars);
  }
}

// Links the properties of each member that still has a light to the table the rows were created
// with. Both branches of buildAdvancedPages call it after their last row is added.
void ToviraLightWidget::attachMembers() {
  if (!m_app) return;
  for (ToviraLightWidget* member : m_members)
    if (member->light()) m_app->propertyLinks()->linkProperties(member->m_light->properties, m_linkTable);
}

// The mode of the first successful call fixes the layout; a later call with another mode returns
// at once.
void ToviraLightWidget::buildAdvancedPages(LightUIMode mode) {
  if (m_advancedBuilt || !light()) return;
  m_advancedBuilt = true;
  ++m_advancedBuilds;
  zvdx::Light& l = *m_light;
  const int type = m_type;
  // Without a tab widget, the tabbed mode falls back to rows in the advanced area.
  const bool tabbed = mode == LightUIMode::Tabbed && m_tabs;
  PanelGridCursor area = pageCursor(m_advancedArea);
  PropertyUILinksManager* links = m_app ? m_app->propertyLinks() : nullptr;
  const auto separator = [links](PanelGridCursor& c) {
    if (links) links->addSeparator(c, false);
  };
  // A section of its own tab in the tabbed mode, else rows of the advanced
  // area; the rows go through the cursor handed to `rows`.
  const auto section = [&](QLabel* title, const char* icon, bool separatorBefore, bool separatorAfter,
                           const auto& rows) {
    // In a tab the title is shown and both separator arguments are ignored, since the page itself
    // sets the section apart. In the area the title is left as it was.
    if (tabbed) {
      PanelGridCursor page = createPropertyPage(true);
      title->show();
      page.grid->addWidget(title, page.row++, 0, 1, 2);
      rows(page);
      finishPropertyTab(m_tabs, QIcon(QString::fromLatin1(icon)), QString(), title->text(), page);
      return;
    }
    if (separatorBefore) separator(area);
    rows(area);
    if (separatorAfter) separator(area);
  };

  if (type == zvdx::kLightSpot) {
    section(m_barnDoorTitle, ":/res/icons/barn_door_icon.svg", true, true, [&](PanelGridCursor& c) {
      for (zvdx::Property* p : {l.barnDoor, l.barnDoorLeft, l.barnDoorRight, l.barnDoorTop, l.barnDoorBottom})
        addRow(c, p);
    });
    // No leading separator is asked for, because the barn door section has just ended with one;
    // asking again would draw two in a row.
    section(m_decayRegionsTitle, ":/res/icons/decay_regions_icon.svg", false, true, [&](PanelGridCursor& c) {
      for (zvdx::Property* p : {l.useDecayRegions, l.startDistance1, l.endDistance1, l.startDistance2,
                                l.endDistance2, l.startDistance3, l.endDistance3})
        addRow(c, p);
    });
  }
  if (type == zvdx::kLightMaxOmni || type == zvdx::kLightMaxSpot || type == zvdx::kLightMaxDirect) {
    separator(area);
    // The projector rows go to the advanced area in both modes, unlike the sections that follow,
    // which can move to tabs.
    addRow(area, l.projector_tex_filepath, PlaceAuto, true, m_projectorFiles);
    addRow(area, l.projector_tex_gamma);
    section(m_attenuationTitle, ":/res/icons/attenuation_icon.svg", true, true, [&](PanelGridCursor& c) {
      addRow(c, l.near_attenuation, PlaceWidgetOnly);
      for (zvdx::Property* p : {l.near_attenuation_start, l.near_attenuation_end})
        if (UIData* link = addRow(c, p)) PropertyUILinksManager::indentWidget(*link);
      addRow(c, l.far_attenuation, PlaceWidgetOnly);
      for (zvdx::Property* p : {l.far_attenuation_start, l.far_attenuation_end})
        if (UIData* link = addRow(c, p)) PropertyUILinksManager::indentWidget(*link);
    });
    section(m_shadowTitle, ":/res/icons/shadows_icon.svg", false, true, [&](PanelGridCursor& c) {
      for (zvdx::Property* p : {l.shadowShape, l.shadowRadius0, l.shadowRadius1, l.shadowRadius2}) addRow(c, p);
    });
  }
  if (type == zvdx::kLightIES)
    for (zvdx::Property* p : {l.ies_prescribed_power, l.ies_integrated_power, l.ies_max_intensity})
      addRow(area, p);

  if (tabbed) {
    PanelGridCursor page = createPropertyPage(true);
    m_advancedTitle->show();
    page.grid->addWidget(m_advancedTitle, page.row++, 0, 1, 2);
    addAdvancedSettingsRows(page);
    attachMembers();
    finishPropertyTab(m_tabs, QIcon(QStringLiteral(":/res/icons/post_processing_settings.svg")), QString(),
                      m_advancedTitle->text(), page);
  } else {
    // The spacer is added through the grid, not the cursor, so the cursor has to take over the
    // returned row before more rows follow.
    area.row = addSpacerRow(area.grid);
    addAdvancedSettingsRows(area);
    attachMembers();
  }
}
