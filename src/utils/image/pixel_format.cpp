/*
 * Gives the bytes per pixel of each format code. The last digit alone does not fix the component
 * size: 102 takes 4 bytes, 202 takes 3 x 2.
 */
#include "utils/image/pixel_format.h"

namespace ZUtils {

int getPixelFormatSize(PixelFormat code) {
  switch (code) {
    case 100:
      return 1;
    case 101:
      return 2;
    case 102:
      return 4;
    case 103:
      return 2;
    case 104:
      return 4;
    case 200:
      return 3;
    case 201:
      return 6;
    case 202:
      return 6;
    case 203:
      return 12;
    case 300:
      return 4;
    case 301:
      return 8;
    case 302:
      return 8;
    case 303:
      return 16;
    default:
      return 0;
  }
}

}  // namespace ZUtils
