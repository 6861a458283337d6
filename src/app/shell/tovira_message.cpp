/*
 * Decides who answers a box or dialog and carries the answer back. The usual path builds a
 * MessageRequest and offers it to answered(), where unattended work comes first and an installed
 * answerer second; if neither takes it, messageBoxesArePrinted() chooses between printing with a
 * harmless answer and opening a real window. That order lets a script answer even on the offscreen
 * platform. The answerer, the User or Automatic choice and the unattended counter are state shared
 * by the whole layer, without locking.
 */
#include "app/shell/tovira_message.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QGuiApplication>
#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

#include <algorithm>
#include <cstdio>

#include "app/dialogs/dialogs_application.h"
#include "app/shell/console_wrapper.h"
#include "zvdx/device/log_handler.h"

namespace {

// A variable that is set but empty counts as no display.
bool hasDisplay() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The text is passed as an argument to "%s", so percent signs in it are not read as formats. The
// flush makes the line appear at once when output goes to a pipe.
void printAndLog(const char* prefix, const QString& text, int level) {
  const QByteArray utf8 = text.toUtf8();
  std::printf("%s%s\n", prefix, utf8.constData());
  std::fflush(stdout);
  zvdx::logMessage(&zvdx::logHandler, level, "%s%s", prefix, utf8.constData());
}

void printBox(QMessageBox::Icon icon, const QString& text) {
  switch (icon) {
    case QMessageBox::Critical:
      printAndLog("ERROR: ", text, zvdx::kLogError);
      break;
    case QMessageBox::Warning:
      printAndLog("WARNING: ", text, zvdx::kLogWarning);
      break;
    default:
      printAndLog("", text, zvdx::kLogInfo);
      break;
  }
}

QMessageBox::Icon iconOfKind(int kind) {
  switch (kind) {
    case kMessageWarning:
      return QMessageBox::Warning;
    case kMessageAlert:
      return QMessageBox::Critical;
    case kMessageQuestion:
      return QMessageBox::Question;
    default:
      return QMessageBox::Information;
  }
}

// Starts empty, which answered() takes as "no script installed".
MessageAnswerer& answerer() {
  static MessageAnswerer a;
  return a;
}

MessageAnswering& answering() {
  static MessageAnswering who = MessageAnswering::Automatic;
  return who;
}

MessageRequest boxRequest(const QString& title, const QString& text, int kind,
                          QMessageBox::StandardButtons buttons) {
  MessageRequest request;
  request.title = title;
  request.text = text;
  request.kind = kind;
  request.buttons = buttons;
  return request;
}

// The scopes of unattended work now open (the GUI thread's only), and the
// first box one of them kept from a person.
int g_unattended = 0;
// Outlives the scope that filled it; it is cleared when the next outermost scope opens.
QString g_unattendedFirstBox;

// The answerer's button for the request, or nothing without an answerer.
// Unattended work asks nobody, not even a test's answerer: the request goes
// to the log and takes the answer that changes nothing.
bool answered(MessageRequest request, QMessageBox::StandardButton* answer, QString* reply = nullptr) {
  if (g_unattended > 0) {
    const QString text = request.title + QStringLiteral(": ") + request.text;
    // The joined text holds at least ": ", so an empty string reliably means that no box has been
    // recorded yet.
    if (g_unattendedFirstBox.isEmpty()) g_unattendedFirstBox = text;
    const int level = request.kind == kMessageAlert ? zvdx::kLogError
                      : request.kind == kMessageInfo ? zvdx::kLogInfo
                                                     : zvdx::kLogWarning;
    zvdx::logMessage(&zvdx::logHandler, level, "Not asked, nobody waits for it: %s", text.toUtf8().constData());
    // File, input and modal dialogs take Cancel whatever buttons the request lists; a box gets the
    // answer that suits its buttons.
    if (answer)
      *answer = request.dialog == kDialogBox ? answerWithoutUser(int(request.buttons)) : QMessageBox::Cancel;
    if (reply) reply->clear();
    return true;
  }
  if (!answerer()) return false;
  // The answerer may write into the request, for example its reply; this is answered()'s own copy,
  // so the caller's request stays unchanged.
  const QMessageBox::StandardButton a = answerer()(request);
  if (answer) *answer = a;
  // A reply written together with Cancel is dropped, so file dialogs can treat an empty path as
  // cancelled without looking at the button.
  if (reply) *reply = a == QMessageBox::Cancel ? QString() : request.reply;
  return true;
}

}  // namespace

// Leaves the User or Automatic choice alone, so after a null answerer the choice set last applies
// again.
void setMessageAnswerer(MessageAnswerer a) { answerer() = std::move(a); }

