#pragma once
// The library's exception: a fixed message text.
#include <cstring>
#include <exception>

namespace ZUtils {

class ExceptionMsg : public std::exception {
 public:
  explicit ExceptionMsg(const char* message) {
    std::strncpy(m_message, message ? message : "", sizeof(m_message) - 1);
    m_message[sizeof(m_message) - 1] = 0;
  }
  const char* what() const noexcept override { return m_message; }

 private:
  char m_message[256];
};

}  // namespace ZUtils
