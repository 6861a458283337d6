#pragma once
// Python's http.server on 127.0.0.1 serving a folder of the test's own, on a
// port the system picks, with the request lines it logged.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace testsupport {

class PythonHttpServer {
 public:
  PythonHttpServer() {
    ChildProcess::Options options;
    options.args = {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", m_root.path()};
    options.stdoutPath = m_logs / "out.txt";
    options.stderrPath = m_logs / "err.txt";
    m_process = std::make_unique<ChildProcess>("/usr/bin/python3", options);
    const std::regex serving("Serving HTTP on 127\\.0\\.0\\.1 port ([0-9]+)");
    waitUntil(
        [&] {
          // A server that ended never comes up.
          if (m_process->wait(0) != -1) return true;
          std::smatch m;
          const std::string out = readWholeFile(m_logs / "out.txt");
          if (!std::regex_search(out, m, serving)) return false;
          m_port = std::stoi(m[1]);
          return true;
        },
        kProcessStartSeconds);
  }

  // 0 when the server did not come up.
  int port() const { return m_port; }
  QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

  // Serves `text` at `path` (beginning with "/") from now on.
  void put(const std::string& path, const std::string& text) const {
    const std::filesystem::path file = std::filesystem::path(m_root.path()) / path.substr(1);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  void remove(const std::string& path) const {
    std::filesystem::remove(std::filesystem::path(m_root.path()) / path.substr(1));
  }

  // The request lines logged so far ("GET /x HTTP/1.1"), in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    const std::string err = readWholeFile(m_logs / "err.txt");
    const std::regex request("\"([A-Z]+ [^\"]* HTTP/1\\.[01])\"");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), request); it != std::sregex_iterator(); ++it)
      lines.push_back((*it)[1]);
    return lines;
  }
  // Turns Qt's events until `count` requests were logged, at most `seconds`.
  bool waitForRequests(size_t count, double seconds = kEventDeadlineSeconds) const {
    QElapsedTimer t;
    t.start();
    while (requests().size() < count) {
      if (t.elapsed() > qint64(seconds * 1000)) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }

 private:
  TempFolder m_root;
  TempFolder m_logs;
  std::unique_ptr<ChildProcess> m_process;
  int m_port = 0;
};

}  // namespace testsupport