UnattendedBoxes::UnattendedBoxes() {
  // Scopes nest by counting. With two open, the inner one keeps the text the outer one recorded,
  // and asking resumes when the count is back at 0.
  if (g_unattended++ == 0) g_unattendedFirstBox.clear();
}

UnattendedBoxes::~UnattendedBoxes() { --g_unattended; }

QString UnattendedBoxes::firstBox() const { return g_unattendedFirstBox; }

void setMessageAnswerer(MessageAnswering who) {
  // A leftover answerer would be asked before this choice is looked at, so it has to go.
  answerer() = nullptr;
  answering() = who;
}

bool messageBoxesArePrinted() {
  // Overrules the console, offscreen and display checks below, but not an answerer or unattended
  // work, which answered() handles earlier.
  if (answering() == MessageAnswering::User) return false;
  if (startedFromConsoleWrapper) return true;
  // The environment can be read before an application object exists; the test after it also
  // catches a platform chosen in another way, such as on the command line.
  if (qgetenv("QT_QPA_PLATFORM") == "offscreen") return true;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
      QGuiApplication::platformName() == QLatin1String("offscreen"))
    return true;
  return !hasDisplay();
}

QMessageBox::StandardButton answerWithoutUser(int buttons) {
  // The order matters: Yes|No gives No, Ok|Cancel gives Cancel, and Yes alone gives Close, so Yes
  // is not taken on a user's behalf.
  if (buttons & QMessageBox::Cancel) return QMessageBox::Cancel;
  if (buttons & QMessageBox::No) return QMessageBox::No;
  if (buttons & QMessageBox::Ok) return QMessageBox::Ok;
  return QMessageBox::Close;
}

namespace {

// The modal run of a real box: Cancel when exec() gave -1, else the value
// of the button clicked (Close when none was).
int execBox(ToviraMessageBox& box) {
  box.setDefaultButton(QMessageBox::NoButton);
  return box.exec() == -1 ? int(QMessageBox::Cancel) : box.pressedButton;
}

}  // namespace

QMessageBox::StandardButton toviraMessage(QWidget* parent, const QString& title, const QString& text,
                                          QMessageBox::StandardButtons buttons, int kind,
                                          Qt::TextFormat textFormat) {
  QMessageBox::StandardButton reply = QMessageBox::Cancel;
  MessageRequest request = boxRequest(title, text, kind, buttons);
  request.textFormat = textFormat;
  if (answered(request, &reply)) return reply;
  if (messageBoxesArePrinted()) {
    printBox(iconOfKind(kind), text);
    return answerWithoutUser(int(buttons));
  }
  ToviraMessageBox box(kind, title, text, int(buttons), parent);
  box.setTextFormat(textFormat);
  return QMessageBox::StandardButton(execBox(box));
}

int runMessageBox(ToviraMessageBox& box) {
  // Kept apart from the combined values below, because the printed path may choose among the
  // standard buttons alone.
  const int standard = ToviraMessageBox::standardButtonSet(&box);
  int values = 0;
  QStringList texts;
  for (QAbstractButton* b : box.buttons()) {
    // The values are merged as bits. Own buttons 1, 2 and 3 leave just 3 in the low bits, so an
    // answerer tells them apart by buttonTexts, not by this mask.
    values |= ToviraMessageBox::buttonValue(b);
    // A button without the property reads as false and is listed as one of the caller's own.
    if (!b->property("toviraStandardButton").toBool()) texts << b->text();
  }
  MessageRequest request = boxRequest(box.windowTitle(), box.text(), box.kind(), QMessageBox::StandardButtons(values));
  request.buttonTexts = texts;
  request.detailedText = box.detailedText();
  QMessageBox::StandardButton reply = QMessageBox::Cancel;
  // An answerer picks one of the caller's buttons by casting its number, such as 2, to
  // StandardButton; it reaches the caller as that int.
  if (answered(request, &reply)) return reply;
  if (messageBoxesArePrinted()) {
    printBox(iconOfKind(box.kind()), box.text());
    return answerWithoutUser(standard);
  }
  return execBox(box);
}

