#pragma once
// The option class of the material browser's thumbnails: the preview scene,
// the samples per thumbnail, the list's column count and whether only the
// last frame of a thumbnail is denoised.
namespace zvdx {
class PropertyDescriptionsManager;
}

inline constexpr const char* kMaterialThumbnailOptionsClass = "MaterialThumbnailOptions";

// Once per process; later calls, with any manager, do nothing.
void registerMaterialThumbnailOptions(zvdx::PropertyDescriptionsManager& manager);
