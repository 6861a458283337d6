// Placing things on the surface under the cursor: one surface pick of a
// 5 x 5 window around the pixel, with optional snapping to the nearest mesh
// vertex and alignment to the surface normal, for the free-move handle, the
// pivot tool and the drag-and-drop preview.
#include <algorithm>
#include <cmath>

#include "utils/core/quaternion.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"

namespace zvdx {

namespace {

ZUtils::Vector normalised(const ZUtils::Vector& v) {
  const float l = v.length();
  return l > 0.0f ? v * (1.0f / l) : v;
}

// The rotation taking a onto b along the shortest arc.
ZUtils::Matrix shortestArc(const ZUtils::Vector& a, const ZUtils::Vector& b) {
  const float w = std::sqrt(dot(a, a) * dot(b, b)) + dot(a, b);
  ZUtils::Quaternion q;
  if (w < 1e-4f) {
    q = {0.0f, -a.z, a.y, a.x};  // opposite: half a turn about an axis across a
  } else {
    const ZUtils::Vector c = cross(a, b);
    q = {w, c.x, c.y, c.z};
  }
  const float n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (!(n > 0.0f)) return ZUtils::Matrix();
  q = {q.w / n, q.x / n, q.y / n, q.z / n};
  return ZUtils::Matrix::fromQuaternion(q);
}

// The frame whose up column (Z in a Z-up scene, else Y) is exactly the
// normal, the other two completed by cross products with it, so rounding
// in the arc leaves no skew.
ZUtils::Matrix alignmentFrame(const ZUtils::Vector& normal, bool zUp) {
  const ZUtils::Vector up = zUp ? ZUtils::Vector(0, 0, 1) : ZUtils::Vector(0, 1, 0);
  const ZUtils::Matrix arc = shortestArc(up, normal);
  ZUtils::Matrix m;
  if (zUp) {
    m.c[2] = normal;
    m.c[0] = normalised(cross(arc.c[1], normal));
    m.c[1] = cross(normal, m.c[0]);
  } else {
    m.c[1] = normal;
    m.c[2] = normalised(cross(arc.c[0], normal));
    m.c[0] = cross(normal, m.c[2]);
  }
  return m;
}

// The three world vertices of triangle `triangle` of geometry `geometry`,
// false when the BLAS has no readable triangle there.
bool readTriangle(const BLASWrapper& blas, uint32_t geometry, int32_t triangle,
                  const ZUtils::Transform& world, ZUtils::Vector out[3]) {
  if (triangle < 0) return false;
  BLASWrapper::GeometryReader reader(blas);
  for (uint32_t g = 0; g <= geometry; ++g)
    if (!reader.next()) return false;
  if (!reader.vertices || !reader.triangles || reader.vertexStrideFloats < 3 || !reader.current) return false;
  const BLASGeometry& g = *reader.current;
  const int64_t stride = reader.vertexStrideFloats;
  const auto& vc = g.channels[BLASGeometry::kVertices];
  const auto& tc = g.channels[BLASGeometry::kTriangles];
  const int64_t vertices =
      std::min<int64_t>(reader.vertexCount, int64_t(vc.elementCount) * vc.elementSize / 4 / stride);
  const int64_t triangles =
      std::min<int64_t>(reader.triangleCount, int64_t(tc.elementCount) * tc.elementSize / 12);
  if (triangle >= triangles) return false;
  const uint32_t* t = reader.triangles + 3 * int64_t(triangle);
  for (int k = 0; k < 3; ++k) {
    if (int64_t(t[k]) >= vertices) return false;
    const float* v = reader.vertices + int64_t(t[k]) * stride;
    out[k] = world * ZUtils::Vector(v[0], v[1], v[2]);
  }
  return true;
}

}  // namespace

bool SceneGizmos::pickSurface(int32_t x, int32_t y, ZUtils::Matrix& orientation, ZUtils::Vector& point) {
  point = ZUtils::Vector();
  if (x < 0 || y < 0 || x >= outputWidth || y >= outputHeight) return false;
  PixelRect window;
  window.width = outputWidth;
  window.height = outputHeight;
  window.set(x - std::min(x, 2), x + 2, y - std::min(y, 2), y + 2);
  lastPickWindow = window;
  ZUtils::Table<Scene::PickHit, 100> hits;
  if (!scene->traceScreenRect(hits, window.x0, window.x1, window.y0, window.y1, 0)) return false;
  const int32_t columns = window.x1 - window.x0 + 1;
  const int32_t centre = (y - window.y0) * columns + (x - window.x0);
  if (centre >= hits.count || hits[centre].instanceId < 0) return false;
  const Scene::PickHit& hit = hits[centre];

  const CameraParams* view =
      size_t(scene->currentCamera) < scene->cameras.size() ? scene->currentCameraParams() : nullptr;
  ZUtils::Vector origin = view ? view->transform.offset : camera.position;
  if (view && (view->flags & 0xF) == 5) {
    // Orthographic rays start on the image plane, at the pixel's centre as traced.
    const float w = float(outputWidth), h = float(outputHeight);
    const float width = view->orthoWidth;
    const float aspect = view->renderWidth > 0 ? float(view->renderHeight) / float(view->renderWidth) : h / w;
    origin += normalised(view->transform.m[0]) * (((float(x) + 0.5f) / w - 0.5f) * width) +
              normalised(view->transform.m[1]) * ((0.5f - (float(y) + 0.5f) / h) * width * aspect);
  }
  const ZUtils::Vector direction(hit.direction[0], hit.direction[1], hit.direction[2]);
  const ZUtils::Vector surface = origin + direction * hit.distance;
  point = surface;

  const int32_t instance = hit.instanceId;
  if (snapFlags & kSnapVertex) {
    const BLASWrapper* blas = scene->tlas ? scene->tlas->getInstanceBLAS(instance) : nullptr;
    const TLASWrapper::InstanceRecord* record = scene->tlas ? scene->tlas->getInstance(instance) : nullptr;
    float best = INFINITY;
    if (blas && record) {
      for (const Scene::PickHit& h : hits) {
        if (h.instanceId != instance) continue;
        ZUtils::Vector corners[3];
        if (!readTriangle(*blas, h.extra[0], h.secondId, record->transform, corners)) continue;
        for (const ZUtils::Vector& c : corners) {
          const ZUtils::Vector d = c - surface;
          if (dot(d, d) < best) {
            best = dot(d, d);
            point = c;
          }
        }
      }
    }
    // Without a readable triangle the point stays the hit point.
  }

  const bool moved = !(point == position) && !(point == ZUtils::Vector());
  if (alignToNormal && moved) {
    ZUtils::Vector sum;
    for (const Scene::PickHit& h : hits)
      if (h.instanceId == instance) sum += ZUtils::Vector(h.normal[0], h.normal[1], h.normal[2]);
    if (sum.length() > 0.0f) {
      const bool zUp = !view || view->upAxis == 1;
      orientation = alignmentFrame(normalised(sum), zUp) * orientation;
      placementOrientation = orientation;
    }
  } else if (snapFlags & kSnapVertex) {
    orientation = placementOrientation;
  }
  return true;
}

void SceneGizmos::placeAtCursor(int32_t x, int32_t y, ZUtils::Matrix& orientation) {
  ZUtils::Vector point;
  if (pickSurface(x, y, orientation, point)) position = point;
}

bool SceneGizmos::updatePlacementPreview(int32_t x, int32_t y, ZUtils::Transform& out) {
  if (!placementPreview) return false;
  if (x >= 0 && y >= 0 && x < outputWidth && y < outputHeight) {
    ZUtils::Matrix orientation;
    ZUtils::Vector point;
    if (pickSurface(x, y, orientation, point)) {
      display.markerPosition = point;
      for (int k = 0; k < 3; ++k) display.markerAxes[k] = orientation.c[k];
    }
  }
  // Over the background the last preview stays.
  out = ZUtils::Transform(ZUtils::Matrix(display.markerAxes[0], display.markerAxes[1], display.markerAxes[2]),
                          display.markerPosition);
  changed = true;
  return true;
}

void SceneGizmos::placePivots(const ZUtils::Vector& v) {
  const MovableUID reference = getReferenceObject();
  if (!scene->objects.isLiveObject(reference)) return;
  const ZUtils::Vector pivot = scene->objects.getTransform(reference) * scene->objects.getPivot(reference);
  ZUtils::Table<MovableUID, 100> one;
  one.append(reference);
  scene->setPivots(&one, pivot + v, CoordinateSpace::kWorld);
}

}  // namespace zvdx
