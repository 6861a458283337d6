#include "utils/renderimage/ri_file_mt.h"

#include <algorithm>
#include <climits>

#include "utils/imagefile/get_channel_pixels_cb.h"
#include "utils/core/mbv_table.h"
#include "utils/core/p_stream.h"
#include "utils/core/progress_callback.h"
#include "utils/core/thread_manager.h"
#include "utils/core/win_thread_manager.h"
#include "utils/core/z_mem_stream.h"

using ZUtils::ErrorCode;
using ZUtils::MBVTable;

namespace {
// Deflate never grows data by more than this factor, so a larger claimed size is damage.
constexpr int64_t kMaxInflateRatio = 1032;
}  // namespace

struct RIFileMT::JobEntry {
  RITagHeader header;
  ZMemStream data;
};

RIFileMT::RIFileMT(ZUtils::ThreadManager* threadManager, int workers)
    : m_workers(workers > 0 ? workers : ZUtils::getNumThreads()), m_threadManager(threadManager) {
  if (!m_threadManager) {
    m_threadManager = ZUtils::newDefaultThreadManager();
    m_ownsThreadManager = m_threadManager != nullptr;
  }
  m_queue.setThreadManager(m_threadManager);
}

RIFileMT::~RIFileMT() {
  while (m_queue.stop()) {
  }
  if (m_ownsThreadManager) delete static_cast<ZUtils::WinThreadManager*>(m_threadManager);
}

void RIFileMT::keepFirstError(ErrorCode&& e) {
  ZUtils::ScopedCriticalSection lock(m_lock);
  if (!m_firstError) m_firstError = std::move(e);
  m_failed.store(true);
}

// ---- writing ----------------------------------------------------------------------------------

ErrorCode RIFileMT::WTRegionMT(ZUtils::RenderRegionData* region, int ignored, uint32_t flags, int32_t extra,
                               ZUtils::ProgressCallback* progress) {
  static constexpr const char* kWhere = "RIFileMT::WTRegionMT";
  if (m_workers < 2 || !(m_header.flags & kRIHeaderCompressed))
    return WTRegion(region, ignored, flags, extra, progress);
  if (!region) return ErrorCode("RIFile::WTRegion", -1, "No region data specified");
  m_region = region;
  m_flags = flags;
  m_extra = extra;
  m_alpha = alphaStorageOf(region, &m_flags);
  if (int(m_workerStates.size()) != m_workers) {
    m_workerStates.clear();
    for (int i = 0; i < m_workers; ++i) m_workerStates.push_back(std::make_unique<ZMemStream>(-1));
  }
  m_channelList.clear();
  for (int i = 0; i < region->channels.count; ++i) {
    const ZUtils::RegionChannel& c = region->channels[i];
    if (!c.storage || (c.flags & 0x200)) {
      if (c.flags & 0x20000) m_channelList.push_back(-1);
      continue;
    }
    m_channelList.push_back(i);
  }
  if (progress) {
    progress->setTotal(int(m_channelList.size()));
    progress->setProgress(0);
  }
  const bool bracket = (flags & kRIWriteCorrected) && m_colorCorrections->enabled &&
                       m_colorCorrections->count > 0 && m_colorCorrections->list;
  if (bracket)
    for (int i = 0; i < m_colorCorrections->count; ++i)
      m_colorCorrections->list[i]->begin(1, 1, region->colorCorrectionArgument);
  m_firstError.reset();
  m_failed.store(false);
  ZUtils::MultiThreadedFor::runOnPool(this, m_threadManager, int(m_channelList.size()), m_workers, progress,
                                      progress ? 1 : 0);
  if (bracket)
    for (int i = 0; i < m_colorCorrections->count; ++i) m_colorCorrections->list[i]->end(1);
  if (m_failed.load()) {
    (void)Close();
    ErrorCode cause = std::move(m_firstError);
    return ErrorCode(std::move(cause), kWhere, -1, "Error writing channel buffer.");
  }
  if (progress && progress->getAbort())
    return ErrorCode(kWhere, -1, "Saving file was aborted. File partially saved.");
  return ErrorCode();
}

void RIFileMT::processIndex(int index, int*, int threadIndex, int) {
  // A channel may still start just after another failed; it then finds the flag set.
  if (m_failed.load() || m_channelList[size_t(index)] < 0) return;
  const int channel = m_channelList[size_t(index)];
  const ZUtils::RegionChannel& c = m_region->channels[channel];
  const int worker = std::clamp(threadIndex, 0, int(m_workerStates.size()) - 1);
  ErrorCode e = WTChanMT(worker, c.storage, index, c.name.ptr(), c.id, c.type, m_region->x0, m_region->y0,
                         m_region->width, m_region->height, m_region->colorCorrectionArgument,
                         channelWriteFlags(m_region, channel, m_flags), m_extra, m_alpha);
  if (e) keepFirstError(std::move(e));
}

