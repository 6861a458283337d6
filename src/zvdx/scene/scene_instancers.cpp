// Instancer plug-ins into copies of their source nodes: every instance
// record of an `Instancer` or `Instancer2` places its sources at the
// record's transform, moved back to time 0 by its velocity, with the
// per-copy parameters the record carries.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "utils/core/plugin_manager.h"
#include "utils/core/timer.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/instancer_trimmers.h"
#include "zvdx/scene/transform_tree.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/plugin_param_access.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx {
namespace {

// Asked of a source in loadInstancerNode: one that answers is translated as a light and not as
// geometry.
constexpr uint64_t kLightInterfaceId = 0x77780005;

ZUtils::ZorvPlugin* zorvOf(Plugin* plugin) { return ZUtils::ZorvPlugin::fromObject(plugin); }

bool typeIs(Plugin* plugin, const char* name) {
  const char* type = ZUtils::getPluginTypeName(plugin);
  return type && std::strcmp(type, name) == 0;
}

// Falls back to an empty string, so the result can go straight to a %s format or a name.
const char* pluginName(Plugin* plugin) {
  ZUtils::ZorvPlugin* z = zorvOf(plugin);
  return z && z->getName() ? z->getName() : "";
}

// Restores the loading-context flags however the loader returns.
class ContextScope {
 public:
  // The word is saved before the bit is set, and the destructor puts back the whole word. A nested
  // scope for the same bit therefore leaves it set for the outer one, and other flags changed
  // meanwhile are undone too.
  ContextScope(uint32_t& flags, uint32_t bit) : m_flags(flags), m_saved(flags) { flags |= bit; }
  ~ContextScope() { m_flags = m_saved; }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  uint32_t& m_flags;
  uint32_t m_saved;
};

// Leaves an entered instance record however the record's reading ends.
class RecordScope {
 public:
  // While the record is entered, indices and getCount on the same parameter refer to the record
  // and not to the outer list. Leaving is tied to a successful enter, which keeps the two
  // balanced.
  RecordScope(ZUtils::ZorvPluginParameter* list, int element) : m_list(list) {
    m_entered = list->enterList(element, 0.0) == 1;
  }
  ~RecordScope() {
    if (m_entered) m_list->leaveList();
  }
  RecordScope(const RecordScope&) = delete;
  RecordScope& operator=(const RecordScope&) = delete;
  bool entered() const { return m_entered; }

 private:
  ZUtils::ZorvPluginParameter* m_list;
  bool m_entered = false;
};

// Pops the instancer from the expansion path when its expansion ends.
class ExpansionScope {
 public:
  // Does not push anything itself: build it only after enterInstancer has returned true, or it
  // pops another instancer's entry.
  explicit ExpansionScope(std::vector<Plugin*>& path) : m_path(path) {}
  ~ExpansionScope() { m_path.pop_back(); }
  ExpansionScope(const ExpansionScope&) = delete;
  ExpansionScope& operator=(const ExpansionScope&) = delete;

