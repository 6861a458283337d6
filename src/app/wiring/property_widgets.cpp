// The widget side of the property links: which widget a property gets and
// where it goes in a panel's grid, how each kind commits its edits, and how
// the batched refreshes show values, active states, texts and margins.
#include <QAction>
#include <QCursor>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayoutItem>
#include <QListView>
#include <QPushButton>
#include <QSpacerItem>

#include <algorithm>
#include <climits>
#include <memory>

#include "app/project/core_props_change_action.h"
#include "app/wiring/property_ui_links_manager.h"
#include "app/shell/recent_files_and_menu.h"
#include "app/shell/tovira_app.h"
#include "app/shell/tovira_message.h"
#include "app/props/tovira_widgets.h"
#include "ui/widgets/layout_helpers.h"
#include "utils/core/format_large_number.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/variant.h"

namespace {

// Bounds for the ranges given to spin boxes and sliders. An Int minimum of -2147483648 becomes
// -1000000, while a minimum of 0 stays 0.
constexpr double kSpinLimit = 1000000.0;
constexpr int kIndent = 19;
const char* const kMixedText = "<mixed>";

// The value a widget shows: the display form of the stored value.
zvdx::Variant displayValue(const zvdx::Property& p) {
  // Properties without a conversion show the stored value as it is; commitValue makes the opposite
  // step with toStored.
  return p.desc->toDisplay ? p.desc->toDisplay(p.value) : p.value;
}

QString utf8(const ZUtils::CharString& s) { return QString::fromUtf8(s.ptr() ? s.ptr() : ""); }

// A string counts as a file only when its description names file filters; createWidget gives a
// writable string without filters a label but no widget.
bool isFileProperty(const zvdx::PropertyDesc& d) { return d.type == zvdx::Variant::String && d.fileFilters.count > 0; }

// The description's hard range as doubles, within the spin boxes' limits.
double clampedMin(const zvdx::Variant& v) {
  return std::max(v.type == zvdx::Variant::Int ? double(v.intValue()) : double(v.floatValue()), -kSpinLimit);
}
double clampedMax(const zvdx::Variant& v) {
  return std::min(v.type == zvdx::Variant::Int ? double(v.intValue()) : double(v.floatValue()), kSpinLimit);
}

void setSizePolicyIgnored(QWidget* w) {
  if (!w) return;
  QSizePolicy p = w->sizePolicy();
  // The panel's columns, not the length of a text or item list, set the width of the widget; an
  // ignored horizontal size hint keeps one long label from widening the whole panel.
  p.setHorizontalPolicy(QSizePolicy::Ignored);
  w->setSizePolicy(p);
}

// Spin-box setup shared by the spin boxes and the slider-spinners' inner ones.
// Panels may link plain Qt spin boxes of their own: only ours have a reset value.
void setUpIntSpin(QSpinBox& spin, const zvdx::PropertyDesc& d, int flags, int start) {
  spin.setSingleStep(d.step.intValue());
  // With KeepRanges the caller's own range stays. The limits are cut as doubles, and the cast then
  // turns them into the whole numbers this spin box takes.
  if (!(flags & UIData::KeepRanges)) spin.setRange(int(clampedMin(d.min)), int(clampedMax(d.max)));
  spin.setWrapping(d.wrapAround);
  if (auto* ours = dynamic_cast<ToviraIntSpinBox*>(&spin)) {
    ours->resetValue = start;
    ours->allowMixed = true;
  }
}

void setUpFloatSpin(QDoubleSpinBox& spin, const zvdx::PropertyDesc& d, int flags, float start) {
  spin.setSingleStep(d.step.floatValue());
  // Decimals come before the range because QDoubleSpinBox rounds its limits to them: with two
  // decimals a maximum of 0.125 could not be kept.
  spin.setDecimals(d.decimals);
  if (!(flags & UIData::KeepRanges)) spin.setRange(clampedMin(d.min), clampedMax(d.max));
  spin.setWrapping(d.wrapAround);
  if (auto* ours = dynamic_cast<ToviraDoubleSpinBox*>(&spin)) {
    ours->resetValue = start;
    ours->allowMixed = true;
  }
}

template <class SliderSpinner, class T>
void setUpSliderRange(SliderSpinner& s, const zvdx::PropertyDesc& d, int flags) {
  if (flags & UIData::KeepRanges) return;
  // With a hard range of 0 to 1000 and a soft one of 0 to 10, setValueRange gets 0 and 1000 and
  // setSliderRangeLimited gets 0 and 10.
  s.slider()->setValueRange(T(clampedMin(d.min)), T(clampedMax(d.max)));
  s.setSliderRangeLimited(T(clampedMin(d.softMin)), T(clampedMax(d.softMax)));
}

}  // namespace

// ---- creating widgets ----

PanelGridCursor::PanelGridCursor(QGridLayout* layout)
    : grid(layout), row(layout ? addSpacerRow(layout) : 0), flags(UIData::SliderSpinner) {}

