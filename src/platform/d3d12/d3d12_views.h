/*
 * Plain data records with no behaviour of their own, filled in by the caller and read by the
 * device or command list that receives them. Buffer views name memory by GPU address and size,
 * while the target and depth descriptions pair a format with a dimension tag and a union. The tag
 * is what tells a reader which union member holds the data, so the two must be set together. The
 * flag enums are bit sets that are meant to be combined.
 */
#pragma once
// The records of the views and input-assembler, rasterizer and output-merger
// bindings a graphics command list takes: render-target, depth-stencil and
// sampler view descriptions, vertex and index buffer views, viewports,
// scissor rectangles, topologies and clear flags.
#include "platform/d3d12/d3d12_root_signature.h"
#include "platform/d3d12/d3d12_types.h"

// The BOOL values of the records, as the platform's headers spell them.
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

enum D3D_PRIMITIVE_TOPOLOGY : uint32_t {
  D3D_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
  D3D_PRIMITIVE_TOPOLOGY_POINTLIST = 1,
  D3D_PRIMITIVE_TOPOLOGY_LINELIST = 2,
  D3D_PRIMITIVE_TOPOLOGY_LINESTRIP = 3,
  D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
  // A strip reuses the last two vertices, so n vertices make n - 2 triangles: 6 give 4, where a
  // list of 6 gives 2.
  D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5,
};
using D3D12_PRIMITIVE_TOPOLOGY = D3D_PRIMITIVE_TOPOLOGY;

// The size covers the whole range, not one vertex: 36 vertices with a stride of 32 need
// SizeInBytes 1152.
struct D3D12_VERTEX_BUFFER_VIEW {
  D3D12_GPU_VIRTUAL_ADDRESS BufferLocation;
  UINT SizeInBytes;
  UINT StrideInBytes;
};

// There is no stride because the format gives the index size: 36 indices of R16_UINT take 72
// bytes.
struct D3D12_INDEX_BUFFER_VIEW {
  D3D12_GPU_VIRTUAL_ADDRESS BufferLocation;
  UINT SizeInBytes;
  DXGI_FORMAT Format;
};

struct D3D12_VIEWPORT {
  FLOAT TopLeftX;
  FLOAT TopLeftY;
  FLOAT Width;
  FLOAT Height;
  FLOAT MinDepth;
  FLOAT MaxDepth;
};

// Right and bottom lie just outside the rectangle, so {0, 0, 640, 480} covers 640 by 480 pixels.
struct D3D12_RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct D3D12_DISCARD_REGION {
  UINT NumRects;
  const D3D12_RECT* pRects;
  UINT FirstSubresource;
  UINT NumSubresources;
};

inline constexpr UINT D3D12_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE = 16;
inline constexpr UINT D3D12_SIMULTANEOUS_RENDER_TARGET_COUNT = 8;
inline constexpr UINT D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT = 32;

enum D3D12_CLEAR_FLAGS : uint32_t {
  D3D12_CLEAR_FLAG_DEPTH = 0x1,
  D3D12_CLEAR_FLAG_STENCIL = 0x2,
};
// Without operators of the enum's own type, DEPTH | STENCIL would be a plain integer, which C++
// does not convert back to the enum.
D3D12_FLAG_OPERATORS(D3D12_CLEAR_FLAGS)

// --- render-target views ---

enum D3D12_RTV_DIMENSION : uint32_t {
  D3D12_RTV_DIMENSION_UNKNOWN = 0,
  D3D12_RTV_DIMENSION_BUFFER = 1,
  D3D12_RTV_DIMENSION_TEXTURE1D = 2,
  D3D12_RTV_DIMENSION_TEXTURE1DARRAY = 3,
  D3D12_RTV_DIMENSION_TEXTURE2D = 4,
  D3D12_RTV_DIMENSION_TEXTURE2DARRAY = 5,
  D3D12_RTV_DIMENSION_TEXTURE2DMS = 6,
  D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY = 7,
  D3D12_RTV_DIMENSION_TEXTURE3D = 8,
};

