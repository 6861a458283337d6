#pragma once
// The texture manager's threads: a control thread that runs the load job on
// `workerCount` pool threads, and the job itself, whose workers take queued
// requests, decode them without the manager's lock and store the results.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/win32/win32_sync.h"
#include "utils/core/error_code.h"
#include "utils/core/multi_threaded.h"
#include "utils/core/thread_procedure.h"
#include "zvdx/materials/texture_image_buffers.h"
#include "zvdx/materials/texture_manager.h"

namespace zvdx {

// "One or both image dimensions (%u x %u) exceed the maximum allowed (16384)".
std::string textureTooLargeError(uint32_t width, uint32_t height);

class TextureManagerLoadThread : public ZUtils::MultiThreaded {
 public:
  template <int N>
  using TexMgrImgBuffer8bit = zvdx::TexMgrImgBuffer8bit<N>;
  template <int N>
  using TexMgrImgBuffer16bit = zvdx::TexMgrImgBuffer16bit<N>;
  template <int N>
  using TexMgrImgBufferFloat = zvdx::TexMgrImgBufferFloat<N>;

  explicit TextureManagerLoadThread(TextureManager* manager);
  ~TextureManagerLoadThread() override;

  // The worker loop: takes requests until stopped with an empty queue.
  int run(int* abortCode, int* progress, int threadIndex, int numThreads) override;
  const char* getName() override { return "zvdx TextureManager Load Thread"; }

  // An image file or in-memory image file into `data`; the error text is
  // empty on success.
  static void loadTexture(std::string& error, TextureData& data, const TextureLoadRequest& request);
  // A RawBitmapBuffer plug-in into `data`.
  static void convertRawBitmap(std::string& error, TextureData& data, const TextureLoadRequest& request);
  // Decodes through the image library into a buffer of element T and N
  // channels, then drops channels that carry nothing, packs normal maps and
  // collapses a one-colour image. `data` changes on success only.
  template <class T, int N>
  static ZUtils::PtrArray<T> loadWithPImgLib(TextureData& data, ZUtils::ErrorCode& error,
                                             const TextureLoadRequest& request);

  // Levels 1 and up of a freshly decoded texture, made on the first device
  // by worker `worker`'s mip generator and kept in `mipChain`; sets
  // `mipCount` and `lowResMip`. True when none are needed or they were made;
  // on false the texture keeps level 0 only.
  bool buildMipMaps(TextureData& data, int32_t worker, const TextureLoadOptions& options);

  void wake() { win32::SetEvent(m_event); }
  TextureManager* manager() const { return m_manager; }

  std::atomic<bool> stop{false};

 private:
  TextureManager* m_manager;
  win32::HANDLE m_event;  // auto reset
};

class TextureManagerControlThread : public ZUtils::ThreadProcedure {
 public:
  explicit TextureManagerControlThread(TextureManager* manager) : loadJob(manager) {}

  void run(uint64_t) override;
  const char* getName() override { return "zvdx TextureManager Ctrl Thread"; }

  TextureManagerLoadThread loadJob;
  std::atomic<bool> finished{false};
  std::atomic<bool> started{false};
};

}  // namespace zvdx
