#pragma once
// A render-image file whose channels are compressed on worker threads, each finished channel tag
// written the moment it is ready, and whose reader decodes channel data on workers too. The tag
// formats are RIFile's; channel-data tags appear in the order their compression finished.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "utils/core/critical_section.h"
#include "utils/core/job_queue.h"
#include "utils/core/multi_threaded.h"
#include "utils/renderimage/ri_file.h"

class ZMemStream;

namespace ZUtils {
class ThreadManager;
}

class RIFileMT : public RIFile, public ZUtils::MultiThreadedFor, private ZUtils::JobProc {
 public:
  // threadManager null: a default one of its own. workers <= 0: the default worker count.
  RIFileMT(ZUtils::ThreadManager* threadManager, int workers);
  ~RIFileMT() override;

  // Decodes channel-data tags on the workers; every other tag is handled on the calling thread
  // once the channel data before it has been delivered. The first failure, of the reading or of a
  // job, is returned.
  ErrorCode ParseFile(RIFileCallback* callback) override;

  // Every channel-data tag of a region, compressed on the workers.
  ErrorCode WTRegionMT(ZUtils::RenderRegionData* region, int ignored, uint32_t flags, int32_t extra,
                       ZUtils::ProgressCallback* progress);
  // Compresses one channel in the worker's own stream and writes its tag(s) under the lock.
  ErrorCode WTChanMT(int worker, ZUtils::MBVTable* storage, int index, const char* name, int id, int type,
                     int x, int y, int width, int height, int correctionValue, uint32_t flags, int32_t extra,
                     ZUtils::MBVTable* alphaStorage);

  int workerCount() const { return m_workers; }

  // MultiThreadedFor: the channel write of one channel-list entry.
  void processIndex(int index, int* abortCode, int threadIndex, int numThreads) override;
  const char* getName() override { return "RIFileMT"; }

 private:
  struct JobEntry;
  // JobProc: one channel-data tag decoded on a worker.
  void process(int32_t threadIndex, int32_t slotIndex, void* data) override;
  ErrorCode decodeChannel(JobEntry& job);
  void keepFirstError(ErrorCode&& e);

  ZUtils::JobQueue m_queue;
  std::vector<std::unique_ptr<JobEntry>> m_jobs;
  int m_workers;
  std::vector<std::unique_ptr<ZMemStream>> m_workerStates;
  std::vector<int> m_channelList;  // region channel per channel index, -1 for a listed channel without data
  ErrorCode m_firstError;
  std::atomic<bool> m_failed{false};
  ZUtils::CriticalSection m_lock;
  ZUtils::ThreadManager* m_threadManager = nullptr;
  bool m_ownsThreadManager = false;
  RIFileCallback* m_callback = nullptr;
  ZUtils::RenderRegionData* m_region = nullptr;
  uint32_t m_flags = 0;
  int32_t m_extra = 0;
  ZUtils::MBVTable* m_alpha = nullptr;
};