// Makes the widget for the property's type, puts it into the cursor's grid and copies the cursor's
// flags and group to the link. Property signals are not connected here: linkUI_internal does that
// afterwards and needs the kind, widget, flags and group set. The property must not be null and
// must have a description.
void PropertyUILinksManager::createWidget(UIData& link, PanelGridCursor& cursor, zvdx::Property* property,
                                          int placement, bool advance, QWidget* host) {
  const zvdx::PropertyDesc& d = *property->desc;
  const bool writable = isWritableProperty(*property);
  const bool sliders = cursor.flags & UIData::SliderSpinner;
  // An Int with enum items is a choice shown as a combo box, so it does not count as a number.
  const bool number = d.type == zvdx::Variant::Float || (d.type == zvdx::Variant::Int && d.enumItems.count == 0);
  if (placement == PlaceAuto) {
    if (d.type == zvdx::Variant::Bool) {
      placement = PlaceWidgetOnly;
    } else {
      // A slider-spinner has its own label and may take both columns. A read-only number gets a
      // plain value label instead and needs a caption beside it.
      placement = writable && sliders && number ? PlaceAcross : PlaceLabelAndWidget;
    }
  }
  // A writable file property gets a clickable label below, which shows the file name in place of a
  // caption.
  if (placement == PlaceLabelAndWidget && !isFileProperty(d)) link.label = new QLabel;

  // Across both columns the slider-spinner is given a text of its own, and refreshTexts later
  // writes the caption into its inner label. In other placements the text is empty.
  const QString sliderText = placement == PlaceAcross ? QStringLiteral(" ") : QString();
  if (!writable) {
    link.widget = new QLabel;
    link.kind = KindLabel;
  } else {
    switch (d.type) {
      case zvdx::Variant::Bool:
        link.widget = new ToviraTristateCheckBox;
        link.kind = KindCheckBox;
        break;
      case zvdx::Variant::Int:
        if (d.enumItems.count > 0) {
          auto* combo = new ToviraComboBox;
          combo->setMaxVisibleItems(30);
          combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
          link.widget = combo;
          link.kind = KindComboBox;
        } else if (sliders) {
          link.widget = new ToviraIntSliderSpinner(sliderText, nullptr, false, host);
          link.kind = KindIntSliderSpinner;
        } else {
          link.widget = new ToviraIntSpinBox;
          link.kind = KindIntSpinBox;
        }
        break;
      case zvdx::Variant::Float:
        if (sliders) {
          link.widget = new ToviraFloatSliderSpinner(sliderText, nullptr, false, host);
          link.kind = KindFloatSliderSpinner;
        } else {
          link.widget = new ToviraDoubleSpinBox;
          link.kind = KindFloatSpinBox;
        }
        break;
      case zvdx::Variant::Color:
        link.widget = new ToviraColorButton;
        link.kind = KindColor;
        break;
      case zvdx::Variant::Date:
        link.widget = new ToviraDateWidget;
        link.kind = KindDate;
        break;
      case zvdx::Variant::Time:
        link.widget = new ToviraTimeWidget;
        link.kind = KindTime;
        break;
      case zvdx::Variant::Vector2:
        link.widget = new ToviraGeoLocationWidget;
        link.kind = KindGeoLocation;
        break;
      case zvdx::Variant::String:
        if (isFileProperty(d)) {
          link.label = new ToviraClickableLabel;
          auto* browse = new QPushButton;
          browse->setIcon(QIcon(QStringLiteral(":/res/icons/browse.svg")));
          browse->setToolTip(utf8(d.fileButtonText));
          browse->setProperty("tighter", true);
          browse->setIconSize(QSize(16, 16));
          browse->setFixedWidth(20);
          link.widget = browse;
          link.kind = KindFile;
        }
        break;
      default:
        break;
    }
    // With this mark refreshActive switches the slider-spinner's controls only, so the hosted
    // widget stays usable.
    if (host && (link.kind == KindIntSliderSpinner || link.kind == KindFloatSliderSpinner))
      link.hostsAnotherWidget = true;
  }

  if (cursor.pendingSeparator) {
    if (link.widget) {
      link.attachedSeparator = cursor.pendingSeparator;
      UIData* l = &link;
      // Whichever goes first is covered: a destroyed separator clears the link's pointer through
      // this connection, and dissolve cuts the connection when the link goes.
      link.separatorConnection =
          connect(cursor.pendingSeparator, &QObject::destroyed, this, [l] { l->attachedSeparator = nullptr; });
    }
    cursor.pendingSeparator = nullptr;
  }

  if (cursor.grid && placement != PlaceNone) {
    QGridLayout& grid = *cursor.grid;
    setSizePolicyIgnored(link.label);
    setSizePolicyIgnored(link.widget);
    if (link.label) grid.addWidget(link.label, cursor.row, 0);
    if (link.widget) {
      if (placement >= PlaceRowGrid0 && placement <= PlaceRowGrid2) {
        // The first of up to three widgets makes the sub-grid; the others find it through
        // cursor.rowGrid, as long as the calls before the last one pass advance as false.
        if (!cursor.rowGrid) {
          auto* holder = new QWidget;
          cursor.rowGrid = new QGridLayout(holder);
          cursor.rowGrid->setContentsMargins(0, 0, 0, 0);
          // Equal thirds, whatever their controls ask for.
          for (int c = 0; c < 3; ++c) {
            cursor.rowGrid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, c);
            cursor.rowGrid->setColumnStretch(c, 1);
          }
          grid.addWidget(holder, cursor.row, 0, 1, 2);
        }
        // PlaceRowGrid1 is 6, so 6 - 5 gives the middle column 1.
        cursor.rowGrid->addWidget(link.widget, 1, placement - PlaceRowGrid0);
      } else {
        const int column = placement == PlaceWidgetOnly || placement == PlaceAcross ? 0 : 1;
        const int span = placement == PlaceAcross ? 2 : 1;
        const Qt::Alignment align = link.kind == KindColor || link.kind == KindFile ? Qt::AlignRight : Qt::Alignment();
        grid.addWidget(link.widget, cursor.row, column, 1, span, align);
      }
    }
    // The row is as tall as its taller cell.
    QWidget* cells[2] = {};
    int height = 0;
    // With a label 18 high and a field 24 high, both get a minimum height of 24. A widget across
    // both columns is found at both positions and simply gets its own height.
    for (int c = 0; c < 2; ++c) {
      QLayoutItem* item = grid.itemAtPosition(cursor.row, c);
      cells[c] = item ? item->widget() : nullptr;
      if (cells[c]) height = std::max({height, cells[c]->minimumHeight(), cells[c]->minimumSizeHint().height()});
    }
    for (QWidget* w : cells)
      if (w) w->setMinimumHeight(height);
  }

  link.flags = cursor.flags;
  link.group = cursor.group;
  // Leaving the row also lets go of its sub-grid, so the next row starts a new one.
  if (advance) {
    ++cursor.row;
    cursor.rowGrid = nullptr;
  }
}

