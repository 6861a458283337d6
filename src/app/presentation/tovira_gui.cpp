/*
 * Draws a Dear ImGui overlay onto a D3D12 render target and feeds it mouse and key input. The
 * constructor builds the font atlas and, given a device and queue, the root signature, pipeline
 * and font texture. A drawn frame runs from setDisplaySize through beginFrame and the widget calls
 * to render, which copies ImGui's geometry into upload buffers and submits a command list. Input
 * handlers run between frames: position, wheel and keys go straight to ImGui's IO, while button
 * changes wait in pressed and released until render takes them. Two sets of buffers alternate
 * through currentFrame, so a new frame does not overwrite what the GPU may still be reading.
 */
#include "app/presentation/tovira_gui.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "app/presentation/tovira_gui_kernels.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/report_hresult.h"

namespace {

// Debian's stand-in for the overlay's bold sans-serif face.
constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr float kFontPixels = 14.0f;

// These three match Qt's keyboard modifier flags, which processKeyEvent tests one by one.
constexpr uint32_t kControlBit = 1u << 26;
constexpr uint32_t kShiftBit = 1u << 25;
constexpr uint32_t kAltBit = 1u << 27;
// Qt gives the keypad's Enter and the main Return separate codes; processKeyEvent turns the first
// into the second, as ImGui's key map holds one code for Enter.
constexpr int kQtKeyEnter = 0x01000005;
constexpr int kQtKeyReturn = 0x01000004;

// Passes a failure on with its function and line, and returns false so that the caller can leave
// before it uses an object that was not made.
bool report(HRESULT hr, const char* function, int line) {
  if (SUCCEEDED(hr)) return true;
  zvdx::reportHResult(nullptr, hr, function, line);
  return false;
}

// Makes a committed buffer of `size` bytes in the given heap and state. A failure is reported
// here, so callers need no report of their own, but they must test the returned pointer before
// using it.
ID3D12ResourcePtr createBuffer(ID3D12Device* device, D3D12_HEAP_TYPE type, UINT64 size, D3D12_RESOURCE_STATES state,
                               const char* function, int line) {
  const D3D12_HEAP_PROPERTIES heap{type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
  const D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_BUFFER,
                                 0,
                                 size,
                                 1,
                                 1,
                                 1,
                                 DXGI_FORMAT_UNKNOWN,
                                 {1, 0},
                                 D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                                 D3D12_RESOURCE_FLAG_NONE};
  ID3D12ResourcePtr buffer;
  report(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                         IID_PPV_ARGS(buffer.put())),
         function, line);
  return buffer;
}

}  // namespace

