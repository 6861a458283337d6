#include "app/network/json_unique_keys.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The keys seen in each open object; a repeated one stops the parse.
struct KeyChecker : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, KeyChecker> {
  std::vector<std::set<std::string>> open;
  bool Default() { return true; }
  bool StartObject() {
    open.emplace_back();
    return true;
  }
  bool Key(const char* name, rapidjson::SizeType length, bool) {
    return open.back().emplace(name, length).second;
  }
  bool EndObject(rapidjson::SizeType) {
    open.pop_back();
    return true;
  }
};

}  // namespace

bool jsonKeysAreUnique(const char* text, size_t length) { return jsonKeysAreUnique(text, length, nullptr, nullptr); }

bool jsonKeysAreUnique(const char* text, size_t length, size_t* faultOffset, const char** why) {
  // The reader takes a NUL byte for the end of the text, so a text with
  // more after one would pass unread: no JSON holds a raw NUL byte.
  if (const void* nul = length ? std::memchr(text, 0, length) : nullptr) {
    if (faultOffset) *faultOffset = size_t(static_cast<const char*>(nul) - text);
    if (why) *why = "a NUL byte";
    return false;
  }
  rapidjson::MemoryStream bytes(text, length);
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
  KeyChecker checker;
  rapidjson::Reader reader;
  // Iterative: a deeply nested text cannot exhaust the stack. Numbers stay
  // text, so that one past a double's range is left to the caller's reader.
  constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(input, checker);
  if (!result.IsError()) return true;
  if (faultOffset) *faultOffset = result.Offset();
  if (why)
    *why = result.Code() == rapidjson::kParseErrorTermination ? "a key named twice in one object"
                                                               : rapidjson::GetParseError_En(result.Code());
  return false;
}