ErrorCode RIFileMT::WTChanMT(int worker, MBVTable* storage, int index, const char* name, int id, int type,
                             int x, int y, int width, int height, int correctionValue, uint32_t flags,
                             int32_t extra, MBVTable* alpha) {
  static constexpr const char* kWhere = "RIFileMT::WTChanMT";
  if (!(m_header.flags & kRIHeaderCompressed)) {
    ZUtils::ScopedCriticalSection lock(m_lock);
    return WTChan(storage, index, name, type, id, x, y, width, height, correctionValue, flags, extra,
                  nullptr);
  }
  if (!m_stream) return ErrorCode(kWhere, -1, "No file stream");
  if (!storage || storage->capacity <= 0) return ErrorCode(kWhere, -1, "No buffer channel.");
  if (!channelTagOf(type, false)) return ErrorCode(kWhere, -1, "Unknown channel type: Id: %d", type);
  const bool twoCopies = type == ZUtils::kChannelColor && correctionsApply(id, flags);
  if (!twoCopies) flags &= ~0xFu;
  if (flags & kRIWriteKeepFullRes) flags &= ~(kRIWriteHalfRes | kRIWriteAlphaHalfRes);
  ZMemStream& state = *m_workerStates[size_t(worker)];
  for (int copy = 0; copy < (twoCopies ? 2 : 1); ++copy) {
    const uint32_t tag = channelTagOf(type, copy == 1);
    const int64_t bytes = int64_t(width) * height * elementSizeOfTag(tag);
    state.clear();
    PStream* z = state.getZStream();
    if (ErrorCode e = z->Open())
      return ErrorCode(std::move(e), kWhere, -3, "Failed to open compressed stream for tag %i", int(tag));
    int64_t written = 0;
    ErrorCode e = writeChannelBuffer(storage, id, type, x, y, width, height, correctionValue, flags, z,
                                     &written, alpha);
    if (!e) e = z->Close();
    if (e)
      return ErrorCode(std::move(e), kWhere, -2,
                       "Error writing data into compressed memory stream for tag %i", int(tag));
    if (written != bytes)
      return ErrorCode(kWhere, -1, "Could not write %lli bytes (only %lli written) for tag %i",
                       (long long)bytes, (long long)written, int(tag));
    PStream* memory = state.getMemoryStream();
    if ((e = memory->Open()))
      return ErrorCode(std::move(e), kWhere, -4, "Failed to open compressed memory stream for tag %i",
                       int(tag));
    const int64_t length = memory->GetSize();
    if (length > int64_t(UINT32_MAX) - 40)
      return ErrorCode(kWhere, -2, "Compressed data is more than %i bytes (%lld) for tag %i", INT_MAX,
                       (long long)length, int(tag));
    {
      ZUtils::ScopedCriticalSection lock(m_lock);
      if ((e = WriteTagHeader(tag, uint32_t(length), uint32_t(type), uint32_t(x), uint32_t(y),
                              uint32_t(width), uint32_t(height), flags, uint32_t(extra), uint32_t(index))))
        return ErrorCode(std::move(e), kWhere, -1, "Error writing tag header for tag %i.", int(tag));
      int64_t copied = 0;
      while (!e && copied < length) {
        int64_t count = 0;
        e = state.writeTo(m_stream, std::min<int64_t>(length - copied, INT32_MAX), &count);
        copied += count;
        if (!e && count == 0) break;
      }
      if (e) {
        e.push(kWhere, -1, "Error writing data buffer for tag %i", int(tag));
        return e;
      }
      if (copied != length) {
        e = ErrorCode(kWhere, -1, "Written %lli bytes, expected %i for tag %i", (long long)copied,
                      int(length), int(tag));
        e.push(kWhere, -1, "Error writing data buffer for tag %i", int(tag));
        return e;
      }
    }
    (void)memory->Close();
    flags &= ~0xFu;
  }
  return ErrorCode();
}

// ---- reading ----------------------------------------------------------------------------------

