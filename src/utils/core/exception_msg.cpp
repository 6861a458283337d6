/*
 * Formats the message once into the object's own array; copies duplicate that whole array, so no
 * two exceptions share storage.
 */
#include "utils/core/exception_msg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ZUtils {

ExceptionMsg::ExceptionMsg(const char* format, ...) {
  // Terminated before the null check, so `what()` returns an empty string when there is no format.
  m_message[0] = 0;
  if (!format) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(m_message, sizeof m_message, format, args);
  va_end(args);
}

ExceptionMsg::ExceptionMsg(const ExceptionMsg& other) noexcept : std::exception(other) {
  std::memcpy(m_message, other.m_message, sizeof m_message);
}

ExceptionMsg& ExceptionMsg::operator=(const ExceptionMsg& other) noexcept {
  if (this != &other) std::memcpy(m_message, other.m_message, sizeof m_message);
  return *this;
}

ExceptionMsg::~ExceptionMsg() = default;

}  // namespace ZUtils
