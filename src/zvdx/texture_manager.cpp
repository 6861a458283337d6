#include "zvdx/texture_manager.h"

#include <algorithm>
#include <atomic>

#include "platform/win32/win32_sync.h"
#include "utils/thread_manager.h"
#include "utils/thread_procedure.h"
#include "zvdx/command_wrapper_list.h"
#include "zvdx/precise_sleep.h"

namespace zvdx {

// Sleeps on its wake-up event until told to stop.
class TextureManagerThread : public ZUtils::ThreadProcedure {
 public:
  explicit TextureManagerThread(const char* name)
      : m_name(name), m_wake(win32::CreateEvent(nullptr, 0, 0, nullptr)) {}
  ~TextureManagerThread() override {
    if (m_wake) win32::CloseHandle(m_wake);
  }

  void run(uint64_t) override {
    while (!m_stop.load()) win32::WaitForSingleObject(m_wake, win32::INFINITE);
    m_finished.store(true);
  }
  const char* getName() override { return m_name; }

  void start(ZUtils::ThreadManager* pool) {
    // A thread that never started has nothing to stop.
    if (!pool || !m_wake || pool->runProcedure(this, 0) < 0) m_finished.store(true);
  }
  void stop() {
    m_stop.store(true);
    while (!m_finished.load()) {
      win32::SetEvent(m_wake);
      preciseSleep(0.001);
    }
  }
  bool finished() const { return m_finished.load(); }

 private:
  const char* m_name;
  win32::HANDLE m_wake;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_finished{false};
};

TextureManager::TextureManager(const ZUtils::Table<Device*, 100>& devices,
                               ZUtils::ThreadManager* threadManager)
    : threadManager(threadManager), workerCount(std::max(1, ZUtils::getNumThreads() - 2)) {
  this->devices.copyFrom(devices);
  commandWrappers = std::make_unique<CommandWrapperList>(devices, workerCount, threadManager);
  m_control = std::make_unique<TextureManagerThread>("zvdx TextureManager Ctrl Thread");
  m_load = std::make_unique<TextureManagerThread>("zvdx TextureManager Load Thread");
  m_control->start(threadManager);
  m_load->start(threadManager);
}

TextureManager::~TextureManager() {
  m_control->stop();
  m_load->stop();
  commandWrappers.reset();
}

void TextureManager::addReference(int32_t) {}
void TextureManager::releaseTexture(int32_t, bool) {}
void TextureManager::addUse(int32_t, int32_t) {}

bool TextureManager::threadsRunning() const { return !m_control->finished() && !m_load->finished(); }

}  // namespace zvdx
