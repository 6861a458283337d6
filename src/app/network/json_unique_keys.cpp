#include "app/network/json_unique_keys.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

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

bool jsonKeysAreUnique(const char* text, size_t length) {
  rapidjson::MemoryStream bytes(text, length);
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
  KeyChecker checker;
  rapidjson::Reader reader;
  // Iterative: a deeply nested text cannot exhaust the stack. Numbers stay
  // text, so that one past a double's range is left to the caller's reader.
  constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseNumbersAsStringsFlag;
  return !reader.Parse<kFlags>(input, checker).IsError();
}
