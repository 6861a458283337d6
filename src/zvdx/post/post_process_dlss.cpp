// The passes around DLSS ray reconstruction: the guide preparation and the
// copy of its result into the slot's output buffer.
#include <cstdint>

#include "zvdx/device/device.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/kernels/post_kernels.h"
#include "zvdx/kernels/raster_kernels.h"
#include "zvdx/post/compute_root_signature.h"
#include "zvdx/post/dlss_feature.h"
#include "zvdx/post/full_screen_quad.h"
#include "zvdx/post/post_process.h"

namespace zvdx {

// Wraps DLSS ray reconstruction in two passes of its own, run in the order that dlssDenoise gives.
// A full-screen raster pass writes six guide textures from the frame's inputs, the DLSS feature
// turns them into texDLSSOutput, and a compute pass copies that texture into the slot's output
// buffer. initDlssPass has to run first; it creates each pipeline and the copy's descriptor heap
// only if they are missing, so calling it again is cheap.
void PostProcess::initDlssPass() {
  if (!dlssPreparePass.pipelineState) {
    RasterPassDesc desc;
    // The order of formats must match the targets that dlssPrepare binds: colour, velocity, depth,
    // diffuse albedo, specular albedo, and normals with roughness.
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
    const D3D12_DESCRIPTOR_RANGE_TYPE types[2] = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, D3D12_DESCRIPTOR_RANGE_TYPE_UAV};
    // Both can use register 0, because shader resources and unordered-access views have separate
    // register spaces.
    const uint32_t registers[2] = {0, 0};
    dlssCopyRootSignature =
        createComputeRootSignature(d3dDevice, types, registers, 2, 2, D3D12_FILTER_MIN_MAG_MIP_POINT, nullptr);
    D3D12_COMPUTE_PIPELINE_STATE_DESC pso{};
    pso.pRootSignature = dlssCopyRootSignature.get();
    pso.CS = {&kernels::kPostDlssOutputCopyBlob, sizeof kernels::kPostDlssOutputCopyBlob};
    throwIfFailed(d3dDevice->CreateComputePipelineState(&pso, IID_PPV_ARGS(dlssCopyPipeline.put())));
  }
  if (!dlssCopyHeap) {
    const D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 2,
                                          D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    const HRESULT hr = d3dDevice->CreateDescriptorHeap(&desc, IID_PPV_ARGS(dlssCopyHeap.put()));
    // A failed heap is reported rather than thrown, unlike a failed pipeline. dlssCopyOutput tests
    // for the missing heap and then skips the copy.
    if (FAILED(hr)) reportHResult(nullptr, hr, "zvdx::PostProcess::initDlssPass", __LINE__);
  }
}

void PostProcess::dlssPrepare() {
  if (!texColorDlss.resource) return;
  Texture* sources[5] = {&inputs[kSinglePass], &inputs[kNormalDepth], &inputs[kVelocity], &inputs[kAlbedo],
                         &inputs[kMaterialParams]};
  // The order of the sources is the order of the shader's texture slots, and their number matches
  // the textureCount given in initDlssPass.
  for (int i = 0; i < 5; ++i) dlssPreparePass.textures[i] = sources[i];
  Texture* targets[6] = {&texColorDlss,      &texVelocityDlss,   &texDepthDlss,
                         &texDiffAlbedoDlss, &texSpecAlbedoDlss, &texNormalsRoughnessDlss};
  for (int i = 0; i < 6; ++i) dlssPreparePass.renderTargets[i] = targets[i];
  dlssPreparePass.rootConstants[0] = texColorDlss.width;
  dlssPreparePass.rootConstants[1] = texColorDlss.height;
  // Set on each draw from the colour guide's own size, since initDlssPass leaves the viewport
  // alone and the guides need not have the output's size.
  dlssPreparePass.viewport = {0.0f, 0.0f, float(texColorDlss.width), float(texColorDlss.height), 0.0f, 1.0f};
  dlssPreparePass.scissor = {0, 0, texColorDlss.width, texColorDlss.height};
  drawFullScreenQuad(dlssPreparePass);
}

void PostProcess::dlssCopyOutput(Texture& output) {
  if (!texDLSSOutput.resource || !output.resource || !dlssCopyHeap) return;
  // Compute shaders read through the non-pixel state and write through unordered access, so both
  // transitions must be recorded before the dispatch.
  rasterContext->transition(texDLSSOutput, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  rasterContext->transition(output, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  const uint32_t w = uint32_t(output.width), h = uint32_t(output.height);
  const uint32_t increment =
      d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE handle = dlssCopyHeap->GetCPUDescriptorHandleForHeapStart();
  // The texture view goes first and the buffer view second, the order in which the root signature
  // lists its two ranges.
  createTexture2DSRV(d3dDevice, handle, increment, texDLSSOutput.resource.get());
  // The output is a buffer, not a texture: one 8-byte element per pixel, w * h in all.
  createStructuredBufferUAV(d3dDevice, handle, increment, output.resource.get(), w * h, 8);

  ID3D12GraphicsCommandList* list = rasterContext->commandList();
  list->SetPipelineState(dlssCopyPipeline.get());
  list->SetComputeRootSignature(dlssCopyRootSignature.get());
  ID3D12DescriptorHeap* heaps[] = {dlssCopyHeap.get()};
  // This replaces the descriptor heap bound to the list until now, so a pass recorded later has to
  // bind its own heap again.
  list->SetDescriptorHeaps(1, heaps);
  list->SetComputeRootDescriptorTable(0, dlssCopyHeap->GetGPUDescriptorHandleForHeapStart());
  const uint32_t constants[2] = {w, h};
  list->SetComputeRoot32BitConstants(1, 2, constants, 0);
  const uint32_t g = kernels::kPostDlssOutputCopyGroupSize;
  // Rounds up so that the partial groups at the right and bottom edges are covered. With a group
  // size of 8, for example, a width of 1921 would need (1921 + 7) / 8 = 241 groups, where plain
  // division would drop the last column.
  list->Dispatch((w + g - 1) / g, (h + g - 1) / g, 1);
}

// Expects the dlss object to exist, as it is used here without a test. The guides must be written
// before the evaluation reads them, and the copy must follow it, because later stages read the
// slot's buffer and not texDLSSOutput.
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