UIData* PropertyUILinksManager::createAndLinkUI(PanelGridCursor& cursor, zvdx::Property* property, int placement,
                                                bool advance, RecentFilesAndMenu* recentFiles, QWidget* host) {
  UIData* link = m_links.take();
  createWidget(*link, cursor, property, placement, advance, host);
  linkUI_internal(*link, property, recentFiles);
  return link;
}

std::pair<UIData*, UIData*> PropertyUILinksManager::createAndLinkUIPair(PanelGridCursor& cursor,
                                                                        zvdx::Property* first,
                                                                        zvdx::Property* second) {
  // The first widget is made without a place in the grid and without using up the row; the second
  // takes it in as its host. That works only when the second property gets a slider-spinner, so it
  // must be a writable number and the cursor must carry SliderSpinner.
  UIData* a = createAndLinkUI(cursor, first, PlaceNone, false);
  UIData* b = createAndLinkUI(cursor, second, PlaceAuto, true, nullptr, a->widget);
  return {a, b};
}

QGridLayout* PropertyUILinksManager::createGroupBoxLink(PanelGridCursor& cursor, zvdx::Property* property) {
  UIData* link = m_links.take();
  auto* box = new QGroupBox;
  link->kind = KindGroupBox;
  link->widget = box;
  // The extra flag lets refreshMargins change the box's margins with its value; a group box
  // without it keeps its margins.
  link->flags = cursor.flags | UIData::GroupMarginFollowsValue;
  link->group = cursor.group;
  if (cursor.grid) cursor.grid->addWidget(box, cursor.row, 0, 1, 2);
  ++cursor.row;
  cursor.rowGrid = nullptr;
  // The layout belongs to the box, so refreshMargins can reach it through box->layout() and the
  // caller can add rows to it.
  auto* content = new QGridLayout(box);
  linkUI_internal(*link, property);
  return content;
}

QGridLayout* PropertyUILinksManager::addRolloutSection(PanelGridCursor& cursor, const QString& title, bool expanded,
                                                       const QIcon& icon, ToviraRolloutButton** button) {
  // Header and group share one container and so take one panel row; a folded group leaves only the
  // header's height.
  auto* container = new QWidget;
  auto* holder = new QGridLayout(container);
  holder->setSpacing(0);
  holder->setContentsMargins(0, 0, 0, 0);
  if (cursor.grid) cursor.grid->addWidget(container, cursor.row++, 0, 1, 2);
  QWidget* group = nullptr;
  ToviraRolloutButton* header = addRolloutGroup(group, title, true, icon);
  holder->addWidget(header, 0, 0);
  holder->addWidget(group, 1, 0);
  header->setChecked(expanded);
  group->setVisible(expanded);
  if (button) *button = header;
  return qobject_cast<QGridLayout*>(group->layout());
}

void PropertyUILinksManager::addSeparator(PanelGridCursor& cursor, bool attach) {
  auto* line = new ToviraHSeparator;
  if (cursor.grid) cursor.grid->addWidget(line, cursor.row++, 0, 1, 2);
  // The line is held for the next created widget, whose link then shows and hides it in
  // refreshActive. Without attach no refresh touches it.
  if (attach) cursor.pendingSeparator = line;
}

void PropertyUILinksManager::indentWidget(UIData& link) {
  // Check boxes and slider-spinners carry their text inside, so the indent goes to them; for other
  // kinds it goes to the separate label, if there is one.
  if (link.kind == KindCheckBox && link.widget) {
    link.widget->setStyleSheet(QStringLiteral("QCheckBox {padding-left: %1}").arg(kIndent));
  } else if (link.kind == KindFloatSliderSpinner) {
    if (auto* s = dynamic_cast<ToviraFloatSliderSpinner*>(link.widget)) s->setLabelIndent(kIndent);
  } else if (link.kind == KindIntSliderSpinner) {
    if (auto* s = dynamic_cast<ToviraIntSliderSpinner*>(link.widget)) s->setLabelIndent(kIndent);
  } else if (link.label) {
    link.label->setStyleSheet(QStringLiteral("QLabel {padding-left: %1}").arg(kIndent));
  }
}

