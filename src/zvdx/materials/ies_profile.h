#pragma once
// One IES photometric profile (IESNA LM-63 text) in memory: the angle lists,
// the candela table, lumens, the luminous opening and its shape, and the
// lookups that turn a direction in the luminaire's frame into intensity / pi.
// In that frame -z is the main emission direction; type C measures vertical
// angles from -z and horizontal angles from +x towards +y, types B and A
// both from -z.
#include <cstdint>
#include <cstdio>

#include "utils/core/error_code.h"
#include "utils/core/vector.h"

namespace ZUtils {
class ThreadManager;
}

namespace zvdx {

enum IESFlags : uint32_t {
  kIESTypeMask = 3,  // 1 type C, 2 type B, 3 type A
  kIESBilateral = 1u << 2,
  kIESQuadrant = 1u << 3,
  kIESRotational = 1u << 4,
  kIESFeet = 1u << 5,
  kIESMeters = 1u << 6,  // never set by the reader
  kIESMirrored = 1u << 7,
  kIESFormatShift = 8,  // 1: LM-63-2002
  kIESFormatMask = 3u << kIESFormatShift,
  kIESShapeShift = 10,
  kIESShapeMask = 31u << kIESShapeShift,
};

// Luminous-opening shapes.
enum IESShape : int32_t {
  kIESPoint = 0,
  kIESRectangle = 1,
  kIESCircle = 2,
  kIESSphere = 3,
  kIESVerticalCylinder = 4,
  kIESCylinderAlongLength = 5,
  kIESCylinderAlongWidth = 6,
  kIESEllipseAlongLength = 7,
  kIESEllipseAlongWidth = 8,
  kIESEllipsoidAlongLength = 9,
  kIESEllipsoidAlongWidth = 10,
  kIESEllipticCylinder = 11,
  kIESEllipticCylinderAlongLength = 12,
  kIESEllipticCylinderAlongWidth = 13,
  kIESVerticalCircle = 14,
  kIESVerticalEllipse = 15,
  kIESCuboid = 16,
};

// Lists longer than this get a 16-entry coarse index in front of them.
inline constexpr int kIESCoarseThreshold = 112;
inline constexpr int kIESCoarseEntries = 16;

class IESProfile {
 public:
  IESProfile() { clear(); }
  ~IESProfile() { clear(); }
  IESProfile(const IESProfile&) = delete;
  IESProfile& operator=(const IESProfile&) = delete;

  // Frees the tables; type B, no symmetry, maxIntensity 1, no cached flux.
  // threadManager is kept.
  void clear();
  // parse under the C numeric locale; the caller's locale is restored.
  ZUtils::ErrorCode load(const char* path);
  // Every failure is one record: no function name, code -1.
  ZUtils::ErrorCode parse(const char* path);
  // The shape code from width, length and height; some shapes rewrite a
  // dimension's sign.
  void classifyShape();

  int32_t shape() const { return int32_t((flags & kIESShapeMask) >> kIESShapeShift); }
  int32_t format() const { return int32_t((flags & kIESFormatMask) >> kIESFormatShift); }
  bool feet() const { return (flags & kIESFeet) != 0; }

  // max(0, interpolated candela) / pi in a unit direction; mode 1 bilinear,
  // 2 smooth. 1 everywhere without a table or for photometric types other
  // than 1 to 3. Only reads the profile.
  float evaluate(const ZUtils::Vector& direction, int mode) const;

  // The largest i with angles[i] <= x (0 below the first, count - 1 above
  // the last).
  static int findInterval(const float* angles, int count, float x);
  // The same, narrowed first by the 16 coarse entries.
  static int findIntervalCoarse(const float* coarse, const float* angles, int count, float x);
  // The horizontal sample after index i: its angle, and its index in `next`.
  float nextHorizontalAngle(int i, int& next) const;

  float bilinearLookup(float h, float v, int i, int j) const;
  float smoothLookup(float h, float v, int i, int j) const;
  float smoothLookupHorizontal(float h, float v, int i, int j) const;
  float smoothLookupVertical(float h, float v, int i, int j) const;
  // The curve through P0..P3 between P1 and P2, at x.
  static float curveSegment(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3,
                            float x);

  // Lumens over the sphere from a million bilinear lookups, on the pool when
  // there is one; computed once and cached. One caller at a time.
  float integratedFlux();

  float candelaAt(int h, int v) const { return candela[int64_t(h) * verticalCount + v]; }
  const float* horizontalCoarseIndex() const { return horizontalCoarse ? horizontalAngles - kIESCoarseEntries : nullptr; }
  const float* verticalCoarseIndex() const { return verticalCoarse ? verticalAngles - kIESCoarseEntries : nullptr; }

  uint32_t flags = 0;
  ZUtils::ThreadManager* threadManager = nullptr;
  int32_t horizontalCount = 0;
  int32_t horizontalCoarse = 0;
  float* horizontalAngles = nullptr;  // degrees, after the coarse entries of its allocation
  int32_t verticalCount = 0;
  int32_t verticalCoarse = 0;
  float* verticalAngles = nullptr;
  float* candela = nullptr;  // horizontal index x verticalCount + vertical index
  float maxIntensity = 1.0f;
  int32_t rotated = 0;
  float rotation = 0.0f;  // radians, added to type C horizontal angles
  float lastHorizontal = 0.0f;
  float firstHorizontal = 0.0f;
  float lumens = 0.0f;
  float cachedFlux = -1.0f;  // the integrated flux, -1 until computed
  float width = 0.0f;
  float length = 0.0f;
  float height = 0.0f;
  // As read: the flags hold 1 to 3 only, and other values must not pass for
  // one of them.
  int32_t photometricType = 2;

 private:
  float horizontalCurve(float h, int i, int b) const;
  int horizontalInterval(float h) const;
  int verticalInterval(float v) const;
};

// Token readers on an open profile file.
// One line of at most 511 characters into buffer (512 bytes); a bare
// carriage return ends a line. False at the end of the file.
bool iesReadLine(FILE* file, char* buffer);
// White space and at most one comma; false when the file ends first.
bool iesSkipSeparators(FILE* file);
bool iesReadInt(FILE* file, int& value);
bool iesReadFloat(FILE* file, float& value);

}  // namespace zvdx
