// libFuzzer target: the reader of the local command server's requests.
// The first byte says whether a live-link host runs; the rest is the body of
// a POST "/command". Whatever the body: the status is one the server gives;
// an accepted command takes exactly one task id and emits exactly one record
// with it, a status query takes none, a refused one takes none and emits
// nothing; every reply is an object that writes out as indented JSON and
// reads back the same. The whole input as a Host header counts as local
// exactly when it is a loopback name with an optional port.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "app/jobs/tovira_tasks.h"
#include "app/network/command_server_application.h"
#include "app/network/json_unique_keys.h"
#include "app/network/tovira_command_server.h"
#include "support/fuzz_expect.h"

namespace {

using fuzzsupport::expect;

class StateDouble : public CommandServerApplication {
 public:
  CommandServerStatus commandServerStatus() override { return status; }
  int takeNextTaskId() override { return nextTaskId++; }
  bool isHostApplicationRunning() override { return hostRunning; }

  CommandServerStatus status;
  int nextTaskId = 100;
  bool hostRunning = false;
};

struct Emitted {
  int count = 0;
  std::shared_ptr<BaseTaskInfo> last;
};

bool looksLocal(const std::string& host) {
  static const std::regex local(R"(^(localhost|127\.0\.0\.1|\[::1\])(:[0-9]{1,5})?$)", std::regex::icase);
  return std::regex_match(host, local);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string whole(reinterpret_cast<const char*>(data), size);
  expect(ToviraCommandServer::isLoopbackHost(whole) == looksLocal(whole), "only loopback names are local");
  if (size == 0) return 0;

  StateDouble state;
  state.hostRunning = (data[0] & 1) != 0;
  state.status.appState = data[0] % 8;
  state.status.offlineTask.state = (data[0] >> 3) % 4;
  ToviraCommandServer server(nullptr, &state, QStringLiteral("127.0.0.1"), 0);
  Emitted emitted;
  const auto record = [&](std::shared_ptr<BaseTaskInfo> task) {
    ++emitted.count;
    emitted.last = std::move(task);
  };
  for (auto signal : {&ToviraCommandServer::commandOpenFile, &ToviraCommandServer::commandLoadConfig,
                      &ToviraCommandServer::commandStartSnapshot, &ToviraCommandServer::commandStartLiveLinkSequence,
                      &ToviraCommandServer::commandContinueLiveLinkSequence,
                      &ToviraCommandServer::commandCancelLiveLinkSequence})
    QObject::connect(&server, signal, record);

  const QByteArray body(reinterpret_cast<const char*>(data + 1), int(size - 1));
  QJsonDocument reply;
  const int status = server.runCommand(body, reply);
  const int taken = state.nextTaskId - 100;
  expect(status == 200 || status == 400 || status == 403 || status == 404, "a status the server gives");
  expect(taken <= 1 && emitted.count == taken, "one id for each emitted record");
  if (status == 403) {
    expect(reply.isNull() && taken == 0, "a refused render has no reply and takes no id");
    expect(!state.hostRunning, "only without a host");
    return 0;
  }
  expect(reply.isObject(), "every other reply is an object");
  const QJsonObject object = reply.object();
  if (status != 200) {
    expect(taken == 0, "a rejected command takes no id");
    expect(object.size() == 1 && object.value(QLatin1String("errorText")).isString(), "an error says why");
  } else if (taken == 1) {
    expect(object.size() == 1 && object.value(QLatin1String("taskID")).toInt(-1) == 100, "the reply names the id");
    expect(emitted.last && emitted.last->taskId == 100, "the record carries it");
    const std::set<int> kinds = {1, 2, 3, 5, 6};
    expect(kinds.count(emitted.last->kind) == 1, "a record of the server's kinds");
  } else {
    expect(object.contains(QLatin1String("state")) && object.contains(QLatin1String("appVersion")),
           "a status reply");
    expect(object.contains(QLatin1String("offlineStartFrame")) == (state.status.offlineTask.state != 0),
           "frames only with an offline job");
  }
  const QByteArray text = reply.toJson(QJsonDocument::Indented);
  expect(jsonKeysAreUnique(text.constData(), size_t(text.size())), "the reply names each key once");
  expect(QJsonDocument::fromJson(text) == reply, "the reply reads back the same");
  return 0;
}
