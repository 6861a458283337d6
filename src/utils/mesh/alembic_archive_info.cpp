/*
 * Opens Alembic files as one archive and flattens its object tree into tables that are then
 * queried by path and time. openAlembicArchive starts addObjectTree at the top object; that walk
 * calls addObjectEntry and links entries to transforms and visibility properties by index. The
 * time range and visibility queries follow parent indices upward and read samples through the
 * stored schemas and properties, so parents have to be stored before their children.
 */
#include "utils/mesh/alembic_archive_info.h"

#include <algorithm>
#include <exception>
#include <string>

#include "platform/alembic/archive_check.h"
#include "utils/core/file_system.h"

namespace ZUtils {

using Alembic::Abc::IObject;

// Null, an empty string and "/" all give "/"; "a\b//c/" gives "/a/b/c".
CharString normaliseAlembicObjectPath(const char* path) {
  std::string out;
  if (path) {
    for (const char* p = path; *p; ++p) {
      const char c = *p == '\\' ? '/' : *p;
      if (c == '/' && out.size() >= 1 && out.back() == '/') continue;
      out.push_back(c);
    }
  }
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  // Runs of slashes are already collapsed, so one removal is enough; the size test keeps the root
  // path.
  if (out.size() >= 2 && out.back() == '/') out.pop_back();
  return CharString(out.c_str());
}

int32_t alembicObjectKind(const Alembic::Abc::MetaData& metadata) {
  static const char* const kTitles[] = {"AbcGeom_Xform_v3:.xform", "AbcGeom_PolyMesh_v1:.geom",
                                        "AbcGeom_SubD_v1:.geom", "AbcGeom_Curve_v2:.geom",
                                        "AbcGeom_Points_v1:.geom"};
  const std::string title = metadata.get("schemaObjTitle");
  const std::string schema = metadata.get("schema");
  // The position plus one is the AlembicObjectKind value, so the table must keep the enum's order:
  // AbcGeom_SubD_v1:.geom at position 2 gives 3, kAlembicSubD.
  for (int32_t k = 0; k < 5; ++k)
    if (title == kTitles[k] || schema == kTitles[k]) return k + 1;
  return kAlembicOther;
}

int32_t AlembicArchiveInfo::findObjectIndex(const char* path) const {
  const auto it = objectIndex.find(path);
  return it == objectIndex.end() ? -1 : it.value();
}

const AlembicObjectEntry* AlembicArchiveInfo::findObject(const char* path) const {
  const int32_t i = findObjectIndex(path);
  return i < 0 ? nullptr : &objects[i];
}

int32_t AlembicArchiveInfo::addObjectEntry(const IObject& object, int32_t parentEntry) {
  const CharString path = normaliseAlembicObjectPath(object.getFullName().c_str());
  // The first object with a path keeps it; a second entry would take over its place in
  // objectIndex.
  if (objectIndex.contains(path.ptr())) return -1;
  const int32_t kind = alembicObjectKind(object.getMetaData());
  const bool geometric = kind >= kAlembicPolyMesh && kind <= kAlembicPoints;
  const bool group = kind == kAlembicXform && object.getNumChildren() > 0;
  // Below a recorded parent, only geometry and transforms that have children get an entry. Without
  // a parent entry the object is recorded whatever its kind.
  if (parentEntry != -1 && !group && !geometric) return -1;

  const int32_t index = objects.count;
  objects.setCount(index + 1);
  AlembicObjectEntry& entry = objects[index];
  entry = AlembicObjectEntry{};
  objectIndex[path.ptr()] = index;
  entry.kind = kind;
  // xformIndex names the transform that applies below an entry: a group's own, or for geometry the
  // one above it. With transforms /A and /A/B stored as 0 and 1, the mesh /A/B/M gets 1, and
  // transform 1 has parent 0.
  const int32_t parentXform = parentEntry != -1 ? objects[parentEntry].xformIndex : -1;
  if (geometric) {
    entry.object = object;
    entry.name = object.getName().c_str();
    entry.fullName = object.getFullName().c_str();
    entry.xformIndex = parentXform;
  } else if (group) {
    entry.xformIndex = xforms.count;
    AlembicXformEntry xform;
    xform.schema = Alembic::AbcGeom::ISchemaObject<Alembic::AbcGeom::IXformSchema>(object).getSchema();
    xform.parentXformIndex = parentXform;
    xforms.append(std::move(xform));
  }
  return index;
}

// Entries are added on the way down and counted when a frame is popped, so a subtree fills
// subtreeCount consecutive places from its own index.
int32_t AlembicArchiveInfo::addObjectTree(const IObject& root, int32_t parentEntry,
                                          int32_t parentVisibility) {
  // An explicit stack: a crafted archive can nest objects deeper than the
  // thread's stack would allow.
  struct Frame {
    IObject object;
    int32_t entry;
    int32_t childParent;
    int32_t visibility;
    size_t nextChild = 0;
    int32_t count = 0;
  };
  std::vector<Frame> stack;
  int32_t added = 0;
  const auto enter = [&](const IObject& object, int32_t parent, int32_t visibility) -> bool {
    const int32_t entry = addObjectEntry(object, parent);
    // An object without an entry is still walked if it has children; they attach to the nearest
    // recorded ancestor.
    if (entry == -1 && object.getNumChildren() == 0) return false;
    const Alembic::Abc::ICompoundProperty properties = object.getProperties();
    const auto* header = properties.getPropertyHeader("visible");
    // The property is stored even if the object has no entry, so that objects below can defer
    // through it. An object without the property takes the index of the nearest one above.
    if (header && Alembic::Abc::ICharProperty::matches(*header, Alembic::Abc::kNoMatching)) {
      AlembicVisibilityEntry v;
      v.visible = Alembic::Abc::ICharProperty(properties, "visible", Alembic::Abc::kNoMatching);
      v.parentVisibilityIndex = visibility;
      visibility = visibilities.count;
      visibilities.append(std::move(v));
    }
    if (entry != -1) objects[entry].visibilityIndex = visibility;
    stack.push_back({object, entry, entry != -1 ? entry : parent, visibility});
    return true;
  };
  if (!enter(root, parentEntry, parentVisibility)) return 0;
  while (!stack.empty()) {
    // enter may grow the stack and move the frames, so this reference must not be used after that
    // call; nextChild is advanced before it.
    Frame& top = stack.back();
    if (top.nextChild < top.object.getNumChildren()) {
      const IObject child = top.object.getChild(top.nextChild++);
      const int32_t childParent = top.childParent;
      const int32_t visibility = top.visibility;
      if (child.valid()) enter(child, childParent, visibility);
      continue;
    }
    int32_t count = top.count;
    // The count includes the object itself: 1 for a lone mesh, 3 for a transform holding two. An
    // object without an entry just passes its children's total up.
    if (top.entry != -1) {
      objects[top.entry].subtreeCount = count + 1;
      ++count;
    }
    stack.pop_back();
    if (stack.empty())
      added = count;
    else
      stack.back().count += count;
  }
  return added;
}

int AlembicArchiveInfo::getVisibility(int32_t index, double time, AlembicVisibilityMemo& memo) const {
  // The memo does not record the time, so one memo must serve a single time only.
  if (memo.size() < size_t(visibilities.count)) memo.resize(size_t(visibilities.count), -1);
  // Walk up to the first decided value, then note it for every deferred
  // property passed on the way.
  std::vector<int32_t> passed;
  int resolved = 1;
  while (index >= 0 && index < visibilities.count) {
    if (memo[size_t(index)] >= 0) {
      resolved = memo[size_t(index)];
      break;
    }
    const AlembicVisibilityEntry& v = visibilities[index];
    passed.push_back(index);
    // The floor sample holds until the next one, so a change takes effect at its own sample time,
    // not earlier.
    const Alembic::Abc::ISampleSelector floor(time, Alembic::Abc::ISampleSelector::kFloorIndex);
    if (v.visible.valid() && v.visible.getNumSamples() > 0 && v.visible.getSample(floor)) {
      const int8_t value = v.visible.getValue(floor);
      // -1 defers to the parent, as does a property without a sample. If the whole chain defers,
      // the result stays 1, visible.
      if (value != -1) {
        resolved = value == 0 ? 0 : 1;
        break;
      }
    }
    index = v.parentVisibilityIndex;
  }
  // With the chain 5, 3, 0 holding -1, -1 and 0, all three are noted as hidden, and a later query
  // for 3 ends at once.
  for (int32_t i : passed) memo[size_t(i)] = int8_t(resolved);
  return resolved;
}

// start and end are only widened, so the caller must set them first; start above end marks a range
// not found yet. Visibility samples widen the range but do not make the result true.
bool AlembicArchiveInfo::addTransformTimeRange(const AlembicObjectEntry& entry, bool useVisibility,
                                               double& start, double& end) const {
  bool animated = false;
  const auto widen = [&](const Alembic::Abc::TimeSamplingPtr& sampling, size_t n) {
    if (!sampling || n == 0) return;
    start = std::min(start, sampling->getSampleTime(0));
    end = std::max(end, sampling->getSampleTime(int64_t(n) - 1));
  };
  // Parents come before their children in both tables, so the chains fall.
  for (int32_t i = entry.xformIndex; i >= 0 && i < xforms.count;) {
    const AlembicXformEntry& x = xforms[i];
    const size_t n = x.schema.getNumSamples();
    if (x.schema.valid() && n >= 1) {
      if (n > 1) animated = true;
      widen(x.schema.getTimeSampling(), n);
    }
    // An index that does not fall ends the walk, so a wrong link cannot loop forever.
    i = x.parentXformIndex < i ? x.parentXformIndex : -1;
  }
  if (useVisibility) {
    for (int32_t i = entry.visibilityIndex; i >= 0 && i < visibilities.count;) {
      const AlembicVisibilityEntry& v = visibilities[i];
      if (v.visible.valid()) widen(v.visible.getTimeSampling(), v.visible.getNumSamples());
      i = v.parentVisibilityIndex < i ? v.parentVisibilityIndex : -1;
    }
  }
  return animated;
}

bool AlembicArchiveInfo::isHidden(const AlembicObjectEntry& entry, double time,
                                  AlembicVisibilityMemo& memo) const {
  if (entry.visibilityIndex == -1) return false;
  return getVisibility(entry.visibilityIndex, time, memo) == 0;
}

// Null means that no file was left to open. Other failures return an object with errorText set,
// and its tables may already be filled, so callers must test errorText too.
std::shared_ptr<AlembicArchiveInfo> openAlembicArchive(const Table<CharString>& fileNames,
                                                       int32_t& coreType) {
  std::vector<std::string> kept;
  // The factory gets the names in reverse: a, b, c with b missing gives c, a.
  for (int32_t i = fileNames.count - 1; i >= 0; --i) {
    const char* name = fileNames[i].ptr();
    if (name && *name && fileExists(name)) kept.emplace_back(name);
  }
  coreType = Alembic::AbcCoreFactory::kUnknown;
  if (kept.empty()) return nullptr;
  auto info = std::make_shared<AlembicArchiveInfo>();
  try {
    Alembic::AbcCoreFactory::IFactory factory;
    // Under this policy Alembic logs errors instead of throwing them, so the log has to be read
    // after the walk.
    factory.setPolicy(Alembic::Abc::ErrorHandler::kQuietNoopPolicy);
    Alembic::AbcCoreFactory::IFactory::CoreType type = Alembic::AbcCoreFactory::kUnknown;
    Alembic::Abc::IArchive archive = factory.getArchive(kept, type);
    if (archive.valid()) {
      info->archive = archive;
      info->coreType = int32_t(type);
      info->objects.setCount(0);
      info->xforms.setCount(0);
      info->visibilities.setCount(0);
      info->addObjectTree(archive.getTop(), -1, -1);
      // Damage met while walking the objects refuses the archive with the first reason.
      const std::vector<std::string> met = archive.getPtr() ? archive.getPtr()->errorLog() : std::vector<std::string>();
      if (!met.empty()) {
        info->errorText = met.front().c_str();
      } else if (archive.getPtr()) {
        // Samples are read on request later; a damaged one would pass for a missing one.
        const std::string damage = Alembic::AbcCoreAbstract::findDamage(*archive.getPtr());
        if (!damage.empty()) info->errorText = damage.c_str();
      }
    } else if (type == Alembic::AbcCoreFactory::kHDF5) {
      info->errorText = "only Ogawa-based Alembic archives are read";
    } else if (!archive.getErrorLog().empty()) {
      info->errorText = archive.getErrorLog().front().c_str();
    } else {
      info->errorText = "not an Alembic archive";
    }
  } catch (const std::exception& e) {
    info->errorText = e.what();
  }
  // The type is stored only for a valid archive; a refused HDF5 file therefore reports kUnknown.
  coreType = info->coreType;
  return info;
}

}  // namespace ZUtils