void runModalDialog(QDialog& dialog, const std::function<void(int answer)>& takeAnswer) {
  MessageRequest request = boxRequest(dialog.windowTitle(), QString(), kMessageQuestion, QMessageBox::NoButton);
  request.dialog = kDialogModal;
  request.modal = &dialog;
  // The dialog is not shown yet, so isVisible() would be false for its buttons. isVisibleTo() asks
  // whether they would appear with the dialog, which leaves out hidden ones.
  for (const QPushButton* button : dialog.findChildren<QPushButton*>())
    if (button->isVisibleTo(&dialog)) request.buttonTexts << button->text();
  QMessageBox::StandardButton reply = QMessageBox::Cancel;
  if (answered(request, &reply)) {
    if (takeAnswer) takeAnswer(int(reply));
    return;
  }
  if (messageBoxesArePrinted()) {
    printAndLog("", dialog.windowTitle(), zvdx::kLogInfo);
    // takeAnswer is not called on this path, nor after a real run, where the dialog's own buttons
    // have already set its state.
    return;
  }
  dialog.exec();
}

namespace {

// Adapter through which the dialogs library reaches toviraMessage() and the printing rule.
class MessageLayerForDialogs final : public DialogsApplication {
 public:
  int showDialogMessage(QWidget* parent, const QString& title, const QString& text, int buttons,
                        int kind) override {
    return int(toviraMessage(parent, title, text, QMessageBox::StandardButtons(buttons), kind));
  }
  bool userCanAnswer() const override { return !messageBoxesArePrinted(); }
};

}  // namespace

void installMessageLayerForDialogs() {
  // Static, so the address handed over stays valid after this function returns; a second call
  // passes the same object.
  static MessageLayerForDialogs layer;
  setDialogsApplication(&layer);
}

bool toviraWarningDontShowAgain(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::StandardButton reply = QMessageBox::Cancel;
  // The request offers just OK, which is also what unattended work answers, so the warning stays
  // enabled unless a script deliberately says Yes.
  if (answered(boxRequest(title, text, kMessageWarning, QMessageBox::Ok), &reply)) return reply == QMessageBox::Yes;
  if (messageBoxesArePrinted()) {
    printBox(QMessageBox::Warning, text);
    return false;
  }
  ToviraMessageBox box(kMessageWarning, title, text, QMessageBox::Ok, parent);
  box.setDefaultButton(QMessageBox::NoButton);
  // Qt places the box's own check box under the text and re-lays it out
  // with the box, where a widget put into the grid by hand would sit on
  // the buttons.
  auto* check = new QCheckBox(ToviraMessageBox::tr("Do not show again"));
  // The box takes ownership of the check box. It is read below while the box is still alive and
  // must not be deleted here.
  box.setCheckBox(check);
  box.exec();
  return check->isChecked();
}

void reportUserMessage(const QString& text, const QString& title, QWidget* parent) {
  // With OK as the sole button the answer carries no information, so none is fetched.
  if (answered(boxRequest(title, text, kMessageAlert, QMessageBox::Ok), nullptr)) return;
  if (messageBoxesArePrinted()) {
    // Prints the bare text without the "ERROR: " prefix that printBox() would add; the log still
    // records it as an error.
    const QByteArray utf8 = text.toUtf8();
    std::printf("%s\n", utf8.constData());
    std::fflush(stdout);
    zvdx::logMessage(&zvdx::logHandler, zvdx::kLogError, "%s", utf8.constData());
    return;
  }
  ToviraMessageBox box(kMessageAlert, title, text, QMessageBox::Ok, parent);
  execBox(box);
}

QMessageBox::StandardButton entryMessageBox(const QString& text, const QString& caption,
                                            QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton printedAnswer) {
  // The reverse of iconOfKind(); an icon not listed, such as NoIcon, becomes an information box.
  const int kind = icon == QMessageBox::Critical  ? kMessageAlert
                   : icon == QMessageBox::Warning ? kMessageWarning
                   : icon == QMessageBox::Question ? kMessageQuestion
                                                   : kMessageInfo;
  QMessageBox::StandardButton reply = printedAnswer;
  if (answered(boxRequest(caption, text, kind, buttons), &reply)) return reply;
  // A widget cannot be created before the application object, so the text is printed then even if
  // the User choice is set.
  if (messageBoxesArePrinted() || !QCoreApplication::instance()) {
    printBox(icon, text);
    // The caller's own answer is used here instead of answerWithoutUser(), so it can be one that
    // the general rule would not pick.
    return printedAnswer;
  }
  ToviraMessageBox box(kind, caption, text, int(buttons));
  return QMessageBox::StandardButton(execBox(box));
}

namespace {

// The one file dialog of the layer: answered, not opened where boxes are
// printed, else Qt's dialog.
QString fileDialog(int dialog, QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
  const bool save = dialog == kDialogSaveFile;
  MessageRequest request = boxRequest(caption, start, kMessageQuestion,
                                      (save ? QMessageBox::Save : QMessageBox::Open) | QMessageBox::Cancel);
  request.dialog = dialog;
  request.filter = filter;
  QString path;
  // No button is fetched, since answered() already empties the path on Cancel.
  if (answered(request, nullptr, &path)) return path;
  if (messageBoxesArePrinted()) return QString();
  return save ? QFileDialog::getSaveFileName(parent, caption, start, filter)
              : QFileDialog::getOpenFileName(parent, caption, start, filter);
}

}  // namespace

