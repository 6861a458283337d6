#pragma once
// UI guides: the text a parameter definition may carry about how a user
// edits it. The runtime reads the part the program uses, the files a
// file-naming parameter takes. Syntax (docs/zvscene.md, "UI guides"):
//
//   guides := [ entry { ',' entry } ]
//   entry  := KEY '=' '(' [ ITEM { ';' ITEM } ] ')'
//
// with `fileAsset=(png;jpg;exr)` listing the file kinds (extensions) the
// parameter takes and `fileAssetOp=(load)` or `(save)` its file mode
// (0 an asset read, 1 a file written; load when not given). Other keys are
// read and kept aside.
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
