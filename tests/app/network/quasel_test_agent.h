/*
 * Runs an in-process gRPC server whose handlers execute on the server's threads while the test
 * drives it from its own. Both sides meet in the agent's members: a test fills queues, packages
 * and switches through the public methods, and handlers read them and append what they receive to
 * lists the test can copy out. One mutex guards that shared state and one condition variable
 * announces changes to it. Streaming handlers stay blocked until something is queued, an end
 * status is set, the client cancels or the agent stops. The server accepts calls once the
 * constructor returns, and stop(), which the destructor also calls, releases blocked handlers
 * before the server is destroyed.
 */
#pragma once
// A substitute asset-library agent on 127.0.0.1 with a port of its own,
// built from the same schema as the client: it answers the application
// state, records every import stream and importer update, sends the import
// responses a test queues and ends a stream when the test says so. It also
// serves the packages a test defines: lookups, representations, placement,
// resolved paths, downloads and availability changes.
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quasel/v1beta2/application_state_api.grpc.pb.h"
#include "quasel/v1beta2/import_api.grpc.pb.h"
#include "quasel/v1beta2/packages_api.grpc.pb.h"
#include "quasel/v1beta2/path_api.grpc.pb.h"

namespace apptest {

namespace cv = content::v1beta2;

class QuaselTestAgent {
 public:
  // Fixed at construction: the handlers only read it, so a test that needs other values builds
  // another agent.
  struct State {
    std::string version = "3.1.0";
    std::string build = "77";
    std::string latest = "3.2.0";
    bool online = true;
    // Each new import stream sends this response (when there is one) and
    // then ends with this status.
    std::optional<grpc::Status> failEveryImportStream;
    // Used only together with failEveryImportStream; without that status it is never sent.
    std::optional<cv::WaitForImportResponse> beforeFailing;
    // UpdateImporter answers only after the client's deadline has passed.
    bool slowUpdateImporter = false;
  };

  // One package the agent knows, by id.
  struct PackageEntry {
    // DownloadPackage may change the availability in this stored copy, and lookups after that
    // return the changed package.
    cv::Package package;
    // Representations by revision number.
    std::map<uint32_t, std::vector<cv::Representation>> representations;
    // When this or textureSize is not set, FindPackageInfo still answers OK for the matching type,
    // just without the details.
    std::optional<cv::PlacementInfo> placement;
    std::optional<cv::TextureDimensionsInfo> textureSize;
    // ResolveFilePaths answers these; without them each token resolves to
    // "/lib/<id>/<token>".
    std::optional<std::vector<cv::FilePath>> paths;
    // DownloadPackage refuses with this message.
    std::optional<std::string> refuseDownload;
  };
  // A call's metadata and deadline as the agent saw them.
  struct CallSeen {
    // The plain method name that the handler passes to seen(), such as "FindPackageById". It is
    // also the key used by failCalls.
    std::string method;
    std::multimap<std::string, std::string> metadata;
    // The time left when the call arrived, not a point in time, so it comes out slightly below the
    // timeout the client set.
    std::chrono::milliseconds deadline{0};
  };

  explicit QuaselTestAgent(State state) : m_state(std::move(state)), m_services(this) {
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free one, so several agents can run at the same time. The
    // number is stored in `port` during BuildAndStart, which is why target() is usable only after
    // that.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&m_services.applicationState);
    builder.RegisterService(&m_services.import);
    builder.RegisterService(&m_services.packages);
    builder.RegisterService(&m_services.path);
    // Calls can arrive from here on, so this comes last, when the members the handlers use are
    // already initialised.
    m_server = builder.BuildAndStart();
  }
  // Stopping here, before the members are destroyed, means no handler still uses the mutex, the
  // queues or the packages.
  ~QuaselTestAgent() { stop(); }
  QuaselTestAgent(const QuaselTestAgent&) = delete;
  QuaselTestAgent& operator=(const QuaselTestAgent&) = delete;

