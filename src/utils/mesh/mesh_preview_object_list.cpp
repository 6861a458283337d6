/*
 * Serialises a preview's object list: two totals, three zero words and the object count, then each
 * object's id, name and six integers. Measuring and writing share one path, so their sizes agree.
 */
#include "utils/mesh/mesh_preview_object_list.h"

#include "utils/mesh/mesh_form_writer.h"

namespace ZUtils {

size_t MeshPreviewObjectList::write(void* buffer) const {
  MeshFormWriter out;
  out.p = static_cast<uint8_t*>(buffer);
  out.u32(vertexTotal);
  out.u32(elementTotal);
  for (int i = 0; i < 3; ++i) out.u32(0);
  out.u32(uint32_t(objects.count));
  for (const MeshPreviewObject& o : objects) {
    out.i32(o.id);
    out.text(o.name.ptr(), kMaxNameLength);
    for (int32_t v : {o.vertexTotal, o.elementTotal, o.firstElement, o.elementEnd, o.firstVoxel, o.voxelEnd})
      out.i32(v);
  }
  return out.size;
}

}  // namespace ZUtils
