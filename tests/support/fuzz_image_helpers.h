#pragma once
// What the image-reader fuzz targets share: a broken promise aborts, the
// input goes to a scratch file for the file readers, and a read image is
// checked for its shape and compared with a second read.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/fuzz_expect.h"
#include "support/image_sink.h"
#include "utils/core/error_code.h"
#include "utils/image/image_decode_limit.h"
#include "utils/image/img_info.h"

namespace fuzzsupport {

// Sinks refuse more pixels than this, as a sink without memory would.
inline constexpr int64_t kMaxPixels = int64_t(1) << 20;

// The readers' decode limit here: far below the 2 GB one allocation may take
// under the fuzzer, so that a reader that lets a library ask for more than
// the image's own samples shows as a report, not as a large image.
inline constexpr int64_t kFuzzDecodeLimit = int64_t(256) << 20;
inline const bool kFuzzDecodeLimitSet = [] {
  ZUtils::setImageDecodeLimit(kFuzzDecodeLimit);
  return true;
}();

// The input as a file of this process, named with the extension given.
inline std::string writeScratch(const uint8_t* data, size_t size, const char* extension) {
  const std::string path = "/tmp/solvane_fuzz_" + std::to_string(getpid()) + extension;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

// A failure names a code of the image error table; a success filled the
// whole declared image, every pixel of it, and nothing outside it.
inline void expectShape(const ZUtils::ErrorCode& e, const testsupport::RecordingImgBuffer& sink,
                        const char* what) {
  expect(sink.outsideWrites == 0, "no pixel outside the image");
  if (e.code() != 0) {
    expect(e.code() >= 1 && e.code() <= 7, "a failure carries an image error code");
    // The refusal's own words; a library's message may quote the file's text.
    const char* tail = " an image may take";
    const char* message = e.record() ? e.record()->message : "";
    const size_t n = std::strlen(message), t = std::strlen(tail);
    const bool overLimit = e.code() == 4 && n >= t && std::strcmp(message + n - t, tail) == 0;
    expect(!overLimit || !sink.allocated, "an image over the decode limit is refused unsized");
    return;
  }
  expect(sink.allocated || sink.width == 0 || sink.height == 0, what);
  expect(sink.width >= 0 && sink.height >= 0 && int64_t(sink.width) * sink.height <= kMaxPixels,
         "size the sink took");
  expect(!sink.allocated || sink.unwrittenPixels() == 0, "a read image writes every pixel");
}

inline bool samePixels(const testsupport::RecordingImgBuffer& a, const testsupport::RecordingImgBuffer& b) {
  if (a.width != b.width || a.height != b.height || a.packed != b.packed || a.isFloat != b.isFloat)
    return false;
  for (size_t i = 0; i < a.floats.size(); ++i) {
    const ZUtils::AColor &x = a.floats[i], &y = b.floats[i];
    for (int k = 0; k < 4; ++k)
      if (!(x[k] == y[k] || (x[k] != x[k] && y[k] != y[k]))) return false;
  }
  return true;
}

}  // namespace fuzzsupport
