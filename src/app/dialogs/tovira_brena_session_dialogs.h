#pragma once
// Creating, joining and showing a shared session: the request form with its
// progress, the progress sink the session's threads report through, and the
// join URL of an active session.
#include <QMap>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include "ui/widgets/tovira_dark_dialog.h"
#include "utils/core/progress_callback.h"
#include "zvdx/scene/live_link_brena.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class ToviraColorButton;
class ToviraProgressBar;

enum BrenaSessionTaskKind : int { kSessionCreate = 0, kSessionCreateSharingConfig = 1, kSessionJoin = 2 };

// What a report of the sink is.
enum SessionReportKind : int { kReportDone = 0, kReportStatus = 1, kReportProgress = 3, kReportText = 4 };

// Called from the client's and the export's threads. It never touches
// widgets: it only emits signals of its receiver, which reach the GUI thread
// queued. The sink outlives its dialog while a request holds it: the
// request's share is let go by the request's end report (done, or the
// failure status 0), and reports after the dialog is gone are dropped.
class SessionProgressCB : public ZUtils::ProgressCallback {
 public:
  using Forward = void (*)(QObject* receiver, SessionProgressCB* sink, int kind, const char* text);
  SessionProgressCB(Forward forward, QObject* receiver) : forward(forward), m_receiver(receiver) {}
  ~SessionProgressCB() override;

  // The running request's share of `self`, let go by its end report.
  static void holdForRequest(const std::shared_ptr<SessionProgressCB>& self);
  // The receiver is going away: no report reaches it from now on.
  void detach();

  int finish() override;
  void setProgress(int value) override;
  int getProgress() override { return progress.load(); }
  void setText(const char* text) override { report(kReportText, text); }
  int getAbort() override { return status.load(); }
  int getStatus() override { return status.load(); }
  void setStatus(int value) override;
  bool needsMessageProcessing() override { return false; }
  void processMessages() override {}
  void beginLogBlock() override {}
  void endLogBlock() override {}
  void vlog(int, const char*, va_list) override {}

  std::atomic<int32_t> progress{0};
  std::atomic<int32_t> status{0};
  Forward forward = nullptr;

 private:
  void report(int kind, const char* text);
  void releaseRequest();

  // Held while a report is forwarded and while the receiver detaches, so a
  // receiver never goes away under a report; recursive for reports made on
  // the GUI thread whose direct slots end in the receiver's destruction.
  std::recursive_mutex m_receiverLock;
  QPointer<QObject> m_receiver;
  std::mutex m_requestLock;
  std::shared_ptr<SessionProgressCB> m_request;
};

// The sink's forward function: the report as a signal of the dialog.
void forwardSessionReport(QObject* receiver, SessionProgressCB* sink, int kind, const char* text);

class ToviraNewBrenaSessionDialog : public ToviraDarkDialog {
  Q_OBJECT

 public:
  explicit ToviraNewBrenaSessionDialog(QWidget* parent);
  ~ToviraNewBrenaSessionDialog() override;

  void setBusy(bool busy);
  bool isBusy() const { return busy; }
  // The end of a request as the window applies it: idle, no stage text.
  void endRequest();
  std::weak_ptr<SessionProgressCB> sink() const { return progressSink; }

  QLineEdit* addressEdit = nullptr;
  QLineEdit* nicknameEdit = nullptr;
  QPushButton* startButton = nullptr;
  QPushButton* closeButton = nullptr;
  QRadioButton* createRadio = nullptr;
  QRadioButton* joinRadio = nullptr;
  ToviraColorButton* colorButton = nullptr;
  ToviraProgressBar* progressBar = nullptr;
  QCheckBox* shareConfigCheck = nullptr;
  QLabel* statusLabel = nullptr;

 signals:
  void newSession(zvdx::BrenaSessionRequest* request, ZUtils::ProgressCallback* progCB, BrenaSessionTaskKind task);
  void cancelSession();
  void newSessionFinish(zvdx::ProgressEventType eventType);
  void updateSessionProgress(int progress, int total);
  void setSessionProgressText(QString text);

 public slots:
  void onRadioChange(QAbstractButton* btn);
  void onActionClicked();
  void onCancelClicked();
  void onUpdateProgress(int progress, int total);
  void onSetProgressText(QString text);

 private:
  bool busy = false;
  std::shared_ptr<SessionProgressCB> progressSink;
  QMap<QString, QString> stageTexts;
  QButtonGroup* m_radios = nullptr;
};

class ToviraBrenaSessionInfoDialog : public ToviraDarkDialog {
  Q_OBJECT

 public:
  ToviraBrenaSessionInfoDialog(QWidget* parent, QString url, bool owner);

  QLineEdit* urlEdit = nullptr;
  QPushButton* copyButton = nullptr;
  QPushButton* destroyButton = nullptr;
  QPushButton* closeButton = nullptr;

 signals:
  bool destroySession();
};