  void stop() {
    {
      // The flag is set under the lock so that a waiting handler cannot miss it between its check
      // and its sleep. The lock is released before Shutdown because handlers need it to finish,
      // and Shutdown waits for them.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_changed.notify_all();
    // A deadline of now cancels the calls still open instead of waiting for them to end by
    // themselves. The null check lets stop() run twice, as it does when a test stops the agent
    // before the destructor runs.
    if (m_server) m_server->Shutdown(std::chrono::system_clock::now());
    m_server.reset();
  }

  std::string target() const { return "127.0.0.1:" + std::to_string(port); }

  // Sent on the open import streams (the next one to open, if none is).
  void send(const cv::WaitForImportResponse& response) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each queued response goes to one stream, the one whose handler takes it first; it is not
    // copied to all open streams.
    m_outgoing.push_back(response);
    m_changed.notify_all();
  }
  // The open import stream, or the availability stream, returns `status`.
  void endImportStream(const grpc::Status& status) { end(m_endImport, status); }
  void endAvailabilityStream(const grpc::Status& status) { end(m_endAvailability, status); }

  std::vector<cv::WaitForImportRequest> importStreams() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returned by value, as in the other getters, so that the test can examine its copy while
    // handlers go on appending.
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
  // Until more than `count` state queries came, or the deadline passed.
  bool waitForStateQueriesAbove(int count, std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Other events signal the same condition, so the count is checked again after each wake-up.
    // With a count of 2 this returns true at the third query. At the deadline it returns whatever
    // the check gives then.
    return m_changed.wait_for(lock, deadline, [&] { return m_stateQueries > count; });
  }
  std::vector<cv::UpdateImporterRequest> updates() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_updates;
  }
  // Import responses still waiting for a stream.
  size_t unsent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A response leaves this queue before it is written, so 0 means that a stream has taken the
    // last one, not that the client has received it.
    return m_outgoing.size();
  }

  void setPackage(const std::string& id, PackageEntry entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces the whole entry of an id that is already known, including an availability changed
    // by a finished download.
    m_packages[id] = std::move(entry);
  }
  // The agent knows no package any more.
  void clearPackages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Lookups, representation queries and package information then answer NOT_FOUND, but
    // ResolveFilePaths still makes up its default paths, since those need no entry.
    m_packages.clear();
  }
  // Every call fails with this status.
  void failCalls(const std::string& method, const grpc::Status& status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Takes effect only for methods whose handler calls seen(); the streams, GetApplicationState
    // and UpdateImporter do not. The entry stays for the agent's lifetime. Setting an OK status
    // does not restore normal behaviour: the handler still returns early, with an empty response.
    m_failures[method] = status;
  }
  // Import echoes the request on the import stream.
  void echoImports(bool echo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_echoImports = echo;
  }
  // Sent on the open availability stream (the next one, if none is).
  void sendAvailability(const cv::WaitForAvailabilityStatusChangeResponse& response) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_availabilityOutgoing.push_back(response);
    m_changed.notify_all();
  }
  size_t availabilityUnsent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Unlike unsent(), an entry is counted here until its write has returned.
    return m_availabilityOutgoing.size();
  }
  // The downloads GetApplicationState reports.
  void setDownloading(std::vector<cv::DownloadingPackageState> downloading) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces the whole list, including entries that finished downloads have added.
    m_downloading = std::move(downloading);
  }
  // An accepted download finishes at once: the package becomes ready to
  // import and the agent's state lists it with all its bytes.
  void finishDownloads(bool finish) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finishDownloads = finish;
  }
  // DownloadPackage holds each call until this many run at once (or a
  // generous bound passes), so that a test sees how many overlap.
  void holdDownloadsUntil(int concurrent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdDownloadsAt = concurrent;
  }
  int mostConcurrentDownloads() const {
    // The highest overlap since construction. It is never reset, so a test that measures twice
    // needs a new agent.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mostConcurrentDownloads;
  }
  std::vector<cv::DownloadPackageRequest> downloads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_downloads;
  }
  std::vector<cv::ImportRequest> imports() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_imports;
  }
  std::vector<cv::ResolveFilePathsRequest> resolutions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resolutions;
  }
  std::vector<cv::FindPackageByIdRequest> lookups() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lookups;
  }
  std::vector<cv::FindAllRepresentationsRequest> representationQueries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_representationQueries;
  }
  std::vector<CallSeen> calls(const std::string& method) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<CallSeen> out;
    // Keeps the order of arrival. Calls that were answered with a set failure are included,
    // because seen() records a call before it looks for one.
    for (const CallSeen& call : m_calls)
      if (call.method == method) out.push_back(call);
    return out;
  }

  int port = 0;

 private:
  // Records the call; the failure the test set for it, if any.
  std::optional<grpc::Status> seen(grpc::ServerContext* context, const std::string& method) {
    // The caller must hold the mutex, as this appends to m_calls and reads m_failures.
    CallSeen call;
    call.method = method;
    // The keys and values are views into the call's context without a terminating zero, so they
    // are copied by length. A multimap is needed because a client may send the same key more than
    // once.
    for (const auto& [key, value] : context->client_metadata())
      call.metadata.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    call.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(context->deadline() -
                                                                          std::chrono::system_clock::now());
    m_calls.push_back(std::move(call));
    const auto failure = m_failures.find(method);
    if (failure == m_failures.end()) return std::nullopt;
    return failure->second;
  }
  const PackageEntry* packageOf(const std::string& id) const {
    // The returned pointer leads into the map, so it is valid only while the caller keeps the
    // mutex: setPackage or clearPackages could change or remove the entry afterwards.
    const auto it = m_packages.find(id);
    return it == m_packages.end() ? nullptr : &it->second;
  }

  void end(std::optional<grpc::Status>& slot, const grpc::Status& status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The slot holds a single status. It stays until a stream takes it, so it also ends a stream
    // that opens later, and a second call before that overwrites the first.
    slot = status;
    m_changed.notify_all();
  }

  // Waits for the test's word or the client's cancellation; the short wait
  // only bounds how late a cancellation is seen.
  template <class Ready>
  bool waitFor(grpc::ServerContext* context, std::unique_lock<std::mutex>& lock, Ready ready) {
    // Readiness is tested before stopping and cancellation, so an item already queued is still
    // handed out. The lock is free during the sleep and held again on return, whatever the result.
    // A client's cancellation does not signal the condition, hence the repeated short waits.
    while (!ready()) {
      if (m_stopping || context->IsCancelled()) return false;
      m_changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }

  // Groups the four service objects so that one initialiser hands them the agent. As nested types
  // they may use the agent's private members directly.
  struct Services {
    explicit Services(QuaselTestAgent* agent)
        : applicationState(agent), import(agent), packages(agent), path(agent) {}

    struct ApplicationState final : cv::ApplicationStateAPI::Service {
      explicit ApplicationState(QuaselTestAgent* a) : agent(a) {}
      grpc::Status GetApplicationState(grpc::ServerContext*, const cv::GetApplicationStateRequest*,
                                       cv::GetApplicationStateResponse* response) override {
        std::lock_guard<std::mutex> lock(agent->m_mutex);
        ++agent->m_stateQueries;
        // The lock is kept until the handler returns, so a test woken by this continues only after
        // the response has been filled in.
        agent->m_changed.notify_all();
        cv::ApplicationState* state = response->mutable_current_state();
        state->mutable_running_state_info()->set_running_state(cv::RunningStateInfo::RUNNING_STATE_RUNNING);
        state->mutable_version_info()->set_current_version(agent->m_state.version);
        state->mutable_version_info()->set_build_number(agent->m_state.build);
        state->mutable_version_info()->set_latest_version(agent->m_state.latest);
        state->mutable_connection_info()->set_online(agent->m_state.online);
        state->mutable_configuration_info()->set_frontend_url("http://localhost:1/front");
        state->mutable_configuration_info()->set_working_directory("/srv/quasel");
        for (const cv::DownloadingPackageState& d : agent->m_downloading)
          *state->mutable_download_state()->add_downloading_packages() = d;
        return grpc::Status::OK;
      }
      QuaselTestAgent* agent;
    } applicationState;

    struct ImportService final : cv::ImportAPI::Service {
      explicit ImportService(QuaselTestAgent* a) : agent(a) {}
      grpc::Status WaitForImport(grpc::ServerContext* context, const cv::WaitForImportRequest* request,
                                 grpc::ServerWriter<cv::WaitForImportResponse>* writer) override {
        std::unique_lock<std::mutex> lock(agent->m_mutex);
        // Recorded before any waiting, so that a test can see that the stream is open while it is
        // still idle.
        agent->m_importStreams.push_back(*request);
        agent->m_changed.notify_all();
        // The queue is not touched on this path: responses passed to send() remain unsent for as
        // long as the agent fails its streams.
        if (agent->m_state.failEveryImportStream) {
          if (agent->m_state.beforeFailing) writer->Write(*agent->m_state.beforeFailing);
          return *agent->m_state.failEveryImportStream;
        }
        for (;;) {
          if (!agent->waitFor(context, lock, [&] { return !agent->m_outgoing.empty() || agent->m_endImport; }))
            return grpc::Status::CANCELLED;
          // An end request goes before queued responses, which then stay for the next stream.
          // Clearing the slot makes one request end one stream only.
          if (agent->m_endImport) {
            const grpc::Status status = *agent->m_endImport;
            agent->m_endImport.reset();
            return status;
          }
          const cv::WaitForImportResponse next = agent->m_outgoing.front();
          // Removed while the lock is still held, so that a second stream cannot send the same
          // response.
          agent->m_outgoing.pop_front();
          // Write can block on a slow client. Holding the mutex through it would stall the other
          // handlers and the test's own calls.
          lock.unlock();
          writer->Write(next);
          lock.lock();
        }
      }
      grpc::Status Import(grpc::ServerContext* context, const cv::ImportRequest* request,
                          cv::ImportResponse*) override {
        std::lock_guard<std::mutex> lock(agent->m_mutex);
        // Recorded before the failure check, so imports() also lists requests that were refused.
        agent->m_imports.push_back(*request);
        if (auto failure = agent->seen(context, "Import")) return *failure;
        if (agent->m_echoImports) {
          // The echo carries only the importer, the package id and the revision. It goes through
          // the same queue as send(), so it arrives on the import stream after anything queued
          // earlier and waits there if no stream is open.
          cv::WaitForImportResponse echo;
          *echo.mutable_importer() = request->importer();
          echo.set_package_id(request->package_id());
          echo.set_revision_number(request->revision_number());
          agent->m_outgoing.push_back(echo);
          agent->m_changed.notify_all();
        }
        return grpc::Status::OK;
      }
      grpc::Status UpdateImporter(grpc::ServerContext* context, const cv::UpdateImporterRequest* request,
                                  cv::UpdateImporterResponse*) override {
        std::unique_lock<std::mutex> lock(agent->m_mutex);
        agent->m_updates.push_back(*request);
        agent->m_changed.notify_all();
        // The condition is never true, so the wait ends only when the call is cancelled, which an
        // expired deadline also causes, or when the agent stops. The lock is released between
        // checks, so other calls are still served meanwhile.
        if (agent->m_state.slowUpdateImporter) agent->waitFor(context, lock, [] { return false; });
        return grpc::Status::OK;
      }
      QuaselTestAgent* agent;
    } import;

    struct Packages final : cv::PackagesAPI::Service {
      explicit Packages(QuaselTestAgent* a) : agent(a) {}
      grpc::Status WaitForAvailabilityStatusChange(
          grpc::ServerContext* context, const cv::WaitForAvailabilityStatusChangeRequest*,
          grpc::ServerWriter<cv::WaitForAvailabilityStatusChangeResponse>* writer) override {
        std::unique_lock<std::mutex> lock(agent->m_mutex);
        ++agent->m_availabilityStreams;
        agent->m_changed.notify_all();
        for (;;) {
          if (!agent->waitFor(context, lock,
                              [&] { return bool(agent->m_endAvailability) || !agent->m_availabilityOutgoing.empty(); }))
            return grpc::Status::CANCELLED;
          if (agent->m_endAvailability) {
            const grpc::Status status = *agent->m_endAvailability;
            agent->m_endAvailability.reset();
            return status;
          }
          // Copied but left in the queue, so availabilityUnsent() still counts it during the
          // write.
          const cv::WaitForAvailabilityStatusChangeResponse next = agent->m_availabilityOutgoing.front();
          lock.unlock();
          writer->Write(next);
          // The front is still the entry just written as long as a single availability stream is
          // open, because sendAvailability only adds at the back while the lock is free.
          lock.lock();
          // Counted as sent once written, so a test can wait for it.
          agent->m_availabilityOutgoing.pop_front();
          agent->m_changed.notify_all();
        }
      }
      grpc::Status FindPackageById(grpc::ServerContext* context, const cv::FindPackageByIdRequest* request,
                                   cv::FindPackageByIdResponse* response) override {
        std::lock_guard<std::mutex> lock(agent->m_mutex);
        agent->m_lookups.push_back(*request);
        // A set failure comes before the search, so a test can make the call fail for a package
        // that exists. The request is in lookups() in both cases.
        if (auto failure = agent->seen(context, "FindPackageById")) return *failure;
        const PackageEntry* entry = agent->packageOf(request->id());
        if (!entry) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such package");
        *response->mutable_package() = entry->package;
        return grpc::Status::OK;
      }
      grpc::Status FindAllRepresentations(grpc::ServerContext* context, const cv::FindAllRepresentationsRequest* request,
                                          cv::FindAllRepresentationsResponse* response) override {
        std::lock_guard<std::mutex> lock(agent->m_mutex);
        agent->m_representationQueries.push_back(*request);
        if (auto failure = agent->seen(context, "FindAllRepresentations")) return *failure;
        const PackageEntry* entry = agent->packageOf(request->package_id());
        if (!entry) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such package");
        // An unknown revision of a known package is not an error: the answer is OK with no
        // representations, whereas an unknown package gives NOT_FOUND.
        const auto it = entry->representations.find(request->revision_number());
        if (it != entry->representations.end())
          for (const cv::Representation& r : it->second) *response->add_representations() = r;
        return grpc::Status::OK;
      }
      grpc::Status FindPackageInfo(grpc::ServerContext* context, const cv::FindPackageInfoRequest* request,
                                   cv::FindPackageInfoResponse* response) override {
        std::lock_guard<std::mutex> lock(agent->m_mutex);
        if (auto failure = agent->seen(context, "FindPackageInfo")) return *failure;
        const PackageEntry* entry = agent->packageOf(request->id());
        if (!entry) return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such package");
        // The requested type is returned in any case; details follow only if the entry has them
        // for that type. A request for placement on a package with only texture dimensions
        // therefore gets the type alone.
        response->set_type(request->type());
        if (request->type() == cv::PACKAGE_INFO_PLACEMENT && entry->placement)
          *response->mutable_placement_info() = *entry->placement;
        if (request->type() == cv::PACKAGE_INFO_TEXTURE_DIMENSIONS && entry->textureSize)
          *response->mutable_texture_dimensions_info() = *entry->textureSize;
        return grpc::Status::OK;
      }
      grpc::Status DownloadPackage(grpc::ServerContext* context, const cv::DownloadPackageRequest* request,
                                   cv::DownloadPackageResponse*) override {
        std::unique_lock<std::mutex> lock(agent->m_mutex);
        agent->m_downloads.push_back(*request);
        // A call that fails here returns before it is counted, so it neither raises the overlap
        // nor helps to release held calls.
        if (auto failure = agent->seen(context, "DownloadPackage")) return *failure;
        // Waiting calls watch this number and not the running count, because the count drops as
        // released calls leave and could be below the limit again before a sleeping call wakes up.
        const int generation = agent->m_downloadGeneration;
        const int running = ++agent->m_concurrentDownloads;
        agent->m_mostConcurrentDownloads = std::max(agent->m_mostConcurrentDownloads, running);
        // With a limit of 3, the first two calls see 1 and 2 and wait at generation 0. The third
        // sees 3 and raises the generation to 1, so all three go on and the recorded peak is 3.
        // With the default limit of 1 no call waits.
        if (running >= agent->m_holdDownloadsAt) {
          ++agent->m_downloadGeneration;
          agent->m_changed.notify_all();
        } else {
          // After five seconds the call goes on alone, so a client that never reaches the expected
          // overlap shows a lower peak instead of hanging the test.
          agent->m_changed.wait_for(lock, std::chrono::seconds(5),
                                    [&] { return agent->m_downloadGeneration != generation || agent->m_stopping; });
        }
        --agent->m_concurrentDownloads;
        // Looked up only after the wait: the mutex was free during it, and the packages may have
        // been replaced or cleared. A refusal is thus decided after the hold, and refused calls
        // count towards the overlap.
        const auto it = agent->m_packages.find(request->id());
        if (it != agent->m_packages.end() && it->second.refuseDownload)
          return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, *it->second.refuseDownload);
        // An id the agent does not know is accepted with OK but changes nothing.
        if (agent->m_finishDownloads && it != agent->m_packages.end()) {
          it->second.package.set_availability(cv::Package::PACKAGE_AVAILABILITY_STATUS_READY_TO_IMPORT);
          cv::DownloadingPackageState done;
          done.set_package_id(request->id());
          done.set_revision_number(request->revision_number());
          // Both sizes come from the package details, so the entry reads as complete. It is
          // appended, not merged, so downloading the same package again adds a second entry.
          done.set_total_size(it->second.package.details().size());
          done.set_downloaded_size(it->second.package.details().size());
          agent->m_downloading.push_back(done);
        }
        return grpc::Status::OK;
      }
      QuaselTestAgent* agent;
    } packages;

    struct Path final : cv::PathAPI::Service {
      explicit Path(QuaselTestAgent* a) : agent(a) {}
      grpc::Status ResolveFilePaths(grpc::ServerContext* context, const cv::ResolveFilePathsRequest* request,
                                    cv::ResolveFilePathsResponse* response) override {
        std::lock_guard<std::mutex> lock(agent->m_mutex);
        agent->m_resolutions.push_back(*request);
        if (auto failure = agent->seen(context, "ResolveFilePaths")) return *failure;
        const PackageEntry* entry = agent->packageOf(request->package_id());
        // Paths set by the test are returned as they are, whatever tokens were asked for, which
        // lets a test answer with missing or unresolved ones.
        if (entry && entry->paths) {
          for (const cv::FilePath& p : *entry->paths) *response->add_paths() = p;
          return grpc::Status::OK;
        }
        // Also used when the package is unknown. For package p1 and token a.png the path is
        // /lib/p1/a.png, marked as resolved.
        for (const std::string& token : request->tokens()) {
          cv::FilePath* p = response->add_paths();
          p->set_token(token);
          p->set_absolute("/lib/" + request->package_id() + "/" + token);
          p->set_resolved(true);
        }
        return grpc::Status::OK;
      }
      QuaselTestAgent* agent;
    } path;
  };

  // Guards the members below that handlers and the test share, up to the two objects at the end.
  // It is mutable so that the const getters can lock it.
  mutable std::mutex m_mutex;
  // Shared by all kinds of events, so signals go to all waiters and each one checks its own
  // condition again.
  std::condition_variable m_changed;
  State m_state;
  bool m_stopping = false;
  std::deque<cv::WaitForImportResponse> m_outgoing;
  // Empty while no end has been requested; a set value is used up by one stream.
  std::optional<grpc::Status> m_endImport, m_endAvailability;
  std::vector<cv::WaitForImportRequest> m_importStreams;
  std::vector<cv::UpdateImporterRequest> m_updates;
  int m_availabilityStreams = 0;
  std::map<std::string, PackageEntry> m_packages;
  std::map<std::string, grpc::Status> m_failures;
  std::vector<CallSeen> m_calls;
  std::vector<cv::ImportRequest> m_imports;
  std::vector<cv::ResolveFilePathsRequest> m_resolutions;
  std::vector<cv::FindPackageByIdRequest> m_lookups;
  std::vector<cv::FindAllRepresentationsRequest> m_representationQueries;
  std::vector<cv::DownloadPackageRequest> m_downloads;
  std::deque<cv::WaitForAvailabilityStatusChangeResponse> m_availabilityOutgoing;
  std::vector<cv::DownloadingPackageState> m_downloading;
  bool m_echoImports = false;
  bool m_finishDownloads = false;
  int m_holdDownloadsAt = 1;
  int m_concurrentDownloads = 0;
  int m_mostConcurrentDownloads = 0;
  int m_downloadGeneration = 0;
  int m_stateQueries = 0;
  // Declared before the server and therefore destroyed after it, because the server keeps plain
  // pointers to these services without owning them.
  Services m_services;
  std::unique_ptr<grpc::Server> m_server;
};

}  // namespace apptest
