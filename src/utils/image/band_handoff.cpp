/*
 * Runs a ring of buffers between one decoding and one delivering thread. Three counters that only
 * grow (begun, published, released) hold the progress, and each one modulo the slot count picks
 * its slot. The mutex guards the counters and flags, while the buffers themselves are filled and
 * read outside it.
 */
#include "utils/image/band_handoff.h"

#include <new>

namespace ZUtils {

bool BandHandoff::init(int slots, size_t slotBytes) {
  m_buffers.reset(new (std::nothrow) std::unique_ptr<unsigned char[]>[size_t(slots)]);
  m_bands.reset(new (std::nothrow) Band[size_t(slots)]);
  if (!m_buffers || !m_bands) return false;
  for (int i = 0; i < slots; ++i) {
    m_buffers[i].reset(new (std::nothrow) unsigned char[slotBytes]);
    if (!m_buffers[i]) return false;
  }
  m_slots = slots;
  return true;
}

void* BandHandoff::beginBand() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // A buffer is free once the band that last used it was delivered.
  m_changed.wait(lock, [&] { return m_stopped || m_begun - m_released < m_slots; });
  if (m_stopped) return nullptr;
  // With 3 slots, band 4 reuses buffer 1, which the wait allows once bands 0 and 1 are released.
  return m_buffers[m_begun++ % m_slots].get();
}

void BandHandoff::endBand(int64_t firstRow, int64_t rows) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Band& band = m_bands[m_published % m_slots];
    band.data = m_buffers[m_published % m_slots].get();
    band.firstRow = firstRow;
    band.rows = rows;
    ++m_published;
  }
  m_changed.notify_all();
}

void BandHandoff::close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  m_changed.notify_all();
}

bool BandHandoff::nextBand(Band& band) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [&] { return m_published > m_released || m_closed; });
  // Closing does not drop bands already published; they are still handed out first.
  if (m_published == m_released) return false;
  band = m_bands[m_released % m_slots];
  return true;
}

void BandHandoff::releaseBand() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_released;
  }
  m_changed.notify_all();
}

void BandHandoff::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
  }
  m_changed.notify_all();
}

}  // namespace ZUtils
