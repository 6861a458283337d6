/*
 * Serialises string records as nested counted lists: a leading 1 and the record count, then each
 * record's strings and its named parameters with their values.
 */
#include "utils/mesh/mesh_preview_string_records.h"

#include "utils/mesh/mesh_form_writer.h"

namespace ZUtils {

namespace {

void writeStrings(MeshFormWriter& out, const Table<CharString>& strings) {
  out.u32(uint32_t(strings.count));
  for (const CharString& s : strings) out.text(s.ptr());
}

}  // namespace

size_t MeshPreviewStringRecords::write(void* buffer) const {
  MeshFormWriter out;
  // A buffer needs room for the size that a call without one returns.
  out.p = static_cast<uint8_t*>(buffer);
  out.u32(1);
  out.u32(uint32_t(records.count));
  for (const MeshPreviewStringRecord& r : records) {
    out.u32(2);
    out.u32(1);
    writeStrings(out, r.strings);
    out.u32(uint32_t(r.params.count));
    for (const MeshPreviewStringParam& p : r.params) {
      out.u32(2);
      out.text(p.name.ptr());
      writeStrings(out, p.values);
      out.i32(0);
    }
  }
  return out.size;
}

}  // namespace ZUtils
