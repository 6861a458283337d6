/*
 * Builds a panel in which bool properties are edited through pairs of radio buttons, above four
 * channel tabs with linked property controls and an object list. A click runs from the first
 * button's toggled signal to a property write inside one undo scope; a change from elsewhere
 * arrives through propertyValueChanged and checks the matching button. The busy count of a switch
 * keeps these two directions from feeding each other. Once propertiesChanged has run, the signals
 * are cut and the property pointers are null, so later clicks and notifications do nothing.
 */
#include "app/panels/objects/tovira_multi_matte_widget.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/panels/objects/tovira_object_list_widget.h"
#include "app/shell/tovira_app.h"
#include "app/wiring/property_pages.h"
#include "app/wiring/property_ui_links_manager.h"
#include "ui/widgets/tovira_rollouts.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/object_property_blocks.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/graph.h"

namespace {

// Indexed by Channel, like the icons below and the arrays in the constructor, so the order red,
// green, blue, alpha has to be the same in all of them. A channel's list stays on the same slot
// whichever way its Include/Exclude switch stands; the switch changes only a bool property.
constexpr const char* kChannelSlots[] = {"redExcl", "greenExcl", "blueExcl", "alphaExcl"};
constexpr const char* kChannelIcons[] = {
    ":/res/icons/channel_red_icon.svg", ":/res/icons/channel_green_icon.svg",
    ":/res/icons/channel_blue_icon.svg", ":/res/icons/channel_alpha_icon.svg"};

}  // namespace

// `block` is dereferenced in the initializer list and `app` while the tabs are built, so neither
// may be null. Single properties may be: a null ID or children property gets no row, and a null
// bool leaves its switch disabled.
ToviraMultiMatteWidget::ToviraMultiMatteWidget(QWidget* parent, ToviraApp* app,
                                               zvdx::MultiMatteProperties* block)
    : QWidget(parent), ObjectPanelObserver(block->object), m_app(app), m_block(block) {
  m_tabs = new QTabWidget;
  // The first value is false here, so "Object IDs" is checked while use_mtl_id is false and
  // "Material IDs" while it is true.
  buildRadioSwitch(m_modeSwitch, m_block->use_mtl_id, false, tr("Object IDs"),
                   QStringLiteral(":/res/icons/objects.svg"), tr("Material IDs"),
                   QStringLiteral(":/res/icons/materials_settings.svg"), true);
  m_modeSwitch.firstButton->setToolTip(
      tr("In this mode the specified ID is checked against the object ID of the intersected object."));
  m_modeSwitch.secondButton->setToolTip(
      tr("In this mode the specified ID is checked against the material ID of the material being shaded."));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_modeSwitch.container);
  layout->addWidget(m_tabs);

  const QString titles[] = {tr("Red"), tr("Green"), tr("Blue"), tr("Alpha")};
  zvdx::MultiMatteProperties& b = *m_block;
  zvdx::Property* const ids[] = {b.red_id, b.green_id, b.blue_id, b.alpha_id};
  zvdx::Property* const inclusive[] = {
      b.exclude_list_red_as_inclusive_set, b.exclude_list_green_as_inclusive_set,
      b.exclude_list_blue_as_inclusive_set, b.exclude_list_alpha_as_inclusive_set};
  zvdx::Property* const children[] = {b.red_with_children, b.green_with_children, b.blue_with_children,
                                      b.alpha_with_children};
  PropertyUILinksManager& links = *m_app->propertyLinks();
  // Without an object the lists are still built, on a slot with the invalid id.
  const zvdx::MovableUID owner = b.object ? b.object->id : zvdx::kInvalidMovableUID;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    PanelGridCursor page = createTitledPropertyPage(titles[ch]);
    if (ids[ch]) links.createAndLinkUI(page, ids[ch], PlaceAuto);
    addSeparatorRow(page.grid, page.row++);
    RadioSwitch& radio = m_channelSwitches[ch];
    // The first value is true here, the reverse of the mode switch: "Include" stands for true, and
    // a channel without the property shows "Exclude", greyed out.
    buildRadioSwitch(radio, inclusive[ch], true, tr("Include"),
                     QStringLiteral(":/res/icons/include_icon.svg"), tr("Exclude"),
                     QStringLiteral(":/res/icons/exclude_icon.svg"), false);
    // Takes the cursor's current row and moves the cursor on, so the next control lands below.
    page.grid->addWidget(radio.container, page.row++, 0, 1, 2);
    m_channelLists[ch] = new ToviraObjectListWidget(
        QString(), m_app, b.scene, {zvdx::Graph::kObjectNode, owner, kChannelSlots[ch]}, false);
    page.grid->addWidget(m_channelLists[ch], page.row++, 0, 1, 2);
    if (children[ch]) links.createAndLinkUI(page, children[ch], PlaceAuto);
    finishPropertyTab(m_tabs, QIcon(QString::fromLatin1(kChannelIcons[ch])), QString(), titles[ch], page);
  }
}

