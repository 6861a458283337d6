#pragma once
// Error codes of the image readers and writers and their texts.
#include <string>

#include "utils/core/error_code.h"

namespace ZUtils {

enum ImgErrorCode : int {
  kImgErrorNone = 0,
  kImgErrorCannotOpen = 1,
  kImgErrorReading = 2,
  kImgErrorFileFormat = 3,
  kImgErrorNoMemory = 4,
  kImgErrorNotSupported = 5,
  kImgErrorInternal = 6,
  kImgErrorWriting = 7,
};

// "no error", "cannot open file", ... ; "unknown error" for codes outside the table.
const char* getImgErrorName(int code);

// Empty for 0, else one record {no where; code; the code's text}.
ErrorCode makeImgError(int code);

// The text of the chain's newest code ("no error" for an empty chain).
const char* getImgErrorString(const ErrorCode& error);

// That text, and the newest record's message after it when the message says
// more than the code's text (a limit, a library's words): "cannot allocate
// memory: 13 x 32272 pixels ...".
std::string imgErrorReason(const ErrorCode& error);

// "<code's text>: <chain text>" into n bytes; when the first part and ": " do not fit, only they
// are written, cut. Never writes past n bytes.
void describeImgError(const ErrorCode& error, char* buffer, int n);

}  // namespace ZUtils