 private:
  std::vector<Plugin*>& m_path;
};

// The record's transform moved by `e` time units of its velocity.
ZUtils::Transform movedTransform(const ZUtils::TransformD& tm, const ZUtils::TransformD& vel, double e) {
  // Offsets are summed in double and narrowed at the end, so large positions lose less precision.
  // An offset of 10 with velocity 2 and e = -0.5 becomes 9.
  ZUtils::Matrix m;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m.c[c][r] = tm.m.c[c][r] + float(e) * vel.m.c[c][r];
  const ZUtils::Vector offset(float(tm.offset[0] + e * vel.offset[0]), float(tm.offset[1] + e * vel.offset[1]),
                              float(tm.offset[2] + e * vel.offset[2]));
  return ZUtils::Transform(m, offset);
}

ZUtils::CharString copyName(int32_t first, int32_t second) {
  // The longest number, -2147483648, has 11 characters, so 11 + 1 + 11 plus the terminator is
  // exactly 24.
  char text[24];  // two signed 32-bit numbers and the underscore
  std::snprintf(text, sizeof(text), "%d_%d", first, second);
  return ZUtils::CharString(text);
}

// The extra-channel words of an instancer, empty unless its "extra_channels"
// plug-in holds the one structure read.
ZUtils::PtrArray<int> readExtraChannels(ZUtils::ZorvPlugin* instancer) {
  ZUtils::PtrArray<int> words;
  ZUtils::ZorvPlugin* channels = getParamPluginByName(instancer, "extra_channels");
  if (!channels) return words;
  const char* structure = getParamString(channels, getParamIndex(channels, "structure_type"));
  // The text must match exactly, because applyExtraChannels reads fixed word positions that hold
  // for this layout alone.
  if (!structure || std::strcmp(structure, "rgb tintR; vector uvw; rgba randCol;") != 0) return words;
  if (ZUtils::ZorvPluginParameter* data = channels->getParameter("data_raw")) data->getIntList(words, 0.0);
  return words;
}

// Copy k's tint and UV from words 10(k+1) to 10(k+1)+4, when the data holds them.
bool applyExtraChannels(const ZUtils::PtrArray<int>& words, int64_t k, InstanceParams& attributes) {
  // Copy 0 reads words 10 to 14 and copy 1 words 20 to 24, so copy 0 needs at least 15 words. When
  // the data is too short the attributes are left untouched and false tells the caller not to set
  // the flags.
  const int64_t first = 10 * (k + 1);
  if (int64_t(words.count()) <= first + 4) return false;
  float values[5];
  // The integers carry the bits of floats, so they are copied as bytes and not converted.
  std::memcpy(values, words.data() + first, sizeof(values));
  for (int i = 0; i < 3; ++i) attributes.colour[i] = values[i];
  attributes.rcuv[0] = values[3];
  attributes.rcuv[1] = values[4];
  return true;
}

}  // namespace

// Accepts either a single plug-in or a pair of nested lists, with plug-ins first and per-copy
// indices second. Both tables are emptied first, so a missing or empty parameter yields no
// trimmers.
void readTrimmers(ZUtils::ZorvPluginParameter* parameter, ZUtils::Table<ZUtils::ZorvPlugin*>& trimmers,
                  ZUtils::Table<int>& indices) {
  trimmers.count = 0;
  indices.count = 0;
  if (!parameter) return;
  const int count = parameter->getCount(0.0);
  if (count == 0) return;
  // A count of -1 or a first element that is not a list means the lone plug-in form, which yields
  // no indices.
  if (count == -1 || parameter->getType(0, 0.0) != 12) {
    if (ZUtils::ZorvPlugin* only = ZUtils::ZorvPlugin::fromObject(parameter->getObject(0, 0.0, nullptr)))
      trimmers.append(only);
    return;
  }
  if (count < 2) return;
  if (parameter->enterList(0, 0.0) == 1) {
    const int n = parameter->getCount(0.0);
    for (int i = 0; i < n; ++i)
      if (ZUtils::ZorvPlugin* t = ZUtils::ZorvPlugin::fromObject(parameter->getObject(i, 0.0, nullptr)))
        trimmers.append(t);
    parameter->leaveList();
  }
  if (parameter->enterList(1, 0.0) == 1) {
    ZUtils::PtrArray<int> list;
    parameter->getIntList(list, 0.0);
    // When the bulk read yields nothing, the indices are read one at a time.
    if (list.count() == 0) {
      const int n = parameter->getCount(0.0);
      if (n > 0) indices.reserve(indices.count + n);
      for (int i = 0; i < n; ++i) indices.append(parameter->getInt(i, 0.0));
    } else {
      indices.reserve(indices.count + int32_t(list.count()));
      for (int i = 0; i < list.count(); ++i) indices.append(list[i]);
    }
    parameter->leaveList();
  }
}

// Adds each plug-in's list to the TLAS once and returns the stored handle afterwards. The result
// is -1 without a plug-in or TLAS, and a failed addition is not stored, so the next call tries
// again.
int64_t Scene::VisibilityListCache::getHandle(Plugin* plugin) {
  if (!plugin || !m_tlas) return -1;
  if (auto it = m_handles.find(plugin); it != m_handles.end()) return it->second;
  ZUtils::ZorvPlugin* z = zorvOf(plugin);
  ZUtils::ZorvPluginParameter* parameter = z ? z->getParameter("visibility_list") : nullptr;
  const ZUtils::PtrArray<int> list = getParamIntList(parameter);
  const int64_t handle = m_tlas->addFaceVisibilityList(list);
  if (handle != -1) m_handles[plugin] = handle;
  return handle;
}

