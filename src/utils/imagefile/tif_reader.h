#pragma once
// TIFF files as textures: the common layouts decoded here from libtiff's
// strips and tiles, everything else through libtiff's RGBA conversion; mip
// levels of tiled textures; content hashes in the image description.
#include <cstdint>
#include <vector>

#include "utils/core/error_code.h"
#include "utils/image/img_buffer.h"
#include "utils/image/img_info.h"
#include "utils/image/mip_map_tile_loader_params.h"

typedef struct tiff TIFF;

struct TIFFLevelTileSize {
  int32_t width = 0;
  int32_t height = 0;
};

ZUtils::ErrorCode LoadTIFFile(const char* fileName, ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadTIFHeader(const char* fileName, IMGINFO* info);
// Tile and mip-level layout; with two or more levels the per-level tile sizes
// go to `levelTiles` when given (the loader's own table).
ZUtils::ErrorCode LoadTIFHeaderEx(const char* fileName, ZUtils::MipMapTileLoaderParams* params,
                                  std::vector<TIFFLevelTileSize>* levelTiles = nullptr);
int getTIFStoredHash(const char* fileName, char* buffer, int bufferLength);

// Silences libtiff's error and warning output; once per process.
void setupTIFFLibrary();

// Samples of one plane, as libtiff delivers them: n bits most significant
// first, whole bytes (8 to 32 bits) least significant byte first. Past the
// end the last byte repeats.
struct TIFFSampleReader {
  const uint8_t* start = nullptr;
  const uint8_t* current = nullptr;
  size_t size = 0;
  uint32_t byte = 0;
  int bitsLeft = 0;

  void reset(const uint8_t* data, size_t n) {
    start = current = data;
    size = n;
    bitsLeft = 0;
  }
  void alignToByte() { bitsLeft = 0; }
  uint8_t nextByte() {
    if (current < start + size) return *current++;
    return size ? start[size - 1] : 0;
  }
  // n from 1 to 32.
  uint32_t read(int n);
};

// Where decoded pixels go.
struct TIFFPlacement {
  ImgBuffer* sink = nullptr;
  int row = 0;  // strips: the current image row
  int width = 0;
  int height = 0;
  bool tiled = false;
  int tileWidth = 0;
  int tileHeight = 0;
  int tileX = 0;
  int tileY = 0;
  int orientation = 1;
};

// The sample layout of one image and the palette (3 floats per entry).
struct TIFFSampleDecoder {
  int sampleFormat = 1;
  int planarConfig = 1;
  int photometric = 1;
  int bits = 8;
  int samples = 1;
  const float* table = nullptr;
  TIFFSampleReader readers[4];
};

// `count` pixels from the readers, written through the placement.
void decodeTIFFSamples(TIFFSampleDecoder& decoder, TIFFPlacement& placement, int count);

// True when the layout is one decodeTIFFSamples reads (else libtiff's RGBA
// conversion serves).
bool isTIFFOwnLayout(int samples, bool hasPhotometric, int photometric, int planar, int format, int bits,
                     int compression);
// The palette of a Palette image (3 floats per entry), empty for others;
// image code 2 when the ColorMap cannot be read.
int buildTIFFColourTable(TIFF* tif, int photometric, int bits, std::vector<float>& table);
