#pragma once
// The interface of the optional remote-streaming library: the settings its
// factory takes, the server it makes and the callback through which the
// remote client's input comes back. Whatever library takes its place builds
// against this header, so nothing here may need Qt.
#include <cstdint>

// A remote client's input record.
struct StreamingUserInput {
  // Held movement keys, as the view's movement bits: 4 forward, 8 backward,
  // 2 left, 1 right, 16 up, 32 down.
  uint32_t movementKeys = 0;
  // The pointer in viewport pixels and its buttons (Qt's button bits).
  int x = 0, y = 0;
  uint32_t buttons = 0;
  float wheel = 0.0f;
};

namespace StreamLib {

// The application's side: called with each input record, on the library's thread.
class UserInputCallback {
 public:
  virtual void onStreamingClientInput(const StreamingUserInput& input) = 0;

 protected:
  ~UserInputCallback() = default;
};

// Handed to the factory; the texts live as long as the application.
struct ServerSettings {
  int firstValue;
  int port;
  int width;
  int height;
  UserInputCallback* inputCallback;
  int useHardwareEncoder;
  int connectionTimeoutMs;
  const char* applicationName;
  const char* applicationVersion;
};

// The library's server. The application keeps it for its whole run, then
// stops and releases it.
class StreamServer {
 public:
  virtual void start(int mode) = 0;
  virtual void stop() = 0;
  virtual void release() = 0;

 protected:
  ~StreamServer() = default;
};

// The factory the library exports by this name; null when it makes no server.
using NewStreamServerFunction = StreamServer* (*)(const ServerSettings* settings);
inline constexpr const char kNewStreamServerSymbol[] = "newStreamServer";
// The library's file, in the application's own folder.
inline constexpr const char kStreamLibraryFileName[] = "stream_lib.so";

}  // namespace StreamLib
