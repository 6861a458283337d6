/*
 * Copies each mip level into a float array, decoding texel by texel, and hands it to OpenEXR as
 * one block of tiles. The buffer must hold every level the file's header implies, at matching
 * sizes. Failures thrown as standard exceptions are printed and become a false result.
 */
#pragma once
// Writes every level of an in-memory mip-mapped buffer as a tiled float EXR
// (64 x 64 tiles, RGBA), the file the tiled lookup benchmarks read back.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace benchsupport {

template <class Buffer>
bool writeTiledMipEXR(const std::string& path, int width, int height, Buffer& buffer) {
  try {
    Imf::Header header(width, height);
    const char* names[4] = {"R", "G", "B", "A"};
    for (const char* n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
    // Odd sizes halve upwards: a width of 5 goes 5, 3, 2, 1.
    header.setTileDescription(Imf::TileDescription(64, 64, Imf::MIPMAP_LEVELS, Imf::ROUND_UP));
    Imf::TiledOutputFile out(path.c_str(), header);
    for (int l = 0; l < out.numLevels(); ++l) {
      const int w = out.levelWidth(l), h = out.levelHeight(l);
      std::vector<float> pixels(size_t(w) * h * 4);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const auto c = buffer.levels[l]->getPixelPtr(x, y)->decode();
          for (int k = 0; k < 4; ++k) pixels[(size_t(y) * w + x) * 4 + k] = c[k];
        }
      // The slices point into `pixels`, 16 bytes from texel to texel, so that array must live
      // until writeTiles returns.
      Imf::FrameBuffer frame;
      for (int c = 0; c < 4; ++c)
        frame.insert(names[c],
                     Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(pixels.data() + c), 16, 16 * size_t(w)));
      out.setFrameBuffer(frame);
      out.writeTiles(0, out.numXTiles(l) - 1, 0, out.numYTiles(l) - 1, l);
    }
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
}

}  // namespace benchsupport
