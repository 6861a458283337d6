#include "app/network/quasel_async_worker.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/network/quasel_client_impl.h"
#include "app/network/quasel_connection.h"
#include "app/network/quasel_protocol.h"
#include "zvdx/device/log_handler.h"

namespace cv = content::v1beta2;

namespace {

std::chrono::system_clock::time_point after(int milliseconds) {
  return std::chrono::system_clock::now() + std::chrono::milliseconds(milliseconds);
}

// How late a wait of the worker notices that its thread is to stop.
constexpr int kInterruptionCheckMs = 50;

bool interrupted() { return QThread::currentThread()->isInterruptionRequested(); }

void* tagOf(uint64_t n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n)); }

// One server stream of a pass of the stream phase. Its start and its end
// arrive tagged by its context; each read has a tag of its own, a counter
// that never meets a context's address or the other stream's counter.
template <class Response>
struct StreamCall {
  explicit StreamCall(uint64_t firstRead) : firstRead(firstRead), nextRead(firstRead) {}
  StreamCall(const StreamCall&) = delete;
  StreamCall& operator=(const StreamCall&) = delete;

  // The reader lives in the call's memory, which its context frees: the
  // reader goes first.
  void clear() {
    reader.reset();
    context.reset();
    status = grpc::Status();
    nextRead = firstRead;
    reading = false;
    pending = 0;
  }

  bool exists() const { return context != nullptr; }
  void* startTag() const { return context.get(); }
  void* endTag() const { return reinterpret_cast<char*>(context.get()) + 1; }
  bool isCallTag(void* tag) const { return exists() && (tag == startTag() || tag == endTag()); }
  bool isReadTag(void* tag) const { return reading && tag == tagOf(expectedRead); }

  template <class Prepare>
  void start(Prepare prepare) {
    context = std::make_unique<grpc::ClientContext>();
    reader = prepare(context.get());
    reader->StartCall(startTag());
    // The final status is asked for at once, so that the end of the call
    // comes as an event of the queue like its start.
    reader->Finish(&status, endTag());
    pending += 2;
  }

  void read() {
    expectedRead = nextRead++;
    reading = true;
    ++pending;
    reader->Read(&response, tagOf(expectedRead));
  }

  // Books one event of this call; false when it is not one.
  bool account(void* tag) {
    if (isReadTag(tag)) {
      reading = false;
    } else if (!isCallTag(tag)) {
      return false;
    }
    --pending;
    return true;
  }

  std::unique_ptr<grpc::ClientContext> context;
  std::unique_ptr<grpc::ClientAsyncReader<Response>> reader;
  Response response;
  grpc::Status status;
  const uint64_t firstRead;
  uint64_t nextRead;
  uint64_t expectedRead = 0;
  bool reading = false;
  int pending = 0;  // operations whose events have not come back
};

using ImportCall = StreamCall<cv::WaitForImportResponse>;
using AvailabilityCall = StreamCall<cv::WaitForAvailabilityStatusChangeResponse>;

// The start or the end of a stream's call: at its start the first read is
// issued; an end with an error leaves the stream phase (true), one without
// ends this stream alone.
template <class Call>
bool callEvent(Call& call, void* tag, bool ok, const char* name) {
  const bool end = tag == call.endTag();
  call.account(tag);
  if (!ok) return false;
  if (!end) {
    call.read();
    return false;
  }
  const std::string what = std::string("Async") + name + " response";
  if (!detail::checkRpcStatus(call.status, what.c_str())) return true;
  ::logDebug("Quasel RPC %s stream ended by the agent", name);
  return false;
}

bool accountEvent(void* tag, ImportCall& imports, AvailabilityCall& availability) {
  return imports.account(tag) || availability.account(tag);
}

// Cancels both calls and takes back every event they still owe before
// their contexts go: gRPC must not complete an operation of a freed call.
void releaseCalls(grpc::CompletionQueue& queue, ImportCall& imports, AvailabilityCall& availability, int waitMs) {
  if (imports.context) imports.context->TryCancel();
  if (availability.context) availability.context->TryCancel();
  while (imports.pending > 0 || availability.pending > 0) {
    void* tag = nullptr;
    bool ok = false;
    const auto result = queue.AsyncNext(&tag, &ok, after(waitMs));
    if (result == grpc::CompletionQueue::SHUTDOWN) break;
    if (result == grpc::CompletionQueue::GOT_EVENT) accountEvent(tag, imports, availability);
  }
  imports.clear();
  availability.clear();
}

}  // namespace

