/*
 * Makes the hub and its core in a worker thread and leaves them, or what was thrown, in members
 * for the caller to read after the thread ends.
 */
#include "app/shell/core_creation_thread.h"

#include "app/presentation/app_renderer.h"
#include "app/shell/console_wrapper.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/report_hresult.h"

CoreCreationThread::CoreCreationThread(int width, int height, zvdx::PropertyDescriptionsManager* descriptions,
                                       AppRenderer* renderer, ID3D12CommandQueuePtr queue)
    : width(width), height(height), descriptions(descriptions), renderer(renderer), queue(std::move(queue)) {}

CoreCreationThread::~CoreCreationThread() {
  // The thread must have ended first, since run writes both members.
  wait();
  // A core the caller did not take goes before its hub.
  core.reset();
  hub.reset();
}

void CoreCreationThread::run() {
  if (startedFromConsoleWrapper) zvdx::suppressMessageBoxes = true;
  try {
    // The core is made from the hub, hence the order here and its reverse in the destructor.
    hub = std::make_unique<zvdx::ToviraHub>(descriptions, renderer->devices, 2, queue);
    core.reset(hub->createCore(width, height, 1));
  } catch (...) {
    failure = std::current_exception();
  }
}
