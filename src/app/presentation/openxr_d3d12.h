#pragma once
// The OpenXR API with its D3D12 binding types, over the software device's
// declarations of the device, queue, resource, LUID and feature levels.
#include "platform/d3d12/d3d12.h"

#ifndef XR_USE_GRAPHICS_API_D3D12
#define XR_USE_GRAPHICS_API_D3D12
#endif
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>
