#include "app/presentation/nvenc_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/d3d12_resource.h"
#include "platform/win32/win32_sync.h"
#include "zvdx/device/log_handler.h"

namespace {

constexpr int kErrInvalidParam = 8;
constexpr int kErrUnsupportedParam = 12;
constexpr size_t kMaxSequenceHeader = 4096;
constexpr int kConversionBands = 4;

[[noreturn]] void throwAv(int error, int line, const char* what) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  throw ToviraNVENCException(error, line, std::string(what) + ": " + text);
}

void freeFrame(AVFrame* frame) { av_frame_free(&frame); }

// Sleeps 10 ms at a time while `busy` holds, at most `limitMs`; false when
// it still holds then.
template <class Busy>
bool waitWhile(Busy busy, unsigned limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (busy()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

NVENCEncoder::Options& NVENCEncoder::defaults() {
  static Options options;
  return options;
}

NVENCEncoder::NVENCEncoder() : options(defaults()) {
  // The encoders' statistics and banners are not the application's log.
  av_log_set_level(AV_LOG_ERROR);
  m_hasFunctions = avcodec_find_encoder_by_name(options.h264.c_str()) != nullptr;
}

NVENCEncoder::~NVENCEncoder() {
  try {
    endEncode();
  } catch (const ToviraNVENCException& e) {
    logError("NVENC exception: %s (c=%d, l=%d)", e.message.empty() ? "<empty>" : e.message.c_str(), e.code,
             e.line);
  }
  // A failed end leaves the session (and the sender) open.
  closeSession();
}

bool NVENCEncoder::isAv1() const { return m_codec && m_codec->codec_id == AV_CODEC_ID_AV1; }

bool NVENCEncoder::initialize(ID3D12Resource* const* inputs, int inputCount, uint32_t frameRateNum,
                              uint32_t frameRateDen, bool av1) {
  endEncode();
  if (!inputs || inputCount <= 0) return false;
  if (!m_hasFunctions)
    throw ToviraNVENCException(kErrUnsupportedParam, __LINE__, "No H.264 encoder available");
  if (frameRateNum == 0 || frameRateDen == 0)
    throw ToviraNVENCException(kErrInvalidParam, __LINE__, "Invalid frame rate");
  std::vector<ID3D12Resource*> textures;
  for (int i = 0; i < inputCount; ++i) {
    if (!inputs[i]) throw ToviraNVENCException(kErrInvalidParam, __LINE__, "Missing input texture");
    const D3D12_RESOURCE_DESC d = inputs[i]->GetDesc();
    if (d.Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE2D || d.Format != DXGI_FORMAT_R8G8B8A8_UNORM)
      throw ToviraNVENCException(kErrInvalidParam, __LINE__, "Input texture is not R8G8B8A8");
    if (i == 0) {
      m_width = int(d.Width);
      m_height = int(d.Height);
    } else if (int(d.Width) != m_width || int(d.Height) != m_height) {
      return false;
    }
    textures.push_back(inputs[i]);
  }
  // 4:2:0 pictures have even sizes: an odd last column or row is left out.
  m_width &= ~1;
  m_height &= ~1;
  if (m_width == 0 || m_height == 0)
    throw ToviraNVENCException(kErrInvalidParam, __LINE__, "Input texture too small");
  for (ID3D12Resource* r : textures) r->AddRef();
  m_inputs = std::move(textures);

  try {
    openCodec(av1, frameRateNum, frameRateDen);
  } catch (...) {
    closeSession();
    throw;
  }
  m_frameDuration = uint64_t(frameRateDen) * 1000 / frameRateNum;

  for (int i = 0; i < m_bitstreamBufferCount; ++i)
    m_completionEvents.push_back(win32::CreateEvent(nullptr, 0, 0, nullptr));
  m_stopEvent = win32::CreateEvent(nullptr, 1, 0, nullptr);
  m_submitted = 0;
  m_sent = 0;
  m_received = 0;
  m_written = 0;
  m_streamEnded = false;
  m_sender = std::thread(&NVENCEncoder::sendLoop, this);
  return true;
}

void NVENCEncoder::openCodec(bool av1, uint32_t num, uint32_t den) {
  const AVCodec* codec = nullptr;
  if (av1) {
    for (const std::string& name : options.av1)
      if ((codec = avcodec_find_encoder_by_name(name.c_str()))) break;
    if (!codec) throw ToviraNVENCException(kErrUnsupportedParam, __LINE__, "No AV1 encoder available");
  } else {
    codec = avcodec_find_encoder_by_name(options.h264.c_str());
  }
  m_codec = avcodec_alloc_context3(codec);
  if (!m_codec) throw ToviraNVENCException(AVERROR(ENOMEM), __LINE__, "Failed to allocate the encoder");
  AVCodecContext& c = *m_codec;
  c.width = m_width;
  c.height = m_height;
  c.pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick per picture: the muxer stamps packets by its own count.
  c.time_base = AVRational{int(den), int(num)};
  c.framerate = AVRational{int(num), int(den)};
  c.max_b_frames = 0;
  const int64_t pixels = int64_t(m_width) * m_height;
  c.bit_rate = pixels * 8;
  c.rc_max_rate = pixels * 24;
  c.rc_buffer_size = int(std::min<int64_t>(pixels * 24, INT32_MAX));
  c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  c.thread_count = 0;  // as many as the encoder finds useful
  c.color_range = AVCOL_RANGE_JPEG;
  c.color_primaries = AVCOL_PRI_BT709;
  c.color_trc = AVCOL_TRC_IEC61966_2_1;
  c.colorspace = AVCOL_SPC_BT709;

  // Presets that keep 1080p at 30 fps on two cores, every picture out at once
  // where the encoder allows it.
  const std::string name = codec->name;
  if (name == "libx264") {
    av_opt_set(c.priv_data, "preset", "veryfast", 0);
    av_opt_set(c.priv_data, "tune", "zerolatency", 0);
  } else if (name == "libsvtav1") {
    av_opt_set_int(c.priv_data, "preset", 12, 0);
    // Low delay alone still lets the encoder look ahead and hold more
    // pictures than there are packet slots: on a busy machine the session
    // then waits for a packet that needs the next picture, and fails.
    av_opt_set(c.priv_data, "svtav1-params", "pred-struct=1:lookahead=0", 0);
  } else if (name == "libaom-av1") {
    av_opt_set(c.priv_data, "usage", "realtime", 0);
    av_opt_set_int(c.priv_data, "cpu-used", 8, 0);
    av_opt_set_int(c.priv_data, "lag-in-frames", 0, 0);
  }
  if (const int r = avcodec_open2(m_codec, codec, nullptr); r < 0)
    throwAv(r, __LINE__, "Failed to open the encoder");
  if (c.extradata_size <= 0 || size_t(c.extradata_size) > kMaxSequenceHeader)
    throw ToviraNVENCException(kErrInvalidParam, __LINE__, "The encoder gave no sequence header");

  // The conversion runs in bands of even height, one context each, side by
  // side: it costs about as much as the encoding itself.
  const int bands = std::clamp(int(std::thread::hardware_concurrency()), 1, kConversionBands);
  const int bandRows = ((m_height + bands - 1) / bands + 1) & ~1;
  for (int top = 0; top < m_height; top += bandRows) {
    const int rows = std::min(bandRows, m_height - top);
    SwsContext* sws = sws_getContext(m_width, rows, AV_PIX_FMT_RGBA, m_width, rows, AV_PIX_FMT_YUV420P,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws)
      throw ToviraNVENCException(kErrInvalidParam, __LINE__, "Failed to create the colour conversion");
    // Full-range BT.709 out, as the stream is tagged.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws, bt709, 1, bt709, 1, 0, 1 << 16, 1 << 16);
    m_sws.push_back({sws, top, rows});
  }
}

std::vector<uint8_t> NVENCEncoder::sequenceHeader() const {
  if (!m_codec || m_codec->extradata_size <= 0 || size_t(m_codec->extradata_size) > kMaxSequenceHeader)
    throw ToviraNVENCException(kErrInvalidParam, __LINE__, "No sequence header");
  return std::vector<uint8_t>(m_codec->extradata, m_codec->extradata + m_codec->extradata_size);
}

std::shared_ptr<AVFrame> NVENCEncoder::convert(int index) {
  if (index < 0 || size_t(index) >= m_inputs.size())
    throw ToviraNVENCException(kErrInvalidParam, __LINE__, "Invalid input index");
  // A picture that neither the sender nor the encoder holds any more is
  // used again: a fresh one would fault in its pages every time.
  std::shared_ptr<AVFrame> frame;
  for (const std::shared_ptr<AVFrame>& f : m_framePool)
    if (f.use_count() == 1 && av_frame_is_writable(f.get())) {
      frame = f;
      break;
    }
  if (!frame) {
    frame = std::shared_ptr<AVFrame>(av_frame_alloc(), freeFrame);
    if (!frame) throw ToviraNVENCException(AVERROR(ENOMEM), __LINE__, "Failed to allocate a picture");
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = m_width;
    frame->height = m_height;
    frame->color_range = AVCOL_RANGE_JPEG;
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_IEC61966_2_1;
    frame->colorspace = AVCOL_SPC_BT709;
    if (const int r = av_frame_get_buffer(frame.get(), 0); r < 0)
      throwAv(r, __LINE__, "Failed to allocate a picture");
    if (m_framePool.size() < 8) m_framePool.push_back(frame);
  }
  const d3d12::Resource* texture = d3d12::Resource::from(m_inputs[size_t(index)]);
  const d3d12::SubresourceLayout& level = texture->layout().subresources[0];
  const auto convertBand = [&](const ConversionBand& band) {
    const uint8_t* src[1] = {texture->host() + level.offset + size_t(band.top) * level.rowPitch};
    const int srcStride[1] = {int(level.rowPitch)};
    uint8_t* dst[3] = {frame->data[0] + ptrdiff_t(band.top) * frame->linesize[0],
                       frame->data[1] + ptrdiff_t(band.top / 2) * frame->linesize[1],
                       frame->data[2] + ptrdiff_t(band.top / 2) * frame->linesize[2]};
    sws_scale(band.context, src, srcStride, 0, band.rows, dst, frame->linesize);
  };
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < m_sws.size(); ++i) helpers.emplace_back(convertBand, std::cref(m_sws[i]));
  convertBand(m_sws[0]);
  for (std::thread& t : helpers) t.join();
  return frame;
}

bool NVENCEncoder::encodeFrame(int index, int& slot, int count) {
  if (!isActive()) return false;
  if (m_failed) throw ToviraNVENCException(kNvencErrGeneric, __LINE__, "Error getting encoded result");
  {
    std::lock_guard<std::mutex> guard(m_sendLock);
    if (m_sendError) std::rethrow_exception(m_sendError);
  }
  const std::shared_ptr<AVFrame> input = convert(index);
  for (int n = 0; n < count; ++n) {
    if (!waitWhile([&] { return slotsTaken() >= m_bitstreamBufferCount; }, options.waitMs))
      throw ToviraNVENCException(kNvencErrGeneric, __LINE__, "Error getting encoded result");
    const int submitted = m_submitted.load();
    slot = submitted % m_bitstreamBufferCount;
    // Counted before it can come out, so the written count never passes it.
    m_submitted.fetch_add(1);
    {
      std::lock_guard<std::mutex> guard(m_sendLock);
      m_sendQueue.push_back({input, submitted});
    }
    m_sendWake.notify_one();
  }
  return true;
}

int NVENCEncoder::slotsTaken() const {
  // Read in this order, each count can only be too high, never too low.
  const int written = m_written.load();
  const int sent = m_sent.load();
  const int received = m_received.load();
  const int submitted = m_submitted.load();
  return (submitted - sent) + (received - written);
}

void NVENCEncoder::sendLoop() {
  std::unique_lock<std::mutex> lock(m_sendLock);
  for (;;) {
    m_sendWake.wait(lock, [&] { return m_sendStop || !m_sendQueue.empty(); });
    if (m_sendStop) break;
    PendingPicture picture = std::move(m_sendQueue.front());
    m_sendQueue.pop_front();
    m_sending = true;
    lock.unlock();
    std::exception_ptr error;
    try {
      std::lock_guard<std::mutex> codecGuard(m_codecLock);
      // One picture may go in several times: each time with its own stamp.
      picture.frame->pts = picture.pts;
      if (const int r = avcodec_send_frame(m_codec, picture.frame.get()); r < 0)
        throwAv(r, __LINE__, "Failed to encode a picture");
      m_sent.fetch_add(1);
      receivePackets();
    } catch (...) {
      error = std::current_exception();
    }
    picture.frame.reset();
    lock.lock();
    m_sending = false;
    if (error) {
      // The pictures after a failed one are not coded: the next call reports it.
      m_sendError = error;
      m_sendQueue.clear();
    }
    if (m_sendQueue.empty()) m_sendIdle.notify_all();
  }
  m_sendQueue.clear();
  m_sending = false;
  m_sendIdle.notify_all();
}

void NVENCEncoder::waitForSender() {
  std::unique_lock<std::mutex> lock(m_sendLock);
  m_sendIdle.wait(lock, [&] { return !m_sender.joinable() || (m_sendQueue.empty() && !m_sending); });
  if (m_sendError) {
    std::exception_ptr error = m_sendError;
    m_sendError = nullptr;
    std::rethrow_exception(error);
  }
}

void NVENCEncoder::stopSender() {
  {
    std::lock_guard<std::mutex> guard(m_sendLock);
    m_sendStop = true;
  }
  m_sendWake.notify_all();
  if (m_sender.joinable()) m_sender.join();
  std::lock_guard<std::mutex> guard(m_sendLock);
  m_sendQueue.clear();
  m_sendStop = false;
  m_sending = false;
  m_sendError = nullptr;
}

void NVENCEncoder::receivePackets() {
  // Under the codec lock. Packets come out in picture order (no B-frames),
  // so the n-th packet belongs to slot n mod 4. The end of the stream may
  // bring more packets than there are slots: they queue.
  for (;;) {
    AVPacket* out = av_packet_alloc();
    if (!out) throw ToviraNVENCException(AVERROR(ENOMEM), __LINE__, "Failed to allocate a packet");
    const int r = avcodec_receive_packet(m_codec, out);
    if (r < 0) {
      av_packet_free(&out);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      throwAv(r, __LINE__, "Failed to get an encoded picture");
    }
    int slot;
    {
      std::lock_guard<std::mutex> guard(m_packetLock);
      m_packets.push_back(out);
      slot = m_received.fetch_add(1) % m_bitstreamBufferCount;
    }
    win32::SetEvent(m_completionEvents[size_t(slot)]);
  }
}

bool NVENCEncoder::writeEncodedFrame(int slot, VideoPacketSink* muxer) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_stopEvent || slot < 0 || slot >= int(m_completionEvents.size())) return false;
  const win32::HANDLE handles[2] = {m_completionEvents[size_t(slot)], m_stopEvent};
  const auto progress = [&] { return m_sent.load() + m_received.load() + m_written.load(); };
  int progressBefore = progress();
  unsigned waitedMs = 0;
  for (;;) {
    // Several packets of one slot may have come at once (the end of the
    // stream): the queue, not the event, says whether this slot's is here.
    AVPacket* packet = nullptr;
    {
      std::lock_guard<std::mutex> packetGuard(m_packetLock);
      if (!m_packets.empty() && m_written.load() % m_bitstreamBufferCount == slot) {
        packet = m_packets.front();
        m_packets.pop_front();
      }
    }
    if (packet) {
      if (muxer &&
          !muxer->writeVideoPacket(packet->data, packet->size, (packet->flags & AV_PKT_FLAG_KEY) != 0))
        logError("Error writing video frame %d", m_written.load());
      av_packet_free(&packet);
      m_written.fetch_add(1);
      return true;
    }
    if (m_streamEnded) return false;
    const unsigned stepMs = std::min(10u, options.waitMs - std::min(waitedMs, options.waitMs));
    const win32::DWORD r = win32::WaitForMultipleObjects(2, handles, 0, stepMs);
    if (r == win32::WAIT_OBJECT_0) continue;
    if (r != win32::WAIT_TIMEOUT) return false;  // stopped
    waitedMs += stepMs;
    if (waitedMs < options.waitMs) {
      // An encoder that finishes pictures on threads of its own may have a
      // packet between submissions.
      std::lock_guard<std::mutex> codecGuard(m_codecLock);
      if (m_codec && m_received.load() < m_sent.load()) receivePackets();
      continue;
    }
    waitedMs = 0;
    const int now = progress();
    // Pictures inside the encoder wait for the next one (or the end of the
    // stream): only a picture the sender holds, or a packet that never
    // reached its slot, with nothing moving for the whole wait, is a stall.
    if (now != progressBefore || slotsTaken() == 0) {
      progressBefore = now;
      continue;
    }
    m_failed = true;
    return false;
  }
}

