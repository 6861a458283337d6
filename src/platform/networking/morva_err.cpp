/*
 * Formats error texts into a record and renders that record as one line; the setters return false
 * so that a failing call can pass it on.
 */
#include "platform/networking/morva_err.h"

#include <cstdio>
#include <cstring>

namespace Morva {

bool Err::setErrorV(int code, const char* file, int line, const char* format, va_list args) {
  // Longer texts are cut to 1023 characters.
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  m_code = code;
  m_text = text;
  // "src/net/a.cpp" is kept as "a.cpp". The pointer refers into the caller's string, which must
  // outlive the record, as a __FILE__ literal does.
  const char* slash = file ? std::strrchr(file, '/') : nullptr;
  m_file = slash ? slash + 1 : (file ? file : "");
  m_line = line;
  return false;
}

bool Err::setError(int code, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  setErrorV(code, file, line, format, args);
  va_end(args);
  return false;
}

bool Err::setApplicationError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  setErrorV(kApplication, "", 0, format, args);
  va_end(args);
  return false;
}

Err Err::Make(int code, const char* file, int line, const char* format, ...) {
  Err error;
  va_list args;
  va_start(args, format);
  error.setErrorV(code, file, line, format, args);
  va_end(args);
  return error;
}

std::string Err::getFullErrMsg() const {
  if (m_code == 0) return "No error";
  std::string text = m_text + " (code " + std::to_string(m_code);
  if (*m_file) text += ", " + std::string(m_file) + ":" + std::to_string(m_line);
  return text + ")";
}

}  // namespace Morva