ToviraGUI::ToviraGUI(ID3D12Device* presentingDevice, ID3D12CommandQueue* queue, DXGI_FORMAT format)
    : backBufferFormat(format) {
  imguiContext = ImGui::CreateContext();
  // ImGui works on one current context, so the methods that touch its IO or frame state select
  // this object's context first.
  ImGui::SetCurrentContext(imguiContext);
  ImGuiIO& io = ImGui::GetIO();
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_HasSetMousePos;
  // Without a file name ImGui neither loads nor saves window positions on disk.
  io.IniFilename = nullptr;
  // The values are key codes as foldKey returns them, and index io.KeysDown. Left arrow, for
  // example, is 0x01000012 in Qt and 0x112 here. A change to foldKey must be matched in this
  // table.
  io.KeyMap[ImGuiKey_Tab] = 0x101;
  io.KeyMap[ImGuiKey_LeftArrow] = 0x112;
  io.KeyMap[ImGuiKey_RightArrow] = 0x114;
  io.KeyMap[ImGuiKey_UpArrow] = 0x113;
  io.KeyMap[ImGuiKey_DownArrow] = 0x115;
  io.KeyMap[ImGuiKey_PageUp] = 0x116;
  io.KeyMap[ImGuiKey_PageDown] = 0x117;
  io.KeyMap[ImGuiKey_Home] = 0x110;
  io.KeyMap[ImGuiKey_End] = 0x111;
  io.KeyMap[ImGuiKey_Insert] = 0x106;
  io.KeyMap[ImGuiKey_Delete] = 0x107;
  io.KeyMap[ImGuiKey_Backspace] = 0x103;
  io.KeyMap[ImGuiKey_Space] = 0x20;
  io.KeyMap[ImGuiKey_Enter] = 0x104;
  io.KeyMap[ImGuiKey_Escape] = 0x100;
  io.KeyMap[ImGuiKey_A] = 0x41;
  io.KeyMap[ImGuiKey_C] = 0x43;
  io.KeyMap[ImGuiKey_V] = 0x56;
  io.KeyMap[ImGuiKey_X] = 0x58;
  io.KeyMap[ImGuiKey_Y] = 0x59;
  io.KeyMap[ImGuiKey_Z] = 0x5A;

  ImGuiStyle& style = ImGui::GetStyle();
  style.Colors[ImGuiCol_WindowBg].w = 0.9f;
  ImVec4& frame = style.Colors[ImGuiCol_FrameBg];
  // Red, green and blue drop to a tenth while alpha stays, so input fields turn dark without
  // becoming more transparent.
  frame.x *= 0.1f;
  frame.y *= 0.1f;
  frame.z *= 0.1f;
  style.ScrollbarSize *= 0.7f;

  // A missing face falls back to ImGui's own, which is readable too.
  std::error_code error;
  // The overload with an error code reports a failed lookup as false instead of throwing, which
  // leads to the built-in font.
  if (std::filesystem::is_regular_file(kFontPath, error))
    io.Fonts->AddFontFromFileTTF(kFontPath, kFontPixels);
  else
    io.Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  // This call builds the atlas, which ImGui needs before its first NewFrame. It therefore runs
  // even without a device. The pixels belong to the atlas and are not freed here.
  io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);

  // Without a device and a queue there is no wrapper: input and frames still work, and render
  // closes the frame without drawing.
  if (presentingDevice && queue) {
    device = ID3D12DevicePtr(presentingDevice);
    // The kernels are registered before createPSO hands the GUI's vertex and pixel blobs to the
    // device.
    d3d12::engine::KernelRegistry::global().addModule("toviraGui", &registerToviraGuiKernels);
    try {
      wrapper = std::make_unique<zvdx::CommandWrapper>(device, 1, ID3D12CommandQueuePtr(queue), 2,
                                                       D3D12_COMMAND_LIST_TYPE_DIRECT);
      wrapper->commandList->SetName(u"ToviraGUI Command List");
    } catch (const zvdx::HrException& e) {
      // The wrapper stays null when its construction throws; the font upload and render both test
      // for that.
      report(e.result(), "ToviraGUI::ToviraGUI", __LINE__);
    }
    // One shader-visible slot is enough, as the font texture is the sole resource the pixel stage
    // reads through a descriptor.
    const D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1,
                                              D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    if (report(device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(heap.put())), "ToviraGUI::ToviraGUI",
               __LINE__)) {
      fontCpuHandle = heap->GetCPUDescriptorHandleForHeapStart();
      fontGpuHandle = heap->GetGPUDescriptorHandleForHeapStart();
    }
    // The order matters: the pipeline needs the root signature, and the upload needs the wrapper's
    // command list and the descriptor handles taken from the heap.
    createRootSig();
    createPSO();
    if (wrapper && heap) uploadFontTex(width, height, pixels);
  }
  // render binds fontGpuHandle itself for the whole draw and does not look at the texture id of
  // single commands.
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(fontGpuHandle.ptr));
}

// Submitted work may still read the vertex, index and font resources, so the queue must be idle
// before the wrapper and then the members are released.
ToviraGUI::~ToviraGUI() {
  if (wrapper) wrapper->waitForIdle();
  wrapper.reset();
  if (imguiContext) ImGui::DestroyContext(imguiContext);
}

