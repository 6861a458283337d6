/*
 * Fills message boxes with its own translated buttons and records which one was pressed. The
 * constructor passes a mask of standard buttons to setupButtons, which walks the table and adds a
 * push button for each bit set. QMessageBox sees these as custom buttons, so each carries its
 * answer as a property, and a click copies that answer to pressedButton. The static helpers work
 * on any QMessageBox, reading the answers back from the buttons.
 */
#include "ui/widgets/tovira_message_box.h"

#include <QIcon>
#include <QPushButton>

#include "ui/widgets/dark_title_bar.h"
#include "ui/widgets/widget_icons.h"

namespace {

// Each value is a single bit of the mask. The text is kept untranslated and goes through tr() when
// a button is made, so it follows the language in use then.
struct ButtonInfo {
  QMessageBox::StandardButton value;
  const char* text;
  const char* objectName;
  QMessageBox::ButtonRole role;
};

// The order the buttons are added in; the layout then follows their roles.
constexpr ButtonInfo kButtons[] = {
    {QMessageBox::Ok, QT_TRANSLATE_NOOP("ToviraMessageBox", "OK"), "primaryButton", QMessageBox::AcceptRole},
    {QMessageBox::Open, QT_TRANSLATE_NOOP("ToviraMessageBox", "Open"), "primaryButton", QMessageBox::AcceptRole},
    {QMessageBox::Save, QT_TRANSLATE_NOOP("ToviraMessageBox", "Save"), "primaryButton", QMessageBox::AcceptRole},
    {QMessageBox::Cancel, QT_TRANSLATE_NOOP("ToviraMessageBox", "Cancel"), "secondaryButton",
     QMessageBox::RejectRole},
    {QMessageBox::Close, QT_TRANSLATE_NOOP("ToviraMessageBox", "Close"), "secondaryButton",
     QMessageBox::RejectRole},
    {QMessageBox::Discard, QT_TRANSLATE_NOOP("ToviraMessageBox", "Discard"), "secondaryButton",
     QMessageBox::DestructiveRole},
    {QMessageBox::Apply, QT_TRANSLATE_NOOP("ToviraMessageBox", "Apply"), "primaryButton", QMessageBox::ApplyRole},
    {QMessageBox::Reset, QT_TRANSLATE_NOOP("ToviraMessageBox", "Reset"), "secondaryButton", QMessageBox::ResetRole},
    {QMessageBox::RestoreDefaults, QT_TRANSLATE_NOOP("ToviraMessageBox", "Restore Defaults"), "secondaryButton",
     QMessageBox::ResetRole},
    {QMessageBox::Help, QT_TRANSLATE_NOOP("ToviraMessageBox", "Help"), "secondaryButton", QMessageBox::HelpRole},
    {QMessageBox::SaveAll, QT_TRANSLATE_NOOP("ToviraMessageBox", "Save All"), "primaryButton",
     QMessageBox::AcceptRole},
    {QMessageBox::Yes, QT_TRANSLATE_NOOP("ToviraMessageBox", "Yes"), "primaryButton", QMessageBox::YesRole},
    {QMessageBox::YesToAll, QT_TRANSLATE_NOOP("ToviraMessageBox", "Yes to All"), "primaryButton",
     QMessageBox::YesRole},
    {QMessageBox::No, QT_TRANSLATE_NOOP("ToviraMessageBox", "No"), "secondaryButton", QMessageBox::NoRole},
    {QMessageBox::NoToAll, QT_TRANSLATE_NOOP("ToviraMessageBox", "No to All"), "secondaryButton",
     QMessageBox::NoRole},
    {QMessageBox::Abort, QT_TRANSLATE_NOOP("ToviraMessageBox", "Abort"), "primaryRedButton",
     QMessageBox::RejectRole},
    {QMessageBox::Retry, QT_TRANSLATE_NOOP("ToviraMessageBox", "Retry"), "secondaryButton",
     QMessageBox::AcceptRole},
    {QMessageBox::Ignore, QT_TRANSLATE_NOOP("ToviraMessageBox", "Ignore"), "secondaryButton",
     QMessageBox::AcceptRole},
};

// What a button answers and whether it is one of the table's, kept on the
// button so that the message layer can read a box it did not build.
constexpr char kValueProperty[] = "toviraButtonValue";
constexpr char kStandardProperty[] = "toviraStandardButton";

void storeOnClick(QMessageBox* box, QPushButton* button, int value) {
  button->setProperty(kValueProperty, value);
  // The button is the context, so the connection ends with it. In a plain QMessageBox the cast
  // gives null and the property alone holds the answer.
  QObject::connect(
      button, &QAbstractButton::clicked, button,
      [box, value] {
        if (auto* own = qobject_cast<ToviraMessageBox*>(box)) own->pressedButton = value;
      },
      Qt::DirectConnection);
}

const char* iconOfKind(int kind) {
  switch (kind) {
    case 1:
      return ":/res/icons/message_info_icon.svg";
    case 2:
      return ":/res/icons/message_warning_icon.svg";
    case 3:
      return ":/res/icons/message_alert_icon.svg";
    case 4:
      return ":/res/icons/message_question_icon.svg";
    default:
      return nullptr;
  }
}

}  // namespace