// The toggled handlers hold references to the switches, which are gone before the base class
// deletes the buttons, so the signals are cut while both still exist.
ToviraMultiMatteWidget::~ToviraMultiMatteWidget() { dropConnections(); }

void ToviraMultiMatteWidget::buildRadioSwitch(RadioSwitch& radio, zvdx::Property* property, bool firstValue,
                                              const QString& firstText, const QString& firstIcon,
                                              const QString& secondText, const QString& secondIcon,
                                              bool framed) {
  radio.property = property;
  radio.firstValue = firstValue;
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("radioSwitch"));
  auto* row = new QHBoxLayout(box);
  row->setSpacing(0);
  row->setContentsMargins(0, 0, 0, 0);
  // A missing property reads as false, which still leaves exactly one button checked.
  const bool value = property && property->value.boolValue();
  radio.firstButton = new QRadioButton(firstText);
  radio.firstButton->setIcon(QIcon(firstIcon));
  radio.firstButton->setIconSize(QSize(16, 16));
  // Checked before the signal is connected, so showing the initial value writes nothing back.
  radio.firstButton->setChecked(value == firstValue);
  radio.secondButton = new QRadioButton(secondText);
  radio.secondButton->setIcon(QIcon(secondIcon));
  radio.secondButton->setIconSize(QSize(16, 16));
  radio.secondButton->setChecked(value != firstValue);
  // Siblings in one box, so the two exclude each other.
  row->addWidget(radio.firstButton);
  row->addWidget(radio.secondButton);
  // Without its property the switch has nothing to edit.
  if (property)
    radio.connection = connect(radio.firstButton, &QRadioButton::toggled, this,
                               [this, &radio](bool checked) { onRadioSwitchToggled(radio, checked); });
  else
    box->setEnabled(false);
  if (framed) {
    radio.container = new QWidget;
    auto* frame = new QGridLayout(radio.container);
    frame->setSpacing(4);
    frame->setContentsMargins(4, 4, 4, 4);
    frame->addWidget(box, 0, 0);
  } else {
    radio.container = box;
  }
}

// Only the first button is connected, and that is enough: it toggles to true when it is picked and
// to false when the second one is.
void ToviraMultiMatteWidget::onRadioSwitchToggled(RadioSwitch& radio, bool checked) {
  if (radio.busy > 0 || !radio.property) return;
  ++radio.busy;
  {
    // One step for the write, unless it changed nothing.
    PropertyUndoAndStatesRAII edit(m_app, m_block->object, true);
    // With firstValue false, picking the first button gives true == false, so false is written,
    // and picking the second gives false == false, so true is written. With firstValue true the
    // result is simply `checked`.
    radio.property->setValue(zvdx::Variant(checked == radio.firstValue));
    // Lowered before `edit` is destroyed, so a change reported from that destructor would reach
    // the buttons again.
    --radio.busy;
  }
}

void ToviraMultiMatteWidget::propertyValueChanged(zvdx::Property& property) {
  // Comparing addresses finds the switch that edits this property; a switch whose pointer is null
  // never matches. A raised count means the change is the switch's own write, and its buttons
  // already show it.
  const auto follow = [&property](RadioSwitch& radio) {
    if (radio.busy > 0 || radio.property != &property) return;
    // Checking a button can fire toggled, which would write the value back as another edit; the
    // raised count makes onRadioSwitchToggled return at once.
    ++radio.busy;
    const bool first = property.value.boolValue() == radio.firstValue;
    (first ? radio.firstButton : radio.secondButton)->setChecked(true);
    --radio.busy;
  };
  for (RadioSwitch& radio : m_channelSwitches) follow(radio);
  follow(m_modeSwitch);
}

void ToviraMultiMatteWidget::propertiesChanged() {
  // The switches' properties are gone with the list.
  dropConnections();
  for (RadioSwitch& radio : m_channelSwitches) radio.property = nullptr;
  m_modeSwitch.property = nullptr;
}

// Disconnecting an empty or already cut connection does nothing, so this may run from
// propertiesChanged and again from the destructor, and it also covers switches built without a
// property.
void ToviraMultiMatteWidget::dropConnections() {
  for (RadioSwitch& radio : m_channelSwitches) QObject::disconnect(radio.connection);
  QObject::disconnect(m_modeSwitch.connection);
}
