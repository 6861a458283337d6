/*
 * Paints and wires up small controls on top of Qt's stock ones. The combo box sizes its own
 * drop-down just before it opens and paints its closed state itself. The delete button keeps its
 * armed state in a dynamic property, which clicks and a timer switch, so that style sheets can
 * show it. The status widget builds its pages once from a table, and a page's place in that table
 * is the index its owner selects. The remaining buttons are set up in their constructors, and the
 * progress bar paints a frame over the stock drawing.
 */
#include "ui/widgets/tovira_small_widgets.h"

#include <QAbstractItemView>
#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionMenuItem>
#include <QStylePainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/widget_icons.h"

namespace {

// Rules that select on a dynamic property are matched when the widget is
// polished: a changed property needs a new polish to show.
void repolish(QWidget* w) { w->setStyleSheet(w->styleSheet()); }

}  // namespace

ToviraComboBox::ToviraComboBox(QWidget* parent) : QComboBox(parent) {
  // A style sheet also applies to child widgets, so the second rule takes the border off the
  // scroll bar of the drop-down list.
  setStyleSheet(QStringLiteral("QWidget {border:1px solid transparent;} QScrollBar:vertical {border:none;}"));
}

// The list draws its items as menu entries (a check column, the icon
// column, the text, the style's margins): as wide as the widest of them,
// with the list's frame and, when it scrolls, its scroll bar.
void ToviraComboBox::showPopup() {
  QAbstractItemView* list = view();
  const QFontMetrics metrics(list->font());
  QStyleOptionMenuItem item;
  item.initFrom(list);
  item.checkType = QStyleOptionMenuItem::NonExclusive;
  item.maxIconWidth = iconSize().width() + 4;
  item.tabWidth = 0;
  item.font = list->font();
  item.fontMetrics = metrics;
  int width = 0;
  for (int i = 0; i < count(); ++i) {
    item.text = itemText(i);
    item.icon = itemIcon(i);
    // Only the text is measured here. The style adds the check column, icon column and margins
    // from the option, so the result follows whichever style is in use.
    const QSize text(metrics.horizontalAdvance(item.text), metrics.height());
    width = std::max(width, style()->sizeFromContents(QStyle::CT_MenuItem, &item, text, this).width());
  }
  if (auto* frame = qobject_cast<QFrame*>(list->parentWidget())) width += 2 * frame->frameWidth();
  width += 2 * list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, list);
  if (count() > maxVisibleItems()) width += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // The minimum only grows here: a list widened for a long item stays that wide after the item is
  // removed.
  if (list->minimumWidth() < width) list->setMinimumWidth(width);
  // The container has to take up the new minimum before the base class works out the popup's
  // geometry, or the list could open at its former width.
  if (QWidget* container = list->parentWidget(); container && container->layout()) container->layout()->activate();
  QComboBox::showPopup();
}

// An ignored wheel event goes on to the parent widget, which is how the surrounding panel gets to
// scroll.
void ToviraComboBox::wheelEvent(QWheelEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    QComboBox::wheelEvent(event);
  } else {
    event->ignore();
  }
}

// Replaces the base painting altogether: the style draws the frame and arrow, and the text and
// icon are drawn by hand because they stand at the right.
void ToviraComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  const int index = currentIndex();
  if (index >= 0) {
    const QString text = itemText(index);
    painter.drawText(field, Qt::AlignRight | Qt::AlignVCenter, text);
    const QIcon icon = itemIcon(index);
    if (!icon.isNull()) {
      // Just left of the text, in the icon's own size.
      const QSize size = icon.actualSize(iconSize());
      // In a field 100 wide and 20 high, a 16 pixel icon beside a 40 pixel text gets left = 100 -
      // 1 - 16 - 40 - 2 = 41 and top = 19 - 16 + 1 = 4.
      const int left = field.width() - 1 - size.width() - painter.fontMetrics().horizontalAdvance(text) - 2;
      const int bottom = field.height() - 1;
      const QRect place(QPoint(left, bottom - size.height() + 1), size);
      painter.save();
      // A long text can push the icon's left edge below zero. The clip keeps it inside the field,
      // and restore() ends the clip.
      painter.setClipRect(field);
      icon.paint(&painter, place, Qt::AlignRight | Qt::AlignVCenter, QIcon::Normal, QIcon::Off);
      painter.restore();
    }
  } else if (!placeholderText().isEmpty()) {
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(field, Qt::AlignRight | Qt::AlignVCenter, placeholderText());
  }
}

// Counts text and scroll bar but no icon or check column. The minimum is set outright, so a later
// call can also make the list narrower, and an empty box gives 0.
void fitComboPopupWidth(QComboBox* box) {
  QAbstractItemView* view = box->view();
  const QFontMetrics metrics(view->font());
  int width = 0;
  for (int i = 0; i < box->count(); ++i) width = std::max(width, metrics.horizontalAdvance(box->itemText(i)));
  if (box->count() > box->maxVisibleItems()) width += box->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  view->setMinimumWidth(width);
}

