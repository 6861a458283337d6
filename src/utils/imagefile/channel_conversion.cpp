/*
 * Converts rows of rendered samples into the pixel layouts that image writers and displays ask
 * for, and enlarges half-resolution rows to full size. convertChannelPixels picks a small source
 * adaptor for the sample kind, and convertRun, shared by the adaptors, writes the requested format
 * through it. Integers take their own route and reach convertRun only after idToColor has turned
 * them into colours. The upsampling overloads are a separate step: they blend stored samples into
 * plain arrays of the types the adaptors read. Nothing here keeps state between calls.
 */
#include "utils/imagefile/channel_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "utils/imagefile/get_channel_pixels_cb.h"
#include "utils/core/mbv_table.h"
#include "utils/core/vector.h"
#include "utils/core/vector2.h"

namespace ZUtils {
namespace {

constexpr float kThird = 0.33333334f;

// NaN counts as 0.
inline float clamp01(float v) {
  v = v > 0.0f ? v : 0.0f;
  return v < 1.0f ? v : 1.0f;
}
// Scaling by 256 gives each code an equal share of 0..1, and min catches the top end: 0.5 gives
// 128, while 1.0 gives 256 and is held at 255.
inline uint8_t q8(float v) { return uint8_t(std::min(int(clamp01(v) * 256.0f), 255)); }
inline uint16_t q16(float v) { return uint16_t(std::min(int(clamp01(v) * 65536.0f), 65535)); }
// The offset d is in units of one output step and is added before truncation: c = 0.5 gives 128
// with d = 0.6 and 129 with d = 1.2. The range tests come before the cast because converting NaN
// or a value outside int is undefined; NaN fails the first test and gives 0.
inline uint8_t dithered(float c, float d) {
  const float v = c * 256.0f + d;
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(int(v));
}
// floor of a float as int32, saturating; NaN gives 0.
inline int32_t floorInt(float v) {
  if (!(v == v)) return 0;
  // Done in double because float cannot hold 2147483647 exactly, which would blur the upper limit
  // test.
  const double f = std::floor(double(v));
  if (f <= -2147483648.0) return INT32_MIN;
  if (f >= 2147483647.0) return INT32_MAX;
  return int32_t(f);
}

// Copies bytes instead of writing through a cast pointer, so the output address needs no
// particular alignment.
template <class T>
inline void store(uint8_t* at, T v) {
  std::memcpy(at, &v, sizeof v);
}

struct Rgb {
  float r, g, b;
};

// Source adaptors: mono value, RGB triple (format-dependent for display vector2) and an own alpha.
struct FloatSource {
  const float* p;
  float mono(int i) const { return p[i]; }
  Rgb rgb(int i, PixelFormat) const { return {p[i], p[i], p[i]}; }
};
struct ColorSource {
  const Color* p;
  float mono(int i) const { return (p[i].r + p[i].g + p[i].b) * kThird; }
  Rgb rgb(int i, PixelFormat) const { return {p[i].r, p[i].g, p[i].b}; }
};
struct AColorSource {
  const AColor* p;
  float mono(int i) const { return (p[i].color.r + p[i].color.g + p[i].color.b) * kThird; }
  Rgb rgb(int i, PixelFormat) const { return {p[i].color.r, p[i].color.g, p[i].color.b}; }
  // The same sum and scale that alphaOf applies to a separate alpha colour, so equal alphas round
  // alike by either route.
  float alpha(int i) const { return (p[i].alpha + p[i].alpha + p[i].alpha) * kThird; }
};
// Maps components from -1..1 to 0..1, so 0 shows as mid grey. The mono value is the mean of the
// three mapped components: (0, 0, 1) gives 1/6 + 0.5, about 0.667.
struct DisplayVectorSource {
  const Vector* p;
  float mono(int i) const { return (p[i].x + p[i].y + p[i].z) * 0.16666667f + 0.5f; }
  Rgb rgb(int i, PixelFormat) const {
    return {(p[i].x + 1.0f) * 0.5f, (p[i].y + 1.0f) * 0.5f, (p[i].z + 1.0f) * 0.5f};
  }
};
struct DisplayVector2Source {
  const Vector2* p;
  float mono(int i) const { return (p[i].x + p[i].y) * 0.25f + 0.5f; }
  Rgb rgb(int i, PixelFormat f) const {
    // The three- and four-component float formats get the value a zero third component would map
    // to; the other formats get no blue.
    const float b = (f == 203 || f == 303) ? 0.5f : 0.0f;
    return {(p[i].x + 1.0f) * 0.5f, (p[i].y + 1.0f) * 0.5f, b};
  }
};
// Values pass through without the display mapping, so negative components become 0 in the 8- and
// 16-bit formats but survive in the float ones.
struct RawVector2Source {
  const Vector2* p;
  float mono(int i) const { return (p[i].x + p[i].y) * 0.5f; }
  Rgb rgb(int i, PixelFormat) const { return {p[i].x, p[i].y, 0.0f}; }
};

template <class S>
constexpr bool kOwnAlpha = std::is_same_v<S, AColorSource>;

// The compile-time branch is needed because only AColorSource has an alpha member. For the others
// a null alpha array means fully opaque.
template <class S>
inline float alphaOf(const S& s, const Color* alpha, int i) {
  if constexpr (kOwnAlpha<S>) {
    return s.alpha(i);
  } else {
    return alpha ? (alpha[i].r + alpha[i].g + alpha[i].b) * kThird : 1.0f;
  }
}

template <class S>
void convertRun(const S& s, const Color* alpha, uint8_t* out, PixelFormat format, int n, int blueFirst,
                const DitherTable* dither, int x, int y) {
  // Positions of red and blue within a pixel; green stays in the middle. The float formats 203 and
  // 303 ignore this order and write red first.
  const int first = blueFirst ? 2 : 0, third = blueFirst ? 0 : 2;
  switch (format) {
    case 100:
      for (int i = 0; i < n; ++i) out[i] = q8(s.mono(i));
      break;
    case 101:
      for (int i = 0; i < n; ++i) store<uint16_t>(out + 2 * i, q16(s.mono(i)));
      break;
    case 102:
      // Unlike the 8- and 16-bit formats this one does not scale: 2.7 becomes 2 and -0.5 becomes
      // -1.
      for (int i = 0; i < n; ++i) store<int32_t>(out + 4 * i, floorInt(s.mono(i)));
      break;
    case 104:
      for (int i = 0; i < n; ++i) store<float>(out + 4 * i, s.mono(i));
      break;
    case 200:
      for (int i = 0; i < n; ++i) {
        const Rgb c = s.rgb(i, format);
        uint8_t* o = out + 3 * i;
        if (dither) {
          // The 128 by 128 table repeats over the image. Indexing by image position, not by place
          // in this run, keeps the pattern continuous when a row is converted in several pieces.
          const float* d = dither->entries[y & 127][(x + i) & 127];
          o[first] = dithered(c.r, d[0]);
          o[1] = dithered(c.g, d[1]);
          o[third] = dithered(c.b, d[2]);
        } else {
          o[first] = q8(c.r);
          o[1] = q8(c.g);
          o[third] = q8(c.b);
        }
      }
      break;
    case 201:
      for (int i = 0; i < n; ++i) {
        const Rgb c = s.rgb(i, format);
        uint8_t* o = out + 6 * i;
        // Offsets are in bytes, hence the factor 2: with blueFirst red goes to bytes 4 and 5 and
        // blue to 0 and 1.
        store<uint16_t>(o + 2 * first, q16(c.r));
        store<uint16_t>(o + 2, q16(c.g));
        store<uint16_t>(o + 2 * third, q16(c.b));
      }
      break;
    case 203:
      for (int i = 0; i < n; ++i) {
        const Rgb c = s.rgb(i, format);
        const float v[3] = {c.r, c.g, c.b};
        std::memcpy(out + 12 * i, v, sizeof v);
      }
      break;
    case 300:
      if (dither) {
        for (int i = 0; i < n; ++i) {
          const Rgb c = s.rgb(i, format);
          const float* d = dither->entries[y & 127][(x + i) & 127];
          uint8_t* o = out + 4 * i;
          o[first] = dithered(c.r, d[0]);
          o[1] = dithered(c.g, d[1]);
          o[third] = dithered(c.b, d[2]);
          // Alpha is dithered as well, with the table's fourth offset.
          o[3] = dithered(alphaOf(s, alpha, i), d[3]);
        }
      } else {
        for (int i = 0; i < n; ++i) {
          const Rgb c = s.rgb(i, format);
          uint8_t* o = out + 4 * i;
          o[first] = q8(c.r);
          o[1] = q8(c.g);
          o[third] = q8(c.b);
          o[3] = q8(alphaOf(s, alpha, i));
        }
      }
      break;
    case 301:
      for (int i = 0; i < n; ++i) {
        const Rgb c = s.rgb(i, format);
        uint8_t* o = out + 8 * i;
        store<uint16_t>(o + 2 * first, q16(c.r));
        store<uint16_t>(o + 2, q16(c.g));
        store<uint16_t>(o + 2 * third, q16(c.b));
        store<uint16_t>(o + 6, q16(alphaOf(s, alpha, i)));
      }
      break;
    case 303:
      for (int i = 0; i < n; ++i) {
        const Rgb c = s.rgb(i, format);
        const float v[4] = {c.r, c.g, c.b, alphaOf(s, alpha, i)};
        std::memcpy(out + 16 * i, v, sizeof v);
      }
      break;
    default:
      break;
  }
}

// Integers keep their bits for the one-component formats and show as id colours otherwise.
void convertIntegers(const int32_t* p, const Color* alpha, uint8_t* out, PixelFormat format, int n,
                     int blueFirst) {
  switch (format) {
    case 100:
      // Keeps the low eight bits without clamping: 300 becomes 44.
      for (int i = 0; i < n; ++i) out[i] = uint8_t(p[i]);
      break;
    case 101:
      for (int i = 0; i < n; ++i) store<uint16_t>(out + 2 * i, uint16_t(p[i]));
      break;
    case 102:
      for (int i = 0; i < n; ++i) store<int32_t>(out + 4 * i, p[i]);
      break;
    case 104:
      // Float holds integers exactly only up to 16777216 in magnitude; larger ones may be rounded.
      for (int i = 0; i < n; ++i) store<float>(out + 4 * i, float(p[i]));
      break;
    default: {
      // Id colours a piece at a time, then the colour rules.
      Color colors[512];
      for (int done = 0; done < n;) {
        // Pieces of at most 512 pixels keep the colours in a fixed stack array for any row length;
        // source, alpha and output all advance by done.
        const int m = std::min(n - done, 512);
        for (int i = 0; i < m; ++i) colors[i] = idToColor(p[done + i]);
        const int size = getPixelFormatSize(format);
        convertRun(ColorSource{colors}, alpha ? alpha + done : nullptr, out + size_t(done) * size_t(size),
                   format, m, blueFirst, nullptr, 0, 0);
        done += m;
      }
      break;
    }
  }
}

}  // namespace

Color idToColor(int32_t value) {
  const uint32_t v = uint32_t(value);
  int c[3] = {0, 0, 0};
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 3; ++j)
      if (v & (1u << (3 * k + j))) c[j] |= 1 << (7 - k);
  // Dividing by 256 matches the scale of q8, which therefore recovers exactly these byte values.
  return {float(c[0]) / 256.0f, float(c[1]) / 256.0f, float(c[2]) / 256.0f};
}