// ---- wiring ----

void PropertyUILinksManager::wireWidget(UIData& link, zvdx::Property* property, RecentFilesAndMenu* recentFiles) {
  const zvdx::PropertyDesc& d = *property->desc;
  // The reset values below keep what the property showed when its link was wired; properties that
  // join the link later do not change them.
  const zvdx::Variant start = displayValue(*property);
  // The slots keep this pointer. It stays usable because pool blocks do not move and the link
  // lasts until its label, widget and action are destroyed, which ends their connections.
  UIData* l = &link;
  // The action is wired whatever the kind is, so a link can have a menu entry beside its widget or
  // in place of it.
  if (link.action) {
    link.action->setCheckable(true);
    connect(link.action, &QAction::toggled, this, [this, l](bool on) { commitValue(*l, zvdx::Variant(on)); });
  }
  if (!isWritableProperty(*property) || !link.widget) return;
  QWidget* w = link.widget;
  // Hand-made links may carry widgets of other classes: each kind is wired
  // only when its widget is of the class it needs.
  switch (link.kind) {
    case KindCheckBox:
      if (auto* box = qobject_cast<QCheckBox*>(w)) {
        connect(box, &QCheckBox::stateChanged, this,
                [this, l](int state) { commitValue(*l, zvdx::Variant(state == Qt::Checked)); });
      }
      break;
    case KindGroupBox:
      if (auto* box = qobject_cast<QGroupBox*>(w)) {
        box->setCheckable(true);
        connect(box, &QGroupBox::toggled, this, [this, l](bool on) { commitValue(*l, zvdx::Variant(on)); });
      }
      break;
    case KindComboBox:
      if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // Each item keeps its enum value as data, so commits use values, not positions: with
        // values 0, 4 and 8, choosing the third commits 8. With KeepRanges the caller's items stay
        // and must carry such data themselves.
        if (!(link.flags & UIData::KeepRanges)) {
          combo->clear();
          for (int i = 0; i < d.enumItems.count; ++i)
            combo->addItem(utf8(d.enumItems[i].label), d.enumItems[i].value);
        }
        combo->setPlaceholderText(QString::fromLatin1(kMixedText));
        combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0));
        // Connected after the items are filled in, because adding the first item to an empty combo
        // box makes it current and would commit that value.
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this, l, combo](int index) {
          // No item is chosen only by the program (a mixed value).
          if (index < 0) return;
          commitValue(*l, zvdx::Variant(int32_t(combo->itemData(index).toInt())));
        });
      }
      break;
    case KindIntSpinBox:
      if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        // Set up before the signal is connected, since a new range can move the value and would
        // otherwise commit it.
        setUpIntSpin(*spin, d, link.flags, start.intValue());
        connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), this, [this, l, spin](int v) {
          // Once edited, the field is no longer mixed. If the text stayed, it would appear in
          // place of the number whenever the value reached the minimum.
          if (!spin->specialValueText().isEmpty()) spin->setSpecialValueText(QString());
          commitValue(*l, zvdx::Variant(int32_t(v)));
        });
      }
      break;
    case KindFloatSpinBox:
      if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) {
        setUpFloatSpin(*spin, d, link.flags, start.floatValue());
        connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this, l, spin](double v) {
          if (!spin->specialValueText().isEmpty()) spin->setSpecialValueText(QString());
          commitValue(*l, zvdx::Variant(float(v)));
        });
      }
      break;
    case KindIntSliderSpinner:
      if (auto* s = dynamic_cast<ToviraIntSliderSpinner*>(w)) {
        // The inner field and the slider get the same limits, wrapping and reset value, because
        // either one can be edited.
        setUpIntSpin(*s->spinBox(), d, link.flags, start.intValue());
        setUpSliderRange<ToviraIntSliderSpinner, int>(*s, d, link.flags);
        s->slider()->wrap = d.wrapAround;
        s->slider()->resetValue = start.intValue();
        connect(s->slider(), &ToviraIntSlider::valueChanged, this,
                [this, l](int v) { commitValue(*l, zvdx::Variant(int32_t(v))); });
        // The slider-spinner moves its slider silently: the field commits
        // what is typed, stepped or dragged in it.
        connect(s->spinBox(), QOverload<int>::of(&QSpinBox::valueChanged), this,
                [this, l](int v) { commitValue(*l, zvdx::Variant(int32_t(v))); });
      }
      break;
    case KindFloatSliderSpinner:
      if (auto* s = dynamic_cast<ToviraFloatSliderSpinner*>(w)) {
        setUpFloatSpin(*s->spinBox(), d, link.flags, start.floatValue());
        setUpSliderRange<ToviraFloatSliderSpinner, double>(*s, d, link.flags);
        s->slider()->wrap = d.wrapAround;
        s->slider()->resetValue = start.floatValue();
        connect(s->slider(), &ToviraFloatSlider::valueChanged, this,
                [this, l](double v) { commitValue(*l, zvdx::Variant(float(v))); });
        connect(s->spinBox(), QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                [this, l](double v) { commitValue(*l, zvdx::Variant(float(v))); });
      }
      break;
    case KindSliderEdit:
      if (auto* e = qobject_cast<ToviraSliderEdit*>(w)) {
        if (!(link.flags & UIData::KeepRanges)) {
          e->slider()->setValueRange(clampedMin(d.min), clampedMax(d.max));
          // The second call narrows the range to its overlap with the soft one. A hard range of 0
          // to 100 and a soft one of -10 to 50 give first 0 to 100, then 0 to 50.
          e->slider()->setValueRange(std::max(clampedMin(d.softMin), e->slider()->rangeMin()),
                                     std::min(clampedMax(d.softMax), e->slider()->rangeMax()));
        }
        e->slider()->wrap = d.wrapAround;
        e->slider()->resetValue = start.floatValue();
        if (e->textField()) e->referenceText = QStringLiteral("%1").arg(double(start.floatValue()), 0, 'f', 3);
        connect(e->slider(), &ToviraFloatSlider::valueChanged, this,
                [this, l](double v) { commitValue(*l, zvdx::Variant(float(v))); });
      }
      break;
    case KindColor:
      if (auto* button = qobject_cast<ToviraColorButton*>(w)) {
        connect(button, &ToviraColorButton::colorChanged, this, [this, l](const QColor& c) {
          commitValue(*l, zvdx::Variant(ZUtils::Color(float(c.redF()), float(c.greenF()), float(c.blueF()))));
        });
      }
      break;
    case KindDate:
      if (auto* date = qobject_cast<ToviraDateWidget*>(w)) {
        connect(date, &ToviraDateWidget::dateChanged, this,
                [this, l](const zvdx::Variant::DateValue& v) { commitValue(*l, zvdx::Variant(v)); });
      }
      break;
    case KindTime:
      if (auto* time = qobject_cast<ToviraTimeWidget*>(w)) {
        connect(time, &ToviraTimeWidget::timeChanged, this,
                [this, l](const zvdx::Variant::TimeValue& v) { commitValue(*l, zvdx::Variant(v)); });
      }
      break;
    case KindGeoLocation:
      if (auto* geo = qobject_cast<ToviraGeoLocationWidget*>(w)) {
        connect(geo, &ToviraGeoLocationWidget::geoCoordinatesChanged, this,
                [this, l](const ZUtils::Vector2& v) { commitValue(*l, zvdx::Variant(v)); });
      }
      break;
    case KindFile:
      if (auto* browse = qobject_cast<QPushButton*>(w)) {
        // The slots hold the recent-files pointer, so the object must last as long as the widgets.
        // It may be null: browsing then starts without a folder, and a click on the label opens no
        // menu.
        connect(browse, &QPushButton::clicked, this, [this, l, recentFiles] { browseForFile(*l, recentFiles); });
      }
      if (auto* label = qobject_cast<ToviraClickableLabel*>(link.label)) {
        connect(label, &ToviraClickableLabel::clicked, this,
                [this, l, recentFiles] { openRecentFilesMenu(*l, recentFiles); });
      }
      break;
    default:
      break;
  }
}