// Describes what the shaders can reach: parameter 0 is two 32-bit constants at b0 for the vertex
// stage, parameter 1 a table with one texture at t0 for the pixel stage, and a linear sampler sits
// at s0. render sets the parameters by these indices. On failure rootSignature stays null,
// createPSO then returns at once, and render draws nothing.
void ToviraGUI::createRootSig() {
  D3D12_DESCRIPTOR_RANGE range{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 0};
  D3D12_ROOT_PARAMETER params[2]{};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  params[0].Constants = {0, 0, 2};
  params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  // The table keeps a pointer to `range`, which must therefore live until the signature is
  // serialized below.
  params[1].DescriptorTable = {1, &range};
  params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  const D3D12_STATIC_SAMPLER_DESC sampler{D3D12_FILTER_MIN_MAG_MIP_LINEAR,
                                          D3D12_TEXTURE_ADDRESS_MODE_WRAP,
                                          D3D12_TEXTURE_ADDRESS_MODE_WRAP,
                                          D3D12_TEXTURE_ADDRESS_MODE_WRAP,
                                          0.0f,
                                          0,
                                          D3D12_COMPARISON_FUNC_ALWAYS,
                                          D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK,
                                          0.0f,
                                          0.0f,
                                          0,
                                          0,
                                          D3D12_SHADER_VISIBILITY_PIXEL};
  const D3D12_ROOT_SIGNATURE_DESC desc{
      2, params, 1, &sampler,
      D3D12_ROOT_SIGNATURE_FLAGS(D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT |
                                 D3D12_ROOT_SIGNATURE_FLAG_DENY_HULL_SHADER_ROOT_ACCESS |
                                 D3D12_ROOT_SIGNATURE_FLAG_DENY_DOMAIN_SHADER_ROOT_ACCESS |
                                 D3D12_ROOT_SIGNATURE_FLAG_DENY_GEOMETRY_SHADER_ROOT_ACCESS)};
  ID3DBlobPtr blob, error;
  if (!report(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), error.put()),
              "createRootSig", __LINE__))
    return;
  report(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                     IID_PPV_ARGS(rootSignature.put())),
         "createRootSig", __LINE__);
}

// Builds the pipeline for the current backBufferFormat. It needs the root signature, and runs
// again when the format changes because the format is fixed in the pipeline.
void ToviraGUI::createPSO() {
  if (!rootSignature) return;
  // The offsets follow ImDrawVert: 8 bytes of position, 8 of texture coordinates and 4 of colour,
  // 20 in all. A changed vertex struct needs a changed table.
  static const D3D12_INPUT_ELEMENT_DESC kLayout[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0}};
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pso{};
  pso.pRootSignature = rootSignature.get();
  pso.VS = {&kToviraGuiVertexBlob, sizeof kToviraGuiVertexBlob};
  pso.PS = {&kToviraGuiPixelBlob, sizeof kToviraGuiPixelBlob};
  D3D12_RENDER_TARGET_BLEND_DESC& rt = pso.BlendState.RenderTarget[0];
  rt.BlendEnable = 1;
  rt.LogicOpEnable = 0;
  // Colour is ordinary alpha blending: a source of 1.0 with alpha 0.25 over 0.6 gives 0.25 + 0.45
  // = 0.7. Alpha is computed apart, from the source alone.
  rt.SrcBlend = D3D12_BLEND_SRC_ALPHA;
  rt.DestBlend = D3D12_BLEND_INV_SRC_ALPHA;
  rt.BlendOp = D3D12_BLEND_OP_ADD;
  rt.SrcBlendAlpha = D3D12_BLEND_INV_SRC_ALPHA;
  rt.DestBlendAlpha = D3D12_BLEND_ZERO;
  rt.BlendOpAlpha = D3D12_BLEND_OP_ADD;
  rt.LogicOp = D3D12_LOGIC_OP_NOOP;
  rt.RenderTargetWriteMask = UINT8(D3D12_COLOR_WRITE_ENABLE_ALL);
  pso.SampleMask = 0xFFFFFFFFu;
  pso.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  pso.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  pso.RasterizerState.DepthClipEnable = 1;
  pso.RasterizerState.ConservativeRaster = D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;
  // With depth and stencil off, overlap is settled by draw order, which is how ImGui sorts its
  // windows.
  pso.DepthStencilState.DepthEnable = 0;
  pso.DepthStencilState.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ZERO;
  pso.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_ALWAYS;
  pso.DepthStencilState.StencilEnable = 0;
  pso.InputLayout = {kLayout, 3};
  pso.IBStripCutValue = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
  pso.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  pso.NumRenderTargets = 1;
  // Must equal the format of the target view given to render.
  pso.RTVFormats[0] = backBufferFormat;
  pso.DSVFormat = DXGI_FORMAT_UNKNOWN;
  pso.SampleDesc = {1, 0};
  // Cleared first so that a failed build leaves null, which makes render skip drawing instead of
  // using a pipeline of the former format.
  pipelineState = nullptr;
  report(device->CreateGraphicsPipelineState(&pso, IID_PPV_ARGS(pipelineState.put())), "createPSO", __LINE__);
}

