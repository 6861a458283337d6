#pragma once
// Layered Photoshop documents as textures: the merged image, one top-level layer group or one
// single layer rebuilt from the document's layers, optionally with the alpha of a named alpha
// channel. The result is always RGBA of the document's size, 8 bits a channel.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "utils/core/error_code.h"
#include "utils/image/img_info.h"

// Reader codes of the PSD functions (LoadPSDFile turns them into image codes).
enum PSDReadCode : int {
  kPSDOk = 0,
  kPSDCannotOpen = 1,
  kPSDReadError = 2,  // short read, bad block signature, requested group missing, bad resource
  kPSDFormatError = 4,
  kPSDNotSupported = 5,
  kPSDDecompressionError = 6,
};

// Layer and alpha names, compared exactly, code point by code point.
using CodePointString = std::u32string;

struct PSDRect {
  int32_t top = 0, left = 0, bottom = 0, right = 0;  // bottom and right exclusive

  int64_t width() const { return int64_t(right) - left; }
  int64_t height() const { return int64_t(bottom) - top; }
  bool empty() const { return width() <= 0 || height() <= 0; }
};

struct PSDChannel {
  int16_t id = 0;  // 0, 1, 2 ... colour, -1 transparency, -2 layer mask, -3 real user mask
  PSDRect rect;
  bool hasRect = false;
  uint16_t compression = 0;
  uint32_t length = 0;  // stored bytes after the compression word
  int64_t offset = 0;
  std::vector<uint8_t> data;  // after loading: samples row by row over rect (8 bits after toEightBit)
  bool loaded = false;
  bool eightBit = false;  // data already holds one byte a sample
};

struct PSDLayerMask {
  PSDRect rect;
  uint8_t defaultColor = 0;
  bool disabled = false;
  bool invert = false;
  int channel = -1;  // index of the layer's channel holding the mask data
};

struct PSDLayer {
  int index = -1;  // position in the document's layers, bottom to top; -1 for pseudo-layers
  PSDRect rect;
  PSDRect bounds;
  std::vector<PSDChannel> channels;
  char blendKey[4] = {'n', 'o', 'r', 'm'};
  uint8_t opacity = 255;
  uint8_t clipping = 0;
  uint8_t visible = 1;
  CodePointString name;
  int sectionType = 0;  // 0 normal layer, 1 group, 2 end of group
  PSDLayer* parent = nullptr;
  std::vector<PSDLayer*> children;  // bottom to top
  std::unique_ptr<PSDLayerMask> mask;
  std::vector<uint8_t> planes[4];  // R, G, B, A over rect while composited

  bool hasKey(const char* key) const { return std::equal(blendKey, blendKey + 4, key); }
  void setKey(const char* key) { std::copy(key, key + 4, blendKey); }
  void freePlanes() {
    for (auto& p : planes) std::vector<uint8_t>().swap(p);
  }
};

struct PSDDocument {
  int channels = 0;
  int height = 0;
  int width = 0;
  int depth = 0;
  int colorMode = 0;
  int layerCount = 0;
  std::vector<std::unique_ptr<PSDLayer>> layers;
  std::vector<uint8_t> palette;  // 256 red, 256 green, 256 blue, or empty
  PSDLayer merged;
  std::vector<CodePointString> alphaNames;
  PSDLayer output;
  FILE* file = nullptr;
  int64_t fileSize = 0;

  PSDDocument() = default;
  PSDDocument(const PSDDocument&) = delete;
  PSDDocument& operator=(const PSDDocument&) = delete;
  ~PSDDocument() {
    if (file) std::fclose(file);
  }
};

// Colour channels of the merged image per colour mode (alpha channels follow them).
int psdColorChannels(int colorMode);

// Opens, parses and builds the selection; on success the document's output holds four planes of the
// document's size.
int loadPSD(const char* fileName, const char* layerName, const char* alphaName, PSDDocument& doc);
// The document's size, and (when asked) its channel count and bits a sample.
int readPSDHeaderSize(FILE* file, int* width, int* height, int* channels = nullptr, int* depth = nullptr);

// PackBits: n in 0..127 copies n + 1 bytes, -1..-127 repeats the next byte 1 - n times, -128 is
// skipped. A row must be filled exactly from its own bytes: code 4 for a run past the row's end,
// input ending before the row is full, or a run that wants bytes beyond the input.
int unpackBits(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength);

// Lab (L 0..100, a and b -128..127) to sRGB components in [0, 1].
void labToRGB(double L, double a, double b, double rgb[3]);

// Reads one layer channel at its remembered offset (the file position is kept) and brings it to
// 8 bits.
int readPSDChannel(PSDDocument& doc, PSDChannel& channel);
// A loaded layer's channels as four planes over its rectangle.
int layerToRGBA(PSDDocument& doc, PSDLayer& layer);

// Compositing of layers and groups into a target pseudo-layer.
int composeLayer(PSDDocument& doc, PSDLayer& layer, PSDLayer& target);
int composeGroup(PSDDocument& doc, PSDLayer& group, PSDLayer& target);
void buildLayerTree(PSDDocument& doc);
void groupBounds(PSDLayer& group);

// One pixel of a blend: colours and alphas in [0, 1]; cb/ab the backdrop, cs/as the source.
// Unknown keys blend as "norm".
void blendPSDPixel(const char* key, const double cb[3], double ab, const double cs[3], double as,
                   double out[3], double& ao);
// The 24 keys of the blend-mode table, in table order.
extern const char* const kPSDBlendKeys[24];

// The stored bytes as 8-bit planes R, G, B, A of width x height, or a reader code.
int readPSDPicture(const char* fileName, const char* layerName, const char* alphaName, int* width,
                   int* height, std::vector<uint8_t> planes[4]);

ZUtils::ErrorCode LoadPSDHeader(const char* fileName, IMGINFO* info);
