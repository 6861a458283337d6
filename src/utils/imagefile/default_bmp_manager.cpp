/*
 * Keeps one reference-counted entry per request key and loads, shares, revalidates and unloads the
 * pixel buffer behind it. getBitmap finds or makes the entry, loadBitmap gives it a buffer,
 * getBufferFor hands that to lookups, and releaseBitmap drops the reference. An entry owns its
 * buffer or borrows that of another entry with the same stored image hash. The table's lock guards
 * the table and changes of the counts, while each entry's own lock guards its load state.
 * Releasing a handle takes the table's lock, so unloading first detaches everything under the
 * entry's lock and releases it afterwards.
 */
#include "utils/imagefile/default_bmp_manager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/win32_error.h"
#include "utils/imagefile/bitmap_file_search.h"
#include "utils/core/c_string.h"
#include "utils/imagefile/def_multi_buffer.h"
#include "utils/core/file_system.h"
#include "utils/imagefile/image_file.h"
#include "utils/image/img_error.h"
#include "utils/core/lookup3.h"
#include "utils/core/memory_tag_guard.h"
#include "utils/imagefile/mip_map_buffer_factory.h"
#include "utils/core/progress_callback.h"
#include "utils/imagefile/sat_bmp_float_buf.h"
#include "utils/renderimage/zvimg_bmp_buffer.h"

namespace ZUtils {

// TileKeyCompare rejects keys on unequal hashes before it looks at their words, so equal bytes
// must hash alike everywhere; the fixed start value sees to that.
uint32_t hashBytes(const void* data, size_t length) { return hashlittle(data, length, 0); }

namespace {

// The name plus the settings that tell entries apart: "a.exr" with kind 0, filter 1, data window
// 1, no alpha, transfer 0 and gamma 1 gives "a.exr_f0_i1_d1_m0_cs0_g1.000000". getBitmap and
// BufferInfo::key must both build it here, or releaseBitmap could not find the entry again.
CharString makeKey(const char* name, int bufferKind, int filterMode, int dataWindowFlag, int alphaFromLuminance,
                   int transfer, float gamma) {
  char suffix[1024];
  ZUtils::snprintf(suffix, sizeof suffix, "_f%i_i%i_d%i_m%i_cs%i_g%f", bufferKind, filterMode, dataWindowFlag,
                   alphaFromLuminance, transfer, double(gamma));
  return CharString((std::string(name ? name : "") + suffix).c_str());
}

const char* textOf(const CharString& s) { return s.ptr() ? s.ptr() : ""; }

// On failure err gets the reason, ENOENT for a null or empty path; on success it is left alone, so
// the caller has to preset it.
bool opensForReading(const char* path, int* err) {
  FILE* f = path && *path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    if (err) *err = (path && *path) ? errno : ENOENT;
    return false;
  }
  std::fclose(f);
  return true;
}

}  // namespace

// ----- BufferInfo -----

CharString BufferInfo::key() const {
  return makeKey(requestedName.ptr(), bufferKind, filterMode, dataWindowFlag, alphaFromLuminance, transfer, gamma);
}

// Needs the entry's lock, since it rewrites fileName, fileTime and fileSize. A change is reported
// only for a reload: a file noted at 2048 bytes and now 4096 counts as changed, while a first load
// just records the values.
bool BufferInfo::resolvePath(ProgressCallback* logSink, bool reload, bool* changed) {
  DefaultBmpManager* m = manager;
  TransferAssetsCallback* resolver = m->pathResolver;
  // With a resolver the search starts again from the requested name, not from what an earlier call
  // left in fileName.
  if (resolver) fileName = requestedName;
  const CharString base = m->getSceneBasePath();
  bool found = findBitmapFile(fileName, logSink, base.ptr(), resolver);
  if (resolver)
    found = found ? resolver->assetFound(fileName.ptr(), this) : resolver->resolveMissingAsset(fileName, 0, reload, this);
  if (!found && m->getAbortOnMissingAsset() && logSink) {
    logSink->log(kLogLevelError, "Missing asset \"%s\"; aborting render", textOf(fileName));
    logSink->setAbort(1);
  }
  const int64_t time = getFileModificationTime(fileName.ptr());
  const int64_t size = getFileSize(fileName.ptr());
  if (changed) *changed = reload && (time != fileTime || size != fileSize);
  fileTime = time;
  fileSize = size;
  return found;
}

