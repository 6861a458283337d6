#pragma once
// `openssl s_server` as the peer of a TLS client in a test: a certificate
// for "localhost" made for the test, a free port on 127.0.0.1, and what the
// server prints collected on a thread of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"

extern char** environ;

namespace testsupport {

// `openssl s_server` on 127.0.0.1 with a certificate for "localhost", its
// output collected on a thread of its own.
class OpensslTlsServer {
 public:
  explicit OpensslTlsServer(const TempFolder& folder) {
    cert = folder / "cert.pem";
    key = folder / "key.pem";
    runTool("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost"
        " -keyout '" + key + "' -out '" + cert + "' 2>/dev/null");
    // A free port: bound by the system, then handed to s_server.
    port = uint16_t(freeLoopbackPort());

    int pipes[2], input[2];
    if (pipe2(pipes, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0) return;
    // s_server ends at the end of its input: it gets a pipe held open.
    stdinWriter = input[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 2);
    std::string accept = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> args = {"openssl", "s_server", "-accept", accept, "-cert", cert, "-key", key, "-naccept",
                                     "2"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipes[1]);
    ::close(input[0]);
    reader = std::thread([this, fd = pipes[0]] {
      char chunk[4096];
      ssize_t n;
      while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        std::lock_guard guard(lock);
        output.append(chunk, size_t(n));
        changed.notify_all();
      }
      ::close(fd);
    });
  }
  ~OpensslTlsServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (stdinWriter >= 0) ::close(stdinWriter);
    if (reader.joinable()) reader.join();
  }
  bool waitForOutput(const std::string& text, int seconds = 120) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(seconds),
                            [&] { return output.find(text) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard guard(lock);
    return output;
  }

  std::string cert, key;
  uint16_t port = 0;
  pid_t pid = -1;
  int stdinWriter = -1;
  std::thread reader;
  std::mutex lock;
  std::condition_variable changed;
  std::string output;
};

}  // namespace testsupport