ErrorCode RIFileMT::decodeChannel(JobEntry& job) {
  static constexpr const char* kWhere = "RIFileMT::ParseFile";
  const RITagHeader& h = job.header;
  const int answer = m_callback->parseTag(h);
  if (answer == 0) return ErrorCode(kWhere, -9, "parseTag() requested stop processing");
  if (answer == -1) return ErrorCode();
  const int s = elementSizeOfTag(h.id);
  const int64_t n = elementCount(h.p[3], h.p[4]);
  const int64_t bytes = n * s;
  const int64_t payload = int64_t(h.size) - 40;
  const bool compressed = m_header.flags & kRIHeaderCompressed;
  if (n > INT32_MAX || (compressed && bytes > payload * kMaxInflateRatio + 64))
    return ErrorCode(kWhere, -15, "Unexpected uncompressed size (expected %lli, got at most %lli).",
                     (long long)bytes, (long long)(payload * kMaxInflateRatio + 64));
  if (!compressed && bytes != payload)
    return ErrorCode(ErrorCode(kWhere, -1, "Expcected %i elements, got %i", int(n), int(payload / s)), kWhere,
                     -16, "Error reading channel data");
  MBVTable storage;
  configureStorage(storage, n, s, int(h.p[3]));
  // Raw payloads are copied as they are; compressed ones are inflated.
  PStream* source = compressed ? job.data.getZStream() : job.data.getMemoryStream();
  (void)job.data.getMemoryStream()->Open();
  (void)source->Open();
  int32_t done = 0;
  ErrorCode e = storage.read(source, 0, int32_t(n), &done);
  if (!e && done < n) e = ErrorCode(kWhere, -1, "Expcected %i elements, got %i", int(n), done);
  if (e) return ErrorCode(std::move(e), kWhere, -16, "Error reading channel data");
  if (compressed) {
    uint8_t more = 0;
    int32_t got = 0;
    e = source->Read(&more, 1, &got);
    if (e || got)
      return ErrorCode(kWhere, -15, "Unexpected uncompressed size (expected %i, got more).", int(bytes));
  }
  (void)source->Close();
  if (!m_callback->setImageData(&storage, int32_t(n), int32_t(h.p[7]), int32_t(h.p[1]), int32_t(h.p[2]),
                                int32_t(h.p[3]), int32_t(h.p[4]), h.p[5], int32_t(h.p[6])))
    return ErrorCode(kWhere, -17, "setImageData() failed");
  return ErrorCode();
}

void RIFileMT::process(int32_t, int32_t, void* data) {
  if (m_failed.load()) return;
  ErrorCode e = decodeChannel(*static_cast<JobEntry*>(data));
  if (e) keepFirstError(std::move(e));
}

ErrorCode RIFileMT::ParseFile(RIFileCallback* callback) {
  static constexpr const char* kWhere = "RIFileMT::ParseFile";
  if (m_workers == 1) return RIFile::ParseFile(callback);
  if (!m_stream || !m_stream->IsOpen()) return ErrorCode(kWhere, -106, "File not opened");
  m_queue.start(m_workers, m_workers + 1);
  if (int(m_jobs.size()) != m_queue.capacity()) {
    m_jobs.clear();
    for (int i = 0; i < m_queue.capacity(); ++i) m_jobs.push_back(std::make_unique<JobEntry>());
  }
  ZUtils::JobQueue::JobGroup* group = m_queue.newJobGroup(this);
  m_callback = callback;
  m_firstError.reset();
  m_failed.store(false);

  ErrorCode e;
  (void)m_stream->Seek(0);
  if ((e = m_stream->ReadBuffer(&m_header, sizeof m_header))) {
    e.push(kWhere, -107, "Error reading raw image header");
  } else if (m_header.magic != kRIMagic) {
    e = ErrorCode(kWhere, -108, "Raw image: unknown magic");
  }
  int64_t next = 32;
  while (!e && !m_failed.load()) {
    RITagHeader h;
    if ((e = m_stream->ReadBuffer(&h, sizeof h))) {
      if (m_stream->IsEOF()) e.reset();
      break;
    }
    if (h.size < 40) {
      e = ErrorCode(kWhere, -4, "Error reading raw image file (incorect tag size %d)", int(h.size));
      break;
    }
    next += h.size;
    if (isChannelTag(h.id)) {
      if ((h.id == kRITagChannel3Float && (h.p[5] & kRIWriteCorrected) &&
           callback->wantsUncorrectedColor()) ||
          (h.id == kRITagChannelUncorrected && !callback->wantsUncorrectedColor())) {
        if ((e = m_stream->Seek(next)))
          e = ErrorCode(std::move(e), kWhere, -5, "Seek error in raw image file");
        continue;
      }
      if (h.id == kRITagChannelUncorrected) h.id = kRITagChannel3Float;
      const int slot = m_queue.acquireSlot();
      JobEntry& job = *m_jobs[size_t(slot)];
      job.data.clear();
      const int64_t payload = int64_t(h.size) - 40;
      int64_t count = 0;
      if (!payloadFits(payload)) {
        e = ErrorCode(kWhere, -1, "Reading compressed data: expected %u bytes, got %lli", unsigned(payload),
                      (long long)(m_stream->GetSize() - m_stream->Tell()));
      } else {
        e = job.data.readFrom(m_stream, payload, &count);
        if (!e && count != payload)
          e = ErrorCode(kWhere, -1, "Reading compressed data: expected %u bytes, got %lli", unsigned(payload),
                        (long long)count);
      }
      if (e) {
        m_queue.releaseSlot(slot);
        break;
      }
      job.header = h;
      m_queue.submit(group, slot, &job);
      continue;
    }
    // Metadata after channel data reaches the client after that data.
    m_queue.wait(group);
    if ((e = ParseTag(h, callback))) break;
    if ((e = m_stream->Seek(next))) e = ErrorCode(std::move(e), kWhere, -5, "Seek error in raw image file");
  }
  m_queue.wait(group);
  m_queue.deleteJobGroup(group);
  m_queue.stop();
  m_callback = nullptr;
  if (e) {
    (void)m_stream->SeekEnd(0);
    return e;
  }
  if (m_failed.load()) return std::move(m_firstError);
  return ErrorCode();
}