// Called by load with the entry's lock held. Null without an error means that nothing could be
// made, or that sharedSource was set; in the second case the reference behind source now belongs
// to this entry, and source is nulled so that load does not release it. A tagged name skips the
// file checks, because it is a template and not a path.
BmpFloatBuf* BufferInfo::createBuffer(int tags, ResidencyManager* residencyManager, ThreadManager* threadManager,
                                      BmpAttributeRegistry* registry, ProgressCallback* logSink, BufferInfo*& source,
                                      ErrorCode& error) {
  DefaultBmpManager* m = manager;
  BmpFloatBuf* made = nullptr;
  if (tags == 0) {
    resolvePath(logSink, false);
    int err = 0;
    if (!opensForReading(fileName.ptr(), &err)) {
      const win32::DWORD code = err ? win32::errorFromErrno(err, fileName.ptr()) : 0;
      const std::string text = code ? win32::systemMessage(code) : std::string("file does not exist");
      error = ErrorCode("BufferInfo::createBuffer", code ? int(code) : -1, "%s", text.c_str());
      return nullptr;
    }
    // The source found before the lock was taken: its buffer is shared when it has one.
    if (source && source->buffer.load(std::memory_order_acquire)) {
      sharedSource.store(source, std::memory_order_release);
      source = nullptr;
      return nullptr;
    }
  }
  MipMapBufferRequest params;
  params.residencyManager = residencyManager;
  params.threadManager = threadManager;
  params.tilePool = &m->tilePool;
  params.openFilePool = m->filePool;
  params.alphaFromLuminance = alphaFromLuminance;
  // The transfer function is attached once the buffer exists, because the automatic choice below
  // asks the buffer for its format.
  params.transfer = nullptr;
  params.log = logSink;
  auto setUp = [&](BmpFloatBuf* b) {
    if (auto* mip = dynamic_cast<MipMapBmpFloatBuf*>(b)) {
      mip->setInterpolation(filterMode);
      mip->setFilterType(lookupMode);
      mip->setFilterParams(lookupParams);
    }
  };
  // The argument is DefMultiBuffer's own kind, not bufferKind: entry kind 2 becomes 1, and the
  // default case becomes 2. tileBufferKind carries the entry's kind along for the tile requests.
  auto multi = [&](int kind) {
    auto* b = new DefMultiBuffer(kind, residencyManager, threadManager, registry, fileName.ptr(), m, userData,
                                 transfer, gamma);
    b->tileBufferKind = bufferKind;
    b->setFilterMode(filterMode);
    b->setLookupSettings(lookupMode, lookupParams);
    return b;
  };
  switch (bufferKind) {
    case 0:
    case -1:
      if (tags) {
        made = multi(0);
      } else {
        params.maxResolution = 0;
        made = createTiledMipMapBuffer(fileName.ptr(), params);
        if (made) setUp(made);
      }
      break;
    case 2:
      made = tags ? static_cast<BmpFloatBuf*>(multi(1)) : createSATBmpFloatBuf(fileName.ptr(), nullptr);
      break;
    case 3:
      made = tags ? static_cast<BmpFloatBuf*>(multi(3)) : ZVImgBmpBuffer::create(residencyManager, threadManager, 1);
      break;
    default:
      if (tags) {
        made = multi(2);
      } else {
        params.maxResolution = m->getTiledOption();
        made = createTiledMipMapBuffer(fileName.ptr(), params);
        if (made) setUp(made);
      }
      break;
  }
  // Gives back the function of an earlier attempt, so that the assignment below does not overwrite
  // a counted reference.
  if (transferObject) {
    m->releaseTransfer(transferObject);
    transferObject = nullptr;
  }
  if (!made || tags) return made;
  int mode = transfer;
  // A name part wins over the format. The tests are case-sensitive and their order matters:
  // "wood_lin_srgb.exr" also contains "_srgb", so the linear names are tested first and give raw.
  // "wood_srgb.exr" gives sRGB, and "wood.exr" falls back to bit 4 of the format class.
  if (mode == kTransferAuto) {
    mode = (made->getFormatClass() & 4) ? kTransferSRGB : kTransferRaw;
    bool byName = true;
    const char* n = textOf(fileName);
    if (std::strstr(n, "_lin_srgb") || std::strstr(n, "_lin_ap1"))
      mode = kTransferRaw;
    else if (std::strstr(n, "_srgb"))
      mode = kTransferSRGB;
    else if (std::strstr(n, "_raw"))
      mode = kTransferRaw;
    else
      byName = false;
    if (logSink)
      logSink->log(kLogLevelDebug, "Auto transfer function for file \"%s\" resolved to %s %s", n,
                   mode == kTransferSRGB ? "sRGB" : "raw",
                   byName ? "based on file name substring" : "based on file format");
  }
  transferObject = m->acquireTransfer({mode, gamma});
  made->setTransferFunction(transferObject);
  return made;
}

