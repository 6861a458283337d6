/*
 * Packs already encoded video, and optionally Opus audio, into a Matroska or MP4 file. The
 * constructor describes the streams, opens a temporary file and writes the header; video and audio
 * packets may then come from different threads, as a lock guards the interleaved write. Closing
 * writes the trailer and either commits the temporary over the target or abandons it, depending on
 * the first error kept along the way. Closing takes no lock, so both writers must have finished by
 * then.
 */
#include "app/presentation/video_muxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/rational.h>
}

#include <cstring>
#include <string>
#include <stdexcept>

#include "utils/core/atomic_file_save.h"
#include "zvdx/device/log_handler.h"

namespace {

// First character in the lowest byte: "avc1" gives 0x31637661. The uint8_t casts keep a negative
// char from spreading its sign into the other bytes.
uint32_t fourCc(const char* t) {
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}

// A copy of `bytes` with the zero padding FFmpeg's readers expect behind it.
void setExtradata(AVCodecParameters* par, const std::vector<uint8_t>& bytes) {
  // The buffer belongs to the codec parameters and is freed with the context, so it must come from
  // FFmpeg's allocator. If that fails, the size stays 0 and the stream has no extradata.
  par->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return;
  if (!bytes.empty()) std::memcpy(par->extradata, bytes.data(), bytes.size());
  par->extradata_size = int(bytes.size());
}

}  // namespace

std::vector<uint8_t> opusIdentificationHeader() {
  // Nineteen bytes in all: the magic, version 1, two channels, a zero pre-skip, then the rate with
  // its low byte first (48000 becomes 80 BB 00 00), gain and mapping.
  std::vector<uint8_t> h = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0, 0};
  const uint32_t rate = 48000;
  for (int i = 0; i < 4; ++i) h.push_back(uint8_t(rate >> (8 * i)));
  h.push_back(0);  // output gain
  h.push_back(0);
  h.push_back(0);  // channel mapping family
  return h;
}

VideoMuxer::VideoMuxer(const char* fileName, MuxerParams params) : m_params(std::move(params)) {
  // The format is guessed from the file name's extension; whatever is not recognised as Matroska
  // is written as MP4.
  const AVOutputFormat* guessed = av_guess_format(nullptr, fileName, nullptr);
  m_matroska = guessed && std::strcmp(guessed->name, "matroska") == 0;
  if (avformat_alloc_output_context2(&m_context, nullptr, m_matroska ? "matroska" : "mp4", fileName) < 0 ||
      !m_context)
    throw std::runtime_error("avformat: failed to create output context");

  AVStream* video = avformat_new_stream(m_context, nullptr);
  if (!video) {
    // A constructor that throws does not run its own destructor, so each failure from here on has
    // to call close itself to free the context.
    close();
    throw std::runtime_error("avformat: failed to create video stream");
  }
  AVCodecParameters* vp = video->codecpar;
  vp->codec_type = AVMEDIA_TYPE_VIDEO;
  vp->codec_id = m_params.av1 ? AV_CODEC_ID_AV1 : AV_CODEC_ID_H264;
  // Matroska keeps codec ids only; a tag would be refused there.
  if (!m_matroska) vp->codec_tag = fourCc(m_params.av1 ? "av01" : "avc1");
  setExtradata(vp, m_params.videoHeader);
  vp->width = m_params.width;
  vp->height = m_params.height;
  vp->field_order = AV_FIELD_PROGRESSIVE;
  vp->color_range = AVCOL_RANGE_JPEG;
  vp->color_primaries = AVCOL_PRI_BT709;
  vp->color_trc = AVCOL_TRC_IEC61966_2_1;
  // The matrix the 4:2:0 conversion used.
  vp->color_space = AVCOL_SPC_BT709;
  // One tick per frame: a container that keeps its own ticks (Matroska's
  // milliseconds, MP4's multiples of the rate) gets whole frames where it can,
  // so readers find the stated rate in the stamps.
  AVRational rate{0, 1};
  // The rate is frameRate / divisor, with 1000 for a missing divisor: 60000 gives 60/1 and a time
  // base of 1/60, while 30000 over 1001 stays 30000/1001.
  av_reduce(&rate.num, &rate.den, m_params.frameRate, m_params.frameRateDivisor > 0 ? m_params.frameRateDivisor : 1000,
            INT32_MAX);
  video->time_base = rate.num > 0 ? av_inv_q(rate) : AVRational{1, 1000};
  // The declared rate (Matroska writes it as each frame's duration).
  video->avg_frame_rate = video->r_frame_rate = rate;

  if (m_params.audio) {
    AVStream* audio = avformat_new_stream(m_context, nullptr);
    if (!audio) {
      close();
      throw std::runtime_error("avformat: failed to create audio stream");
    }
    AVCodecParameters* ap = audio->codecpar;
    ap->codec_type = AVMEDIA_TYPE_AUDIO;
    ap->codec_id = AV_CODEC_ID_OPUS;
    if (!m_matroska) ap->codec_tag = fourCc("Opus");
    setExtradata(ap, m_params.audioHeader);
    ap->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&ap->ch_layout, 2);
    ap->sample_rate = m_params.audioSampleRate;
    audio->time_base = AVRational{1, m_params.audioSampleRate};
  }

  // The capture writes a temporary beside the target; an old video stays
  // until the new one is complete.
  m_save = std::make_unique<ZUtils::AtomicFileSave>(fileName);
  if (!m_save->isOpen()) {
    // Copied into a string first, because close resets m_save.
    const std::string reason = std::strerror(m_save->error());
    close();
    throw std::runtime_error("avformat: failed to create output file: " + reason);
  }
  if (const int r = avio_open(&m_context->pb, m_save->temporaryPath(), AVIO_FLAG_WRITE); r < 0) {
    keepError(r);
    const std::string reason = errorText();
    close();
    throw std::runtime_error("avformat: failed to create output file: " + reason);
  }
  AVDictionary* options = nullptr;
  if (!m_matroska) av_dict_set(&options, "movflags", "write_colr", 0);
  const int r = avformat_write_header(m_context, &options);
  // Writing the header leaves the options it did not use in the dictionary, so it is freed on
  // success and failure alike.
  av_dict_free(&options);
  if (r < 0) {
    keepError(r);
    const std::string reason = errorText();
    close();
    throw std::runtime_error("avformat: failed to write file header: " + reason);
  }
  // Set only after success: a trailer may not be written without a header, and close relies on
  // this flag.
  m_headerWritten = true;
}

