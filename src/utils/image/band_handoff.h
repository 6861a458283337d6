#pragma once
// Bands of decoded rows passed from a decoding thread to the thread that
// owns an image sink. The sink takes one pixel per virtual call and must be
// called from one thread; with the next band decoded while this one is
// delivered, decoding and delivery overlap, and the sink is still called
// from the loading thread alone, in row order.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace ZUtils {

class BandHandoff {
 public:
  struct Band {
    void* data = nullptr;
    int64_t firstRow = 0;
    int64_t rows = 0;
  };

  // `slots` buffers of `slotBytes` each; false when they cannot be had.
  bool init(int slots, size_t slotBytes);

  // Decoding side. The next free buffer (waits for one), or null once the
  // delivering side has stopped.
  void* beginBand();
  // Hands over the buffer of the last beginBand with `rows` rows from `firstRow`.
  void endBand(int64_t firstRow, int64_t rows);
  // No more bands.
  void close();

  // Delivering side. The next band in order (waits for it); false once the
  // decoding side has closed and every band was taken.
  bool nextBand(Band& band);
  // The band of the last nextBand is delivered; its buffer is free again.
  void releaseBand();
  // Takes no more bands: a waiting beginBand answers null.
  void stop();

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::unique_ptr<std::unique_ptr<unsigned char[]>[]> m_buffers;
  std::unique_ptr<Band[]> m_bands;
  int m_slots = 0;
  int64_t m_begun = 0;      // bands the decoding side has started
  int64_t m_published = 0;  // bands handed over
  int64_t m_released = 0;   // bands delivered
  bool m_closed = false;
  bool m_stopped = false;
};

}  // namespace ZUtils