// Makes the buffer once and afterwards only reports the stored result. A failure is stored too and
// is not tried again until unload or revalidate clears loaded. The flag is tested again under the
// lock, because another thread can finish the load while this one waits or looks for a source.
ErrorCode& BufferInfo::load(ErrorCode& error, ResidencyManager* residencyManager, ThreadManager* threadManager,
                            BmpAttributeRegistry* registry, ProgressCallback* logSink) {
  // The error is copied under the lock, which load may already hold when it calls this, so the
  // lock has to be re-entrant. A success needs no lock.
  auto finished = [&]() -> ErrorCode& {
    if (!loadFailed.load(std::memory_order_acquire)) {
      error.reset();
      return error;
    }
    ScopedCriticalSection guard(lock);
    error = loadError;
    return error;
  };
  if (loaded.load(std::memory_order_acquire)) return finished();
  DefaultBmpManager* m = manager;

  // The content-hash source is found, referenced and loaded before this
  // entry's lock is taken: the table's lock never nests inside an entry's.
  BufferInfo* source = nullptr;
  {
    CharString name;
    {
      ScopedCriticalSection guard(lock);
      if (loaded.load(std::memory_order_relaxed)) return finished();
      name = m->pathResolver ? requestedName : fileName;
    }
    {
      // This entry is no source while it looks for one.
      std::lock_guard hashGuard(hashLock);
      contentHash[0] = 0;
    }
    // Sharing is tried only for an entry with one plain file behind it: no tags, not kind 3, no
    // provider. A source comes back with a reference added, which this function has to pass on or
    // release.
    if (analyseBitmapTags(name.ptr(), nullptr, nullptr) == 0 && bufferKind != 3 &&
        !m->providerFor(name.ptr(), userData)) {
      const CharString base = m->getSceneBasePath();
      if (findBitmapFile(name, nullptr, base.ptr(), nullptr)) {
        char hash[41] = {};
        if (getStoredImageHash(name.ptr(), hash, sizeof hash) && hash[0]) source = m->findSharedBuffer(this, hash);
      }
    }
    // The source may have been requested but not loaded yet, and createBuffer borrows from it only
    // when it has a buffer. Its error is not passed on, since without that buffer this entry makes
    // its own.
    if (source) {
      ErrorCode ignored;
      source->load(ignored, residencyManager, threadManager, registry, logSink);
    }
  }

  {
    ScopedCriticalSection guard(lock);
    if (loaded.load(std::memory_order_relaxed)) {
      // Someone else loaded it meanwhile.
    } else if (logSink && logSink->getAbort()) {
      // An abort marks the entry as loaded without trying, so later calls return at once until the
      // flag is cleared.
      loaded.store(1, std::memory_order_release);
    } else {
      MemoryTagGuard tag(1);
      owner = m;
      error.reset();
      bool fromBufferLoad = false, providerMade = false;
      if (!buffer.load(std::memory_order_relaxed) && !sharedSource.load(std::memory_order_relaxed)) {
        const int tags = analyseBitmapTags(fileName.ptr(), nullptr, nullptr);
        tagFlags.store(tags, std::memory_order_relaxed);
        BmpBufferProvider* provider = m->providerFor(fileName.ptr(), userData);
        BmpFloatBuf* made = nullptr;
        if (provider && tags) {
          auto* multi = new DefMultiBuffer(4, residencyManager, threadManager, registry, fileName.ptr(), m, userData,
                                           transfer, gamma);
          multi->tileBufferKind = bufferKind;
          made = multi;
        } else if (provider) {
          resolvePath(logSink, false);
          made = provider->createBuffer(fileName.ptr(), userData, residencyManager, threadManager, logSink);
          providerMade = true;
        } else {
          made = createBuffer(tags, residencyManager, threadManager, registry, logSink, source, error);
        }
        // Stored before buffer, whose release store then makes both visible to a reader that
        // acquires buffer. getBufferFor reads multiBuffer relaxed and depends on this order.
        multiBuffer.store(tags ? dynamic_cast<MultiBuffer*>(made) : nullptr, std::memory_order_relaxed);
        buffer.store(made, std::memory_order_release);
      }
      BmpFloatBuf* own = buffer.load(std::memory_order_relaxed);
      if (own && !sharedSource.load(std::memory_order_relaxed)) {
        own->loadFile(error, fileName.ptr(), layerNames.ptr(), layerOptions.ptr(), logSink, dataWindowFlag);
        if (error.code()) {
          fromBufferLoad = true;
        } else {
          // Alpha from luminance applies only when no layer names or options are given. A compact
          // copy takes over the transfer function and replaces the buffer before the steps below,
          // so these act on the buffer that stays.
          const bool alphaPass = alphaFromLuminance && layerNames.isEmpty() && layerOptions.isEmpty();
          if (BmpFloatBuf* compact = own->makeCompactCopy(alphaPass ? 1 : 0)) {
            if (logSink) {
              char newName[50] = {}, oldName[50] = {};
              const char* n1 = compact->getName(newName, 50);
              const char* n0 = own->getName(oldName, 50);
              logSink->log(kLogLevelDebug, "Optimized bitmap buffer for file \"%s\": %s from %s", textOf(fileName), n1,
                           n0);
            }
            compact->setTransferFunction(transferObject);
            own->freeMem();
            delete own;
            own = compact;
            buffer.store(own, std::memory_order_release);
          }
          if (alphaPass) own->alphaFromLuminance();
          own->prepareFiltering(bufferKind > 0 ? 1 : 0);
        }
      }
      // Some makers return nothing and set no error; this turns that case into a reported failure.
      if (!currentBuffer() && !error.code()) error = makeImgError(kImgErrorCannotOpen);
      if (logSink) {
        // Kept for unload and revalidate, which get no sink of their own, so the sink has to stay
        // valid as long as the entry is loaded.
        log = logSink;
        if (error.code()) {
          char text[512];
          error.toString(text, sizeof text);
          logSink->log(quiet == 0 || fromBufferLoad ? kLogLevelWarning : kLogLevelDebug,
                       "Bitmap file \"%s\" failed to load: %s", textOf(fileName), text);
        } else if (!providerMade) {
          const int level = quiet == 0 ? kLogLevelInfo : kLogLevelProgress;
          if (BufferInfo* s = sharedSource.load(std::memory_order_relaxed)) {
            CharString sourceName;
            {
              // The locks nest as entry first, then its source, here and in unload. Code that
              // takes both has to keep this order.
              ScopedCriticalSection sourceGuard(s->lock);
              sourceName = s->fileName;
            }
            logSink->log(level, "Bitmap file \"%s\" references \"%s\".", textOf(fileName), textOf(sourceName));
          } else {
            logSink->log(level, "Bitmap file \"%s\" loaded.", textOf(fileName));
          }
        }
      }
      loadError = error;
      loadFailed.store(error.code() ? 1 : 0, std::memory_order_relaxed);
      // Stored last with release order, so a thread that sees loaded set also sees the buffer, the
      // error and loadFailed.
      loaded.store(1, std::memory_order_release);
    }
  }
  // A source that was found but not taken goes back, outside the lock.
  if (source) m->releaseBitmap(source);
  return finished();
}

