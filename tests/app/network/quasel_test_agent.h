#pragma once
// A substitute asset-library agent on 127.0.0.1 with a port of its own,
// built from the same schema as the client: it answers the application
// state, records every import stream and importer update, sends the import
// responses a test queues and ends a stream when the test says so.
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quasel/v1beta2/application_state_api.grpc.pb.h"
#include "quasel/v1beta2/import_api.grpc.pb.h"
#include "quasel/v1beta2/packages_api.grpc.pb.h"

namespace apptest {

namespace cv = content::v1beta2;

class QuaselTestAgent {
 public:
  struct State {
    std::string version = "3.1.0";
    std::string build = "77";
    std::string latest = "3.2.0";
    bool online = true;
    // Each new import stream sends this response (when there is one) and
    // then ends with this status.
    std::optional<grpc::Status> failEveryImportStream;
    std::optional<cv::WaitForImportResponse> beforeFailing;
    // UpdateImporter answers only after the client's deadline has passed.
    bool slowUpdateImporter = false;
  };

  explicit QuaselTestAgent(State state) : m_state(std::move(state)), m_services(this) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&m_services.applicationState);
    builder.RegisterService(&m_services.import);
    builder.RegisterService(&m_services.packages);
    m_server = builder.BuildAndStart();
  }
  ~QuaselTestAgent() { stop(); }
  QuaselTestAgent(const QuaselTestAgent&) = delete;
  QuaselTestAgent& operator=(const QuaselTestAgent&) = delete;

  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_changed.notify_all();
    if (m_server) m_server->Shutdown(std::chrono::system_clock::now());
    m_server.reset();
  }

  std::string target() const { return "127.0.0.1:" + std::to_string(port); }

  // Sent on the open import streams (the next one to open, if none is).
  void send(const cv::WaitForImportResponse& response) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outgoing.push_back(response);
    m_changed.notify_all();
  }
  // The open import stream, or the availability stream, returns `status`.
  void endImportStream(const grpc::Status& status) { end(m_endImport, status); }
  void endAvailabilityStream(const grpc::Status& status) { end(m_endAvailability, status); }

  std::vector<cv::WaitForImportRequest> importStreams() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_importStreams;
  }
  int availabilityStreams() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_availabilityStreams;
  }
  int stateQueries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stateQueries;
  }
  std::vector<cv::UpdateImporterRequest> updates() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_updates;
  }
  // Import responses still waiting for a stream.
  size_t unsent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outgoing.size();
  }

  int port = 0;

 private:
  void end(std::optional<grpc::Status>& slot, const grpc::Status& status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    slot = status;
    m_changed.notify_all();
  }

  // Waits for the test's word or the client's cancellation; the short wait
  // only bounds how late a cancellation is seen.
  template <class Ready>
  bool waitFor(grpc::ServerContext* context, std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) {
      if (m_stopping || context->IsCancelled()) return false;
      m_changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }

  struct Services {
    explicit Services(QuaselTestAgent* agent) : applicationState(agent), import(agent), packages(agent) {}

    struct ApplicationState final : cv::ApplicationStateAPI::Service {
      explicit ApplicationState(QuaselTestAgent* a) : agent(a) {}
      grpc::Status GetApplicationState(grpc::ServerContext*, const cv::GetApplicationStateRequest*,
                                       cv::GetApplicationStateResponse* response) override {
        std::lock_guard<std::mutex> lock(agent->m_mutex);
        ++agent->m_stateQueries;
        cv::ApplicationState* state = response->mutable_current_state();
        state->mutable_running_state_info()->set_running_state(cv::RunningStateInfo::RUNNING_STATE_RUNNING);
        state->mutable_version_info()->set_current_version(agent->m_state.version);
        state->mutable_version_info()->set_build_number(agent->m_state.build);
        state->mutable_version_info()->set_latest_version(agent->m_state.latest);
        state->mutable_connection_info()->set_online(agent->m_state.online);
        state->mutable_configuration_info()->set_frontend_url("http://localhost:1/front");
        state->mutable_configuration_info()->set_working_directory("/srv/quasel");
        return grpc::Status::OK;
      }
      QuaselTestAgent* agent;
    } applicationState;

    struct Import final : cv::ImportAPI::Service {
      explicit Import(QuaselTestAgent* a) : agent(a) {}
      grpc::Status WaitForImport(grpc::ServerContext* context, const cv::WaitForImportRequest* request,
                                 grpc::ServerWriter<cv::WaitForImportResponse>* writer) override {
        std::unique_lock<std::mutex> lock(agent->m_mutex);
        agent->m_importStreams.push_back(*request);
        agent->m_changed.notify_all();
        if (agent->m_state.failEveryImportStream) {
          if (agent->m_state.beforeFailing) writer->Write(*agent->m_state.beforeFailing);
          return *agent->m_state.failEveryImportStream;
        }
        for (;;) {
          if (!agent->waitFor(context, lock, [&] { return !agent->m_outgoing.empty() || agent->m_endImport; }))
            return grpc::Status::CANCELLED;
          if (agent->m_endImport) {
            const grpc::Status status = *agent->m_endImport;
            agent->m_endImport.reset();
            return status;
          }
          const cv::WaitForImportResponse next = agent->m_outgoing.front();
          agent->m_outgoing.pop_front();
          lock.unlock();
          writer->Write(next);
          lock.lock();
        }
      }
      grpc::Status UpdateImporter(grpc::ServerContext* context, const cv::UpdateImporterRequest* request,
                                  cv::UpdateImporterResponse*) override {
        std::unique_lock<std::mutex> lock(agent->m_mutex);
        agent->m_updates.push_back(*request);
        agent->m_changed.notify_all();
        if (agent->m_state.slowUpdateImporter) agent->waitFor(context, lock, [] { return false; });
        return grpc::Status::OK;
      }
      QuaselTestAgent* agent;
    } import;

    struct Packages final : cv::PackagesAPI::Service {
      explicit Packages(QuaselTestAgent* a) : agent(a) {}
      grpc::Status WaitForAvailabilityStatusChange(
          grpc::ServerContext* context, const cv::WaitForAvailabilityStatusChangeRequest*,
          grpc::ServerWriter<cv::WaitForAvailabilityStatusChangeResponse>*) override {
        std::unique_lock<std::mutex> lock(agent->m_mutex);
        ++agent->m_availabilityStreams;
        agent->m_changed.notify_all();
        if (!agent->waitFor(context, lock, [&] { return bool(agent->m_endAvailability); }))
          return grpc::Status::CANCELLED;
        const grpc::Status status = *agent->m_endAvailability;
        agent->m_endAvailability.reset();
        return status;
      }
      QuaselTestAgent* agent;
    } packages;
  };

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  State m_state;
  bool m_stopping = false;
  std::deque<cv::WaitForImportResponse> m_outgoing;
  std::optional<grpc::Status> m_endImport, m_endAvailability;
  std::vector<cv::WaitForImportRequest> m_importStreams;
  std::vector<cv::UpdateImporterRequest> m_updates;
  int m_availabilityStreams = 0;
  int m_stateQueries = 0;
  Services m_services;
  std::unique_ptr<grpc::Server> m_server;
};

}  // namespace apptest