// Guards the recursion through loadInstancerNode. Only the instancers now being expanded are
// compared, so A placing B placing A is refused, while B may appear under several different
// parents. On success the instancer is on the path, and the caller must create an ExpansionScope
// to take it off.
bool Scene::enterInstancer(Plugin* instancer) {
  if (std::find(expandingInstancers.begin(), expandingInstancers.end(), instancer) != expandingInstancers.end()) {
    logWarning(&logHandler, "Instancer '%s' places itself through its sources, not expanding it again!",
               pluginName(instancer));
    return false;
  }
  if (int32_t(expandingInstancers.size()) >= kMaxInstancerDepth) {
    logWarning(&logHandler, "Instancer '%s' is nested deeper than %d instancers, not expanding it!",
               pluginName(instancer), int(kMaxInstancerDepth));
    return false;
  }
  expandingInstancers.push_back(instancer);
  return true;
}

// Starts the expansion from the plug-ins of type Instancer. An Instancer2 is reached through the
// node whose geometry it is. The group is a local of the loop body, so each instancer's group
// closes before the next one opens.
void Scene::loadInstancers(const ZorvPluginMap& map, LoadTempData& load) {
  const ZUtils::Timer timer;
  ZorvPluginMap::PluginTable instancers;
  map.getPluginsOfType(instancers, "Instancer");
  const int32_t n = instancers.count;
  logDebug(&logHandler, "Instancer plugins found: %d", int(n));
  for (int32_t i = 0; i < n; ++i) {
    ContextScope scope(loadingContextFlags, 2);
    std::optional<GroupScope> group;
    openLiveLinkGroup(group, instancers[i], load);
    loadInstancer(instancers[i], nullptr, i, n, load);
  }
  loadStatistics.instancersSeconds = float(timer.elapsed(ZUtils::Timer::kMilliseconds)) / 1000.0f;
  logDebug(&logHandler, "Instancers loaded in %.2f seconds.", double(loadStatistics.instancersSeconds));
}