// A negative maxRefs unloads whatever the count. Otherwise the count is tested under the lock, so
// a reference taken after the caller looked keeps the entry loaded; releaseBitmap passes 0 and
// unloadIfUnused 1. The state is moved into locals and reset, so the entry can load anew while the
// old buffer is being freed.
void BufferInfo::unload(int maxRefs) {
  BufferInfo* source = nullptr;
  BmpFloatBuf* doomed = nullptr;
  TransferFunction* transferToRelease = nullptr;
  DefaultBmpManager* m = manager;
  ProgressCallback* logSink = nullptr;
  CharString name, sourceName;
  {
    ScopedCriticalSection guard(lock);
    if (maxRefs >= 0 && refCount.load() > maxRefs) return;
    source = sharedSource.exchange(nullptr);
    if (source) {
      ScopedCriticalSection sourceGuard(source->lock);
      sourceName = source->fileName;
    } else {
      multiBuffer.store(nullptr, std::memory_order_relaxed);
      doomed = buffer.exchange(nullptr);
      if (doomed) {
        // Keeps findSharedBuffer from choosing this entry until a later load publishes a hash
        // again.
        std::lock_guard hashGuard(hashLock);
        contentHash[0] = 0;
      }
      transferToRelease = transferObject;
      transferObject = nullptr;
    }
    logSink = owner ? log : nullptr;
    name = fileName;
    owner = nullptr;
    loadError.reset();
    loadFailed.store(0, std::memory_order_relaxed);
    loaded.store(0, std::memory_order_release);
  }
  // Buffers and references go after the lock is dropped: a multi-file
  // bitmap releases its tiles through the table's lock.
  if (source) {
    if (logSink)
      logSink->log(kLogLevelDebug, "Bitmap file \"%s\" unreferenced by \"%s\".", textOf(sourceName), textOf(name));
    m->releaseBitmap(source);
  }
  if (doomed) {
    doomed->freeMem();
    delete doomed;
    if (logSink) logSink->log(kLogLevelDebug, "Bitmap file \"%s\" unloaded.", textOf(name));
  }
  // Comes after the buffer is deleted, because the buffer was given this pointer.
  if (transferToRelease) m->releaseTransfer(transferToRelease);
}

// ----- DefaultBmpManager -----

DefaultBmpManager::DefaultBmpManager(ProgressCallback* log, int keep, TransferAssetsCallback* resolver)
    : keepUnreferenced(keep), pathResolver(resolver) {
  if (log) {
    if (const char* v = std::getenv("ZORV_MAX_OPEN_FILES"))
      log->log(kLogLevelInfo, "Bitmap manager created, ZORV_MAX_OPEN_FILES=%s", v);
    else
      log->log(kLogLevelInfo, "Bitmap manager created.");
  }
}

DefaultBmpManager::~DefaultBmpManager() {
  // Entries go first, since unloading gives back their transfer functions; the loop deletes what
  // is still left.
  unloadAll(1);
  for (TransferFunction* t : m_transfers) delete t;
}

PluginInterface* DefaultBmpManager::queryInterface(uint64_t id) {
  if (id == SceneBasePathInterface::getInterfaceID()) return static_cast<SceneBasePathInterface*>(this);
  if (id == BmpManagerLockBufferAccess::getInterfaceID()) return static_cast<BmpManagerLockBufferAccess*>(this);
  if (id == BmpManagerAddRefToHandle::getInterfaceID()) return static_cast<BmpManagerAddRefToHandle*>(this);
  return PluginBase::newInterface(id);
}

