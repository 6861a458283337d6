#pragma once
// Whole JSON documents read from and written to files.
#include <rapidjson/fwd.h>

#include "utils/core/error_code.h"

namespace zvdx {

// Deepest nesting of arrays and objects a file may hold. Copying and
// writing a document recurse once per level, so deeper files are refused
// when they are read.
constexpr int kMaxJsonNesting = 512;

// Parses strict JSON (RFC 8259: UTF-8 text, nothing but white space after
// the root, a NUL byte included) from the file at the UTF-8 `path` into
// `document`. Numbers read as the double nearest to their decimal. `result`
// is empty on success; otherwise "Failed to open file ... for reading" (code
// -1) or "Failed to parse JSON file ... (at N bytes): <parser message>"
// (code -2), the document then being null. The parser does not recurse, and
// a document nested deeper than kMaxJsonNesting fails with "The document is
// nested too deeply."; an escaped surrogate without its pair fails as an
// invalid surrogate pair, since it stands for no Unicode text, and a number
// beyond the double range as too big, since no file could hold it again.
void loadRapidJSONDocFromFile(ZUtils::ErrorCode& result, rapidjson::Document& document, const char* path);

// Parses zero-terminated text as loadRapidJSONDocFromFile parses a file;
// false, and the document null, on any error.
bool parseRapidJSONDoc(rapidjson::Document& document, const char* text);

// Writes the document to the UTF-8 `path`, indented by four spaces with
// arrays on one line and no newline at the end; a double is written as the
// shortest decimal that reads back to it (jsonNumberText). The text goes to a new file
// beside the target, which replaces the target (the file behind a symbolic
// link) only once it is complete, with the target's permission bits; on any
// failure the target is left as it was, the new file is removed and
// `result` holds {"zvdx::saveRapidJSONDocToFile", -1, text}: "Failed to open
// file ... for writing" when no file can be made beside the target,
// otherwise "Failed to write JSON file ...: <reason>", among them a number
// JSON cannot express (NaN or infinity).
void saveRapidJSONDocToFile(ZUtils::ErrorCode& result, const char* path, const rapidjson::Document& document);

}  // namespace zvdx