void convertChannelPixels(SampleKind kind, const void* source, const Color* alpha, void* buffer,
                          PixelFormat format, int64_t dstIndex, int count, int blueFirst,
                          const DitherTable* dither, int x, int y) {
  if (count <= 0) return;
  const int size = getPixelFormatSize(format);
  // dstIndex counts pixels, not bytes.
  uint8_t* out = static_cast<uint8_t*>(buffer) + dstIndex * size;
  switch (kind) {
    case SampleKind::Integer:
      convertIntegers(static_cast<const int32_t*>(source), alpha, out, format, count, blueFirst);
      break;
    case SampleKind::Float:
      convertRun(FloatSource{static_cast<const float*>(source)}, alpha, out, format, count, blueFirst,
                 nullptr, x, y);
      break;
    case SampleKind::Color:
      convertRun(ColorSource{static_cast<const Color*>(source)}, alpha, out, format, count, blueFirst, dither,
                 x, y);
      break;
    case SampleKind::AColor:
      // The samples carry their own alpha, so the separate array is not passed on.
      convertRun(AColorSource{static_cast<const AColor*>(source)}, nullptr, out, format, count, blueFirst,
                 dither, x, y);
      break;
    case SampleKind::DisplayVector:
      convertRun(DisplayVectorSource{static_cast<const Vector*>(source)}, alpha, out, format, count,
                 blueFirst, nullptr, x, y);
      break;
    case SampleKind::DisplayVector2:
      convertRun(DisplayVector2Source{static_cast<const Vector2*>(source)}, alpha, out, format, count,
                 blueFirst, nullptr, x, y);
      break;
    case SampleKind::RawVector2:
      convertRun(RawVector2Source{static_cast<const Vector2*>(source)}, alpha, out, format, count, blueFirst,
                 nullptr, x, y);
      break;
  }
}

