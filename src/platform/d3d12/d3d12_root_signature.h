/*
 * Declares the records that describe how shaders reach their resources, in two parallel sets, and
 * the classes that hold the encoded and decoded results. A description goes through one of the
 * serialise functions into a blob, and RootSignatureLayout::decode turns such bytes back into
 * records. RootSignature then keeps that layout, with a node mask, for the life of the object. The
 * description records own nothing, since their pointers are borrowed, whereas a layout owns the
 * arrays its description points to.
 */
#pragma once
// Root signatures: the description records (versions 1.0 and 1.1), their
// serialisation into a blob checked as the runtime checks it, and the
// root-signature object a device creates from such a blob. The object keeps
// the decoded layout for the executor in the 1.1 form.
#include <vector>

#include "platform/d3d12/d3d12_object.h"
#include "platform/d3d12/d3d12_types.h"

// --- Blobs ------------------------------------------------------------------

struct ID3D10Blob : IUnknown {
  static constexpr IID kIID = d3d12::makeIid(0x0300);
  using Base = IUnknown;

  virtual void* GetBufferPointer() = 0;
  virtual SIZE_T GetBufferSize() = 0;
};
using ID3DBlob = ID3D10Blob;

D3D12_SMARTPTR_TYPEDEF(ID3D10Blob);
using ID3DBlobPtr = ID3D10BlobPtr;

// --- Description records ----------------------------------------------------

enum D3D12_SHADER_VISIBILITY : uint32_t {
  D3D12_SHADER_VISIBILITY_ALL = 0,
  D3D12_SHADER_VISIBILITY_VERTEX = 1,
  D3D12_SHADER_VISIBILITY_HULL = 2,
  D3D12_SHADER_VISIBILITY_DOMAIN = 3,
  D3D12_SHADER_VISIBILITY_GEOMETRY = 4,
  D3D12_SHADER_VISIBILITY_PIXEL = 5,
  D3D12_SHADER_VISIBILITY_AMPLIFICATION = 6,
  D3D12_SHADER_VISIBILITY_MESH = 7,
};

enum D3D12_ROOT_PARAMETER_TYPE : uint32_t {
  D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE = 0,
  D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS = 1,
  D3D12_ROOT_PARAMETER_TYPE_CBV = 2,
  D3D12_ROOT_PARAMETER_TYPE_SRV = 3,
  D3D12_ROOT_PARAMETER_TYPE_UAV = 4,
};

// The order differs from D3D12_ROOT_PARAMETER_TYPE: SRV, UAV, CBV are 0, 1, 2 here, but CBV, SRV,
// UAV are 2, 3, 4 there. Converting between the two needs a mapping by name, not a cast or a fixed
// offset.
enum D3D12_DESCRIPTOR_RANGE_TYPE : uint32_t {
  D3D12_DESCRIPTOR_RANGE_TYPE_SRV = 0,
  D3D12_DESCRIPTOR_RANGE_TYPE_UAV = 1,
  D3D12_DESCRIPTOR_RANGE_TYPE_CBV = 2,
  D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER = 3,
};

// Stands for "directly after the previous range" in place of a real offset. With a first range of
// 3 descriptors at offset 0, a second range marked this way starts at descriptor 3.
inline constexpr UINT D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND = 0xFFFFFFFF;
// In D3D12 a descriptor table costs 1, a root descriptor 2 and root constants 1 per 32-bit value.
// Two tables, one root CBV and 16 constants therefore cost 2 + 2 + 16 = 20 of the 64.
inline constexpr UINT D3D12_MAX_ROOT_COST = 64;  // in 32-bit values

