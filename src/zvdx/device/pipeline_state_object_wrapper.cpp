/*
 * Builds the subobject descriptions of a ray-tracing pipeline and creates the state object from
 * them. Subobjects are added first, and the index addSubObject answers is what an association
 * refers to; createStateObject then lays all descriptions out in one array and turns those indices
 * into pointers.
 */
#include "zvdx/device/pipeline_state_object_wrapper.h"

#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/embedded_dxil_library.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"

namespace zvdx {

void DXILLibraySubObject::init(const char16_t* const* names, int count) {
  if (count < 0) count = 0;
  // Filled whole before any pointer is taken, so growth never moves a name.
  exportNames.setCount(count);
  exports.setCount(count);
  for (int i = 0; i < count; ++i) {
    exportNames[i] = names[i] ? names[i] : u"";
    exports[i] = {exportNames[i].c_str(), nullptr, D3D12_EXPORT_FLAG_NONE};
  }
  desc.DXILLibrary = embeddedDxilLibrary();
  desc.NumExports = UINT(count);
  desc.pExports = exports.items;
  subObject.Type = D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY;
}

// The target pointer stays null until createStateObject fills it in. A negative index wraps to a
// huge unsigned one, -1 to 4294967295, and so fails the range test there.
ExportAssociationSubObject::ExportAssociationSubObject(int index, const char16_t* const* exportNames,
                                                       int count)
    : BaseSubObject(D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &desc),
      subobjectIndex(uint32_t(index)) {
  if (count < 0) count = 0;
  names.setCount(count);
  namePointers.setCount(count);
  for (int i = 0; i < count; ++i) {
    names[i] = exportNames[i] ? exportNames[i] : u"";
    namePointers[i] = names[i].c_str();
  }
  desc = {nullptr, UINT(count), namePointers.items};
  // This flag is what createStateObject trusts when it casts to this type, so no other subobject
  // type may set it.
  needsAssociation = true;
}

PipelineStateObjectWrapper::~PipelineStateObjectWrapper() {
  for (BaseSubObject* s : subObjects) delete s;
  subObjects.freeMem();
}

// The destructor deletes each entry, so an object must be added only once and come from new.
int PipelineStateObjectWrapper::addSubObject(BaseSubObject* subObject) {
  subObjects.append(subObject);
  return subObjects.count - 1;
}

void PipelineStateObjectWrapper::createStateObject(ID3D12StateObjectPtr& out, const ID3D12DevicePtr& device) {
  out.reset();
  // Sized once, so the addresses taken below stay valid. D3D12 wants an association to point at an
  // element of the very array passed in, not at the subobject's own copy.
  std::vector<D3D12_STATE_SUBOBJECT> entries(size_t(subObjects.count));
  for (int i = 0; i < subObjects.count; ++i) entries[size_t(i)] = subObjects[i]->subObject;
  for (BaseSubObject* s : subObjects) {
    if (!s->needsAssociation) continue;
    auto* a = static_cast<ExportAssociationSubObject*>(s);
    // An index outside the list stays null, which the device refuses,
    // instead of pointing past the array.
    a->desc.pSubobjectToAssociate =
        a->subobjectIndex < entries.size() ? &entries[a->subobjectIndex] : nullptr;
  }
  const D3D12_STATE_OBJECT_DESC desc{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, UINT(entries.size()),
                                     entries.data()};
  const HRESULT hr = asDevice5(device)->CreateStateObject(&desc, IID_PPV_ARGS(out.put()));
  // The array goes away now: leave no association pointing into it.
  for (BaseSubObject* s : subObjects)
    if (s->needsAssociation)
      static_cast<ExportAssociationSubObject*>(s)->desc.pSubobjectToAssociate = nullptr;
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, "zvdx::PipelineStateObjectWrapper::createStateObject", 221);
    out.reset();
  }
}

}  // namespace zvdx
