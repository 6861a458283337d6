/*
 * Collects inputs, presents and painted images in memory and appends them to a text file on a
 * timer. A painted image is matched with its present by chain and present count only when it is
 * read or written, so a stamp corrected in between is the one that appears. Two counters remember
 * how far each list has been written. The first failure stops all further writing but not the
 * collecting.
 */
#include "app/shell/viewport_present_record.h"

#include <chrono>
#include <cinttypes>

#include "zvdx/device/log_handler.h"

namespace {

constexpr int kFlushMs = 500;

}  // namespace

ViewportPresentRecord::ViewportPresentRecord(const QString& path, QObject* parent)
    : QObject(parent), m_path(path) {
  // Mode "w" empties an earlier record at the same path.
  m_file = std::fopen(path.toUtf8().constData(), "w");
  if (!m_file) {
    m_failed = true;
    logError("The viewport's present record cannot be written to %s", path.toUtf8().constData());
  } else if (std::fputs("# times in ns of the steady clock; see viewport_present_record.h\n", m_file) < 0) {
    m_failed = true;
  }
  connect(&m_timer, &QTimer::timeout, this, [this] { flush(); });
  m_timer.start(kFlushMs);
}

ViewportPresentRecord::~ViewportPresentRecord() {
  // Also writes the images that the timed flushes hold back, and must come before the file is
  // closed. fclose is checked as well, since closing can still report a failed write.
  flush(true);
  if (m_file && std::fclose(m_file) != 0 && !m_failed)
    logError("The viewport's present record %s was not written whole", m_path.toUtf8().constData());
}

int64_t ViewportPresentRecord::nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ViewportPresentRecord::input(int64_t ns, Input kind, QPoint global, bool moved) {
  m_inputs.push_back({ns, kind, global, moved});
}

void ViewportPresentRecord::presented(const void* chain, uint32_t presentCount, uint64_t stamp) {
  const Key key{chain, presentCount};
  // Named again, a present keeps the time it was queued at.
  const auto [at, added] = m_presents.try_emplace(key, Present{stamp, nowNs()});
  at->second.stamp = stamp;
  // Counts are compared only within one chain; another chain becomes the newest whatever its
  // count. After present 7, naming 6 again updates the stamp of 6 but leaves 7 the newest.
  if (key.first != m_lastPresent.first || key.second > m_lastPresent.second) m_lastPresent = key;
}

void ViewportPresentRecord::painted(const void* chain, uint32_t presentCount, int64_t arrivedNs,
                                    int64_t paintedNs) {
  m_painted.push_back({{chain, presentCount}, paintedNs, arrivedNs});
}

// A painted image whose present was never reported gets 0 for both the stamp and the queue time.
ViewportPresentRecord::ImageEntry ViewportPresentRecord::entryOf(const Painted& p) const {
  const auto present = m_presents.find(p.key);
  const bool known = present != m_presents.end();
  return {p.paintedNs, p.arrivedNs, known ? present->second.stamp : 0, p.key.second,
          known ? present->second.queuedNs : 0};
}

std::vector<ViewportPresentRecord::ImageEntry> ViewportPresentRecord::images() const {
  std::vector<ImageEntry> out;
  out.reserve(m_painted.size());
  for (const Painted& p : m_painted) out.push_back(entryOf(p));
  return out;
}

void ViewportPresentRecord::flush(bool all) {
  if (!m_file || m_failed) return;
  bool ok = true;
  // Resumes where the last flush stopped. Entries stay in the vectors after being written, which
  // keeps these positions valid and lets images() return the whole run.
  for (; m_inputsWritten < m_inputs.size() && ok; ++m_inputsWritten) {
    const InputEntry& e = m_inputs[m_inputsWritten];
    ok = std::fprintf(m_file, "input %" PRId64 " %s %d %d %d\n", e.ns,
                      e.kind == Input::kPress     ? "press"
                      : e.kind == Input::kRelease ? "release"
                      : e.kind == Input::kWheel   ? "wheel"
                                                  : "move",
                      e.global.x(), e.global.y(), e.moved ? 1 : 0) > 0;
  }
  // The stamp of the newest present may still change: the frame after it
  // tells whether input cut its compose short.
  for (; m_imagesWritten < m_painted.size() && ok; ++m_imagesWritten) {
    const Painted& p = m_painted[m_imagesWritten];
    // With present 8 the newest of its chain, a painted 7 is written and 8 waits for a later
    // present or the final flush. Stopping here, not skipping, keeps the file in painting order.
    if (!all && p.key.first == m_lastPresent.first && p.key.second >= m_lastPresent.second) break;
    const ImageEntry e = entryOf(p);
    ok = std::fprintf(m_file, "image %" PRId64 " %" PRId64 " %" PRIu64 " %u %" PRId64 "\n", e.paintedNs,
                      e.arrivedNs, e.cameraNs, e.present, e.queuedNs) > 0;
  }
  if (ok) ok = std::fflush(m_file) == 0;
  if (!ok) {
    // Makes later flushes return at once, so the error is logged a single time.
    m_failed = true;
    logError("The viewport's present record %s could not be written", m_path.toUtf8().constData());
  }
}