// Fields of higher request versions are read only when the version says they exist; otherwise
// defaults apply. Layer names, lookup settings, quiet and userData are not in the key, so a
// request that matches an existing entry gets it with the values of the first request. A returned
// handle carries one reference, to be given back with releaseBitmap.
BmpHandle* DefaultBmpManager::getBitmap(const BmpRequest* r) {
  if (!r || !r->fileName) return nullptr;
  const int lookupMode = r->version >= 2 ? r->lookupMode : 0;
  const FilterParams lookupParams = r->version >= 2 ? r->lookupParams : FilterParams();
  const int quiet = r->version >= 3 ? r->quiet : 0;
  const int transfer = r->version >= 4 ? r->transfer : 0;
  const float gamma = r->version >= 4 ? r->gamma : 1.0f;
  const CharString key =
      makeKey(r->fileName, r->bufferKind, r->filterMode, r->dataWindowFlag, r->alphaFromLuminance, transfer, gamma);
  // Held over both the search and the insertion, so two threads asking for the same key get the
  // same entry.
  ScopedCriticalSection guard(m_entriesLock);
  auto it = m_entries.find(key.ptr());
  if (it != m_entries.end()) {
    BufferInfo* e = m_entries.value(it.index());
    e->refCount.fetch_add(1);
    return e;
  }
  auto* e = new BufferInfo;
  e->manager = this;
  e->fileName = r->fileName;
  e->requestedName = r->fileName;
  e->bufferKind = r->bufferKind;
  e->filterMode = r->filterMode;
  e->lookupMode = lookupMode;
  e->lookupParams = lookupParams;
  e->quiet = quiet;
  e->transfer = transfer;
  e->gamma = gamma;
  if (r->layerNames) e->layerNames = r->layerNames;
  if (r->layerOptions) e->layerOptions = r->layerOptions;
  e->dataWindowFlag = r->dataWindowFlag;
  e->alphaFromLuminance = r->alphaFromLuminance;
  e->userData = r->userData;
  e->refCount.store(1);
  m_entries.findOrInsert(key.ptr(), e);
  return e;
}

// Only the call that drops the last reference goes past the count. The entry is destroyed if it
// has userData and unreferenced entries are not kept. Otherwise it stays in the table: unloaded,
// or with keepUnreferenced still loaded as long as its file is unchanged. This work waits until
// the table's lock is dropped, because unload can come back here for a source or for tiles.
void DefaultBmpManager::releaseBitmap(BmpHandle* handle) {
  if (!handle) return;
  BufferInfo* e = entryOf(handle);
  bool destroy = false;
  {
    ScopedCriticalSection guard(m_entriesLock);
    if (e->refCount.fetch_sub(1) != 1) return;
    if (!keepUnreferenced.load() && e->userData) {
      // Only the table's own entry is destroyed; one taken out by unloadAll belongs to it.
      const CharString key = e->key();
      auto it = m_entries.find(key.ptr());
      if (it != m_entries.end() && m_entries.value(it.index()) == e) {
        m_entries.erase(key.ptr());
        destroy = true;
      }
    }
  }
  if (destroy) {
    e->unload();
    delete e;
    return;
  }
  if (keepUnreferenced.load()) {
    if (e->tagFlags.load() == 0) revalidate(e);
    return;
  }
  // A new reference taken meanwhile keeps it loaded.
  e->unload(0);
}

// Takes no lock itself and reads only atomics. With a context, a multi-file bitmap gives the
// buffer of the chosen tile and may change uv; without one it gives the multi-file buffer itself.
BmpFloatBuf* DefaultBmpManager::getBufferFor(BmpHandle* handle, float uv[2], BmpEvalContext* context) {
  if (!handle) return nullptr;
  BufferInfo* e = entryOf(handle);
  BmpFloatBuf* b = e->currentBuffer();
  if (b && context)
    if (MultiBuffer* multi = e->multiBuffer.load(std::memory_order_relaxed)) return multi->selectBuffer(uv, context);
  return b;
}

BmpFloatBuf* DefaultBmpManager::getBuffer(BmpHandle* handle) {
  return handle ? entryOf(handle)->currentBuffer() : nullptr;
}

// The added references keep the entries alive once the table's lock is dropped. Callers cannot
// hold that lock throughout, because their work reaches releaseBitmap, which takes it again. Pair
// each call with unpin.
std::vector<BufferInfo*> DefaultBmpManager::pinAll() {
  std::vector<BufferInfo*> all;
  ScopedCriticalSection guard(m_entriesLock);
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    BufferInfo* e = m_entries.value(it.index());
    e->refCount.fetch_add(1);
    all.push_back(e);
  }
  return all;
}

void DefaultBmpManager::unpin(const std::vector<BufferInfo*>& entries) {
  // A reference dropped by its holder while the entry was pinned takes effect here.
  for (BufferInfo* e : entries) releaseBitmap(e);
}

