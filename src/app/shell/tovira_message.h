#pragma once
// Message boxes that never block a run without a user. Under the console
// wrapper, on the offscreen platform or without a display a box does not
// open: its text goes to standard output ("ERROR: " before alerts and
// critical boxes, "WARNING: " before warnings) and to the log, and the box
// takes its default answer: OK, No for questions, "Do not show again"
// unticked.
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QPushButton;
class QWidget;

enum ToviraMessageKind { kMessageInfo = 1, kMessageWarning = 2, kMessageAlert = 3, kMessageQuestion = 4 };

// Whether boxes are printed instead of shown (see above).
bool messageBoxesArePrinted();

// What a box or dialog would ask. Tests answer every box and dialog of this
// layer through `setMessageAnswerer`: the answerer gets the request instead
// of the user and its button is the answer (Yes ticks "Do not show again").
// A file or input dialog takes `reply` as its text when the button is not
// Cancel (a file dialog's empty reply is cancelled too).
enum MessageDialog { kDialogBox = 0, kDialogOpenFile = 1, kDialogSaveFile = 2, kDialogInput = 3 };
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
  QString detailedText;     // a ToviraMessageBox's detailed text
};
using MessageAnswerer = std::function<QMessageBox::StandardButton(MessageRequest&)>;
// Null restores printing or showing.
void setMessageAnswerer(MessageAnswerer answerer);

// A modal box of the kind; the pressed button (Cancel when closed).
QMessageBox::StandardButton toviraMessage(QWidget* parent, const QString& title, const QString& text,
                                          QMessageBox::StandardButtons buttons, int kind);
// A box with push buttons of its own. Each added button answers the result
// it was added with; the answerer gets those results as `buttons` and the
// buttons' texts. Where boxes are printed it answers Cancel.
class ToviraMessageBox : public QMessageBox {
  Q_OBJECT

 public:
  explicit ToviraMessageBox(QWidget* parent = nullptr);

  // The standard buttons of the flag set.
  static void setupButtons(QMessageBox* box, int buttons);
  static void addButton(QMessageBox* box, QPushButton* button, int result, ButtonRole role);
  // The pressed button's result; Cancel when the box was closed.
  int run();

  int kind = kMessageInfo;  // what the answerer and the printed line are told

 private:
  int m_results = 0;
};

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
// A warning with a "Do not show again" check box; whether it was ticked.
bool toviraMessageDontShowAgain(QWidget* parent, const QString& title, const QString& text);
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