// ---- refreshes ----

void PropertyUILinksManager::refreshValue(UIData& link) {
  // Without properties there is no value to show; refreshActive finds none enabled and so hides or
  // disables the widgets.
  if (!link.properties) {
    refreshActive(link);
    return;
  }
  const zvdx::Property& firstProperty = *link.properties->property;
  const zvdx::PropertyDesc& d = *firstProperty.desc;
  const zvdx::Variant value = displayValue(firstProperty);
  bool mixed = false, unitsMixed = false;
  for (LinkPropertyNode* n = link.properties->nextInLink; n; n = n->nextInLink) {
    // Stored values are compared, not their display forms: 3, 3 and 5 are mixed. Units are
    // compared on their own, since they may differ while the values agree.
    if (!mixed) mixed = !(n->property->value == firstProperty.value);
    if (!unitsMixed) unitsMixed = n->property->textVariant != firstProperty.textVariant;
  }

  // Without blockers, showing a value would emit the change signals and commit it straight back.
  // They cover these three objects but not their children, so inner sliders and fields get
  // blockers of their own below.
  std::vector<std::unique_ptr<QSignalBlocker>> blocks;
  for (QObject* o : {static_cast<QObject*>(link.label), static_cast<QObject*>(link.widget),
                     static_cast<QObject*>(link.action)}) {
    if (o) blocks.push_back(std::make_unique<QSignalBlocker>(o));
  }
  const QString mixedText = QString::fromLatin1(kMixedText);
  switch (link.kind) {
    case KindFile: {
      if (!link.label) break;
      if (mixed) {
        link.label->setText(mixedText);
        link.label->setToolTip(mixedText);
        break;
      }
      const QString path = utf8(value.stringValue());
      const QString name = QFileInfo(path).fileName();
      if (name.isEmpty()) {
        const QString none = d.emptyText.isEmpty() ? QStringLiteral("<no file>") : utf8(d.emptyText);
        link.label->setText(none);
        link.label->setToolTip(none);
      } else {
        link.label->setText(name);
        link.label->setToolTip(path);
      }
      break;
    }
    case KindLabel: {
      auto* label = qobject_cast<QLabel*>(link.widget);
      if (!label) break;
      if (mixed) {
        label->setText(mixedText);
        break;
      }
      const int unit = firstProperty.textVariant;
      QString suffix;
      if (!unitsMixed) {
        const bool unitValid = unit > 0 && unit < d.textVariants.count;
        suffix = unitValid && d.textVariants[unit].hasUnitSuffix ? utf8(d.textVariants[unit].unitSuffix)
                                                                 : utf8(d.unitSuffix);
      }
      switch (value.type) {
        case zvdx::Variant::Bool:
          label->setText(QStringLiteral("%1").arg(value.boolValue() ? QStringLiteral("Yes") : QStringLiteral("No")));
          break;
        case zvdx::Variant::Int:
          if (d.enumItems.count > 0) {
            const int item = d.findEnumItem(value.intValue());
            label->setText(item >= 0 ? QStringLiteral("%1").arg(utf8(d.enumItems[item].label)) : QString());
          } else {
            char digits[32];
            ZUtils::formatLargeNumber(digits, sizeof digits, value.intValue(), 2);
            label->setText(QStringLiteral("%1 %2").arg(QString::fromLatin1(digits), suffix));
          }
          break;
        case zvdx::Variant::Float:
          // The value 1.5 with the suffix "m" shows as "1.500 m"; differing units leave the suffix
          // out.
          label->setText(QStringLiteral("%1 %2").arg(double(value.floatValue()), 0, 'f', 3).arg(suffix));
          break;
        case zvdx::Variant::Vector: {
          const ZUtils::Vector v = value.vectorValue();
          label->setText(QStringLiteral("%1 %2 %3").arg(v.x).arg(v.y).arg(v.z));
          break;
        }
        case zvdx::Variant::String:
          label->setText(QStringLiteral("%1").arg(utf8(value.stringValue())));
          break;
        default:
          break;
      }
      break;
    }
    case KindCheckBox:
      if (auto* box = qobject_cast<QCheckBox*>(link.widget))
        box->setCheckState(mixed ? Qt::PartiallyChecked : value.boolValue() ? Qt::Checked : Qt::Unchecked);
      break;
    case KindGroupBox:
      if (auto* box = qobject_cast<QGroupBox*>(link.widget)) box->setChecked(value.boolValue());
      break;
    case KindFloatSpinBox:
      if (auto* spin = qobject_cast<QDoubleSpinBox*>(link.widget)) {
        // Qt shows the special text in place of the number while a spin box is at its minimum. In
        // a range of 0 to 100, mixed values put the field at 0 and it reads "<mixed>"; with an
        // empty text the 0 shows as a number again.
        const QString special = mixed ? mixedText : QString();
        if (spin->specialValueText() != special) spin->setSpecialValueText(special);
        spin->setValue(mixed ? spin->minimum() : double(value.floatValue()));
      }
      break;
    case KindIntSpinBox:
      if (auto* spin = qobject_cast<QSpinBox*>(link.widget)) {
        const QString special = mixed ? mixedText : QString();
        if (spin->specialValueText() != special) spin->setSpecialValueText(special);
        spin->setValue(mixed ? spin->minimum() : int(value.intValue()));
      }
      break;
    case KindFloatSliderSpinner:
      if (auto* s = dynamic_cast<ToviraFloatSliderSpinner*>(link.widget)) {
        // A grouped control over differing values shows so in its field;
        // the slider stays where it was.
        const QSignalBlocker a(s->slider()), b(s->spinBox());
        const QString special = mixed && s->spinBox()->allowMixed ? mixedText : QString();
        if (s->spinBox()->specialValueText() != special) s->spinBox()->setSpecialValueText(special);
        if (!special.isEmpty()) {
          s->spinBox()->setValue(s->spinBox()->minimum());
        } else if (!mixed) {
          // The soft range is widened before the slider gets the value, because that value may lie
          // outside it.
          s->expandSoftRange(value.floatValue());
          s->slider()->setValue(value.floatValue());
          s->spinBox()->setValue(value.floatValue());
        }
      }
      break;
    case KindIntSliderSpinner:
      if (auto* s = dynamic_cast<ToviraIntSliderSpinner*>(link.widget); s && !mixed) {
        const QSignalBlocker a(s->slider()), b(s->spinBox());
        s->expandSoftRange(value.intValue());
        s->slider()->setValue(value.intValue());
        s->spinBox()->setValue(value.intValue());
      }
      break;
    case KindSliderEdit:
      if (auto* e = qobject_cast<ToviraSliderEdit*>(link.widget); e && !mixed) {
        const QSignalBlocker a(e->slider());
        e->slider()->setSliderValue(value.floatValue());
        // The slider's signal is blocked, so this handler is called directly to bring the rest of
        // the widget into step.
        e->onSliderChange(value.floatValue());
      }
      break;
    case KindComboBox:
      // findData turns the value into an item position; mixed values and values without an item
      // give -1, which selects nothing and shows the placeholder.
      if (auto* combo = qobject_cast<QComboBox*>(link.widget))
        combo->setCurrentIndex(mixed ? -1 : combo->findData(value.intValue()));
      break;
    case KindColor:
      if (auto* button = qobject_cast<ToviraColorButton*>(link.widget)) {
        const ZUtils::Color c = value.colorValue();
        button->setColor(QColor::fromRgbF(c.r, c.g, c.b, 1.0));
      }
      break;
    case KindDate:
      if (auto* date = qobject_cast<ToviraDateWidget*>(link.widget)) {
        date->setDate(value.dateValue());
      }
      break;
    case KindTime:
      if (auto* time = qobject_cast<ToviraTimeWidget*>(link.widget)) {
        const zvdx::Variant::TimeValue v = value.timeValue();
        const int parts[3] = {v.hour, v.minute, v.second};
        // The fields are set one after another, so going from 10:59:59 to 11:00:00 passes through
        // 11:59:59 and 11:00:59. Blocking each field keeps its handlers from seeing such a
        // half-set time.
        for (int i = 0; i < 3; ++i) {
          const QSignalBlocker b(time->spinBox(i));
          time->spinBox(i)->setValue(parts[i]);
        }
      }
      break;
    case KindGeoLocation:
      if (auto* geo = qobject_cast<ToviraGeoLocationWidget*>(link.widget)) {
        const ZUtils::Vector2 v = value.vector2Value();
        const QSignalBlocker a(geo->latitude()), b(geo->longitude());
        geo->latitude()->setValue(v.x);
        geo->longitude()->setValue(v.y);
      }
      break;
    default:
      break;
  }
  if (link.action) link.action->setChecked(value.boolValue());
}

