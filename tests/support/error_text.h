#pragma once
// The message and the place of an error chain's newest record; "" without one.
#include <string>

#include "utils/core/error_code.h"

namespace testsupport {

inline std::string message(const ZUtils::ErrorCode& e) { return e.record() ? e.record()->message : ""; }
inline std::string where(const ZUtils::ErrorCode& e) {
  return e.record() && e.record()->where ? e.record()->where : "";
}

}  // namespace testsupport