enum D3D12_ROOT_SIGNATURE_FLAGS : uint32_t {
  D3D12_ROOT_SIGNATURE_FLAG_NONE = 0,
  D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT = 0x1,
  D3D12_ROOT_SIGNATURE_FLAG_DENY_VERTEX_SHADER_ROOT_ACCESS = 0x2,
  D3D12_ROOT_SIGNATURE_FLAG_DENY_HULL_SHADER_ROOT_ACCESS = 0x4,
  D3D12_ROOT_SIGNATURE_FLAG_DENY_DOMAIN_SHADER_ROOT_ACCESS = 0x8,
  D3D12_ROOT_SIGNATURE_FLAG_DENY_GEOMETRY_SHADER_ROOT_ACCESS = 0x10,
  D3D12_ROOT_SIGNATURE_FLAG_DENY_PIXEL_SHADER_ROOT_ACCESS = 0x20,
  D3D12_ROOT_SIGNATURE_FLAG_ALLOW_STREAM_OUTPUT = 0x40,
  D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE = 0x80,
  D3D12_ROOT_SIGNATURE_FLAG_DENY_AMPLIFICATION_SHADER_ROOT_ACCESS = 0x100,
  D3D12_ROOT_SIGNATURE_FLAG_DENY_MESH_SHADER_ROOT_ACCESS = 0x200,
  D3D12_ROOT_SIGNATURE_FLAG_CBV_SRV_UAV_HEAP_DIRECTLY_INDEXED = 0x400,
  D3D12_ROOT_SIGNATURE_FLAG_SAMPLER_HEAP_DIRECTLY_INDEXED = 0x800,
};
D3D12_FLAG_OPERATORS(D3D12_ROOT_SIGNATURE_FLAGS)

enum D3D12_DESCRIPTOR_RANGE_FLAGS : uint32_t {
  D3D12_DESCRIPTOR_RANGE_FLAG_NONE = 0,
  D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE = 0x1,
  D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE = 0x2,
  D3D12_DESCRIPTOR_RANGE_FLAG_DATA_STATIC_WHILE_SET_AT_EXECUTE = 0x4,
  D3D12_DESCRIPTOR_RANGE_FLAG_DATA_STATIC = 0x8,
  D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_STATIC_KEEPING_BUFFER_BOUNDS_CHECKS = 0x10000,
};
D3D12_FLAG_OPERATORS(D3D12_DESCRIPTOR_RANGE_FLAGS)

enum D3D12_ROOT_DESCRIPTOR_FLAGS : uint32_t {
  D3D12_ROOT_DESCRIPTOR_FLAG_NONE = 0,
  D3D12_ROOT_DESCRIPTOR_FLAG_DATA_VOLATILE = 0x2,
  D3D12_ROOT_DESCRIPTOR_FLAG_DATA_STATIC_WHILE_SET_AT_EXECUTE = 0x4,
  D3D12_ROOT_DESCRIPTOR_FLAG_DATA_STATIC = 0x8,
};
D3D12_FLAG_OPERATORS(D3D12_ROOT_DESCRIPTOR_FLAGS)

// Sampler filters: bit 0 linear mip, bit 2 linear magnification, bit 4
// linear minification, 0x40 with 0x15 anisotropic, bits 7-8 the reduction
// (1 comparison, 2 minimum, 3 maximum).
enum D3D12_FILTER : uint32_t {
  D3D12_FILTER_MIN_MAG_MIP_POINT = 0,
  D3D12_FILTER_MIN_MAG_POINT_MIP_LINEAR = 0x1,
  D3D12_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT = 0x4,
  D3D12_FILTER_MIN_POINT_MAG_MIP_LINEAR = 0x5,
  D3D12_FILTER_MIN_LINEAR_MAG_MIP_POINT = 0x10,
  D3D12_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR = 0x11,
  D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
  D3D12_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
  D3D12_FILTER_ANISOTROPIC = 0x55,
  D3D12_FILTER_COMPARISON_MIN_MAG_MIP_POINT = 0x80,
  // 0x94 is 0x80 + 0x10 + 0x4: comparison reduction, linear minification and linear magnification,
  // with bit 0 clear for point mip selection.
  D3D12_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT = 0x94,
  D3D12_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR = 0x95,
  D3D12_FILTER_COMPARISON_ANISOTROPIC = 0xd5,
  D3D12_FILTER_MINIMUM_MIN_MAG_MIP_LINEAR = 0x115,
  // 0x190 is 0x180 + 0x10: reduction 3 in bits 7-8 (maximum) and linear minification, while
  // magnification and mip stay point.
  D3D12_FILTER_MAXIMUM_MIN_LINEAR_MAG_MIP_POINT = 0x190,
  D3D12_FILTER_MAXIMUM_MIN_MAG_MIP_LINEAR = 0x195,
};

