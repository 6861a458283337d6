/*
 * Runs the form that creates or joins a shared session, and shows the join URL of an active one.
 * Starting a request checks the fields, makes a fresh progress sink and hands both request and
 * sink out through a signal. Reports made to the sink become signals of the dialog, which Qt
 * queues when they come from another thread, and the dialog's slots then update bar and status
 * text. The form stays busy until endRequest() is called, even after the user has cancelled. The
 * sink holds a share of itself while its request runs, so dialog and request may end in either
 * order.
 */
#include "app/dialogs/tovira_brena_session_dialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegExpValidator>
#include <QVBoxLayout>

#include "app/dialogs/dialogs_application.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_value_editors.h"

namespace {

// Finer than percent, so the bar moves smoothly: 37 of 200 gives 1850.
const int kProgressMaximum = 10000;
const char* const kTitle = "LiveLink Interactive Brena Session";

}  // namespace

SessionProgressCB::~SessionProgressCB() { listeners.freeMem(); }

// Makes the sink own itself on purpose: its count cannot fall to zero until releaseRequest()
// empties m_request. A held sink therefore needs an end report, finish() or status 0, to be freed.
// Static because the shared pointer is needed, not just the object.
void SessionProgressCB::holdForRequest(const std::shared_ptr<SessionProgressCB>& self) {
  std::lock_guard<std::mutex> lock(self->m_requestLock);
  self->m_request = self;
}

// Waits for a report being forwarded on another thread, so the receiver may be destroyed once this
// returns.
void SessionProgressCB::detach() {
  std::lock_guard<std::recursive_mutex> lock(m_receiverLock);
  m_receiver = nullptr;
}

// After detach() the forward function is still called, but with a null receiver, which it has to
// accept.
void SessionProgressCB::report(int kind, const char* text) {
  std::lock_guard<std::recursive_mutex> lock(m_receiverLock);
  if (forward) forward(m_receiver.data(), this, kind, text);
}

void SessionProgressCB::releaseRequest() {
  std::shared_ptr<SessionProgressCB> last;
  {
    // The share is moved out under the lock but dropped after it is released; dropping the last
    // one inside this block would destroy the mutex while it is held. A second call finds
    // m_request empty and does nothing.
    std::lock_guard<std::mutex> lock(m_requestLock);
    last = std::move(m_request);
  }
  // `last` may be the final share: nothing of this object is used after it.
}

int SessionProgressCB::finish() {
  // The report comes first because the release may destroy this object; after it just a constant
  // is returned.
  report(kReportDone, nullptr);
  releaseRequest();
  return 1;
}

void SessionProgressCB::setProgress(int value) {
  // Stored before the report, since the forward function reads the value back through
  // getProgress().
  progress = value;
  report(kReportProgress, nullptr);
}

// Status 0 is a failure and ends the request. Status 1, set by the dialog's Cancel, leaves the
// share held, because the request still runs until it notices the abort and reports its end.
void SessionProgressCB::setStatus(int value) {
  ProgressCallback::setStatus(value);
  status = value;
  report(kReportStatus, nullptr);
  // Has to stay last: the object may be gone afterwards.
  if (value == 0) releaseRequest();
}

void forwardSessionReport(QObject* receiver, SessionProgressCB* sink, int kind, const char* text) {
  // The cast gives null for a detached receiver as well as for one of another class, and the
  // report is dropped.
  auto* dialog = qobject_cast<ToviraNewBrenaSessionDialog*>(receiver);
  if (!dialog || !sink) return;
  switch (kind) {
    case kReportProgress:
      emit dialog->updateSessionProgress(sink->getProgress(), sink->getTotal());
      break;
    case kReportDone:
      // The status starts at 0 and is not a failure here: a request that finishes without a status
      // being set counts as finished, and just 1 turns its end into a cancellation.
      emit dialog->newSessionFinish(sink->getStatus() == 1 ? zvdx::kProgressCancelled : zvdx::kProgressFinished);
      break;
    case kReportStatus:
      // A cancel status emits nothing; the end is announced later by the done report.
      if (sink->getStatus() == 0) emit dialog->newSessionFinish(zvdx::kProgressFailed);
      break;
    case kReportText:
      // The text is copied into a QString before the signal, so a queued delivery does not depend
      // on the caller's buffer.
      emit dialog->setSessionProgressText(QString::fromUtf8(text ? text : ""));
      break;
    default:
      break;
  }
}

