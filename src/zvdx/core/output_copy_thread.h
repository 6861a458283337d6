#pragma once
// With several GPUs every device traces a horizontal band of the image; the
// copy procedure records and submits the copies that bring the bands of the
// secondary devices into device 0's output buffers, on the devices' copy
// queues, ordered by cross-adapter fences. It runs on a pool thread while
// the GUI thread records the next frame.
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/d3d12/d3d12.h"
#include "platform/win32/win32_sync.h"
#include "utils/core/table.h"
#include "utils/core/thread_procedure.h"
#include "zvdx/scene/output_buffer_kind.h"

namespace zvdx {

class CommandWrapper;
class Device;

inline constexpr int kMaxCopiedMattes = 16;

struct CopyOutputsJob {
  struct DeviceRecord {
    int32_t bandRows = 0;  // 0 while the load balance has no data
    CommandWrapper* copyWrapper = nullptr;
    ID3D12Resource* sources[kOutputKindCount] = {};
    ID3D12Resource* destinations[kOutputKindCount] = {};  // null for a linked node
    ID3D12Resource* matteSources[kMaxCopiedMattes] = {};
    ID3D12Resource* matteDestinations[kMaxCopiedMattes] = {};
    ID3D12Resource* sampleCountSource = nullptr;
    ID3D12Resource* sampleCountDestination = nullptr;
  };

  int32_t width = 0;
  int32_t height = 0;
  uint32_t flags = 0;
  int32_t matteCount = 0;
  ID3D12Resource* mainOutputs[kOutputKindCount] = {};
  ID3D12Resource* mainMattes[kMaxCopiedMattes] = {};
  ID3D12Resource* mainSampleCount = nullptr;
  ZUtils::Table<DeviceRecord, 100> deviceRecords;
  // The devices, for the fences (device 0 first).
  const ZUtils::Table<Device*, 100>* devices = nullptr;
};

// One band: rows [start, end) of a device.
struct OutputBand {
  int32_t device;
  int32_t start;
  int32_t end;
};

// Hands out rows in device order from row 0, each device taking its band
// rows, repeating the order until `height` rows are covered; a band never
// runs past the last row. With no positive band height nothing is handed
// out (no device has traced a measured band yet).
std::vector<OutputBand> planOutputBands(const int32_t* bandRows, int deviceCount, int height);

// The row ranges device 0 copies out of the shared heap: from its own band
// plus the rows the linked nodes wrote directly (Dr), S rows at a time, until
// `height`.
struct RowRange {
  int32_t start;
  int32_t end;
};
std::vector<RowRange> planMainSideCopies(int32_t mainBandRows, int32_t S, int32_t Dr, int height);

class CopyOutputsThread : public ZUtils::ThreadProcedure {
 public:
  CopyOutputsThread();
  ~CopyOutputsThread() override;

  // Creates the fence table once (2 entries per device).
  void init(CopyOutputsJob& job);
  // Drops the fences with the devices they were made on; the next frame of
  // several devices is a first one again.
  void release();
  // `param` is the CopyOutputsJob*.
  void run(uint64_t param) override;
  const char* getName() override { return "zvdx Copy Outputs Thread"; }

  win32::HANDLE doneEvent;  // auto-reset
  std::atomic<int64_t> lastCopyTimeUs{0};
  uint64_t fenceValue = 1;
  ZUtils::Table<ID3D12FencePtr, 100> fences;
  bool firstFrame = true;  // no copy has run since the fences were made

  static CopyOutputsThread& instance();
};

}  // namespace zvdx
