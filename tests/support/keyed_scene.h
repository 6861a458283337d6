#pragma once
// A small keyed scene for animation checks: a camera at the origin looking
// down -Z (1.2 rad across the width), a wall 4 units away (object id 7) and
// a small sphere 3 units away (object id 3, glowing red before the bluish
// wall), over a range of frames 0 to `animEnd` at 24 frames per second.
// Keys sit at frames 0 and kLastKey; with the closed-form projection of a
// point, a test compares where things are drawn with where the keys say.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

namespace testsupport::keyed {

constexpr double kFov = 1.2;  // radians across the width
constexpr double kSphereRadius = 0.12;
constexpr double kSphereDepth = 3.0;
constexpr double kWallDepth = 4.0;
constexpr int kLastKey = 4;
constexpr int kSphereId = 3, kWallId = 7;

inline std::string translation(double x, double y, double z) {
  std::ostringstream t;
  t << "transform(1 0 0 0 1 0 0 0 1 ; " << x << ' ' << y << ' ' << z << ')';
  return t.str();
}

// A translation along X keyed at frames `firstKey` and kLastKey.
inline std::string keyedX(double x0, double x1, double z, int firstKey = 0) {
  return "anim [ " + std::to_string(firstKey) + ": " + translation(x0, 0, z) + " " +
         std::to_string(kLastKey) + ": " + translation(x1, 0, z) + " ]";
}

// The keys' linear interpolation at `frame`, held outside the keys.
inline double keyedAt(double x0, double x1, double frame) {
  const double t = std::clamp(frame / kLastKey, 0.0, 1.0);
  return x0 + (x1 - x0) * t;
}

// Image x of a point at `x`, `depth` in front of a camera at x = 0, in an
// image `width` pixels wide whose pixel i spans [i, i + 1].
inline double imageX(double x, double depth, double width) {
  return width / 2.0 + width / 2.0 / std::tan(kFov / 2.0) * x / depth;
}

// A UV sphere of `radius` around the origin, as a mesh block.
inline std::string sphereMesh(const char* name, double radius) {
  constexpr int rings = 12, segments = 24;
  std::ostringstream v, f;
  for (int r = 0; r <= rings; ++r) {
    const double theta = M_PI * r / rings;
    for (int s = 0; s < segments; ++s) {
      const double phi = 2.0 * M_PI * s / segments;
      v << radius * std::sin(theta) * std::cos(phi) << ' ' << radius * std::sin(theta) * std::sin(phi) << ' '
        << radius * std::cos(theta) << ' ';
    }
  }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const int a = r * segments + s, b = r * segments + (s + 1) % segments;
      f << a << ' ' << a + segments << ' ' << b << ' ' << b << ' ' << a + segments << ' ' << b + segments << ' ';
    }
  return std::string("GeomStaticMesh \"") + name + "\" {\n  vertices = vectors [ " + v.str() +
         "];\n  faces = ints [ " + f.str() + "];\n}\n";
}

inline std::string scene(const std::string& cameraTransform, const std::string& sphereTransform, int animEnd) {
  return "SettingsUnitsInfo \"units\" {\n  meters_scale = float 1;\n  scene_upDir = vector(0 0 1);\n}\n"
         "SettingsOutput \"output\" {\n  frames_per_second = float 24;\n  anim_start = int 0;\n  anim_end = int " +
         std::to_string(animEnd) + ";\n}\n" +
         "RenderView \"view\" {\n  transform = " + cameraTransform + ";\n  fov = float 1.2;\n}\n" +
         "LightRectangle \"light\" {\n  transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 1);\n  intensity = float 20;\n"
         "  u_size = float 1;\n  v_size = float 1;\n  enabled = bool 1;\n}\n"
         "GeomStaticMesh \"mesh_wall\" {\n  vertices = vectors [ -20 -20 0 20 -20 0 20 20 0 -20 20 0 ];\n"
         "  faces = ints [ 0 1 2 0 2 3 ];\n}\n" +
         sphereMesh("mesh_sphere", kSphereRadius) +
         "BRDFZorvMtl \"brdf_wall\" {\n  diffuse = acolor(0.1 0.3 0.6 1);\n}\n"
         "MtlSingleBRDF \"mtl_wall\" {\n  brdf = ref \"brdf_wall\";\n}\n"
         "BRDFZorvMtl \"brdf_sphere\" {\n  diffuse = acolor(0 0 0 1);\n  self_illumination = acolor(1 0 0 1);\n}\n"
         "MtlSingleBRDF \"mtl_sphere\" {\n  brdf = ref \"brdf_sphere\";\n}\n"
         "Node \"node_wall\" {\n  transform = " + translation(0, 0, -kWallDepth) +
         ";\n  geometry = ref \"mesh_wall\";\n  material = ref \"mtl_wall\";\n  objectID = int 7;\n}\n"
         "Node \"node_sphere\" {\n  transform = " + sphereTransform +
         ";\n  geometry = ref \"mesh_sphere\";\n  material = ref \"mtl_sphere\";\n  objectID = int 3;\n}\n";
}

}  // namespace testsupport::keyed
