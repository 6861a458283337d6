#pragma once
// A record of what the viewport showed, for measuring how far each image
// lags the hand (bench/viewport_navigation.sh reads it). Off unless asked
// for: the environment variable SOLVANE_PRESENT_RECORD names the file, or a
// test starts one. The GUI thread keeps every entry in memory and a timer
// appends them to the file, so no input or paint waits for the disk.
//
// Times are nanoseconds of the steady clock (CLOCK_MONOTONIC, which another
// process on the machine reads alike). Lines, not in time order:
//   input <ns> <press|release|move|wheel> <global x> <global y> <moved>
//       a viewport mouse event as its handler began; moved 1 when it moved
//       the camera (its ns then stamps that camera)
//   image <painted ns> <arrived ns> <camera ns> <present> <queued ns>
//       an image painted into the viewport for the first time: when the
//       paint drew it, when its present reached the window, the stamp of
//       the camera whose samples it holds (the input that set it; 0 for a
//       camera no input of this run set), the present's number and when
//       the frame that presented it was handed to the devices
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

class ViewportPresentRecord : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kEnvironment = "SOLVANE_PRESENT_RECORD";
  enum class Input : char { kPress = 'p', kRelease = 'r', kMove = 'm', kWheel = 'w' };
  struct InputEntry {
    int64_t ns = 0;
    Input kind = Input::kMove;
    QPoint global;
    bool moved = false;
  };
  struct ImageEntry {
    int64_t paintedNs = 0;
    int64_t arrivedNs = 0;
    uint64_t cameraNs = 0;
    uint32_t present = 0;
    int64_t queuedNs = 0;
  };

  // Opens (truncates) `path`; a file that cannot be written is logged and
  // the record keeps its entries in memory only.
  explicit ViewportPresentRecord(const QString& path, QObject* parent = nullptr);
  ~ViewportPresentRecord() override;

  static int64_t nowNs();

  void input(int64_t ns, Input kind, QPoint global, bool moved);
  // A present of `chain` showed an image of camera `stamp`; the same present
  // may be named again with the stamp it turned out to show.
  void presented(const void* chain, uint32_t presentCount, uint64_t stamp);
  void painted(const void* chain, uint32_t presentCount, int64_t arrivedNs, int64_t paintedNs);

  // Everything so far, in the order it happened; images with the stamp
  // their present has now.
  std::vector<InputEntry> inputs() const { return m_inputs; }
  std::vector<ImageEntry> images() const;
  // Appends what is settled to the file (everything with `all`).
  void flush(bool all = false);
  bool writeFailed() const { return m_failed; }

 private:
  using Key = std::pair<const void*, uint32_t>;
  struct Painted {
    Key key;
    int64_t paintedNs;
    int64_t arrivedNs;
  };
  ImageEntry entryOf(const Painted& p) const;

  std::FILE* m_file = nullptr;
  bool m_failed = false;
  QString m_path;
  QTimer m_timer;
  std::vector<InputEntry> m_inputs;
  std::vector<Painted> m_painted;
  struct Present {
    uint64_t stamp;
    int64_t queuedNs;
  };
  std::map<Key, Present> m_presents;
  Key m_lastPresent{nullptr, 0};
  size_t m_inputsWritten = 0;
  size_t m_imagesWritten = 0;
};
