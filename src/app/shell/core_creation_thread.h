#pragma once
// Builds the renderer hub and its core off the GUI thread, so that the window
// keeps painting and network replies arrive while the devices, pipelines and
// managers are made. Lives on the stack of start-up; ends after the build.
#include <QThread>

#include <exception>
#include <memory>

#include "platform/d3d12/d3d12_device.h"

class AppRenderer;
namespace zvdx {
class PropertyDescriptionsManager;
class ToviraCore;
class ToviraHub;
}  // namespace zvdx

class CoreCreationThread : public QThread {
 public:
  CoreCreationThread(int width, int height, zvdx::PropertyDescriptionsManager* descriptions, AppRenderer* renderer,
                     ID3D12CommandQueuePtr queue);
  ~CoreCreationThread() override;

  void run() override;

  int width;
  int height;
  zvdx::PropertyDescriptionsManager* descriptions;
  AppRenderer* renderer;
  ID3D12CommandQueuePtr queue;  // released with the thread object
  std::unique_ptr<zvdx::ToviraHub> hub;
  std::unique_ptr<zvdx::ToviraCore> core;
  // What the build threw; start-up throws it again on the GUI thread, where
  // the crash guard reports it (nothing may escape a thread's run).
  std::exception_ptr failure;
};
