#pragma once
// What the project file needs of the render setup dialog: its queue, to
// save, and the way in for the jobs it reads. The dialog implements it.
#include <memory>
#include <vector>

struct RenderTaskUiData;

// The render queue: one shared record per queued job, in queue order.
using RenderTaskQueue = std::vector<std::shared_ptr<RenderTaskUiData>>;

class RenderQueueDialog {
 public:
  virtual ~RenderQueueDialog() = default;

  virtual const RenderTaskQueue& queueTasks() const = 0;
  // Appends the job and its row; skipChecks leaves out the checks a job the
  // user adds goes through (a job read from a project passed them once).
  virtual void appendToQueue(std::shared_ptr<RenderTaskUiData> job, bool skipChecks) = 0;
};
