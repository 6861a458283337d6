#pragma once
// The log behind the process-wide handler: time-stamped lines into the debug
// log file, an HTML copy of every line for the log panel (filtered by level
// and text), and the warnings and errors since the counters were cleared.
// Every member is used under the application's log lock: `write` in write
// mode, the panel's refresh (`rebuildView`) in read mode.
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

#include "utils/core/string_builder.h"

class QIODevice;

// A console error line: "ERROR: " and the text, then " Reason: " and the
// reason unless it is empty or already in the text. An open or write failure's
// C error number ("Failed to open file: 30 (19)") gets the system's words.
QString consoleErrorLine(const QString& text, const QString& reason);
// The console warning for a log error that reports a texture file that could
// not be loaded ("WARNING: Failed to load texture file '<file>'! Reason:
// <why>"); empty for any other text.
QString textureFailureWarning(const QString& logText);
// The console warning of a render job for a logged line that changes its
// image: a texture that could not be loaded (as above), or a warning that
// skips a mesh, a node or an instancer, or finds no geometry in the scene
// ("WARNING: " and the text); empty for any other line.
QString jobConsoleWarning(const QString& logText, unsigned level);

// Removes the "debug_log_pid<N>.txt" files in `folder` of runs that ended,
// all but the `keep` newest of them, so that runs beside other instances do
// not fill the folder; the logs of running processes stay.
void pruneEndedRunLogs(const QString& folder, int keep);

// Moves the log at `path` (".../debug_log.txt") aside as "debug_log.old.txt"
// in its folder, replacing the one kept before, so that the log of a run
// that crashed or was killed outlives the next start.
void keepPreviousLog(const QString& path);

class LogManager : public QObject {
  Q_OBJECT

 public:
  explicit LogManager(QObject* parent = nullptr);

  // Writes one logged text (ending in its line feed) at level 1, 2, 4 or 8;
  // other levels are ignored. A null or closed file loses only the file line.
  void write(const char* text, QIODevice* file, unsigned level);
  // Refills `view` from `records` with the current mask and filter.
  void rebuildView();
  void clearCounters();

  // Records are {level byte, two length bytes, block}; the length digits are
  // stored so that no header byte is zero (the builder is zero-terminated).
  static constexpr int kMaxBlockLength = 254 * 255 + 254;
  static void encodeLength(int length, char out[2]);
  static int decodeLength(const char in[2]);

  // The clock every line is stamped with (local time); tests replace it.
  std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

  quint16 levelMask = 15;
  ZUtils::StringBuilder records{8192, 2.0f};
  ZUtils::StringBuilder view{8192, 2.0f};
  QString filterText;
  bool viewNeedsRebuild = false;
  QDate lastDate;
  QVector<QString> warnings;
  QVector<QString> errors;
  // The reasons a console error can name: error lines counted from 1 by
  // errorSerial, the last kKeptReasons of them kept as plain one-line text.
  static constexpr int kKeptReasons = 32;
  quint64 errorSerial = 0;
  QVector<QString> recentErrors;
  // The first error line written after error number `serial` (from the
  // oldest kept one when those are gone) that holds `containing`; empty when
  // none was.
  QString firstErrorSince(quint64 serial, const QString& containing = QString()) const;

 signals:
  void sceneWarningOrErrorChange(int numWarnings, int numErrors);

 private:
  // Appends the block to the view when its level is shown and it holds the
  // filter text; the message parts enter the HTML escaped.
  void appendToView(const QByteArray& block, unsigned level);
};
