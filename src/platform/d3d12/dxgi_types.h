/*
 * Plain records and enumerations that describe adapters, their video memory and their outputs.
 * Nothing here has behaviour or default values, so a record declared without an initialiser holds
 * indeterminate contents until someone fills it.
 */
#pragma once
// Records and enumerations of the adapter interface.
#include "platform/d3d12/com_base.h"

enum DXGI_ADAPTER_FLAG : uint32_t {
  DXGI_ADAPTER_FLAG_NONE = 0,
  DXGI_ADAPTER_FLAG_REMOTE = 1,
  // Values are separate bits, so a Flags field can hold several and is tested with a mask.
  DXGI_ADAPTER_FLAG_SOFTWARE = 2,
};

inline constexpr UINT DXGI_CREATE_FACTORY_DEBUG = 0x1;

struct DXGI_ADAPTER_DESC {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
};

// Repeats the fields of DXGI_ADAPTER_DESC in the same order and appends Flags; keep the shared
// part in step when either record changes.
struct DXGI_ADAPTER_DESC1 {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  UINT Flags;
};

enum DXGI_MEMORY_SEGMENT_GROUP : uint32_t {
  DXGI_MEMORY_SEGMENT_GROUP_LOCAL = 0,
  DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL = 1,
};

struct DXGI_QUERY_VIDEO_MEMORY_INFO {
  UINT64 Budget;
  UINT64 CurrentUsage;
  UINT64 AvailableForReservation;
  UINT64 CurrentReservation;
};

// The colour spaces the presentation and the outputs speak of.
enum DXGI_COLOR_SPACE_TYPE : uint32_t {
  DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709 = 0,
  DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709 = 1,
  DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020 = 12,
};

enum DXGI_MODE_ROTATION : uint32_t {
  DXGI_MODE_ROTATION_UNSPECIFIED = 0,
  DXGI_MODE_ROTATION_IDENTITY = 1,
};

// Edges, not a size: width is right - left and height is bottom - top, so left 100 and right 1380
// span 1280 pixels. The edges are signed because a desktop position can be negative.
struct RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

using HMONITOR = void*;

struct DXGI_OUTPUT_DESC {
  WCHAR DeviceName[32];
  RECT DesktopCoordinates;
  BOOL AttachedToDesktop;
  DXGI_MODE_ROTATION Rotation;
  HMONITOR Monitor;
};

struct DXGI_OUTPUT_DESC1 {
  WCHAR DeviceName[32];
  RECT DesktopCoordinates;
  BOOL AttachedToDesktop;
  DXGI_MODE_ROTATION Rotation;
  HMONITOR Monitor;
  UINT BitsPerColor;
  DXGI_COLOR_SPACE_TYPE ColorSpace;
  // Each primary and the white point is a CIE xy chromaticity pair, x first; the luminances below
  // are in nits.
  FLOAT RedPrimary[2];
  FLOAT GreenPrimary[2];
  FLOAT BluePrimary[2];
  FLOAT WhitePoint[2];
  FLOAT MinLuminance;
  FLOAT MaxLuminance;
  FLOAT MaxFullFrameLuminance;
};
