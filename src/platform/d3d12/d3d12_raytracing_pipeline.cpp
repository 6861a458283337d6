/*
 * Resolves a ray-tracing state object into one list of programs, library exports first and hit
 * groups after them, each with its kernels from the global registry and its local root layout. The
 * RaytracingPipeline constructor does all the name lookups, so a dispatch only follows pointers.
 * Positions in m_programs matter, because program() indexes the list with the number exportOf()
 * gives for an identifier. StateObject::pipeline() builds the object on first request and returns
 * the same one afterwards.
 */
#include "platform/d3d12/d3d12_raytracing_pipeline.h"

#include <algorithm>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/engine/kernel_registry.h"

namespace d3d12 {
namespace {

// Registry keys are plain ASCII. A code unit of 0x80 or more becomes '?', so two exports differing
// only in such a character get the same key.
std::string narrow(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) out.push_back(c < 0x80 ? char(c) : '?');
  return out;
}

// The static_cast checks nothing at run time, so K has to be the kernel type registered under
// `kind`.
template <class K>
const K* findKernel(engine::KernelKind kind, const std::string& name) {
  return static_cast<const K*>(engine::KernelRegistry::global().find(kind, name));
}

// The local root signature of an export: one associated with its name (or, for a
// hit group, with the group or one of its imports), else the default one (an
// association naming no export, or a local root signature no association names).
RootSignature* localRootSignatureFor(const StateObjectContents& c,
                                     std::initializer_list<const std::u16string*> names) {
  const auto signatureAt = [&](UINT subobject) -> RootSignature* {
    for (const auto& [index, rs] : c.localRootSignatures)
      if (index == subobject) return RootSignature::from(rs.get());
    return nullptr;
  };
  // A match by name returns at once, even after a default was seen; among several defaults the
  // last in the list wins.
  RootSignature* fallback = nullptr;
  for (const StateObjectContents::Association& a : c.associations) {
    if (a.type != D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE) continue;
    if (a.exports.empty()) {
      fallback = signatureAt(a.subobject);
      continue;
    }
    for (const std::u16string* n : names)
      if (n && !n->empty() && std::find(a.exports.begin(), a.exports.end(), *n) != a.exports.end())
        return signatureAt(a.subobject);
  }
  if (fallback) return fallback;
  // A signature that no association mentions serves as the default only when it is the single one.
  // With two of them the choice would be ambiguous, and the result is null.
  RootSignature* unassociated = nullptr;
  int count = 0;
  for (const auto& [index, rs] : c.localRootSignatures) {
    // A copy: clang 14 cannot capture a structured binding in a lambda.
    const UINT subobject = index;
    const bool named =
        std::any_of(c.associations.begin(), c.associations.end(),
                    [&](const StateObjectContents::Association& a) { return a.subobject == subobject; });
    if (!named) {
      unassociated = RootSignature::from(rs.get());
      ++count;
    }
  }
  return count == 1 ? unassociated : nullptr;
}

}  // namespace