// Stores the format and counts the call even without a device; the pipeline itself is rebuilt when
// there is one.
void ToviraGUI::createPipelineState(DXGI_FORMAT format) {
  backBufferFormat = format;
  ++pipelineStateBuilds;
  if (device) createPSO();
}

// Copies the 8-bit atlas through a temporary upload buffer into a default-heap texture and writes
// its view into the heap's slot. The wrapper and the heap must exist. A failed step returns early,
// before the view is written.
void ToviraGUI::uploadFontTex(int width, int height, const unsigned char* pixels) {
  constexpr const char* kName = "ToviraGUI::uploadFontTex";
  const D3D12_HEAP_PROPERTIES defaultHeap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                          D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
  const D3D12_RESOURCE_DESC texDesc{D3D12_RESOURCE_DIMENSION_TEXTURE2D,
                                    0,
                                    UINT64(width),
                                    UINT(height),
                                    1,
                                    1,
                                    DXGI_FORMAT_R8_UNORM,
                                    {1, 0},
                                    D3D12_TEXTURE_LAYOUT_UNKNOWN,
                                    D3D12_RESOURCE_FLAG_NONE};
  if (!report(device->CreateCommittedResource(&defaultHeap, D3D12_HEAP_FLAG_NONE, &texDesc,
                                              D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                              IID_PPV_ARGS(fontTexture.put())),
              kName, __LINE__))
    return;
  // D3D12 wants the rows of a buffer-to-texture copy aligned to 256 bytes. A width of 300 gives
  // 555 & ~255 = 512, and a width of 512 stays 512.
  const UINT rowPitch = (UINT(width) + 255u) & ~255u;
  ID3D12ResourcePtr upload = createBuffer(device.get(), D3D12_HEAP_TYPE_UPLOAD, UINT64(height) * rowPitch,
                                          D3D12_RESOURCE_STATE_GENERIC_READ, kName, __LINE__);
  if (!upload) return;
  void* mapped = nullptr;
  if (!report(upload->Map(0, nullptr, &mapped), kName, __LINE__)) return;
  // Rows are copied singly because the atlas is tightly packed while the buffer's rows are padded
  // to rowPitch.
  for (int y = 0; y < height; ++y)
    std::memcpy(static_cast<uint8_t*>(mapped) + size_t(y) * rowPitch, pixels + size_t(y) * width, size_t(width));
  upload->Unmap(0, nullptr);

  D3D12_TEXTURE_COPY_LOCATION source{};
  source.pResource = upload.get();
  source.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  source.PlacedFootprint.Footprint = {DXGI_FORMAT_R8_UNORM, UINT(width), UINT(height), 1, rowPitch};
  D3D12_TEXTURE_COPY_LOCATION destination{};
  destination.pResource = fontTexture.get();
  destination.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  destination.SubresourceIndex = 0;
  wrapper->commandList->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
  wrapper->transition(fontTexture.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                      D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  wrapper->execute();
  // `upload` is released when this method returns, so the GPU must have finished the copy by then.
  wrapper->waitForIdle();

  D3D12_SHADER_RESOURCE_VIEW_DESC view{};
  view.Format = DXGI_FORMAT_R8_UNORM;
  view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  // With a single-channel format the default mapping delivers the glyph coverage in red.
  view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  view.Texture2D.MipLevels = 1;
  device->CreateShaderResourceView(fontTexture.get(), &view, fontCpuHandle);
}

// Makes sure that the current frame's buffers hold the whole draw data, growing them when needed.
// bindAndFillVao relies on this having run for the same currentFrame.
void ToviraGUI::createVao(ID3D12Device* d, const ImDrawData& drawData) {
  FrameResources& f = frames[currentFrame];
  // The null test also retries after a failed creation, when the capacity is already raised but no
  // buffer exists. The headroom keeps a slowly growing overlay from reallocating each frame.
  if (!f.vertexBuffer || f.vertexCapacity < drawData.TotalVtxCount) {
    f.vertexBuffer = nullptr;  // released at once: the other frame's buffers cover the GPU's reading
    f.vertexCapacity = drawData.TotalVtxCount + kVertexHeadroom;
    f.vertexBuffer = createBuffer(d, D3D12_HEAP_TYPE_UPLOAD, UINT64(f.vertexCapacity) * kVertexBytes,
                                  D3D12_RESOURCE_STATE_GENERIC_READ, "ToviraGUI::createVao", __LINE__);
  }
  if (!f.indexBuffer || f.indexCapacity < drawData.TotalIdxCount) {
    f.indexBuffer = nullptr;
    f.indexCapacity = drawData.TotalIdxCount + kIndexHeadroom;
    f.indexBuffer = createBuffer(d, D3D12_HEAP_TYPE_UPLOAD, UINT64(f.indexCapacity) * sizeof(ImDrawIdx),
                                 D3D12_RESOURCE_STATE_GENERIC_READ, "ToviraGUI::createVao", __LINE__);
  }
}

// Binds the current frame's buffers and packs the draw lists into them back to back. The views
// span the full capacity, not just the part filled. When a buffer is missing it returns without
// binding.
void ToviraGUI::bindAndFillVao(ID3D12GraphicsCommandList* list, const ImDrawData& drawData) {
  constexpr const char* kName = "ToviraGUI::bindAndFillVao";
  const FrameResources& f = frames[currentFrame];
  if (!f.vertexBuffer || !f.indexBuffer) return;
  const D3D12_VERTEX_BUFFER_VIEW vbv{f.vertexBuffer->GetGPUVirtualAddress(), UINT(f.vertexCapacity * kVertexBytes),
                                     UINT(kVertexBytes)};
  // The 16-bit format has to agree with ImDrawIdx; an ImGui build with 32-bit indices would need
  // another format here.
  const D3D12_INDEX_BUFFER_VIEW ibv{f.indexBuffer->GetGPUVirtualAddress(),
                                    UINT(f.indexCapacity * sizeof(ImDrawIdx)), DXGI_FORMAT_R16_UINT};
  list->IASetVertexBuffers(0, 1, &vbv);
  list->IASetIndexBuffer(&ibv);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  void* vertices = nullptr;
  void* indices = nullptr;
  if (!report(f.vertexBuffer->Map(0, nullptr, &vertices), kName, __LINE__)) return;
  if (!report(f.indexBuffer->Map(0, nullptr, &indices), kName, __LINE__)) {
    // The vertex buffer is already mapped here, so it is unmapped before leaving.
    f.vertexBuffer->Unmap(0, nullptr);
    return;
  }
  auto* v = static_cast<ImDrawVert*>(vertices);
  auto* i = static_cast<ImDrawIdx*>(indices);
  for (int n = 0; n < drawData.CmdListsCount; ++n) {
    const ImDrawList& l = *drawData.CmdLists[n];
    // Indices are copied unchanged and still count from the start of their own list; render makes
    // up for that with a vertex offset.
    std::memcpy(v, l.VtxBuffer.Data, size_t(l.VtxBuffer.Size) * sizeof(ImDrawVert));
    std::memcpy(i, l.IdxBuffer.Data, size_t(l.IdxBuffer.Size) * sizeof(ImDrawIdx));
    v += l.VtxBuffer.Size;
    i += l.IdxBuffer.Size;
  }
  f.vertexBuffer->Unmap(0, nullptr);
  f.indexBuffer->Unmap(0, nullptr);
}

// The size is kept twice: beginFrame tests ImGui's copy, and render uses the members for its test,
// scale and viewport.
void ToviraGUI::setDisplaySize(int width, int height) {
  displayWidth = width;
  displayHeight = height;
  ImGui::SetCurrentContext(imguiContext);
  ImGui::GetIO().DisplaySize = ImVec2(float(width), float(height));
}

void ToviraGUI::beginFrame() {
  ImGui::SetCurrentContext(imguiContext);
  // A frame that was begun but not rendered is closed here, as ImGui expects NewFrame calls to be
  // paired with an end.
  endFrameIfOpen();
  // ImGui refuses a frame without a positive display size; such a frame
  // draws nothing anyway.
  ImGuiIO& io = ImGui::GetIO();
  if (io.DisplaySize.x <= 0.0f || io.DisplaySize.y <= 0.0f) return;
  ImGui::NewFrame();
  frameOpen = true;
}

// Ends the frame without producing draw data; calling it with no open frame does nothing.
void ToviraGUI::endFrameIfOpen() {
  if (!frameOpen) return;
  ImGui::EndFrame();
  frameOpen = false;
}

// Finishes the open ImGui frame and draws it into `target`, which must arrive in the COMMON state
// and is returned to it. `rtv` has to be a view of that same target. If anything needed is
// missing, the frame is just closed, and currentFrame and waiting button changes stay as they are.
void ToviraGUI::render(ID3D12Device* d, ID3D12Resource* target, D3D12_CPU_DESCRIPTOR_HANDLE rtv,
                       float frameSeconds) {
  lastFrameSeconds = frameSeconds;
  ImGui::SetCurrentContext(imguiContext);
  ImGuiIO& io = ImGui::GetIO();
  // Sets the time step that the next NewFrame will read. A zero or negative duration becomes 1/60
  // second, since ImGui needs time to move forward.
  const auto nextDeltaTime = [&] { io.DeltaTime = frameSeconds > 0.0f ? frameSeconds : 1.0f / 60.0f; };
  if (hidden || displayWidth <= 0 || displayHeight <= 0 || !frameOpen || !wrapper || !pipelineState || !target) {
    endFrameIfOpen();
    nextDeltaTime();
    return;
  }
  ID3D12GraphicsCommandList* list = wrapper->commandList.get();
  wrapper->transition(target, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_RENDER_TARGET);

  // Read by the next NewFrame. Presses are copied before releases are applied below, so a click
  // that starts and ends between two renders still counts as down for one frame: the first render
  // stores true and clears pressed, the second stores false.
  io.MouseDown[0] = pressed[0];
  io.MouseDown[1] = pressed[1];
  io.MouseDown[2] = pressed[2];
  io.MouseDown[3] = false;
  io.MouseDown[4] = false;
  ImGui::Render();
  // ImGui::Render ends the frame itself, so endFrameIfOpen must not do so again.
  frameOpen = false;
  for (int b = 0; b < 3; ++b) {
    if (!released[b]) continue;
    pressed[b] = false;
    released[b] = false;
  }
  const ImDrawData* drawData = ImGui::GetDrawData();
  if (drawData && drawData->Valid) {
    // The caller's device is preferred; null falls back to the one given at construction.
    createVao(d ? d : device.get(), *drawData);
    bindAndFillVao(list, *drawData);
  }
  list->SetPipelineState(pipelineState.get());
  list->SetGraphicsRootSignature(rootSignature.get());
  // Scale from pixels to clip space, whose axes span 2 units. At 1280x720 it is 0.0015625 and
  // about -0.00278, so the full width maps to 2 and the full height to -2. The y factor is
  // negative because ImGui's y axis points down.
  const float scale[2] = {2.0f / float(displayWidth), 2.0f / -float(displayHeight)};
  list->SetGraphicsRoot32BitConstants(0, 2, scale, 0);
  ID3D12DescriptorHeap* heaps[] = {heap.get()};
  // The heap must be set before the table below, whose handle points into it.
  list->SetDescriptorHeaps(1, heaps);
  list->SetGraphicsRootDescriptorTable(1, fontGpuHandle);
  const D3D12_VIEWPORT viewport{0.0f, 0.0f, float(displayWidth), float(displayHeight), 0.0f, 1.0f};
  list->RSSetViewports(1, &viewport);
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  if (drawData && drawData->Valid) {
    // Offsets into the packed buffers. If the first list has 100 vertices and 150 indices, the
    // second starts at index 150 with vertex offset 100, and its index 3 reads vertex 103.
    UINT indexOffset = 0;
    INT vertexOffset = 0;
    for (int n = 0; n < drawData->CmdListsCount; ++n) {
      const ImDrawList& l = *drawData->CmdLists[n];
      for (const ImDrawCmd& cmd : l.CmdBuffer) {
        if (cmd.UserCallback) {
          // A callback runs now, while the list is being recorded, and not when the GPU reaches
          // this point.
          cmd.UserCallback(&l, &cmd);
        } else {
          // ClipRect holds left, top, right and bottom in pixels; the casts cut fractions, so 10.7
          // becomes 10.
          const D3D12_RECT clip{int32_t(cmd.ClipRect.x), int32_t(cmd.ClipRect.y), int32_t(cmd.ClipRect.z),
                                int32_t(cmd.ClipRect.w)};
          list->RSSetScissorRects(1, &clip);
          list->DrawIndexedInstanced(cmd.ElemCount, 1, indexOffset, vertexOffset, 0);
        }
        // Advanced for callbacks too, so that the offset keeps step with the command list.
        indexOffset += cmd.ElemCount;
      }
      vertexOffset += l.VtxBuffer.Size;
    }
  }
  wrapper->transition(target, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COMMON);
  wrapper->execute();
  wrapper->nextAllocator();
  // Flips between 0 and 1 after submission, so the next drawn frame fills the other pair of
  // buffers.
  currentFrame = 1 - currentFrame;
  nextDeltaTime();
}

// Records a mouse event and tells whether ImGui wants the mouse, so the caller can keep the event
// from the scene. That answer dates from the last NewFrame, not from this event. While input is
// disabled nothing is recorded.
bool ToviraGUI::processInputEvent(const MouseEvent& event) {
  if (!inputEnabled) return false;
  ImGui::SetCurrentContext(imguiContext);
  ImGuiIO& io = ImGui::GetIO();
  switch (event.kind) {
    case 0:
      io.MousePos = ImVec2(float(event.x), float(event.y));
      break;
    case 1: pressed[0] = true; break;
    case 2: released[0] = true; break;
    // ImGui numbers the buttons left 0, right 1, middle 2, so kinds 3 and 4 are the middle button
    // and 5 and 6 the right.
    case 3: pressed[2] = true; break;
    case 4: released[2] = true; break;
    case 5: pressed[1] = true; break;
    case 6: released[1] = true; break;
    case 7:
      // Added up, since several wheel events may arrive before ImGui consumes them in a frame.
      io.MouseWheel += event.wheel;
      io.MouseWheelH += event.wheelX;
      break;
    default:
      break;
  }
  return io.WantCaptureMouse;
}

// Moves Qt's special keys, which start at 0x01000000, down to 0x100 so that they fit io.KeysDown:
// 0x01000004 - 0xFFFF00 = 0x104. Other codes, such as 0x41 for A, pass unchanged.
int ToviraGUI::foldKey(int qtKey) { return (qtKey & 0x01000000) ? qtKey - 0xFFFF00 : qtKey; }

// Handles two sorts of event: one with a character is queued as text and reported as taken,
// leaving key and modifier states alone; one without updates those states and returns whether
// ImGui wants the keyboard.
bool ToviraGUI::processKeyEvent(const KeyEvent& event) {
  if (!inputEnabled) return false;
  ImGui::SetCurrentContext(imguiContext);
  ImGuiIO& io = ImGui::GetIO();
  if (event.character != 0) {
    // Four bytes at most plus the terminating zero. U+20AC, for example, takes the three-byte
    // branch and becomes E2 82 AC. A value from 0x110000 up matches no branch, so the text stays
    // empty.
    char utf8[5] = {};
    const uint32_t c = event.character;
    if (c < 0x80) {
      utf8[0] = char(c);
    } else if (c < 0x800) {
      utf8[0] = char(0xC0 | (c >> 6));
      utf8[1] = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8[0] = char(0xE0 | (c >> 12));
      utf8[1] = char(0x80 | ((c >> 6) & 0x3F));
      utf8[2] = char(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
      utf8[0] = char(0xF0 | (c >> 18));
      utf8[1] = char(0x80 | ((c >> 12) & 0x3F));
      utf8[2] = char(0x80 | ((c >> 6) & 0x3F));
      utf8[3] = char(0x80 | (c & 0x3F));
    }
    // The limit keeps the queue from growing while no frame empties it; characters beyond it are
    // dropped, yet the event still counts as taken.
    if (io.InputQueueCharacters.Size < kMaxPendingCharacters) io.AddInputCharactersUTF8(utf8);
    return true;
  }
  const int code = foldKey(event.key == kQtKeyEnter ? kQtKeyReturn : event.key);
  // Keeps the index inside KeysDown; a code out of range is ignored, but the modifiers below are
  // still updated.
  if (code >= 0 && code < int(sizeof io.KeysDown / sizeof io.KeysDown[0])) {
    // 6 and 7 are Qt's event types for key press and key release.
    if (event.type == 6) {
      io.KeysDown[code] = true;
      if (io.InputQueueCharacters.Size < kMaxPendingCharacters) io.AddInputCharacter(unsigned(code));
    } else if (event.type == 7) {
      io.KeysDown[code] = false;
    }
  }
  io.KeyCtrl = (event.modifiers & kControlBit) != 0;
  io.KeyShift = (event.modifiers & kShiftBit) != 0;
  io.KeyAlt = (event.modifiers & kAltBit) != 0;
  io.KeySuper = false;
  return io.WantCaptureKeyboard;
}
