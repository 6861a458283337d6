#pragma once
// The client's gRPC side: the channel with its four stubs, replaced as one
// set, and the completion queue of the worker's two streams.
#include <grpcpp/grpcpp.h>

#include <memory>
#include <mutex>
#include <string>

#include "quasel/v1beta2/application_state_api.grpc.pb.h"
#include "quasel/v1beta2/import_api.grpc.pb.h"
#include "quasel/v1beta2/packages_api.grpc.pb.h"
#include "quasel/v1beta2/path_api.grpc.pb.h"

namespace detail {

struct QuaselStubs {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<content::v1beta2::ApplicationStateAPI::Stub> applicationState;
  std::unique_ptr<content::v1beta2::ImportAPI::Stub> import;
  std::unique_ptr<content::v1beta2::PackagesAPI::Stub> packages;
  std::unique_ptr<content::v1beta2::PathAPI::Stub> path;
};

struct QuaselConnection {
  explicit QuaselConnection(std::string target) : target(std::move(target)) {}

  // A new channel and stubs; the old set lives on while a call holds it.
  void connectService();
  // The current set, shared for the duration of a call.
  std::shared_ptr<const QuaselStubs> stubs() const;

  const std::string target;
  // Only the worker thread uses the queue.
  grpc::CompletionQueue completionQueue;

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<const QuaselStubs> m_stubs;
};

// A failed status is logged as "Quasel RPC <name> error #<code>: <message>";
// true on success.
bool checkRpcStatus(const grpc::Status& status, const char* name);

}  // namespace detail
