#pragma once
// The library's exception: a printf-formatted message of at most 1024
// characters, terminator included, held in the object so that throwing and
// copying never allocate.
#include <exception>

namespace ZUtils {

class ExceptionMsg : public std::exception {
 public:
  static constexpr int maxLength = 1024;

  // Formats into the message, cutting the text to fit.
  explicit ExceptionMsg(const char* format, ...) __attribute__((format(printf, 2, 3)));
  ExceptionMsg(const ExceptionMsg& other) noexcept;
  ExceptionMsg& operator=(const ExceptionMsg& other) noexcept;
  ~ExceptionMsg() override;

  const char* what() const noexcept override { return m_message; }

 private:
  char m_message[maxLength];
};

}  // namespace ZUtils
