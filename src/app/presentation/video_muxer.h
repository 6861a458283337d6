#pragma once
// The video file of a capture: an MP4 or Matroska container with the
// encoder's video stream and, optionally, Opus sound, written beside the
// target and put in its place when the capture ends complete (a failed one
// leaves an old file as it was and logs why). Video packets come from
// the encoding thread, audio chunks from the capture thread; one mutex
// serialises their writes. Time stamps come from the counts written.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/presentation/nvenc_encoder.h"

struct AVFormatContext;
namespace ZUtils {
class AtomicFileSave;
}

struct MuxerParams {
  int32_t width = 0;
  int32_t height = 0;
  bool av1 = false;
  bool audio = false;
  int32_t frameRate = 30000;  // thousandths of a frame per second
  int32_t frameRateDivisor = 1000;
  int32_t audioSampleRate = 48000;
  std::vector<uint8_t> videoHeader;  // the encoder's sequence header
  std::vector<uint8_t> audioHeader;  // the Opus identification header
};

// The 19-byte "OpusHead" of a 2-channel, 48000 Hz stream without pre-skip.
std::vector<uint8_t> opusIdentificationHeader();

class VideoMuxer : public VideoPacketSink {
 public:
  // Throws std::runtime_error with the reason when the file cannot be made.
  VideoMuxer(const char* fileName, MuxerParams params);
  ~VideoMuxer() override;
  VideoMuxer(const VideoMuxer&) = delete;
  VideoMuxer& operator=(const VideoMuxer&) = delete;

  bool writeVideoPacket(const uint8_t* bytes, int size, bool key) override;
  // The audio chunk callback: one Opus packet standing for `sampleFrames`.
  static void writeAudioChunk(VideoMuxer* muxer, const uint8_t* bytes, int size, int sampleFrames);

  bool isMatroska() const { return m_matroska; }
  uint64_t videoFramesWritten() const { return m_videoFrames; }
  uint64_t audioSamplesWritten() const { return m_audioSamples; }
  // Writes the trailer and puts the file in place; false (logged) when the
  // video could not be saved, and the old file stays. Once only.
  bool close();

 private:
  // Keeps the first of libavformat's error codes.
  void keepError(int averror);
  std::string errorText() const;

  MuxerParams m_params;
  std::unique_ptr<ZUtils::AtomicFileSave> m_save;
  int m_error = 0;
  AVFormatContext* m_context = nullptr;
  bool m_matroska = false;
  bool m_headerWritten = false;
  uint64_t m_videoFrames = 0;
  uint64_t m_audioSamples = 0;
  std::mutex m_lock;
};
