#pragma once
// The networking library's error record: a code and a text, with the source
// place that set it. Code 0 is success; the library's own codes are negative
// and listed in docs/networking.md.
#include <cstdarg>
#include <string>

namespace Morva {

class Err {
 public:
  enum Code : int {
    kOk = 0,
    kApplication = -1,        // set by setApplicationError
    kInvalidArgument = -801,  // a caller passed something the call cannot use
    kSystem = -802,           // a system call failed (errno in the text)
    kNoEventLoop = -803,      // no event loop on this thread, or it cannot start
    kSessionClosed = -804,    // the session is closed or aborting
    kNoMessage = -805,        // receive found no message of that conversation
    kConnectFailed = -806,    // the client could not open the session
    kTls = -807,              // TLS set-up, handshake or certificate check
    kProtocol = -808,         // the peer broke the framing or the HTTP exchange
    kLimit = -809,            // the peer declared more than a limit allows
    kFile = -810,             // an asset file could not be read or written
    kWireSend = -811,         // wire messages: send check and size mismatch
    kWirePayload = -820,      // wire messages: payload not initialised
    kWireParse = -821,        // wire messages: payload does not parse
    kRefused = -824,          // the server refused the session
  };

  Err() = default;

  // Sets code and text and returns false, so that `return error.setError(...)`
  // ends a failing call.
  bool setError(int code, const char* file, int line, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  bool setErrorV(int code, const char* file, int line, const char* format, va_list args);
  // An error of the library's user (code -1).
  bool setApplicationError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  static Err Make(int code, const char* file, int line, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  void clear() { *this = Err(); }
  bool ok() const { return m_code == 0; }
  int code() const { return m_code; }
  // The text alone, empty on success.
  const char* getErrMsg() const { return m_text.c_str(); }
  // The text with its code and source place: "text (code -808, file.cpp:12)".
  std::string getFullErrMsg() const;

 private:
  int m_code = 0;
  std::string m_text;
  const char* m_file = "";
  int m_line = 0;
};

}  // namespace Morva

#define MORVA_ERR(error, code, ...) (error).setError((code), __FILE__, __LINE__, __VA_ARGS__)
