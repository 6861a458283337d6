/*
 * Turns the navigation library's result codes into std::error_code values whose category supplies
 * the readable text.
 */
#include "platform/navlib/navlib_error.h"

#include <cstdio>
#include <string>

namespace navlib {

namespace {

class NavlibCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "navlib"; }
  std::string message(int value) const override {
    // The cast undoes the int conversion in makeErrorCode: a code carried as a negative int equals
    // its unsigned constant again.
    switch (Result(value)) {
      case kNotServed:
        return "the property is not served";
      case kNotHandled:
        return "the write is not handled";
      case kNoValue:
        return "no value is available";
      case kWrongType:
        return "the value is of the wrong type";
      default: {
        char text[48];
        std::snprintf(text, sizeof text, "navigation library error 0x%08x", unsigned(value));
        return text;
      }
    }
  }
};

}  // namespace

// Error categories compare by address, so callers must share this one instance.
const std::error_category& category() {
  static const NavlibCategory instance;
  return instance;
}

std::error_code makeErrorCode(Result code) {
  // The 32-bit pattern survives the trip through int.
  const int value = int(code);
  // 0x80040078 has 4 in bits 16 to 28 and gets this category; kOk goes to the generic one.
  return isNavlibCode(code) ? std::error_code(value, category())
                            : std::error_code(value, std::generic_category());
}

}  // namespace navlib
