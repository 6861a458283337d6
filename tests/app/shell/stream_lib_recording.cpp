// A stand-in for the optional streaming library: its factory keeps the
// settings it gets and makes a server that counts what is asked of it.
#include <cstring>

#include "stream_lib_recording.h"

namespace {

RecordedStreamServer record;

class RecordingServer final : public StreamLib::StreamServer {
 public:
  void start(int mode) override { record.startedWith = mode; }
  void stop() override { ++record.stops; }
  void release() override { ++record.releases; }
};

RecordingServer server;

void copyText(char (&to)[64], const char* from) {
  if (from) std::strncpy(to, from, sizeof to - 1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) StreamLib::StreamServer* newStreamServer(
    const StreamLib::ServerSettings* settings) {
  ++record.factoryCalls;
  record.settings = *settings;
  copyText(record.applicationName, settings->applicationName);
  copyText(record.applicationVersion, settings->applicationVersion);
  return &server;
}

extern "C" __attribute__((visibility("default"))) RecordedStreamServer* recordedStreamServer() { return &record; }