// There are three cases. A tagged name gives up its tiles, so their files are looked up anew. A
// plain entry with a buffer, own or borrowed, is unloaded if its file's time or size changed. One
// without a buffer forgets its last result, so the next load tries again.
void DefaultBmpManager::revalidate(BufferInfo* e) {
  bool changed = false;
  MultiBuffer* multi = nullptr;
  std::vector<BmpHandle*> tiles;
  {
    ScopedCriticalSection guard(e->lock);
    BmpFloatBuf* b = e->buffer.load(std::memory_order_relaxed);
    if (e->tagFlags.load() != 0) {
      if (b) multi = dynamic_cast<MultiBuffer*>(b);
    } else if (b || e->sharedSource.load()) {
      e->resolvePath(e->log, true, &changed);
    } else {
      e->loadError.reset();
      e->loadFailed.store(0);
      e->loaded.store(0, std::memory_order_release);
    }
    // Done under the entry's lock, since unload needs the same lock before it can detach and
    // delete the multi-file buffer.
    if (multi) tiles = multi->takeTiles();
  }
  // The tiles are released (not only forgotten), after the entry's lock is dropped.
  for (BmpHandle* t : tiles) releaseBitmap(t);
  if (changed) e->unload();
}

void DefaultBmpManager::revalidateBitmap(BmpHandle* handle) {
  if (handle) revalidate(entryOf(handle));
}

void DefaultBmpManager::revalidatePaths() {
  const std::vector<BufferInfo*> all = pinAll();
  for (BufferInfo* e : all) revalidate(e);
  unpin(all);
}

void DefaultBmpManager::revalidateAll() {
  const std::vector<BufferInfo*> all = pinAll();
  for (BufferInfo* e : all) revalidate(e);
  // Needs its own pass, because a source can come after its borrower in the list. If B borrows
  // from A and A was unloaded above as changed, B still points at A and has to let go.
  for (BufferInfo* e : all) {
    BufferInfo* s = e->sharedSource.load();
    if (s && !s->loaded.load()) e->unload();
  }
  unpin(all);
}

// With deleteEntries the table is emptied first, so a releaseBitmap during unloading finds no
// entry to destroy. Entries are deleted only after all are unloaded, as one may still refer to
// another, and handles held elsewhere dangle from then on. Without it the entries are just pinned
// while they are unloaded.
void DefaultBmpManager::unloadAll(int deleteEntries) {
  std::vector<BufferInfo*> all;
  if (deleteEntries) {
    ScopedCriticalSection guard(m_entriesLock);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) all.push_back(m_entries.value(it.index()));
    m_entries = StringHashMap<BufferInfo*>(10, 0.8f, 0.25f);
  } else {
    all = pinAll();
  }
  for (BufferInfo* e : all) e->unload();
  if (deleteEntries) {
    // Unloading released every shared source and tile first.
    for (BufferInfo* e : all) delete e;
  } else {
    unpin(all);
  }
}

ErrorCode& DefaultBmpManager::loadBitmap(ErrorCode& error, BmpHandle* handle, ResidencyManager* residencyManager,
                                         ThreadManager* threadManager, BmpAttributeRegistry* registry,
                                         ProgressCallback* log) {
  if (!handle) {
    error = ErrorCode("DefaultBmpManager::loadBitmap", -1, "Invalid handle");
    return error;
  }
  return entryOf(handle)->load(error, residencyManager, threadManager, registry, log);
}

void DefaultBmpManager::unloadBitmap(BmpHandle* handle) {
  if (handle) entryOf(handle)->unload();
}

// Without a buffer the mode is only stored, and createBuffer applies it later. MultiBuffer has to
// be tested first, because it is a MipMapBmpFloatBuf as well and would match the second test.
void DefaultBmpManager::setFilterMode(BmpHandle* handle, int mode) {
  if (!handle) return;
  BufferInfo* e = entryOf(handle);
  ScopedCriticalSection guard(e->lock);
  if (e->filterMode == mode) return;
  e->filterMode = mode;
  BmpFloatBuf* b = e->buffer.load(std::memory_order_relaxed);
  if (auto* multi = dynamic_cast<MultiBuffer*>(b))
    multi->setFilterMode(mode);
  else if (auto* mip = dynamic_cast<MipMapBmpFloatBuf*>(b))
    mip->setInterpolation(mode);
}

void DefaultBmpManager::setLookupSettings(BmpHandle* handle, int mode, const FilterParams& p) {
  if (!handle) return;
  BufferInfo* e = entryOf(handle);
  ScopedCriticalSection guard(e->lock);
  const FilterParams& q = e->lookupParams;
  if (e->lookupMode == mode && q.blur == p.blur && q.gaussAlpha == p.gaussAlpha && q.maxAnisotropy == p.maxAnisotropy &&
      q.singleLevel == p.singleLevel)
    return;
  e->lookupMode = mode;
  e->lookupParams = p;
  BmpFloatBuf* b = e->buffer.load(std::memory_order_relaxed);
  if (auto* multi = dynamic_cast<MultiBuffer*>(b)) {
    multi->setLookupSettings(mode, p);
  } else if (auto* mip = dynamic_cast<MipMapBmpFloatBuf*>(b)) {
    mip->setFilterType(mode);
    mip->setFilterParams(p);
  }
}

