// The FFmpeg functions the encoder and muxer call, loaded on their first
// call instead of with the program: the four libraries bring some 130 more
// into every process, about 40 ms of symbol binding at each start, though
// only a video capture uses them. Each function here forwards to the
// library's own; without the libraries the allocators and look-ups answer
// nothing and the rest fail with ENOSYS, so a capture fails through its
// usual "no encoder" path.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>

namespace {

// The values index the handle table in codecLibrary, so the order here and the order of its dlopen
// calls must change together; the last entry only sizes the table.
enum CodecLibrary { kAvUtil, kAvCodec, kAvFormat, kSwScale, kCodecLibraryCount };

// Joins adjacent literals into a file name: "avcodec" with major version 60 gives
// "libavcodec.so.60". The major comes from the headers compiled against, because the callers
// access FFmpeg's structs directly and another major may lay them out differently.
#define SOLVANE_CODEC_SONAME(name, major) "lib" name ".so." AV_STRINGIFY(major)

// The first call for any library opens all four, and the language makes this static initialisation
// run once even when threads race. A library that fails to open stays null for the rest of the
// process, as nothing tries again. RTLD_NOW makes an unresolved symbol fail here rather than in
// the middle of a capture.
void* codecLibrary(CodecLibrary library) {
  // Dependencies first; the handles stay open for the process's life.
  static void* const handles[kCodecLibraryCount] = {
      dlopen(SOLVANE_CODEC_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL),
      dlopen(SOLVANE_CODEC_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL),
      dlopen(SOLVANE_CODEC_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL),
      dlopen(SOLVANE_CODEC_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL)};
  return handles[library];
}

// Gives null both when the library is absent and when it lacks the symbol, so the forwarders need
// a single test for the two cases.
template <typename Function>
Function* codecFunction(CodecLibrary library, const char* name) {
  // The look-up goes through the library's own handle, which searches that library and its
  // dependencies. A search of the global scope could find the forwarder of the same name in this
  // program and make it call itself.
  void* handle = codecLibrary(library);
  return handle ? reinterpret_cast<Function*>(dlsym(handle, name)) : nullptr;
}

}  // namespace