ToviraNewBrenaSessionDialog::ToviraNewBrenaSessionDialog(QWidget* parent) : ToviraDarkDialog(parent) {
  // Queued signals can carry only registered types, and newSessionFinish may be emitted from
  // another thread.
  qRegisterMetaType<zvdx::ProgressEventType>("zvdx::ProgressEventType");
  setWindowTitle(tr(kTitle));
  // The hints ask for a title but no close button in the frame, which leaves closing to the form's
  // own button.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  resize(350, 240);

  addressEdit = new QLineEdit(this);
  addressEdit->setPlaceholderText(tr("Server Address..."));
  addressEdit->setToolTip(tr("Specify server url to connect to."));
  addressEdit->setObjectName(QStringLiteral("field"));

  nicknameEdit = new QLineEdit(this);
  // Characters outside the set cannot be typed, but the field can still be emptied, so
  // onActionClicked() checks for that.
  nicknameEdit->setValidator(
      new QRegExpValidator(QRegExp(QStringLiteral("[A-Za-z0-9_.-]+"), Qt::CaseSensitive), nicknameEdit));
  nicknameEdit->setObjectName(QStringLiteral("field"));
  nicknameEdit->setPlaceholderText(tr("Nickname..."));
  nicknameEdit->setToolTip(
      tr("Nickname will appear on your avatar and seen by other participants. Alphanumeric characters, "
         "underscores, periods, and hyphens allowed."));

  colorButton = new ToviraColorButton(this);
  colorButton->setToolTip(tr("Choose your avatar color"));
  colorButton->setColor(QColor(Qt::darkGreen));
  // Keeps Enter in one of the fields from pressing the colour button.
  colorButton->setDefault(false);
  colorButton->setAutoDefault(false);

  startButton = new QPushButton(tr("Start"), this);
  startButton->setObjectName(QStringLiteral("primaryButton"));
  startButton->setFixedWidth(80);
  closeButton = new QPushButton(tr("Close"), this);
  closeButton->setObjectName(QStringLiteral("secondaryButton"));
  closeButton->setFixedWidth(80);

  createRadio = new QRadioButton(tr("Create Session"), this);
  createRadio->setChecked(true);
  createRadio->setFixedWidth(110);
  joinRadio = new QRadioButton(tr("Join Session"), this);
  joinRadio->setFixedWidth(110);
  m_radios = new QButtonGroup(this);
  m_radios->addButton(createRadio);
  m_radios->addButton(joinRadio);

  shareConfigCheck = new QCheckBox(tr("Share Configuration"), this);
  shareConfigCheck->setToolTip(tr("Share my Solvane configuration across the Brena session."));
  QSizePolicy keepSpace = shareConfigCheck->sizePolicy();
  // The hidden box keeps its space, so the form does not jump when switching to "Join Session".
  keepSpace.setRetainSizeWhenHidden(true);
  shareConfigCheck->setSizePolicy(keepSpace);

  progressBar = new ToviraProgressBar(QApplication::palette().button().color(), this);
  progressBar->setRange(0, kProgressMaximum);
  progressBar->setTextVisible(true);
  progressBar->hide();

  auto* grid = new QGridLayout;
  grid->setVerticalSpacing(15);
  grid->setHorizontalSpacing(8);
  auto* radios = new QHBoxLayout;
  radios->setSpacing(5);
  radios->addWidget(createRadio);
  radios->addWidget(joinRadio);
  grid->addLayout(radios, 0, 0, 1, 4, Qt::AlignLeft);
  grid->addWidget(addressEdit, 1, 0, 1, 4);
  auto* identity = new QHBoxLayout;
  identity->setSpacing(10);
  identity->addWidget(nicknameEdit);
  identity->addWidget(colorButton);
  grid->addLayout(identity, 2, 0, 1, 4, Qt::AlignLeft);
  grid->addWidget(shareConfigCheck, 3, 0, 1, 4, Qt::AlignLeft);
  grid->addWidget(progressBar, 4, 0, 1, 2, Qt::AlignVCenter);
  grid->addWidget(closeButton, 4, 2);
  grid->addWidget(startButton, 4, 3);

  statusLabel = new QLabel(this);
  statusLabel->setFixedHeight(14);
  statusLabel->setAlignment(Qt::AlignTop);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);
  column->addLayout(grid);
  column->addWidget(statusLabel);

  // buttonClicked comes from clicks and not from setChecked(), so the slot can set the radio
  // buttons without calling itself.
  connect(m_radios, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
          &ToviraNewBrenaSessionDialog::onRadioChange);
  connect(startButton, &QPushButton::clicked, this, &ToviraNewBrenaSessionDialog::onActionClicked);
  connect(closeButton, &QPushButton::clicked, this, &ToviraNewBrenaSessionDialog::onCancelClicked);
  // The dialog connects its own signals to its own slots to change threads: emitted from a worker
  // they are queued, and the slots touch the widgets on the GUI thread.
  connect(this, &ToviraNewBrenaSessionDialog::updateSessionProgress, this,
          &ToviraNewBrenaSessionDialog::onUpdateProgress);
  connect(this, &ToviraNewBrenaSessionDialog::setSessionProgressText, this,
          &ToviraNewBrenaSessionDialog::onSetProgressText);

  // The keys are the untranslated stage names that arrive as progress text; a text without an
  // entry is shown as it came.
  stageTexts.insert(QStringLiteral("creating"), tr("Creating session..."));
  stageTexts.insert(QStringLiteral("joining"), tr("Joining session..."));
  stageTexts.insert(QStringLiteral("exporting"), tr("Exporting scene..."));
  stageTexts.insert(QStringLiteral("connecting"), tr("Connecting to Brena server..."));
  stageTexts.insert(QStringLiteral("uploading"), tr("Uploading scene and assets..."));
}

