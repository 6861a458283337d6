#pragma once
// What a reader may ask to hold for one image's samples. A few damaged bytes
// of a header can declare gigabytes (a palette image of 65535 samples a
// pixel), which the reader, or the library it hands the file to, would
// allocate before finding the data missing. So every reader bounds the
// decode by the image's own width x height x channels x sample size before
// it allocates or calls the library, against one limit the reason names.
#include <cstdint>

#include "utils/core/error_code.h"

namespace ZUtils {

inline constexpr int64_t kDefaultImageDecodeLimit = int64_t(8) << 30;

// The limit in bytes: kDefaultImageDecodeLimit unless set; setting 0 or less
// brings the default back. Process-wide.
int64_t imageDecodeLimit();
void setImageDecodeLimit(int64_t bytes);

// The bytes of width x height pixels of `channels` samples of
// `bitsPerSample` bits, each row rounded up to whole bytes; saturates
// instead of overflowing, and a size of 0 or less gives 0.
int64_t imageDecodeBytes(int64_t width, int64_t height, int64_t channels, int64_t bitsPerSample);

// Empty when those samples fit the limit; else code 4 ("cannot allocate
// memory") from `where`, whose message gives the image's size and the
// limit, such as "13 x 32272 pixels of 65535 x 8 bits need 25.6 GiB, more
// than the 8 GiB an image may take".
ErrorCode checkImageDecodeSize(const char* where, int64_t width, int64_t height, int64_t channels,
                               int64_t bitsPerSample);

}  // namespace ZUtils
