#pragma once
// Channels of one voxel build, owned until the geometry takes them: every
// early return frees what the build made so far.
#include "utils/core/table.h"
#include "utils/mesh/mesh_cache_format.h"
#include "utils/mesh/mesh_voxel.h"

// Named, not anonymous: the builds' lambdas capture these.
namespace ZUtils::alembicbuild {

struct ChannelList {
  Table<MeshChannel> items;
  ChannelList() = default;
  ChannelList(const ChannelList&) = delete;
  ~ChannelList() {
    for (MeshChannel& c : items) c.freeData();
  }
  void add(const MeshChannel& c) { items.append(c); }
};

// A channel that frees its data unless it was handed to the list.
struct PendingChannel : MeshChannel {
  PendingChannel() = default;
  PendingChannel(const PendingChannel&) = delete;
  ~PendingChannel() { freeData(); }
  void moveTo(ChannelList& list) {
    list.add(*this);
    data = nullptr;
    flags &= ~MeshCache::kOwnsData;
  }
};

}  // namespace ZUtils::alembicbuild
