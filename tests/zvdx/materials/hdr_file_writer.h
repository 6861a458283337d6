#pragma once
// Writes Radiance RGBE images for tests, in the scanline form asked for, so
// that readers meet files of every form without sample files.
#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace zvdx::testing {

enum class HdrScanlines { Flat, OldRunLength, RunLength };

// `pixels`: scanlines in file order. OldRunLength repeats the previous pixel
// with the (1, 1, 1, n) marker wherever a pixel equals the one before it.
inline std::string encodeHdr(int w, int h, const std::vector<std::array<uint8_t, 4>>& pixels,
                             HdrScanlines form, const std::string& resolution) {
  std::string out =
      "#?RADIANCE\n# made by a test\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n" + resolution + "\n";
  for (int y = 0; y < h; ++y) {
    const std::array<uint8_t, 4>* row = &pixels[size_t(y) * size_t(w)];
    if (form == HdrScanlines::RunLength) {
      out += {char(2), char(2), char(w >> 8), char(w & 255)};
      for (int c = 0; c < 4; ++c) {
        int x = 0;
        while (x < w) {
          int run = 1;
          while (x + run < w && run < 127 && row[x + run][c] == row[x][c]) ++run;
          if (run >= 3) {
            out += {char(128 + run), char(row[x][c])};
            x += run;
            continue;
          }
          // A literal stretch up to the next run of three or the 128 limit.
          int n = 0;
          while (x + n < w && n < 128 &&
                 !(x + n + 2 < w && row[x + n][c] == row[x + n + 1][c] && row[x + n][c] == row[x + n + 2][c]))
            ++n;
          if (n == 0) n = 1;
          out += char(n);
          for (int i = 0; i < n; ++i) out += char(row[x + i][c]);
          x += n;
        }
      }
    } else {
      for (int x = 0; x < w; ++x) {
        if (form == HdrScanlines::OldRunLength && x > 0 && row[x] == row[x - 1]) {
          int n = 1;
          while (x + n < w && n < 255 && row[x + n] == row[x - 1]) ++n;
          out += {char(1), char(1), char(1), char(n)};
          x += n - 1;
          continue;
        }
        for (int c = 0; c < 4; ++c) out += char(row[x][c]);
      }
    }
  }
  return out;
}

inline void writeHdrFile(const std::string& path, int w, int h,
                         const std::vector<std::array<uint8_t, 4>>& pixels,
                         HdrScanlines form = HdrScanlines::RunLength) {
  std::ofstream(path, std::ios::binary)
      << encodeHdr(w, h, pixels, form, "-Y " + std::to_string(h) + " +X " + std::to_string(w));
}

}  // namespace zvdx::testing
