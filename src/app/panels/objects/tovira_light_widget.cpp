/*
 * Builds the panel's frame in the constructor and leaves the header to buildHeader, which runs at
 * once, when the rollout first opens or on the first onMode call. The enable box, colour button
 * and intensity control are made and bound once; a mode change moves them between the compact grid
 * and the header's grids. onMode chooses the page and has the basic and advanced pages built when
 * a mode needs them. A leader's m_members and each member's m_leader must change together, along
 * with the links from the member's properties to the leader's m_linkTable.
 */
#include "app/panels/objects/tovira_light_widget.h"

#include <QCheckBox>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/wiring/property_ui_links_manager.h"
#include "app/shell/tovira_app.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_value_editors.h"
#include "ui/widgets/widget_icons.h"
#include "zvdx/options/property.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#pragma pop_macro("slots")

namespace {

QLabel* pageTitle(const QString& text, QWidget* owner) {
  auto* label = new QLabel(text, owner);
  label->setObjectName(QStringLiteral("tabLabel"));
  label->hide();
  return label;
}

}  // namespace

QString ToviraLightWidget::lightTypeTitle(int type) {
  static const char* const titles[] = {"[Point Light]",     "[Spot Light]",   "[Direct Light]",
                                       "[Max Point Light]", "[Max Spot Light]", "[Max Direct Light]",
                                       "[IES Light]",       "[Rect Light]",   "[Sphere Light]",
                                       "[Dome Light]",      "[Sun Light]",    "[Mesh Light]"};
  // A panel without a light has type -1 and ends here; types 0 to 11 index the table, so 7 gives
  // "[Rect Light]".
  if (type < 0 || type >= int(std::size(titles))) return QStringLiteral("[? Light]");
  return QString::fromLatin1(titles[type]);
}

// The uid, type and sun mark are copied from the light, so they can still be read after it has
// discarded its properties. A null light gives the invalid uid, type -1 and no sun.
ToviraLightWidget::ToviraLightWidget(QWidget* parent, ToviraApp* app, zvdx::LightEx* light,
                                     const ZUtils::CharString& name, LightUIMode requestedMode,
                                     RecentFilesAndMenu* iesFiles, RecentFilesAndMenu* projectorFiles, bool noUndo,
                                     bool buildNow)
    : QWidget(parent),
      ObjectPanelObserver(light),
      m_app(app),
      m_light(light),
      m_uid(light ? light->id : zvdx::kInvalidMovableUID),
      m_type(light ? light->lightType() : -1),
      m_sun(light && light->sceneSunMark),
      m_name(name),
      m_requestedMode(requestedMode),
      m_iesFiles(iesFiles),
      m_projectorFiles(projectorFiles),
      m_noUndo(noUndo) {
  registerWidgetIcons();
  m_barnDoorTitle = pageTitle(tr("Barn door settings"), this);
  m_decayRegionsTitle = pageTitle(tr("Decay regions settings"), this);
  m_attenuationTitle = pageTitle(tr("Attenuation settings"), this);
  m_shadowTitle = pageTitle(tr("Shadow settings"), this);
  m_advancedTitle = pageTitle(tr("Advanced settings"), this);
  // Child widgets inherit this locale, so numbers are shown and typed with a decimal point
  // whatever the system's language.
  setLocale(QLocale::c());
  if (parent) parent->setObjectName(QStringLiteral("lister"));

  m_linkTable = new PropertyLinkTables;
  m_stack = new QStackedWidget;
  // Needs m_stack, whose border it draws for the first time.
  setSelected(false);

  const bool tabbed = requestedMode == LightUIMode::Tabbed;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (tabbed) {
    m_tabs = new QTabWidget;
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setFrameShadow(QFrame::Plain);
    area->setWidgetResizable(true);
    area->setObjectName(QStringLiteral("scrollAreaForBasicDetailsTab"));
    area->setWidget(m_stack);
    const int index = m_tabs->addTab(area, QIcon(QStringLiteral(":/res/icons/basic_settings_icon.svg")), QString());
    m_tabs->setTabToolTip(index, tr("Basic settings"));
    // The rollout button is hidden in this mode, so no click could build the header later.
    buildNow = true;
    layout->addWidget(m_tabs);
  } else {
    layout->addWidget(m_stack);
  }

  m_rolloutButton = addRolloutGroup(m_rolloutContent, QString(), false, QIcon());
  // Connected before the visibility slot because slots run in the order of connection: the header
  // exists by the time the content is shown.
  connect(m_rolloutButton, &QAbstractButton::toggled, this, [this] { buildHeader(); });
  connect(m_rolloutButton, &QAbstractButton::toggled, m_rolloutContent, &QWidget::setVisible);
  updateTitle();

  const int margin = isSun() ? 0 : 1;
  auto* compactPage = new QWidget;
  m_compactGrid = new QGridLayout(compactPage);
  m_compactGrid->setContentsMargins(margin, margin, margin, margin);
  auto* expandedPage = new QWidget;
  m_box = new QVBoxLayout(expandedPage);
  m_box->setSpacing(0);
  m_box->setContentsMargins(margin, margin, margin, margin);
  if (!tabbed) m_box->addWidget(m_rolloutButton);
  m_box->addWidget(m_rolloutContent);
  if (tabbed) {
    // Left out of the layout but kept alive: layOutExpanded still reads its checked state and
    // layOutCompact its tooltip.
    m_rolloutButton->setParent(this);
    m_rolloutButton->hide();
    m_box->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  }
  m_stack->addWidget(compactPage);
  m_stack->addWidget(expandedPage);
  m_stack->setCurrentIndex(1);

  // Made here and not in buildHeader, since updateGroupBox writes to it even when a panel joins or
  // leads a group before its header exists.
  m_groupBox = new QCheckBox(this);
  m_groupBox->hide();
  m_groupBox->setStyleSheet(QStringLiteral("QCheckBox {color: %1}")
                                .arg(toviraPalette().color(QPalette::Highlight).name()));

  if (buildNow) buildHeader();
}

