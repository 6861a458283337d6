#pragma once
// Shared by the plug-in manager tests and their two test plug-in libraries:
// the host object they exchange, and the switches (environment variables)
// that make a library misbehave in one of the ways the manager must survive.
#include <cstdlib>
#include <cstring>

#include "utils/core/plugin_desc.h"

inline constexpr int kTestPluginApiVersion = 1;

// Counts the descriptors attached to it (attach receives the host) and
// detached with it as context.
struct TestPluginHost : PluginHost {
  int majorVersion = kTestPluginApiVersion;
  int attached = 0;
  int detached = 0;
  int getMajorApiVersion() override { return majorVersion; }
};

// SOLVANE_TEST_PLUGIN_<WHAT>=<library name>: true when set for this library.
inline bool testPluginSwitch(const char* what, const char* library) {
  char name[64] = "SOLVANE_TEST_PLUGIN_";
  std::strncat(name, what, sizeof name - std::strlen(name) - 1);
  const char* v = std::getenv(name);
  return v && std::strcmp(v, library) == 0;
}
