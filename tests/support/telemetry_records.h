#pragma once
// What telemetry tests share: the opt-in as the per-user registry stand-in
// keeps it, and a posted envelope as protoc prints it against the
// program's schema.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/win32/win32_registry.h"
#include "support/run_tool.h"
#include "telemetry/telemetrics_message.pb.h"
#include "test_data_dir.h"

namespace testsupport {

inline void storeTelemetryOptIn(win32::DWORD type, const std::string& bytes) {
  win32::HKEY key = nullptr;
  ASSERT_EQ(win32::RegCreateKeyEx(win32::HKEY_CURRENT_USER, "Environment", &key), 0);
  ASSERT_EQ(win32::RegSetValueEx(key, "MORVA_SOLVANE_SEND_FEEDBACK", 0, type,
                                 reinterpret_cast<const win32::BYTE*>(bytes.data()), win32::DWORD(bytes.size())),
            0);
  win32::RegCloseKey(key);
}

// "1" or "0" as the program writes it, terminator included.
inline void storeTelemetryOptIn(bool on) {
  storeTelemetryOptIn(win32::REG_SZ, std::string(on ? "1" : "0") + '\0');
}

inline std::string decodedTelemetry(const std::string& type, const std::string& bytes) {
  const std::string dir =
      std::filesystem::canonical(std::string(SOLVANE_TEST_DATA_DIR) + "/../../src/telemetry").string();
  return runToolOnBytes("protoc --decode=" + type + " -I" + dir + " -I/usr/include " + dir +
                            "/telemetrics_message.proto " + dir + "/telemetry.proto 2>&1",
                        bytes);
}

inline std::string decodedTelemetryEnvelope(const std::string& body) {
  return decodedTelemetry("morvagroup.telemetrics.TelemetricsMessage", body);
}

// The event an envelope carries, as protoc prints it by the type its
// details name; empty when the body holds no one event.
inline std::string decodedTelemetryEvent(const std::string& body) {
  morvagroup::telemetrics::TelemetricsMessage message;
  if (!message.ParseFromString(body) || message.events_size() != 1) return {};
  const std::string& url = message.events(0).details().type_url();
  return decodedTelemetry(url.substr(url.rfind('/') + 1), message.events(0).details().value());
}

}  // namespace testsupport