ToviraLightWidget::~ToviraLightWidget() {
  // Leaving the leader and releasing the members both come before the table is deleted, because
  // onUngroup unlinks the members' properties from that table.
  if (m_leader) m_leader->removeFromGroup(this);
  onUngroup(false);
  delete m_linkTable;
  m_linkTable = nullptr;
  // The compact form never installs the type row's grid.
  if (m_typeGrid && !m_typeGrid->parent()) delete m_typeGrid;
}

// A leader's name gets a prefix, so "Key" becomes "[G] Key" while it has members. A null name
// counts as empty.
QString ToviraLightWidget::groupTitle() const {
  const QString name = QString::fromUtf8(m_name.ptr() ? m_name.ptr() : "");
  return !m_members.isEmpty() ? QStringLiteral("[G] ") + name : name;
}

void ToviraLightWidget::buildHeader() {
  if (m_headerBuilt) return;
  // Set first because the code below comes back here: onMode calls buildHeader, and checking the
  // rollout button emits toggled, which does too.
  m_headerBuilt = true;
  m_enableBox = new ToviraTristateCheckBox;
  m_intensity = new IntensityControl(tr("Intensity"));
  m_colorButton = new ToviraColorButton;
  m_typeLabel = new QLabel(lightTypeTitle(m_type));

  m_typeGrid = new QGridLayout;
  m_typeGrid->addWidget(m_typeLabel, 0, 1, Qt::AlignCenter);
  m_headerArea = new QWidget;
  m_headerGrid = new QGridLayout(m_headerArea);
  m_headerGrid->setContentsMargins(m_leftMargin, m_topMargin, m_innerMargin, m_innerMargin);
  m_headerGrid->addWidget(m_groupBox, 0, 0, 1, 2);
  m_basicArea = new QWidget;
  m_advancedArea = new QWidget;
  auto* content = qobject_cast<QGridLayout*>(m_rolloutContent->layout());
  content->setSpacing(0);
  content->addWidget(m_headerArea, 0, 0);
  content->addWidget(m_basicArea, 1, 0);
  content->addWidget(m_advancedArea, 2, 0);
  m_basicArea->hide();
  m_advancedArea->hide();

  // The signal's checked state arrives as deletingAllLights. updateGroupBox keeps the box checked
  // while there are members, so a click unchecks it, sends false and the members are shown again.
  connect(m_groupBox, &QCheckBox::clicked, this, &ToviraLightWidget::onUngroup);
  // Members may have joined before the header existed, when updateGroupBox left the box hidden.
  m_groupBox->setVisible(!m_members.isEmpty());

  // Bound before the first layout: the layout's decimals and widths win
  // over what the binding copies from the descriptions.
  if (m_app && light()) {
    PropertyUILinksManager& links = *m_app->propertyLinks();
    const int extra = m_noUndo ? int(UIData::NoUndo) : 0;
    const int options = UIData::DisableWhenInactive | UIData::SliderSpinner | extra;
    // One description is refilled for the three bindings: the colour button reuses the flags set
    // for the intensity. Only the enable box has KeepTexts, as the two layouts write its text
    // themselves.
    UIData link;
    link.group = m_linkTable;
    link.kind = KindCheckBox;
    link.widget = m_enableBox;
    link.flags = options | UIData::KeepTexts;
    links.linkUI(link, m_light->Light::enabled);
    link.kind = KindFloatSliderSpinner;
    link.widget = m_intensity;
    link.flags = options;
    links.linkUI(link, m_light->Light::intensity);
    link.kind = KindColor;
    link.widget = m_colorButton;
    links.linkUI(link, m_light->Light::color);
  }
  // The slider reaches five times the intensity the light has now, and the step grows with it:
  // intensity 2 gives a range to 10 and steps of 0.01, 30 gives 150 and 0.1, 5000 gives 25000 and
  // 100. Without a light the range is 0 to 0.
  const double m = 5.0 * double(light() ? zvdx::LightEx::floatOf(m_light->Light::intensity) : 0.0f);
  m_intensity->setSoftRange(0.0, m);
  m_intensity->spinBox()->setSingleStep(m < 100 ? 0.01 : m < 1000 ? 0.1 : m < 20000 ? 1.0 : 100.0);

  onMode(m_requestedMode);
  m_rolloutButton->setChecked(true);

  if (!m_app || !light()) return;
  PropertyUILinksManager& links = *m_app->propertyLinks();
  // addToGroup links a member's properties only if the member's header is built. A member built
  // later therefore joins its leader's table here, and a leader links its members now that its own
  // controls are bound.
  if (m_leader) {
    links.linkProperties(m_light->properties, m_leader->m_linkTable);
  } else {
    for (ToviraLightWidget* member : m_members)
      if (member->light()) links.linkProperties(member->m_light->properties, m_linkTable);
  }
}

