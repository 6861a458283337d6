#pragma once
// What a light needs of the IES profile library: load a profile file by
// path, share and release its entry, and read the profile's summary. The
// light holds its entry through a counted handle. The hub's library stands
// behind this interface (light_ies_library.cpp).
#include <cstdint>

#include "utils/char_string.h"

namespace zvdx {

class AdvancedPathResolver;
class IESManager;

// The summary of a profile the light properties show: luminous-opening
// shape code and sizes in meters, and the three fluxes.
struct LightIESInfo {
  int32_t shape = 0;
  float width = 0.0f;
  float length = 0.0f;
  float height = 0.0f;
  float diameter = 0.0f;
  float prescribedFlux = 0.0f;
  float integratedFlux = 0.0f;
  float maxIntensity = 0.0f;
};

class LightIESLibrary {
 public:
  virtual ~LightIESLibrary() = default;
  // The entry of the file, with one reference added; -1 when none can be made.
  virtual int32_t load(const char* path, const AdvancedPathResolver* resolver) = 0;
  virtual void addReference(int32_t index) = 0;
  // Drops one reference; indices outside the table are ignored.
  virtual void release(int32_t index) = 0;
  // The entry exists and its file was read.
  virtual bool isValid(int32_t index) const = 0;
  // The entry's summary; all zero for an index outside the table.
  virtual LightIESInfo getInfo(int32_t index) const = 0;
};

// A counted reference to one entry; copies add a reference, destruction
// drops it.
class LightIESHandle {
 public:
  LightIESHandle() = default;
  // Takes over a reference the library already counted.
  LightIESHandle(LightIESLibrary* owner, int32_t entry) : library(owner), index(entry) {}
  LightIESHandle(const LightIESHandle& other);
  LightIESHandle& operator=(const LightIESHandle& other);
  ~LightIESHandle() { release(); }

  bool empty() const { return !library || index == -1; }
  bool isValid() const { return !empty() && library->isValid(index); }
  // The entry's summary, all zero for an empty handle.
  LightIESInfo info() const { return empty() ? LightIESInfo() : library->getInfo(index); }
  // Drops the reference; the handle becomes empty.
  void release();

  LightIESLibrary* library = nullptr;
  int32_t index = -1;
};

// The hub's IES library behind the light's interface: entries keyed by the
// resolved path, read and summarised once each.
class HubIESLibrary final : public LightIESLibrary {
 public:
  explicit HubIESLibrary(IESManager* profiles) : cache(profiles) {}
  int32_t load(const char* path, const AdvancedPathResolver* resolver) override;
  void addReference(int32_t index) override;
  void release(int32_t index) override;
  bool isValid(int32_t index) const override;
  LightIESInfo getInfo(int32_t index) const override;

  IESManager* cache;  // null: no library, every load fails
};

}  // namespace zvdx
