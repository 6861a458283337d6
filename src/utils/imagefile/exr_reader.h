#pragma once
// OpenEXR files as textures: the channel choice of a multi-layer file, whole
// images read in bands of at most 200 MiB, headers for tiled textures and
// content hashes stored in attributes.
#include <OpenEXR/ImfForward.h>

#include "utils/core/char_string.h"
#include "utils/core/error_code.h"
#include "utils/image/img_buffer.h"
#include "utils/image/img_info.h"
#include "utils/image/mip_map_tile_loader_params.h"

// Full names of the channels a texture reads.
struct EXRChannelNames {
  ZUtils::CharString red, green, blue, alpha, luminance;

  EXRChannelNames() { reset(); }
  void reset() { set("", "Y"); }
  // prefix + "R", "G", "B", "A" and prefix + lumaSuffix; the prefix keeps its trailing ".".
  void set(const char* prefix, const char* lumaSuffix);
};

ZUtils::ErrorCode LoadEXRFile(const char* fileName, ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadEXRHeader(const char* fileName, IMGINFO* info);
// Header, channel choice, value range and mip levels for a tiled texture;
// the chosen channels go to `names` when given (the loader's own record).
ZUtils::ErrorCode LoadEXRHeaderEx(const char* fileName, ZUtils::MipMapTileLoaderParams* params,
                                  EXRChannelNames* names = nullptr);
int getEXRStoredHash(const char* fileName, char* buffer, int bufferLength);

// Which layer and channels of the header become the texture; `info` may be null.
void chooseEXRChannels(const Imf::Header& header, EXRChannelNames& names, IMGINFO* info);
// OpenEXR's global thread pool, made once per process.
void ensureEXRThreadPool();
