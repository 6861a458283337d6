#pragma once
// The per-format save functions: each writes one channel of an image (with its alpha channel
// when the alpha index is not negative) into one file, fed row by row by the image.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "utils/core/error_code.h"

namespace ZUtils {
class PixelBufferInterface;
struct CryptomatteChannelLookup;
}  // namespace ZUtils

ZUtils::ErrorCode SavePNGFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel,
                                 int alphaChannel, int flags);
// Always 24 bits; the alpha index is ignored.
ZUtils::ErrorCode SaveBMPFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel,
                                 int alphaChannel, int flags);
ZUtils::ErrorCode SaveJPGFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel,
                                 int alphaChannel, int flags);
ZUtils::ErrorCode SaveTGAFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel,
                                 int alphaChannel, int flags);
ZUtils::ErrorCode SaveSGIFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel,
                                 int alphaChannel, int flags);
ZUtils::ErrorCode SavePICFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel,
                                 int alphaChannel, int flags);
ZUtils::ErrorCode SaveTIFFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel,
                                 int alphaChannel, int flags);
// Floats as flat RGBE; the alpha index is ignored.
ZUtils::ErrorCode SaveHDRFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel,
                                 int alphaChannel, int flags);

// One channel as RGB(A) half or float channels, or one 32-bit unsigned channel (flag 0x40 and an
// integer channel), with the writer options' compression, data window and attributes. With a
// Cryptomatte channel list and the channel's name, other channels' Cryptomatte metadata is left out.
ZUtils::ErrorCode SaveEXRFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel,
                                 int alphaChannel, int flags, float pixelAspect,
                                 ZUtils::CryptomatteChannelLookup* cryptomatte, const char* channelName);

// An image held in memory: rows of width 4-byte pixels, top row first.
struct ImageDescription {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitsPerPixel = 32;
  uint32_t channels = 4;
  uint32_t blueFirst = 0;  // 1: pixels are blue, green, red, alpha
};

// An RGBA PNG of the pixels, at libpng's default compression.
ZUtils::ErrorCode SavePNGFile(const char* fileName, const ImageDescription& image, const uint8_t* pixels);

// Run-length TGA packets of one row of count pixels of pixelBytes bytes; 0, or 7 when the write
// failed.
int encodeTGARow(FILE* file, const uint8_t* pixels, int count, int pixelBytes);
// Mixed run-length PIC data of one row of 32-bit pixels, comparing and storing the bytes
// [first, first + n) of each pixel; appended to out.
void encodePICRow(std::vector<uint8_t>& out, const uint8_t* pixels, int count, int first, int n);