// Inside a definition the name is the header's declaration, whose type the
// library's symbol has.
#define SOLVANE_CODEC_REAL(library, name) \
  static auto* const real = codecFunction<decltype(name)>(library, #name)
// Expands to two statements, so it has to be the body of a function and cannot follow an unbraced
// `if`. The static pointer belongs to the function it is expanded in: the symbol is looked up on
// that function's first call, and a null result is kept too. The fallback is evaluated only when
// the pointer is null.
#define SOLVANE_CODEC_FORWARD(library, name, fallback, ...) \
  SOLVANE_CODEC_REAL(library, name);                        \
  return real ? real(__VA_ARGS__) : (fallback)
// Without the symbol the call does nothing, so output arguments keep what the caller put in them.
#define SOLVANE_CODEC_FORWARD_VOID(library, name, ...) \
  SOLVANE_CODEC_REAL(library, name);                   \
  if (real) real(__VA_ARGS__)

extern "C" {

// libavutil
void av_channel_layout_default(AVChannelLayout* layout, int channels) {
  SOLVANE_CODEC_FORWARD_VOID(kAvUtil, av_channel_layout_default, layout, channels);
}
// Doing nothing is enough without the library, since av_dict_set then fails and creates no
// dictionary to free.
void av_dict_free(AVDictionary** m) { SOLVANE_CODEC_FORWARD_VOID(kAvUtil, av_dict_free, m); }
int av_dict_set(AVDictionary** pm, const char* key, const char* value, int flags) {
  // AVERROR turns the positive errno value into a negative one, which is how FFmpeg's callers
  // recognise failure.
  SOLVANE_CODEC_FORWARD(kAvUtil, av_dict_set, AVERROR(ENOSYS), pm, key, value, flags);
}
AVFrame* av_frame_alloc(void) { SOLVANE_CODEC_FORWARD(kAvUtil, av_frame_alloc, nullptr); }
void av_frame_free(AVFrame** frame) { SOLVANE_CODEC_FORWARD_VOID(kAvUtil, av_frame_free, frame); }
int av_frame_get_buffer(AVFrame* frame, int align) {
  SOLVANE_CODEC_FORWARD(kAvUtil, av_frame_get_buffer, AVERROR(ENOSYS), frame, align);
}
// The answer is a yes or no, so the fallback is 0, "not writable". A negative code would count as
// true in a plain test.
int av_frame_is_writable(AVFrame* frame) { SOLVANE_CODEC_FORWARD(kAvUtil, av_frame_is_writable, 0, frame); }
int av_frame_make_writable(AVFrame* frame) {
  SOLVANE_CODEC_FORWARD(kAvUtil, av_frame_make_writable, AVERROR(ENOSYS), frame);
}
void av_log_set_level(int level) { SOLVANE_CODEC_FORWARD_VOID(kAvUtil, av_log_set_level, level); }
// Null is the same answer as for exhausted memory, which setExtradata in the muxer already checks
// for.
void* av_mallocz(size_t size) { SOLVANE_CODEC_FORWARD(kAvUtil, av_mallocz, nullptr, size); }
int av_opt_set(void* obj, const char* name, const char* val, int flags) {
  SOLVANE_CODEC_FORWARD(kAvUtil, av_opt_set, AVERROR(ENOSYS), obj, name, val, flags);
}
int av_opt_set_int(void* obj, const char* name, int64_t val, int flags) {
  SOLVANE_CODEC_FORWARD(kAvUtil, av_opt_set_int, AVERROR(ENOSYS), obj, name, val, flags);
}
int av_reduce(int* num, int* den, int64_t n, int64_t d, int64_t max) {
  // The fallback 0 means "not exact" and leaves `num` and `den` untouched. The muxer starts them
  // at 0/1, so it sees a zero rate and takes its millisecond time base.
  SOLVANE_CODEC_FORWARD(kAvUtil, av_reduce, 0, num, den, n, d, max);
}
// Written out because the fallback has to fill the caller's buffer. It returns 0 so that the text
// counts as valid, and snprintf cuts it to `size` with a terminator. For error −38 the message
// takes 52 characters and fits the muxer's 64-byte buffer.
int av_strerror(int error, char* text, size_t size) {
  SOLVANE_CODEC_REAL(kAvUtil, av_strerror);
  if (real) return real(error, text, size);
  if (text && size > 0) std::snprintf(text, size, "the FFmpeg libraries could not be loaded (error %d)", error);
  return 0;
}

// libavcodec
AVPacket* av_packet_alloc(void) { SOLVANE_CODEC_FORWARD(kAvCodec, av_packet_alloc, nullptr); }
void av_packet_free(AVPacket** packet) { SOLVANE_CODEC_FORWARD_VOID(kAvCodec, av_packet_free, packet); }
void av_packet_move_ref(AVPacket* dst, AVPacket* src) {
  SOLVANE_CODEC_FORWARD_VOID(kAvCodec, av_packet_move_ref, dst, src);
}
void av_packet_unref(AVPacket* packet) { SOLVANE_CODEC_FORWARD_VOID(kAvCodec, av_packet_unref, packet); }
AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
  SOLVANE_CODEC_FORWARD(kAvCodec, avcodec_alloc_context3, nullptr, codec);
}
const AVCodec* avcodec_find_encoder_by_name(const char* name) {
  // Null is also the library's answer for an encoder it was built without, so callers handle both
  // cases alike.
  SOLVANE_CODEC_FORWARD(kAvCodec, avcodec_find_encoder_by_name, nullptr, name);
}
void avcodec_free_context(AVCodecContext** context) {
  SOLVANE_CODEC_FORWARD_VOID(kAvCodec, avcodec_free_context, context);
}
int avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) {
  SOLVANE_CODEC_FORWARD(kAvCodec, avcodec_open2, AVERROR(ENOSYS), context, codec, options);
}
int avcodec_receive_packet(AVCodecContext* context, AVPacket* packet) {
  // ENOSYS differs from the EAGAIN and end-of-stream codes with which the library asks for more
  // input or reports a finished drain, so a receive loop can tell this failure from a normal stop.
  SOLVANE_CODEC_FORWARD(kAvCodec, avcodec_receive_packet, AVERROR(ENOSYS), context, packet);
}
int avcodec_send_frame(AVCodecContext* context, const AVFrame* frame) {
  SOLVANE_CODEC_FORWARD(kAvCodec, avcodec_send_frame, AVERROR(ENOSYS), context, frame);
}

