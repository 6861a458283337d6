#pragma once
// The navigation library's result codes and the error category that carries
// them in a std::system_error. The codes are of facility 4 (interface
// errors): 0x8004xxxx.
#include <cstdint>
#include <system_error>

namespace navlib {

using Result = uint32_t;

inline constexpr Result kOk = 0;
// The application serves no such property.
inline constexpr Result kNotServed = 0x80040001;
// Nobody takes this write: the default of an accessor that was not overridden.
inline constexpr Result kNotHandled = 0x80040028;
// The property has no value now (nothing selected, nothing hit, never written).
inline constexpr Result kNoValue = 0x80040078;
// The value is not of the property's type.
inline constexpr Result kWrongType = 0x80040057;

// Whether a code is of the library's facility (bits 16 to 28).
constexpr bool isNavlibCode(Result code) { return ((code >> 16) & 0x1FFFu) == 4u; }

const std::error_category& category();

// A code of the library's facility in its category, any other in the generic one.
std::error_code makeErrorCode(Result code);

}  // namespace navlib
