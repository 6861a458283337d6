/*
 * Runs a small HTTPS server as a child process and lets a test read back what reached it. The
 * constructor makes the certificate, writes the script, starts Python and waits for the file that
 * names the port; from then on the two processes share only the folder. The server adds its "post"
 * event after the body and head files are closed and the answer is written, so a test should wait
 * for the posts first and read their files afterwards. The destructor stops the process.
 */
#pragma once
// The metrics sink of the telemetry tests: Python's http.server behind ssl
// on 127.0.0.1, started by the test with a certificate for "localhost" made
// by openssl. It writes what it sees into its folder: "events" (one line per
// accepted connection, failed handshake and answered post, in order), and
// for post i "body<i>" and "head<i>" (path, headers and the XXH64 of the body
// for seeds 0 and 12345, from Debian's python3-xxhash).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace telemetrytest {

// The accept loop only logs "connect" and wraps the socket; the handshake runs later on the
// connection's own thread, so a stalled client does not hold up the others. The lock keeps post
// numbers unique and event lines whole across those threads. The port is written under a temporary
// name and then renamed, so "port" never exists half written.
inline const char* kSinkScript = R"PY(
import http.server, os, ssl, sys, threading, xxhash
folder, cert, key, status, answer = sys.argv[1:6]
lock = threading.Lock()
posts = [0]
def event(text):
    with lock:
        with open(os.path.join(folder, "events"), "a") as f:
            f.write(text + "\n")
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with lock:
            i = posts[0]
            posts[0] += 1
        with open(os.path.join(folder, "body%d" % i), "wb") as f:
            f.write(body)
        with open(os.path.join(folder, "head%d" % i), "w") as f:
            f.write("path=%s\n" % self.path)
            f.write("type=%s\n" % self.headers.get("Content-Type"))
            f.write("length=%s\n" % self.headers.get("Content-Length"))
            f.write("hash=%s\n" % self.headers.get("X-Content-Hash"))
            for seed in (0, 12345):
                f.write("xxh64_%d=%d\n" % (seed, xxhash.xxh64(body, seed=seed).intdigest()))
        data = answer.encode()
        self.send_response(int(status))
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        event("post %d" % i)
    def log_message(self, *args):
        pass
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    def get_request(self):
        sock, address = self.socket.accept()
        event("connect")
        return context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address
    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            event("handshake-failed")
            return
        super().finish_request(request, client_address)
server = Server(("127.0.0.1", 0), Handler)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
)PY";

// Certificate and key for "localhost", made once per test program.
struct Certificate {
  std::string cert, key;
};
inline const Certificate& certificate() {
  static testsupport::TempFolder folder;
  // The folder above is built first because the lambda places both paths in it.
  static const Certificate made = [] {
    Certificate c{folder / "cert.pem", folder / "key.pem"};
    // -nodes leaves the key unencrypted, so the server can load it without a passphrase.
    testsupport::runTool("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                         "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
                         c.key + " -out " + c.cert + " 2>/dev/null");
    return c;
  }();
  return made;
}

class Sink {
 public:
  Sink(int status, const std::string& answer) {
    const Certificate& c = certificate();
    // The temporary stream closes at the end of this statement, so the script is complete before
    // Python reads it.
    std::ofstream(m_folder / "sink.py") << kSinkScript;
    testsupport::ChildProcess::Options options;
    // The order must match the script's sys.argv[1:6]; argument 0 is the script itself.
    options.args = {m_folder / "sink.py", m_folder.path(), c.cert, c.key, std::to_string(status), answer};
    options.stderrPath = m_folder / "stderr";
    m_process = std::make_unique<testsupport::ChildProcess>("/usr/bin/python3", options);
    const std::string portFile = m_folder / "port";
    // On a timeout port stays 0, which callers take as a failed start.
    if (testsupport::waitUntil([&] { return std::filesystem::exists(portFile); }, testsupport::kProcessStartSeconds))
      port = std::stoi(testsupport::readWholeFile(portFile));
  }
  ~Sink() {
    if (m_process && m_process->started()) {
      m_process->kill(SIGTERM);
      m_process->wait(testsupport::kEventDeadlineSeconds);
    }
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    std::istringstream in(testsupport::readWholeFile(m_folder / "events"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  int count(const std::string& prefix) const {
    int n = 0;
    // rfind from position 0 matches only at the start of a line, so "post " counts answered posts.
    for (const std::string& e : events()) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Waits a few seconds for `n` answered posts.
  bool waitForPosts(int n, double seconds = 15) const {
    return testsupport::waitUntil([&] { return count("post ") >= n; }, seconds);
  }
  std::string body(int i) const { return testsupport::readWholeFile(m_folder / ("body" + std::to_string(i))); }
  std::map<std::string, std::string> head(int i) const {
    std::map<std::string, std::string> out;
    std::istringstream in(testsupport::readWholeFile(m_folder / ("head" + std::to_string(i))));
    for (std::string line; std::getline(in, line);) {
      // Splits at the first '=', so a value may hold further ones: "path=/sink" becomes path and
      // /sink.
      const size_t eq = line.find('=');
      if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }
  std::string stderrText() const { return testsupport::readWholeFile(m_folder / "stderr"); }

  int port = 0;

 private:
  // Declared before the process so that it is destroyed after it.
  testsupport::TempFolder m_folder;
  std::unique_ptr<testsupport::ChildProcess> m_process;
};

}  // namespace telemetrytest
