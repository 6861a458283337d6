/*
 * Checks the byte size of a pixel for each known format code, and that codes just outside the
 * known ranges give 0.
 */
#include "utils/image/pixel_format.h"

#include <gtest/gtest.h>

namespace {

TEST(PixelFormat, BytesPerPixel) {
  const struct {
    int code, bytes;
  } table[] = {{100, 1}, {101, 2}, {102, 4}, {103, 2},  {104, 4}, {200, 3}, {201, 6}, {202, 6}, {203, 12},
               {300, 4}, {301, 8}, {302, 8}, {303, 16}, {0, 0},   {105, 0}, {304, 0}, {-1, 0}};
  for (const auto& e : table) EXPECT_EQ(ZUtils::getPixelFormatSize(e.code), e.bytes) << e.code;
}

}  // namespace