VideoMuxer::~VideoMuxer() { close(); }

void VideoMuxer::keepError(int averror) {
  // The first error wins, since later ones are often just its consequences.
  if (averror < 0 && m_error == 0) m_error = averror;
}

std::string VideoMuxer::errorText() const {
  char text[AV_ERROR_MAX_STRING_SIZE] = "unknown error";
  if (m_error < 0) av_strerror(m_error, text, sizeof text);
  return text;
}

// Returns whether the video reached its target. Once closed, further calls do nothing and return
// true, so only the first call's result tells the outcome.
bool VideoMuxer::close() {
  if (!m_context) return true;
  if (m_headerWritten) keepError(av_write_trailer(m_context));
  if (m_context->pb) {
    // The stream's error must be read before avio_closep frees it. Closing also flushes, so its
    // result has to be kept before deciding whether to commit.
    keepError(m_context->pb->error);
    keepError(avio_closep(&m_context->pb));
  }
  avformat_free_context(m_context);
  m_context = nullptr;
  if (!m_save) return false;
  const bool complete = m_headerWritten && m_error == 0;
  ZUtils::ErrorCode committed = complete ? m_save->commit() : ZUtils::ErrorCode();
  if (!complete) m_save->abandon();
  if (committed) {
    logError("Failed to save the video %s: %s", m_save->targetPath(), std::strerror(committed.code()));
  } else if (m_headerWritten && !complete) {
    logError("Failed to save the video %s: %s; the file was left as it was", m_save->targetPath(),
             errorText().c_str());
  }
  m_save.reset();
  return complete && !committed;
}

bool VideoMuxer::writeVideoPacket(const uint8_t* bytes, int size, bool key) {
  if (!m_context || m_context->nb_streams < 1) return false;
  AVPacket* packet = av_packet_alloc();
  if (!packet) return false;
  // The container may have changed the time base when it wrote the header.
  const AVRational base = m_context->streams[0]->time_base;
  // Ticks per frame in the container's base: at 60 fps a base of 1/15360 gives 256, and 1/1000
  // gives 16.67. Stamps are the frame count times this value, so truncation does not add up:
  // frames 1, 2 and 3 get 16, 33 and 50.
  const double ticks = double(base.den) * double(m_params.frameRateDivisor > 0 ? m_params.frameRateDivisor : 1000) /
                       (double(base.num) * double(m_params.frameRate));
  // The packet holds no buffer reference, so FFmpeg copies the bytes if it queues them; they need
  // to live only until this call returns.
  packet->data = const_cast<uint8_t*>(bytes);
  packet->size = size;
  packet->pts = packet->dts = int64_t(double(m_videoFrames) * ticks);
  packet->duration = int64_t(ticks);
  packet->stream_index = 0;
  packet->flags = key ? AV_PKT_FLAG_KEY : 0;
  packet->pos = -1;
  // Counted even if the write fails, so later frames keep their place in time.
  ++m_videoFrames;
  int r;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    r = av_interleaved_write_frame(m_context, packet);
    keepError(r);
  }
  av_packet_free(&packet);
  return r >= 0;
}

void VideoMuxer::writeAudioChunk(VideoMuxer* muxer, const uint8_t* bytes, int size, int sampleFrames) {
  if (!muxer || !muxer->m_context || muxer->m_context->nb_streams < 2) {
    logError("Error writing audio chunk");
    return;
  }
  AVPacket* packet = av_packet_alloc();
  if (!packet) {
    logError("Error writing audio chunk");
    return;
  }
  // Sample counts are taken at 48 kHz: with a base of 1/1000, a chunk of 960 lasts 20 ticks.
  const double scale = double(muxer->m_context->streams[1]->time_base.den) / 48000.0;
  packet->data = const_cast<uint8_t*>(bytes);
  packet->size = size;
  packet->pts = packet->dts = int64_t(double(muxer->m_audioSamples) * scale);
  packet->duration = int64_t(double(sampleFrames) * scale);
  packet->stream_index = 1;
  packet->pos = -1;
  muxer->m_audioSamples += uint64_t(sampleFrames);
  int r;
  {
    std::lock_guard<std::mutex> guard(muxer->m_lock);
    r = av_interleaved_write_frame(muxer->m_context, packet);
    muxer->keepError(r);
  }
  av_packet_free(&packet);
  if (r < 0) logError("Error writing audio chunk");
}
