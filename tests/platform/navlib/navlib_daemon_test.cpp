// libspnav's connection to the device daemon: without a daemon the open
// throws the text the application recognises; with one (a socket of the
// test's own, where libspnav is told to look) the daemon's records arrive
// as events, one connection at a time, and closing hangs up.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/navlib/navlib_event_source.h"
#include "platform/navlib/spnav_records.h"
#include "support/temp_folder.h"

namespace {

// The daemon's own socket: a machine that runs one is not "without a daemon".
bool machineHasDaemon() { return std::filesystem::exists("/var/run/spnav.sock"); }

class DaemonSocket : public testing::Test {
 protected:
  void SetUp() override {
    path = folder / "spnav.sock";
    setenv("SPNAV_SOCKET", path.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("SPNAV_SOCKET");
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
  void listenAt() {
    server = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server, 4), 0);
  }
  // The daemon's records: eight 32-bit words, the first the kind (motion 0,
  // press 1, release 2).
  void send(const int32_t (&record)[8]) {
    ASSERT_EQ(write(client, record, sizeof record), ssize_t(sizeof record));
  }

  testsupport::TempFolder folder;
  std::string path;
  int server = -1, client = -1;
};

TEST_F(DaemonSocket, WithoutADaemonOpeningThrowsTheNoDeviceText) {
  if (machineHasDaemon()) GTEST_SKIP() << "this machine runs the device daemon";
  try {
    navlib::openDaemonEvents("Test");
    ADD_FAILURE() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot create a connection to the 3DMouse.");
  }
}

TEST_F(DaemonSocket, TheDaemonsRecordsArriveAsEventsUntilClosed) {
  ASSERT_NO_FATAL_FAILURE(listenAt());
  // The daemon here never answers libspnav's protocol request, as an old
  // daemon would not: libspnav waits for it a moment and goes on.
  std::unique_ptr<navlib::EventSource> events = navlib::openDaemonEvents("Test");
  ASSERT_NE(events, nullptr);
  client = accept(server, nullptr, nullptr);
  ASSERT_GE(client, 0);
  try {
    navlib::openDaemonEvents("Second");
    ADD_FAILURE() << "a second connection opened";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot create a connection to the 3DMouse.");
  }

  spnav_event event{};
  EXPECT_FALSE(events->next(event)) << "nothing sent yet";
  send({0, 10, -20, 30, -40, 50, -60, 16});
  send({1, 3, 0, 0, 0, 0, 0, 0});
  send({2, 3, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(events->next(event));
  ASSERT_EQ(event.type, SPNAV_EVENT_MOTION);
  const int axes[6] = {event.motion.x,  event.motion.y,  event.motion.z,
                       event.motion.rx, event.motion.ry, event.motion.rz};
  const int sent[6] = {10, -20, 30, -40, 50, -60};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(axes[i], sent[i]) << i;
  EXPECT_EQ(event.motion.period, 16u);
  EXPECT_EQ(event.motion.data, nullptr) << "no pointer into libspnav's buffer";
  for (const int press : {1, 0}) {
    ASSERT_TRUE(events->next(event));
    ASSERT_EQ(event.type, SPNAV_EVENT_BUTTON);
    EXPECT_EQ(event.button.press, press);
    EXPECT_EQ(event.button.bnum, 3);
  }
  EXPECT_FALSE(events->next(event));

  events.reset();
  char byte = 0;
  ssize_t got = 0;
  // What libspnav wrote while opening, then the hang-up.
  while ((got = read(client, &byte, 1)) > 0) {
  }
  EXPECT_EQ(got, 0) << "closing hangs up";
  // And the process may connect again.
  std::unique_ptr<navlib::EventSource> again = navlib::openDaemonEvents("Test");
  EXPECT_NE(again, nullptr);
}

}  // namespace