namespace detail {

void QuaselAsyncWorker::run() {
  QuaselClientImpl* client = m_client;
  const std::lock_guard<std::mutex> running(client->m_runMutex);
  QuaselConnection& connection = *client->m_connection;
  grpc::CompletionQueue& queue = connection.completionQueue;
  const QuaselTimings& timings = client->m_settings.timings;
  const uint32_t processId = uint32_t(QCoreApplication::applicationPid());

  // The agent's absence is told once, until a connection comes and goes.
  bool unreachableTold = false;
  while (!interrupted()) {
    // Waiting for the channel, with pauses that grow while it stays away.
    int failedAttempts = 0;
    int pause = timings.retryFirst;
    client->m_failedAttempts.store(0);
    for (;;) {
      const std::shared_ptr<const QuaselStubs> stubs = connection.stubs();
      const auto deadline = after(timings.connectAttempt);
      grpc_connectivity_state state = stubs->channel->GetState(true);
      // The attempt waits in slices, so that shut-down need not wait for
      // its end.
      while (state != GRPC_CHANNEL_READY && std::chrono::system_clock::now() < deadline && !interrupted()) {
        stubs->channel->WaitForStateChange(state, std::min(deadline, after(kInterruptionCheckMs)));
        state = stubs->channel->GetState(true);
      }
      if (state == GRPC_CHANNEL_READY) break;
      if (interrupted()) return;
      client->m_failedAttempts.store(++failedAttempts);
      if (!unreachableTold) {
        ::logWarning("warning: Quasel thread can't establish connection to service. Retrying...");
        unreachableTold = true;
      }
      for (const auto until = after(pause); std::chrono::system_clock::now() < until && !interrupted();)
        QThread::msleep(unsigned(std::min<long long>(
            kInterruptionCheckMs,
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::system_clock::now()).count() + 1)));
      pause = std::min(timings.retryLongest, pause > timings.retryLongest / 2 ? timings.retryLongest : pause * 2);
    }
    if (interrupted()) return;
    unreachableTold = false;

    // The agent's state.
    {
      const std::shared_ptr<const QuaselStubs> stubs = connection.stubs();
      grpc::ClientContext context;
      context.set_deadline(after(timings.applicationState));
      cv::GetApplicationStateResponse response;
      if (checkRpcStatus(stubs->applicationState->GetApplicationState(&context, cv::GetApplicationStateRequest(),
                                                                      &response),
                         "GetApplicationState")) {
        for (const QString& line : quaselApplicationStateLines(response)) ::logInfo("%s", line.toUtf8().constData());
        if (isIncompatibleQuaselAgent(response)) {
          ::logWarning(
              "Warning: Disabling incompatible Quasel Beta. Uninstall manually and install the latest version of "
              "Quasel.");
          return;
        }
      }
    }

    // The streams.
    const cv::WaitForImportRequest importRequest = quaselWaitForImportRequest(
        {client->importerName(), client->importerId(), processId}, client->m_settings, quaselCustomAssetsEnabled());
    const cv::WaitForAvailabilityStatusChangeRequest availabilityRequest;
    const std::shared_ptr<const QuaselStubs> stubs = connection.stubs();
    ImportCall imports(0);
    AvailabilityCall availability(uint64_t(1) << 32);
    bool leave = false;
    while (!leave && stubs->channel->GetState(true) != GRPC_CHANNEL_SHUTDOWN) {
      if (interrupted()) {
        releaseCalls(queue, imports, availability, timings.queueWait);
        return;
      }
      if (!imports.exists())
        imports.start([&](grpc::ClientContext* context) {
          return stubs->import->PrepareAsyncWaitForImport(context, importRequest, &queue);
        });
      if (!availability.exists())
        availability.start([&](grpc::ClientContext* context) {
          return stubs->packages->PrepareAsyncWaitForAvailabilityStatusChange(context, availabilityRequest, &queue);
        });
      void* tag = nullptr;
      bool ok = false;
      const auto result = queue.AsyncNext(&tag, &ok, after(timings.queueWait));
      if (result == grpc::CompletionQueue::SHUTDOWN) break;
      if (result == grpc::CompletionQueue::TIMEOUT) continue;

      if (imports.isReadTag(tag)) {
        imports.account(tag);
        if (!ok) continue;
        if (const auto params = quaselImportRequestOf(imports.response, processId)) {
          if (!client->takeSelfImportEcho(imports.response.package_id())) client->queueImportRequest(*params);
        }
        imports.read();
      } else if (availability.isReadTag(tag)) {
        availability.account(tag);
        if (!ok) continue;
        client->onAvailabilityChanged(availability.response);
        availability.read();
      } else if (imports.isCallTag(tag)) {
        leave = callEvent(imports, tag, ok, "WaitForImport");
      } else if (availability.isCallTag(tag)) {
        leave = callEvent(availability, tag, ok, "WaitForAvailabilityStatusChange");
      } else if (ok) {
        ::logError("Quasel RPC unexpected tag: %p", tag);
      }
    }

    // Reconnection.
    {
      void* tag = nullptr;
      bool ok = false;
      if (queue.AsyncNext(&tag, &ok, after(timings.queueWait)) == grpc::CompletionQueue::GOT_EVENT)
        accountEvent(tag, imports, availability);
    }
    // The loss is the news: the waits after it say nothing more until a
    // connection comes again.
    ::logWarning("warning: Quasel RPC channel closed. Retrying connection...");
    unreachableTold = true;
    connection.connectService();
    releaseCalls(queue, imports, availability, timings.queueWait);
  }
}

}  // namespace detail