void PropertyUILinksManager::refreshActive(UIData& link) {
  // One enabled property is enough to keep a shared widget active, and a link without properties
  // is inactive.
  bool active = false;
  for (LinkPropertyNode* n = link.properties; n && !active; n = n->nextInLink) active = n->property->isEnabled();
  const bool disableOnly = link.flags & UIData::DisableWhenInactive;
  bool switched = false;
  // A slider-spinner that hosts another widget is not switched as a whole: hiding it would take
  // the hosted check box along, and nothing would be left to switch the control on again.
  if (link.hostsAnotherWidget) {
    if (auto* s = dynamic_cast<ToviraFloatSliderSpinner*>(link.widget)) {
      disableOnly ? s->setControlsEnabled(active) : s->setControlsVisible(active);
      switched = true;
    } else if (auto* si = dynamic_cast<ToviraIntSliderSpinner*>(link.widget)) {
      disableOnly ? si->setControlsEnabled(active) : si->setControlsVisible(active);
      switched = true;
    }
  }
  if (!switched) {
    for (QWidget* w : {static_cast<QWidget*>(link.label), link.widget}) {
      if (!w) continue;
      disableOnly ? w->setEnabled(active) : w->setVisible(active);
    }
  }
  // A separator goes with hidden widgets but stays when they are only disabled, since they still
  // take up their row.
  if (auto* separator = qobject_cast<QWidget*>(link.attachedSeparator); separator && !disableOnly) {
    separator->setVisible(active);
  }
  if (link.action) disableOnly ? link.action->setEnabled(active) : link.action->setVisible(active);
}

