/*
 * Fetches the rows of a region one at a time and passes them to the request's bufferReady, on one
 * thread or spread over several workers. getChannelPixelsMT builds the object, and run picks the
 * worker count and one of three worker loops from the request flags. In the ordered modes each
 * worker fills its own row buffer while the calling thread does the delivering; the two sides meet
 * through the slots, one shared event and one event per worker. The first error recorded ends the
 * fetching and is what the caller gets back.
 */
#include "utils/imagefile/mt_get_channel_pixels.h"

#include <algorithm>

#include "utils/core/async_task.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/core/thread_manager.h"

namespace ZUtils {
namespace {

// Runs the fetch job on the request's pool while the calling thread serves the workers.
class RunGetChanPixelsTask : public AsyncTask<int> {
 public:
  RunGetChanPixelsTask(ThreadManager* pool, MultiThreaded* job, int workers)
      : m_pool(pool), m_job(job), m_workers(workers) {}
  // Occupies the thread that executes the task until the job is done, which leaves the calling
  // thread free to deliver rows in serveWorkers.
  int execute() override { return m_pool->run(m_workers, m_job, nullptr, 0); }

 private:
  ThreadManager* m_pool;
  MultiThreaded* m_job;
  int m_workers;
};

// The error interface is on the request for exactly the duration of the fetch.
struct InterfaceOnRequest {
  PluginBase& request;
  PluginInterface* iface;
  InterfaceOnRequest(PluginBase& r, PluginInterface* i) : request(r), iface(i) {
    request.addInterface(iface, 0);
  }
  ~InterfaceOnRequest() { request.removeInterface(iface); }
};

}  // namespace

// The event is auto-reset and starts unsignalled, so one successful wait consumes it. Signals from
// several workers can merge into one, which is why serveWorkers looks at every slot after a
// wake-up.
MTGetChannelPixels::MTGetChannelPixels(RenderRegionData& region, GetChannelPixelsCb& request)
    : m_region(region), m_request(request), m_mainEvent(win32::CreateEvent(nullptr, 0, 0, nullptr)) {}

MTGetChannelPixels::~MTGetChannelPixels() {
  // Worker events exist only after an ordered run, and m_workers must still hold the count they
  // were created with.
  if (m_workerEvents)
    for (int i = 0; i < m_workers; ++i) win32::CloseHandle(m_workerEvents[i]);
  win32::CloseHandle(m_mainEvent);
}

int MTGetChannelPixels::workerCount(int threads, int rows, int width) {
  // Wide rows justify fewer rows per worker. At width 1024 the share is 4 rows, so 16 threads and
  // 40 rows give 10 workers, while 3 rows give 3 / 4 = 0, raised to 1.
  const int perWorker = width < 1 ? 2 : std::max(2, 4096 / width);
  return std::max(1, std::min(threads, rows / perWorker));
}

void MTGetChannelPixels::setError(const ErrorCode& error) {
  int32_t expected = 0;
  // Workers can fail at the same time; only the one that turns the flag from 0 to 1 writes
  // m_error, so later errors are dropped and there is a single writer.
  if (m_errorFlag.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) m_error = error;
}

bool MTGetChannelPixels::stopped(const int* abortCode) {
  return hasError() ||
         (abortCode && std::atomic_ref<const int>(*abortCode).load(std::memory_order_relaxed) != 0);
}

// Fetches row y as a region one pixel high. On failure it records the error, which makes stopped()
// true for the other workers too, and returns false so that the caller does not deliver the
// buffer.
bool MTGetChannelPixels::fetchRow(int y, void* buffer, void* second) {
  const RegionRect& r = m_request.rect;
  RegionRect row;
  row.x0 = r.x0;
  row.y0 = y;
  row.x1 = r.x1;
  row.y1 = y + 1;
  row.width = r.x1 - r.x0;
  row.height = 1;
  // The pool is passed down only when a single worker runs; with several, the rows themselves are
  // already the parallel work.
  ThreadManager* pool = m_workers == 1 ? m_request.threadManager : nullptr;
  const int enlarge = (m_flags & kRequestEnlargeHalfRes) ? 1 : 0;
  const int rowBytes = m_request.getRowBytes();
  ErrorCode e = m_region.getChannelPixels(m_request.channel, m_request.alphaChannel, &row,
                                          m_request.pixelFormat, rowBytes, buffer, m_request.blueFirst,
                                          m_request.colourCorrectionCount, m_request.colourCorrections,
                                          m_request.conversionMode, pool, enlarge, 0, m_request.ditherTable);
  // The second buffer receives the alpha channel as a fetch of its own, with no alpha beside it
  // and no dither table. It is skipped when the first fetch failed.
  if (!e && (m_flags & kRequestSecondBuffer) && m_request.alphaChannel >= 0 && second) {
    e = m_region.getChannelPixels(m_request.alphaChannel, -1, &row, m_request.pixelFormat, rowBytes, second,
                                  m_request.blueFirst, m_request.colourCorrectionCount,
                                  m_request.colourCorrections, m_request.conversionMode, pool, enlarge, 0,
                                  nullptr);
  }
  if (e) {
    setError(e);
    return false;
  }
  return true;
}

// Null unless the request asked for second buffers. A worker also gets null when there is no alpha
// channel, since it would have nothing to fetch, while the delivering side still passes the
// request's buffer on.
void* MTGetChannelPixels::secondBufferFor(int i, bool callerDelivers) {
  if (!(m_flags & kRequestSecondBuffer)) return nullptr;
  if (!callerDelivers && m_request.alphaChannel < 0) return nullptr;
  return m_request.getSecondBuffer(i);
}

ErrorCode MTGetChannelPixels::run() {
  InterfaceOnRequest attached(m_request, static_cast<ZorvSetErrorCallback*>(this));
  m_flags = m_request.getRequestFlags();
  // Bottom-up counts only together with in-order delivery; without that flag the rows of a band go
  // upwards in y.
  m_reverse = (m_flags & kRequestInOrder) && (m_flags & kRequestBottomUp);
  m_y0 = m_request.rect.y0;
  m_y1 = m_request.rect.y1;
  const int x0 = m_request.rect.x0, x1 = m_request.rect.x1;
  ThreadManager* pool = m_request.threadManager;
  const int anyMode = kRequestFromWorkers | kRequestWhenReady | kRequestInOrder;
  // More than one worker needs both a pool and a flag that names a delivery mode. Otherwise the
  // calling thread does everything in runBand.
  m_workers = pool && (m_flags & anyMode) ? workerCount(getNumThreads(), m_y1 - m_y0, x1 - x0) : 1;
  // Rows from the workers win over the caller-side orders when a request asks for both.
  const bool fromWorkers = m_workers > 1 && (m_flags & kRequestFromWorkers);
  m_ordered = m_workers > 1 && !fromWorkers && (m_flags & (kRequestWhenReady | kRequestInOrder));
  m_batch = m_ordered && (m_flags & kRequestInOrder);

  // An early return here comes before any colour correction has begun, so no begin is left without
  // its end.
  if (ErrorCode e = m_request.allocateBuffers(x1 - x0, m_workers)) return e;

  const int ccMode = colorCorrectionMode(m_request.conversionMode);
  ColCor** cc = m_request.colourCorrections;
  const int ccCount = cc ? m_request.colourCorrectionCount : 0;
  for (int i = 0; i < ccCount; ++i)
    if (cc[i]) cc[i]->begin(ccMode, m_workers > 1, m_region.colorCorrectionArgument);

  if (m_workers == 1) {
    int abort = 0, progress = 0;
    run(&abort, &progress, 0, 1);
  } else if (fromWorkers) {
    pool->run(m_workers, this, nullptr, 0);
  } else {
    m_slots = std::make_unique<Slot[]>(size_t(m_workers));
    m_workerEvents = std::make_unique<win32::HANDLE[]>(size_t(m_workers));
    for (int i = 0; i < m_workers; ++i) m_workerEvents[i] = win32::CreateEvent(nullptr, 0, 0, nullptr);
    // The base row, the count, the slots and the events must all be in place before serveWorkers
    // starts the job, because workers read them at once.
    m_baseRow.store(m_reverse ? m_y1 - 1 : m_y0);
    m_finished.store(0);
    serveWorkers();
  }

  for (int i = 0; i < ccCount; ++i)
    if (cc[i]) cc[i]->end(ccMode);
  return m_error;
}

void MTGetChannelPixels::serveWorkers() {
  const int x0 = m_request.rect.x0, x1 = m_request.rect.x1;
  RunGetChanPixelsTask task(m_request.threadManager, this, m_workers);
  if (m_request.threadManager->runProcedure(&task, 0) != 0) {
    // No pool thread for the job: the rows are fetched here, in order, through buffer 0.
    const int n = m_workers;
    // With m_workers at 1, run takes the single-band path, which honours m_reverse, and fetchRow
    // may use the pool. The count is put back afterwards because the destructor closes that many
    // events.
    m_workers = 1;
    int abort = 0, progress = 0;
    run(&abort, &progress, 0, 1);
    m_workers = n;
    return;
  }
  while (win32::WaitForSingleObject(task.event, 0) != win32::WAIT_OBJECT_0) {
    // The 16 ms limit lets the loop notice the end of the task even when no further row signal
    // comes.
    if (win32::WaitForSingleObject(m_mainEvent, 16) != win32::WAIT_OBJECT_0) continue;
    // In batch mode nothing is delivered until the whole step is in. Each worker counts itself
    // before it signals, so the last one's signal always finds the full count.
    if (m_batch && m_finished.load(std::memory_order_acquire) < m_workers) continue;
    for (int i = 0; i < m_workers; ++i) {
      int32_t ready = 1;
      // Taking the slot from 1 to 0 claims its row. Workers that left without a row have a slot at
      // 0 and are passed over. In batch mode, going through the slots by index gives the strict
      // row order.
      if (!m_slots[i].state.compare_exchange_strong(ready, 0, std::memory_order_acq_rel)) continue;
      m_request.bufferReady(x0, x1, m_slots[i].row.load(std::memory_order_relaxed), m_request.getRowBuffer(i),
                            secondBufferFor(i, true), i, 1);
      // The worker is released only after delivery, since it refills the same buffer as soon as it
      // wakes.
      if (!m_batch) win32::SetEvent(m_workerEvents[i]);
    }
    if (m_batch) {
      // The count is cleared and the base moved before any worker is woken; a worker woken earlier
      // would read the old base and fetch its row again.
      win32::ResetEvent(m_mainEvent);
      m_finished.exchange(0, std::memory_order_acq_rel);
      m_baseRow.fetch_add(m_reverse ? -m_workers : m_workers, std::memory_order_acq_rel);
      for (int i = 0; i < m_workers; ++i) win32::SetEvent(m_workerEvents[i]);
    }
  }
}

// Entry point for each worker, also called directly for a single one. Failures travel through
// setError, so the return value is 0 in every case.
int MTGetChannelPixels::run(int* abortCode, int*, int worker, int workers) {
  if (m_workers == 1) {
    runBand(abortCode, 0, 1);
  } else if (!m_ordered) {
    runBand(abortCode, worker, workers);
  } else if (m_batch) {
    runBatch(abortCode, worker);
  } else {
    runWhenReady(abortCode, worker);
  }
  return 0;
}

// One band of rows, delivered by the worker itself (or by the only worker, in either order).
void MTGetChannelPixels::runBand(int* abortCode, int worker, int workers) {
  const int x0 = m_request.rect.x0, x1 = m_request.rect.x1;
  const int rows = m_y1 - m_y0;
  const int begin = m_y0 + worker * (rows / workers);
  // The last worker takes the remainder: 103 rows over 10 workers make nine bands of 10 rows and a
  // last one of 13.
  const int end = worker == workers - 1 ? m_y1 : begin + rows / workers;
  void* buffer = m_request.getRowBuffer(worker);
  void* second = secondBufferFor(worker, false);
  const bool down = workers == 1 && m_reverse;
  for (int k = 0; k < end - begin; ++k) {
    if (stopped(abortCode)) return;
    const int y = down ? end - 1 - k : begin + k;
    if (!fetchRow(y, buffer, second)) return;
    m_request.bufferReady(x0, x1, y, buffer, second, worker, workers);
  }
}

// The worker's band, one row at a time, each handed to the calling thread before the next.
void MTGetChannelPixels::runWhenReady(int* abortCode, int worker) {
  const int rows = m_y1 - m_y0;
  const int begin = m_y0 + worker * (rows / m_workers);
  const int end = worker == m_workers - 1 ? m_y1 : begin + rows / m_workers;
  void* buffer = m_request.getRowBuffer(worker);
  void* second = secondBufferFor(worker, false);
  for (int y = begin; y < end; ++y) {
    if (stopped(abortCode) || !fetchRow(y, buffer, second)) return;
    m_slots[worker].row.store(y, std::memory_order_relaxed);
    // The row number is stored before the state is exchanged, so a caller that sees state 1 also
    // sees the row number and the finished pixels.
    m_slots[worker].state.exchange(1, std::memory_order_acq_rel);
    win32::SetEvent(m_mainEvent);
    win32::WaitForSingleObject(m_workerEvents[worker], win32::INFINITE);
  }
}

// Row base + worker (base - worker bottom-up) of every step; the calling thread delivers a step
// once every worker has finished it.
void MTGetChannelPixels::runBatch(int* abortCode, int worker) {
  void* buffer = m_request.getRowBuffer(worker);
  void* second = secondBufferFor(worker, false);
  auto leave = [this] {
    m_finished.fetch_add(1, std::memory_order_acq_rel);
    win32::SetEvent(m_mainEvent);
  };
  for (;;) {
    const int base = m_baseRow.load(std::memory_order_acquire);
    // With 4 workers and rows 0 to 9, the first step covers rows 0 to 3 top-down, or 9 down to 6
    // bottom-up. In the last step some workers fall outside the range and leave, and the rest
    // leave one step later.
    const int y = m_reverse ? base - worker : base + worker;
    // A worker that stops still counts itself finished, so that the others' rows of the step
    // are delivered and they are woken to see the stop.
    if (y < m_y0 || y >= m_y1 || stopped(abortCode) || !fetchRow(y, buffer, second)) return leave();
    m_slots[worker].row.store(y, std::memory_order_relaxed);
    m_slots[worker].state.exchange(1, std::memory_order_acq_rel);
    // Despite its name, this call only counts the worker as finished with the step; the worker
    // then waits for the next one.
    leave();
    win32::WaitForSingleObject(m_workerEvents[worker], win32::INFINITE);
  }
}

ErrorCode RenderRegionData::getChannelPixelsMT(GetChannelPixelsCb& request) {
  MTGetChannelPixels fetch(*this, request);
  ErrorCode e = fetch.run();
  // Runs after failures as well, including one from allocateBuffers, and only once no worker can
  // still be using a buffer.
  request.freeBuffers();
  return e;
}

}  // namespace ZUtils
