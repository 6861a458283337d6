// The passes around DLSS ray reconstruction: the guide preparation and the
// copy of its result into the slot's output buffer.
#include <cstdint>

#include "zvdx/device/device.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/kernels/post_kernels.h"
#include "zvdx/kernels/raster_kernels.h"
#include "zvdx/post/dlss_feature.h"
#include "zvdx/post/full_screen_quad.h"
#include "zvdx/post/post_process.h"

namespace zvdx {

namespace {

ID3D12RootSignaturePtr createCopyRootSignature(const ID3D12DevicePtr& device) {
  D3D12_FEATURE_DATA_ROOT_SIGNATURE feature{D3D_ROOT_SIGNATURE_VERSION_1_1};
  if (FAILED(device->CheckFeatureSupport(D3D12_FEATURE_ROOT_SIGNATURE, &feature, sizeof feature)))
    feature.HighestVersion = D3D_ROOT_SIGNATURE_VERSION_1_0;
  const D3D12_STATIC_SAMPLER_DESC sampler{D3D12_FILTER_MIN_MAG_MIP_POINT,
                                          D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
                                          D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
                                          D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
                                          0.0f,
                                          0,
                                          D3D12_COMPARISON_FUNC_NEVER,
                                          D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK,
                                          0.0f,
                                          D3D12_FLOAT32_MAX,
                                          0,
                                          0,
                                          D3D12_SHADER_VISIBILITY_ALL};
  ID3DBlobPtr blob, error;
  HRESULT hr;
  if (feature.HighestVersion == D3D_ROOT_SIGNATURE_VERSION_1_1) {
    const D3D12_DESCRIPTOR_RANGE1 ranges[2] = {
        {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, D3D12_DESCRIPTOR_RANGE_FLAG_NONE, 0},
        {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0, 0, D3D12_DESCRIPTOR_RANGE_FLAG_NONE, 1}};
    D3D12_ROOT_PARAMETER1 params[2]{};
    params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    params[0].DescriptorTable = {2, ranges};
    params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    params[1].Constants = {0, 0, 2};
    params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc{};
    desc.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
    desc.Desc_1_1 = {2, params, 1, &sampler, D3D12_ROOT_SIGNATURE_FLAG_NONE};
    hr = D3D12SerializeVersionedRootSignature(&desc, blob.put(), error.put());
  } else {
    const D3D12_DESCRIPTOR_RANGE ranges[2] = {{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 0},
                                              {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0, 0, 1}};
    D3D12_ROOT_PARAMETER params[2]{};
    params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    params[0].DescriptorTable = {2, ranges};
    params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    params[1].Constants = {0, 0, 2};
    params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    const D3D12_ROOT_SIGNATURE_DESC desc{2, params, 1, &sampler, D3D12_ROOT_SIGNATURE_FLAG_NONE};
    hr = D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), error.put());
  }
  if (FAILED(hr) && error) logError(&logHandler, "%s", static_cast<const char*>(error->GetBufferPointer()));
  throwIfFailed(hr);
  ID3D12RootSignaturePtr signature;
  throwIfFailed(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                            IID_PPV_ARGS(signature.put())));
  return signature;
}

}  // namespace

void PostProcess::initDlssPass() {
  if (!dlssPreparePass.pipelineState) {
    RasterPassDesc desc;
    for (DXGI_FORMAT f :
         {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16_FLOAT,
          DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT})
      desc.renderTargetFormats.append(f);
    desc.textureCount = 5;
    desc.rootConstantCount = 2;
    desc.visibility = D3D12_SHADER_VISIBILITY_PIXEL;
    dlssPreparePass = rasterContext->createGraphicsPass(
        &kernels::kPostDlssPrepareBlob, sizeof kernels::kPostDlssPrepareBlob, &kernels::kRasterPassVertexBlob,
        sizeof kernels::kRasterPassVertexBlob, &quad.vertexBufferView, &quad.indexBufferView, desc);
  }
  if (!dlssCopyPipeline) {
    dlssCopyRootSignature = createCopyRootSignature(d3dDevice);
    D3D12_COMPUTE_PIPELINE_STATE_DESC pso{};
    pso.pRootSignature = dlssCopyRootSignature.get();
    pso.CS = {&kernels::kPostDlssOutputCopyBlob, sizeof kernels::kPostDlssOutputCopyBlob};
    throwIfFailed(d3dDevice->CreateComputePipelineState(&pso, IID_PPV_ARGS(dlssCopyPipeline.put())));
  }
  if (!dlssCopyHeap) {
    const D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 2,
                                          D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    const HRESULT hr = d3dDevice->CreateDescriptorHeap(&desc, IID_PPV_ARGS(dlssCopyHeap.put()));
    if (FAILED(hr)) reportHResult(nullptr, hr, "zvdx::PostProcess::initDlssPass", __LINE__);
  }
}

