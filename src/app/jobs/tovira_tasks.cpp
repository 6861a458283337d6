// Frame lists and sequence file names of offline render jobs.
#include "app/jobs/tovira_tasks.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>
#include <vector>

#include "zvdx/device/log_handler.h"

namespace {

// One listed part: a frame, or a range of two frames (swapped when reversed).
bool readFrameRun(const QString& part, std::pair<qint64, qint64>& run) {
  // The search starts at 1 so that a leading minus is a sign and not a range mark: "-5" is read as
  // a number and refused as negative, and "5--3" fails on its second half.
  const int dash = part.indexOf(QLatin1Char('-'), 1);
  bool ok = false;
  if (dash < 0) {
    const qint64 frame = part.toLongLong(&ok, 10);
    if (!ok || frame < 0 || frame > INT_MAX) return false;
    run = {frame, frame};
    return true;
  }
  bool ok2 = false;
  const qint64 a = part.left(dash).toLongLong(&ok, 10);
  const qint64 b = part.mid(dash + 1).toLongLong(&ok2, 10);
  if (!ok || !ok2 || a < 0 || b < 0 || a > INT_MAX || b > INT_MAX) return false;
  run = a <= b ? std::pair(a, b) : std::pair(b, a);
  return true;
}

}  // namespace

// Moves to the smallest listed frame after the current one, which relies on the ascending, merged
// parts that parseFrameList() writes. With "1-3,7" at frame 3, next is 4: the first part does not
// reach it and 7 lies beyond it, so 7 is taken. Past the last listed frame currentFrame stays put
// and the result is still true, so it does not tell the end.
bool OfflineRenderTaskInfo::advanceFrame() {
  if (frameList.isEmpty()) {
    currentFrame += frameStep;
    ++frameIndex;
    return true;
  }
  const int next = currentFrame + 1;
  for (const QString& part : frameList.split(QLatin1Char(','))) {
    const int dash = part.indexOf(QLatin1Char('-'), 1);
    bool ok = false;
    int c = 0;
    int b = 0;
    if (dash < 0) {
      c = b = part.toInt(&ok, 10);
      if (!ok) {
        logError("Failed to process frame list string '%s'", part.toUtf8().constData());
        currentFrame = lastFrame;
        return false;
      }
    } else {
      bool ok2 = false;
      c = part.left(dash).toInt(&ok, 10);
      b = part.mid(dash + 1).toInt(&ok2, 10);
      if (!ok || !ok2 || b < c) {
        logError("Failed to process frame list range string '%s'", part.toUtf8().constData());
        currentFrame = lastFrame;
        return false;
      }
    }
    if (c <= next && next <= b) {
      currentFrame = next;
      break;
    }
    if (next < c) {
      currentFrame = c;
      break;
    }
  }
  ++frameIndex;
  return true;
}

// The job is written once every part has been read, so a refused text leaves it as it was. Empty
// parts are kept and refused, which makes an empty text, "1,,3" and a trailing comma fail, and
// also means merged holds at least one run.
bool parseFrameList(OfflineRenderTaskInfo& job, const QString& text) {
  static const QRegularExpression whiteSpace(QStringLiteral("\\s"));
  QString compact = text;
  compact.remove(whiteSpace);
  std::vector<std::pair<qint64, qint64>> runs;
  for (const QString& part : compact.split(QLatin1Char(','), Qt::KeepEmptyParts)) {
    std::pair<qint64, qint64> run;
    if (!readFrameRun(part, run)) return false;
    runs.push_back(run);
  }
  // Sorted and merged runs instead of one flag per frame: the bound on frame
  // numbers is the integer range, not the memory.
  std::sort(runs.begin(), runs.end());
  // Neighbours join as well as overlaps: "4,1-3,2" sorts to 1-3, 2, 4 and becomes "1-4" with 4
  // frames. The 64-bit values keep the + 1 from overflowing at INT_MAX.
  std::vector<std::pair<qint64, qint64>> merged;
  for (const auto& run : runs) {
    if (!merged.empty() && run.first <= merged.back().second + 1)
      merged.back().second = std::max(merged.back().second, run.second);
    else
      merged.push_back(run);
  }
  QStringList parts;
  qint64 count = 0;
  for (const auto& [first, last] : merged) {
    parts << (first == last ? QString::number(first) : QStringLiteral("%1-%2").arg(first).arg(last));
    count += last - first + 1;
  }
  job.firstFrame = int(merged.front().first);
  job.lastFrame = int(merged.back().second);
  // The range 0 to INT_MAX holds one frame more than an int can count, hence the cap.
  job.frameCount = int(std::min<qint64>(count, INT_MAX));
  job.frameStep = 1;
  job.frameList = parts.join(QLatin1Char(','));
  job.ranged = true;
  return true;
}

namespace {

// Where the extension's dot is, -1 without one: the last dot of the file's
// own name, unless it starts the name (".hidden") or ends it.
int extensionDot(const QString& path) {
  const int nameStart = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
  const int dot = path.lastIndexOf(QLatin1Char('.'));
  // The first test also covers a path without a dot and one whose last dot is in a folder name,
  // such as "a.b/c".
  return dot <= nameStart || dot == path.size() - 1 ? -1 : dot;
}

}  // namespace

QString imageFileExtension(const QString& path) {
  const int dot = extensionDot(path);
  return dot < 0 ? QString() : path.mid(dot + 1);
}

QString sequenceFrameFileName(const QString& path, int frame) {
  char digits[16];
  // Five digits are a minimum: frame 7 of "out.png" gives "out.00007.png", and 123456 keeps its
  // six digits.
  std::snprintf(digits, sizeof digits, ".%05d", frame);
  const QString number = QString::fromLatin1(digits);
  const int dot = extensionDot(path);
  if (dot < 0) return path + number;
  return path.left(dot) + number + path.mid(dot);
}
