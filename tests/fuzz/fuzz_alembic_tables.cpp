// libFuzzer target: the tables of an Alembic archive from a file. Opening
// never throws; an unreadable archive keeps a reason and no entries; a
// readable one lists its objects in depth-first order with subtrees that
// nest, indices that stay in their tables and point only to earlier
// entries, and paths that find their entries. Visibility, time ranges and
// world transforms are asked of every entry at three times.
#include <cstddef>
#include <cstdint>

#include "support/fuzz_expect.h"
#include "support/fuzz_memory_file.h"
#include "utils/mesh/alembic_archive_info.h"
#include "utils/mesh/alembic_transform.h"

namespace {

using fuzzsupport::expect;

void checkTables(const ZUtils::AlembicArchiveInfo& info) {
  const int32_t count = info.objects.count;
  expect(count >= 1, "a readable archive has its top object");
  expect(info.objects[0].subtreeCount == count, "the top object's subtree holds every entry");
  for (int32_t i = 0; i < count; ++i) {
    const ZUtils::AlembicObjectEntry& e = info.objects[i];
    expect(e.subtreeCount >= 1 && i + e.subtreeCount <= count, "a subtree lies within the table");
    expect(e.xformIndex >= -1 && e.xformIndex < info.xforms.count, "a transform index is in the table");
    expect(e.visibilityIndex >= -1 && e.visibilityIndex < info.visibilities.count,
           "a visibility index is in the table");
    expect(e.kind >= 0 && e.kind <= 5, "a known kind");
    if (e.object.valid()) {
      expect(e.kind >= 2, "only geometry keeps its object");
      const ZUtils::CharString path = ZUtils::normaliseAlembicObjectPath(e.fullName.ptr());
      expect(info.findObjectIndex(path.ptr()) == i, "a geometric object's path finds its entry");
    }
  }
  for (int32_t i = 0; i < info.xforms.count; ++i)
    expect(info.xforms[i].parentXformIndex >= -1 && info.xforms[i].parentXformIndex < i,
           "a transform's parent comes before it");
  for (int32_t i = 0; i < info.visibilities.count; ++i)
    expect(info.visibilities[i].parentVisibilityIndex >= -1 && info.visibilities[i].parentVisibilityIndex < i,
           "a visibility's parent comes before it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::MemoryFile file(data, size);
  if (!file.ok()) return 0;
  ZUtils::Table<ZUtils::CharString> names;
  names.append(ZUtils::CharString(file.path().c_str()));
  int32_t coreType = -1;
  const auto info = ZUtils::openAlembicArchive(names, coreType);
  expect(info != nullptr, "an existing file gives tables");
  expect(coreType == info->coreType, "the core type reported is the tables' own");
  if (!info->archive.valid()) {
    expect(info->errorText.ptr() && *info->errorText.ptr(), "an unreadable archive says why");
    expect(info->objects.count == 0, "an unreadable archive lists no objects");
    return 0;
  }
  checkTables(*info);
  ZUtils::AlembicVisibilityMemo memo;
  for (const auto& e : info->objects) {
    for (double time : {0.0, 1.0 / 24, 1e3}) {
      info->isHidden(e, time, memo);
      const ZUtils::TransformD t = ZUtils::alembicWorldTransform(*info, e.xformIndex, time, nullptr, true);
      if (e.xformIndex == -1)
        expect(t.m == ZUtils::Matrix() && t.offset[0] == 0 && t.offset[1] == 0 && t.offset[2] == 0,
               "no transform above gives the identity");
    }
    double start = 0, end = 0;
    info->addTransformTimeRange(e, true, start, end);
  }
  return 0;
}
