#include "app/presentation/audio_capture.h"

#include <alsa/asoundlib.h>
#include <opus/opus.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/win32/win32_debug.h"

namespace {

constexpr unsigned kRate = 48000;
constexpr int kChannels = 2;

snd_pcm_t* openCaptureDevice() {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, 0) < 0) return nullptr;
  // 100 ms of buffering, no resampling by ALSA beyond what the device needs.
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, kChannels, kRate, 1,
                         100000) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

// ALSA reports a missing device on standard error; a capture without a
// microphone is ordinary here.
void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

bool isAudioCaptureAvailable() {
  snd_lib_error_set_handler(quietAlsaErrors);
  snd_pcm_t* pcm = openCaptureDevice();
  if (!pcm) return false;
  snd_pcm_close(pcm);
  return true;
}

AudioCapture::AudioCapture(AudioChunkCallback callback, VideoMuxer* muxer)
    : callback(callback), muxer(muxer) {}

AudioCapture::~AudioCapture() {
  stop();
  if (opus) opus_encoder_destroy(opus);
  opus = nullptr;
}

bool AudioCapture::createEncoder() {
  int error = 0;
  opus = opus_encoder_create(int(kRate), kChannels, OPUS_APPLICATION_VOIP, &error);
  if (error != OPUS_OK && opus) {
    opus_encoder_destroy(opus);
    opus = nullptr;
  }
  return opus != nullptr;
}

bool AudioCapture::start() {
  snd_lib_error_set_handler(quietAlsaErrors);
  device = openCaptureDevice();
  if (!device) return false;
  m_stop = false;
  m_thread = std::thread([this] { run(); });
  return true;
}

void AudioCapture::stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (device) snd_pcm_close(device);
  device = nullptr;
}

void AudioCapture::run() {
  std::vector<int16_t> chunk(size_t(kAudioChunkFrames) * kChannels);
  int filled = 0;  // frames of the chunk read so far
  // A device gives sound as it comes; virtual ones (files, loops) may give
  // it as fast as they are read, so chunks are held to real time.
  const auto begin = std::chrono::steady_clock::now();
  int64_t chunks = 0;
  while (!m_stop) {
    const snd_pcm_sframes_t got = snd_pcm_readi(device, chunk.data() + size_t(filled) * kChannels,
                                                snd_pcm_uframes_t(kAudioChunkFrames - filled));
    if (got < 0) {
      if (got == -EAGAIN) continue;
      // An overrun or a suspended device: recover once, else the sound ends.
      if (snd_pcm_recover(device, int(got), 1) < 0) break;
      continue;
    }
    if (got == 0) break;  // the device has no more to give
    filled += int(got);
    if (filled == kAudioChunkFrames) {
      audioCaptureCallback(this, chunk.data(), kAudioChunkFrames);
      filled = 0;
      ++chunks;
      const auto due = begin + std::chrono::microseconds(chunks * kAudioChunkFrames * 1000000 / kRate);
      if (due - std::chrono::steady_clock::now() > std::chrono::milliseconds(40))
        std::this_thread::sleep_until(due - std::chrono::milliseconds(40));
    }
  }
}

void audioCaptureCallback(AudioCapture* capture, const int16_t* input, int frameCount) {
  if (!capture || !capture->opus || frameCount != kAudioChunkFrames) return;
  constexpr int bytes = 2 * kChannels * kAudioChunkFrames;
  uint8_t packet[bytes];
  const int size = opus_encode(capture->opus, input, frameCount, packet, bytes);
  if (size < 0) {
    char text[64];
    std::snprintf(text, sizeof text, "OPUS ENCODE ERROR: %d\n", size);
    win32::OutputDebugString(text);
    return;  // an empty packet is no Opus packet: the chunk is dropped
  }
  if (capture->callback) capture->callback(capture->muxer, packet, size, frameCount);
  capture->framesHandedOn += frameCount;
}
