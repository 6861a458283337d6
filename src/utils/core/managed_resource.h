#pragma once
// Objects whose memory a resource manager may own, page out and reload.
// In-memory images take part only nominally; tiled levels and tiles
// override the paging operations.
#include <cstdint>

namespace ZUtils {

class ResidencyManager;
class ResidencyRecord;
class ManagedResource;

class Resource {
 public:
  // For a tile, the managed-resource part of its level; null otherwise.
  ManagedResource* handle = nullptr;
  // A number the owner gives the resource (a tiled level's mip level).
  int32_t index = 0;
  // Bit 0 set while an owner is recorded.
  int32_t flags = 0;
  // The manager's record of this resource, set through setOwner.
  ResidencyRecord* owner = nullptr;

  Resource() = default;
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;
  virtual ~Resource() = default;

  virtual int isPageable() { return 0; }
  // Makes the resource resident; the bytes it took.
  virtual int64_t pageIn(ResidencyManager* manager, int threadIndex, void* context) { return 0; }
  // Releases what pageIn took; the bytes released.
  virtual int64_t pageOut(ResidencyManager* manager, int threadIndex) { return 0; }
  virtual ResidencyRecord* getOwner() { return nullptr; }
  virtual void setOwner(ResidencyRecord* record) { setOwnedFlag(record); }
  virtual int64_t auxiliaryQuery() { return 0; }

 protected:
  void setOwnedFlag(const ResidencyRecord* record) { flags = record ? (flags | 1) : (flags & ~1); }
};

class ManagedResource : public Resource {
 public:
  ResidencyRecord* getOwner() override { return owner; }
  void setOwner(ResidencyRecord* record) override {
    owner = record;
    setOwnedFlag(record);
  }
};

}  // namespace ZUtils