// libavformat
const AVOutputFormat* av_guess_format(const char* shortName, const char* fileName, const char* mimeType) {
  // VideoMuxer takes null as "not Matroska"; its next call, which allocates the context, is the
  // one that reports the failure.
  SOLVANE_CODEC_FORWARD(kAvFormat, av_guess_format, nullptr, shortName, fileName, mimeType);
}
int av_interleaved_write_frame(AVFormatContext* s, AVPacket* packet) {
  SOLVANE_CODEC_FORWARD(kAvFormat, av_interleaved_write_frame, AVERROR(ENOSYS), s, packet);
}
int av_write_trailer(AVFormatContext* s) { SOLVANE_CODEC_FORWARD(kAvFormat, av_write_trailer, AVERROR(ENOSYS), s); }
int avformat_alloc_output_context2(AVFormatContext** context, const AVOutputFormat* format, const char* formatName,
                                   const char* fileName) {
  // Written out because the output pointer must be cleared as well as the error returned; a caller
  // that tests or frees the context afterwards then finds null instead of an old value.
  SOLVANE_CODEC_REAL(kAvFormat, avformat_alloc_output_context2);
  if (real) return real(context, format, formatName, fileName);
  if (context) *context = nullptr;
  return AVERROR(ENOSYS);
}
void avformat_free_context(AVFormatContext* s) { SOLVANE_CODEC_FORWARD_VOID(kAvFormat, avformat_free_context, s); }
AVStream* avformat_new_stream(AVFormatContext* s, const AVCodec* codec) {
  SOLVANE_CODEC_FORWARD(kAvFormat, avformat_new_stream, nullptr, s, codec);
}
int avformat_write_header(AVFormatContext* s, AVDictionary** options) {
  SOLVANE_CODEC_FORWARD(kAvFormat, avformat_write_header, AVERROR(ENOSYS), s, options);
}
// The library's version also sets `*s` to null; the fallback leaves it as it is.
int avio_closep(AVIOContext** s) { SOLVANE_CODEC_FORWARD(kAvFormat, avio_closep, AVERROR(ENOSYS), s); }
int avio_open(AVIOContext** s, const char* url, int flags) {
  SOLVANE_CODEC_FORWARD(kAvFormat, avio_open, AVERROR(ENOSYS), s, url, flags);
}

// libswscale
void sws_freeContext(SwsContext* context) { SOLVANE_CODEC_FORWARD_VOID(kSwScale, sws_freeContext, context); }
const int* sws_getCoefficients(int colorspace) {
  SOLVANE_CODEC_FORWARD(kSwScale, sws_getCoefficients, nullptr, colorspace);
}
SwsContext* sws_getContext(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH, AVPixelFormat dstFormat,
                           int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param) {
  SOLVANE_CODEC_FORWARD(kSwScale, sws_getContext, nullptr, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags,
                        srcFilter, dstFilter, param);
}
int sws_scale(SwsContext* context, const uint8_t* const src[], const int srcStride[], int srcY, int srcH,
              uint8_t* const dst[], const int dstStride[]) {
  // Success gives the height of the output slice, so a negative value cannot be mistaken for a row
  // count.
  SOLVANE_CODEC_FORWARD(kSwScale, sws_scale, AVERROR(ENOSYS), context, src, srcStride, srcY, srcH, dst, dstStride);
}
int sws_setColorspaceDetails(SwsContext* context, const int inverse[4], int srcRange, const int table[4],
                             int dstRange, int brightness, int contrast, int saturation) {
  // Negative, like the library's own answer for a conversion that does not support these settings.
  SOLVANE_CODEC_FORWARD(kSwScale, sws_setColorspaceDetails, AVERROR(ENOSYS), context, inverse, srcRange, table,
                        dstRange, brightness, contrast, saturation);
}

}  // extern "C"