void PostProcess::dlssPrepare() {
  if (!texColorDlss.resource) return;
  Texture* sources[5] = {&inputs[kSinglePass], &inputs[kNormalDepth], &inputs[kVelocity], &inputs[kAlbedo],
                         &inputs[kMaterialParams]};
  for (int i = 0; i < 5; ++i) dlssPreparePass.textures[i] = sources[i];
  Texture* targets[6] = {&texColorDlss,      &texVelocityDlss,   &texDepthDlss,
                         &texDiffAlbedoDlss, &texSpecAlbedoDlss, &texNormalsRoughnessDlss};
  for (int i = 0; i < 6; ++i) dlssPreparePass.renderTargets[i] = targets[i];
  dlssPreparePass.rootConstants[0] = texColorDlss.width;
  dlssPreparePass.rootConstants[1] = texColorDlss.height;
  dlssPreparePass.viewport = {0.0f, 0.0f, float(texColorDlss.width), float(texColorDlss.height), 0.0f, 1.0f};
  dlssPreparePass.scissor = {0, 0, texColorDlss.width, texColorDlss.height};
  drawFullScreenQuad(dlssPreparePass);
}

void PostProcess::dlssCopyOutput(Texture& output) {
  if (!texDLSSOutput.resource || !output.resource || !dlssCopyHeap) return;
  rasterContext->transition(texDLSSOutput, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  rasterContext->transition(output, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  const uint32_t w = uint32_t(output.width), h = uint32_t(output.height);
  const uint32_t increment =
      d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE handle = dlssCopyHeap->GetCPUDescriptorHandleForHeapStart();
  createTexture2DSRV(d3dDevice, handle, increment, texDLSSOutput.resource.get());
  createStructuredBufferUAV(d3dDevice, handle, increment, output.resource.get(), w * h, 8);

  ID3D12GraphicsCommandList* list = rasterContext->commandList();
  list->SetPipelineState(dlssCopyPipeline.get());
  list->SetComputeRootSignature(dlssCopyRootSignature.get());
  ID3D12DescriptorHeap* heaps[] = {dlssCopyHeap.get()};
  list->SetDescriptorHeaps(1, heaps);
  list->SetComputeRootDescriptorTable(0, dlssCopyHeap->GetGPUDescriptorHandleForHeapStart());
  const uint32_t constants[2] = {w, h};
  list->SetComputeRoot32BitConstants(1, 2, constants, 0);
  const uint32_t g = kernels::kPostDlssOutputCopyGroupSize;
  list->Dispatch((w + g - 1) / g, (h + g - 1) / g, 1);
}

void PostProcess::dlssDenoise(int frameIndex) {
  stage(PostProcessStage::DlssPrepare);
  dlssPrepare();
  stage(PostProcessStage::DlssEvaluate);
  dlss->evaluate(&texColorDlss, &texVelocityDlss, &texDepthDlss, &texDLSSOutput, &texDiffAlbedoDlss,
                 &texSpecAlbedoDlss, &texNormalsRoughnessDlss, frameIndex);
  stage(PostProcessStage::DlssCopy);
  dlssCopyOutput(slotOutput(frameSlot));
}

}  // namespace zvdx
