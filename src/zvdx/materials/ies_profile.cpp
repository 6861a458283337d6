/*
 * Parses an IES photometric text file into two angle lists and a candela table, and sums up its
 * symmetry and luminous shape as flag bits. Loading fixes the numeric locale and then reads
 * strictly in file order: keyword lines up to TILT, the numeric header, vertical angles,
 * horizontal angles, intensities. Each number goes through the separator and number readers, and
 * each count is checked against the bytes left before memory is allocated for it. A failure
 * returns at once and may leave the profile partly filled; the next parse starts by clearing it.
 */
#include "zvdx/materials/ies_profile.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/zorv/zorv_alloc.h"
#include "utils/core/numeric_c_locale.h"
#include "utils/core/text_conversion.h"

namespace zvdx {
namespace {

constexpr float kPi = 3.1415927f;

// The message goes in as an argument and not as the format, so a percent sign in it would print as
// it is.
ZUtils::ErrorCode iesError(const char* message) { return ZUtils::ErrorCode(nullptr, -1, "%s", message); }

// Compares fixed characters, so the result does not depend on the locale and negative char values
// are fine.
bool iesSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Zero-filled room for count angles, with the coarse entries in front when
// the list is long; the angles start at the returned pointer.
float* allocateAngles(int32_t count, int32_t& coarse) {
  coarse = count > kIESCoarseThreshold ? kIESCoarseEntries : 0;
  const size_t n = size_t(count) + size_t(coarse);
  auto* block = static_cast<float*>(zorv::allocate(n * sizeof(float)));
  if (!block) return nullptr;
  std::memset(block, 0, n * sizeof(float));
  // The caller gets a pointer past the coarse entries, not the start of the block. Only
  // freeAngles, given the same coarse count, can step back and free it.
  return block + coarse;
}

void freeAngles(float*& angles, int32_t coarse) {
  if (angles) zorv::free(angles - coarse);
  angles = nullptr;
}

// Entry 0 the last angle, entry k the angle at count * (16 - k) / 16.
void buildCoarseIndex(float* angles, int32_t count) {
  // The coarse entries sit just below the first angle, from the highest down: with 1600 angles,
  // entry 1 is angles[1500] and entry 15 is angles[100]. The 64-bit product keeps large counts
  // from overflowing.
  float* coarse = angles - kIESCoarseEntries;
  coarse[0] = angles[count - 1];
  for (int k = 1; k < kIESCoarseEntries; ++k)
    coarse[k] = angles[int64_t(count) * (kIESCoarseEntries - k) / kIESCoarseEntries];
}

bool readFloats(FILE* file, float* out, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    if (!iesReadFloat(file, out[i])) return false;
  return true;
}

// Measures by seeking to the end and back, so the read position is kept. A failed seek gives 0,
// which makes the callers refuse any positive count.
int64_t bytesLeft(FILE* file) {
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
  return end > here ? int64_t(end - here) : 0;
}

// Closes the file on every early return from parse.
struct FileCloser {
  FILE* file;
  ~FileCloser() {
    if (file) std::fclose(file);
  }
};

// Column or row of the sign table: 0 negative, 1 zero, 2 positive.
int signIndex(float x) { return x < 0.0f ? 0 : (x > 0.0f ? 2 : 1); }

}  // namespace

// The buffer must hold 512 bytes. The line keeps its terminator, and a longer line arrives in
// pieces over several calls.
bool iesReadLine(FILE* file, char* buffer) {
  if (!std::fgets(buffer, 512, file)) {
    buffer[0] = 0;
    return false;
  }
  const size_t n = std::strlen(buffer);
  for (size_t k = 0; k + 1 < n; ++k) {
    // For "A\rB\n", n is 4 and k is 1: the file moves back 2 bytes, so the next call reads "B\n".
    // Stepping back by characters relies on the file being open in binary mode.
    if (buffer[k] == '\r' && buffer[k + 1] != '\n') {
      // A bare carriage return ends the line; the rest is the next one.
      std::fseek(file, -long(n - k - 1), SEEK_CUR);
      buffer[k + 1] = 0;
      break;
    }
  }
  return true;
}

bool iesSkipSeparators(FILE* file) {
  bool comma = false;
  for (;;) {
    const int c = std::getc(file);
    if (c == EOF) return false;
    if (iesSpace(c)) continue;
    // One comma may separate two numbers. In "1,,2" the second comma is put back, and the number
    // read that follows fails on it.
    if (c == ',' && !comma) {
      comma = true;
      continue;
    }
    std::ungetc(c, file);
    return true;
  }
}

bool iesReadInt(FILE* file, int& value) { return iesSkipSeparators(file) && std::fscanf(file, "%i", &value) == 1; }

bool iesReadFloat(FILE* file, float& value) {
  return iesSkipSeparators(file) && std::fscanf(file, "%f", &value) == 1;
}

void IESProfile::clear() {
  freeAngles(horizontalAngles, horizontalCoarse);
  freeAngles(verticalAngles, verticalCoarse);
  if (candela) zorv::free(candela);
  candela = nullptr;
  flags = 2;
  photometricType = 2;
  // The coarse counts may be reset only after the lists are freed, because freeAngles needs them
  // to find the start of each block.
  horizontalCount = horizontalCoarse = verticalCount = verticalCoarse = 0;
  maxIntensity = 1.0f;
  rotated = 0;
  rotation = 0.0f;
  lastHorizontal = firstHorizontal = 0.0f;
  lumens = 0.0f;
  cachedFlux = -1.0f;
  width = length = height = 0.0f;
}

ZUtils::ErrorCode IESProfile::load(const char* path) {
  // The scanf family takes its decimal point from the locale; where that is a comma, "0.5" would
  // stop after the 0. The object must live until parse returns.
  ZUtils::NumericCLocale numeric;
  return parse(path);
}

ZUtils::ErrorCode IESProfile::parse(const char* path) {
  clear();
  if (!path) return iesError("No IES profile specified");
  FileCloser closer{ZUtils::fopenUtf8(path, "rb")};
  FILE* file = closer.file;
  if (!file) return ZUtils::ErrorCode(nullptr, -1, "Cannot open IES profile \"%s\"", path);

  char line[512];
  int32_t fileFormat = 0;
  for (;;) {
    if (!iesReadLine(file, line)) return ZUtils::ErrorCode(nullptr, -1, "File \"%s\" does not contain photometric data", path);
    // This mark decides how classifyShape reads the sizes: by comparing values when it is found,
    // by signs alone otherwise.
    if (std::strstr(line, "LM-63-2002")) fileFormat = 1;
    if (strncasecmp(line, "TILT=", 5) == 0) break;
  }
  char word[512] = {};
  if (std::strncmp(line, "TILT=", 5) == 0) {
    const char* p = line + 5;
    while (*p == ' ' || *p == '\t') ++p;
    size_t n = 0;
    while (p[n] && !iesSpace(p[n])) ++n;
    // The line holds at most 511 characters and 5 are already passed, so the word and its zero
    // fit.
    std::memcpy(word, p, n);
    word[n] = 0;
  }
  if (strcasecmp(word, "INCLUDE") == 0) {
    // Lamp geometry, angle count, angles, factors: read past, not applied.
    for (int k = 0; k < 4; ++k)
      if (!iesReadLine(file, line)) return ZUtils::ErrorCode(nullptr, -1, "Error in IES profile format \"%s\"", path);
    // Looks one character ahead, so a file that ends after the tilt block is reported as a format
    // error and not as a missing lamp count.
    const int next = std::getc(file);
    if (next == EOF || std::ferror(file)) return ZUtils::ErrorCode(nullptr, -1, "Error in IES profile format \"%s\"", path);
    std::ungetc(next, file);
  }

  int lamps = 0, units = 0, type = 0;
  float lumensPerLamp = 0.0f, multiplier = 0.0f, ballast = 0.0f, reserved = 0.0f, watts = 0.0f;
  if (!iesReadInt(file, lamps)) return iesError("Error reading number of lamps");
  if (!iesReadFloat(file, lumensPerLamp)) return iesError("Error reading lumens per lamp");
  if (!iesReadFloat(file, multiplier)) return iesError("Error reading candela multiplier");
  if (!iesReadInt(file, verticalCount)) return iesError("Error reading number of vertical angles");
  if (!iesReadInt(file, horizontalCount)) return iesError("Error reading number of horizontal angles");
  if (!iesReadInt(file, type)) return iesError("Error reading photometric type");
  if (!iesReadInt(file, units)) return iesError("Error reading units type");
  if (!iesReadFloat(file, width)) return iesError("Error reading width");
  if (!iesReadFloat(file, length)) return iesError("Error reading length");
  if (!iesReadFloat(file, height)) return iesError("Error reading height");

  photometricType = type;
  // The flags take only types 1 to 3, while photometricType keeps the number as read: a 7 there
  // leaves the type bits 0.
  flags = (flags & ~(kIESTypeMask | kIESFormatMask)) | (uint32_t(fileFormat) << kIESFormatShift) |
          (type >= 1 && type <= 3 ? uint32_t(type) : 0u);
  // Moves a lone negative length into the width: sizes 0, -0.5, 0 become -0.5, 0, 0. This has to
  // happen before the shape is classified.
  if (width == 0.0f && height == 0.0f && length < 0.0f) {
    width = length;
    length = 0.0f;
  }
  // Two lamps of 1200 lumens give 2400. A negative value per lamp makes the total negative, and
  // the end of parse then replaces it with the integrated flux.
  lumens = float(lamps) * lumensPerLamp;
  if (units == 1) flags = (flags & ~kIESMeters) | kIESFeet;
  // Reads the format bits and may rewrite width and length, so both must be set by now.
  classifyShape();

  if (!iesReadFloat(file, ballast)) return iesError("Error reading ballast factor");
  // This value and the watts are read only to move past them; the ballast factor scales the
  // intensities below.
  if (!iesReadFloat(file, reserved)) return iesError("Error reading reserved value");
  if (!iesReadFloat(file, watts)) return iesError("Error reading input watts");

  // Without angles every lookup would read outside the tables.
  if (verticalCount < 1)
    return ZUtils::ErrorCode(nullptr, -1, "Invalid number of vertical angles %d in IES profile", verticalCount);
  if (horizontalCount < 1)
    return ZUtils::ErrorCode(nullptr, -1, "Invalid number of horizontal angles %d in IES profile", horizontalCount);

  // The counts come from the file: a list that cannot fit in the bytes left
  // (every value takes one at least) fails before anything is allocated.
  const int32_t vCount = verticalCount, hCount = horizontalCount;
  verticalCount = horizontalCount = 0;  // until their lists exist
  if (int64_t(vCount) > bytesLeft(file)) return iesError("Error reading vertical angle");
  verticalAngles = allocateAngles(vCount, verticalCoarse);
  if (!verticalAngles) return iesError("Error reading vertical angle");
  verticalCount = vCount;
  if (!readFloats(file, verticalAngles, vCount)) return iesError("Error reading vertical angle");
  // Copies angles out of the list, so it must follow the read.
  if (verticalCoarse) buildCoarseIndex(verticalAngles, vCount);

  if (int64_t(hCount) > bytesLeft(file)) return iesError("Error reading horizontal angle");
  horizontalAngles = allocateAngles(hCount, horizontalCoarse);
  if (!horizontalAngles) return iesError("Error reading horizontal angle");
  horizontalCount = hCount;
  if (!readFloats(file, horizontalAngles, hCount)) return iesError("Error reading horizontal angle");
  if (horizontalCoarse) buildCoarseIndex(horizontalAngles, hCount);

  lastHorizontal = horizontalAngles[hCount - 1];
  firstHorizontal = horizontalAngles[0];
  rotated = 0;
  rotation = 0.0f;
  flags &= ~(kIESMirrored | kIESBilateral | kIESQuadrant | kIESRotational);
  // The last horizontal angle tells how much of the circle the file lists: 0 means symmetry about
  // the axis, 90 a quadrant, 180 a half, and 360 sets no flag. The small tolerances absorb
  // rounding in the text.
  if (type == 1) {
    if (lastHorizontal < 1e-6f) {
      flags |= kIESRotational;
    } else if (lastHorizontal < 90.001f) {
      flags |= kIESBilateral | kIESQuadrant;
    } else if (lastHorizontal < 180.001f) {
      flags |= kIESBilateral;
    } else if (std::fabs(lastHorizontal - 270.0f) < 1e-6f && std::fabs(firstHorizontal - 90.0f) < 0.001f) {
      // A list from 90 to 270 is also a half, but turned by a quarter, which the rotation records.
      flags |= kIESBilateral;
      rotated = 1;
      rotation = kPi / 2.0f;
    }
  } else if (type == 2 || type == 3) {
    // A list from 0 to 90 covers one side only; one that starts at -90 gives both sides and gets
    // no flag.
    if (std::fabs(firstHorizontal) < 1e-5f && lastHorizontal <= 90.0001f) flags |= kIESBilateral;
  }

  // Computed in 64 bits, since two large counts, such as 65536 x 65536, would overflow 32.
  const int64_t values = int64_t(hCount) * vCount;
  if (values > bytesLeft(file)) return iesError("Error reading intensity value");
  candela = static_cast<float*>(zorv::allocate(size_t(values) * sizeof(float)));
  if (!candela) return iesError("Error reading intensity value");
  // Replaces the 1 set by clear, so a table of zeros reports a maximum of 0.
  maxIntensity = 0.0f;
  for (int64_t k = 0; k < values; ++k) {
    float value = 0.0f;
    if (!iesReadFloat(file, value)) {
      // A failed profile is never looked up, but keep it harmless.
      std::fill(candela + k, candela + values, 0.0f);
      return iesError("Error reading intensity value");
    }
    // Stored ready to use: 1000 with a ballast factor of 0.95 and a multiplier of 1 becomes 950.
    candela[k] = value * ballast * multiplier;
    maxIntensity = std::max(maxIntensity, candela[k]);
  }
  std::fclose(file);
  // Keeps the closer from closing the file a second time.
  closer.file = nullptr;
  // Comes last because the flux is integrated from the angles and intensities just read.
  if (lumens <= 0.0f) lumens = integratedFlux();
  return {};
}

void IESProfile::classifyShape() {
  // The tests use copies, so rewriting width or length below does not change which case is chosen.
  const float W = width, L = length, H = height;
  int32_t code = kIESPoint;
  if (format() == 1) {
    if (H < 0.0f) {
      if (L == 0.0f) {
        // Equality marks a round shape: -0.3, 0, -0.3 is a circle, while -0.3, 0, -0.5 is an
        // ellipse.
        if (W == H) {
          code = kIESVerticalCircle;
        } else {
          code = kIESVerticalEllipse;
          width = -std::fabs(W);
        }
      } else if (W >= 0.0f) {
        // L equals H only when both are negative, which means a round cross-section: W 1.2 with L
        // and H at -0.1 is a cylinder along the width.
        code = L == H ? kIESCylinderAlongWidth : kIESEllipticCylinderAlongWidth;
      } else if (L < 0.0f) {
        // All three are negative here; equal values make a sphere, others an ellipsoid.
        if (W == L && L == H) {
          code = kIESSphere;
        } else {
          code = kIESEllipsoidAlongLength;
          length = std::fabs(L);
        }
      } else {
        code = W == H ? kIESCylinderAlongLength : kIESEllipticCylinderAlongLength;
      }
    } else if (H > 0.0f) {
      if (W >= 0.0f) {
        code = kIESCuboid;
        length = std::fabs(L);
      } else if (W == L) {
        // Both are negative and equal, so either one is the diameter.
        code = kIESVerticalCylinder;
      } else {
        code = kIESEllipticCylinder;
        length = -std::fabs(L);
      }
    } else {
      if (W < 0.0f) {
        if (W == L) {
          code = kIESCircle;
        } else {
          code = kIESEllipseAlongLength;
          length = std::fabs(L);
        }
      } else if (W == 0.0f) {
        // With no width and no height the result is a point, whatever the length.
        code = kIESPoint;
      } else {
        code = kIESRectangle;
        length = std::fabs(L);
      }
    }
  } else {
    // Older files: the signs alone, W and L by column, H by row.
    static constexpr int8_t kBySigns[3][9] = {
        {0, 3, 9, 0, 0, 5, 10, 6, 0},
        {0, 2, 7, 0, 0, 1, 8, 1, 1},
        {0, 4, 7, 0, 16, 16, 8, 16, 16},
    };
    // Sizes W -0.5, L 0, H 0 pick row 1, column 0 * 3 + 1, which gives code 2. Width and length
    // keep their signs on this path.
    code = kBySigns[signIndex(H)][signIndex(W) * 3 + signIndex(L)];
  }
  // Replaces the shape bits alone; type, format and unit bits stay as parse set them.
  flags = (flags & ~kIESShapeMask) | (uint32_t(code) << kIESShapeShift);
}

}  // namespace zvdx