// Element 0 of the list is a time and elements 1 to count - 1 are records. A record holds an id, a
// transform and a velocity, two more elements with time instancing, then the optional flags word
// with its values, the optional visibility, and finally the sources. parentTransform is null at
// the top level and set when a node places this instancer.
void Scene::loadInstancer(Plugin* instancer, const ZUtils::Transform* parentTransform, int32_t instancerIndex,
                          int32_t instancerCount, LoadTempData& load) {
  ZUtils::ZorvPlugin* z = zorvOf(instancer);
  ZUtils::ZorvPluginParameter* instances = z ? z->getParameter("instances") : nullptr;
  if (!instances || getParamInt(z, getParamIndex(z, "visible")) == 0) return;
  if (!enterInstancer(instancer)) return;
  ExpansionScope expansion(expandingInstancers);
  ContextScope context(loadingContextFlags, 2);

  const bool timeInstancing = getParamInt(z, getParamIndex(z, "use_time_instancing")) != 0;
  const bool additional = getParamInt(z, getParamIndex(z, "use_additional_params")) != 0;
  const bool useVisibility = getParamInt(z, getParamIndex(z, "use_visibility")) != 0;
  const int count = instances->getCount(0.0);
  // Negated so that the velocity carries each record from the list's time back to 0: a time of 12
  // gives e = -12.
  const double e = -instances->getDouble(0, 0.0);
  // Progress is reported at most every 10000 records, or about a thousand times for very long
  // lists: 20,000,001 elements give an interval of 20000.
  const int interval = std::max(10000, (count - 1) / 1000);
  // Index of the first element after the fixed part of a record.
  const int base = timeInstancing ? 5 : 3;

  load.reuseByName = false;
  MovableUID group = kInvalidMovableUID;
  if (objectTreeMode) {
    const ZUtils::CharString name(pluginName(instancer));
    // The group gets an identity transform under the root, because the copies' transforms already
    // include that of the parent.
    group = objects.addObject(ZUtils::Transform(), ZUtils::Vector(), name, name, load.rootObjectId, load.yUp, -1, 1);
    if (TransformTree::ObjectRecord* record = objects.getRecord(group)) record->flags |= TransformTree::kInstancerGroup;
    recordGroupMember(-1, group);
  }

  const ZUtils::PtrArray<int> extra = readExtraChannels(z);
  // The TLAS has to exist before the cache below takes its pointer.
  createMainTLAS();
  VisibilityListCache visibilityLists(tlas.get());
  InstanceParams attributes;
  for (int m = 1; m < count; ++m) {
    const int k = m - 1;
    {
      // The inner block leaves the record before progress is reported, and the destructor also
      // covers each continue.
      RecordScope record(instances, m);
      if (!record.entered()) continue;
      const int length = instances->getCount(0.0);
      int at = base;
      uint32_t flagsWord = 0;
      if (additional) {
        flagsWord = length > base ? uint32_t(instances->getInt(base, 0.0)) : 0;
        // Each set bit of the flags word accounts for one element. With base 3 and bits 1 and 5
        // set, the values are at 4 and 5 and at becomes 3 + 1 + 2 = 6. With visibility in use,
        // that is element 6 and the sources start at 7.
        at = base + 1 + std::popcount(flagsWord);
      }
      if (useVisibility) ++at;
      // The record must hold what its flags word and the options claim.
      if (length < base || (additional && length <= base) || at > length) {
        logWarning(&logHandler, "Instance %d of instancer '%s' is shorter than its parameters, skipping it!", k,
                   pluginName(instancer));
        continue;
      }
      // Starts afresh for each record, so optional values of one copy do not leak into the next.
      attributes = InstanceParams();
      attributes.flags = 0x10;
      attributes.userValue = std::max(0, instances->getInt(0, 0.0));
      ZUtils::TransformD tm, vel;
      instances->getTransform(tm, 1, 0.0);
      instances->getTransform(vel, 2, 0.0);
      ZUtils::Transform transform = movedTransform(tm, vel, e);
      // The parent is applied outside the record's own transform, so nested instancers accumulate
      // their placements.
      if (parentTransform) transform = combineTransforms(*parentTransform, transform);

      Plugin* material = nullptr;
      Plugin* visibilityPlugin = nullptr;
      if (additional) {
        int p = base + 1;
        // Each set bit holds one element, in this order of bits.
        static constexpr int kOrder[] = {1, 2, 3, 10, 5, 6, 11, 7, 9, 13};
        // The order is not numeric: bit 10 comes before 5, and 11 before 7. Bits with no branch
        // still advance p. With bits 3, 5 and 10 set, the text is at base + 1, the value of bit 10
        // is passed over at base + 2, and the material is at base + 3.
        for (int bit : kOrder) {
          if (!(flagsWord & (1u << bit))) continue;
          if (bit == 1) {
            attributes.objectId = instances->getInt(p, 0.0);
            attributes.flags |= 0x1;
          } else if (bit == 3) {
            parseUserAttributesText(attributes, instances->getString(p, 0.0), 1);
          } else if (bit == 5) {
            material = ZUtils::ZorvPlugin::fromObject(instances->getObject(p, 0.0, nullptr));
          } else if (bit == 13) {
            visibilityPlugin = ZUtils::ZorvPlugin::fromObject(instances->getObject(p, 0.0, nullptr));
          }
          ++p;
        }
        if (applyExtraChannels(extra, k, attributes)) attributes.flags |= 0x60;
      }
      int visibility = 1;
      // at already points past the visibility element, hence the - 1. A value of 0 loads none of
      // the sources.
      if (useVisibility) visibility = instances->getInt(at - 1, 0.0);
      const int64_t faceVisibility = visibilityLists.getHandle(visibilityPlugin);
      for (int s = at; s < length && visibility != 0; ++s) {
        Plugin* source = ZUtils::ZorvPlugin::fromObject(instances->getObject(s, 0.0, nullptr));
        if (!source) continue;
        // Instance first, then the source's position within the record: the third source of
        // instance 4 is named 4_2.
        const ZUtils::CharString name = objectTreeMode ? copyName(k, s - at) : ZUtils::CharString();
        loadInstancerNode(source, name, transform, group, &attributes, material, faceVisibility, load);
      }
    }
    // The total assumes that every instancer has as many records as this one. The second of four
    // instancers with 100 records each reports 1 * 100 + 100 = 200 of 400 at its last record.
    if (load.progress && instancerCount > 0 && (m == count - 1 || (m > 1 && m % interval == 0)))
      updateProgress(load, int64_t(instancerIndex) * (count - 1) + m, int64_t(instancerCount) * (count - 1),
                     "Loaded instance %d of %d from instancer %d of %d | %s", m, count - 1, instancerIndex + 1,
                     instancerCount, loadStatistics.print());
  }
}

