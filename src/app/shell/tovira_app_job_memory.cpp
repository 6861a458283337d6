// A render job's memory before it starts: the renderer's estimate of the
// job's buffers against what the machine can give the process (its
// available memory, and the memory limit of the process's control group).
#include <QFile>
#include <QSize>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/log_handler.h"

namespace {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

QByteArray readSmallFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.read(1 << 16) : QByteArray();
}

// A "Name: <n> kB" field of a /proc file, in bytes; 0 when absent.
uint64_t kilobyteField(const QByteArray& text, const char* name) {
  const QByteArray key = QByteArray(name) + ':';
  for (const QByteArray& line : text.split('\n'))
    if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').front().toULongLong() * 1024;
  return 0;
}

uint64_t residentBytes() { return kilobyteField(readSmallFile(QStringLiteral("/proc/self/status")), "VmRSS"); }

// The room left under the tightest memory.max of the process's cgroup (v2)
// and its parents: limit less what the group already uses.
uint64_t controlGroupRoom() {
  QByteArray group;
  for (const QByteArray& line : readSmallFile(QStringLiteral("/proc/self/cgroup")).split('\n'))
    if (line.startsWith("0::")) group = line.mid(3).trimmed();
  if (group.isEmpty()) return kNoLimit;
  uint64_t room = kNoLimit;
  QString path = QStringLiteral("/sys/fs/cgroup") + QString::fromUtf8(group);
  while (path.startsWith(QLatin1String("/sys/fs/cgroup/"))) {
    const QByteArray max = readSmallFile(path + QStringLiteral("/memory.max")).trimmed();
    bool ok = false;
    const uint64_t limit = max.toULongLong(&ok);
    if (ok) {
      const uint64_t used = readSmallFile(path + QStringLiteral("/memory.current")).trimmed().toULongLong();
      room = std::min(room, limit > used ? limit - used : 0);
    }
    path = path.left(path.lastIndexOf(QLatin1Char('/')));
  }
  return room;
}

QString gigabytes(uint64_t bytes) { return QString::number(double(bytes) / double(1ull << 30), 'f', 2) + " GB"; }

}  // namespace

zvdx::ResolutionRequest ToviraApp::offlineResolutionRequest(const QSize& size, bool useDenoiser, bool useLightCache,
                                                           bool temporal, uint32_t elementFlags) const {
  const int denoiser = effectiveDenoiser(true);
  zvdx::ResolutionRequest request;
  request.outputWidth = request.renderWidth = size.width();
  request.outputHeight = request.renderHeight = size.height();
  request.offline = 1;
  request.noDenoiseBlend = useDenoiser ? 0 : 1;
  request.unused = temporal && denoiser == 0 ? 1 : 0;
  request.reducedExtras = useLightCache ? 0 : 1;
  request.denoiserMode = denoiser;
  request.elementFlags = elementFlags;
  return request;
}

QString ToviraApp::jobMemoryRefusal(const OfflineRenderTaskInfo& job) {
  if (!m_core) return QString();
  const QSize size = m_appProps->snapshotRes();
  if (size.width() <= 0 || size.height() <= 0) return QString();
  const auto bytesOf = [](const zvdx::MemoryEstimate& e) {
    return e.total + e.postProcess[0] + e.postProcess[1] + e.lightCache;
  };
  // The job's outputs come on top of what the process holds now (the view's
  // buffers it drops are mostly pages never touched without a display).
  const uint64_t jobBytes =
      bytesOf(m_core->estimateMemoryUsage(offlineResolutionRequest(size, m_appProps->snapshotDenoise(),
                                                                   m_appProps->snapshotLightCache(),
                                                                   m_appProps->snapshotTemporal(),
                                                                   uint32_t(job.renderElements))));
  const uint64_t resident = residentBytes();
  const uint64_t need = resident + jobBytes;

  const uint64_t available = kilobyteField(readSmallFile(QStringLiteral("/proc/meminfo")), "MemAvailable");
  const uint64_t group = controlGroupRoom();
  // Room for the whole process: what it holds now and what it may still take.
  const uint64_t machine = available > 0 ? resident + available : kNoLimit;
  const uint64_t limited = group != kNoLimit ? resident + group : kNoLimit;
  const uint64_t room = std::min(machine, limited);
  logInfo("Render job at %dx%d: memory estimate %llu bytes (resident now %llu), room %llu bytes.", size.width(),
          size.height(), static_cast<unsigned long long>(need), static_cast<unsigned long long>(resident),
          static_cast<unsigned long long>(room));
  if (need <= room) return QString();

  const double pixels = double(size.width()) * double(size.height());
  const double perPixel = double(jobBytes) / pixels;
  const double fitting = room > resident && perPixel > 0.0 ? double(room - resident) / perPixel : 0.0;
  const double scale = std::sqrt(std::min(fitting / pixels, 1.0));
  const int width = int(std::floor(size.width() * scale)), height = int(std::floor(size.height() * scale));
  const QString fits = width >= 128 && height >= 128
                           ? QStringLiteral("%1x%2 would fit").arg(width).arg(height)
                           : QStringLiteral("no size of that shape fits");
  return QStringLiteral("The render job at %1x%2 needs about %3 of memory, but %4 gives %5; %6")
      .arg(size.width())
      .arg(size.height())
      .arg(gigabytes(need), limited < machine ? QStringLiteral("the process's memory limit")
                                              : QStringLiteral("the machine's available memory"),
           gigabytes(room), fits);
}