struct D3D12_BUFFER_RTV {
  UINT64 FirstElement;
  UINT NumElements;
};
struct D3D12_TEX1D_RTV {
  UINT MipSlice;
};
struct D3D12_TEX1D_ARRAY_RTV {
  UINT MipSlice;
  UINT FirstArraySlice;
  UINT ArraySize;
};
struct D3D12_TEX2D_RTV {
  UINT MipSlice;
  UINT PlaneSlice;
};
struct D3D12_TEX2D_ARRAY_RTV {
  UINT MipSlice;
  UINT FirstArraySlice;
  UINT ArraySize;
  UINT PlaneSlice;
};
struct D3D12_TEX3D_RTV {
  UINT MipSlice;
  UINT FirstWSlice;
  UINT WSize;
};

// The union members overlap in memory, so writing one and tagging another gives wrong fields: with
// TEXTURE2DARRAY the second UINT is FirstArraySlice, with TEXTURE2D it is PlaneSlice.
struct D3D12_RENDER_TARGET_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D12_RTV_DIMENSION ViewDimension;
  union {
    D3D12_BUFFER_RTV Buffer;
    D3D12_TEX1D_RTV Texture1D;
    D3D12_TEX1D_ARRAY_RTV Texture1DArray;
    D3D12_TEX2D_RTV Texture2D;
    D3D12_TEX2D_ARRAY_RTV Texture2DArray;
    D3D12_TEX3D_RTV Texture3D;
  };
};

// --- depth-stencil views ---

enum D3D12_DSV_DIMENSION : uint32_t {
  D3D12_DSV_DIMENSION_UNKNOWN = 0,
  D3D12_DSV_DIMENSION_TEXTURE1D = 1,
  D3D12_DSV_DIMENSION_TEXTURE1DARRAY = 2,
  // The numbering differs from the render-target enum, where TEXTURE2D is 4, so a dimension value
  // must not be carried from one kind of view to the other.
  D3D12_DSV_DIMENSION_TEXTURE2D = 3,
  D3D12_DSV_DIMENSION_TEXTURE2DARRAY = 4,
  D3D12_DSV_DIMENSION_TEXTURE2DMS = 5,
  D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY = 6,
};

enum D3D12_DSV_FLAGS : uint32_t {
  D3D12_DSV_FLAG_NONE = 0,
  D3D12_DSV_FLAG_READ_ONLY_DEPTH = 0x1,
  D3D12_DSV_FLAG_READ_ONLY_STENCIL = 0x2,
};
D3D12_FLAG_OPERATORS(D3D12_DSV_FLAGS)

struct D3D12_TEX1D_DSV {
  UINT MipSlice;
};
struct D3D12_TEX1D_ARRAY_DSV {
  UINT MipSlice;
  UINT FirstArraySlice;
  UINT ArraySize;
};
struct D3D12_TEX2D_DSV {
  UINT MipSlice;
};
struct D3D12_TEX2D_ARRAY_DSV {
  UINT MipSlice;
  UINT FirstArraySlice;
  UINT ArraySize;
};

struct D3D12_DEPTH_STENCIL_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D12_DSV_DIMENSION ViewDimension;
  D3D12_DSV_FLAGS Flags;
  union {
    D3D12_TEX1D_DSV Texture1D;
    D3D12_TEX1D_ARRAY_DSV Texture1DArray;
    D3D12_TEX2D_DSV Texture2D;
    D3D12_TEX2D_ARRAY_DSV Texture2DArray;
  };
};

// --- samplers ---

struct D3D12_SAMPLER_DESC {
  D3D12_FILTER Filter;
  D3D12_TEXTURE_ADDRESS_MODE AddressU;
  D3D12_TEXTURE_ADDRESS_MODE AddressV;
  D3D12_TEXTURE_ADDRESS_MODE AddressW;
  FLOAT MipLODBias;
  UINT MaxAnisotropy;
  D3D12_COMPARISON_FUNC ComparisonFunc;
  // Matters only where an address mode selects the border; other modes never reach it.
  FLOAT BorderColor[4];
  FLOAT MinLOD;
  FLOAT MaxLOD;
};
