#pragma once
// Whole JSON documents read from and written to files.
#include <rapidjson/document.h>

#include "utils/core/error_code.h"

namespace zvdx {

// Empty on success; "Failed to open file ... for reading" (code -1) or
// "Failed to parse JSON file ... (at N bytes): <parser message>" (code -2).
ZUtils::ErrorCode loadRapidJSONDocFromFile(const char* path, rapidjson::Document& doc);
// Empty on success; "Failed to open file ... for writing" (code -1), or
// "Failed to write JSON file ..." (code -2) for a document holding a number
// JSON cannot express. Written with 4-space indentation.
ZUtils::ErrorCode saveRapidJSONDocToFile(const char* path, const rapidjson::Document& doc);

}  // namespace zvdx
