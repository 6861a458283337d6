/*
 * Turns a list of subobjects into a checked ray-tracing state object and gives out identifiers for
 * its exports. Device::CreateStateObject walks the list once, copying what it keeps into a
 * StateObjectContents, then checks the rules that span several subobjects and moves the contents
 * into a new StateObject. The constructor numbers the names and builds a 32-byte identifier for
 * each. GetShaderIdentifier goes from name to identifier and exportOf from identifier back to
 * index, so both depend on the layout the constructor writes.
 */
#include "platform/d3d12/d3d12_state_object.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/engine/kernel_registry.h"

namespace d3d12 {
namespace {

// Identifier bytes: a tag, the object's serial and the export's index, so the
// executor finds the export again; the rest is a hash of the name.
constexpr uint32_t kIdentifierTag = 0x49444853;  // "SHDI"

// Shared by the state objects of the process. The atomic increment gives objects created on
// different threads different serials, which is how exportOf tells their identifiers apart.
std::atomic<uint64_t> g_nextSerial{1};

// For messages only: a UTF-16 unit outside ASCII becomes '?', so a surrogate pair prints as two.
// Different names can look alike here, so comparisons use the wide strings.
std::string narrow(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

// Null and "" both become an empty string, which the import check later reads as "not given".
std::u16string copyName(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }

constexpr engine::KernelKind kRayTracingKinds[] = {
    engine::KernelKind::RayGeneration, engine::KernelKind::ClosestHit,   engine::KernelKind::AnyHit,
    engine::KernelKind::Miss,          engine::KernelKind::Intersection, engine::KernelKind::Callable};

}  // namespace

// Names are read from m_contents, as the parameter has already been moved from. Their order,
// library exports and then hit groups, fixes the index stored in each identifier, so m_names and
// m_identifiers must stay parallel.
StateObject::StateObject(Device* device, StateObjectContents contents)
    : DeviceChildBase(device), m_contents(std::move(contents)), m_serial(g_nextSerial.fetch_add(1)) {
  for (const StateObjectContents::Library& l : m_contents.libraries)
    m_names.insert(m_names.end(), l.exports.begin(), l.exports.end());
  for (const StateObjectContents::HitGroup& h : m_contents.hitGroups) m_names.push_back(h.name);
  m_identifiers.resize(m_names.size());
  for (size_t i = 0; i < m_names.size(); ++i) {
    uint8_t* id = m_identifiers[i].data();
    const uint32_t index = uint32_t(i);
    // Bytes 0-3 hold the tag, 4-7 the index, 8-15 the serial, 16-23 the name hash and 24-31 a
    // value derived from that hash: 32 bytes in all. exportOf reads the first three fields at the
    // same offsets.
    std::memcpy(id, &kIdentifierTag, 4);
    std::memcpy(id + 4, &index, 4);
    std::memcpy(id + 8, &m_serial, 8);
    uint64_t h = 14695981039346656037ull;
    // Xor, then multiply, per UTF-16 unit, so the order of characters counts; unsigned overflow
    // simply wraps. Equal names hash alike in different objects, and only the serial separates
    // them.
    for (char16_t c : m_names[i]) h = (h ^ c) * 1099511628211ull;
    const uint64_t h2 = h * 0x9E3779B97F4A7C15ull;
    std::memcpy(id + 16, &h, 8);
    std::memcpy(id + 24, &h2, 8);
  }
}

// The class inherits IUnknown along two paths, so the properties interface needs its own cast to
// get the right pointer. Other ids, and a null `object`, go to the base class.
HRESULT StateObject::QueryInterface(REFIID riid, void** object) {
  if (object && riid == ID3D12StateObjectProperties::kIID) {
    *object = static_cast<ID3D12StateObjectProperties*>(this);
    // Both interfaces share one reference count, so a reference taken through either keeps the
    // whole object alive.
    AddRef();
    return S_OK;
  }
  return DeviceChildBase::QueryInterface(riid, object);
}

// An exact, case-sensitive search. The result points into m_identifiers, which is not resized
// after construction, so it is valid until the object is destroyed.
void* StateObject::GetShaderIdentifier(LPCWSTR exportName) {
  if (!exportName) return nullptr;
  const std::u16string_view name(exportName);
  for (size_t i = 0; i < m_names.size(); ++i)
    if (m_names[i] == name) return m_identifiers[i].data();
  return nullptr;
}

UINT64 StateObject::GetShaderStackSize(LPCWSTR exportName) {
  // No stacks on this device; 0xFFFFFFFF answers a name not exported, as the runtime does.
  return GetShaderIdentifier(exportName) ? 0 : 0xFFFFFFFFull;
}

// The caller must supply 32 readable bytes. They are copied out with memcpy because they need not
// be aligned for 32- or 64-bit reads.
int StateObject::exportOf(const void* identifier) const {
  if (!identifier) return -1;
  uint32_t tag, index;
  uint64_t serial;
  const auto* id = static_cast<const uint8_t*>(identifier);
  std::memcpy(&tag, id, 4);
  std::memcpy(&index, id + 4, 4);
  std::memcpy(&serial, id + 8, 8);
  // The range check has to come before m_identifiers is indexed below. An identifier for export 2
  // of the object with serial 7 gives -1 when asked of the object with serial 8, even if both
  // export the same name.
  if (tag != kIdentifierTag || serial != m_serial || index >= m_identifiers.size()) return -1;
  // The full comparison also covers the hash bytes, so a matching tag, serial and index alone are
  // not enough.
  return std::memcmp(id, m_identifiers[index].data(), D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES) ? -1
                                                                                             : int(index);
}

// --- device ------------------------------------------------------------------

HRESULT Device::CreateStateObject(const D3D12_STATE_OBJECT_DESC* desc, REFIID riid, void** stateObject) {
  static constexpr const char* kCall = "CreateStateObject";
  // Cleared first, so the refusals below leave the caller with null and not an old pointer.
  if (stateObject) *stateObject = nullptr;
  // A null array is accepted when the count is 0. An empty collection then passes, while an empty
  // pipeline fails later for want of its configurations.
  if (!desc || (desc->NumSubobjects && !desc->pSubobjects)) return E_INVALIDARG;
  if (desc->Type != D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE &&
      desc->Type != D3D12_STATE_OBJECT_TYPE_COLLECTION) {
    reportValidation("%s: state object type %u is not supported", kCall, unsigned(desc->Type));
    return E_INVALIDARG;
  }
  if (m_physical->config().raytracingTier == D3D12_RAYTRACING_TIER_NOT_SUPPORTED) {
    reportValidation("%s: the adapter does not support ray tracing", kCall);
    return E_NOTIMPL;
  }
  // Reports and yields E_INVALIDARG in one expression, so a check can end with `return
  // invalid(...)`.
  const auto invalid = [&](UINT index, const char* what) {
    reportValidation("%s: subobject [%u]: %s", kCall, index, what);
    return E_INVALIDARG;
  };

  // Filled step by step and local until the end, so an early return drops what was gathered and no
  // half-built object appears.
  StateObjectContents c;
  c.type = desc->Type;
  bool wholeLibrary = false;  // a library exporting everything: imports cannot be checked
  bool haveShaderConfig = false, havePipelineConfig = false;
  const D3D12_STATE_SUBOBJECT* const first = desc->pSubobjects;
  for (UINT i = 0; i < desc->NumSubobjects; ++i) {
    const D3D12_STATE_SUBOBJECT& s = first[i];
    if (!s.pDesc) return invalid(i, "no description");
    switch (s.Type) {
      case D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY: {
        const auto& d = *static_cast<const D3D12_DXIL_LIBRARY_DESC*>(s.pDesc);
        if (!d.DXILLibrary.pShaderBytecode || d.DXILLibrary.BytecodeLength == 0)
          return invalid(i, "empty library");
        if (d.NumExports && !d.pExports) return invalid(i, "exports without an export array");
        StateObjectContents::Library lib;
        const auto* code = static_cast<const uint8_t*>(d.DXILLibrary.pShaderBytecode);
        // The bytecode is copied, so the state object does not rely on the application's memory
        // after the call.
        lib.bytecode.assign(code, code + d.DXILLibrary.BytecodeLength);
        for (UINT e = 0; e < d.NumExports; ++e) {
          const D3D12_EXPORT_DESC& x = d.pExports[e];
          if (!x.Name || !*x.Name) return invalid(i, "an export without a name");
          if (x.Flags != D3D12_EXPORT_FLAG_NONE) return invalid(i, "unknown export flags");
          lib.exports.emplace_back(x.Name);
          // Kept parallel to lib.exports. Name "HitB" with ExportToRename "Hit" stores "HitB" as
          // the export and "Hit" as the name inside the library; without a rename both are the
          // same.
          lib.libraryNames.emplace_back(x.ExportToRename && *x.ExportToRename ? x.ExportToRename : x.Name);
        }
        if (d.NumExports == 0) {
          // Everything the library holds: the ray-tracing kernels registered by now.
          wholeLibrary = true;
          for (engine::KernelKind k : kRayTracingKinds)
            for (const std::string& n : engine::KernelRegistry::global().names(k)) {
              const std::u16string wide(n.begin(), n.end());
              // A name registered under two kernel kinds is taken once, since a repeat would fail
              // the unique-name check below.
              if (std::find(lib.exports.begin(), lib.exports.end(), wide) != lib.exports.end()) continue;
              lib.exports.push_back(wide);
              lib.libraryNames.push_back(wide);
            }
        }
        c.libraries.push_back(std::move(lib));
        break;
      }
      case D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP: {
        const auto& d = *static_cast<const D3D12_HIT_GROUP_DESC*>(s.pDesc);
        if (!d.HitGroupExport || !*d.HitGroupExport) return invalid(i, "a hit group without a name");
        if (d.Type > D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE) return invalid(i, "unknown hit group type");
        const bool procedural = d.Type == D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE;
        const bool intersection = d.IntersectionShaderImport && *d.IntersectionShaderImport;
        // Refuses both mismatches: procedural without an intersection shader, and triangles with
        // one. Any-hit and closest-hit shaders are optional for either type.
        if (procedural != intersection)
          return invalid(i, procedural ? "a procedural hit group without an intersection shader"
                                       : "a triangle hit group with an intersection shader");
        // The imports are stored unchecked here, because the library that exports them may come
        // later in the list.
        c.hitGroups.push_back({d.HitGroupExport, d.Type, copyName(d.AnyHitShaderImport),
                               copyName(d.ClosestHitShaderImport), copyName(d.IntersectionShaderImport)});
        break;
      }
      case D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE: {
        ID3D12RootSignature* r =
            static_cast<const D3D12_GLOBAL_ROOT_SIGNATURE*>(s.pDesc)->pGlobalRootSignature;
        if (!r) return invalid(i, "no global root signature");
        // Naming the same object again is accepted. The comparison is by pointer, so two separate
        // objects with equal contents count as different.
        if (c.globalRootSignature && c.globalRootSignature.get() != r)
          return invalid(i, "a second, different global root signature");
        if (RootSignature::from(r)->layout().desc().Flags & D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE)
          return invalid(i, "a local root signature given as the global one");
        c.globalRootSignature = r;
        break;
      }
      case D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE: {
        ID3D12RootSignature* r = static_cast<const D3D12_LOCAL_ROOT_SIGNATURE*>(s.pDesc)->pLocalRootSignature;
        if (!r) return invalid(i, "no local root signature");
        if (!(RootSignature::from(r)->layout().desc().Flags & D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE))
          return invalid(i, "a local root signature without the local flag");
        // The subobject index is kept with the signature because associations refer to it by that
        // index.
        c.localRootSignatures.emplace_back(i, r);
        break;
      }
      case D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION: {
        const auto& d = *static_cast<const D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION*>(s.pDesc);
        const D3D12_STATE_SUBOBJECT* target = d.pSubobjectToAssociate;
        // The association must point into this description's own array.
        if (!target || target < first || target >= first + desc->NumSubobjects)
          return invalid(i, "an association whose subobject is not in the description");
        if (d.NumExports && !d.pExports) return invalid(i, "an association without an export array");
        // Pointer difference gives the index: a target of first + 2 is stored as 2. The target's
        // type is read only now that the range check has passed, and it may stand later in the
        // list than the association.
        StateObjectContents::Association a{UINT(target - first), target->Type, {}};
        switch (a.type) {
          case D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE:
          case D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE:
          case D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG:
          case D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG:
          case D3D12_STATE_SUBOBJECT_TYPE_NODE_MASK:
            break;
          default:
            return invalid(i, "an association to a subobject that cannot be associated");
        }
        // With NumExports 0 the loop does not run and the association is kept with an empty export
        // list.
        for (UINT e = 0; e < d.NumExports; ++e) {
          if (!d.pExports[e] || !*d.pExports[e]) return invalid(i, "an association naming no export");
          a.exports.emplace_back(d.pExports[e]);
        }
        c.associations.push_back(std::move(a));
        break;
      }
      case D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG: {
        const auto& d = *static_cast<const D3D12_RAYTRACING_SHADER_CONFIG*>(s.pDesc);
        if (d.MaxAttributeSizeInBytes > D3D12_RAYTRACING_MAX_ATTRIBUTE_SIZE_IN_BYTES)
          return invalid(i, "attributes larger than 32 bytes");
        // The contents hold one shader configuration for the whole object, so repeats must agree:
        // a payload of 16 and later one of 32 is refused. The flag keeps the first from being
        // compared with the zeroed default.
        if (haveShaderConfig && (d.MaxPayloadSizeInBytes != c.shaderConfig.MaxPayloadSizeInBytes ||
                                 d.MaxAttributeSizeInBytes != c.shaderConfig.MaxAttributeSizeInBytes))
          return invalid(i, "shader configurations that differ");
        c.shaderConfig = d;
        haveShaderConfig = true;
        break;
      }
      case D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG: {
        const UINT depth =
            static_cast<const D3D12_RAYTRACING_PIPELINE_CONFIG*>(s.pDesc)->MaxTraceRecursionDepth;
        if (depth > D3D12_RAYTRACING_MAX_DECLARABLE_TRACE_RECURSION_DEPTH)
          return invalid(i, "a trace recursion depth above 31");
        // Same rule as for shader configurations: repeats must give the same depth. The flag is
        // needed because 0 is an accepted depth and cannot mean "not set".
        if (havePipelineConfig && depth != c.maxTraceRecursionDepth)
          return invalid(i, "pipeline configurations that differ");
        c.maxTraceRecursionDepth = depth;
        havePipelineConfig = true;
        break;
      }
      // Accepted but not recorded; an association may still name it.
      case D3D12_STATE_SUBOBJECT_TYPE_NODE_MASK:
        break;
      // Existing collections, state object configurations and associations made by subobject name
      // end up here, as does a value outside the enum.
      default:
        return invalid(i, "a subobject type this device does not take");
    }
  }

  // Every name once; hit groups import only names the libraries export.
  std::vector<std::u16string_view> names;
  // These are views into the strings of `c`, so its libraries and hit groups must not change while
  // `names` is in use.
  for (const auto& l : c.libraries) names.insert(names.end(), l.exports.begin(), l.exports.end());
  for (const auto& h : c.hitGroups) names.push_back(h.name);
  // Compares each pair once. Hit groups share one namespace with library exports, as
  // GetShaderIdentifier looks both up by name alone and would find just the first of two equal
  // names.
  for (size_t a = 0; a < names.size(); ++a)
    for (size_t b = a + 1; b < names.size(); ++b)
      if (names[a] == names[b]) {
        reportValidation("%s: the name \"%s\" is exported twice", kCall, narrow(names[a]).c_str());
        return E_INVALIDARG;
      }
  const auto exported = [&](const std::u16string& n) {
    if (wholeLibrary) return true;
    for (const auto& l : c.libraries)
      for (const auto& e : l.exports)
        if (e == n) return true;
    return false;
  };
  // Runs after the whole list is read, so a hit group may come before its library. Imports are
  // matched against library exports and not against other hit groups.
  for (const auto& h : c.hitGroups)
    for (const std::u16string* import : {&h.anyHit, &h.closestHit, &h.intersection})
      if (!import->empty() && !exported(*import)) {
        reportValidation("%s: hit group \"%s\" imports \"%s\", which no library exports", kCall,
                         narrow(h.name).c_str(), narrow(*import).c_str());
        return E_INVALIDARG;
      }
  // A collection may lack both configurations; a pipeline needs both.
  if (c.type == D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE && (!haveShaderConfig || !havePipelineConfig)) {
    reportValidation("%s: a ray-tracing pipeline needs a shader and a pipeline configuration", kCall);
    return E_INVALIDARG;
  }
  // A null output pointer asks for validation only: the description has passed, nothing is created
  // and no serial is used up.
  if (!stateObject) return S_FALSE;
  // The cast picks one of the two interface bases, which makes the conversion to a single
  // interface pointer unambiguous. Moving `c` avoids a second copy of the bytecode, so it must not
  // be read after this.
  return returnObject(static_cast<ID3D12StateObject*>(new StateObject(this, std::move(c))), riid,
                      stateObject);
}

}  // namespace d3d12
