#pragma once
// The root signatures the hub's pipeline job creates for every device, and
// the text of a serialiser's error blob.
#include "platform/d3d12/d3d12_fwd.h"
#include "platform/d3d12/d3d12_root_signature.h"
#include "utils/core/char_string.h"

namespace zvdx {

// For all nodes of the device; empty on failure (logged or reported).
ID3D12RootSignaturePtr createSubdivRootSig(const ID3D12DevicePtr& device);
ID3D12RootSignaturePtr createSkyBakeRootSig(const ID3D12DevicePtr& device);

// The blob's text up to its size or its first zero byte; empty for an empty
// blob. Takes the blob's reference.
ZUtils::CharString blobToString(ID3DBlobPtr blob);

}  // namespace zvdx