QString toviraOpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
  return fileDialog(kDialogOpenFile, parent, caption, folder, filter);
}

QString toviraSaveFileName(QWidget* parent, const QString& caption, const QString& file, const QString& filter) {
  return fileDialog(kDialogSaveFile, parent, caption, file, filter);
}

QString toviraInputText(QWidget* parent, const QString& title, const QString& label, const QString& value,
                        bool* accepted) {
  MessageRequest request = boxRequest(title, label, kMessageQuestion, QMessageBox::Ok | QMessageBox::Cancel);
  request.dialog = kDialogInput;
  request.value = value;
  QMessageBox::StandardButton button = QMessageBox::Cancel;
  QString text;
  bool ok = false;
  if (answered(request, &button, &text)) {
    // Any button other than Cancel accepts, and an accepted empty text is returned as empty, not
    // replaced by the offered value.
    ok = button != QMessageBox::Cancel;
  } else if (!messageBoxesArePrinted()) {
    text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, value, &ok);
  }
  if (accepted) *accepted = ok;
  return ok ? text : value;
}

int toviraInputInt(QWidget* parent, const QString& title, const QString& label, int value, int minimum,
                   int maximum, int step, bool* accepted) {
  MessageRequest request = boxRequest(title, label, kMessageQuestion, QMessageBox::Ok | QMessageBox::Cancel);
  request.dialog = kDialogInput;
  request.value = QString::number(value);
  QMessageBox::StandardButton button = QMessageBox::Cancel;
  QString text;
  bool ok = false;
  int result = value;
  if (answered(request, &button, &text)) {
    // With a range of 1 to 64, the reply " 100 " is trimmed, read as 100 and accepted as 64. "ten"
    // or an empty reply fails to parse and the offered value is returned unclamped. The clamp
    // needs minimum <= maximum.
    const int entered = text.trimmed().toInt(&ok);
    ok = ok && button != QMessageBox::Cancel;
    if (ok) result = std::clamp(entered, minimum, maximum);
  } else if (!messageBoxesArePrinted()) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setInputMode(QInputDialog::IntInput);
    // The range goes in before the value: Qt's default is 0 to 99, and an offered 500 set first
    // would be cut to 99.
    dialog.setIntRange(minimum, maximum);
    dialog.setIntStep(step);
    dialog.setIntValue(value);
    // Its buttons as the program's other dialogs style them, and room for
    // the whole title beside the frame's buttons.
    dialog.sizeHint();
    // Qt builds the input dialog's layout and buttons on demand. The sizeHint() call above forces
    // that, and without it the searches here and below could find nothing.
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
      if (QPushButton* okButton = buttons->button(QDialogButtonBox::Ok))
        okButton->setObjectName(QStringLiteral("primaryButton"));
      if (QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel))
        cancel->setObjectName(QStringLiteral("secondaryButton"));
    }
    // The dialog's layout sets the dialog's own minimum from its children
    // whenever it runs, so the room goes to the label. The frame writes the
    // title in bold.
    QFont titleFont = dialog.font();
    titleFont.setBold(true);
    const QFontMetrics titleMetrics(titleFont);
    // Eight line heights are added for the frame's buttons: a title 200 pixels wide in a font 20
    // high asks for 360.
    const int titleRoom = titleMetrics.horizontalAdvance(title) + 8 * titleMetrics.height();
    if (auto* text = dialog.findChild<QLabel*>()) {
      const QMargins margins = dialog.layout() ? dialog.layout()->contentsMargins() : QMargins();
      // The layout adds its margins around the label again, so they come off here; with 11 on both
      // sides, 360 becomes 338.
      text->setMinimumWidth(titleRoom - margins.left() - margins.right());
    }
    ok = dialog.exec() == QDialog::Accepted;
    result = ok ? dialog.intValue() : value;
  }
  if (accepted) *accepted = ok;
  return result;
}

void showVideoError(QWidget* parent, const QString& text) {
  // Tested ahead of everything else, so under the console wrapper neither an answerer nor the log
  // receives the text; otherwise toviraMessage() follows the usual path.
  if (startedFromConsoleWrapper) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
    return;
  }
  toviraMessage(parent, QStringLiteral("Video Encoding Error"), text, QMessageBox::Ok, kMessageAlert);
}
