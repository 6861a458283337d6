#pragma once
// The bitmap manager of the library (see bmp_manager.h) and its cache entry.
//
// Locks: `entriesLock` guards the entry table, every entry's reference count
// and the content-hash lookup; each entry's `lock` guards its loading and
// unloading. No code takes `entriesLock` while it holds an entry's lock: the
// operations that walk the table collect the entries under `entriesLock` and
// unload them after releasing it, and a load finds and references its
// content-hash source before it takes its own lock. An entry may hold its
// own lock while it takes its source's, never the other way round.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "utils/imagefile/bmp_manager.h"
#include "utils/core/critical_section.h"
#include "utils/core/string_hash_map.h"
#include "utils/imagefile/texture_tile_pool.h"
#include "utils/core/transfer_assets_callback.h"

namespace ZUtils {

class DefaultBmpManager;
class MultiBuffer;

class BufferInfo final : public BmpHandle, public PreTransferAssetCallback {
 public:
  CharString fileName;
  CharString requestedName;
  // Own buffer (null while unloaded or while the buffer is the source's).
  std::atomic<BmpFloatBuf*> buffer{nullptr};
  // `buffer` as a multi-file bitmap, when it is one.
  std::atomic<MultiBuffer*> multiBuffer{nullptr};
  std::atomic<int32_t> tagFlags{0};
  std::atomic<int32_t> refCount{0};
  std::atomic<int32_t> loaded{0};
  // With `loaded`: the first load failed and `loadError` holds why.
  std::atomic<int32_t> loadFailed{0};
  ErrorCode loadError;
  CriticalSection lock;
  int32_t bufferKind = 0;
  int32_t filterMode = 0;
  int32_t lookupMode = 0;
  FilterParams lookupParams;
  int32_t quiet = 0;
  int32_t transfer = 0;
  float gamma = 1.0f;
  int32_t dataWindowFlag = 0;
  int32_t alphaFromLuminance = 0;
  void* userData = nullptr;
  CharString layerNames;
  CharString layerOptions;
  TransferFunction* transferObject = nullptr;
  ProgressCallback* log = nullptr;
  DefaultBmpManager* owner = nullptr;
  DefaultBmpManager* manager = nullptr;
  std::atomic<BufferInfo*> sharedSource{nullptr};
  // Guarded by hashLock, a leaf lock.
  char contentHash[41] = {};
  std::mutex hashLock;
  int64_t fileTime = 0;
  int64_t fileSize = -1;

  // The buffer lookups use: the source's when shared.
  BmpFloatBuf* currentBuffer() const {
    if (BufferInfo* s = sharedSource.load(std::memory_order_acquire)) return s->buffer.load(std::memory_order_acquire);
    return buffer.load(std::memory_order_acquire);
  }
  ErrorCode& load(ErrorCode& error, ResidencyManager* residencyManager, ThreadManager* threadManager,
                  BmpAttributeRegistry* registry, ProgressCallback* log);
  // Back to unloaded; with maxRefs >= 0 only while refCount <= maxRefs.
  void unload(int maxRefs = -1);
  void preTransferAsset() override { unload(); }
  // Finds the file; with reload answers through `changed` whether its time
  // or size moved. Called under `lock`.
  bool resolvePath(ProgressCallback* log, bool reload, bool* changed = nullptr);
  CharString key() const;

