#pragma once
// Graph building's textures, frame files and UV channels, given by the
// texture manager, the scene's path resolver and the material's UV channel
// list.
#include "zvdx/shading/shading_graph_services.h"

namespace zvdx {

class TextureManager;

class MaterialShadingServices final : public ShadingGraphServices {
 public:
  explicit MaterialShadingServices(TextureManager* textureManager) : m_textures(textureManager) {}

  int32_t textureFromFile(const char* file, const MaterialContext* context,
                          const ShadingTextureLoadOptions& loadOptions,
                          const ShadingTextureKeyOptions& keyOptions) override;
  int32_t textureFromRawBitmap(ZUtils::ZorvPlugin* bitmap, const MaterialContext* context,
                               const ShadingTextureLoadOptions& loadOptions) override;
  void addTextureReference(int32_t slot, bool used) override;
  void releaseTexture(int32_t slot, bool used) override;
  bool resolveBitmapFrameFile(const MaterialContext* context, ZUtils::CharString& file,
                              const BitmapFrameInfo& info) override;
  int32_t uvwChannel(UVChannelList* list, ZUtils::ZorvPlugin* plugin, int32_t defaultChannel, bool uvFlag,
                     bool useCenterChannel, bool tileChannel99) override;

 private:
  TextureManager* m_textures;
};

}  // namespace zvdx
