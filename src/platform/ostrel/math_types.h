/*
 * Value types for geometry, mostly small enough to be defined inline. Points and directions share
 * one template and differ only by tag, so mixing them needs an explicit conversion. Transforms
 * treat the two differently, adding the translation to points alone. Boxes grow from an empty
 * state by component-wise min and max, which lets callers accumulate points or other boxes without
 * a special first step.
 */
#pragma once
// Points, directions, small vectors, affine transforms and axis-aligned boxes.
#include <cmath>
#include <limits>
#include <utility>

namespace Ostrel {

// Vec3 never uses its tag's contents, so these declarations need no definitions.
struct PosTag;
struct DirTag;

// Three floats; Pos (a point) and Dir (a direction) are distinct types that
// convert into each other only explicitly.
template <class Tag>
struct Vec3 {
  float x = 0, y = 0, z = 0;
  constexpr Vec3() = default;
  constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  template <class Other>
  constexpr explicit Vec3(const Vec3<Other>& o) : x(o.x), y(o.y), z(o.z) {}
  // The index is not range-checked: anything other than 0 or 1 selects z.
  constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
  float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
  constexpr Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vec3 operator-() const { return {-x, -y, -z}; }
  constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
  constexpr Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
  Vec3& operator+=(const Vec3& o) { return *this = *this + o; }
  Vec3& operator-=(const Vec3& o) { return *this = *this - o; }
  Vec3& operator*=(float s) { return *this = *this * s; }
  constexpr bool operator==(const Vec3&) const = default;
};

using Pos = Vec3<PosTag>;
using Dir = Vec3<DirTag>;

template <class T>
constexpr Vec3<T> operator*(float s, const Vec3<T>& v) {
  return v * s;
}
template <class T>
constexpr float dot(const Vec3<T>& a, const Vec3<T>& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
// The order of arguments sets the sign: x cross y is +z, y cross x is -z. Parallel inputs give the
// zero vector.
template <class T>
constexpr Vec3<T> cross(const Vec3<T>& a, const Vec3<T>& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
template <class T>
inline float length(const Vec3<T>& v) {
  return std::sqrt(dot(v, v));
}
template <class T>
inline Vec3<T> normalize(const Vec3<T>& v) {
  const float l = length(v);
  // A zero vector comes back unchanged instead of being divided by zero, so the result has unit
  // length only for non-zero input.
  return l > 0 ? v / l : v;
}
template <class T>
constexpr Vec3<T> min(const Vec3<T>& a, const Vec3<T>& b) {
  // When the comparison is false, b's component is taken; that covers ties and a NaN on either
  // side.
  return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z};
}
template <class T>
constexpr Vec3<T> max(const Vec3<T>& a, const Vec3<T>& b) {
  return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z};
}

struct Vector2 {
  float x = 0, y = 0;
  constexpr Vector2() = default;
  constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}
  constexpr float operator[](int i) const { return i == 0 ? x : y; }
  constexpr Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
  constexpr Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
  constexpr Vector2 operator*(float s) const { return {x * s, y * s}; }
  constexpr bool operator==(const Vector2&) const = default;
};

// The alignment keeps all four floats within one 16-byte block.
struct alignas(16) Float4 {
  float v[4] = {0, 0, 0, 0};
  constexpr Float4() = default;
  constexpr Float4(float a, float b, float c, float d) : v{a, b, c, d} {}
  constexpr float operator[](int i) const { return v[i]; }
  constexpr bool operator==(const Float4&) const = default;
};

// Component-wise sine and cosine, in that order.
inline std::pair<Float4, Float4> sincos(const Float4& a) {
  Float4 s, c;
  for (int i = 0; i < 4; ++i) {
    s.v[i] = std::sin(a.v[i]);
    c.v[i] = std::cos(a.v[i]);
  }
  return {s, c};
}

// An affine transform: three rows of four floats, the translation in the
// fourth column. A point p maps to M·p + t.
struct AffineTm {
  // Rows are stored first, so m[r][3] is the translation of row r. The implied fourth row is 0, 0,
  // 0, 1, and a default-constructed transform is the identity.
  float m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

