/*
 * Builds every tab of the scatter panel once, in the constructor, and afterwards only shows or
 * hides parts of it. Rows are bound through the application's property links, either by a dotted
 * name looked up in the object's property list or directly from a field of the block, and a
 * property that is missing gets no row. Building leaves behind tab indexes, two separators and the
 * look-at list, and the three update methods act on these, so they must run after the tabs exist.
 * A reported property change is matched by name and leads to the one update that depends on it.
 */
#include "app/panels/objects/tovira_morva_scatter_widget.h"

#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstring>

#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/shell/tovira_app.h"
#include "app/wiring/property_pages.h"
#include "app/wiring/property_ui_links_manager.h"
#include "ui/widgets/tovira_rollouts.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/object_property_blocks.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_list.h"
#include "zvdx/scene/graph.h"

namespace {

QLabel* titleLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("tabLabel"));
  return label;
}

// Compares the text of the names, not their pointers. A property without a description or name
// matches nothing, which also keeps a null pointer away from strcmp.
bool named(const zvdx::Property& property, const char* name) {
  return property.desc && property.desc->name.ptr() && std::strcmp(property.desc->name.ptr(), name) == 0;
}

}  // namespace

// The block must not be null, because its object is read before the body runs. The object itself
// may be null: rows looked up by name then drop out, while those bound to the block's own fields
// can still appear. Both pointers are kept for later updates, so the application and the block
// have to outlive the panel's use of them.
ToviraMorvaScatterWidget::ToviraMorvaScatterWidget(QWidget* parent, ToviraApp* app,
                                                   zvdx::MorvaScatterProperties* block)
    : QWidget(parent), ObjectPanelObserver(block->object), m_app(app), m_block(block) {
  m_tabs = new QTabWidget;
  // The titles come before any tab is built, because startTab places them and finishTab reads
  // their text.
  m_commonTitle = titleLabel(tr("Common settings"));
  m_surfaceTitle = titleLabel(tr("Surface scattering"));
  m_slopeTitle = titleLabel(tr("Slope and altitude limits"));
  m_volumeTitle = titleLabel(tr("Volume scattering"));
  m_translateTitle = titleLabel(tr("Translate"));
  m_rotationTitle = titleLabel(tr("Rotation"));
  m_lookAtTitle = titleLabel(tr("Look at"));
  m_scaleTitle = titleLabel(tr("Scale"));
  m_areasTitle = titleLabel(tr("Areas"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_tabs);

  buildCommonTab();
  // The spline tab needs the object's property list. Without an object its index stays -1, which
  // updateModeTabs skips.
  if (m_block->object)
    m_splineTab =
        addSplineScatteringTab(m_tabs, QIcon(QStringLiteral(":/res/icons/spline_icon.svg")), QString(),
                               tr("Spline scattering"), *m_app->propertyLinks(), m_block->object->properties);
  // The call order sets the order of the tabs. The stored indexes are positions, so a tab inserted
  // ahead of them later would make updateModeTabs switch the wrong ones.
  buildSurfaceTab();
  buildSlopeTab();
  buildVolumeTab();
  buildTranslateTab();
  buildRotationTab();
  buildLookAtTab();
  buildScaleTab();
  buildAreasTab();

  // No change has been reported at this point, so the current values are applied once by hand.
  updateModeTabs();
  updateScaleSeparators();
  updateLookAtList();
}

// ---- building ----

zvdx::Property* ToviraMorvaScatterWidget::find(const char* name) const {
  return m_block->object ? m_block->object->properties.find(name) : nullptr;
}

// A missing property reads as false, the same as one that is switched off.
bool ToviraMorvaScatterWidget::boolOf(const char* name) const {
  const zvdx::Property* p = find(name);
  return p && p->value.boolValue();
}

// The title spans both columns, and the cursor is left on the row below it, ready for the first
// control.
PanelGridCursor ToviraMorvaScatterWidget::startTab(QLabel* title) {
  PanelGridCursor cursor = createPropertyPage(false);
  cursor.grid->addWidget(title, cursor.row++, 0, 1, 2);
  return cursor;
}

int ToviraMorvaScatterWidget::finishTab(const char* icon, QLabel* title, const PanelGridCursor& cursor) {
  return finishPropertyTab(m_tabs, QIcon(QString::fromLatin1(icon)), QString(), title->text(), cursor);
}

// A skipped property leaves the cursor where it was, so the next row closes up without a gap. The
// result is null in that case.
UIData* ToviraMorvaScatterWidget::bind(PanelGridCursor& cursor, zvdx::Property* property, int placement,
                                       bool advance) {
  // A property the class does not have gets no row rather than a dead control.
  if (!property) return nullptr;
  return m_app->propertyLinks()->createAndLinkUI(cursor, property, placement, advance);
}

UIData* ToviraMorvaScatterWidget::bind(PanelGridCursor& cursor, const char* name, int placement,
                                       bool advance) {
  return bind(cursor, find(name), placement, advance);
}

void ToviraMorvaScatterWidget::bindRows(PanelGridCursor& cursor, std::initializer_list<const char*> names) {
  for (const char* name : names) bind(cursor, name, PlaceAuto);
}

// The line is returned so that a caller can keep it and hide it later, as the scale tab does.
QFrame* ToviraMorvaScatterWidget::separator(PanelGridCursor& cursor) {
  return addSeparatorRow(cursor.grid, cursor.row++);
}

// The group has to end with a dot, since the names are built by plain joining: "transforms.scale."
// with "from." and 'x' gives "transforms.scale.from.x".
void ToviraMorvaScatterWidget::transformRows(PanelGridCursor& cursor, const char* group,
                                             const QString& caption, QFrame** afterY, QFrame** afterZ) {
  const QByteArray prefix(group);
  for (const char axis : {'x', 'y', 'z'}) {
    // The joined name is a temporary that lives only until the call ends, which is enough for the
    // lookup; the pointer must not be stored.
    bind(cursor, (prefix + "from." + axis).constData(), PlaceAuto);
    bind(cursor, (prefix + "to." + axis).constData(), PlaceAuto);
    QFrame* line = separator(cursor);
    if (axis == 'y' && afterY) *afterY = line;
    if (axis == 'z' && afterZ) *afterZ = line;
  }
  bind(cursor, (prefix + "stepSize").constData(), PlaceAuto);
  cursor.grid->addWidget(new QLabel(caption), cursor.row++, 0, 1, 2);
  // The three axis boxes share one row: the first two hold the cursor in place and the third moves
  // it on.
  bind(cursor, (prefix + "stepAxes.x").constData(), PlaceRowGrid0, false);
  bind(cursor, (prefix + "stepAxes.y").constData(), PlaceRowGrid1, false);
  bind(cursor, (prefix + "stepAxes.z").constData(), PlaceRowGrid2, true);
}

// The object's id and the slot name together say which of the scene's object lists is edited, so
// every list on this panel needs its own slot. Without an object the list is given the invalid id.
ToviraObjectListWidget* ToviraMorvaScatterWidget::list(PanelGridCursor& cursor, const QString& caption,
                                                       const char* slot, bool single) {
  const zvdx::MovableUID owner = m_block->object ? m_block->object->id : zvdx::kInvalidMovableUID;
  auto* editor = new ToviraObjectListWidget(caption, m_app, m_block->scene,
                                            {zvdx::Graph::kObjectNode, owner, slot}, single);
  cursor.grid->addWidget(editor, cursor.row++, 0, 1, 2);
  return editor;
}

void ToviraMorvaScatterWidget::buildCommonTab() {
  PanelGridCursor c = startTab(m_commonTitle);
  bindRows(c, {"common.scatteringSelection", "common.instanceCountLimit", "common.seed"});
  separator(c);
  bindRows(c, {"common.collisionDetection.avoidCollisions", "common.collisionDetection.strictness"});
  separator(c);
  list(c, tr("Distribute-on target objects"), "targets", false);
  separator(c);
  list(c, tr("Instanced model objects"), "models", false);
  // Bound through the block's own field rather than by name, so it does not depend on the object's
  // property list.
  bind(c, m_block->include_children_of_models, PlaceAcross);
  finishTab(":/res/icons/basic_settings_icon.svg", m_commonTitle, c);
}

void ToviraMorvaScatterWidget::buildSurfaceTab() {
  PanelGridCursor c = startTab(m_surfaceTitle);
  bind(c, "surfaceScattering.mode", PlaceAuto);
  separator(c);
  // Rows for random and for UV scattering are all created, whatever the current surface mode is;
  // the mode does not hide any of them here.
  bindRows(
      c, {"surfaceScattering.randomScattering.instanceCount", "surfaceScattering.randomScattering.useDensity",
          "surfaceScattering.randomScattering.edgeSize", "surfaceScattering.uvScattering.pattern"});
  bind(c, "surfaceScattering.uvScattering.planarMapping", PlaceAcross);
  bind(c, "surfaceScattering.uvScattering.uvLock", PlaceAcross);
  bindRows(c, {"surfaceScattering.uvScattering.spacing.u", "surfaceScattering.uvScattering.spacing.v",
               "surfaceScattering.uvScattering.jitter.u", "surfaceScattering.uvScattering.jitter.v",
               "surfaceScattering.uvScattering.offset.u", "surfaceScattering.uvScattering.offset.v"});
  separator(c);
  bind(c, m_block->edge_trimming_enabled, PlaceAcross);
  // The index is kept because this tab comes and goes with the scattering kind. Tabs whose index
  // is dropped, such as the common one, are not hidden by this class.
  m_surfaceTab = finishTab(":/res/icons/surface_icon.svg", m_surfaceTitle, c);
}

// These limits belong to the surfaceScattering group, which is why updateModeTabs shows this tab
// together with the surface tab.
void ToviraMorvaScatterWidget::buildSlopeTab() {
  PanelGridCursor c = startTab(m_slopeTitle);
  bind(c, "surfaceScattering.slopeLimitation.enabled", PlaceAcross);
  bindRows(
      c, {"surfaceScattering.slopeLimitation.upMode", "surfaceScattering.slopeLimitation.upToNormalAngleFrom",
          "surfaceScattering.slopeLimitation.upToNormalAngleTo"});
  separator(c);
  bind(c, "surfaceScattering.altitudeLimitation.enabled", PlaceAcross);
  bindRows(c, {"surfaceScattering.altitudeLimitation.limitMode", "surfaceScattering.altitudeLimitation.from",
               "surfaceScattering.altitudeLimitation.to"});
  m_slopeTab = finishTab(":/res/icons/elevation_icon.svg", m_slopeTitle, c);
}

void ToviraMorvaScatterWidget::buildVolumeTab() {
  PanelGridCursor c = startTab(m_volumeTitle);
  bind(c, "volumeRandomScattering.instanceCount", PlaceAuto);
  bind(c, "volumeRandomScattering.useDensity", PlaceAcross);
  bind(c, "volumeRandomScattering.edgeSize", PlaceAuto);
  m_volumeTab = finishTab(":/res/icons/volume_icon.svg", m_volumeTitle, c);
}

void ToviraMorvaScatterWidget::buildTranslateTab() {
  PanelGridCursor c = startTab(m_translateTitle);
  transformRows(c, "transforms.translation.", tr("Apply stepping distance for:"));
  finishTab(":/res/icons/move.svg", m_translateTitle, c);
}

void ToviraMorvaScatterWidget::buildRotationTab() {
  PanelGridCursor c = startTab(m_rotationTitle);
  bind(c, "transforms.rotation.normalAlignment", PlaceAuto);
  separator(c);
  transformRows(c, "transforms.rotation.", tr("Apply stepping angle for:"));
  separator(c);
  bind(c, m_block->transforms_rotation_preserve, PlaceAcross);
  finishTab(":/res/icons/rotate.svg", m_rotationTitle, c);
}

void ToviraMorvaScatterWidget::buildLookAtTab() {
  PanelGridCursor c = startTab(m_lookAtTitle);
  bind(c, "transforms.rotation.lookAt.enabled", PlaceAuto);
  // Kept so that updateLookAtList can hide it; this is the one list on the panel created with the
  // single flag set.
  m_lookAtList = list(c, QString(), "look_at", true);
  // The box is bound to msg_look_at_use_external, a separate field from look_at_use_external,
  // which updateLookAtList reads.
  bind(c, m_block->msg_look_at_use_external, PlaceAcross);
  bind(c, m_block->look_at_models_orientation_axis, PlaceAuto);
  bind(c, m_block->look_at_models_orientation_axis_invert, PlaceAcross);
  bindRows(c, {"transforms.rotation.lookAt.horizontal", "transforms.rotation.lookAt.falloffDistance"});
  finishTab(":/res/icons/look_at_target_icon.svg", m_lookAtTitle, c);
}

void ToviraMorvaScatterWidget::buildScaleTab() {
  PanelGridCursor c = startTab(m_scaleTitle);
  bind(c, "transforms.scale.uniform", PlaceAuto);
  separator(c);
  // The scale tab alone asks for the separators after y and z, because updateScaleSeparators hides
  // them while the scale is uniform. The one after x stays.
  transformRows(c, "transforms.scale.", tr("Apply stepping percentage for:"), &m_ySeparator, &m_zSeparator);
  separator(c);
  bind(c, m_block->transforms_scale_preserve, PlaceAcross);
  finishTab(":/res/icons/scale.svg", m_scaleTitle, c);
}

void ToviraMorvaScatterWidget::buildAreasTab() {
  PanelGridCursor c = startTab(m_areasTitle);
  list(c, tr("Include"), "area_inc", false);
  separator(c);
  list(c, tr("Exclude"), "area_exc", false);
  separator(c);
  // These come from the block's fields, and bind passes over any that are null, so the list needs
  // no checks of its own.
  for (zvdx::Property* p : {m_block->areaIncExc_near, m_block->areaIncExc_far, m_block->areaIncExc_scale,
                            m_block->areaIncExc_density, m_block->areaIncExc_projection})
    bind(c, p, PlaceAuto);
  finishTab(":/res/icons/area_icon.svg", m_areasTitle, c);
}

// ---- following the object ----

void ToviraMorvaScatterWidget::updateModeTabs() {
  const zvdx::Property* selection = find("common.scatteringSelection");
  // A missing selection becomes 0, which equals none of the three kinds, so all four tabs are
  // hidden. With 66 the surface and slope tabs show while the spline and volume tabs do not.
  const int s = selection ? selection->value.intValue() : 0;
  const auto show = [this](int tab, bool visible) {
    if (tab >= 0) m_tabs->setTabVisible(tab, visible);
  };
  show(m_splineTab, s == kSplineScattering);
  show(m_surfaceTab, s == kSurfaceScattering);
  show(m_slopeTab, s == kSurfaceScattering);
  show(m_volumeTab, s == kVolumeScattering);
}

void ToviraMorvaScatterWidget::updateScaleSeparators() {
  // Both lines are set by the scale tab, so a call before it is built has nothing to do.
  if (!m_ySeparator || !m_zSeparator) return;
  const bool uniform = boolOf("transforms.scale.uniform");
  m_ySeparator->setVisible(!uniform);
  m_zSeparator->setVisible(!uniform);
}

void ToviraMorvaScatterWidget::updateLookAtList() {
  if (!m_lookAtList) return;
  // A block without this property counts as not external, which leaves the decision to the enabled
  // switch alone. With enabled on and a value of 0 the list shows; a value of 1 hides it.
  const bool external = m_block->look_at_use_external && m_block->look_at_use_external->value.intValue() != 0;
  m_lookAtList->setVisible(boolOf("transforms.rotation.lookAt.enabled") && !external);
}

// The names here must match the properties the update methods read. A new condition in one of
// those methods needs its property listed here as well, or the panel will not follow its changes.
void ToviraMorvaScatterWidget::propertyValueChanged(zvdx::Property& property) {
  if (named(property, "common.scatteringSelection"))
    updateModeTabs();
  else if (named(property, "transforms.scale.uniform"))
    updateScaleSeparators();
  else if (named(property, "transforms.rotation.lookAt.enabled") || named(property, "look_at_use_external"))
    updateLookAtList();
}