// No enumerator has the value 0, so a zero-filled sampler record names no valid address mode and
// the three modes must be set explicitly. The same holds for D3D12_COMPARISON_FUNC below.
enum D3D12_TEXTURE_ADDRESS_MODE : uint32_t {
  D3D12_TEXTURE_ADDRESS_MODE_WRAP = 1,
  D3D12_TEXTURE_ADDRESS_MODE_MIRROR = 2,
  D3D12_TEXTURE_ADDRESS_MODE_CLAMP = 3,
  D3D12_TEXTURE_ADDRESS_MODE_BORDER = 4,
  D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE = 5,
};

enum D3D12_COMPARISON_FUNC : uint32_t {
  D3D12_COMPARISON_FUNC_NEVER = 1,
  D3D12_COMPARISON_FUNC_LESS = 2,
  D3D12_COMPARISON_FUNC_EQUAL = 3,
  D3D12_COMPARISON_FUNC_LESS_EQUAL = 4,
  D3D12_COMPARISON_FUNC_GREATER = 5,
  D3D12_COMPARISON_FUNC_NOT_EQUAL = 6,
  D3D12_COMPARISON_FUNC_GREATER_EQUAL = 7,
  D3D12_COMPARISON_FUNC_ALWAYS = 8,
};

enum D3D12_STATIC_BORDER_COLOR : uint32_t {
  D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK = 0,
  D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK = 1,
  D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE = 2,
};

inline constexpr FLOAT D3D12_FLOAT32_MAX = 3.402823466e+38f;
inline constexpr UINT D3D12_MAX_MAXANISOTROPY = 16;

// A run of consecutive registers in one space: BaseShaderRegister 4 with NumDescriptors 3 covers
// registers 4, 5 and 6.
struct D3D12_DESCRIPTOR_RANGE {
  D3D12_DESCRIPTOR_RANGE_TYPE RangeType;
  UINT NumDescriptors;  // UINT_MAX: unbounded
  UINT BaseShaderRegister;
  UINT RegisterSpace;
  // Counted in descriptors, not bytes, or D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND.
  UINT OffsetInDescriptorsFromTableStart;
};

struct D3D12_ROOT_DESCRIPTOR_TABLE {
  UINT NumDescriptorRanges;
  const D3D12_DESCRIPTOR_RANGE* pDescriptorRanges;
};

struct D3D12_ROOT_CONSTANTS {
  UINT ShaderRegister;
  UINT RegisterSpace;
  UINT Num32BitValues;
};

struct D3D12_ROOT_DESCRIPTOR {
  UINT ShaderRegister;
  UINT RegisterSpace;
};

// ParameterType decides which union member may be read: DescriptorTable for a table, Constants for
// 32-bit constants, and Descriptor for CBV, SRV and UAV alike. Reading another member would take a
// count for a register or a register for part of a pointer.
struct D3D12_ROOT_PARAMETER {
  D3D12_ROOT_PARAMETER_TYPE ParameterType;
  union {
    D3D12_ROOT_DESCRIPTOR_TABLE DescriptorTable;
    D3D12_ROOT_CONSTANTS Constants;
    D3D12_ROOT_DESCRIPTOR Descriptor;
  };
  D3D12_SHADER_VISIBILITY ShaderVisibility;
};

