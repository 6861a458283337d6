// The material tables on the GPU: UV channel propagation, used flags, the
// extra data, clay mode and the per-device upload.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/memory_manager.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/shading/shading_graph.h"

namespace zvdx {

namespace {

// Index 13 is bit 5 of byte 1. Neither bit helper checks the range, so i must be below the count
// given to makeBits.
bool testBit(const ZUtils::Table<uint8_t>& bits, int32_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
void setBit(ZUtils::Table<uint8_t>& bits, int32_t i) { bits[i >> 3] |= uint8_t(1u << (i & 7)); }
// The added byte covers a partly filled last byte: 13 flags need 13 / 8 + 1 = 2 bytes. A count of
// 0 still gives one byte.
ZUtils::Table<uint8_t> makeBits(int32_t count) {
  ZUtils::Table<uint8_t> bits;
  bits.setCount(count / 8 + 1);
  std::memset(bits.items, 0, size_t(bits.count));
  return bits;
}

// The material indices a record of the material table references, by kind.
template <class F>
void forEachReference(const MaterialManager::HLSLMaterialData& r, const MaterialManager::MaterialEx& ex, F&& f) {
  // References are passed on unfiltered: kInvalidMaterialIndex and complemented BRDF slots reach
  // the callback too, so it has to sort them out. Kind 1 keeps its list in MaterialEx, the other
  // listed kinds inside the record; kinds not listed reference nothing.
  switch (r.kind()) {
    case 1:
      for (const MaterialManager::MultiIdEntry& e : ex.multiIds) f(e.material);
      break;
    case 2:
      f(r.words[0]);
      f(r.words[1]);
      break;
    case 5:
      for (int w = 0; w < 5; ++w) f(r.words[w]);
      break;
    case 6:
      for (int w = 0; w < std::min(r.count, 10); ++w) f(r.words[w]);
      break;
    case 3:
    case 4:
    case 7:
      f(r.primary);
      break;
    default:
      break;
  }
}

bool optionBool(const Property* p, bool fallback) { return p ? p->value.boolValue() : fallback; }

void writeBlock(HLSLTextureParam& block, const float value[3]) {
  std::copy(value, value + 3, block.value);
  block.multiplier = 0.0f;
  block.textureIndex = -1;
  block.resultMultiplier = 1.0f;
}

}  // namespace

// Propagation.

void MaterialManager::mergeSubMaterial(int32_t a, int32_t d, bool auxiliary) {
  // A reference d is a material index if it is not negative, else the complement of a BRDF slot:
  // slot 5 is written as -6. Invalid or out-of-range references leave the record as it was.
  if (d == kInvalidMaterialIndex || a < 0 || a >= m_materials.count) return;
  MaterialEx* sub = getMaterial(d);
  if (d >= 0 && !sub) return;
  if (d < 0 && ~d >= m_brdfEx.count) return;
  const UVChannelSet& other = sub ? sub->uvSet : defaultUVChannels;
  MaterialEx& ex = *m_materialEx[a];
  const bool mergeSecond = !auxiliary && m_materials[a].kind() != 3;
  ex.uvSet.merge(other, mergeSecond);
  // Flags are added, not replaced, and bits outside kMaterialFlagsMask stay in uvSet without
  // reaching the record.
  m_materials[a].flags |= ex.uvSet.flags & HLSLMaterialData::kMaterialFlagsMask;
}

void MaterialManager::propagateUVChannels(int32_t a, ZUtils::Table<uint8_t>* visited,
                                          ZUtils::Table<uint8_t>* changedBits) {
  // With a visited table the walk is depth first, so a referenced material has gathered from its
  // own references before it is merged here. Without one, direct references are merged as they
  // stand. BRDF references come in negative and return at once.
  if (a < 0 || a >= m_materials.count) return;
  if (visited) {
    // The bit is set before descending, which ends a cycle of references and handles a shared
    // sub-material once.
    if (testBit(*visited, a)) return;
    setBit(*visited, a);
  }
  HLSLMaterialData& r = m_materials[a];
  if (r.kind() == 0) return;
  MaterialEx& ex = *m_materialEx[a];
  const UVChannelSet saved = ex.uvSet;
  auto merge = [&](int32_t d) {
    if (visited) propagateUVChannels(d, visited, changedBits);
    mergeSubMaterial(a, d, false);
  };
  switch (r.kind()) {
    case 1:
      ex.uvSet.flags |= 0x1000000u;
      break;
    case 4:
      ex.uvSet.perObjectMerge = 1;
      break;
    case 6:
      // With a count of 0 forEachReference makes no merge that could copy the flag into the
      // record, so it is written to both places here.
      if (r.count == 0) {
        ex.uvSet.flags |= 0x10000u;
        r.flags |= 0x10000u;
      }
      break;
    default:
      break;
  }
  forEachReference(r, ex, merge);
  // textureMaterial holds a plain BRDF slot, so it is complemented into reference form.
  if (ex.textureMaterial != kInvalidMaterialIndex) mergeSubMaterial(a, ~ex.textureMaterial, true);
  if (visited && changedBits && !ex.uvSet.sameAs(saved)) setBit(*changedBits, a);
}

// Used flags.

void MaterialManager::markUsed(int32_t index, ZUtils::Table<uint8_t>& brdfBits,
                               ZUtils::Table<uint8_t>& materialBits) {
  // materialBits doubles as the visited set, so shared materials are walked once and cycles end. A
  // BRDF slot gets its bit and the walk goes no further.
  if (index == kInvalidMaterialIndex) return;
  if (index < 0) {
    if (~index <= m_brdfSlots.highest) setBit(brdfBits, ~index);
    return;
  }
  if (index > m_materialSlots.highest || testBit(materialBits, index)) return;
  setBit(materialBits, index);
  const HLSLMaterialData& r = m_materials[index];
  if (r.kind() == 0) return;
  const MaterialEx& ex = *m_materialEx[index];
  if (ex.textureMaterial != kInvalidMaterialIndex) markUsed(~ex.textureMaterial, brdfBits, materialBits);
  forEachReference(r, ex, [&](int32_t d) { markUsed(d, brdfBits, materialBits); });
}

// Marks everything reachable from entries in use, then stores the flags in a second pass: a
// material with useCount 0 at index 2 may be reached from one at index 7, so no flag is final
// until all marking is done.
void MaterialManager::updateUsedFlags() {
  if (!usedDirty) return;
  usedDirty = false;
  ZUtils::Table<uint8_t> brdfBits = makeBits(m_brdfSlots.highest + 1);
  ZUtils::Table<uint8_t> materialBits = makeBits(m_materialSlots.highest + 1);
  for (int32_t p = 0; p <= m_brdfSlots.highest; ++p)
    if (m_brdfEx[p]->useCount > 0) setBit(brdfBits, p);
  for (int32_t i = 0; i <= m_materialSlots.highest; ++i)
    if (m_materialEx[i]->useCount > 0) markUsed(i, brdfBits, materialBits);
  for (int32_t p = 0; p <= m_brdfSlots.highest; ++p) {
    m_brdfEx[p]->used = testBit(brdfBits, p);
    m_brdfEx[p]->setUsed();
  }
  for (int32_t i = 0; i <= m_materialSlots.highest; ++i) {
    m_materialEx[i]->used = testBit(materialBits, i);
    m_materialEx[i]->setUsed();
  }
}

// Extra data.

void MaterialManager::appendKeyedTable(ZUtils::Table<int32_t>& words, const int32_t* keys, const int32_t* values,
                                       int32_t count, int32_t defaultValue) {
  // The first word tells the form: 0 for empty, a positive range for a dense table with its first
  // key next, a negative count for sorted keys followed by their values.
  if (count == 0) {
    words.append(0);
    return;
  }
  // Keys arrive sorted. The range in 64 bits: ids near both ends of the
  // 32-bit range would wrap into a small dense table.
  const int64_t range = int64_t(keys[count - 1]) - int64_t(keys[0]) + 1;
  // Dense is chosen when at least half of the range is filled. Keys 3, 5, 6 span 4 and 6 >= 4,
  // giving 4, 3, v3, default, v5, v6. Keys 0, 10, 20 span 21 and 6 < 21, giving -3, then the three
  // keys and the three values.
  if (2 * int64_t(count) >= range) {
    words.append(int32_t(range));
    words.append(keys[0]);
    const int32_t start = words.count;
    for (int64_t k = 0; k < range; ++k) words.append(defaultValue);
    for (int32_t i = 0; i < count; ++i) words[start + int32_t(int64_t(keys[i]) - keys[0])] = values[i];
    return;
  }
  words.append(-count);
  for (int32_t i = 0; i < count; ++i) words.append(keys[i]);
  for (int32_t i = 0; i < count; ++i) words.append(values[i]);
}

// Rebuilds the side table from nothing and writes word offsets into the material records, -1
// meaning no table. It therefore has to run before the records are uploaded.
bool MaterialManager::buildExtraData() {
  m_extra.count = 0;
  std::vector<int32_t> keys, values;
  for (int32_t j = 0; j < uploadedMaterialCount; ++j) {
    HLSLMaterialData& r = m_materials[j];
    r.extraOffsetA = r.extraOffsetB = -1;
    const MaterialEx& ex = *m_materialEx[j];
    if (r.kind() == 1) {
      keys.clear();
      values.clear();
      for (const MultiIdEntry& e : ex.multiIds) {
        keys.push_back(e.id);
        values.push_back(e.material);
      }
      r.extraOffsetA = m_extra.count;
      // Gaps in the dense form are filled with the primary material; the list form stores no
      // default.
      appendKeyedTable(m_extra, keys.data(), values.data(), int32_t(keys.size()), r.primary);
      if (r.flags & 0x20) {
        r.extraOffsetB = m_extra.count;
        m_extra.append(ex.extIdCount);
        for (const uint32_t w : ex.extIdBits) m_extra.append(int32_t(w));
      }
    } else if (r.kind() == 4) {
      // One table per variant, offset A for 0 and B for 1. The values are node-stream starts, with
      // -1 for a missing graph and for ids in a gap alike.
      for (int variant = 0; variant < 2; ++variant) {
        keys.clear();
        values.clear();
        for (const UVWSelectEntry& e : ex.uvwSelectList) {
          keys.push_back(e.id);
          const ShadingGraph* graph = uvwSelectCache.graph(e.handle.index(), variant);
          values.push_back(graph ? graph->streamStart : -1);
        }
        (variant == 0 ? r.extraOffsetA : r.extraOffsetB) = m_extra.count;
        appendKeyedTable(m_extra, keys.data(), values.data(), int32_t(keys.size()), -1);
      }
    }
  }
  return m_extra.count > 0;
}

// Clay mode.

bool MaterialManager::clayModeActive() const {
  // One bound options object with the override on is enough here; which records change is decided
  // per scene in applyMaterialOverride.
  for (auto it = m_optionsRefs.begin(); it != m_optionsRefs.end(); ++it) {
    const auto* options = static_cast<const RendererOptionsImpl*>(it.key());
    if (optionBool(options->enable_material_override, false)) return true;
  }
  return false;
}

void MaterialManager::applyMaterialOverride(HLSLBRDFData* records, int32_t count) const {
  for (int32_t p = 0; p < count && p < m_brdfEx.count; ++p) {
    const MaterialEx& ex = *m_brdfEx[p];
    if (ex.ownIndex == kInvalidMaterialIndex || ex.lightTexture || ex.displacementTexture) continue;
    PropertyOwner* owner = nullptr;
    if (ex.sceneId == -1) {
      // A material without a scene follows the first binding in the map's order, whichever scene
      // that is.
      if (m_sceneOptions.size() > 0) owner = m_sceneOptions.begin().value();
    } else {
      owner = sceneRendererOptions(ex.sceneId);
    }
    const auto* options = static_cast<const RendererOptionsImpl*>(owner);
    if (!options || !optionBool(options->enable_material_override, false)) continue;
    HLSLBRDFData& r = records[p];
    const ZUtils::Color c =
        options->mtl_override_color ? options->mtl_override_color->value.colorValue() : ZUtils::Color(0.5f, 0.5f, 0.5f);
    const float colour[3] = {c.r, c.g, c.b};
    const float one[3] = {1, 1, 1};
    const float zero[3] = {0, 0, 0};
    std::copy(colour, colour + 3, r.inputs[0].value);
    r.inputs[0].node = -1;
    writeBlock(r.blocks[0], colour);
    writeBlock(r.blocks[1], one);
    if (!optionBool(options->mtl_override_use_refl, true)) r.brdfFlags &= ~0x3u;
    if (!optionBool(options->mtl_override_use_refr, true)) r.brdfFlags &= ~0x4u;
    // Texture and graph are both cut, as either can carry the bump or normal map.
    if (!optionBool(options->mtl_override_use_bump, true)) {
      r.blocks[HLSLBRDFData::kBumpBlock].textureIndex = -1;
      r.blocks[HLSLBRDFData::kNormalMapBlock].textureIndex = -1;
      r.bumpGraph = r.normalMapGraph = -1;
    }
    if (!optionBool(options->mtl_override_use_opacity, true)) writeBlock(r.blocks[HLSLBRDFData::kOpacityBlock], one);
    if (!optionBool(options->mtl_override_use_self_illum, true)) {
      std::copy(zero, zero + 3, r.inputs[2].value);
      r.inputs[2].node = -1;
      writeBlock(r.blocks[2], zero);
      writeBlock(r.blocks[3], zero);
    }
  }
}

// Upload.

namespace {

// A new upload and GPU buffer pair holding `bytes` of `data`, copied on the
// device's direct list. False when either buffer could not be made.
bool uploadPair(Device& device, GpuResourceRef& upload, GpuResourceRef& gpu, const void* data, uint64_t bytes,
                const char* name) {
  // The pair is built in locals and moved out at the end, so a failed allocation leaves the
  // caller's buffers as they were.
  GpuResourceRef newUpload, newGpu;
  const ZUtils::CharString base(name);
  device.uploadMemory.newBufferResource(newUpload, 0, bytes, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                        D3D12_RESOURCE_STATE_GENERIC_READ, base, "::CPU");
  device.defaultMemory.newBufferResource(newGpu, 0, bytes, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                         D3D12_RESOURCE_STATE_GENERIC_READ, base, "::GPU");
  if (!newUpload.resource() || !newGpu.resource()) return false;
  fillBuffer(newUpload.resource(), data, bytes);
  if (device.directWrapper) device.directWrapper->copyAllocation(newGpu, newUpload);
  upload = std::move(newUpload);
  gpu = std::move(newGpu);
  return true;
}

}  // namespace

bool MaterialManager::uploadDevice(DeviceBuffers& b, bool clay) {
  Device& device = *b.device;
  if (uploadedMaterialCount == 0) {
    b.materialUpload.reset();
    b.materialGpu.reset();
    b.extraUpload.reset();
    b.extraGpu.reset();
  } else {
    if (uploadedExtraCount == 0) {
      b.extraUpload.reset();
      b.extraGpu.reset();
    } else if (!uploadPair(device, b.extraUpload, b.extraGpu, m_extra.items, uint64_t(uploadedExtraCount) * 4,
                           "MaterialManager::materials_extra_data")) {
      return false;
    }
    if (!uploadPair(device, b.materialUpload, b.materialGpu, m_materials.items,
                    uint64_t(uploadedMaterialCount) * sizeof(HLSLMaterialData), "MaterialManager::HLSLMaterialData"))
      return false;
  }
  if (uploadedBRDFCount == 0) {
    b.brdfUpload.reset();
    b.brdfGpu.reset();
  } else {
    const uint64_t bytes = uint64_t(uploadedBRDFCount) * sizeof(HLSLBRDFData);
    const void* source = m_brdfs.items;
    // The override is applied to a copy, so m_brdfs keeps the real values and an upload after clay
    // mode is off brings them back. The vector is declared outside the branch because source
    // points into it during uploadPair.
    std::vector<HLSLBRDFData> clayCopy;
    if (clay) {
      clayCopy.assign(m_brdfs.items, m_brdfs.items + uploadedBRDFCount);
      applyMaterialOverride(clayCopy.data(), uploadedBRDFCount);
      source = clayCopy.data();
    }
    if (!uploadPair(device, b.brdfUpload, b.brdfGpu, source, bytes, "MaterialManager::HLSLBRDFData")) return false;
  }
  if (device.directWrapper) device.directWrapper->execute();
  return true;
}

// Order matters: propagation, graph starts and extra-data offsets all write into the records, so
// they come before the first device copy. The changed set receives material indices as they are
// and BRDF slots complemented.
bool MaterialManager::uploadMaterials(ZUtils::HashSet<int32_t>* changed) {
  ++uploadCounter;
  needsUpload = false;
  // Counts run to the highest slot, gaps included, so a record's position in the buffer equals its
  // index.
  uploadedMaterialCount = m_materialSlots.highest + 1;
  uploadedExtraCount = 0;
  uploadedBRDFCount = m_brdfSlots.highest + 1;

  if (changed) *changed = ZUtils::HashSet<int32_t>();
  ZUtils::Table<uint8_t> visited = makeBits(uploadedMaterialCount);
  ZUtils::Table<uint8_t> changedBits = makeBits(uploadedMaterialCount);
  for (int32_t j = 0; j < uploadedMaterialCount; ++j) {
    propagateUVChannels(j, &visited, &changedBits);
    // By now bit j is final: j was walked in this step or earlier as a reference of another
    // material. MaterialEx::changed is cleared when a set is passed, so a call without one leaves
    // it for a later call.
    if (changed && (testBit(changedBits, j) || m_materialEx[j]->changed)) {
      changed->insert(j);
      m_materialEx[j]->changed = false;
    }
  }
  if (changed)
    for (int32_t k = 0; k < uploadedBRDFCount; ++k)
      if (m_brdfEx[k]->changed) {
        changed->insert(~k);
        m_brdfEx[k]->changed = false;
      }

  // Node-stream starts of each record's graphs.
  for (int32_t k = 0; k < uploadedBRDFCount; ++k) {
    const MaterialEx& ex = *m_brdfEx[k];
    HLSLBRDFData& r = m_brdfs[k];
    r.inputGraph = ex.graphs[0] ? ex.graphs[0]->streamStart : -1;
    r.bumpGraph = ex.graphs[1] ? ex.graphs[1]->streamStart : -1;
    r.normalMapGraph = ex.graphs[2] ? ex.graphs[2]->streamStart : -1;
  }
  if (uploadedMaterialCount > 0 && buildExtraData()) uploadedExtraCount = m_extra.count;

  const bool clay = clayModeActive();
  for (DeviceBuffers& b : deviceBuffers) {
    if (!b.device) continue;
    // The memory managers log the failed allocation; the remaining devices are skipped.
    if (!uploadDevice(b, clay)) return false;
  }
  return true;
}

}  // namespace zvdx