// Removing a widget from a layout that does not hold it does nothing, so the caller need not know
// where the control sits. The header and type grids must exist, so this may run only after
// buildHeader has made them.
void ToviraLightWidget::takeOutOfLayouts(QWidget* w) const {
  for (QLayout* layout : {static_cast<QLayout*>(m_compactGrid), static_cast<QLayout*>(m_headerGrid),
                          static_cast<QLayout*>(m_typeGrid)})
    layout->removeWidget(w);
}

void ToviraLightWidget::layOutExpanded() {
  for (QWidget* w : {static_cast<QWidget*>(m_enableBox), static_cast<QWidget*>(m_colorButton),
                     static_cast<QWidget*>(m_intensity)})
    takeOutOfLayouts(w);
  m_stack->setCurrentIndex(1);
  m_rolloutContent->setVisible(m_rolloutButton->isChecked());
  m_enableBox->setText(tr("Enabled"));
  m_enableBox->setToolTip(QString());
  m_intensity->label()->show();
  // Lifts the limit of 70 pixels that the compact row puts on the slider and the spin box.
  m_intensity->slider()->setMaximumWidth(1000);
  m_intensity->spinBox()->setMaximumWidth(1000);
  m_intensity->spinBox()->setDecimals(3);
  if (m_requestedMode == LightUIMode::Tabbed && !m_basicTitle) {
    m_basicTitle = new QLabel(tr("Basic settings"));
    m_basicTitle->setObjectName(QStringLiteral("tabLabel"));
    m_headerGrid->addWidget(m_basicTitle, 0, 0);
  }
  m_headerGrid->addWidget(m_enableBox, 1, 0);
  m_typeGrid->addWidget(m_colorButton, 0, 0);
  // A layout can be installed only once. The type grid gets its parent on the first expanded
  // layout and stays in the header from then on, even while the compact row is shown.
  if (!m_typeGrid->parent()) m_headerGrid->addLayout(m_typeGrid, 1, 1);
  m_headerGrid->addWidget(m_intensity, 2, 0, 1, 2);
}

