/*
 * Builds the two compute-style root signatures by filling a parameter array and passing it to
 * createPlain, which serialises it and creates the device object. Failures are logged or reported
 * there and come back as an empty pointer. A parameter's position in its array is the root index
 * that command lists bind by, so reordering entries changes every binding.
 */
#include "zvdx/device/hub_pipelines.h"

#include <cstring>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"

namespace zvdx {

namespace {

constexpr D3D12_DESCRIPTOR_RANGE_TYPE kUav = D3D12_DESCRIPTOR_RANGE_TYPE_UAV;

// A version 1.0 root signature from plain parameters; the failures as the
// two job signatures report them.
ID3D12RootSignaturePtr createPlain(const ID3D12DevicePtr& device, const D3D12_ROOT_PARAMETER* parameters,
                                   UINT count, const char* serializeError, const char* function, int line,
                                   const char16_t* name) {
  // No static samplers and no flags. The description only points at the caller's array, which must
  // live until serialisation is done.
  const D3D12_ROOT_SIGNATURE_DESC desc{count, parameters, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ID3DBlobPtr blob;
  ID3DBlobPtr error;
  if (FAILED(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), error.put()))) {
    logError(&logHandler, serializeError, blobToString(std::move(error)).ptr());
    return {};
  }
  ID3D12RootSignaturePtr out;
  // One bit per GPU node: one node gives 1, two give 3.
  const UINT nodeMask = (1u << device->GetNodeCount()) - 1;
  const HRESULT hr = device->CreateRootSignature(nodeMask, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                 IID_PPV_ARGS(out.put()));
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, function, line);
    return {};
  }
  out->SetName(name);
  return out;
}

D3D12_ROOT_PARAMETER rootDescriptor(D3D12_ROOT_PARAMETER_TYPE type, UINT shaderRegister, UINT space) {
  D3D12_ROOT_PARAMETER p{};
  p.ParameterType = type;
  p.Descriptor = {shaderRegister, space};
  p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  return p;
}

}  // namespace

ID3D12RootSignaturePtr createSubdivRootSig(const ID3D12DevicePtr& device) {
  D3D12_ROOT_PARAMETER parameters[7]{};
  parameters[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  // Register b0, space 0, nine 32-bit values set directly in the command list.
  parameters[0].Constants = {0, 0, 9};
  parameters[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  // Root indices 1 to 4 match registers t1 to t4, and the two UAVs below continue with u5 and u6.
  for (UINT t = 1; t <= 4; ++t) parameters[t] = rootDescriptor(D3D12_ROOT_PARAMETER_TYPE_SRV, t, 0);
  parameters[5] = rootDescriptor(D3D12_ROOT_PARAMETER_TYPE_UAV, 5, 0);
  parameters[6] = rootDescriptor(D3D12_ROOT_PARAMETER_TYPE_UAV, 6, 0);
  return createPlain(device, parameters, 7, "Failed to create subdiv shader root signature: %s",
                     "zvdx::createSubdivRootSig", 290, u"Subdiv Root Signature");
}

ID3D12RootSignaturePtr createSkyBakeRootSig(const ID3D12DevicePtr& device) {
  // One descriptor at u0, space 0, at the start of the table.
  const D3D12_DESCRIPTOR_RANGE output{kUav, 1, 0, 0, 0};
  D3D12_ROOT_PARAMETER parameters[3]{};
  parameters[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  parameters[0].DescriptorTable = {1, &output};
  parameters[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  // The SRV is t0 and the CBV b0, both in space 1, apart from the output's space 0.
  parameters[1] = rootDescriptor(D3D12_ROOT_PARAMETER_TYPE_SRV, 0, 1);
  parameters[2] = rootDescriptor(D3D12_ROOT_PARAMETER_TYPE_CBV, 0, 1);
  return createPlain(device, parameters, 3, "Failed to create SkyBake shader root signature: %s",
                     "zvdx::createSkyBakeRootSig", 340, u"Skybake Root Signature");
}

ZUtils::CharString blobToString(ID3DBlobPtr blob) {
  if (!blob) return {};
  const char* text = static_cast<const char*>(blob->GetBufferPointer());
  const size_t size = blob->GetBufferSize();
  if (!text || size == 0) return {};
  // The length is bounded by the blob size, so text without a terminator is not overrun; "abc"
  // plus a zero byte, size 4, gives 3.
  return ZUtils::CharString(text, int(strnlen(text, size)));
}

}  // namespace zvdx
