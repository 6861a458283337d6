#pragma once
// Stand-in for the networking library's process context: the program
// initialises it once before the application object exists and ends it after.
// It needs its data folder, which must exist, and starts the event and TLS
// libraries under the layer.
#include "utils/core/char_string.h"

using mgbool = int;

class NetworkingContextInitializerRAII {
 public:
  NetworkingContextInitializerRAII() = default;
  ~NetworkingContextInitializerRAII() { deinitialize(); }
  NetworkingContextInitializerRAII(const NetworkingContextInitializerRAII&) = delete;
  NetworkingContextInitializerRAII& operator=(const NetworkingContextInitializerRAII&) = delete;

  // True when `dataFolder` names a folder (the event and TLS libraries are
  // then started); otherwise false with a text that names the folder in
  // `errorText`.
  mgbool initializeDefault(const char* dataFolder, ZUtils::CharString& errorText);
  // Ends the context; nothing when it was never initialised. True when it was.
  mgbool deinitialize();

  bool initialized() const { return m_initialized; }

 private:
  bool m_initialized = false;
};
