#pragma once
// The shared-session server written in Python (tests/livelink/brena_server.py)
// in a folder of the test's own, with a certificate made for "localhost" and
// 127.0.0.1, and its log read back as JSON records.
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"
#include "test_data_dir.h"

namespace testsupport {

class BrenaMockServer {
 public:
  explicit BrenaMockServer(const TempFolder& folder) : m_folder(folder) {
    cert = folder / "cert.pem";
    key = folder / "key.pem";
  }
  // The certificate and the Python classes of both families of messages
  // (a session's scene comes as a live-link job); the tool's
  // output when one fails, else empty.
  std::string prepare() {
    const std::string made = runTool(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
        " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
        "' 2>&1; echo exit=$?");
    if (made.find("exit=0") == std::string::npos) return made;
    std::filesystem::create_directory(m_folder / "classes");
    std::filesystem::create_directory(m_folder / "out");
    const std::string generated = runTool("protoc --python_out='" + m_folder / "classes" + "' -I'" + protoDir() +
                                          "' brena_proto.proto livelink.proto 2>&1; echo exit=$?");
    return generated.find("exit=0") == std::string::npos ? generated : std::string();
  }
  // Starts the server with `script` (its JSON steps); false when it does
  // not come up.
  bool start(const std::string& script) {
    std::ofstream(m_folder / "script.json") << script;
    ChildProcess::Options options;
    options.args = {testsDir() + "/livelink/brena_server.py", cert, key, m_folder / "classes", m_folder / "out",
                    m_folder / "script.json", m_folder / "port"};
    options.stdoutPath = m_folder / "server.out";
    options.stderrPath = m_folder / "server.err";
    // Debian's interpreter, which python3-protobuf serves.
    m_server = std::make_unique<ChildProcess>("/usr/bin/python3", options);
    if (!m_server->started()) return false;
    if (!waitUntil([&] { return std::filesystem::exists(m_folder / "port"); }, kProcessStartSeconds)) return false;
    std::ifstream(m_folder / "port") >> port;
    return port > 0;
  }
  // The server's exit code once it ended.
  int exitCode() { return m_server ? m_server->wait(kProcessStartSeconds) : -1; }
  std::string output() const {
    return readWholeFile(m_folder / "server.err") + readWholeFile(m_folder / "out/log.jsonl");
  }
  // The log's records, one JSON object each.
  std::vector<rapidjson::Document> records() const {
    std::vector<rapidjson::Document> out;
    std::istringstream lines(readWholeFile(m_folder / "out/log.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      out.emplace_back();
      out.back().Parse(line.c_str());
    }
    return out;
  }
  static std::vector<const rapidjson::Document*> messagesOf(const std::vector<rapidjson::Document>& all, int type) {
    std::vector<const rapidjson::Document*> out;
    for (const auto& r : all)
      if (r.HasMember("type") && r["type"].GetInt() == type) out.push_back(&r);
    return out;
  }
  std::string address(const std::string& rest = "") const { return "localhost:" + std::to_string(port) + rest; }
  // Lets a "wait_file" step of the script go on.
  void touch(const std::string& name) const { std::ofstream(m_folder / ("out/" + name)) << "go"; }

  static std::string testsDir() { return std::string(SOLVANE_TEST_DATA_DIR) + "/.."; }
  static std::string protoDir() { return testsDir() + "/../src/livelink/proto"; }

  std::string cert, key;
  int port = 0;

 private:
  const TempFolder& m_folder;
  std::unique_ptr<ChildProcess> m_server;
};

}  // namespace testsupport