void PropertyUILinksManager::refreshTexts(UIData& link) {
  if (!link.properties) return;
  const zvdx::Property& first = *link.properties->property;
  // A first property with this text variant opts out: caption, suffix and tool tip stay as they
  // are.
  if (first.textVariant == INT_MIN) return;
  const zvdx::PropertyDesc& d = *first.desc;
  const int unit = first.textVariant;
  // Null stands for the description's own texts, used for variant 0 and for indexes out of range.
  const zvdx::PropertyDesc::TextVariant* variant =
      unit > 0 && unit < d.textVariants.count ? &d.textVariants[unit] : nullptr;
  bool unitsMixed = false, modified = false;
  for (LinkPropertyNode* n = link.properties; n; n = n->nextInLink) {
    unitsMixed = unitsMixed || n->property->textVariant != unit;
    modified = modified || n->property->isModified();
  }
  QString labelText = utf8(variant ? variant->label : d.label);
  // A property labelled "Radius" with differing units and a modified value reads "Radius ... *".
  // The star is left out for descriptions marked AlwaysSave.
  if (unitsMixed) labelText += QStringLiteral(" ...");
  if (modified && !(d.flags & zvdx::PropertyDesc::AlwaysSave)) labelText += QStringLiteral(" *");
  QString suffix, tooltip;
  // With differing units the suffix is emptied because no single one is right, and labels and
  // widgets keep the tool tip they had.
  if (!unitsMixed) {
    suffix = utf8(variant && variant->hasUnitSuffix ? variant->unitSuffix : d.unitSuffix);
    tooltip = utf8(variant && variant->hasTooltip ? variant->tooltip : d.tooltip);
  }
  const bool keepTexts = link.flags & UIData::KeepTexts;
  // A file link's label shows the file name, which refreshValue writes, so the caption must not
  // replace it.
  if (link.label && link.kind != KindFile) {
    if (!keepTexts) link.label->setText(labelText);
    if (!tooltip.isEmpty()) link.label->setToolTip(tooltip);
  }
  if (QWidget* w = link.widget) {
    switch (link.kind) {
      case KindCheckBox:
        if (auto* box = qobject_cast<QCheckBox*>(w); box && !keepTexts) box->setText(labelText);
        break;
      case KindGroupBox:
        if (auto* box = qobject_cast<QGroupBox*>(w); box && !keepTexts) box->setTitle(labelText);
        break;
      case KindFloatSpinBox:
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) spin->setSuffix(suffix);
        break;
      case KindIntSpinBox:
        if (auto* spin = qobject_cast<QSpinBox*>(w)) spin->setSuffix(suffix);
        break;
      case KindFloatSliderSpinner:
        if (auto* s = dynamic_cast<ToviraFloatSliderSpinner*>(w)) s->spinBox()->setSuffix(suffix);
        break;
      case KindIntSliderSpinner:
        if (auto* s = dynamic_cast<ToviraIntSliderSpinner*>(w)) s->spinBox()->setSuffix(suffix);
        break;
      default:
        break;
    }
    if (!tooltip.isEmpty()) w->setToolTip(tooltip);
  }
  if (link.action) {
    if (!keepTexts) link.action->setText(labelText);
    link.action->setToolTip(tooltip);
  }
}

