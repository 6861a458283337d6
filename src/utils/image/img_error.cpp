/*
 * Turns image error codes into texts and error chains into messages. The name table is the base:
 * makeImgError uses it as the record's message, and the two describing functions put it before the
 * chain's own words.
 */
#include "utils/image/img_error.h"

#include <cstring>

namespace ZUtils {

const char* getImgErrorName(int code) {
  static const char* const kNames[] = {
      "no error",
      "cannot open file",
      "error reading file",
      "error in file format",
      "cannot allocate memory",
      "format is not supported",
      "internal error",
      "error writing file",
  };
  if (code < 0 || code >= int(sizeof kNames / sizeof kNames[0])) return "unknown error";
  return kNames[code];
}

ErrorCode makeImgError(int code) {
  if (code == 0) return {};
  return ErrorCode(nullptr, code, "%s", getImgErrorName(code));
}

const char* getImgErrorString(const ErrorCode& error) { return getImgErrorName(error.code(0)); }

std::string imgErrorReason(const ErrorCode& error) {
  std::string text = getImgErrorString(error);
  const ErrorRecord* newest = error.record();
  // A record from makeImgError carries just the code's text, so this test avoids "cannot open
  // file: cannot open file".
  if (newest && newest->message[0] && text != newest->message) {
    text += ": ";
    text += newest->message;
  }
  return text;
}

void describeImgError(const ErrorCode& error, char* buffer, int n) {
  if (!buffer || n <= 0) return;
  const char* name = getImgErrorString(error);
  const size_t nameLen = std::strlen(name);
  const size_t room = size_t(n - 1);
  // With n = 10, "no error: " needs 10 characters but room is 9, so "no error:" and the terminator
  // are written.
  if (nameLen + 2 > room) {
    char head[64];
    std::memcpy(head, name, nameLen);
    std::memcpy(head + nameLen, ": ", 2);
    const size_t take = room < nameLen + 2 ? room : nameLen + 2;
    std::memcpy(buffer, head, take);
    buffer[take] = '\0';
    return;
  }
  std::memcpy(buffer, name, nameLen);
  std::memcpy(buffer + nameLen, ": ", 2);
  error.toString(buffer + nameLen + 2, n - int(nameLen + 2));
}

}  // namespace ZUtils
