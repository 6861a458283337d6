#pragma once
// Serves an image writer's pixel request: rows fetched in parallel by pool workers and handed to
// the writer from the workers, or on the calling thread as they become ready or in strict row
// order (top-down or bottom-up).
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/win32/win32_sync.h"
#include "utils/core/error_code.h"
#include "utils/imagefile/get_channel_pixels_cb.h"
#include "utils/core/multi_threaded.h"
#include "utils/core/plugin_base.h"

namespace ZUtils {

class RenderRegionData;

class MTGetChannelPixels : public PluginBase, public MultiThreaded, public ZorvSetErrorCallback {
 public:
  MTGetChannelPixels(RenderRegionData& region, GetChannelPixelsCb& request);
  ~MTGetChannelPixels() override;

  // Workers for rows of `width` pixels: min(threads, rows / r), at least 1, with
  // r = max(2, 4096 / width) rows per worker (2 for an empty width).
  static int workerCount(int threads, int rows, int width);

  ErrorCode run();

  // MultiThreaded: worker `threadIndex` of `numThreads`.
  int run(int* abortCode, int* progress, int threadIndex, int numThreads) override;

  // ZorvSetErrorCallback
  PluginBase* getOwner() override { return this; }
  void setError(const ErrorCode& error) override;
  int hasError() override { return m_errorFlag.load(std::memory_order_acquire); }

 private:
  struct Slot {
    std::atomic<int32_t> state{0};  // 0 free, 1 row ready
    std::atomic<int32_t> row{0};
  };

  bool fetchRow(int y, void* buffer, void* second);
  void* secondBufferFor(int i, bool callerDelivers);
  void runBand(int* abortCode, int worker, int workers);
  void runWhenReady(int* abortCode, int worker);
  void runBatch(int* abortCode, int worker);
  void serveWorkers();
  bool stopped(const int* abortCode);

  RenderRegionData& m_region;
  GetChannelPixelsCb& m_request;
  int m_flags = 0;
  int m_workers = 1;
  bool m_ordered = false, m_batch = false, m_reverse = false;
  int m_y0 = 0, m_y1 = 0;
  ErrorCode m_error;
  std::atomic<int32_t> m_errorFlag{0};
  std::unique_ptr<Slot[]> m_slots;
  win32::HANDLE m_mainEvent = nullptr;
  std::unique_ptr<win32::HANDLE[]> m_workerEvents;
  std::atomic<int32_t> m_baseRow{0};
  std::atomic<int32_t> m_finished{0};
};

}  // namespace ZUtils