namespace {

// Walks the bilinear footprints of one output row; f(i, left, right, r0, r1, fx, fy) per pixel,
// indices of half-resolution pixels in storage.
template <class F>
void forEachFootprint(const HalfResRow& r, F&& f) {
  // Halving rounds down, so a width of 5 has 2 columns and the last index is 1; max keeps a width
  // of 1 at index 0.
  const int lastColumn = std::max(r.width / 2 - 1, 0), lastRow = std::max(r.height / 2 - 1, 0);
  // Lines up pixel centres: (y + 0.5) / 2 - 0.5. Row 3 gives 1.25, which blends rows 1 and 2 with
  // fy = 0.25. Row 0 gives -0.25, where both rows clamp to 0 and the weight no longer matters.
  const float sy = float(r.y) * 0.5f - 0.25f;
  const float fsy = std::floor(sy);
  const int r0 = std::min(std::max(int(fsy), 0), lastRow), r1 = std::min(int(fsy) + 1, lastRow);
  const float fy = sy - fsy;
  // The stride is the full width: half-resolution pixels fill only the start of each stored row.
  const int64_t row0 = int64_t(r0) * r.width, row1 = int64_t(r1) * r.width;
  for (int i = 0; i < r.count; ++i) {
    const float sx = float(r.x + i) * 0.5f - 0.25f;
    const float fsx = std::floor(sx);
    // Only the upper end is clamped, which relies on r.x not being negative: floor then gives at
    // least -1, and adding 1 gives at least 0.
    const int right = std::min(int(fsx) + 1, lastColumn);
    const int left = std::min(std::max(int(fsx), 0), lastColumn);
    f(i, row0 + left, row0 + right, row1 + left, row1 + right, sx - fsx, fy);
  }
}

// The cast is unchecked, so the caller must choose the overload whose type matches what the table
// stores.
template <class T>
const T& at(const MBVTable& s, int64_t k) {
  return *static_cast<const T*>(s.element(int32_t(k)));
}

inline float mix(float l0, float r0, float l1, float r1, float fx, float fy) {
  // Blends along x within each row, then between the rows. With fx = fy = 0.25 the weights are
  // 0.5625 for l0, 0.1875 for r0 and l1, and 0.0625 for r1.
  return (l0 * (1.0f - fx) + r0 * fx) * (1.0f - fy) + (l1 * (1.0f - fx) + r1 * fx) * fy;
}

}  // namespace

