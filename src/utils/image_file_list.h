#pragma once
// State of one parsed image-file list (.ifl) and the choice of its file for a frame. The image-file
// readers fill the two tables.
#include <cstdint>

#include "utils/char_string.h"
#include "utils/table.h"

namespace ZUtils {

struct ImageFileList {
  enum Mode : int32_t { kLoop = 0, kPingPong = 1, kHold = 2 };

  int32_t framesPerEntry = 1;
  int32_t startFrame = 0;
  float speed = 1.0f;    // applied to (frame - startFrame)
  int32_t mode = kLoop;  // modes above kHold give no file
  bool loaded = false;
  char path[1024] = {};
  Table<int, 100> frames;        // one entry per listed frame, indexing names
  Table<CharString, 100> names;  // distinct file names

  ImageFileList() = default;
  ~ImageFileList() { reset(); }
  ImageFileList(const ImageFileList&) = delete;
  ImageFileList& operator=(const ImageFileList&) = delete;

  // On a loaded list: clears the flag and frees both tables.
  void reset();

  // The file name for frame (its frame-table index through entryIndex when given), or null for an
  // empty list, an unknown mode or an empty name.
  const char* getFileForFrame(int32_t frame, int32_t* entryIndex) const;
};

}  // namespace ZUtils
