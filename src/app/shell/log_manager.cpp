/*
 * Takes each logged text through one method, write, which adds it to the log file, the warning and
 * error lists, the record buffer and the HTML view. The records keep every block unfiltered and
 * unescaped, so rebuildView can make the view again after the level mask or the filter text has
 * changed. Escaping happens on the way into HTML. The free functions word console messages from
 * log texts and keep the log folder in order.
 */
#include "app/shell/log_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>

#include <errno.h>
#include <signal.h>

#include <algorithm>
#include <cstring>

namespace {

// Null marks a level that write ignores. The tags are all 7 characters long, which kPrefixLength
// relies on.
const char* levelTag(unsigned level) {
  switch (level) {
    case 1:
      return " [dev] ";
    case 2:
      return " [inf] ";
    case 4:
      return " [Wrn] ";
    case 8:
      return " [ERR] ";
    default:
      return nullptr;
  }
}

const char* levelColour(unsigned level) {
  switch (level) {
    case 1:
      return "rgb(136, 136, 136)";
    case 2:
      return "rgb(194, 197, 201)";
    case 4:
      return "rgb(220, 140, 0)";
    default:
      return "rgb(255, 0, 0)";
  }
}

constexpr char kSpanStart[] = "<span style='white-space: pre; color: ";
constexpr char kSpanMiddle[] = "'>";
constexpr char kSpanEnd[] = "</span>";
constexpr int kPrefixLength = 12 + 7;  // "hh:mm:ss.zzz" and the level tag

// The block with its message parts HTML-escaped. A block is, per line, the
// same stamp and tag, the part and "<br>", so the lines are found by that
// separator even when a part holds "<br>" text of its own.
QByteArray escapedBlock(const QByteArray& block) {
  // A block cut at the length limit may lack its closing <br>; it is then escaped as a whole.
  if (block.size() < kPrefixLength + 4 || !block.endsWith("<br>"))
    return QString::fromUtf8(block).toHtmlEscaped().toUtf8();
  const QByteArray prefix = block.left(kPrefixLength);
  const QByteArray separator = "<br>" + prefix;
  const QByteArray body = block.mid(kPrefixLength, block.size() - kPrefixLength - 4);
  QByteArray out;
  out.reserve(block.size() + 16);
  int from = 0;
  while (true) {
    const int at = body.indexOf(separator, from);
    const QByteArray part = body.mid(from, at < 0 ? -1 : at - from);
    out += prefix;
    out += QString::fromUtf8(part).toHtmlEscaped().toUtf8();
    out += "<br>";
    if (at < 0) break;
    from = at + separator.size();
  }
  return out;
}

}  // namespace

LogManager::LogManager(QObject* parent) : QObject(parent) {}

// Writes the length as two digits in base 255 and shifts each past zero: 0 to 127 become -128 to
// -1, and 128 to 254 become 1 to 127. A length of 300 has the digits 1 and 45 and is stored as
// -127 and -83.
void LogManager::encodeLength(int length, char out[2]) {
  const int digits[2] = {length / 255, length % 255};
  for (int i = 0; i < 2; ++i) out[i] = char(digits[i] < 128 ? digits[i] - 128 : digits[i] - 127);
}

int LogManager::decodeLength(const char in[2]) {
  int digits[2];
  for (int i = 0; i < 2; ++i) {
    // Read as signed on purpose, because the sign tells the two digit ranges apart and plain char
    // may be unsigned.
    const int b = static_cast<signed char>(in[i]);
    digits[i] = b < 0 ? b + 128 : b + 127;
  }
  return digits[0] * 255 + digits[1];
}

void LogManager::write(const char* text, QIODevice* file, unsigned level) {
  const char* tag = levelTag(level);
  if (!tag || !text) return;
  const QDateTime now = clock();
  const QByteArray stamp = now.time().toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1();

  if (now.date() != lastDate) {
    // Set before the nested write, which then finds the date unchanged and does not write a header
    // of its own.
    lastDate = now.date();
    const QByteArray header =
        "=== " + now.date().toString(QStringLiteral("MM/dd/yyyy")).toLatin1() + " ===\n";
    write(header.constData(), file, 2);
  }

  const QByteArray message(text);
  if (file && file->isOpen()) file->write(stamp + tag + message);

  QByteArray block;
  QList<QByteArray> parts = message.split('\n');
  // The text ends in a line feed, so the split leaves an empty last part: "a\nb\n" gives "a", "b"
  // and "". A text without its line feed would lose its last line here.
  parts.removeLast();
  for (const QByteArray& part : parts) block += stamp + tag + part + "<br>";
  // The length field cannot hold more; a longer block (only a direct caller
  // can make one) is cut so that the records stay readable.
  if (block.size() > kMaxBlockLength) block.truncate(kMaxBlockLength);

  if (level == 8) {
    ++errorSerial;
    recentErrors.append(QString::fromUtf8(message).simplified());
    if (recentErrors.size() > kKeptReasons) recentErrors.removeFirst();
  }
  if (level == 4 || level == 8) {
    (level == 4 ? warnings : errors).append(QString::fromUtf8(escapedBlock(block)));
    emit sceneWarningOrErrorChange(warnings.size(), errors.size());
  }

  // The level byte is 1, 2, 4 or 8 here, so it cannot be the zero that would end the buffer.
  char header[3] = {char(level), 0, 0};
  encodeLength(block.size(), header + 1);
  records.append(header, 3);
  records.append(block.constData(), block.size());

  appendToView(block, level);
}

