/*
 * Checks the texts given for image error codes and the records built from them. A code maps to a
 * fixed name, makeImgError wraps that name in an error record, and describeImgError writes the
 * name, a colon and the error's own text into a caller's buffer. Code 0 stands for success and
 * yields an empty error without a record.
 */
#include "utils/image/img_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using ZUtils::ErrorCode;

TEST(ImgError, NamesOfTheCodes) {
  const char* const names[] = {"no error",
                               "cannot open file",
                               "error reading file",
                               "error in file format",
                               "cannot allocate memory",
                               "format is not supported",
                               "internal error",
                               "error writing file"};
  for (int code = 0; code < 8; ++code) EXPECT_STREQ(ZUtils::getImgErrorName(code), names[code]);
  for (int code : {8, -1, 1000}) EXPECT_STREQ(ZUtils::getImgErrorName(code), "unknown error");
}

TEST(ImgError, MakeImgErrorGivesOneRecordOrNone) {
  const ErrorCode none = ZUtils::makeImgError(0);
  EXPECT_TRUE(none.isEmpty());
  EXPECT_STREQ(ZUtils::getImgErrorString(none), "no error");

  const ErrorCode e = ZUtils::makeImgError(3);
  ASSERT_FALSE(e.isEmpty());
  EXPECT_EQ(e.code(), 3);
  // An error made from a bare code knows neither a place nor an underlying cause, so both pointers
  // are null.
  EXPECT_EQ(e.record()->where, nullptr);
  EXPECT_STREQ(e.record()->message, "error in file format");
  EXPECT_EQ(e.record()->cause, nullptr);
  EXPECT_STREQ(ZUtils::getImgErrorString(e), "error in file format");
}

TEST(ImgError, DescribePrefixesTheChainText) {
  const ErrorCode e("LoadImageFile", 1, "Cannot open \"%s\"", "a.png");
  char buffer[256];
  ZUtils::describeImgError(e, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), std::string("cannot open file: ") + e.toString().ptr());

  ZUtils::describeImgError(ErrorCode(), buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), std::string("no error: ") + ErrorCode().toString().ptr());
}

TEST(ImgError, DescribeNeverWritesPastTheBuffer) {
  const ErrorCode e("LoadImageFile", 1, "Cannot open \"%s\"", "a.png");
  // The prefix has 18 characters: 18 cuts its last one to fit the terminator, 19 holds it exactly,
  // and 25 leaves room for 6 characters of the chain text. Size 1 gives an empty string.
  for (int n : {1, 5, 17, 18, 19, 25}) {
    char buffer[64];
    // The filler makes a write at or beyond byte n visible, while the real array is large enough
    // to inspect afterwards.
    std::memset(buffer, '#', sizeof buffer);
    ZUtils::describeImgError(e, buffer, n);
    EXPECT_LT(int(std::strlen(buffer)), n) << n;
    for (int i = n; i < 64; ++i) ASSERT_EQ(buffer[i], '#') << "byte " << i << " for n " << n;
    EXPECT_EQ(std::string("cannot open file: ").substr(0, std::min<size_t>(size_t(n - 1), 18)),
              std::string(buffer).substr(0, 18))
        << n;
  }
  char small[10];
  ZUtils::describeImgError(e, small, sizeof small);
  EXPECT_STREQ(small, "cannot op");
}

}  // namespace