int DefaultBmpManager::getTagFlags(BmpHandle* handle) { return handle ? entryOf(handle)->tagFlags.load() : 0; }

// Returns 0 for a provider already listed, so a single removal is enough to take it out.
int DefaultBmpManager::addBufferProvider(BmpBufferProvider* provider) {
  std::lock_guard guard(m_providersLock);
  if (std::find(m_providers.begin(), m_providers.end(), provider) != m_providers.end()) return 0;
  m_providers.push_back(provider);
  return 1;
}

// The last provider moves into the gap, which can change the order: removing the first of A, B, C
// leaves C, B, and providerFor then asks C before B.
void DefaultBmpManager::removeBufferProvider(BmpBufferProvider* provider) {
  std::lock_guard guard(m_providersLock);
  auto it = std::find(m_providers.begin(), m_providers.end(), provider);
  if (it == m_providers.end()) return;
  *it = m_providers.back();
  m_providers.pop_back();
}

// The first provider that accepts the file wins. takesFile runs inside the loop with the list
// locked, so it must not add or remove providers.
BmpBufferProvider* DefaultBmpManager::providerFor(const char* fileName, void* userData) {
  std::lock_guard guard(m_providersLock);
  for (BmpBufferProvider* p : m_providers)
    if (p->takesFile(fileName, userData)) return p;
  return nullptr;
}

// One reference is allowed, the caller's own. The unload tests the count again under the entry's
// lock.
int DefaultBmpManager::unloadIfUnused(BmpHandle* handle) {
  if (!handle) return 0;
  BufferInfo* e = entryOf(handle);
  {
    ScopedCriticalSection guard(m_entriesLock);
    if (e->refCount.load() > 1) return 0;
  }
  e->unload(1);
  return 1;
}

// Tries growing zero padding until a file is found: frame 7 is tried as 7, 07, 007 and on to
// 000007. If none is found, name stays as it was. name must have room for length characters, and a
// longer result is cut to length - 1 plus the ending zero.
int DefaultBmpManager::substituteFrameNumber(char* name, int length, int frame) {
  char digits[32];
  ZUtils::snprintf(digits, sizeof digits, "%d", frame);
  std::string number = digits;
  const std::string original = name;
  const CharString base = getSceneBasePath();
  for (;;) {
    std::string candidate;
    for (size_t i = 0; i < original.size();) {
      if (strncasecmp(original.c_str() + i, "<frameNum>", 10) == 0) {
        candidate += number;
        i += 10;
      } else {
        candidate += original[i++];
      }
    }
    CharString c(candidate.c_str());
    bool found = findBitmapFile(c, nullptr, base.ptr(), pathResolver);
    if (pathResolver) found = found ? pathResolver->assetFound(c.ptr(), nullptr) : pathResolver->resolveMissingAsset(c, 0, 0, nullptr);
    if (found) {
      // The candidate as searched, not the path it was found at.
      const size_t n = std::min(candidate.size(), size_t(std::max(length - 1, 0)));
      std::memcpy(name, candidate.c_str(), n);
      name[n] = 0;
      return 1;
    }
    if (number.size() > 5) return 0;
    number = "0" + number;
  }
}

// Returns 1 with the frame filled in when a file is found. Otherwise the tags are cut out and it
// returns 0, so "a.<frameNum>.exr" ends as "a..exr".
int DefaultBmpManager::resolveFrameTags(char* name, int length, int frame) {
  if (!name || length <= 0) return 0;
  if (substituteFrameNumber(name, length, frame)) return 1;
  std::string s = name;
  static const char kTail[] = ".<frameNum>";
  const size_t tail = sizeof kTail - 1;
  if (s.size() >= 11 && s.compare(s.size() - tail, tail, kTail) == 0) {
    // name.ext.<frameNum> becomes name.<frameNum>.ext
    const std::string stem = s.substr(0, s.size() - tail);
    const size_t from = s.size() >= 12 ? s.size() - 12 : 0;
    const size_t dot = stem.rfind('.', std::min(from, stem.size() - 1));
    // "a.exr.<frameNum>" has the stem "a.exr" with its last dot at index 1, so "a.<frameNum>.exr"
    // is tried. It is built in a separate buffer and reaches name only on success.
    if (dot != std::string::npos && dot >= 0) {
      std::string moved = stem.substr(0, dot) + ".<frameNum>" + stem.substr(dot);
      std::vector<char> buffer(size_t(length), 0);
      std::memcpy(buffer.data(), moved.c_str(), std::min(moved.size(), size_t(length - 1)));
      if (substituteFrameNumber(buffer.data(), length, frame)) {
        std::memcpy(name, buffer.data(), size_t(length));
        return 1;
      }
    }
  }
  std::string removed;
  for (size_t i = 0; i < s.size();) {
    if (strncasecmp(s.c_str() + i, "<frameNum>", 10) == 0)
      i += 10;
    else
      removed += s[i++];
  }
  const size_t n = std::min(removed.size(), size_t(length - 1));
  std::memcpy(name, removed.c_str(), n);
  name[n] = 0;
  return 0;
}