void PropertyUILinksManager::refreshMargins(UIData& link) {
  if (link.kind != KindGroupBox || !(link.flags & UIData::GroupMarginFollowsValue)) return;
  auto* box = qobject_cast<QGroupBox*>(link.widget);
  if (!box) return;
  bool on = false;
  // One property that is on gives the box its open look: a top margin of 35 and no minimum height.
  // With all off the margin is 10 and the box keeps a height of at least 35.
  for (LinkPropertyNode* n = link.properties; n && !on; n = n->nextInLink) on = n->property->value.boolValue();
  if (QLayout* layout = box->layout()) layout->setContentsMargins(10, on ? 35 : 10, 10, 10);
  box->setMinimumHeight(on ? 0 : 35);
}

// ---- file links ----

void PropertyUILinksManager::commitPathIfDifferent(UIData& link, const QString& path) {
  const zvdx::Variant value(path.toUtf8().constData());
  bool differs = false;
  // Hovering over the same entry again or choosing the one already previewed writes nothing. A
  // link without properties has nothing that differs, so it commits nothing either.
  for (LinkPropertyNode* n = link.properties; n && !differs; n = n->nextInLink) differs = !(n->property->value == value);
  if (differs) commitValue(link, value);
}

void PropertyUILinksManager::browseForFile(UIData& link, RecentFilesAndMenu* recentFiles) {
  if (!link.properties) return;
  const zvdx::PropertyDesc& d = *link.properties->property->desc;
  QString folder;
  if (recentFiles) folder = recentFiles->files().isEmpty() ? recentFiles->browseFolder : recentFiles->lastDirectory();
  QWidget* parent = link.label ? link.label->parentWidget() : nullptr;
  const QString path =
      toviraOpenFileName(parent, utf8(d.fileDialogCaption), folder, utf8(d.fileDialogFilter));
  // An empty path means the dialog was cancelled; the property and the recent list then stay
  // untouched.
  if (path.isEmpty()) return;
  commitValue(link, zvdx::Variant(path.toUtf8().constData()));
  if (recentFiles) recentFiles->add(path);
}

void PropertyUILinksManager::openRecentFilesMenu(UIData& link, RecentFilesAndMenu* recentFiles) {
  if (!recentFiles || !link.properties) return;
  const zvdx::PropertyDesc& d = *link.properties->property->desc;
  QStringList filters;
  for (int i = 0; i < d.fileFilters.count; ++i) filters.append(utf8(d.fileFilters[i]));
  const QString current = utf8(link.properties->property->value.stringValue());
  // With liveTextUpdate, hovering already commits the entry, so the commits gather into one action
  // that can be taken back when the menu closes without a choice.
  const bool preview = d.liveTextUpdate;
  UIData* l = &link;
  ToviraMenuWithHover& menu = recentFiles->menu();
  buildRecentMenu(
      &menu, recentFiles, recentFiles->builtInFolder, filters, current,
      [this, l, preview](const QString& path, RecentMenuFrom) {
        if (preview) commitPathIfDifferent(*l, path);
      },
      [this, l, recentFiles](const QString& path, RecentMenuFrom from) {
        recentFiles->menu().chosen = true;
        commitPathIfDifferent(*l, path);
        if (from == RecentMenuFrom::RecentFolder) recentFiles->add(path);
      });
  // Hover and click commits arrive while exec runs and must go to accumulatedAction. The mark is
  // cleared right after, or later edits of other widgets would be gathered there instead of
  // reaching the undo stack.
  accumulate = true;
  menu.exec(QCursor::pos());
  accumulate = false;
  // Moving it out leaves the member empty, so the next menu starts a new action. No action means
  // that no change was recorded.
  std::unique_ptr<CorePropsChangeAction> action = std::move(accumulatedAction);
  if (!action) return;
  action->setCombining(false);
  if (menu.chosen) {
    if (m_app) m_app->pushOrMergeUndoAction(std::move(action));
  } else {
    // Closing without a choice puts back the values from before the menu opened: after previews of
    // B and C over the starting file A, the property holds A again, and no undo step is pushed.
    action->undo();
  }
}
