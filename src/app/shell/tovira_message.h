#pragma once
// Message boxes that never block a run without a user. Under the console
// wrapper, on the offscreen platform or without a display a box does not
// open: its text goes to standard output ("ERROR: " before alerts and
// critical boxes, "WARNING: " before warnings) and to the log, and the box
// takes the answer that changes nothing for its buttons: Cancel when it has
// one, else No, else OK, else Close (as a box closed without a click);
// "Do not show again" stays unticked.
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

#include "ui/widgets/tovira_message_box.h"

class QDialog;
class QWidget;

enum ToviraMessageKind { kMessageInfo = 1, kMessageWarning = 2, kMessageAlert = 3, kMessageQuestion = 4 };

// Whether boxes are printed instead of shown (see above).
bool messageBoxesArePrinted();

// What a box or dialog would ask. Tests answer every box and dialog of this
// layer through `setMessageAnswerer`: the answerer gets the request instead
// of the user and its button is the answer (Yes ticks "Do not show again").
// A file or input dialog takes `reply` as its text when the button is not
// Cancel (a file dialog's empty reply is cancelled too).
enum MessageDialog { kDialogBox = 0, kDialogOpenFile = 1, kDialogSaveFile = 2, kDialogInput = 3, kDialogModal = 4 };
struct MessageRequest {
  QString title;
  QString text;  // a file dialog's folder or file, an input dialog's label
  int kind = kMessageInfo;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  int dialog = kDialogBox;
  QString filter;  // a file dialog's filter
  QString value;   // the value an input dialog offers
  QString reply;   // filled by the answerer
  QStringList buttonTexts;  // a ToviraMessageBox's own buttons, in the order added
  QString detailedText;      // a ToviraMessageBox's detailed text
  QDialog* modal = nullptr;  // a modal dialog's window, for a script that clicks
  Qt::TextFormat textFormat = Qt::AutoText;  // how a box shows its text
};
using MessageAnswerer = std::function<QMessageBox::StandardButton(MessageRequest&)>;
// Who answers the boxes and dialogs of this layer, one choice for all of
// them: a script (the answerer; null gives the choice back), or the user
// even where none is expected (for tests that click a real box's buttons on
// the offscreen platform).
void setMessageAnswerer(MessageAnswerer answerer);
enum class MessageAnswering { Automatic, User };
void setMessageAnswerer(MessageAnswering who);

// Work nobody waits at the screen for (a task a script sent): while one
// lives, no box or dialog of this layer opens or is asked; its title and
// text go to the log and it takes the answer that changes nothing (Cancel
// for dialogs).
class UnattendedBoxes {
 public:
  UnattendedBoxes();
  ~UnattendedBoxes();
  UnattendedBoxes(const UnattendedBoxes&) = delete;
  UnattendedBoxes& operator=(const UnattendedBoxes&) = delete;
  // "title: text" of the first box kept from a person, empty for none.
  QString firstBox() const;
};

// The answer a box with these standard buttons takes without a user.
QMessageBox::StandardButton answerWithoutUser(int buttons);

// A modal ToviraMessageBox of the kind; the pressed button, Close when the
// box was closed without a click. Text from outside goes in as
// Qt::PlainText; a printed box prints the text as it is.
QMessageBox::StandardButton toviraMessage(QWidget* parent, const QString& title, const QString& text,
                                          QMessageBox::StandardButtons buttons, int kind,
                                          Qt::TextFormat textFormat = Qt::AutoText);
// Runs a box the caller built, with buttons of its own: the value of the
// button pressed, Close when closed without a click. The answerer is told
// every button's value in `buttons` and the caller's buttons' texts; without
// a user only the box's standard buttons count (a caller's button may be
// the destructive one).
int runMessageBox(ToviraMessageBox& box);

// Runs a modal dialog of the application (a window with answers of its
// own). A script's answer goes to `takeAnswer`, which gives the dialog that
// answer; where boxes are printed the window title is printed, the dialog
// does not open and keeps the answer it was built with. The answerer is told
// the title and the texts of the dialog's push buttons.
void runModalDialog(QDialog& dialog, const std::function<void(int answer)>& takeAnswer);

// Gives the dialogs library (which cannot reach this layer) its boxes and
// the layer's choice of who answers. The application does it once.
void installMessageLayerForDialogs();

// File dialogs: the chosen path, empty when cancelled. Where boxes are
// printed they do not open and answer cancelled.
QString toviraOpenFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QString toviraSaveFileName(QWidget* parent, const QString& caption, const QString& file, const QString& filter);
// A text input dialog: the entered text, or the offered value with
// accepted false (also where boxes are printed).
QString toviraInputText(QWidget* parent, const QString& title, const QString& label, const QString& value,
                        bool* accepted);
// An integer input dialog over [minimum, maximum]: the entered number, or
// the offered value with accepted false (also where boxes are printed). An
// answerer's reply is read as a number and kept in the range.
int toviraInputInt(QWidget* parent, const QString& title, const QString& label, int value, int minimum,
                   int maximum, int step, bool* accepted);
// A warning with a "Do not show again" check box; whether it was ticked when
// the box went, with "OK" or closed. An answerer ticks it with Yes.
bool toviraWarningDontShowAgain(QWidget* parent, const QString& title, const QString& text);
// A user-facing error that must also work without a user: printed as the
// text and a line feed, else a critical box with an OK button.
void reportUserMessage(const QString& text, const QString& title, QWidget* parent);
// A video capture's failure: printed under the console wrapper, else the
// "Video Encoding Error" box.
void showVideoError(QWidget* parent, const QString& text);

// The entry point's own boxes, some shown before the application object
// exists. `printedAnswer` is the answer taken when the box is printed.
QMessageBox::StandardButton entryMessageBox(const QString& text, const QString& caption,
                                            QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton printedAnswer);