struct D3D12_STATIC_SAMPLER_DESC {
  D3D12_FILTER Filter;
  D3D12_TEXTURE_ADDRESS_MODE AddressU;
  D3D12_TEXTURE_ADDRESS_MODE AddressV;
  D3D12_TEXTURE_ADDRESS_MODE AddressW;
  FLOAT MipLODBias;
  UINT MaxAnisotropy;
  D3D12_COMPARISON_FUNC ComparisonFunc;
  D3D12_STATIC_BORDER_COLOR BorderColor;
  FLOAT MinLOD;
  FLOAT MaxLOD;
  UINT ShaderRegister;
  UINT RegisterSpace;
  D3D12_SHADER_VISIBILITY ShaderVisibility;
};

struct D3D12_ROOT_SIGNATURE_DESC {
  UINT NumParameters;
  const D3D12_ROOT_PARAMETER* pParameters;
  UINT NumStaticSamplers;
  const D3D12_STATIC_SAMPLER_DESC* pStaticSamplers;
  D3D12_ROOT_SIGNATURE_FLAGS Flags;
};

// Flags sits before the offset instead of at the end, so this is not the 1.0 record with a field
// added. Copying the bytes of a D3D12_DESCRIPTOR_RANGE over it would put the offset into Flags;
// convert field by field.
struct D3D12_DESCRIPTOR_RANGE1 {
  D3D12_DESCRIPTOR_RANGE_TYPE RangeType;
  UINT NumDescriptors;
  UINT BaseShaderRegister;
  UINT RegisterSpace;
  D3D12_DESCRIPTOR_RANGE_FLAGS Flags;
  UINT OffsetInDescriptorsFromTableStart;
};

struct D3D12_ROOT_DESCRIPTOR_TABLE1 {
  UINT NumDescriptorRanges;
  const D3D12_DESCRIPTOR_RANGE1* pDescriptorRanges;
};

struct D3D12_ROOT_DESCRIPTOR1 {
  UINT ShaderRegister;
  UINT RegisterSpace;
  D3D12_ROOT_DESCRIPTOR_FLAGS Flags;
};

// Constants keep the 1.0 record, as they have no flags in either version; the table and descriptor
// members use the 1.1 records.
struct D3D12_ROOT_PARAMETER1 {
  D3D12_ROOT_PARAMETER_TYPE ParameterType;
  union {
    D3D12_ROOT_DESCRIPTOR_TABLE1 DescriptorTable;
    D3D12_ROOT_CONSTANTS Constants;
    D3D12_ROOT_DESCRIPTOR1 Descriptor;
  };
  D3D12_SHADER_VISIBILITY ShaderVisibility;
};

struct D3D12_ROOT_SIGNATURE_DESC1 {
  UINT NumParameters;
  const D3D12_ROOT_PARAMETER1* pParameters;
  UINT NumStaticSamplers;
  const D3D12_STATIC_SAMPLER_DESC* pStaticSamplers;
  D3D12_ROOT_SIGNATURE_FLAGS Flags;
};

// Version must be read before the union. Both descriptions have the same outer shape, but their
// parameter pointers lead to records of different layout, so taking the wrong member would misread
// the tables and flags behind them.
struct D3D12_VERSIONED_ROOT_SIGNATURE_DESC {
  D3D_ROOT_SIGNATURE_VERSION Version;
  union {
    D3D12_ROOT_SIGNATURE_DESC Desc_1_0;
    D3D12_ROOT_SIGNATURE_DESC1 Desc_1_1;
  };
};

// The blob holds the encoded description; a refused description gives
// E_INVALIDARG and, when `errorBlob` is given, a blob with the reason as a
// terminated text.
HRESULT D3D12SerializeVersionedRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* desc, ID3DBlob** blob,
                                             ID3DBlob** errorBlob);
HRESULT D3D12SerializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* desc, D3D_ROOT_SIGNATURE_VERSION version,
                                    ID3DBlob** blob, ID3DBlob** errorBlob);

// --- The object ---------------------------------------------------------------

struct ID3D12RootSignature : ID3D12DeviceChild {
  static constexpr IID kIID = d3d12::makeIid(0x0231);
  using Base = ID3D12DeviceChild;
};