ToviraDeleteToolButton::ToviraDeleteToolButton(QWidget* parent)
    : QToolButton(parent), m_timer(new QTimer(this)), m_deleteAction(new QAction(this)) {
  registerWidgetIcons();
  m_deleteAction->setIcon(QIcon(QStringLiteral(":/res/icons/trash_icon.svg")));
  m_deleteAction->setText(tr("Delete"));
  // As the default action it supplies the button's icon and text, and a click on the button
  // triggers it.
  setDefaultAction(m_deleteAction);
  setProperty("confirmationPending", false);
  m_timer->setSingleShot(true);
  connect(m_deleteAction, &QAction::triggered, this, &ToviraDeleteToolButton::onTriggered);
  connect(m_timer, &QTimer::timeout, this, &ToviraDeleteToolButton::onTimeout);
}

bool ToviraDeleteToolButton::confirmationPending() const { return property("confirmationPending").toBool(); }

// The property must change before the repolish, since that is when the style rules read it.
void ToviraDeleteToolButton::setPending(bool pending) {
  setProperty("confirmationPending", pending);
  repolish(this);
}

// The property alone decides what a click means. With a first click at 0 ms, a second at 1500 ms
// emits, while one at 2500 ms finds the button disarmed and arms it again. The timer is stopped
// and the state cleared before the signal goes out, so slots see a disarmed button.
void ToviraDeleteToolButton::onTriggered() {
  if (confirmationPending()) {
    m_timer->stop();
    setPending(false);
    emit deleteTriggered();
  } else {
    setPending(true);
    m_timer->start(2000);
  }
}

void ToviraDeleteToolButton::onTimeout() {
  m_timer->stop();
  setPending(false);
}

ToviraAdvSettingButton::ToviraAdvSettingButton(const QString& name, QWidget* parent) : QPushButton(parent) {
  registerWidgetIcons();
  setMinimumSize(24, 24);
  setMaximumSize(24, 24);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setIcon(QIcon(QStringLiteral(":/res/icons/post_processing_settings.svg")));
  setCheckable(true);
  // The tip is rich text: white-space:pre keeps it on one line, and the tags open in the first
  // translated piece and close in the last, so translations must keep them.
  setToolTip(tr("<p style='white-space:pre'>Open advanced <b>") + name + tr("</b> Settings</p>"));
}

ToviraCloseButton::ToviraCloseButton(QWidget* parent) : QPushButton(parent) {
  registerWidgetIcons();
  setIcon(QIcon(QStringLiteral(":/res/icons/close.svg")));
  setText(tr(""));
  setIconSize(QSize(12, 12));
  setFixedSize(21, 21);
  setObjectName(QStringLiteral("closeButton"));
  // Push buttons in a dialog are auto-default by default, so Enter could otherwise press this one.
  setDefault(false);
  setAutoDefault(false);
}

void ToviraProgressBar::paintEvent(QPaintEvent* event) {
  QProgressBar::paintEvent(event);
  // Width and height are divisors below.
  if (width() <= 0 || height() <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(m_outline, 4, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter.setBrush(Qt::NoBrush);
  // The 4 pixel pen is centred on a rectangle larger than the widget, so its straight sides fall
  // almost wholly outside and mainly the corner arcs show. The radii shrink as the bar grows: a
  // bar 200 wide and 16 high gets 2000 / 200 = 10 and 160 / 16 = 10.
  painter.drawRoundedRect(QRectF(QPointF(-2, -4), QPointF(width() + 1, height() + 3)), 2000.0 / width(),
                          160.0 / height(), Qt::AbsoluteSize);
}

ToviraStateStatusWidget::ToviraStateStatusWidget(QWidget* parent) : QStackedWidget(parent) {
  registerWidgetIcons();
  struct Page {
    const char* icon;
    const char* text;
    int colorKey;  // into the scene-state colours; -1 the placeholder colour
  };
  // The order is the page index, so a new entry in the middle would shift the later ones.
  // QT_TR_NOOP only marks the texts for translation; tr() looks them up when the page is built.
  static const Page pages[] = {
      {":res/icons/scene_state_status_info_icon.svg", QT_TR_NOOP("Using selected state."), -1},
      {":res/icons/scene_state_status_refresh_icon.svg", QT_TR_NOOP("Updated sub-state."), 4},
      {":res/icons/scene_state_status_create_icon.svg", QT_TR_NOOP("Created a new sub-state."), 4},
      {":res/icons/scene_state_status_check_icon.svg", QT_TR_NOOP("Switched sub-state."), 4},
      {":/res/icons/message_warning_icon.svg", QT_TR_NOOP("Modified! Update or create sub-state."), 5},
      {":/res/icons/message_warning_icon.svg", QT_TR_NOOP("Modified! Create new sub-state."), 5},
      {":/res/icons/message_warning_icon.svg", QT_TR_NOOP("Modified! Update or create new state."), 5},
  };
  for (const Page& p : pages) {
    auto* page = new QWidget;
    page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    icon->setPixmap(QPixmap(QString::fromLatin1(p.icon)).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    auto* text = new QLabel(tr(p.text));
    text->setObjectName(QStringLiteral("stateStatusMessage"));
    const QColor color =
        p.colorKey < 0 ? toviraPalette().color(QPalette::PlaceholderText) : sceneStateColor(p.colorKey);
    // The colour is fixed in the style sheet now, so a later palette change does not reach it.
    text->setStyleSheet(QStringLiteral("color: ") + color.name());
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    row->addWidget(icon);
    row->addWidget(text);
    // The stack takes ownership of the page, which has no parent until then.
    addWidget(page);
  }
}
