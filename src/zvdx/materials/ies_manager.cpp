/*
 * Keeps a table of photometric profiles keyed by resolved path, so lights that name the same file
 * share one parsed and baked copy. A load first looks the path up; on a miss it parses the file,
 * takes a table index, fills the light properties and bakes the intensities into a texture.
 * Handles carry the manager and an index, and their copies and destructors drive the reference
 * count. The last release undoes the load: it removes the path, clears the entry in place and
 * returns the index to the free list for the next new path.
 */
#include "zvdx/materials/ies_manager.h"

#include <algorithm>
#include <cmath>

#include "utils/core/multi_threaded.h"
#include "utils/core/thread_manager.h"
#include "utils/core/timer.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/ies_profile.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/translation/simple_path_resolver.h"

namespace zvdx {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kFeetToMeters = 0.3048f;

// One texture row (an azimuth) per index; rows are written by one thread
// each and the profile is only read.
class IESTextureJob : public ZUtils::MultiThreadedFor {
 public:
  IESTextureJob(const IESProfile& profile, float* texels) : m_profile(profile), m_texels(texels) {}
  void processIndex(int r, int*, int, int) override { row(m_profile, m_texels, r); }
  static void row(const IESProfile& profile, float* texels, int r) {
    // The half-texel offset samples at texel centres: row 0 is at 0.5 / 256 of a turn, about 0.7
    // degrees, so no row sits on the seam at 0 and 360 degrees.
    const float phi = (float(r) + 0.5f) / float(kIESTexture2D) * 2.0f * kPi;
    for (int c = 0; c < kIESTexture2D; ++c) {
      const float theta = (float(c) + 0.5f) / float(kIESTexture2D) * kPi;
      // The vertical angle is measured from straight down: theta near 0 gives a direction near (0,
      // 0, -1), and theta near pi points up.
      const ZUtils::Vector d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), -std::cos(theta));
      texels[r * kIESTexture2D + c] = profile.evaluate(d, 2);
    }
  }

 private:
  const IESProfile& m_profile;
  float* m_texels;
};

// Logs "Loading IES file took ..." when the load took a millisecond or more.
struct IESLoadTimer {
  ZUtils::Timer timer;
  ~IESLoadTimer() {
    const int64_t ms = timer.elapsed(ZUtils::Timer::kMilliseconds);
    if (ms > 0) logDebug(&logHandler, "%s took %d milliseconds to execute.", "Loading IES file", int(ms));
  }
};

// Needs a classified profile. The signs of the sizes have already been turned into the shape code,
// so only magnitudes are kept here; a width of -2 feet becomes 0.6096 meters.
void fillInfo(IESProfileInfo& info, IESProfile& profile) {
  const float scale = profile.feet() ? kFeetToMeters : 1.0f;
  const float W = std::fabs(profile.width * scale), L = std::fabs(profile.length * scale),
              H = std::fabs(profile.height * scale);
  // Fields that the shape does not use stay zero.
  info = {};
  info.shape = profile.shape();
  switch (info.shape) {
    case kIESCircle:
    case kIESSphere: info.diameter = W; break;
    case kIESVerticalCylinder:
      info.diameter = W;
      info.height = H;
      break;
    case kIESCylinderAlongLength:
      info.diameter = H;
      info.length = L;
      break;
    case kIESCylinderAlongWidth:
      info.diameter = H;
      info.width = W;
      break;
    default:
      info.width = W;
      info.length = L;
      info.height = H;
      break;
  }
  info.prescribedFlux = profile.lumens;
  info.integratedFlux = profile.integratedFlux();
  info.maxIntensity = profile.maxIntensity;
}

}  // namespace

IESHandle::IESHandle(const IESHandle& other) : manager(other.manager), index(other.index), owning(other.owning) {
  if (manager) manager->addReference(index);
}

IESHandle& IESHandle::operator=(const IESHandle& other) {
  // The new reference is taken before the old one is dropped. When a handle with the last
  // reference is assigned to itself, the count goes 1, 2, 1 instead of reaching 0 and freeing the
  // entry.
  if (other.manager) other.manager->addReference(other.index);
  IESManager* const otherManager = other.manager;  // `other` may be this handle
  const int32_t otherIndex = other.index;
  const bool otherOwning = other.owning;
  release();
  manager = otherManager;
  index = otherIndex;
  owning = otherOwning;
  return *this;
}

// Clearing the manager makes a second call do nothing, so the destructor may follow an explicit
// release.
void IESHandle::release() {
  if (manager && index != -1) manager->release(index);
  manager = nullptr;
  index = -1;
}

IESManager::IESManager(ZUtils::ThreadManager* threadManager, TextureManager* textureManager)
    : threadManager(threadManager), textureManager(textureManager) {}

IESManager::~IESManager() {
  // Handles hold a plain pointer to the manager, so they must be released before it is destroyed.
  for (Entry* e : entries) delete e;
}

