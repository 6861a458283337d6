#pragma once
// The substitute asset-library agent behind a header without gRPC, so that
// the application tests' batches can use it: packages served from the
// test's files, the user-information check, and the real client connected
// to both.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QuaselClient;

namespace apptest {

class QuaselAgentPackages {
 public:
  // A package ready to import, whose one high-detail representation brings
  // the material file.
  struct Package {
    std::string name;
    // The first tag: "Materials", "3D Models" and so on.
    std::string tag;
    unsigned revision = 1;
    // Older revisions that still have the representation.
    std::vector<unsigned> olderRevisions;
    std::string materialFile;
    float origin[3] = {0, 0, 0};
    bool wall = false, ceiling = false;
  };
  static Package ready(const char* name, const char* tag, unsigned revision, const std::string& materialFile) {
    Package p;
    p.name = name;
    p.tag = tag;
    p.revision = revision;
    p.materialFile = materialFile;
    return p;
  }

  QuaselAgentPackages();
  ~QuaselAgentPackages();
  QuaselAgentPackages(const QuaselAgentPackages&) = delete;
  QuaselAgentPackages& operator=(const QuaselAgentPackages&) = delete;

  void serve(const std::string& id, const Package& package);
  // The agent knows no package any more.
  void withdrawAll();
  // The served package is not on this machine: `size` bytes to download. An
  // accepted download finishes at once; a failing one is refused with
  // "Unable to download".
  void makeMissing(const std::string& id, int64_t size, bool downloadFails);
  // Whether the user-information check finds a user signed in.
  void setSignedIn(bool signedIn);

  // The real client, connected to the agent: it returns once the client's
  // worker has asked for the agent's state (or a generous bound passed).
  std::unique_ptr<QuaselClient> makeClient();

  // What the agent was asked is counted from here on.
  void mark();
  // The revision of each representation lookup (an import) of the package.
  std::vector<unsigned> importedRevisions(const std::string& id) const;
  // The revision each lookup of the package asked for (0: none).
  std::vector<unsigned> lookedUpRevisions(const std::string& id) const;
  int downloads() const;
  // State queries, the download loop's refreshes among them.
  int stateQueries() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace apptest
