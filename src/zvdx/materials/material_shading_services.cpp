/*
 * Answers graph building's requests by passing them to the texture manager, the scene's path
 * resolver and the UV channel helper. The two texture loaders return a bare slot number that
 * carries a reference, so whoever receives it has to give it back through releaseTexture. Without
 * a texture manager, loads give -1 and the reference calls do nothing.
 */
#include "zvdx/materials/material_shading_services.h"

#include "zvdx/materials/bitmap_frame_file.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/materials/uv_channels.h"

namespace zvdx {

namespace {

// The braces fill by position, so the order here has to follow the field order of
// TextureLoadOptions.
TextureLoadOptions toLoadOptions(const ShadingTextureLoadOptions& o) {
  return {o.noMipMaps, o.colorSpace, o.gamma};
}

// The slot of a handle, whose reference (and use) the caller takes over.
int32_t takeSlot(TextureHandle handle) {
  const int32_t slot = handle.empty() ? -1 : handle.index;
  if (slot != -1) handle.manager = nullptr;  // the reference goes with the slot
  return slot;
}

}  // namespace

int32_t MaterialShadingServices::textureFromFile(const char* file, const MaterialContext* context,
                                                 const ShadingTextureLoadOptions& loadOptions,
                                                 const ShadingTextureKeyOptions& keyOptions) {
  if (!m_textures) return -1;
  const TextureKeyOptions key{keyOptions.uvFlag, keyOptions.forLinearNormalMapInTangentSpace,
                              keyOptions.blue2ZMode, keyOptions.signedValues};
  // A null context means no path resolver. The key is a local passed by address.
  return takeSlot(m_textures->getTextureFromFile(file, context ? context->pathResolver : nullptr,
                                                 toLoadOptions(loadOptions), &key));
}

int32_t MaterialShadingServices::textureFromRawBitmap(ZUtils::ZorvPlugin* bitmap,
                                                      const MaterialContext* context,
                                                      const ShadingTextureLoadOptions& loadOptions) {
  if (!m_textures) return -1;
  // A null context is replaced by a default MaterialContext, because the context is dereferenced
  // here.
  return takeSlot(m_textures->getTextureFromRawBitmap(bitmap, context ? *context : MaterialContext(),
                                                      toLoadOptions(loadOptions)));
}

void MaterialShadingServices::addTextureReference(int32_t slot, bool used) {
  if (!m_textures) return;
  m_textures->addReference(slot);
  // Used holders raise a second count, so releaseTexture takes the same flag to lower both again.
  if (used) m_textures->addUse(slot, 1);
}

void MaterialShadingServices::releaseTexture(int32_t slot, bool used) {
  if (m_textures) m_textures->releaseTexture(slot, used);
}

bool MaterialShadingServices::resolveBitmapFrameFile(const MaterialContext* context, ZUtils::CharString& file,
                                                     const BitmapFrameInfo& info) {
  // The zvdx:: prefix is needed: unqualified, the name would find this member function instead of
  // the free one.
  return zvdx::resolveBitmapFrameFile(context ? context->pathResolver : nullptr, file, info);
}

int32_t MaterialShadingServices::uvwChannel(UVChannelList* list, ZUtils::ZorvPlugin* plugin,
                                            int32_t defaultChannel, bool uvFlag, bool useCenterChannel,
                                            bool tileChannel99) {
  return list ? getUVWChannel(*list, plugin, defaultChannel, uvFlag, useCenterChannel, tileChannel99) : -1;
}

}  // namespace zvdx