void upsampleHalfResRow(const HalfResRow& row, const MBVTable& s, float* out) {
  forEachFootprint(row, [&](int i, int64_t a, int64_t b, int64_t c, int64_t d, float fx, float fy) {
    out[i] = mix(at<float>(s, a), at<float>(s, b), at<float>(s, c), at<float>(s, d), fx, fy);
  });
}

void upsampleHalfResRow(const HalfResRow& row, const MBVTable& s, Color* out) {
  forEachFootprint(row, [&](int i, int64_t a, int64_t b, int64_t c, int64_t d, float fx, float fy) {
    const Color &p = at<Color>(s, a), &q = at<Color>(s, b), &u = at<Color>(s, c), &v = at<Color>(s, d);
    for (int k = 0; k < 3; ++k) out[i][k] = mix(p[k], q[k], u[k], v[k], fx, fy);
  });
}

void upsampleHalfResRow(const HalfResRow& row, const MBVTable& s, Vector2* out) {
  forEachFootprint(row, [&](int i, int64_t a, int64_t b, int64_t c, int64_t d, float fx, float fy) {
    const Vector2 &p = at<Vector2>(s, a), &q = at<Vector2>(s, b), &u = at<Vector2>(s, c),
                  &v = at<Vector2>(s, d);
    for (int k = 0; k < 2; ++k) out[i][k] = mix(p[k], q[k], u[k], v[k], fx, fy);
  });
}

void upsampleHalfResRow(const HalfResRow& row, const MBVTable& s, Color* colors, Color* alphas) {
  forEachFootprint(row, [&](int i, int64_t a, int64_t b, int64_t c, int64_t d, float fx, float fy) {
    const AColor &p = at<AColor>(s, a), &q = at<AColor>(s, b), &u = at<AColor>(s, c), &v = at<AColor>(s, d);
    // colors may be null when only alpha is wanted; alphas is written for every pixel and must not
    // be null.
    if (colors)
      for (int k = 0; k < 3; ++k) colors[i][k] = mix(p[k], q[k], u[k], v[k], fx, fy);
    const float alpha = mix(p.alpha, q.alpha, u.alpha, v.alpha, fx, fy);
    // Repeated in all three components because alphaOf averages them back into one value.
    alphas[i] = Color(alpha, alpha, alpha);
  });
}

}  // namespace ZUtils
