#pragma once
// Everything of the software GPU device in one include.
#include "platform/d3d12/com_ptr.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/dxgi_factory.h"
#include "platform/d3d12/failure_injection.h"
