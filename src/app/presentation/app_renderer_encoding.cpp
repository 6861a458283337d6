// Video capture of the presentation renderer: the encode copies, the
// encoder, the video file, the encoding thread and microphone sound.
#include <stdexcept>

#include "app/presentation/app_renderer.h"
#include "app/presentation/audio_capture.h"
#include "app/presentation/nvenc_encoder.h"
#include "app/presentation/video_muxer.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"

// Slots are taken as a ring: with four of them the order is 0, 1, 2, 3, 0. The loop lasts until
// writeEncodedFrame answers false. Exceptions must be caught here, because one that leaves a
// thread's body terminates the process.
void encodingThreadLoop(NVENCEncoder* encoder, VideoPacketSink* muxer, int slotCount) {
  int slot = 0;
  try {
    while (encoder->writeEncodedFrame(slot, muxer)) slot = (slot + 1) % slotCount;
  } catch (const ToviraNVENCException& e) {
    logError("[Encoding thread] Error: %s", e.message.c_str());
  }
}

bool AppRenderer::isRecording() const { return encoder && encoder->isActive(); }

// After reportEncoderException the encoder is gone but the file and sound may still be open, so
// isRecording alone would miss them.
bool AppRenderer::hasOpenCapture() const { return isRecording() || muxer || encodingThread || audioCapture; }

// Leaves encoder null, so callers must test it before further use. It must not run on the encoding
// thread, which would then join itself; that thread's loop only logs its errors.
void AppRenderer::reportEncoderException(const ToviraNVENCException& e) {
  videoErrorText = e.message.c_str();
  logError("NVENC exception: %s (c=%d, l=%d)", e.message.empty() ? "<empty>" : e.message.c_str(), e.code,
           e.line);
  // The thread works on the encoder: it ends before the encoder goes. The
  // file stays open until the capture is ended.
  if (encoder && encodingThread) {
    try {
      // Goes before the join, which waits for a loop that runs as long as writeEncodedFrame
      // answers true.
      encoder->endEncode();
    } catch (const ToviraNVENCException&) {
      // The encoder is being dropped for an earlier failure already.
    }
    encodingThread->join();
    encodingThread.reset();
  }
  encoder.reset();
}