RaytracingPipeline::RaytracingPipeline(const StateObject& stateObject, Device& device)
    : m_stateObject(stateObject), m_contents(stateObject.contents()) {
  const StateObjectContents& c = m_contents;
  // One layout per local root signature, shared by the programs using it.
  std::vector<std::pair<RootSignature*, std::shared_ptr<const RootArgumentLayout>>> layouts;
  const auto layoutOf = [&](RootSignature* rs) -> std::shared_ptr<const RootArgumentLayout> {
    if (!rs) return nullptr;
    for (const auto& [r, l] : layouts)
      if (r == rs) return l;
    layouts.emplace_back(rs, std::make_shared<RootArgumentLayout>(rs->layout()));
    return layouts.back().second;
  };
  const auto missing = [&](const std::string& name, const char* what) {
    device.reportValidation("DispatchRays: no %s kernel is registered for the export \"%s\"", what,
                            name.c_str());
  };
  // Reads any kernel through a RayTracingKernelHead pointer, so that head must sit at the start of
  // each kernel type. The search keeps a kernel used by several programs from being listed twice.
  const auto noteSetup = [&](const void* kernel) {
    const auto* head = static_cast<const rt::RayTracingKernelHead*>(kernel);
    if (head && head->setup && std::find(m_setups.begin(), m_setups.end(), head) == m_setups.end())
      m_setups.push_back(head);
  };

  for (const StateObjectContents::Library& lib : c.libraries)
    for (size_t e = 0; e < lib.exports.size(); ++e) {
      Program p;
      p.name = narrow(lib.exports[e]);
      // An export may be renamed: kernels are found by the name inside the library, while p.name
      // keeps the exported one.
      const std::string inside = e < lib.libraryNames.size() ? narrow(lib.libraryNames[e]) : p.name;
      // The table decides the kind later, so all three are tried. A hit shader's export matches
      // none of them, which is why a null is not reported here.
      p.rayGeneration = findKernel<rt::RayGenerationKernel>(engine::KernelKind::RayGeneration, inside);
      p.miss = findKernel<rt::MissKernel>(engine::KernelKind::Miss, inside);
      p.callable = findKernel<rt::CallableKernel>(engine::KernelKind::Callable, inside);
      p.local = layoutOf(localRootSignatureFor(c, {&lib.exports[e]}));
      noteSetup(p.rayGeneration);
      noteSetup(p.miss);
      noteSetup(p.callable);
      // Pushed even when no kernel was found, since skipping an entry would shift the index of
      // every program after it.
      m_programs.push_back(std::move(p));
    }

  // A hit group's imports are named as exported; the kernels by their names inside the library.
  const auto insideName = [&](const std::u16string& exportName) {
    for (const StateObjectContents::Library& lib : c.libraries)
      for (size_t e = 0; e < lib.exports.size(); ++e)
        if (lib.exports[e] == exportName && e < lib.libraryNames.size()) return narrow(lib.libraryNames[e]);
    return narrow(exportName);
  };
  for (const StateObjectContents::HitGroup& h : c.hitGroups) {
    Program p;
    p.name = narrow(h.name);
    p.hitGroup = true;
    p.type = h.type;
    // An empty import name means the group has no such shader. A named import without a kernel is
    // reported, and the group is still added with that pointer null.
    if (!h.closestHit.empty()) {
      const std::string n = insideName(h.closestHit);
      if (!(p.closestHit = findKernel<rt::ClosestHitKernel>(engine::KernelKind::ClosestHit, n)))
        missing(n, "closest-hit");
    }
    if (!h.anyHit.empty()) {
      const std::string n = insideName(h.anyHit);
      if (!(p.anyHit = findKernel<rt::AnyHitKernel>(engine::KernelKind::AnyHit, n))) missing(n, "any-hit");
    }
    if (!h.intersection.empty()) {
      const std::string n = insideName(h.intersection);
      if (!(p.intersection = findKernel<rt::IntersectionKernel>(engine::KernelKind::Intersection, n)))
        missing(n, "intersection");
    }
    // Associations are searched in their own order, so the first one naming any of these four
    // wins, not the one naming the group.
    p.local = layoutOf(localRootSignatureFor(c, {&h.name, &h.closestHit, &h.anyHit, &h.intersection}));
    noteSetup(p.closestHit);
    noteSetup(p.anyHit);
    noteSetup(p.intersection);
    m_programs.push_back(std::move(p));
  }
}

std::shared_ptr<const RaytracingPipeline> StateObject::pipeline() const {
  // The lock lets concurrent first callers build one pipeline. It keeps references to this state
  // object and its contents, so holding the shared pointer does not replace keeping the state
  // object alive.
  std::lock_guard lock(m_pipelineLock);
  if (!m_pipeline) m_pipeline = std::make_shared<RaytracingPipeline>(*this, *device());
  return m_pipeline;
}

}  // namespace d3d12
