// The pass factories of the raster pass context.
#include <new>
#include <vector>

#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/kernels/raster_kernels.h"
#include "zvdx/kernels/scaler_kernels.h"

namespace zvdx {

namespace {

// Constant buffer views cover whole multiples of 256 bytes, so the allocation is padded to match:
// 1 gives 256, 256 stays 256, 257 gives 512, and 0 stays 0.
UINT64 roundUp256(int size) { return (UINT64(size) + 255) & ~UINT64(255); }

// The 1.1 description as 1.0: ranges lose their flags; the converted ranges
// live until serialisation ends.
HRESULT serializeAs10(const D3D12_ROOT_SIGNATURE_DESC1& d, ID3DBlob** blob, ID3DBlob** error) {
  try {
    std::vector<D3D12_ROOT_PARAMETER> params(d.NumParameters);
    // One inner list per parameter, sized once before its address goes into the parameter. Growing
    // a list after that would leave the parameter pointing at freed memory.
    std::vector<std::vector<D3D12_DESCRIPTOR_RANGE>> ranges(d.NumParameters);
    for (UINT i = 0; i < d.NumParameters; ++i) {
      const D3D12_ROOT_PARAMETER1& src = d.pParameters[i];
      D3D12_ROOT_PARAMETER& dst = params[i];
      dst.ParameterType = src.ParameterType;
      dst.ShaderVisibility = src.ShaderVisibility;
      switch (src.ParameterType) {
        case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
          const D3D12_ROOT_DESCRIPTOR_TABLE1& t = src.DescriptorTable;
          ranges[i].resize(t.NumDescriptorRanges);
          for (UINT r = 0; r < t.NumDescriptorRanges; ++r) {
            const D3D12_DESCRIPTOR_RANGE1& s = t.pDescriptorRanges[r];
            ranges[i][r] = {s.RangeType, s.NumDescriptors, s.BaseShaderRegister, s.RegisterSpace,
                            s.OffsetInDescriptorsFromTableStart};
          }
          dst.DescriptorTable = {t.NumDescriptorRanges, ranges[i].data()};
          break;
        }
        case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
          dst.Constants = src.Constants;
          break;
        // What remains are root descriptors (constant buffer, shader resource or unordered
        // access). Version 1.0 knows only their register and space.
        default:
          dst.Descriptor = {src.Descriptor.ShaderRegister, src.Descriptor.RegisterSpace};
          break;
      }
    }
    const D3D12_ROOT_SIGNATURE_DESC desc{d.NumParameters, params.data(), d.NumStaticSamplers,
                                         d.pStaticSamplers, d.Flags};
    return D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob, error);
  } catch (const std::bad_alloc&) {
    // Running out of memory is turned into a result code, so the caller sees the same kind of
    // failure as from the serialiser itself.
    return E_OUTOFMEMORY;
  }
}

// Takes a 1.1 description and writes it in the newest form the device reads: unchanged for 1.1,
// converted for 1.0. Any other version is refused and leaves both blobs unset.
HRESULT serializeRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc,
                               D3D_ROOT_SIGNATURE_VERSION highest, ID3DBlob** blob, ID3DBlob** error) {
  if (highest == D3D_ROOT_SIGNATURE_VERSION_1_1)
    return D3D12SerializeVersionedRootSignature(&desc, blob, error);
  if (highest == D3D_ROOT_SIGNATURE_VERSION_1_0) return serializeAs10(desc.Desc_1_1, blob, error);
  return E_INVALIDARG;
}

}  // namespace

