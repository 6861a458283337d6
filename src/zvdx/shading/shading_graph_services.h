#pragma once
// What graph building needs of the layers above it: textures of bitmap
// nodes from the texture manager, the frame file of image sequences through
// the scene's path resolver, and UV channel positions in a material's list.
// The material layer implements it; a manager without one builds bitmap
// nodes without textures and gives every UV set row the default channel.
#include <cstdint>

#include "utils/core/char_string.h"

namespace ZUtils {
class ZorvPlugin;
}

namespace zvdx {

struct BitmapFrameSequence;
using BitmapFrameInfo = BitmapFrameSequence;
struct MaterialContext;
struct UVChannelList;

// How a bitmap node's texture is decoded.
struct ShadingTextureLoadOptions {
  bool noMipMaps = false;
  int32_t colorSpace = 0;
  float gamma = 1.0f;
};

// What changes a bitmap node's decoded content.
struct ShadingTextureKeyOptions {
  bool uvFlag = false;
  bool forLinearNormalMapInTangentSpace = false;
  int32_t blue2ZMode = 0;
  bool signedValues = false;
  bool operator==(const ShadingTextureKeyOptions&) const = default;
};

class ShadingGraphServices {
 public:
  virtual ~ShadingGraphServices() = default;
  // A texture slot holding one reference and, being used, one use; -1 on
  // failure.
  virtual int32_t textureFromFile(const char* file, const MaterialContext* context,
                                  const ShadingTextureLoadOptions& loadOptions,
                                  const ShadingTextureKeyOptions& keyOptions) = 0;
  virtual int32_t textureFromRawBitmap(ZUtils::ZorvPlugin* bitmap, const MaterialContext* context,
                                       const ShadingTextureLoadOptions& loadOptions) = 0;
  // One more reference (and use, when used) of a slot, and one less.
  virtual void addTextureReference(int32_t slot, bool used) = 0;
  virtual void releaseTexture(int32_t slot, bool used) = 0;
  // The file of the record's frame, resolved; true when it depends on the
  // frame.
  virtual bool resolveBitmapFrameFile(const MaterialContext* context, ZUtils::CharString& file,
                                      const BitmapFrameInfo& info) = 0;
  // The channel's position in the list, or -1 (the default channel).
  virtual int32_t uvwChannel(UVChannelList* list, ZUtils::ZorvPlugin* plugin, int32_t defaultChannel,
                             bool uvFlag, bool useCenterChannel, bool tileChannel99) = 0;
};

// A counted reference to a texture slot that a graph keeps for its bitmap
// nodes.
class ShadingTextureRef {
 public:
  ShadingTextureRef() = default;
  ShadingTextureRef(ShadingGraphServices* services, int32_t slot, bool used)  // takes over one reference
      : services(services), slot(slot), used(used) {}
  ShadingTextureRef(const ShadingTextureRef& o) : services(o.services), slot(o.slot), used(o.used) {
    if (!empty()) services->addTextureReference(slot, used);
  }
  ShadingTextureRef& operator=(const ShadingTextureRef& o) {
    if (!o.empty()) o.services->addTextureReference(o.slot, o.used);
    release();
    services = o.services;
    slot = o.slot;
    used = o.used;
    return *this;
  }
  ~ShadingTextureRef() { release(); }

  bool empty() const { return !services || slot == -1; }
  void release() {
    if (!empty()) services->releaseTexture(slot, used);
    services = nullptr;
    slot = -1;
  }

  ShadingGraphServices* services = nullptr;
  int32_t slot = -1;
  bool used = true;
};

}  // namespace zvdx
