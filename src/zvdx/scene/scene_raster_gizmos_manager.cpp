/*
 * Builds the drawable light gizmos from raw light records and turns the id image they are drawn
 * into back into pick results. updateLightGizmos uploads the records and rebuilds the instances,
 * taking selection flags from the set that highlightLight edits. For picking, queueIdsCopy records
 * a copy of the id image, readRasterGizmoIdsTexture moves a rectangle of it into the CPU table,
 * and mergeGizmoIds lays that table over the viewport pick ids, so the read has to come before the
 * merge. Changing the texture or its size drops the queued copies, because they belong to the old
 * image.
 */
#include "zvdx/scene/scene_raster_gizmos_manager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"

namespace zvdx {
namespace {

// COM promises a stable pointer only for IUnknown, so two interface pointers to one object can
// differ and are compared through it. Each successful QueryInterface adds a reference, which is
// released before returning.
bool sameObject(ID3D12Resource* a, ID3D12Resource* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  IUnknown* ua = nullptr;
  IUnknown* ub = nullptr;
  a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
  b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
  const bool same = ua == ub;
  if (ua) ua->Release();
  if (ub) ub->Release();
  return same;
}

}  // namespace

SceneRasterGizmosManager::SceneRasterGizmosManager(Scene* scene,
                                                   const ZUtils::Table<Device*, 100>& deviceList, int width,
                                                   int height)
    : devices(deviceList), viewportHeight(height), viewportWidth(width), m_scene(scene) {}

// Setting the same texture again keeps the ids and the queued copies; only a different object
// drops them. The comparison has to run before the assignment, while the old texture is still
// held. readbackBuffer stays, since it depends on the id size and not on the texture.
void SceneRasterGizmosManager::setIdTexture(ID3D12ResourcePtr texture) {
  if (!sameObject(texture.get(), idTexture.get())) {
    idsValid = false;
    forgetCopies();
  }
  idTexture = texture;
}

// Releases both buffers and clears their queued marks, so finishedCopy answers -1 until a new copy
// has been queued and completed, and queueIdsCopy makes its buffers again at the current size.
void SceneRasterGizmosManager::forgetCopies() {
  for (IdsCopy& copy : m_copies) copy = IdsCopy{};
}

void SceneRasterGizmosManager::setIdSize(int width, int height) {
  if (width == idWidth && height == idHeight) return;
  idWidth = width;
  idHeight = height;
  ids.setCount(width * height);
  createReadbackBuffer();
}

void SceneRasterGizmosManager::createReadbackBuffer() {
  forgetCopies();
  if (devices.count == 0 || idWidth <= 0 || idHeight <= 0) {
    readbackBuffer = nullptr;
    return;
  }
  readbackBuffer = newReadbackBuffer();
}

// Rows are padded to 256 bytes, as D3D12 requires of a copy footprint: 100 ids take 400 bytes and
// a pitch of 512, so a 100 x 50 image needs 25600 bytes. A buffer on a read-back heap has to be
// created in the copy-destination state.
ID3D12ResourcePtr SceneRasterGizmosManager::newReadbackBuffer() const {
  Device& device = *devices[0];
  const D3D12_HEAP_PROPERTIES heap = Device::heapProperties(
      D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask);
  return createBuffer(device, uint64_t(rowPitch()) * uint64_t(idHeight), D3D12_RESOURCE_FLAG_NONE,
                      D3D12_RESOURCE_STATE_COPY_DEST, heap);
}

// Expects the id texture in the render-target state and returns it to that state for later
// drawing. This only records; submitting the list is left to the caller.
void SceneRasterGizmosManager::recordIdsCopy(ID3D12Resource* buffer, const D3D12_BOX* box) {
  CommandWrapper& wrapper = *devices[0]->directWrapper;
  wrapper.transition(idTexture.get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
  D3D12_TEXTURE_COPY_LOCATION destination{};
  destination.pResource = buffer;
  destination.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  destination.PlacedFootprint.Offset = 0;
  destination.PlacedFootprint.Footprint = {DXGI_FORMAT_R32_SINT, uint32_t(idWidth), uint32_t(idHeight), 1,
                                           rowPitch()};
  D3D12_TEXTURE_COPY_LOCATION source{};
  source.pResource = idTexture.get();
  source.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  source.SubresourceIndex = 0;
  // A boxed copy lands at the box's own corner rather than at 0, so an id has the same offset in
  // the buffer as after a full copy and takeIds can read both alike.
  wrapper.commandList->CopyTextureRegion(&destination, box ? box->left : 0, box ? box->top : 0, 0, &source,
                                         box);
  wrapper.transition(idTexture.get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
}

void SceneRasterGizmosManager::updateLightGizmos(const ZUtils::Table<uint8_t, 100>& first,
                                                 const ZUtils::Table<uint8_t, 100>& second, int trailing) {
  // Only whole records count: 430 bytes give 2 records and the last 14 bytes are ignored.
  const int firstCount = first.count / kLightRecordSize;
  const int n = firstCount + second.count / kLightRecordSize;
  std::vector<uint8_t> records(size_t(n) * kLightRecordSize);
  if (firstCount) std::memcpy(records.data(), first.items, size_t(firstCount) * kLightRecordSize);
  if (n > firstCount)
    std::memcpy(records.data() + size_t(firstCount) * kLightRecordSize, second.items,
                size_t(n - firstCount) * kLightRecordSize);
  if (devices.count > 0 && n > 0)
    devices[0]->createBufferWithData(lightBuffer, records.data(), n, kLightRecordSize, "bufRasterGizmoLights",
                                     "");

  gizmoInstances.setCount(0);
  if (!gizmoMeshes) return;
  for (int i = 0; i < n; ++i) {
    const uint8_t* record = records.data() + size_t(i) * kLightRecordSize;
    uint32_t typeWord;
    int32_t objectId;
    std::memcpy(&typeWord, record, 4);
    std::memcpy(&objectId, record + kLightRecordSize - 4, 4);
    // The low four bits of the first word choose the symbol. A type without a symbol gets no
    // instance, so an instance's index may differ from its record's index in the light buffer.
    auto mesh = gizmoMeshes->find(int32_t(typeWord & 0xF));
    if (mesh == gizmoMeshes->end()) continue;
    int32_t flags = selectedLights.contains(objectId) ? 3 : 1;
    // Marks the last `trailing` records of `first` and everything from `second`: with 5 records in
    // `first`, `trailing` 1 and 2 records in `second`, indices 4, 5 and 6 get the flag.
    if (i >= firstCount - trailing) flags |= 4;
    gizmoInstances.append({mesh->second.vertexCount, mesh->second.firstVertex, 0, flags, objectId});
  }
}

// With copies queued for values 5 and 8 and the fence at 7, the copy for 5 is returned; once the
// fence reaches 8, the other one is.
int SceneRasterGizmosManager::finishedCopy() const {
  if (devices.count == 0 || !devices[0]->directWrapper) return -1;
  const uint64_t done = devices[0]->directWrapper->fence->GetCompletedValue();
  int newest = -1;
  for (int i = 0; i < 2; ++i)
    if (m_copies[i].queued && m_copies[i].fenceValue <= done &&
        (newest < 0 || m_copies[i].fenceValue > m_copies[newest].fenceValue))
      newest = i;
  return newest;
}

void SceneRasterGizmosManager::queueIdsCopy() {
  if (!idTexture || devices.count == 0 || !devices[0]->directWrapper || idWidth <= 0 || idHeight <= 0) return;
  // The finished copy stays for reads; the other one is written. A queued
  // copy not yet finished is overwritten by this one, later on the queue.
  const int keep = finishedCopy();
  IdsCopy& copy = m_copies[keep == 0 ? 1 : 0];
  if (!copy.buffer) copy.buffer = newReadbackBuffer();
  if (!copy.buffer) return;
  recordIdsCopy(copy.buffer.get(), nullptr);
  // The next execute signals this value.
  copy.fenceValue = devices[0]->directWrapper->lastSignalledValue + 1;
  copy.queued = true;
}

void SceneRasterGizmosManager::readRasterGizmoIdsTexture(int x0, int x1, int y0, int y1) {
  if (!idTexture || !readbackBuffer || devices.count == 0 || viewportWidth <= 0 || viewportHeight <= 0)
    return;
  const float sx = float(idWidth) / float(viewportWidth);
  const float sy = float(idHeight) / float(viewportHeight);
  // Viewport pixels are scaled to id pixels: with a 1920-wide viewport and a 960-wide image, x =
  // 100 becomes column 50, and a point pick then reads columns 40 to 60.
  int c0 = int(float(x0) * sx), c1 = int(float(x1) * sx);
  int r0 = int(float(y0) * sy), r1 = int(float(y1) * sy);
  if (x0 == x1 && y0 == y1) {
    c0 -= kPickRadius;
    c1 += kPickRadius;
    r0 -= kPickRadius;
    r1 += kPickRadius;
  }
  // A rectangle may also reach past the image; both are clamped.
  c0 = std::clamp(c0, 0, idWidth - 1);
  c1 = std::clamp(c1, 0, idWidth - 1);
  r0 = std::clamp(r0, 0, idHeight - 1);
  r1 = std::clamp(r1, 0, idHeight - 1);
  if (c1 < c0 || r1 < r0) return;

  if (const int finished = finishedCopy(); finished >= 0) {
    takeIds(m_copies[finished].buffer.get(), c0, c1, r0, r1);
    return;
  }
  CommandWrapper& wrapper = *devices[0]->directWrapper;
  // Nothing queued has finished: a copy now would wait for the frame.
  if (!wrapper.idle()) return;
  // The box's right and bottom edges are exclusive, hence the + 1 on an inclusive rectangle. This
  // path has its own buffer, so the queued copies stay untouched.
  const D3D12_BOX box{uint32_t(c0), uint32_t(r0), 0, uint32_t(c1 + 1), uint32_t(r1 + 1), 1};
  recordIdsCopy(readbackBuffer.get(), &box);
  wrapper.execute();
  wrapper.waitForIdle();
  takeIds(readbackBuffer.get(), c0, c1, r0, r1);
}

// Updates the given rectangle only; ids outside it keep what earlier reads left there. A failed
// map is reported and leaves the table unchanged.
void SceneRasterGizmosManager::takeIds(ID3D12Resource* buffer, int c0, int c1, int r0, int r1) {
  void* mapped = nullptr;
  const HRESULT hr = buffer->Map(0, nullptr, &mapped);
  if (FAILED(hr) || !mapped) {
    reportHResult(nullptr, hr, "zvdx::SceneRasterGizmosManager::readRasterGizmoIdsTexture", __LINE__);
    return;
  }
  if (ids.count < idWidth * idHeight) ids.setCount(idWidth * idHeight);
  const auto* bytes = static_cast<const uint8_t*>(mapped);
  // The table is tightly packed while the buffer's rows are padded: at width 100, row 2, column 5
  // is ids[205] but starts at byte 2 * 512 + 20 = 1044.
  for (int r = r0; r <= r1; ++r)
    std::memcpy(&ids[r * idWidth + c0], bytes + size_t(r) * rowPitch() + size_t(c0) * 4,
                size_t(c1 - c0 + 1) * 4);
  buffer->Unmap(0, nullptr);
}

// An id of 0 or more is an object, -1 is neither kind, and anything lower is a gizmo stored as its
// complement, so -2 means gizmo 1. A point pick looks for the nearest of each kind around the
// point; a rectangle takes objects only. Pixels for which no object is found keep the pick id they
// already had.
void SceneRasterGizmosManager::mergeGizmoIds(int32_t* pickIds, int x0, int x1, int y0, int y1) {
  if (viewportWidth <= 0 || viewportHeight <= 0 || idWidth <= 0 || idHeight <= 0) return;
  if (ids.count < idWidth * idHeight) return;
  const float sx = float(idWidth) / float(viewportWidth);
  const float sy = float(idHeight) / float(viewportHeight);
  auto idAt = [&](int x, int y) {
    const int ix = std::min(int(float(x) * sx), idWidth - 1);
    const int iy = std::min(int(float(y) * sy), idHeight - 1);
    return ids[iy * idWidth + ix];
  };
  if (x0 == x1 && y0 == y1) {
    // The radius is in id pixels and is scaled back to viewport pixels here: at a scale of 0.5 it
    // becomes 20, which spans the same ids the read fetched.
    const int gx = int(float(kPickRadius) / sx);
    const int gy = int(float(kPickRadius) / sy);
    const int wx0 = std::max(x0 - gx, 0), wx1 = std::min(x1 + gx, viewportWidth - 1);
    const int wy0 = std::max(y0 - gy, 0), wy1 = std::min(y1 + gy, viewportHeight - 1);
    int64_t bestObject = INT64_MAX;
    int64_t bestGizmo = INT64_MAX;
    int32_t gizmo = 0;
    for (int y = wy0; y <= wy1; ++y) {
      for (int x = wx0; x <= wx1; ++x) {
        const int32_t id = idAt(x, y);
        const int64_t d = int64_t(y - y0) * (y - y0) + int64_t(x - x0) * (x - x0);
        // The strict comparison keeps the first hit in row order when distances tie. The object's
        // id goes to the picked pixel itself, not to the pixel where it was found.
        if (id >= 0 && d < bestObject) {
          bestObject = d;
          pickIds[x0 + y0 * viewportWidth] = id;
        } else if (id < -1 && d < bestGizmo) {
          bestGizmo = d;
          gizmo = ~id;
        }
      }
    }
    hoveredGizmo = gizmo;
    return;
  }
  const int rx0 = std::max(x0, 0), rx1 = std::min(x1, viewportWidth - 1);
  const int ry0 = std::max(y0, 0), ry1 = std::min(y1, viewportHeight - 1);
  for (int y = ry0; y <= ry1; ++y)
    for (int x = rx0; x <= rx1; ++x)
      if (const int32_t id = idAt(x, y); id >= 0) pickIds[x + y * viewportWidth] = id;
  hoveredGizmo = 0;
}

// The set outlives the instance list, so updateLightGizmos can give a rebuilt instance its
// selection back; the loop applies the change to the current instances without a rebuild.
void SceneRasterGizmosManager::highlightLight(int32_t objectId, bool on) {
  if (on)
    selectedLights.insert(objectId);
  else
    selectedLights.erase(objectId);
  for (LightGizmoInstance& g : gizmoInstances)
    if (g.objectId == objectId) g.flags = on ? (g.flags | 2) : (g.flags & ~2);
}

void SceneRasterGizmosManager::clearLightSelection() {
  selectedLights.clear();
  for (LightGizmoInstance& g : gizmoInstances) g.flags &= ~2;
  idsValid = false;
}

}  // namespace zvdx
