#pragma once
// The renderer's texture cache, shared by every scene and view. This build
// keeps its life cycle only: the upload command wrappers and the control
// and load threads on the worker pool, started with the manager and stopped
// before it goes. Loading, residency and uploads come with the texture
// subsystem.
#include <atomic>
#include <cstdint>
#include <memory>

#include "utils/table.h"

namespace ZUtils {
class ThreadManager;
}

namespace zvdx {

class CommandWrapperList;
class Device;
class TextureManagerThread;

class TextureManager {
 public:
  // Starts "zvdx TextureManager Ctrl Thread" and "zvdx TextureManager Load
  // Thread" on the pool.
  TextureManager(const ZUtils::Table<Device*, 100>& devices, ZUtils::ThreadManager* threadManager);
  // Tells both threads to stop, waking them until they report that they
  // have finished; then drains and deletes the command wrappers.
  ~TextureManager();
  TextureManager(const TextureManager&) = delete;
  TextureManager& operator=(const TextureManager&) = delete;

  // Slot bookkeeping of the handles; an index outside the slot table does
  // nothing.
  void addReference(int32_t index);
  void releaseTexture(int32_t index, bool used);
  void addUse(int32_t index, int32_t delta);

  bool threadsRunning() const;

  ZUtils::ThreadManager* threadManager;
  ZUtils::Table<Device*, 100> devices;
  int32_t workerCount;                                  // max(1, getNumThreads() - 2)
  std::unique_ptr<CommandWrapperList> commandWrappers;  // workerCount per device

 private:
  std::unique_ptr<TextureManagerThread> m_control;
  std::unique_ptr<TextureManagerThread> m_load;
};

}  // namespace zvdx