// Builds one descriptor table as parameter 0 and, when asked for, root constants as parameter 1,
// plus the static samplers. The description is written once in 1.1 form, and the version the
// device supports decides only how it is serialised.
ID3D12RootSignaturePtr RasterPassContext::createRootSignature(const RasterPassDesc& desc) {
  const ID3D12DevicePtr& d = d3dDevice();
  // The field goes in as the highest version wanted and comes back lowered to what the device
  // supports. A runtime that doesn't know the requested value fails the call, which is treated as
  // 1.0.
  D3D12_FEATURE_DATA_ROOT_SIGNATURE feature{D3D_ROOT_SIGNATURE_VERSION_1_1};
  if (FAILED(d->CheckFeatureSupport(D3D12_FEATURE_ROOT_SIGNATURE, &feature, sizeof feature)))
    feature.HighestVersion = D3D_ROOT_SIGNATURE_VERSION_1_0;

  // [textures][constant buffers][structured buffers][unordered-access textures]
  D3D12_DESCRIPTOR_RANGE1 ranges[4];
  UINT rangeCount = 0;
  // A count of 0 adds no range, so the table has no gaps. Each range starts at register 0 and is
  // appended after the previous one, so the order of the calls below fixes the descriptor offsets:
  // 2 textures, 1 constant buffer and 1 structured buffer take offsets 0-1, 2 and 3. Code that
  // fills the shader-visible heap has to follow the same order.
  auto addRange = [&](D3D12_DESCRIPTOR_RANGE_TYPE type, int count, UINT space) {
    if (count >= 1)
      ranges[rangeCount++] = {type,
                              UINT(count),
                              0,
                              space,
                              D3D12_DESCRIPTOR_RANGE_FLAG_NONE,
                              D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
  };
  addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, desc.textureCount, 0);
  addRange(D3D12_DESCRIPTOR_RANGE_TYPE_CBV, desc.constantBufferSizes.count, 1);
  // Textures and structured buffers are both shader-resource ranges starting at t0. Only the
  // different register space keeps them from overlapping.
  addRange(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, desc.structuredBufferCount, 1);
  // The render-target count doubles as the number of unordered-access textures. Without hasUavs
  // the formats describe real render targets and take no place in the table.
  if (desc.hasUavs) addRange(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, desc.renderTargetFormats.count, 0);

  D3D12_ROOT_PARAMETER1 params[2]{};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  params[0].DescriptorTable = {rangeCount, ranges};
  params[0].ShaderVisibility = desc.visibility;
  UINT paramCount = 1;
  // The table is parameter 0 whether or not constants exist, so its index doesn't depend on the
  // description. The constants use b0 in space 0, clear of the constant buffers in space 1.
  if (desc.rootConstantCount >= 1) {
    params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    params[1].Constants = {0, 0, UINT(desc.rootConstantCount)};
    params[1].ShaderVisibility = desc.visibility;
    paramCount = 2;
  }

  std::vector<D3D12_STATIC_SAMPLER_DESC> samplers(size_t(desc.samplers.count));
  for (int32_t i = 0; i < desc.samplers.count; ++i) {
    const SamplerSpec& s = desc.samplers[i];
    // One address mode serves all three axes, and the level-of-detail range is left fully open.
    // The shader register is the sampler's index, so reordering the list changes which sampler a
    // shader reads.
    samplers[size_t(i)] = {s.filter,
                           s.address,
                           s.address,
                           s.address,
                           0.0f,
                           0,
                           D3D12_COMPARISON_FUNC_NEVER,
                           D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK,
                           0.0f,
                           D3D12_FLOAT32_MAX,
                           UINT(i),
                           0,
                           desc.visibility};
  }

  D3D12_VERSIONED_ROOT_SIGNATURE_DESC versioned{};
  versioned.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
  // The input-layout flag is needed by the graphics passes, which read vertices through the input
  // assembler. Compute passes get it too, because this one builder serves both.
  versioned.Desc_1_1 = {paramCount, params, UINT(samplers.size()), samplers.data(),
                        D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT};

  ID3DBlobPtr blob, error;
  const HRESULT hr = serializeRootSignature(versioned, feature.HighestVersion, blob.put(), error.put());
  // The message is printed with an explicit length taken from the blob, so it needn't end in a
  // null character. Some failures produce no message blob, hence the second test.
  if (hr != S_OK && error)
    logError(&logHandler, "%.*s", int(error->GetBufferSize()),
             static_cast<const char*>(error->GetBufferPointer()));

  // Without a serialised blob this throws ComError(E_POINTER).
  ID3D12RootSignaturePtr signature;
  throwIfFailed(d->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                       IID_PPV_ARGS(signature.put())));
  return signature;
}

