// The agent and the user-information server behind QuaselAgentPackages.
#include "app/packages/quasel_agent_packages.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/network/quasel_client_impl.h"
#include "app/network/quasel_test_agent.h"

namespace apptest {

// Serves packages from memory through a substitute agent and a one-route HTTP server, and hands
// out real clients connected to both. serve() builds an entry, gives it to the agent and keeps a
// copy, from which makeMissing() derives the variant that must be downloaded first. Counts are
// relative: mark() notes how much the agent has recorded so far and the query methods look only
// past that point. The HTTP thread reads the signed-in flag while the test's thread writes it,
// hence the atomic.
struct QuaselAgentPackages::Impl {
  QuaselTestAgent agent{QuaselTestAgent::State{}};
  std::map<std::string, QuaselTestAgent::PackageEntry> served;
  httplib::Server userInfo;
  int userInfoPort = 0;
  std::thread listener;
  std::atomic<bool> signedIn{true};
  size_t lookupsFrom = 0, representationsFrom = 0, downloadsFrom = 0;
  int stateQueriesFrom = 0;
};

QuaselAgentPackages::QuaselAgentPackages() : m(std::make_unique<Impl>()) {
  // The flag is read on each request, so setSignedIn() also affects clients made earlier.
  m->userInfo.Get("/api/v1/userinfo", [this](const httplib::Request&, httplib::Response& response) {
    response.status = m->signedIn ? 200 : 401;
    response.set_content(m->signedIn ? "{}" : "", "text/plain");
  });
  m->userInfoPort = m->userInfo.bind_to_any_port("127.0.0.1");
  m->listener = std::thread([this] { m->userInfo.listen_after_bind(); });
  m->agent.finishDownloads(true);
}

QuaselAgentPackages::~QuaselAgentPackages() {
  // Both servers stop before the join, because the listener thread returns only once its server
  // has stopped, and it uses members of Impl until then.
  m->agent.stop();
  m->userInfo.stop();
  if (m->listener.joinable()) m->listener.join();
}

void QuaselAgentPackages::serve(const std::string& id, const Package& package) {
  QuaselTestAgent::PackageEntry entry;
  cv::Package& p = entry.package;
  p.set_availability(cv::Package::PACKAGE_AVAILABILITY_STATUS_READY_TO_IMPORT);
  p.mutable_details()->set_name(package.name);
  p.mutable_details()->mutable_current_revision()->set_number(package.revision);
  // The package's own tag goes in first; Wall and Ceiling follow it, so the first label stays the
  // package's kind.
  p.mutable_details()->add_tags()->mutable_presentation()->set_label(package.tag);
  if (package.wall) p.mutable_details()->add_tags()->mutable_presentation()->set_label("Wall");
  if (package.ceiling) p.mutable_details()->add_tags()->mutable_presentation()->set_label("Ceiling");
  cv::Representation r;
  r.set_id("r1");
  r.add_targets(cv::Representation::TARGET_3D_HIGH);
  r.mutable_material()->mutable_file()->set_path("material.zvmat");
  entry.representations[package.revision] = {r};
  // Older revisions share the representation: revision 3 with older {1, 2} answers for 1, 2 and 3,
  // while 3 stays the current one.
  for (const unsigned older : package.olderRevisions) entry.representations[older] = {r};
  cv::FilePath path;
  path.set_token("material.zvmat");
  path.set_absolute(package.materialFile);
  path.set_resolved(true);
  entry.paths = std::vector<cv::FilePath>{path};
  cv::PlacementInfo placement;
  placement.mutable_origin()->set_x(package.origin[0]);
  placement.mutable_origin()->set_y(package.origin[1]);
  placement.mutable_origin()->set_z(package.origin[2]);
  placement.mutable_up_direction()->set_z(1);
  entry.placement = placement;
  // The copy has to come before the move below, which gives the entry away.
  m->served[id] = entry;
  m->agent.setPackage(id, std::move(entry));
  // Downloads of earlier rounds are not this package's.
  m->agent.setDownloading({});
}

void QuaselAgentPackages::withdrawAll() {
  // Both sides are cleared; a copy left here would let makeMissing() bring a withdrawn package
  // back.
  m->served.clear();
  m->agent.clearPackages();
}

void QuaselAgentPackages::makeMissing(const std::string& id, int64_t size, bool downloadFails) {
  // The identifier must have been served and not withdrawn since, as at() throws otherwise.
  // Working on a copy keeps the stored entry ready to import, so a later call does not inherit an
  // earlier refusal.
  QuaselTestAgent::PackageEntry entry = m->served.at(id);
  entry.package.set_availability(cv::Package::PACKAGE_AVAILABILITY_STATUS_READY_TO_DOWNLOAD);
  entry.package.mutable_details()->set_size(uint64_t(size));
  if (downloadFails) entry.refuseDownload = "Unable to download";
  m->agent.setPackage(id, std::move(entry));
  m->agent.setDownloading({});
}

void QuaselAgentPackages::setSignedIn(bool signedIn) { m->signedIn = signedIn; }

std::unique_ptr<QuaselClient> QuaselAgentPackages::makeClient() {
  QuaselClientSettings settings;
  settings.endpoints.grpcTarget = m->agent.target();
  settings.endpoints.userInfoPort = m->userInfoPort;
  // Read before the client exists. Its worker may ask at once, and a baseline taken later could
  // include that query, leaving the wait to run out its 30 seconds.
  const int before = m->agent.stateQueries();
  auto client = std::make_unique<QuaselClientImpl>(settings);
  // The worker's own state query, so that it is not taken for a refresh.
  m->agent.waitForStateQueriesAbove(before, std::chrono::seconds(30));
  mark();
  return client;
}

void QuaselAgentPackages::mark() {
  m->lookupsFrom = m->agent.lookups().size();
  m->representationsFrom = m->agent.representationQueries().size();
  m->downloadsFrom = m->agent.downloads().size();
  m->stateQueriesFrom = m->agent.stateQueries();
}

std::vector<unsigned> QuaselAgentPackages::importedRevisions(const std::string& id) const {
  std::vector<unsigned> out;
  const auto queries = m->agent.representationQueries();
  // With five recorded queries and a mark at 3, only those at 3 and 4 are looked at.
  for (size_t i = m->representationsFrom; i < queries.size(); ++i)
    if (queries[i].package_id() == id) out.push_back(queries[i].revision_number());
  return out;
}

std::vector<unsigned> QuaselAgentPackages::lookedUpRevisions(const std::string& id) const {
  std::vector<unsigned> out;
  const auto lookups = m->agent.lookups();
  for (size_t i = m->lookupsFrom; i < lookups.size(); ++i)
    if (lookups[i].id() == id) out.push_back(lookups[i].revision_number());
  return out;
}

int QuaselAgentPackages::downloads() const { return int(m->agent.downloads().size() - m->downloadsFrom); }

int QuaselAgentPackages::stateQueries() const { return m->agent.stateQueries() - m->stateQueriesFrom; }

}  // namespace apptest