void ToviraLightWidget::layOutCompact() {
  for (QWidget* w : {static_cast<QWidget*>(m_enableBox), static_cast<QWidget*>(m_colorButton),
                     static_cast<QWidget*>(m_intensity)})
    takeOutOfLayouts(w);
  m_stack->setCurrentIndex(0);
  m_rolloutContent->hide();
  // The row has no title of its own, so the enable box carries the light's name. The tooltip keeps
  // the full name and type, since onMode shortens the text afterwards.
  m_enableBox->setText(groupTitle());
  m_enableBox->setToolTip(m_rolloutButton->toolTip());
  m_intensity->label()->hide();
  m_intensity->slider()->setMaximumWidth(70);
  m_intensity->spinBox()->setMaximumWidth(70);
  m_intensity->spinBox()->setDecimals(2);
  m_compactGrid->addWidget(m_enableBox, 0, 0);
  m_compactGrid->addWidget(m_colorButton, 0, 1);
  m_compactGrid->addWidget(m_intensity, 0, 2);
  m_compactGrid->setColumnStretch(0, 1);
}

// Measures the room against the third ancestor, the parent's grandparent; with a shorter chain of
// parents the text stays whole. For example, a width of 400 less a 20 pixel colour button, two
// spacings of 6, an intensity hint of 140 and the fixed 37 leaves 191, and side margins of 1 each
// leave 189.
void ToviraLightWidget::elideCompactName() {
  QWidget* viewport = parentWidget();
  for (int i = 0; viewport && i < 2; ++i) viewport = viewport->parentWidget();
  if (!viewport) return;
  int room = viewport->width() - m_colorButton->width() - 2 * m_compactGrid->spacing() -
             m_intensity->sizeHint().width() - 37;
  if (const QLayout* outer = parentWidget()->layout()) {
    const QMargins m = outer->contentsMargins();
    room -= m.left() + m.right();
  }
  const QMargins g = m_compactGrid->contentsMargins();
  room -= g.left() + g.right();
  if (room <= 0) return;
  // Starts from the full title, not the text on show, so repeated calls do not shorten it further
  // and a wider list brings the name back.
  m_enableBox->setText(m_enableBox->fontMetrics().elidedText(groupTitle(), Qt::ElideMiddle, room));
}

void ToviraLightWidget::onMode(LightUIMode newMode) {
  // The first call applies the requested mode inside buildHeader, and newMode is compared only
  // after that. With Advanced requested, onMode(Compact) on an unbuilt panel thus goes through
  // Advanced to Compact.
  buildHeader();
  if (newMode == m_mode) return;
  const bool fromCompact = m_mode == LightUIMode::None || m_mode == LightUIMode::Compact;
  // Basic, Advanced and Tabbed share the expanded layout, so the controls move only when coming
  // from the compact row or from no mode at all.
  if (fromCompact && newMode != LightUIMode::Compact) layOutExpanded();
  if (newMode == LightUIMode::Compact) layOutCompact();
  if (newMode != LightUIMode::Compact) {
    buildBasicPage();
    if (newMode != LightUIMode::Basic) buildAdvancedPages(newMode);
    if (isSun() && !m_sunReactionConnected) {
      // Connected once per panel; otherwise each further mode change would add another copy of the
      // reaction.
      m_sunReactionConnected = true;
      connect(m_enableBox, &QCheckBox::stateChanged, this, [this](int state) {
        // A partly checked box counts as off. Only the enable box stays, so that the sun can be
        // switched on again.
        const bool shown = state == Qt::Checked;
        if (m_tabs && m_tabs->count() > 0) m_tabs->setTabVisible(m_tabs->count() - 1, shown);
        m_basicArea->setVisible(shown);
        m_colorButton->setVisible(shown);
        m_intensity->setVisible(shown);
        m_typeLabel->setVisible(shown);
      });
    }
  }
  m_basicArea->setVisible(newMode != LightUIMode::Compact);
  m_advancedArea->setVisible(newMode == LightUIMode::Advanced || newMode == LightUIMode::Tabbed);
  if (newMode == LightUIMode::Compact) elideCompactName();
  m_mode = newMode;
}

void ToviraLightWidget::fitTextsToList() {
  updateTitle();
  if (m_mode == LightUIMode::Compact) elideCompactName();
}

void ToviraLightWidget::onRollout(bool checked) {
  // A member is hidden behind its leader, so its rollout is left as it is. For other panels the
  // first opening also builds the header, through the toggled signal.
  if (m_leader) return;
  if (m_rolloutButton->isChecked() != checked) m_rolloutButton->setChecked(checked);
}

