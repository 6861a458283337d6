/*
 * Turns the collected tables, static samplers and root constants into a D3D12 root signature.
 * createRootSignature clears the old result and error, lets checkLayout refuse conflicting
 * layouts, then builds the parameter array, serialises it and creates the object. The parameters
 * point straight into the tables' range storage, so the tables must stay unchanged until the call
 * returns.
 */
#include "zvdx/device/root_signature_desc_wrapper.h"

#include <algorithm>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/report_hresult.h"

namespace zvdx {
namespace {

constexpr const char* kWhere = "zvdx::RootSignatureDescWrapper::createRootSignature";
// The descriptor count by which D3D12 marks a range without an upper bound.
constexpr uint32_t kUnbounded = 0xFFFFFFFF;
constexpr uint32_t kRootConstantsSpace = 10;

}  // namespace

// The table list holds raw pointers, so each table is deleted before the list's own storage is
// released.
RootSignatureDescWrapper::~RootSignatureDescWrapper() {
  for (DescriptorTable* t : tables) delete t;
  tables.freeMem();
  staticSamplers.freeMem();
}

RootSignatureDescWrapper::DescriptorTable* RootSignatureDescWrapper::addDescriptorTable(
    uint32_t registerSpace) {
  // Only the pointer goes into the list, so the returned table keeps its address when more are
  // added.
  auto* table = new DescriptorTable;
  table->registerSpace = registerSpace;
  tables.append(table);
  return table;
}

// Stops at the first conflict and leaves its code and indices in lastError; code -1 is tested over
// all tables before any ranges are looked at.
bool RootSignatureDescWrapper::checkLayout() {
  for (int i = 0; i < tables.count; ++i)
    for (int j = i + 1; j < tables.count; ++j)
      if (tables[i]->registerSpace == tables[j]->registerSpace) {
        ZUtils::ErrorCode::makeError(
            lastError, kWhere, -1,
            "Root signature cannot be created because some descriptor tables (%d and %d) "
            "share the same register space !",
            i, j);
        return false;
      }
  for (int n = 0; n < tables.count; ++n) {
    const auto& ranges = tables[n]->ranges;
    // The loop ends before the last range, the one place where an unbounded count is allowed:
    // nothing can be given an offset after it.
    for (int k = 0; k + 1 < ranges.count; ++k)
      if (ranges[k].NumDescriptors == kUnbounded) {
        ZUtils::ErrorCode::makeError(lastError, kWhere, -2,
                                     "Root signature cannot be created because only the last range can have "
                                     "infinite size (%d in %d)!",
                                     k, n);
        return false;
      }
    // Range types are not compared: any two intervals of one space collide.
    for (int k = 0; k < ranges.count; ++k) {
      const D3D12_DESCRIPTOR_RANGE& a = ranges[k];
      // The interval arithmetic below would wrap in 32 bits for such a count.
      if (a.NumDescriptors == kUnbounded) continue;
      for (int l = k + 1; l < ranges.count; ++l) {
        const D3D12_DESCRIPTOR_RANGE& b = ranges[l];
        if (b.NumDescriptors == kUnbounded || a.RegisterSpace != b.RegisterSpace) continue;
        // Both ends are inclusive. Registers 0-3 against 3-4 give lo 3 and hi 3, an overlap; 0-3
        // against 4-5 give lo 4 and hi 3, none.
        const uint32_t lo = std::max(a.BaseShaderRegister, b.BaseShaderRegister);
        const uint32_t hi = std::min(a.BaseShaderRegister + a.NumDescriptors - 1,
                                     b.BaseShaderRegister + b.NumDescriptors - 1);
        if (lo <= hi) {
          ZUtils::ErrorCode::makeError(
              lastError, kWhere, -3,
              "Root signature cannot be created because some register ranges overlap "
              "(%d and %d in %d) !",
              k, l, n);
          return false;
        }
      }
    }
  }
  return true;
}

void RootSignatureDescWrapper::createRootSignature(ID3D12RootSignaturePtr& out, const ID3D12DevicePtr& device,
                                                   const char16_t* name, D3D12_ROOT_SIGNATURE_FLAGS flags) {
  out.reset();
  lastError.reset();  // a success after a refusal leaves no stale reason
  if (!checkLayout()) return;

  // Table t becomes root parameter t, and the constants, if present, take the index after the last
  // table.
  std::vector<D3D12_ROOT_PARAMETER> parameters(size_t(tables.count) + (rootConstants ? 1 : 0));
  for (int t = 0; t < tables.count; ++t) {
    D3D12_ROOT_PARAMETER& p = parameters[size_t(t)];
    p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    p.DescriptorTable = {UINT(tables[t]->ranges.count), tables[t]->ranges.items};
    p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  }
  if (rootConstants) {
    D3D12_ROOT_PARAMETER& p = parameters.back();
    p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    p.Constants = {0, kRootConstantsSpace, rootConstants};
    p.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
  }
  const D3D12_ROOT_SIGNATURE_DESC desc{UINT(parameters.size()), parameters.data(), UINT(staticSamplers.count),
                                       staticSamplers.items, flags};
  ID3DBlobPtr blob, error;
  if (FAILED(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), error.put()))) {
    // The runtime may return no error blob; the text is passed as an argument, so percent signs in
    // it are not read as a format.
    const char* text = error ? static_cast<const char*>(error->GetBufferPointer()) : "";
    ZUtils::ErrorCode::makeError(lastError, kWhere, -3, "%s", text);
    return;
  }
  // One bit per GPU node: one node gives 1, two give binary 11.
  const UINT allNodes = (UINT(1) << device->GetNodeCount()) - 1;
  const HRESULT hr = device->CreateRootSignature(allNodes, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                 IID_PPV_ARGS(out.put()));
  // lastError stays empty on this path, so callers have to test `out` to detect a failure.
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, kWhere, 143);
    out.reset();
    return;
  }
  if (out && name) out->SetName(name);
}

}  // namespace zvdx