// The part shared by all three factories: sizes the binding tables from the description and
// creates one upload buffer per constant buffer. The counts must be those createRootSignature
// sees, so both are given the same description.
void RasterPassContext::initPass(RasterPass& pass, const RasterPassDesc& desc) {
  pass.context = this;
  pass.rootConstants.setCount(desc.rootConstantCount, true);
  for (int& v : pass.rootConstants) v = 0;
  pass.textures.setCount(desc.textureCount, true);
  for (Texture*& t : pass.textures) t = nullptr;
  pass.structuredBuffers.setCount(desc.structuredBufferCount, true);
  // Compute passes use these entries for their unordered-access textures, so the count is set
  // whatever the kind of pass.
  pass.renderTargets.setCount(desc.renderTargetFormats.count, true);
  for (Texture*& t : pass.renderTargets) t = nullptr;

  // The node mask for the buffers below comes from the direct wrapper, so its absence is reported
  // before any buffer is made.
  if (!device || !device->directWrapper) throw ComError(E_POINTER);
  const UINT nodeMask = device->directWrapper->nodeMask;
  const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                   D3D12_MEMORY_POOL_UNKNOWN, nodeMask, nodeMask};
  pass.constantBuffers.setCount(desc.constantBufferSizes.count, true);
  for (int32_t i = 0; i < desc.constantBufferSizes.count; ++i) {
    const int size = desc.constantBufferSizes[i];
    const D3D12_RESOURCE_DESC bufferDesc{D3D12_RESOURCE_DIMENSION_BUFFER,
                                         0,
                                         roundUp256(size),
                                         1,
                                         1,
                                         1,
                                         DXGI_FORMAT_UNKNOWN,
                                         {1, 0},
                                         D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                                         D3D12_RESOURCE_FLAG_NONE};
    ConstantBufferBinding& b = pass.constantBuffers[i];
    // Resources in an upload heap must be created in the generic-read state and stay in it, so
    // these buffers need no transitions.
    throwIfFailed(d3dDevice()->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &bufferDesc,
                                                       D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                                       IID_PPV_ARGS(b.buffer.put())));
    // Keeps the size asked for, not the padded one: a 20-byte constant buffer records 20 although
    // 256 bytes are allocated.
    b.size = size;
  }
}

RasterPass RasterPassContext::createGraphicsPass(const void* pixelShader, size_t pixelShaderLength,
                                                 const void* vertexShader, size_t vertexShaderLength,
                                                 const D3D12_VERTEX_BUFFER_VIEW* vertexBufferView,
                                                 const D3D12_INDEX_BUFFER_VIEW* indexBufferView,
                                                 const RasterPassDesc& desc) {
  RasterPass pass;
  initPass(pass, desc);
  pass.vertexBufferView = vertexBufferView;
  pass.indexBufferView = indexBufferView;
  pass.topology = desc.topology;
  pass.useDepth = desc.depthEnabled;
  pass.isCompute = false;
  pass.rootSignature = createRootSignature(desc);

  // Fixes the vertex format for every graphics pass: three floats of position at offset 0, then
  // two floats of texture coordinate at offset 12, 20 bytes in all. The stride in the vertex
  // buffer view has to allow for this.
  static const D3D12_INPUT_ELEMENT_DESC kLayout[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0}};

  D3D12_GRAPHICS_PIPELINE_STATE_DESC pso{};
  pso.pRootSignature = pass.rootSignature.get();
  pso.VS = {vertexShader, vertexShaderLength};
  pso.PS = {pixelShader, pixelShaderLength};
  pso.BlendState.AlphaToCoverageEnable = 0;
  pso.BlendState.IndependentBlendEnable = 0;
  // Blending is off, so a pixel replaces what was there. With independent blending off only the
  // first entry counts, but all are filled alike.
  for (D3D12_RENDER_TARGET_BLEND_DESC& rt : pso.BlendState.RenderTarget) {
    rt.BlendEnable = 0;
    rt.LogicOpEnable = 0;
    rt.SrcBlend = D3D12_BLEND_ONE;
    rt.DestBlend = D3D12_BLEND_ZERO;
    rt.BlendOp = D3D12_BLEND_OP_ADD;
    rt.SrcBlendAlpha = D3D12_BLEND_ONE;
    rt.DestBlendAlpha = D3D12_BLEND_ZERO;
    rt.BlendOpAlpha = D3D12_BLEND_OP_ADD;
    rt.LogicOp = D3D12_LOGIC_OP_NOOP;
    rt.RenderTargetWriteMask = UINT8(D3D12_COLOR_WRITE_ENABLE_ALL);
  }
  // All bits must be set, since a zero mask would discard every sample and nothing would be drawn.
  pso.SampleMask = 0xFFFFFFFFu;
  D3D12_RASTERIZER_DESC& r = pso.RasterizerState;
  r.FillMode = D3D12_FILL_MODE_SOLID;
  // Triangles wound counter-clockwise on screen are dropped, so a mesh with the wrong winding
  // draws nothing.
  r.CullMode = D3D12_CULL_MODE_BACK;
  r.FrontCounterClockwise = 0;  // clockwise triangles face the viewer
  r.DepthBias = 0;
  r.DepthBiasClamp = 0.0f;
  r.SlopeScaledDepthBias = 0.0f;
  r.DepthClipEnable = 1;
  r.MultisampleEnable = 0;
  r.AntialiasedLineEnable = 0;
  r.ForcedSampleCount = 0;
  r.ConservativeRaster = D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;
  const D3D12_DEPTH_STENCILOP_DESC keep{D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP,
                                        D3D12_COMPARISON_FUNC_ALWAYS};
  D3D12_DEPTH_STENCIL_DESC& ds = pso.DepthStencilState;
  ds.DepthEnable = desc.depthEnabled ? 1 : 0;
  ds.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ALL;
  // Strictly less: of two surfaces at equal depth, the one drawn first stays.
  ds.DepthFunc = D3D12_COMPARISON_FUNC_LESS;
  ds.StencilEnable = 0;
  ds.StencilReadMask = 0xFF;
  ds.StencilWriteMask = 0xFF;
  ds.FrontFace = keep;
  ds.BackFace = keep;
  // Has to match the format of the depth view bound when drawing, and is unknown when the pass has
  // none.
  pso.DSVFormat = desc.depthEnabled ? DXGI_FORMAT_D16_UNORM : DXGI_FORMAT_UNKNOWN;
  pso.InputLayout = {kLayout, 2};
  pso.IBStripCutValue = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
  // The pipeline fixes only the class of primitive. The exact topology is kept in the pass, and
  // the two must agree, such as a triangle list with the triangle type.
  pso.PrimitiveTopologyType = desc.topologyType;
  // Beyond eight targets the device refuses the description.
  pso.NumRenderTargets = UINT(desc.renderTargetFormats.count);
  // The format array has eight entries, so the loop stops there while the count above stays
  // unclipped.
  for (int32_t i = 0; i < desc.renderTargetFormats.count && i < 8; ++i)
    pso.RTVFormats[i] = desc.renderTargetFormats[i];
  pso.SampleDesc = {1, 0};
  pso.NodeMask = 0;
  pso.CachedPSO = {nullptr, 0};
  pso.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;
  throwIfFailed(d3dDevice()->CreateGraphicsPipelineState(&pso, IID_PPV_ARGS(pass.pipelineState.put())));
  return pass;
}

