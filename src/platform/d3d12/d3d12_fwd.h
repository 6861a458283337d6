#pragma once
// The device interfaces and their smart pointers by name only, for headers
// that hold or pass them without calling them.
#include "platform/d3d12/com_ptr.h"

struct ID3D12Device;
struct ID3D12Device5;
struct ID3D12GraphicsCommandList;
struct ID3D12GraphicsCommandList4;
struct ID3D12PipelineState;
D3D12_SMARTPTR_TYPEDEF(ID3D12Device);
D3D12_SMARTPTR_TYPEDEF(ID3D12Device5);
D3D12_SMARTPTR_TYPEDEF(ID3D12GraphicsCommandList);
D3D12_SMARTPTR_TYPEDEF(ID3D12GraphicsCommandList4);
D3D12_SMARTPTR_TYPEDEF(ID3D12PipelineState);