bool NVENCEncoder::endEncode() {
  if (m_codec && !m_completionEvents.empty()) {
    // The end-of-stream picture drains what the encoder still holds; an
    // encoder that never had a picture holds nothing (and SVT-AV1 would
    // wait for one forever).
    if (!m_failed) waitForSender();
    if (!m_failed && m_submitted.load() > 0) {
      std::lock_guard<std::mutex> codecGuard(m_codecLock);
      const int r = avcodec_send_frame(m_codec, nullptr);
      if (r < 0 && r != AVERROR_EOF) throwAv(r, __LINE__, "Failed to end the stream");
      receivePackets();
    }
    if (m_submitted.load() == 0 && std::string(m_codec->codec->name) == "libsvtav1") {
      // SVT-AV1 cannot end a stream that never had a picture: it gets a
      // blank one, whose packet nobody writes.
      std::lock_guard<std::mutex> codecGuard(m_codecLock);
      std::shared_ptr<AVFrame> blank(av_frame_alloc(), freeFrame);
      blank->format = AV_PIX_FMT_YUV420P;
      blank->width = m_width;
      blank->height = m_height;
      if (av_frame_get_buffer(blank.get(), 0) >= 0 && av_frame_make_writable(blank.get()) >= 0) {
        for (int plane = 0; plane < 3; ++plane)
          std::memset(blank->data[plane], plane ? 128 : 0,
                      size_t(blank->linesize[plane]) * (plane ? m_height / 2 : m_height));
        blank->pts = 0;
        if (avcodec_send_frame(m_codec, blank.get()) >= 0 && avcodec_send_frame(m_codec, nullptr) >= 0) {
          AVPacket* dropped = av_packet_alloc();
          while (dropped && avcodec_receive_packet(m_codec, dropped) >= 0) av_packet_unref(dropped);
          av_packet_free(&dropped);
        }
      }
    }
    waitWhile([&] { return !m_failed && m_written.load() < m_submitted.load(); }, options.waitMs);
    m_streamEnded = true;
    win32::SetEvent(m_completionEvents[size_t(m_submitted.load() % m_bitstreamBufferCount)]);
  }
  if (m_stopEvent) win32::SetEvent(m_stopEvent);
  closeSession();
  m_failed = false;
  return true;
}

void NVENCEncoder::closeSession() {
  stopSender();
  std::lock_guard<std::mutex> guard(m_lock);
  m_framePool.clear();
  {
    std::lock_guard<std::mutex> packetGuard(m_packetLock);
    for (AVPacket*& packet : m_packets) av_packet_free(&packet);
    m_packets.clear();
  }
  for (void* event : m_completionEvents) win32::CloseHandle(event);
  m_completionEvents.clear();
  if (m_stopEvent) win32::CloseHandle(m_stopEvent);
  m_stopEvent = nullptr;
  avcodec_free_context(&m_codec);
  for (const ConversionBand& band : m_sws) sws_freeContext(band.context);
  m_sws.clear();
  for (ID3D12Resource* r : m_inputs) r->Release();
  m_inputs.clear();
}
