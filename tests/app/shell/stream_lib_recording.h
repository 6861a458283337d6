#pragma once
// What the recording stand-in of the streaming library got, read back by the
// streaming tests through the symbol below.
#include "app/shell/stream_lib.h"

struct RecordedStreamServer {
  StreamLib::ServerSettings settings{};
  char applicationName[64] = {};
  char applicationVersion[64] = {};
  int factoryCalls = 0;
  int startedWith = -1;  // -1: not started
  int stops = 0;
  int releases = 0;
};

// extern "C" RecordedStreamServer* recordedStreamServer();
inline constexpr const char kRecordedStreamServerSymbol[] = "recordedStreamServer";
