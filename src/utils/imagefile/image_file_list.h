#pragma once
// State of one parsed image-file list (.ifl), its reading, and the choice of its file for a frame.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "utils/core/char_string.h"
#include "utils/core/table.h"

class PStream;

namespace ZUtils {

class ProgressCallback;

// True when the text after the last "." starts with "ifl" in any case.
bool isImageFileListName(const char* name);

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

  // Reads the list once per name: loading the name it already holds answers the earlier result
  // without reading. `log` and `stream` (read instead of opening the file) may be null;
  // `resolveRelative` puts names without a folder into the list's folder.
  static bool load(ImageFileList& list, const char* fileName, ProgressCallback* log, PStream* stream,
                   bool resolveRelative);

  // The recursive reader behind load: nested lists are read once each (a list including itself
  // reads once) and add their files to the same tables. On failure errorText (2048 bytes) says why.
  static bool parse(ImageFileList& list, const char* path, std::unordered_set<std::string>& visited,
                    std::unordered_map<std::string, int>& indexOf, Table<int, 100>& frames,
                    Table<CharString, 100>& files, char* errorText, int depth, PStream* stream,
                    bool resolveRelative);
};

}  // namespace ZUtils
