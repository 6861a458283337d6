// A render job's memory before it starts: the renderer's estimate of the
// job's buffers against what the machine can give the process (its
// available memory, the memory limits of its control groups and its
// address-space limit).
#include <sys/resource.h>

#include <QFile>
#include <QSize>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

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

// The room left under the tightest memory limit of the process's control
// groups and their parents: the limit less what the group already uses
// (cgroup v2 "memory.max", v1 "memory.limit_in_bytes").
uint64_t controlGroupRoom() {
  struct Hierarchy {
    QString root;
    const char* limitFile;
    const char* usageFile;
    QByteArray group;
  };
  std::vector<Hierarchy> found;
  for (const QByteArray& line : readSmallFile(QStringLiteral("/proc/self/cgroup")).split('\n')) {
    const QList<QByteArray> fields = line.split(':');
    if (fields.size() < 3) continue;
    const QByteArray group = line.mid(fields[0].size() + fields[1].size() + 2).trimmed();
    if (fields[0] == "0" && fields[1].isEmpty()) {
      for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
        found.push_back({QString::fromLatin1(root), "memory.max", "memory.current", group});
    } else if (fields[1].split(',').contains("memory")) {
      found.push_back({QStringLiteral("/sys/fs/cgroup/memory"), "memory.limit_in_bytes", "memory.usage_in_bytes", group});
    }
  }
  uint64_t room = kNoLimit;
  for (const Hierarchy& h : found) {
    QString path = h.root + QString::fromUtf8(h.group);
    while (path.size() > h.root.size() || path == h.root) {
      bool ok = false;
      const uint64_t limit = readSmallFile(path + '/' + QLatin1String(h.limitFile)).trimmed().toULongLong(&ok);
      // v1 writes "no limit" as a page-rounded INT64_MAX.
      if (ok && limit < (uint64_t(1) << 62)) {
        const uint64_t used = readSmallFile(path + '/' + QLatin1String(h.usageFile)).trimmed().toULongLong();
        room = std::min(room, limit > used ? limit - used : 0);
      }
      if (path == h.root) break;
      path = path.left(path.lastIndexOf(QLatin1Char('/')));
    }
  }
  return room;
}

// The room left under the process's address-space limit (RLIMIT_AS), which
// the job's allocations add to.
uint64_t addressSpaceRoom() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  const uint64_t size = kilobyteField(readSmallFile(QStringLiteral("/proc/self/status")), "VmSize");
  return uint64_t(limit.rlim_cur) > size ? uint64_t(limit.rlim_cur) - size : 0;
}

QString gigabytes(uint64_t bytes) { return QString::number(double(bytes) / double(1ull << 30), 'f', 2) + " GiB"; }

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
  const uint64_t group = std::min(controlGroupRoom(), addressSpaceRoom());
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