void LogManager::appendToView(const QByteArray& block, unsigned level) {
  // The levels are single bits, so a mask of 12 shows warnings (4) and errors (8) only.
  if (!(level & levelMask)) return;
  if (!filterText.isEmpty() && !QString::fromUtf8(block).contains(filterText, Qt::CaseInsensitive)) return;
  view.append(kSpanStart);
  view.append(levelColour(level));
  view.append(kSpanMiddle);
  const QByteArray html = escapedBlock(block);
  view.append(html.constData(), html.size());
  view.append(kSpanEnd);
}

// Walks the records header by header and sends each block through the same filter as a fresh line.
// A null buffer gives an empty view.
void LogManager::rebuildView() {
  view.clear();
  const char* p = records.text();
  const char* end = p ? p + records.length() : p;
  while (p && end - p >= 3) {
    const unsigned level = static_cast<unsigned char>(p[0]);
    const int length = decodeLength(p + 1);
    p += 3;
    // A length that runs past the end would read outside the buffer, so the walk stops there.
    if (length > end - p) break;
    appendToView(QByteArray(p, length), level);
    p += length;
  }
  viewNeedsRebuild = false;
}

QString LogManager::firstErrorSince(quint64 serial, const QString& containing) const {
  if (serial >= errorSerial || recentErrors.isEmpty()) return QString();
  // With 40 errors written and 32 kept, the oldest kept is number 9. A search since 35 starts at
  // index 36 - 9 = 27; a search since 3 starts at 0.
  const quint64 oldestKept = errorSerial - quint64(recentErrors.size()) + 1;
  for (int i = int(std::max(serial + 1, oldestKept) - oldestKept); i < recentErrors.size(); ++i)
    if (recentErrors[i].contains(containing)) return recentErrors[i];
  return QString();
}

QString consoleErrorLine(const QString& text, const QString& reason) {
  QString line = QStringLiteral("ERROR: ") + text;
  if (reason.isEmpty() || text.contains(reason)) return line;
  line += QStringLiteral(" Reason: ") + reason;
  static const QRegularExpression systemError(QStringLiteral("Failed to (?:open|write) file: (\\d+) \\(-?\\d+\\)"));
  const QRegularExpressionMatch m = systemError.match(reason);
  if (m.hasMatch()) {
    const int number = m.captured(1).toInt();
    // strerror turns the C error number into words; on Linux 30 becomes "Read-only file system".
    if (number > 0) line += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(number));
  }
  return line;
}

QString textureFailureWarning(const QString& logText) {
  static const QRegularExpression failure(QStringLiteral("^Loading '(.*)' failed ! Error : (.*) !\\s*$"));
  const QRegularExpressionMatch m = failure.match(logText);
  if (!m.hasMatch()) return QString();
  // The two-argument arg fills both places in one pass, so a "%2" within the file name is left
  // alone.
  return QStringLiteral("WARNING: Failed to load texture file '%1'! Reason: %2").arg(m.captured(1), m.captured(2));
}

QString jobConsoleWarning(const QString& logText, unsigned level) {
  if (level == 8) return textureFailureWarning(logText);
  if (level != 4) return QString();
  static const QRegularExpression dropped(
      QStringLiteral("(?:skipping it!(?: \\(.*\\))?|has no geometry to render!)\\s*$"));
  if (!dropped.match(logText).hasMatch()) return QString();
  return QStringLiteral("WARNING: ") + logText.trimmed();
}

void LogManager::clearCounters() {
  warnings.clear();
  errors.clear();
  emit sceneWarningOrErrorChange(0, 0);
}

void pruneEndedRunLogs(const QString& folder, int keep) {
  static const QRegularExpression name(QStringLiteral("^debug_log_pid([0-9]{1,9})\\.txt$"));
  QFileInfoList ended;
  const QFileInfoList logs =
      QDir(folder).entryInfoList({QStringLiteral("debug_log_pid*.txt")}, QDir::Files, QDir::Time);
  for (const QFileInfo& log : logs) {
    const QRegularExpressionMatch match = name.match(log.fileName());
    if (!match.hasMatch()) continue;
    const qint64 pid = match.captured(1).toLongLong();
    if (pid == QCoreApplication::applicationPid()) continue;
    // Signal 0 only asks whether the process exists. Any error but ESRCH, such as EPERM for
    // another user's process, means it does, and its log stays.
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    ended.append(log);
  }
  // Newest first: the oldest go.
  for (int i = std::max(keep, 0); i < ended.size(); ++i) QFile::remove(ended[i].absoluteFilePath());
}

void keepPreviousLog(const QString& path) {
  const QFileInfo log(path);
  if (!log.exists()) return;
  const QString kept = log.dir().filePath(log.completeBaseName() + QStringLiteral(".old.") + log.suffix());
  // QFile::rename does not replace an existing file, so the older copy has to go first.
  QFile::remove(kept);
  QFile::rename(path, kept);
}