// Entries are allocated one by one, so pointers and references to them stay valid when the table
// grows.
void IESManager::reserveEntries(int32_t count) {
  while (entries.count < count) entries.append(new Entry);
}

const IESManager::Entry* IESManager::entry(int32_t index) const {
  return index >= 0 && index < entries.count ? entries[index] : nullptr;
}

void IESManager::addReference(int32_t index) {
  if (index >= 0 && index < entries.count) ++entries[index]->refCount;
}

bool IESManager::isValid(const IESHandle& handle) const {
  const Entry* e = entry(handle.index);
  return e && !e->failed;
}

const IESProfileInfo* IESManager::getInfo(const IESHandle& handle) const {
  const Entry* e = entry(handle.index);
  return e ? &e->info : &defaultEntry.info;
}

IESHandle IESManager::load(const char* path, SimplePathResolver* resolver) {
  const ZUtils::CharString resolved =
      resolver ? resolver->resolvePath(path, nullptr) : ZUtils::CharString(path);
  const char* key = resolved.ptr() ? resolved.ptr() : "";
  if (auto it = byPath.find(key); it != byPath.end()) {
    const int32_t index = it.value();
    // Counted by hand because this handle constructor adopts a reference and does not add one.
    ++entries[index]->refCount;
    return IESHandle(this, index, true);
  }

  // Started after the lookup, so hits are not timed; its destructor reports on failed loads too.
  IESLoadTimer timer;
  IESProfile profile;
  profile.threadManager = threadManager;
  const ZUtils::ErrorCode error = profile.load(*key ? key : nullptr);
  if (error && *key) logError(&logHandler, "Error loading IES file '%s' : %s", key, error.toString().ptr());

  int32_t index;
  // With indices 0, 1 and 2 in use, releasing 1 makes the next new path take 1 again, not 3.
  if (freeIndices.count > 0) {
    index = freeIndices[freeIndices.count - 1];
    freeIndices.removeLast();
  } else {
    index = nextIndex++;
  }
  ++liveCount;
  highestIndex = std::max(highestIndex, index);
  reserveEntries(index + 1);
  byPath[key] = index;
  Entry& e = *entries[index];
  e.path = resolved;
  e.refCount = 1;
  // The info stays all zero here, since a new or released entry has no sizes left in it.
  if (error) {
    e.failed = true;
    return IESHandle(this, index, true);
  }

  e.failed = false;
  fillInfo(e.info, profile);
  // Intensity then depends on the vertical angle alone, so a single row of 1024 floats (4 KB)
  // replaces 256 x 256 (256 KB).
  e.oneDimensional = profile.photometricType == 1 && (profile.flags & kIESRotational) && profile.rotation == 0.0f &&
                     profile.rotated == 0;
  const int width = e.oneDimensional ? kIESTexture1D : kIESTexture2D;
  const int height = e.oneDimensional ? 1 : kIESTexture2D;
  // Read by shaders only; the upload pass makes its GPU copies.
  if (textureManager) e.texture = textureManager->createTexture(width, height, 1, 32, false, nullptr, false, true);
  // Without a texture the entry still counts as loaded and its info can be used.
  if (!e.texture.empty()) {
    ZUtils::PtrArray<float> texels(width * height);
    if (texels.data()) {
      bakeProfile(profile, e.oneDimensional, texels.data(), threadManager);
      textureManager->setTexturePixels(e.texture, texels, width * 4);
    }
  }
  return IESHandle(this, index, true);
}

void IESManager::bakeProfile(const IESProfile& profile, bool oneDimensional, float* texels,
                             ZUtils::ThreadManager* threadManager) {
  if (oneDimensional) {
    for (int i = 0; i < kIESTexture1D; ++i) {
      const float theta = (float(i) + 0.5f) / float(kIESTexture1D) * kPi;
      // Any azimuth would do for a symmetric profile; y = 0 fixes it at zero.
      texels[i] = profile.evaluate({std::sin(theta), 0.0f, -std::cos(theta)}, 2);
    }
    return;
  }
  IESTextureJob job(profile, texels);
  if (threadManager)
    ZUtils::MultiThreadedFor::runOnPool(&job, threadManager, kIESTexture2D, std::max(1, ZUtils::getNumThreads()),
                                        nullptr, 0);
  else
    for (int r = 0; r < kIESTexture2D; ++r) IESTextureJob::row(profile, texels, r);
}

void IESManager::release(int32_t index) {
  if (index < 0 || index >= entries.count) return;
  Entry& e = *entries[index];
  // Going on would put the index on the free list twice, and two paths would then share one entry.
  if (e.refCount <= 0) return;  // a stray release of a free entry
  if (--e.refCount > 0) return;
  // The key is read from the entry, so this must come before the path is cleared.
  byPath.erase(e.path.ptr() ? e.path.ptr() : "");
  e.path = ZUtils::CharString();
  e.info = {};
  e.oneDimensional = false;
  e.texture.release();
  e.failed = false;
  freeIndices.append(index);
  --liveCount;
}

}  // namespace zvdx
