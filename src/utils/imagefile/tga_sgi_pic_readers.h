#pragma once
// The library's own decoders of three 8-bit formats: Truevision TGA, SGI images and Softimage PIC.
// All deliver packed pixels (A << 24 | R << 16 | G << 8 | B) with row 0 at the top.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "utils/core/error_code.h"
#include "utils/image/img_buffer.h"
#include "utils/image/img_info.h"

ZUtils::ErrorCode LoadTGAFile(const char* fileName, ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadTGAHeader(const char* fileName, IMGINFO* info);
ZUtils::ErrorCode LoadSGIFile(const char* fileName, ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadSGIHeader(const char* fileName, IMGINFO* info);
ZUtils::ErrorCode LoadPICFile(const char* fileName, ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadPICHeader(const char* fileName, IMGINFO* info);

// One channel packet of a PIC file: the channels it carries for each row, and how they are coded.
struct PICPacket {
  uint8_t chained = 0;
  uint8_t size = 0;      // bits per channel; 8 is the only one read
  uint8_t type = 0;      // 0 uncompressed, 1 pure run-length, 2 mixed run-length
  uint8_t channels = 0;  // 0x80 red, 0x40 green, 0x20 blue, 0x10 alpha
};

// The PIC header and its packet list; the file is left at the first row.
ZUtils::ErrorCode readPICHeader(FILE* file, IMGINFO* info, std::vector<PICPacket>& packets);
// One packet's channels of one row into `row` (width packed values); shifts[0..count) are the
// byte positions of the packet's channels. An image error code, 0 on success.
int readPICChannels(const PICPacket& packet, uint32_t* row, int width, FILE* file, const int* shifts,
                    int count);
