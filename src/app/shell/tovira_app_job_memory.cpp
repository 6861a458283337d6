// A render job's memory before it starts: the renderer's estimate of the
// job's buffers against what the machine can give the process (its
// available memory and the memory limits of its control groups) and against
// its address-space limit.
#include <sys/resource.h>

#include <QFile>
#include <QSize>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/jobs/command_line.h"
#include "app/props/app_props.h"
#include "app/shell/tovira_app.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"

namespace {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kSuggestionSpare = uint64_t(64) << 20;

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

// The process's address-space limit (RLIMIT_AS); kNoLimit without one.
uint64_t addressSpaceLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  return uint64_t(limit.rlim_cur);
}

// What rendering reserves under an address-space limit beyond its buffers:
// the stacks of the threads it starts, the allocator's arenas, the save's
// conversions, and an eighth of the buffers for what grows with them.
constexpr uint64_t kAddressSpaceAhead = uint64_t(192) << 20;
uint64_t addressSpaceFor(uint64_t jobBytes) { return jobBytes + jobBytes / 8 + kAddressSpaceAhead; }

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
  // Memory limits count what the job touches at its peak; the device and
  // the address space hold all it allocates. A sequence keeps its light
  // cache for the next frame.
  struct JobBytes {
    uint64_t touched, allocated;
  };
  const auto jobBytes = [&](const QSize& at) {
    zvdx::ResolutionRequest request =
        offlineResolutionRequest(at, m_appProps->snapshotDenoise(), m_appProps->snapshotLightCache(),
                                 m_appProps->snapshotTemporal(), uint32_t(job.renderElements));
    request.resolvedElements = jobResolvesElements(job) ? 1 : 0;
    const zvdx::MemoryEstimate e = m_core->estimateMemoryUsage(request);
    return JobBytes{e.touchedAtPeak(!job.isSequence()), e.allocated()};
  };

  // Memory limits count the pages the process touches: what it holds now and
  // the job's outputs (the view's buffers it drops are mostly pages never
  // touched without a display). An address-space limit counts what it has
  // reserved, touched or not, and what rendering will reserve.
  const QByteArray status = readSmallFile(QStringLiteral("/proc/self/status"));
  const uint64_t resident = kilobyteField(status, "VmRSS");
  const uint64_t reserved = kilobyteField(status, "VmSize");
  const uint64_t available = kilobyteField(readSmallFile(QStringLiteral("/proc/meminfo")), "MemAvailable");
  const uint64_t group = controlGroupRoom();
  const uint64_t machineRoom = available > 0 ? resident + available : kNoLimit;
  const uint64_t groupRoom = group != kNoLimit ? resident + group : kNoLimit;
  const uint64_t memoryRoom = std::min(machineRoom, groupRoom);
  const uint64_t addressLimit = addressSpaceLimit();
  // The render device holds the job's buffers in place of the view's: its
  // budget less what it holds besides the view's outputs.
  uint64_t deviceBudget = kNoLimit, deviceHeld = 0;
  DXGI_QUERY_VIDEO_MEMORY_INFO device{};
  if (zvdx::Device* main = m_core->deviceCount() > 0 ? m_core->device(0) : nullptr;
      main && main->adapter &&
      SUCCEEDED(main->adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &device)) &&
      device.Budget > 0) {
    // The view's outputs as the core holds them now.
    zvdx::ResolutionRequest held;
    held.outputWidth = m_core->outputWidth;
    held.outputHeight = m_core->outputHeight;
    held.renderWidth = m_core->renderWidth;
    held.renderHeight = m_core->renderHeight;
    held.offline = m_core->offline;
    held.denoiserMode = m_core->denoiserMode();
    held.elementFlags = m_core->outputFlags & 0xFFFFu;
    const uint64_t viewBytes = m_core->estimateMemoryUsage(held).allocated();
    deviceBudget = device.Budget;
    // The shadow-ray buffers grow with the lights a frame samples: a job's
    // may ask for as much again as the view's.
    uint64_t shadowRays = 0;
    for (int buffer : {zvdx::Device::kShadowRays64, zvdx::Device::kShadowRays20}) {
      const zvdx::CommittedBuffer& b = main->scratchBuffers[buffer];
      shadowRays += uint64_t(std::max(b.count, 0)) * uint64_t(std::max(b.stride, 0));
    }
    deviceHeld = (device.CurrentUsage > viewBytes ? device.CurrentUsage - viewBytes : 0) + shadowRays;
  }
  const auto memoryFits = [&](uint64_t bytes) { return resident + bytes <= memoryRoom; };
  const auto addressFits = [&](uint64_t bytes) {
    return addressLimit == kNoLimit || reserved + addressSpaceFor(bytes) <= addressLimit;
  };
  const auto deviceFits = [&](uint64_t bytes) { return deviceBudget == kNoLimit || deviceHeld + bytes <= deviceBudget; };

  const JobBytes bytes = jobBytes(size);
  logInfo("Render job at %dx%d: memory estimate %llu bytes (resident now %llu), room %llu bytes; address space "
          "%llu bytes of %llu.",
          size.width(), size.height(), static_cast<unsigned long long>(resident + bytes.touched),
          static_cast<unsigned long long>(resident), static_cast<unsigned long long>(memoryRoom),
          static_cast<unsigned long long>(reserved + addressSpaceFor(bytes.allocated)),
          static_cast<unsigned long long>(addressLimit));
  const bool memoryShort = !memoryFits(bytes.touched), deviceShort = !deviceFits(bytes.allocated);
  if (!memoryShort && !deviceShort && addressFits(bytes.allocated)) return QString();

  // The largest size of the same shape whose own estimate fits, found on the
  // estimate itself (its parts do not all grow with the pixels), with room to
  // spare for what the process holds changing a little from run to run.
  const auto fitsAt = [&](int width) {
    const QSize at(width, std::max(1, int(std::lround(double(width) * size.height() / size.width()))));
    const JobBytes b = jobBytes(at);
    return memoryFits(b.touched + kSuggestionSpare) && addressFits(b.allocated + kSuggestionSpare) &&
           deviceFits(b.allocated + kSuggestionSpare);
  };
  const int smallest = size.width() <= size.height()
                           ? kMinOutputSize
                           : int(std::ceil(double(kMinOutputSize) * size.width() / size.height()));
  int low = 0, high = size.width();  // low fits (0: nothing yet), high does not
  if (smallest < size.width() && fitsAt(smallest)) {
    low = smallest;
    while (high - low > 1) {
      const int middle = low + (high - low) / 2;
      (fitsAt(middle) ? low : high) = middle;
    }
  }
  const QString fits =
      low > 0 ? QStringLiteral("%1x%2 would fit")
                    .arg(low)
                    .arg(std::max(1, int(std::lround(double(low) * size.height() / size.width()))))
              : QStringLiteral("no size of that shape fits");
  if (deviceShort)
    return QStringLiteral("The render job at %1x%2 needs about %3 of the render device's memory, but it "
                          "gives %4; %5")
        .arg(size.width())
        .arg(size.height())
        .arg(gigabytes(deviceHeld + bytes.allocated), gigabytes(deviceBudget), fits);
  if (memoryShort)
    return QStringLiteral("The render job at %1x%2 needs about %3 of memory, but %4 gives %5; %6")
        .arg(size.width())
        .arg(size.height())
        .arg(gigabytes(resident + bytes.touched),
             groupRoom < machineRoom ? QStringLiteral("the process's memory limit")
                                     : QStringLiteral("the machine's available memory"),
             gigabytes(memoryRoom), fits);
  return QStringLiteral("The render job at %1x%2 needs about %3 of address space, but the process's "
                        "address-space limit gives %4; %5")
      .arg(size.width())
      .arg(size.height())
      .arg(gigabytes(reserved + addressSpaceFor(bytes.allocated)), gigabytes(addressLimit), fits);
}
