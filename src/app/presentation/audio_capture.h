#pragma once
// Microphone sound for a capture: the default ALSA capture device (S16_LE,
// 2 channels, 48000 Hz) read on a thread of its own in chunks of 960 frames
// (20 ms, a size Opus takes), each encoded with Opus and handed to the
// chunk callback (the muxer's audio writer).
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class VideoMuxer;
struct OpusEncoder;
struct _snd_pcm;

using AudioChunkCallback = void (*)(VideoMuxer* muxer, const uint8_t* bytes, int size, int sampleFrames);

inline constexpr int kAudioChunkFrames = 960;

// Whether the default capture device opens with the format above.
bool isAudioCaptureAvailable();

class AudioCapture {
 public:
  AudioCapture(AudioChunkCallback callback, VideoMuxer* muxer);
  ~AudioCapture();  // stops the device and frees the encoder
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // The Opus encoder, 48000 Hz, 2 channels, VoIP; false (and none) on an error.
  bool createEncoder();
  // Opens the default device and starts its thread; false when it does not open.
  bool start();
  void stop();
  bool hasEncoder() const { return opus != nullptr; }

  _snd_pcm* device = nullptr;
  AudioChunkCallback callback;
  VideoMuxer* muxer;
  OpusEncoder* opus = nullptr;
  std::atomic<int64_t> framesHandedOn{0};  // sample frames of the packets given to the callback

 private:
  void run();

  std::thread m_thread;
  std::atomic<bool> m_stop{false};
};

// The capture thread's data callback: encodes `frameCount` interleaved
// frames and hands the packet on. Only whole 960-frame chunks reach Opus.
void audioCaptureCallback(AudioCapture* capture, const int16_t* input, int frameCount);