// Modes 0 and 3, and mode 1 with a gamma within 0.000001 of 1, give null, which releaseTransfer
// accepts. Other requests share objects: two entries in mode 1 with gamma 2.2 get the same one. In
// other modes gamma is not compared.
TransferFunction* DefaultBmpManager::acquireTransfer(const TransferFunctionParams& p) {
  if (p.mode == 0 || p.mode == 3) return nullptr;
  if (p.mode == 1 && std::fabs(p.gamma - 1.0f) < 1e-6f) return nullptr;
  ScopedCriticalSection guard(m_transferLock);
  for (TransferFunction* t : m_transfers)
    if (t->mode == p.mode && (p.mode != 1 || t->gamma == p.gamma)) {
      ++t->refCount;
      return t;
    }
  // The count is not raised for a new object, so create has to return it with the caller's
  // reference already counted.
  TransferFunction* t = TransferFunction::create(p);
  if (t) m_transfers.push_back(t);
  return t;
}

void DefaultBmpManager::releaseTransfer(TransferFunction* t) {
  if (!t) return;
  ScopedCriticalSection guard(m_transferLock);
  if (--t->refCount > 0) return;
  auto it = std::find(m_transfers.begin(), m_transfers.end(), t);
  if (it != m_transfers.end()) {
    *it = m_transfers.back();
    m_transfers.pop_back();
  }
  delete t;
}

BmpHandle* DefaultBmpManager::getSharedSource(BmpHandle* handle) {
  return handle ? entryOf(handle)->sharedSource.load() : nullptr;
}

// Searching and publishing share one hold of the table's lock: of two entries with equal hashes
// the first finds nothing and stores its hash, and the second then finds the first. Kind, transfer
// and alpha setting must match too, and gamma only for transfer 1. A match is returned with a
// reference added for the caller.
BufferInfo* DefaultBmpManager::findSharedBuffer(BufferInfo* entry, const char* hash) {
  ScopedCriticalSection guard(m_entriesLock);
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    BufferInfo* o = m_entries.value(it.index());
    // Sources never share themselves, so a chain of sources cannot form.
    if (o == entry || o->sharedSource.load() || o->bufferKind != entry->bufferKind || o->transfer != entry->transfer ||
        (entry->transfer == 1 && o->gamma != entry->gamma) || o->alphaFromLuminance != entry->alphaFromLuminance)
      continue;
    std::lock_guard hashGuard(o->hashLock);
    if (std::strncmp(o->contentHash, hash, 40) != 0 || !o->contentHash[0]) continue;
    o->refCount.fetch_add(1);
    return o;
  }
  std::lock_guard hashGuard(entry->hashLock);
  std::strncpy(entry->contentHash, hash, 40);
  entry->contentHash[40] = 0;
  return nullptr;
}

void DefaultBmpManager::setSceneBasePath(CharString path) {
  std::lock_guard guard(m_basePathLock);
  m_sceneBasePath = path;
}

CharString DefaultBmpManager::getSceneBasePath() {
  std::lock_guard guard(m_basePathLock);
  return m_sceneBasePath;
}

// A failed load counts as loaded too. The handle must not be null.
int DefaultBmpManager::isLoaded(BmpHandle* handle) { return entryOf(handle)->loaded.load() ? 1 : 0; }

// The lock is part of the entry, so the pointer is good only while the caller keeps its reference.
CriticalSection* DefaultBmpManager::getBufferLock(BmpHandle* handle) { return &entryOf(handle)->lock; }

void DefaultBmpManager::addRef(BmpHandle* handle) {
  if (!handle) return;
  // The same lock as in releaseBitmap, so the count cannot rise between its last decrement and the
  // removal from the table.
  ScopedCriticalSection guard(m_entriesLock);
  entryOf(handle)->refCount.fetch_add(1);
}

int DefaultBmpManager::refCountOf(BmpHandle* handle) {
  ScopedCriticalSection guard(m_entriesLock);
  return handle ? entryOf(handle)->refCount.load() : 0;
}

int DefaultBmpManager::entryCount() {
  ScopedCriticalSection guard(m_entriesLock);
  return int(m_entries.size());
}

int DefaultBmpManager::transferCount() {
  ScopedCriticalSection guard(m_transferLock);
  return int(m_transfers.size());
}

BmpManager* newDefaultBmpManager(ProgressCallback* log, int keepUnreferenced, TransferAssetsCallback* resolver) {
  return new DefaultBmpManager(log, keepUnreferenced, resolver);
}

}  // namespace ZUtils