// Builds the capture from the inside out: encoder, copies, sound encoder, file, and last the
// threads that use them. Each early return releases the copies made so far.
bool AppRenderer::startEncoding(const char* fileName, int captureWidth, int captureHeight, int frameRateX1000,
                                bool captureAudio, bool av1) {
  videoErrorText = "";
  // The encoder outlives a capture and is used again; a new one is made only on first use or after
  // a failure dropped it.
  if (!encoder) {
    try {
      encoder = std::make_unique<NVENCEncoder>();
    } catch (const ToviraNVENCException& e) {
      reportEncoderException(e);
      return false;
    }
  }
  if (!encoder->hasFunctions()) {
    videoErrorText = "Failed to initailize NVENC.";
    logError("Error: NVENC failed to initialize");
    return false;
  }
  logDebug("NVENC initialized successfully");

  // Both sizes must be given: 1920 x 0 still follows the viewport.
  fixedCaptureSize = captureWidth != 0 && captureHeight != 0;
  if (!fixedCaptureSize) {
    captureWidth = width;
    captureHeight = height;
    // The buffer's real size is preferred, as width and height may already hold a size that
    // updateSwapChain has yet to apply.
    if (backBuffers[0].resource) {
      const D3D12_RESOURCE_DESC d = backBuffers[0].resource->GetDesc();
      captureWidth = int(d.Width);
      captureHeight = int(d.Height);
    }
  }
  if (devices.count == 0 || captureWidth <= 0 || captureHeight <= 0) {
    videoErrorText = "Encoding device initialization failed";
    return false;
  }

  const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                   D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  // The copies stay 8-bit even when the back buffers are half floats. Simultaneous access lets
  // several queues use them without state transitions.
  const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_TEXTURE2D,
                                 0,
                                 UINT64(captureWidth),
                                 UINT(captureHeight),
                                 1,
                                 1,
                                 DXGI_FORMAT_R8G8B8A8_UNORM,
                                 {1, 0},
                                 D3D12_TEXTURE_LAYOUT_UNKNOWN,
                                 D3D12_RESOURCE_FLAGS(D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET |
                                                      D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS)};
  for (int i = 0; i < 2; ++i) {
    encodeCopies[i].reset();
    if (const HRESULT hr = devices[0]->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_SHARED, &desc,
                                                               D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                               IID_PPV_ARGS(encodeCopies[i].put()));
        FAILED(hr)) {
      zvdx::reportHResult(nullptr, hr, "AppRenderer::startEncoding", __LINE__);
      encodeCopies[i].reset();
      continue;
    }
    encodeCopies[i]->SetName(i == 0 ? u"Encoding Copy [0]" : u"Encoding Copy [1]");
  }

  ID3D12Resource* inputs[2] = {encodeCopies[0].get(), encodeCopies[1].get()};
  // The rate is a fraction over 1000, so 29970 means 29.97 frames per second. The input count is 0
  // unless both copies exist. A failure by exception also drops the encoder, while a plain false
  // keeps it.
  const auto initialize = [&](bool withAv1) {
    try {
      return encoder->initialize(inputs, inputs[0] && inputs[1] ? 2 : 0, uint32_t(frameRateX1000), 1000,
                                 withAv1);
    } catch (const ToviraNVENCException& e) {
      reportEncoderException(e);
      return false;
    }
  };
  bool started = initialize(av1);
  if (!started && av1) {
    // Only the exception path of the first try has dropped the encoder, so only then is a new one
    // made.
    if (!encoder) {
      try {
        encoder = std::make_unique<NVENCEncoder>();
      } catch (const ToviraNVENCException& e) {
        reportEncoderException(e);
        return false;
      }
    }
    logWarning("Failed to start AV1 codec, falling back to H264...");
    // The file's parameters read this flag further down and must name the codec that really runs.
    av1 = false;
    started = initialize(false);
  }
  if (!started) {
    // A message left by an exception says more than this general one and is kept.
    if (videoErrorText.isEmpty()) videoErrorText = "Encoding device initialization failed";
    for (ID3D12ResourcePtr& copy : encodeCopies) copy.reset();
    return false;
  }

  const bool audioAvailable = isAudioCaptureAvailable();
  bool audio = captureAudio && audioAvailable;
  // Opus is made before the file, so that a capture whose encoder cannot be
  // made records without a sound stream rather than with raw samples in it.
  std::unique_ptr<AudioCapture> capture;
  if (audio) {
    // The file does not exist yet, so the capture starts with a null muxer, which is filled in
    // before start().
    capture = std::make_unique<AudioCapture>(&VideoMuxer::writeAudioChunk, nullptr);
    if (!capture->createEncoder()) {
      logError("Failed to create the Opus encoder, recording without audio");
      capture.reset();
      audio = false;
    }
  }

  // What an earlier capture left open: its sound writes into its file.
  audioCapture.reset();
  muxer.reset();
  MuxerParams params;
  // The size comes from the encoder, and the rate is the same fraction it was given, so that file
  // and stream agree.
  params.width = encoder->width();
  params.height = encoder->height();
  params.av1 = av1;
  params.audio = audio;
  params.frameRate = frameRateX1000;
  params.frameRateDivisor = 1000;
  params.audioSampleRate = 48000;
  params.audioHeader = opusIdentificationHeader();
  try {
    params.videoHeader = encoder->sequenceHeader();
  } catch (const ToviraNVENCException& e) {
    reportEncoderException(e);
    endEncoding();
    return false;
  }

  try {
    muxer = std::make_unique<VideoMuxer>(fileName, std::move(params));
  } catch (const std::exception& e) {
    // Runs before the text is set, because an encoder failure inside it would write videoErrorText
    // as well.
    endEncoding();
    videoErrorText = e.what();
    logError("Failed to create the video %s: %s", fileName, e.what());
    return false;
  }

  if (capture) {
    logInfo("Starting audio capture");
    capture->muxer = muxer.get();
    audioCapture = std::move(capture);
    audioCapture->start();
  }
  // The thread gets bare pointers to the encoder and the file. Both must outlive it, which is why
  // endEncoding and reportEncoderException join it before they release either.
  encodingThread = std::make_unique<std::thread>(encodingThreadLoop, encoder.get(),
                                                 static_cast<VideoPacketSink*>(muxer.get()),
                                                 encoder->bitstreamBufferCount());
  return true;
}

// Works on whatever is open, so failed starts use it too. Sound stops first because it writes into
// the file; then the encoder is ended, the thread joined and only then the file closed. Without an
// active encoder the answer is false.
bool AppRenderer::endEncoding() {
  if (audioCapture) {
    logInfo("Ending audio capture");
    audioCapture.reset();
  }
  bool result = false;
  if (isRecording()) {
    try {
      result = encoder->endEncode();
    } catch (const ToviraNVENCException& e) {
      reportEncoderException(e);
      result = false;
    }
  }
  if (encodingThread) {
    encodingThread->join();
    encodingThread.reset();
  }
  // A video the file system did not take is no recording.
  if (muxer && !muxer->close()) result = false;
  muxer.reset();
  for (ID3D12ResourcePtr& copy : encodeCopies) copy.reset();
  return result;
}
