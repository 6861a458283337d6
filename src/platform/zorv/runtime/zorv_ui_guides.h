#pragma once
// UI guides: the text a parameter definition may carry about how a user
// edits it. The runtime reads the part the program uses, the files a
// file-naming parameter takes. Syntax (docs/zvscene.md, "UI guides"):
//
//   guides := { item }                       items separated by white space
//   item   := KEY '(' [ ARG { ',' ARG } ] ')'
//
// with `file_kinds(png,jpg,exr)` listing the file kinds (extensions) the
// parameter takes and `file_mode(0)` or `(1)` its file mode (0 an asset
// read, 1 a file written; 0 when not given). Other items are read and
// ignored.
#include <string>
#include <vector>

namespace ZUtils {

class ZorvUIGuides {
 public:
  virtual ~ZorvUIGuides() = default;
  // 1 when the text reads; 0 on a syntax error, after which every answer is
  // 0 until the next successful parse. Null reads as the empty text.
  virtual int parse(const char* text) = 0;
  // The number of file kinds, 0 when the parameter names no file.
  virtual int getFileListCount() = 0;
  // The kind at that index, null outside.
  virtual const char* getFileKind(int index) = 0;
  // 0 an asset read, 1 a file written.
  virtual int getFileMode() = 0;
};

ZorvUIGuides* newDefaultZorvUIGuides();
void deleteDefaultZorvUIGuides(ZorvUIGuides* guides);

}  // namespace ZUtils
