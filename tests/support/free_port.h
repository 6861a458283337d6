#pragma once
// A TCP port on 127.0.0.1 that nothing listens on now, as the system hands
// out for a bind to port 0, so that tests never share a fixed port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// 0 when no socket could be made. `spacing` more ports above it are free
// too (a server pair listens on the port and the next one).
inline int freeLoopbackPort(int spacing = 1) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
      port = ntohs(a.sin_port);
    ::close(fd);
    if (port == 0 || port + spacing > 65535) continue;
    bool allFree = true;
    for (int p = port + 1; p <= port + spacing && allFree; ++p) {
      const int other = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in b{};
      b.sin_family = AF_INET;
      b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      b.sin_port = htons(uint16_t(p));
      allFree = other >= 0 && ::bind(other, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
      if (other >= 0) ::close(other);
    }
    if (allFree) return port;
  }
  return 0;
}

}  // namespace testsupport