ToviraMessageBox::ToviraMessageBox(int kind, const QString& title, const QString& text, int buttons,
                                   QWidget* parent)
    : QMessageBox(parent), m_kind(kind) {
  registerWidgetIcons();
  const char* icon = iconOfKind(kind);
  // Any kind outside 1 to 4 has no path; the empty icon yields a null pixmap and the box shows no
  // icon.
  setIconPixmap((icon ? QIcon(QString::fromLatin1(icon)) : QIcon()).pixmap(32, 32, QIcon::Normal, QIcon::Off));
  setWindowTitle(title);
  setText(text);
  setupButtons(this, buttons);
  setDarkTitleBar(uintptr_t(winId()));
}

void ToviraMessageBox::setupButtons(QMessageBox* box, int buttons) {
  // The table sets the order, not the caller, and bits without a row are ignored. Ok | Cancel is
  // 0x400 | 0x400000, so two rows match.
  for (const ButtonInfo& info : kButtons) {
    if (!(buttons & info.value)) continue;
    auto* button = new QPushButton(tr(info.text));
    button->setObjectName(QString::fromLatin1(info.objectName));
    // Set only here: this mark is what separates these buttons from those added through addButton
    // below.
    button->setProperty(kStandardProperty, true);
    box->addButton(button, info.role);
    storeOnClick(box, button, info.value);
  }
}

// The box takes ownership of the button. Its value is stored without the standard mark, so
// standardButtonSet leaves it out.
void ToviraMessageBox::addButton(QMessageBox* box, QPushButton* button, int value, ButtonRole role) {
  box->addButton(button, role);
  storeOnClick(box, button, value);
}

int ToviraMessageBox::buttonValue(const QAbstractButton* button) {
  // A button that never had a value stored also gives 0, because toInt() of an invalid variant is
  // 0; an own button with value 0 can't be told from it.
  return button ? button->property(kValueProperty).toInt() : 0;
}

// Rebuilds the mask from the buttons present: Yes and No give 0x4000 | 0x10000 = 0x14000, whatever
// custom buttons stand beside them.
int ToviraMessageBox::standardButtonSet(const QMessageBox* box) {
  int set = 0;
  for (const QAbstractButton* button : box->buttons())
    if (button->property(kStandardProperty).toBool()) set |= buttonValue(button);
  return set;
}

void ToviraMessageBox::open() {
  // The handle is fetched anew, since Qt can recreate the native window after construction.
  setDarkTitleBar(uintptr_t(winId()));
  QMessageBox::open();
}