void ToviraLightWidget::updateTitle() {
  const QString title = groupTitle();
  QFont font = window()->font();
  font.setPixelSize(13);
  // Only the button's text is cut, to 195 pixels in a 13 pixel font; the tooltip holds it all, as
  // in "[G] Key [Spot Light]".
  m_rolloutButton->setText(QFontMetrics(font).elidedText(title, Qt::ElideMiddle, 195));
  m_rolloutButton->setToolTip(title + QLatin1Char(' ') + lightTypeTitle(m_type));
}

void ToviraLightWidget::setSelected(bool selected) {
  m_selected = selected;
  setHighlighted(selected);
  // Comes after m_selected is set, because the leader reads that flag from its members.
  if (m_leader) m_leader->updateGroupHighlight();
}

void ToviraLightWidget::setHighlighted(bool highlighted) {
  // The empty style sheet lets the very first call through; without that test a panel starting
  // unhighlighted would never get its border.
  if (highlighted == m_highlighted && !m_stack->styleSheet().isEmpty()) return;
  m_highlighted = highlighted;
  const QColor colour = toviraPalette().color(highlighted ? QPalette::Highlight : QPalette::Base);
  m_stack->setStyleSheet(QStringLiteral("QStackedWidget { border: 1px solid %1 }").arg(colour.name()));
}

void ToviraLightWidget::updateGroupHighlight() {
  // A selected leader keeps its own highlight whatever its members do.
  if (m_selected) return;
  bool memberSelected = false;
  for (const ToviraLightWidget* member : m_members) memberSelected = memberSelected || member->m_selected;
  setHighlighted(memberSelected);
}

void ToviraLightWidget::addToGroup(ToviraLightWidget* member, bool force) {
  if (!member) return;
  // Members are keyed by uid, so a second add of the same light is passed over unless forced; a
  // forced one links again and replaces the entry.
  if (!force && m_members.contains(member->uid())) return;
  if (member->m_headerBuilt && m_app && member->light())
    m_app->propertyLinks()->linkProperties(member->m_light->properties, m_linkTable);
  member->m_leader = this;
  member->hide();
  m_members.insert(member->uid(), member);
  updateGroupBox();
}

void ToviraLightWidget::removeFromGroup(ToviraLightWidget* member) {
  if (!member || !m_members.contains(member->uid())) return;
  // Skipped once the light has discarded its properties. The uid was copied at construction, so
  // the member can still be found and taken out.
  if (m_app && member->light()) m_app->propertyLinks()->unlinkProperties(member->m_light->properties, m_linkTable);
  member->m_leader = nullptr;
  member->show();
  m_members.remove(member->uid());
  updateGroupBox();
  // The member that left may have been the selected one that lit the leader.
  updateGroupHighlight();
}

void ToviraLightWidget::onUngroup(bool deletingAllLights) {
  if (m_members.isEmpty()) return;
  for (ToviraLightWidget* member : m_members) {
    if (m_app && member->light())
      m_app->propertyLinks()->unlinkProperties(member->m_light->properties, m_linkTable);
    member->m_leader = nullptr;
    if (!deletingAllLights) member->show();
  }
  // Emptied before the two updates, which read m_members to drop the title's prefix, hide the box
  // and work out the highlight.
  m_members.clear();
  updateGroupBox();
  updateGroupHighlight();
}

void ToviraLightWidget::updateGroupBox() {
  updateTitle();
  if (m_members.isEmpty()) {
    m_groupBox->hide();
    return;
  }
  m_groupBox->setChecked(true);
  // Until buildHeader puts the box into the header grid it has no place in a layout, so it stays
  // hidden and buildHeader shows it.
  if (m_headerBuilt) m_groupBox->show();
  const int count = int(m_members.size());
  m_groupBox->setText(tr("Grouped with %1 other %2").arg(count).arg(count == 1 ? tr("light") : tr("lights")));
  QString tip = tr("Click to ungroup:");
  int listed = 0;
  for (const ToviraLightWidget* member : m_members) {
    // Names come in uid order, nine at most: nine members are all listed, while ten give nine
    // names and a line of dots.
    if (listed == 9) {
      tip += QStringLiteral("\n  ...");
      break;
    }
    tip += QStringLiteral("\n  ") + QString::fromUtf8(member->m_name.ptr() ? member->m_name.ptr() : "");
    ++listed;
  }
  m_groupBox->setToolTip(tip);
  if (m_mode == LightUIMode::Compact && m_enableBox) {
    // The full title goes in first, because elideCompactName leaves the text alone when it finds
    // no room.
    m_enableBox->setText(groupTitle());
    elideCompactName();
  }
}
