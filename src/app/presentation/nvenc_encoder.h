#pragma once
// The video encoder of the capture pipeline, on FFmpeg's software encoders
// (libx264 for H.264; SVT-AV1, or libaom without it, for AV1). The renderer
// writes every recorded frame into one of two R8G8B8A8 textures of the
// software device; the GUI thread converts it to 4:2:0 and submits it into a
// ring of 4 bitstream slots, each with a completion event that fires when
// the slot's packet is out of the encoder. A sender thread of the encoder
// feeds the pictures to FFmpeg, so the GUI thread converts the next picture
// while the last one is being coded. The encoding thread waits on the
// events in slot order and hands the packets to the muxer. A slot is taken
// by a picture waiting for the sender or a packet waiting for the encoding
// thread, not by a picture inside the encoder: an encoder that keeps
// pictures back (SVT-AV1 gives a finished packet only when the next picture
// goes in) would otherwise wait for the picture its full ring holds back.
// Every failure raises ToviraNVENCException; owners show its text and drop
// the encoder.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct ID3D12Resource;
struct SwsContext;

// The generic status, which also stands for a picture that never came out.
inline constexpr int kNvencErrGeneric = 20;

class ToviraNVENCException : public std::exception {
 public:
  ToviraNVENCException(int code, int line, std::string message)
      : code(code), line(line), message(std::move(message)) {}
  const char* what() const noexcept override { return message.c_str(); }

  int code;  // the encoder status, or FFmpeg's error number
  int line;  // the source line that raised it
  std::string message;
};

// Where the encoding thread writes the packets (the video file, or a test's double).
class VideoPacketSink {
 public:
  virtual ~VideoPacketSink() = default;
  virtual bool writeVideoPacket(const uint8_t* bytes, int size, bool key) = 0;
};

class NVENCEncoder {
 public:
  // Which encoders a new object uses and how long it waits; tests change them.
  struct Options {
    std::string h264 = "libx264";
    std::vector<std::string> av1 = {"libsvtav1", "libaom-av1"};
    unsigned waitMs = 20000;  // for a free slot, a packet, the end of a session
  };
  static Options& defaults();

  NVENCEncoder();
  ~NVENCEncoder();
  NVENCEncoder(const NVENCEncoder&) = delete;
  NVENCEncoder& operator=(const NVENCEncoder&) = delete;

  // False when libavcodec has no H.264 encoder: nothing can be recorded.
  bool hasFunctions() const { return m_hasFunctions; }
  // Opens a session on the textures (R8G8B8A8, all of one size; false
  // otherwise), encoding their size rounded down to even. Throws when the
  // encoder cannot be made.
  bool initialize(ID3D12Resource* const* inputs, int inputCount, uint32_t frameRateNum, uint32_t frameRateDen,
                  bool av1);
  // Submits texture `index` `count` times; `slot` gets the last slot used.
  bool encodeFrame(int index, int& slot, int count);
  // The encoding thread's step on `slot`: false at the end of the stream,
  // on stop, or when a pending picture did not come out in time (failed).
  bool writeEncodedFrame(int slot, VideoPacketSink* muxer);
  // Drains the encoder, waits for the thread to write every packet and
  // closes the session; safe without one.
  bool endEncode();
  // The stream header (global-header extradata), at most 4096 bytes.
  std::vector<uint8_t> sequenceHeader() const;

  bool isActive() const { return m_codec && !m_completionEvents.empty(); }
  int bitstreamBufferCount() const { return m_bitstreamBufferCount; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  bool isAv1() const;
  int submittedCount() const { return m_submitted.load(); }
  int writtenCount() const { return m_written.load(); }
  bool hasFailed() const { return m_failed.load(); }

  Options options;

 private:
  void openCodec(bool av1, uint32_t num, uint32_t den);
  std::shared_ptr<AVFrame> convert(int index);
  void receivePackets();
  void sendLoop();
  void waitForSender();
  void stopSender();
  void closeSession();

  bool m_hasFunctions = false;
  AVCodecContext* m_codec = nullptr;  // the session
  struct ConversionBand {
    SwsContext* context;
    int top;   // first row, even
    int rows;  // even
  };
  std::vector<ConversionBand> m_sws;
  const int m_bitstreamBufferCount = 4;
  std::vector<ID3D12Resource*> m_inputs;  // referenced
  std::vector<std::shared_ptr<AVFrame>> m_framePool;  // pictures to convert into
  std::mutex m_packetLock;
  std::deque<AVPacket*> m_packets;  // out of the encoder, not yet written, in order
  std::vector<void*> m_completionEvents;
  void* m_stopEvent = nullptr;
  int m_width = 0;
  int m_height = 0;
  uint64_t m_frameDuration = 0;
  std::atomic<int> m_submitted{0};  // pictures taken by encodeFrame
  std::atomic<int> m_sent{0};       // pictures handed to the encoder
  std::atomic<int> m_received{0};   // packets out of the encoder
  std::atomic<int> m_written{0};    // packets handed to the sink
  std::atomic<bool> m_streamEnded{false};
  std::mutex m_codecLock;  // sending pictures and receiving packets
  std::atomic<bool> m_failed{false};
  // Slots taken: pictures waiting for the sender and packets waiting for
  // the encoding thread.
  int slotsTaken() const;
  // The sender hands converted pictures to the encoder, so that the next
  // picture's conversion runs while the encoder codes this one.
  struct PendingPicture {
    std::shared_ptr<AVFrame> frame;
    int pts;
  };
  std::thread m_sender;
  std::mutex m_sendLock;
  std::condition_variable m_sendWake;  // a picture queued, or stop
  std::condition_variable m_sendIdle;  // the queue ran empty
  std::deque<PendingPicture> m_sendQueue;
  bool m_sending = false;
  bool m_sendStop = false;
  std::exception_ptr m_sendError;
  std::mutex m_lock;
};