 private:
  BmpFloatBuf* createBuffer(int tags, ResidencyManager* residencyManager, ThreadManager* threadManager,
                            BmpAttributeRegistry* registry, ProgressCallback* log, BufferInfo*& source,
                            ErrorCode& error);
};

class DefaultBmpManager final : public BmpManager,
                                public SceneBasePathInterface,
                                public BmpManagerLockBufferAccess,
                                public BmpManagerAddRefToHandle {
 public:
  DefaultBmpManager(ProgressCallback* log, int keepUnreferenced, TransferAssetsCallback* resolver);
  ~DefaultBmpManager() override;

  PluginInterface* queryInterface(uint64_t id) override;
  BmpHandle* getBitmap(const BmpRequest* request) override;
  void releaseBitmap(BmpHandle* handle) override;
  BmpFloatBuf* getBufferFor(BmpHandle* handle, float uv[2], BmpEvalContext* context) override;
  BmpFloatBuf* getBuffer(BmpHandle* handle) override;
  void revalidateAll() override;
  void unloadAll(int deleteEntries) override;
  ErrorCode& loadBitmap(ErrorCode& error, BmpHandle* handle, ResidencyManager* residencyManager,
                        ThreadManager* threadManager, BmpAttributeRegistry* registry, ProgressCallback* log) override;
  void unloadBitmap(BmpHandle* handle) override;
  void setFilterMode(BmpHandle* handle, int mode) override;
  int getTagFlags(BmpHandle* handle) override;
  void setAbortOnMissingAsset(int abort) override { abortOnMissingAsset.store(abort); }
  int getAbortOnMissingAsset() override { return abortOnMissingAsset.load(); }
  void revalidateBitmap(BmpHandle* handle) override;
  void revalidatePaths() override;
  int addBufferProvider(BmpBufferProvider* provider) override;
  void removeBufferProvider(BmpBufferProvider* provider) override;
  void setLookupSettings(BmpHandle* handle, int mode, const FilterParams& params) override;
  int unloadIfUnused(BmpHandle* handle) override;
  int resolveFrameTags(char* name, int length, int frame) override;
  void setTiledOption(int option) override { tiledOption.store(option); }
  int getTiledOption() override { return tiledOption.load(); }
  TransferFunction* acquireTransfer(const TransferFunctionParams& params) override;
  void releaseTransfer(TransferFunction* transfer) override;
  BmpHandle* getSharedSource(BmpHandle* handle) override;

  // SceneBasePathInterface
  void setSceneBasePath(CharString path) override;
  CharString getSceneBasePath() override;
  // BmpManagerLockBufferAccess
  int isLoaded(BmpHandle* handle) override;
  CriticalSection* getBufferLock(BmpHandle* handle) override;
  // BmpManagerAddRefToHandle
  void addRef(BmpHandle* handle) override;
  PluginBase* getOwner() override { return this; }
  void release() override {}

  // Frame tags of name replaced by the frame's digits, zero-padded until a
  // file is found (up to six digits): 1 when found.
  int substituteFrameNumber(char* name, int length, int frame);
  // The first other entry with the same kind, transfer and alpha setting
  // whose stored hash is `hash`, referenced; else null, and `hash` is stored
  // in the entry.
  BufferInfo* findSharedBuffer(BufferInfo* entry, const char* hash);
  // The first provider that takes the file, or null.
  BmpBufferProvider* providerFor(const char* fileName, void* userData);
  // References of an entry, as the table counts them (for diagnostics and tests).
  int refCountOf(BmpHandle* handle);
  int entryCount();
  // Shared transfer objects alive.
  int transferCount();

  std::atomic<int32_t> keepUnreferenced;
  TransferAssetsCallback* pathResolver;
  std::atomic<int32_t> abortOnMissingAsset{0};
  DefaultTilePool tilePool;
  void* filePool = nullptr;
  std::atomic<int32_t> tiledOption{0};

 private:
  static BufferInfo* entryOf(BmpHandle* h) { return static_cast<BufferInfo*>(h); }
  // Every entry, each with a reference the caller gives back with unpin.
  std::vector<BufferInfo*> pinAll();
  void unpin(const std::vector<BufferInfo*>& entries);
  void revalidate(BufferInfo* entry);

  CriticalSection m_entriesLock;
  StringHashMap<BufferInfo*> m_entries{10, 0.8f, 0.25f};
  std::mutex m_providersLock;
  std::vector<BmpBufferProvider*> m_providers;
  CriticalSection m_transferLock;
  std::vector<TransferFunction*> m_transfers;
  std::mutex m_basePathLock;
  CharString m_sceneBasePath;
};

}  // namespace ZUtils