D3D12_SMARTPTR_TYPEDEF(ID3D12RootSignature);

namespace d3d12 {

// A blob of bytes (serialised root signatures, error texts).
class Blob final : public ComObject<ID3DBlob> {
 public:
  // Takes the vector by value and moves it in, so a caller that passes a temporary or moves its
  // vector hands the bytes over without a copy. Nothing in the class resizes them later, so the
  // pointer from GetBufferPointer stays put while the blob lives.
  explicit Blob(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  void* GetBufferPointer() override { return m_bytes.data(); }
  SIZE_T GetBufferSize() override { return m_bytes.size(); }

 private:
  // Private, so a blob cannot sit on the stack or be deleted directly by its users; its lifetime
  // follows the reference count.
  ~Blob() override = default;
  std::vector<uint8_t> m_bytes;
};

// A decoded root signature in the 1.1 form: version 1.0 descriptions get the
// flags 1.0 means (volatile descriptors, and volatile data except for
// samplers). Pointers in desc() point into the object.
class RootSignatureLayout {
 public:
  RootSignatureLayout() = default;
  // The members first get their default values, then the assignment does the work, which keeps the
  // pointer handling in one place.
  RootSignatureLayout(const RootSignatureLayout& other) { *this = other; }
  // Written by hand because a memberwise copy would leave m_desc pointing into the vectors of
  // `other`. Declaring the copy operations also means there is no implicit move, so a std::move of
  // a layout copies it.
  RootSignatureLayout& operator=(const RootSignatureLayout& other);

  // False when the bytes are not a blob the serialiser made (or are cut).
  static bool decode(const void* bytes, SIZE_T size, RootSignatureLayout& out);

  D3D_ROOT_SIGNATURE_VERSION version() const { return m_version; }
  // The record refers to this layout's own arrays, so a copy of the record alone must not outlive
  // the layout or be used after the layout is assigned to.
  const D3D12_ROOT_SIGNATURE_DESC1& desc() const { return m_desc; }
  // 32-bit values each parameter takes in the root arguments, and where it
  // starts in them, in parameter order.
  UINT rootOffset(UINT parameter) const { return m_rootOffsets[parameter]; }
  UINT rootCost() const { return m_rootCost; }

 private:
  void link();

  D3D_ROOT_SIGNATURE_VERSION m_version = D3D_ROOT_SIGNATURE_VERSION_1_1;
  // Its parameter and sampler pointers refer to m_parameters and m_samplers, so growing those
  // vectors can leave it dangling.
  D3D12_ROOT_SIGNATURE_DESC1 m_desc{};
  std::vector<D3D12_ROOT_PARAMETER1> m_parameters;
  // One flat vector holds the ranges, and the tables in m_parameters point into it. A reallocation
  // moves them, so table pointers can be set for good only once the vector has its final size.
  std::vector<D3D12_DESCRIPTOR_RANGE1> m_ranges;
  std::vector<D3D12_STATIC_SAMPLER_DESC> m_samplers;
  std::vector<UINT> m_rootOffsets;
  UINT m_rootCost = 0;
};

class RootSignature final : public DeviceChildBase<ID3D12RootSignature> {
 public:
  // The layout is copied into m_layout even through std::move, as the class has no move
  // constructor. Its description then refers to m_layout's arrays and not to those of the
  // argument.
  RootSignature(Device* device, UINT nodeMask, RootSignatureLayout layout)
      : DeviceChildBase(device), m_nodeMask(nodeMask), m_layout(std::move(layout)) {}

  // An unchecked downcast: the pointer must come from this implementation, because a foreign
  // object behind the same interface would be misread. Null stays null.
  static RootSignature* from(ID3D12RootSignature* r) { return static_cast<RootSignature*>(r); }

  UINT nodeMask() const { return m_nodeMask; }
  const RootSignatureLayout& layout() const { return m_layout; }

 private:
  ~RootSignature() override = default;

  UINT m_nodeMask;
  RootSignatureLayout m_layout;
};

}  // namespace d3d12
