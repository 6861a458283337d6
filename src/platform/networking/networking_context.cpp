/*
 * Checks that the data folder exists, starts the event and TLS libraries, and remembers in one
 * flag that the context is up.
 */
#include "platform/networking/networking_context.h"

#include <sys/stat.h>

#include <string>

#include "platform/networking/library_start.h"

mgbool NetworkingContextInitializerRAII::initializeDefault(const char* dataFolder,
                                                           ZUtils::CharString& errorText) {
  struct stat st {};
  if (dataFolder && *dataFolder && ::stat(dataFolder, &st) == 0 && S_ISDIR(st.st_mode)) {
    Morva::Networking::startEventAndTlsLibraries();
    m_initialized = true;
    return 1;
  }
  const std::string text = std::string("Failed to initialize networking: data folder \"") +
                           (dataFolder ? dataFolder : "") + "\" not found.";
  errorText = text.c_str();
  return 0;
}

mgbool NetworkingContextInitializerRAII::deinitialize() {
  // The flag is cleared here, so the destructor's call after an explicit one finds nothing to end.
  // The libraries themselves stay started.
  const bool was = m_initialized;
  m_initialized = false;
  return was ? 1 : 0;
}