  static AffineTm identity() { return {}; }
  static AffineTm translation(const Dir& t) {
    AffineTm a;
    a.m[0][3] = t.x;
    a.m[1][3] = t.y;
    a.m[2][3] = t.z;
    return a;
  }
  // From the images of the three axes (columns) and the translation.
  static AffineTm fromColumns(const Dir& c0, const Dir& c1, const Dir& c2, const Dir& t) {
    AffineTm a;
    for (int r = 0; r < 3; ++r) {
      // Writing each axis image down a column makes transformDir of (1, 0, 0) return c0.
      a.m[r][0] = c0[r];
      a.m[r][1] = c1[r];
      a.m[r][2] = c2[r];
      a.m[r][3] = t[r];
    }
    return a;
  }
  Dir column(int c) const { return {m[0][c], m[1][c], m[2][c]}; }
  Dir translationPart() const { return column(3); }
  Pos transformPoint(const Pos& p) const {
    return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3],
            m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3],
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3]};
  }
  // Leaves out the translation, as the difference of two points needs. Surface normals under
  // non-uniform scale need the inverse transpose instead.
  Dir transformDir(const Dir& d) const {
    return {m[0][0] * d.x + m[0][1] * d.y + m[0][2] * d.z, m[1][0] * d.x + m[1][1] * d.y + m[1][2] * d.z,
            m[2][0] * d.x + m[2][1] * d.y + m[2][2] * d.z};
  }
  // The product applies `b` first and then this transform. Scale 2 times translation 3 therefore
  // moves by 6, while translation 3 times scale 2 moves by 3.
  AffineTm operator*(const AffineTm& b) const {
    AffineTm r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) {
        // Only the last column starts from this transform's own translation, because the implied
        // fourth row of `b` is 0, 0, 0, 1.
        float s = j == 3 ? m[i][3] : 0.f;
        for (int k = 0; k < 3; ++k) s += m[i][k] * b.m[k][j];
        r.m[i][j] = s;
      }
    return r;
  }
  // The inverse; a singular linear part gives the identity.
  AffineTm inverse() const;
  // Compares exactly, without tolerance, so transforms that differ only by rounding are unequal.
  bool operator==(const AffineTm& o) const {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j)
        if (m[i][j] != o.m[i][j]) return false;
    return true;
  }
};

// An axis-aligned box; the empty box has min +infinity and max -infinity.
template <class T>
struct BoundingBox {
  static constexpr float kInf = std::numeric_limits<float>::infinity();
  // Infinities of opposite sign are neutral for min and max: the first point added becomes both
  // ends of the box.
  T min{kInf, kInf, kInf};
  T max{-kInf, -kInf, -kInf};

  constexpr BoundingBox() = default;
  constexpr BoundingBox(const T& lo, const T& hi) : min(lo), max(hi) {}
  // Negating the whole test makes a NaN bound count as empty too. A box holding a single point,
  // with min equal to max, is not empty.
  bool isEmpty() const { return !(min.x <= max.x && min.y <= max.y && min.z <= max.z); }
  void add(const T& p) {
    min = Ostrel::min(min, p);
    max = Ostrel::max(max, p);
  }
  // Adding a default-constructed empty box changes nothing, since its infinities lose every
  // comparison with finite bounds.
  void add(const BoundingBox& b) {
    min = Ostrel::min(min, b.min);
    max = Ostrel::max(max, b.max);
  }
  // Test isEmpty() first: for the empty box the centre is NaN and the size is -infinity.
  T centre() const { return (min + max) * 0.5f; }
  T size() const { return max - min; }
  // Bounds are inclusive, so boxes that only touch overlap: x ranges 0 to 1 and 1 to 2 do meet.
  // All three axes must overlap.
  bool overlaps(const BoundingBox& b) const {
    return min.x <= b.max.x && b.min.x <= max.x && min.y <= b.max.y && b.min.y <= max.y && min.z <= b.max.z &&
           b.min.z <= max.z;
  }
  bool operator==(const BoundingBox&) const = default;
};

// The box of the eight corners of `box` transformed by `tm`.
BoundingBox<Pos> transformBox(const AffineTm& tm, const BoundingBox<Pos>& box);

}  // namespace Ostrel
