/*
 * Builds the collapsible groups, separator lines and group box margins that panels are put
 * together from. A rollout is a checkable button wired to the visibility of its group widget,
 * while the separators draw their line as a style sheet border in a colour of the shared palette.
 * The group box swaps its title and its layout's margins together.
 */
#include "ui/widgets/tovira_rollouts.h"

#include <QPalette>

#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/widget_icons.h"

ToviraRolloutButton::ToviraRolloutButton(const QIcon& icon, QWidget* parent) : QToolButton(parent) {
  setCheckable(true);
  setAutoRaise(true);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setObjectName(QStringLiteral("rolloutButton"));
  if (icon.isNull()) {
    registerWidgetIcons();
    QIcon arrows;
    // The Off and On states of one icon follow the button's checked state, so the arrow turns
    // without a slot.
    arrows.addFile(QStringLiteral(":/res/icons/right_arrow_blue.svg"), QSize(), QIcon::Normal, QIcon::Off);
    arrows.addFile(QStringLiteral(":/res/icons/down_arrow_blue.svg"), QSize(), QIcon::Normal, QIcon::On);
    setIcon(arrows);
  } else {
    setIcon(icon);
  }
}

ToviraRolloutButton* addRolloutGroup(QWidget*& group, const QString& title, bool toggles, const QIcon& icon) {
  auto* button = new ToviraRolloutButton(icon);
  button->setText(title);
  QGridLayout* grid = nullptr;
  if (!group) {
    group = new QWidget;
    grid = new QGridLayout(group);
  } else {
    // Null when the caller's group has no layout or one that is no grid; its spacing and margins
    // then stay as they are.
    grid = qobject_cast<QGridLayout*>(group->layout());
  }
  if (grid) {
    grid->setSpacing(5);
    grid->setContentsMargins(10, 0, 10, 10);
  }
  group->setObjectName(QStringLiteral("rolloutGroup"));
  // Hidden to match the new button, which starts unchecked; toggled then keeps the two in step.
  group->hide();
  if (toggles) QObject::connect(button, &QToolButton::toggled, group, &QWidget::setVisible);
  return button;
}

namespace {

QString separatorSheet(const char* side) {
  return QStringLiteral("QWidget { border-radius: 0; border-%1: 1px solid %2; }")
      .arg(QLatin1String(side), toviraPalette().color(QPalette::BrightText).name());
}

}  // namespace

ToviraHSeparator::ToviraHSeparator(QWidget* parent) : QFrame(parent) {
  setMinimumSize(0, 1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setFrameShape(QFrame::HLine);
  // The line is the style sheet's border, not the frame's.
  setFrameStyle(QFrame::Sunken);
  setStyleSheet(separatorSheet("top"));
}

ToviraVSeparator::ToviraVSeparator(QWidget* parent) : QFrame(parent) {
  setMinimumSize(1, 0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setFrameShape(QFrame::VLine);
  setStyleSheet(separatorSheet("left"));
}

ToviraHSeparator* addSeparatorRow(QGridLayout* layout, int row) {
  auto* line = new ToviraHSeparator;
  // The constructor's setFrameStyle call replaced the shape along with the shadow, so the shape is
  // set again here.
  line->setFrameShape(QFrame::HLine);
  layout->addWidget(line, row, 0, 1, 2);
  return line;
}

ToviraGroupBoxLayout::ToviraGroupBoxLayout(QWidget* parent) : QGridLayout(parent) {
  setContentsMargins(10, 35, 10, 10);
}

void ToviraGroupBox::setTitleVisible(bool visible) {
  if (visible) {
    // A box whose title was never hidden keeps the one it shows.
    if (!m_savedTitle.isEmpty()) setTitle(m_savedTitle);
    m_savedTitle.clear();
    if (layout()) layout()->setContentsMargins(10, 35, 10, 10);
  } else {
    // A second hide finds the title already saved and must not overwrite it with the empty one now
    // shown.
    if (m_savedTitle.isEmpty()) m_savedTitle = title();
    setTitle(QString());
    if (layout()) layout()->setContentsMargins(19, 0, 0, 0);
  }
}