ToviraNewBrenaSessionDialog::~ToviraNewBrenaSessionDialog() {
  // A request still running keeps the sink; it must not report to us.
  if (progressSink) progressSink->detach();
}

// Any button other than createRadio counts as joining. The hidden share box keeps its check, which
// does not matter because onActionClicked() reads it only when creating.
void ToviraNewBrenaSessionDialog::onRadioChange(QAbstractButton* btn) {
  if (btn == createRadio) {
    createRadio->setChecked(true);
    addressEdit->setPlaceholderText(tr("Brena Server Address..."));
    addressEdit->setToolTip(tr("Hostname or IP address of the Brena server"));
    shareConfigCheck->show();
  } else {
    joinRadio->setChecked(true);
    addressEdit->setPlaceholderText(tr("Join Session URL..."));
    addressEdit->setToolTip(tr("Session URL generated by Brena server when a new session is created"));
    shareConfigCheck->hide();
  }
}

void ToviraNewBrenaSessionDialog::onActionClicked() {
  DialogsApplication* boxes = dialogsApplication();
  auto warn = [&](const QString& text) {
    if (boxes) boxes->showDialogMessage(this, tr("Warning"), text, QMessageBox::Ok, 2);
  };
  if (addressEdit->text().isEmpty()) return warn(tr("Server address should not be empty."));
  if (nicknameEdit->text().isEmpty()) return warn(tr("Please enter your nickname."));
  // Set before the signal is emitted: a receiver that ends the request at once calls endRequest()
  // inside the emit, and that must not be overwritten afterwards.
  setBusy(true);

  // Lives on the stack, so the pointer in newSession is valid only during the emit; receivers have
  // to be connected directly and copy what they keep.
  zvdx::BrenaSessionRequest request;
  request.url = ZUtils::CharString(addressEdit->text().toUtf8().constData());
  request.nickname = ZUtils::CharString(nicknameEdit->text().toUtf8().constData());
  const QColor colour = colorButton->color();
  // Channels go from 0..255 to 0..1: the default dark green (0, 128, 0) becomes about (0, 0.502,
  // 0).
  request.avatarColor[0] = float(colour.red() / 255.0);
  request.avatarColor[1] = float(colour.green() / 255.0);
  request.avatarColor[2] = float(colour.blue() / 255.0);

  // An earlier request may still hold its old sink; detaching keeps its late reports out of the
  // new request's display.
  if (progressSink) progressSink->detach();
  progressSink = std::make_shared<SessionProgressCB>(&forwardSessionReport, this);
  // Taken before the emit, so that an early end report finds a share to release.
  SessionProgressCB::holdForRequest(progressSink);

  BrenaSessionTaskKind task = kSessionJoin;
  if (createRadio->isChecked()) {
    onSetProgressText(QStringLiteral("creating"));
    task = shareConfigCheck->isChecked() ? kSessionCreateSharingConfig : kSessionCreate;
  } else {
    onSetProgressText(QStringLiteral("joining"));
  }
  // Keep a share: the receiver may end the request before it returns.
  const std::shared_ptr<SessionProgressCB> sink = progressSink;
  emit newSession(&request, sink.get(), task);
}