// Here the data lies in parallel lists and not in records: copy l takes transform l, source index
// l, trimmer index l, id l and block l of the extra channels. There is no velocity, so the
// transforms are used as they are.
void Scene::loadGeomInstancer(Plugin* instancer, const ZUtils::Transform& transform, MovableUID parentId,
                              const char*, LoadTempData& load) {
  ZUtils::ZorvPlugin* z = zorvOf(instancer);
  if (!z) return;
  if (Plugin* generator = getParamPluginByName(z, "instances_generator")) {
    logWarning(&logHandler, "Unsupported plug-in type ('%s') connected to GeomInstancer::instances_generator !",
               ZUtils::getPluginTypeName(generator) ? ZUtils::getPluginTypeName(generator) : "");
    return;
  }
  ZUtils::ZorvPluginParameter* sourcesParam = z->getParameter("sources");
  if (!sourcesParam) {
    logWarning(&logHandler, "GeomInstancer '%s' is missing '%s' or it cannot be loaded, skipping it!",
               pluginName(instancer), "sources");
    return;
  }
  // Entered only after the checks above, and the scope follows at once, so every later return
  // takes the instancer off the path.
  if (!enterInstancer(instancer)) return;
  ExpansionScope expansion(expandingInstancers);
  ContextScope context(loadingContextFlags, 2);

  ZUtils::Table<ZUtils::ZorvPlugin*> sources;
  ZUtils::Table<int> sourceIndices;
  const int sourceCount = sourcesParam->getCount(0.0);
  // Without the pair of nested lists, the first element is the single source and the index list
  // stays empty, so that source serves every transform.
  if (sourceCount < 2 || sourcesParam->getType(0, 0.0) != 12) {
    sources.append(ZUtils::ZorvPlugin::fromObject(sourcesParam->getObject(0, 0.0, nullptr)));
  } else {
    if (sourcesParam->enterList(0, 0.0) == 1) {
      getParamPluginList(sources, sourcesParam);
      sourcesParam->leaveList();
    }
    if (sourcesParam->enterList(1, 0.0) == 1) {
      const int n = sourcesParam->getCount(0.0);
      if (n > 0) sourceIndices.reserve(sourceIndices.count + n);
      for (int i = 0; i < n; ++i) sourceIndices.append(sourcesParam->getInt(i, 0.0));
      sourcesParam->leaveList();
    }
  }
  ZUtils::Table<ZUtils::ZorvPlugin*> trimmers;
  ZUtils::Table<int> trimmerIndices;
  readTrimmers(z->getParameter("trimmers"), trimmers, trimmerIndices);
  ZUtils::PtrArray<int> instanceIds;
  if (ZUtils::ZorvPluginParameter* ids = z->getParameter("instance_ids")) ids->getIntList(instanceIds, 0.0);
  createMainTLAS();
  VisibilityListCache visibilityLists(tlas.get());

  load.reuseByName = false;
  MovableUID group = parentId;
  if (objectTreeMode) {
    const ZUtils::CharString name(pluginName(instancer));
    // As in loadInstancer, the group stays at identity because each copy receives the combined
    // transform.
    group = objects.addObject(ZUtils::Transform(), ZUtils::Vector(), name, name, load.rootObjectId, load.yUp, -1, 1);
    if (TransformTree::ObjectRecord* record = objects.getRecord(group)) record->flags |= TransformTree::kInstancerGroup;
    recordGroupMember(-1, group);
  }
  ZUtils::ZorvPluginParameter* transformsParam = z->getParameter("transforms");
  if (!transformsParam) {
    logWarning(&logHandler, "GeomInstancer '%s' is missing '%s' or it cannot be loaded, skipping it!",
               pluginName(instancer), "transforms");
    return;
  }
  ZUtils::PtrArray<ZUtils::TransformD> transforms;
  transformsParam->getTransformList(transforms, 0.0);
  const ZUtils::PtrArray<int> extra = readExtraChannels(z);
  InstanceParams attributes;
  for (int l = 0; l < transforms.count(); ++l) {
    const ZUtils::TransformD& t = transforms[l];
    const ZUtils::Transform placed(
        t.m, ZUtils::Vector(float(t.offset[0]), float(t.offset[1]), float(t.offset[2])));
    // Copies that a short index list or an index outside the sources does not cover are left out.
    if (sourceIndices.count > 0 && l >= sourceIndices.count) continue;
    // With no index list every copy uses source 0. With indices {1, 0} and three transforms,
    // copies 0 and 1 use sources 1 and 0, and copy 2 is left out.
    const int d = sourceIndices.count > 0 ? sourceIndices[l] : 0;
    if (d < 0 || d >= sources.count) continue;
    ZUtils::ZorvPlugin* trimmer = nullptr;
    // A lone trimmer without indices applies to every copy. Otherwise the copy's index decides,
    // and a missing or out-of-range index leaves the copy untrimmed.
    if (trimmers.count == 1 && trimmerIndices.count == 0) {
      trimmer = trimmers[0];
    } else if (l < trimmerIndices.count && trimmerIndices[l] >= 0 && trimmerIndices[l] < trimmers.count) {
      trimmer = trimmers[trimmerIndices[l]];
    }
    attributes = InstanceParams();
    if (applyExtraChannels(extra, l, attributes)) attributes.flags = 0x60;
    if (l < instanceIds.count()) attributes.userValue = instanceIds[l];
    // The source index comes first here and the copy second, the reverse of loadInstancer: copy 7
    // of source 1 is named 1_7.
    const ZUtils::CharString name = objectTreeMode ? copyName(d, l) : ZUtils::CharString();
    loadInstancerNode(sources[d], name, combineTransforms(transform, placed), group,
                      extra.count() > 0 ? &attributes : nullptr, nullptr, visibilityLists.getHandle(trimmer), load);
  }
}

