#pragma once
// The worker pool's interface. All CPU-parallel work of the program runs on
// one pool made by newDefaultThreadManager (the GPU hub owns it).
#include <cstdint>

#include "utils/core/plugin_base.h"

namespace ZUtils {

class MultiThreaded;
class ThreadProcedure;
class ProgressCallback;
class MemoryTrackerTagDataProvider;
class WinThreadManager;

class ThreadManager : public PluginBase {
 public:
  // Ends every pool thread, waiting up to 2 s for all of them together;
  // with force, threads still running are marked ended.
  virtual void terminateAllThreads(bool force) = 0;
  // Runs one parallel job on numThreads threads (0 = getNumThreads) and
  // answers its abort code. The calling thread only waits; with a progress
  // callback it reports progress and polls getAbort every 200 ms.
  virtual int run(int numThreads, MultiThreaded* job, ProgressCallback* progress, int reportProgress) = 0;
  // 0 normal, 1 below normal, 2 idle; applied whenever a thread is given work.
  virtual void setThreadPriority(int level) = 0;
  // Starts a procedure on a pool thread and returns at once (0), or -1 when
  // no thread could be started.
  virtual int runProcedure(ThreadProcedure* proc, uint64_t param, int threadIndex) = 0;
  virtual int runProcedure(ThreadProcedure* proc, uint64_t param) = 0;
  // Stack size of threads created from now on; 0 = the default.
  virtual void setStackSize(int bytes) = 0;
  // Index of the calling pool thread within its current work; -1 on a
  // thread that is not one of this pool's.
  virtual int getCurrentThreadIndex() = 0;
  virtual MemoryTrackerTagDataProvider* getTagDataProvider() = 0;
};

// A pool bound to the renderer runtime's memory tracker; null when it cannot
// be allocated.
WinThreadManager* newDefaultThreadManager();

// The default thread count, computed once: ZORV_NUM_THREADS when above 0,
// else getNumProcessors (current group only when ZORV_USE_THREAD_AFFINITY is 0).
int getNumThreads();

// The processors of the process over its processor groups and NUMA nodes,
// or of the current group only.
int getNumProcessors(bool currentGroupOnly);

// ZORV_THREADS_IGNORE_NUMA read once with "%i" (0 when unset).
int threadsIgnoreNuma();

}  // namespace ZUtils