void ToviraNewBrenaSessionDialog::setBusy(bool isBusy) {
  for (QWidget* input : std::initializer_list<QWidget*>{startButton, addressEdit, nicknameEdit, colorButton,
                                                         createRadio, joinRadio, shareConfigCheck})
    input->setEnabled(!isBusy);
  // Joining shows no bar. The radio buttons are disabled while busy, so the call that ends the
  // request takes the same branch and hides the bar again.
  if (createRadio->isChecked()) {
    progressBar->setVisible(isBusy);
    progressBar->setValue(0);
  }
  closeButton->setText(isBusy ? tr("Cancel") : tr("Close"));
  busy = isBusy;
}

void ToviraNewBrenaSessionDialog::endRequest() {
  setBusy(false);
  statusLabel->clear();
  // onCancelClicked() disables this button and setBusy() does not enable it again.
  closeButton->setEnabled(true);
}

void ToviraNewBrenaSessionDialog::onUpdateProgress(int progress, int total) {
  // Updates still queued after a cancel are dropped, and a total of 0 would divide by zero.
  if (!busy || total == 0) return;
  const int target = int(float(progressBar->maximum()) * (float(progress) / float(total)));
  // Within a stage the bar never moves back; the next stage text resets it to 0.
  if (target > progressBar->value()) progressBar->setValue(target);
}

void ToviraNewBrenaSessionDialog::onSetProgressText(QString text) {
  progressBar->setValue(0);
  statusLabel->setText(stageTexts.value(text, text));
}

void ToviraNewBrenaSessionDialog::onCancelClicked() {
  if (!busy) {
    reject();
    close();
    return;
  }
  // Cleared directly instead of through setBusy(false): progress is ignored from now on, while the
  // inputs stay disabled until endRequest().
  busy = false;
  closeButton->setEnabled(false);
  // Makes getAbort() nonzero for the running request, and a later finish() is reported as
  // cancelled.
  if (progressSink) progressSink->setStatus(1);
  emit cancelSession();
}

ToviraBrenaSessionInfoDialog::ToviraBrenaSessionInfoDialog(QWidget* parent, QString url, bool owner)
    : ToviraDarkDialog(parent) {
  setWindowTitle(tr(kTitle));
  resize(450, 100);
  urlEdit = new QLineEdit(url, this);
  urlEdit->setObjectName(QStringLiteral("field"));
  urlEdit->setToolTip(tr("Send this url to the participants that need to join your session"));
  urlEdit->setReadOnly(true);
  copyButton = new QPushButton(tr("Copy"), this);
  copyButton->setFixedWidth(60);
  closeButton = new QPushButton(tr("Close"), this);
  closeButton->setObjectName(QStringLiteral("primaryButton"));
  closeButton->setFixedWidth(90);
  // Ownership changes just the label; both forms emit the same signal.
  destroyButton = new QPushButton(owner ? tr("Destroy Session") : tr("Disconnect Session"), this);
  destroyButton->setObjectName(QStringLiteral("secondaryButton"));

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(12, 12, 12, 15);
  grid->setVerticalSpacing(10);
  grid->addWidget(new QLabel(tr("Join Session URL"), this), 0, 0, 1, 4, Qt::AlignBottom);
  auto* urlRow = new QHBoxLayout;
  urlRow->setSpacing(5);
  urlRow->addWidget(urlEdit);
  urlRow->addWidget(copyButton);
  grid->addLayout(urlRow, 1, 0, 1, 4);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(5);
  buttons->addWidget(destroyButton);
  buttons->addWidget(closeButton);
  grid->addLayout(buttons, 2, 0, 1, 4, Qt::AlignRight);

  connect(copyButton, &QPushButton::clicked, this, [this] {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
      clipboard->setText(urlEdit->text(), QClipboard::Clipboard);
  });
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
  connect(destroyButton, &QPushButton::clicked, this, [this] {
    // An emitted signal returns its slot's result, and false when nothing is connected, so the
    // dialog stays open unless a receiver confirms.
    if (destroySession()) close();
  });
}