// Sends one placed source where it belongs: lights to translateLights, nodes whose geometry is an
// instancer back into the matching loader, and everything else to loadNode. The transform is
// already complete at this point. Nesting through here is bounded by enterInstancer for the two
// loaders that call it.
void Scene::loadInstancerNode(Plugin* source, const ZUtils::CharString& name, const ZUtils::Transform& transform,
                              MovableUID parentId, InstanceParams* userAttributes, Plugin* materialOverride,
                              int64_t faceVisibilityHandle, LoadTempData& load) {
  ZUtils::ZorvPlugin* z = zorvOf(source);
  if (!z) return;
  // Tested before the geometry, so a source that answers as a light never reaches the node path.
  // It is counted only when the translation succeeds.
  if (source->newInterface(kLightInterfaceId)) {
    const LightInstanceInfo placement{name, transform, parentId};
    BLASWrapper* oldMesh = nullptr;
    if (translateLights(-1, source, &placement, load, oldMesh)) ++loadStatistics.lights;
    return;
  }
  if (z->getParameter("geometry")) {
    if (Plugin* geometry = getParamPluginByName(z, "geometry")) {
      if (typeIs(geometry, "Instancer2")) {
        // The copy's transform becomes the parent of the nested records. Attributes, material and
        // face visibility are not passed along, since the nested instancer reads its own from each
        // record.
        loadInstancer(geometry, &transform, 0, 1, load);
        return;
      }
      if (typeIs(geometry, "GeomRayserverInstancer")) {
        // Outside object tree mode the name is empty and its pointer may be null, so an empty
        // string is passed in its place.
        loadRayserverInstancer(geometry, transform, parentId, name.ptr() ? name.ptr() : "", load);
        return;
      }
      if (typeIs(geometry, "GeomInstancer")) {
        loadGeomInstancer(geometry, transform, parentId, name.ptr() ? name.ptr() : "", load);
        return;
      }
    }
  }
  loadNode(source, name, parentId, transform, load, materialOverride, userAttributes, faceVisibilityHandle);
}

}  // namespace zvdx