// Follows the same order as the graphics factory: bindings, root signature, then the pipeline that
// refers to it. The description's topology and depth settings are not read.
RasterPass RasterPassContext::createComputePass(const RasterPassDesc& desc) {
  RasterPass pass;
  initPass(pass, desc);
  pass.isCompute = true;
  pass.rootSignature = createRootSignature(desc);
  D3D12_COMPUTE_PIPELINE_STATE_DESC pso{};
  pso.pRootSignature = pass.rootSignature.get();
  // The length is taken with sizeof, so the blob has to be visible here as a complete object.
  // Through a pointer this would give the pointer's size.
  pso.CS = {&kernels::kRasterImageScaleBlob, sizeof kernels::kRasterImageScaleBlob};
  pso.NodeMask = 0;
  pso.CachedPSO = {nullptr, 0};
  pso.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;
  throwIfFailed(d3dDevice()->CreateComputePipelineState(&pso, IID_PPV_ARGS(pass.pipelineState.put())));
  return pass;
}

// Differs from createComputePass only in the kernel. For the bindings the kernel expects, the
// description needs 3 textures, 1 constant buffer and 1 unordered-access texture with hasUavs set,
// which puts t0-t2 at table offsets 0-2, b0 at 3 and u0 at 4.
RasterPass RasterPassContext::createScalerPass(const RasterPassDesc& desc) {
  RasterPass pass;
  initPass(pass, desc);
  pass.isCompute = true;
  pass.rootSignature = createRootSignature(desc);
  D3D12_COMPUTE_PIPELINE_STATE_DESC pso{};
  pso.pRootSignature = pass.rootSignature.get();
  pso.CS = {&kernels::kViewportScalerBlob, sizeof kernels::kViewportScalerBlob};
  pso.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;
  throwIfFailed(d3dDevice()->CreateComputePipelineState(&pso, IID_PPV_ARGS(pass.pipelineState.put())));
  return pass;
}

}  // namespace zvdx
