#pragma once
// The texture cache of the library: every texture file a material, light or
// environment needs is asked for by file name and options, loaded once per
// distinct request (and once per stored content hash), shared through
// reference-counted handles and released through the manager.
#include <cstddef>
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/error_code.h"
#include "utils/image/mip_map_bmp_float_buf.h"
#include "utils/core/plugin_base.h"
#include "utils/core/plugin_interface.h"
#include "utils/core/plugin_interface_ids.h"
#include "utils/core/transfer_function.h"

namespace ZUtils {

class BmpFloatBuf;
class CriticalSection;
class ProgressCallback;
class ResidencyManager;
class ThreadManager;
class TransferAssetsCallback;

// lookup3's hashlittle with initial value 0, whatever the alignment.
uint32_t hashBytes(const void* data, size_t length);

// 0 or -1 mip-mapped, 2 summed-area table, 3 render image; any other value
// mip-mapped with the manager's tiled option.
enum BmpBufferKind : int32_t {
  kBmpBufferDefault = -1,
  kBmpBufferMipMap = 0,
  kBmpBufferMipMapTiled = 1,
  kBmpBufferSummedArea = 2,
  kBmpBufferRenderImage = 3,
};

enum TransferMode : int32_t {
  kTransferRaw = 0,
  kTransferGamma = 1,
  kTransferSRGB = 2,
  kTransferAuto = 3,
};

// Tile scheme in bits 0-1 (1 UDIM, 2 UVTILE, 3 "$" patterns), 4 user
// attribute tags, 8 a frame tag.
enum BmpTagFlags : int32_t {
  kBmpTagUdim = 1,
  kBmpTagUvtile = 2,
  kBmpTagDollar = 3,
  kBmpTagSchemeMask = 3,
  kBmpTagUserAttributes = 4,
  kBmpTagFrame = 8,
};

// What callers fill; the manager copies the texts. Fields past those of the
// record's version take their defaults.
struct BmpRequest {
  int32_t version = 4;
  const char* fileName = nullptr;
  int32_t bufferKind = 0;
  int32_t filterMode = 0;
  const char* layerNames = nullptr;
  const char* layerOptions = nullptr;
  int32_t dataWindowFlag = 0;
  int32_t alphaFromLuminance = 0;
  int32_t reserved = 0;
  void* userData = nullptr;
  // Version 2.
  int32_t lookupMode = 0;
  FilterParams lookupParams;
  // Version 3.
  int32_t quiet = 0;
  // Version 4.
  int32_t transfer = kTransferRaw;
  float gamma = 1.0f;
};

// Opaque to callers.
class BmpHandle {
 protected:
  ~BmpHandle() = default;
};

// The shading point a multi-file bitmap picks its file for.
class BmpEvalContext : public PluginBase {
 public:
  virtual void getUV(float uv[2]) = 0;
  // The single attribute value used when there is no attribute registry.
  virtual int getIntValue() { return 0; }
  // Text and integer values of a user attribute; null when it has none.
  virtual const char* getAttributeText(int id) { return nullptr; }
  virtual int getAttributeInt(int id) { return 0; }
  // Told 0 when a lookup found no file.
  virtual void setResultValid(int valid) {}
  // Passed on to the tile's derivative lookups when the name has no tile scheme.
  virtual int getLookupInt() { return 0; }
  // False when the context has no frame number.
  virtual bool getFrame(int& frame) { return false; }
};

// Maps user attribute tag names to the names and ids the scene stores.
class BmpAttributeRegistry {
 public:
  virtual ~BmpAttributeRegistry() = default;
  virtual int mapAttribute(const char* tag, CharString& storedName) = 0;
};

// Makes buffers of its own for the files it takes.
class BmpBufferProvider {
 public:
  virtual ~BmpBufferProvider() = default;
  virtual bool takesFile(const char* fileName, void* userData) = 0;
  virtual BmpFloatBuf* createBuffer(const char* fileName, void* userData, ResidencyManager* residencyManager,
                                    ThreadManager* threadManager, ProgressCallback* log) = 0;
};

class BmpManager : public PluginBase {
 public:
  virtual PluginInterface* queryInterface(uint64_t id) = 0;
  // Null for a null request or file name; adds a reference.
  virtual BmpHandle* getBitmap(const BmpRequest* request) = 0;
  virtual void releaseBitmap(BmpHandle* handle) = 0;
  // The buffer to evaluate: a multi-file bitmap's tile for the context (uv
  // moved into the tile), else the handle's; null while not loaded.
  virtual BmpFloatBuf* getBufferFor(BmpHandle* handle, float uv[2], BmpEvalContext* context) = 0;
  virtual BmpFloatBuf* getBuffer(BmpHandle* handle) = 0;
  virtual void revalidateAll() = 0;
  virtual void unloadAll(int deleteEntries) = 0;
  // Loads once; later calls answer the first call's error without logging.
  virtual ErrorCode& loadBitmap(ErrorCode& error, BmpHandle* handle, ResidencyManager* residencyManager,
                                ThreadManager* threadManager, BmpAttributeRegistry* registry,
                                ProgressCallback* log) = 0;
  virtual void unloadBitmap(BmpHandle* handle) = 0;
  virtual void setFilterMode(BmpHandle* handle, int mode) = 0;
  virtual int getTagFlags(BmpHandle* handle) = 0;
  virtual void setAbortOnMissingAsset(int abort) = 0;
  virtual int getAbortOnMissingAsset() = 0;
  virtual void revalidateBitmap(BmpHandle* handle) = 0;
  virtual void revalidatePaths() = 0;
  // 1 when added, 0 when already there.
  virtual int addBufferProvider(BmpBufferProvider* provider) = 0;
  virtual void removeBufferProvider(BmpBufferProvider* provider) = 0;
  virtual void setLookupSettings(BmpHandle* handle, int mode, const FilterParams& params) = 0;
  // Unloads when the caller holds the only reference: 1, else 0.
  virtual int unloadIfUnused(BmpHandle* handle) = 0;
  // Frame tags of a name (in a buffer of `length` bytes) replaced by the
  // frame's number as found on disk: 1 when found.
  virtual int resolveFrameTags(char* name, int length, int frame) = 0;
  virtual void setTiledOption(int option) = 0;
  virtual int getTiledOption() = 0;
  // One shared object per setting; null for modes 0 and 3 and for gamma 1.
  virtual TransferFunction* acquireTransfer(const TransferFunctionParams& params) = 0;
  virtual void releaseTransfer(TransferFunction* transfer) = 0;
  // The entry whose buffer this one shares (same stored content hash).
  virtual BmpHandle* getSharedSource(BmpHandle* handle) = 0;
};

class SceneBasePathInterface : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_SCENE_BASE_PATH_INTERFACE)
  virtual void setSceneBasePath(CharString path) = 0;
  virtual CharString getSceneBasePath() = 0;
};

class BmpManagerLockBufferAccess : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_BMPMAN_LOCK_BUFFER_ACCESS)
  virtual int isLoaded(BmpHandle* handle) = 0;
  // Held, the handle's buffer is not unloaded.
  virtual CriticalSection* getBufferLock(BmpHandle* handle) = 0;
};

class BmpManagerAddRefToHandle : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(LARGE_CONST(2023070501))
  virtual void addRef(BmpHandle* handle) = 0;
};

// log may be null; with keepUnreferenced an entry whose last reference goes
// stays loaded and is only revalidated. resolver may be null.
BmpManager* newDefaultBmpManager(ProgressCallback* log, int keepUnreferenced, TransferAssetsCallback* resolver);

}  // namespace ZUtils
